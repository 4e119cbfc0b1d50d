/*
 * Serves a web application's files from memory. The constructor walks the root directory once, and
 * add stores each file with its type, hash and any smaller Brotli and gzip forms, so that serve
 * touches no disk and compresses nothing. For a request, serve normalises the path, looks up the
 * file, picks a coding from Accept-Encoding and answers 200, 304, 400 or 404. The stored keys and
 * the normalised paths share one form, a leading slash and no empty segments, and lookups depend
 * on that.
 */
#include "static_site.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace orvanta {

namespace fs = std::filesystem;

namespace {

// Hashed build output: its names change with its content, so a browser may
// keep it for good. Everything else is revalidated on every use.
constexpr std::string_view immutable_prefix = "/assets/";
constexpr char immutable_policy[] = "public, max-age=31536000, immutable";
constexpr char revalidate_policy[] = "no-cache";

// The extension is lower case without its dot. compressible is false for formats that are already
// compressed, where another pass would cost time at load for little gain.
struct type_entry {
  std::string_view extension;
  std::string_view type;
  bool compressible;
};

constexpr std::array<type_entry, 25> type_table{{
    {"html", "text/html; charset=utf-8", true},
    {"htm", "text/html; charset=utf-8", true},
    {"js", "text/javascript; charset=utf-8", true},
    {"mjs", "text/javascript; charset=utf-8", true},
    {"css", "text/css; charset=utf-8", true},
    {"json", "application/json", true},
    {"map", "application/json", true},
    {"webmanifest", "application/manifest+json", true},
    {"txt", "text/plain; charset=utf-8", true},
    {"xml", "application/xml", true},
    {"svg", "image/svg+xml", true},
    {"ico", "image/x-icon", true},
    {"wasm", "application/wasm", true},
    {"ttf", "font/ttf", true},
    {"otf", "font/otf", true},
    {"woff", "font/woff", false},
    {"woff2", "font/woff2", false},
    {"png", "image/png", false},
    {"jpg", "image/jpeg", false},
    {"jpeg", "image/jpeg", false},
    {"gif", "image/gif", false},
    {"webp", "image/webp", false},
    {"avif", "image/avif", false},
    {"webm", "video/webm", false},
    {"pdf", "application/pdf", false},
}};

type_entry const* lookup_type(std::string_view path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // A dot before the last slash belongs to a directory, so "/v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return nullptr;
  std::string ext(path.substr(dot + 1));
  // Taking unsigned char matters, because tolower is undefined for negative values such as
  // non-ASCII bytes in a signed char.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (auto const& e : type_table)
    if (e.extension == ext) return &e;
  return nullptr;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// Calls f(element) for each comma-separated element of a header value.
template <class F>
void for_each_element(std::string_view list, F&& f) {
  while (!list.empty()) {
    // Without a comma, substr takes the rest of the list as the last element. Empty elements are
    // skipped, so "gzip, ,br" gives two calls.
    auto comma = list.find(',');
    auto element = trim(list.substr(0, comma));
    if (!element.empty()) f(element);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
}

// The q parameter of an Accept-Encoding element, 1 when absent; -1 when malformed.
double quality(std::string_view params) {
  for (;;) {
    auto semi = params.find(';');
    if (semi == std::string_view::npos) return 1;
    // Drops everything up to the semicolon, so the coding's name may still be in front. Parameters
    // other than q are passed over.
    params.remove_prefix(semi + 1);
    auto p = trim(params.substr(0, params.find(';')));
    if (p.size() < 2 || (p[0] != 'q' && p[0] != 'Q') || p[1] != '=') continue;
    auto v = p.substr(2);
    // qvalue = ( "0" [ "." 0*3DIGIT ] ) / ( "1" [ "." 0*3("0") ] )
    if (v.empty() || (v[0] != '0' && v[0] != '1') || v.size() > 5 || (v.size() > 1 && v[1] != '.')) return -1;
    // For "0.5" this starts at 0 and adds 5 * 0.1. "1.5" passes the shape check but sums to 1.5
    // and is refused below.
    double q = v[0] - '0';
    double scale = 0.1;
    for (std::size_t i = 2; i < v.size(); ++i, scale /= 10) {
      if (v[i] < '0' || v[i] > '9') return -1;
      q += (v[i] - '0') * scale;
    }
    return q > 1 ? -1 : q;
  }
}

std::string hex_sha256(std::string const& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  static constexpr char hex[] = "0123456789abcdef";
  std::string s;
  // 128 bits tell versions of a file apart well enough.
  for (unsigned i = 0; i < 16; ++i) {
    s.push_back(hex[md[i] >> 4]);
    s.push_back(hex[md[i] & 0xF]);
  }
  return s;
}

std::string brotli(std::string const& in, bool text) {
  // Sized to the library's worst case, so one call is enough; n goes in as the capacity and comes
  // back as the length used.
  std::string out(BrotliEncoderMaxCompressedSize(in.size()), '\0');
  std::size_t n = out.size();
  if (!BrotliEncoderCompress(
          BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, in.size(),
          reinterpret_cast<std::uint8_t const*>(in.data()), &n, reinterpret_cast<std::uint8_t*>(out.data())))
    throw std::runtime_error("Brotli compression failed");
  out.resize(n);
  return out;
}

std::string gzip(std::string const& in) {
  z_stream z{};
  // 15 window bits, +16 for the gzip wrapper.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("gzip compression failed");
  // deflateBound gives the worst case for this stream, so a single deflate with Z_FINISH can
  // complete; anything but Z_STREAM_END is treated as failure.
  std::string out(deflateBound(&z, static_cast<uLong>(in.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  // Runs before the result is checked, so the stream's memory is freed on failure as well.
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("gzip compression failed");
  return out;
}

std::string read_file(fs::path const& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A read error ends the iterators just as the end of the file does, so the stream has to be
  // asked which it was.
  if (in.bad()) throw std::runtime_error("cannot read " + p.string());
  return data;
}

// Compares whole path components, so "/srv/web2/x" is not inside "/srv/web" although the text
// begins alike. Both paths must be canonical, as ".." is not resolved here.
bool inside(fs::path const& root, fs::path const& p) {
  auto r = root.begin(), e = root.end();
  auto q = p.begin();
  for (; r != e; ++r, ++q)
    if (q == p.end() || *q != *r) return false;
  return true;
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
  auto const* e = lookup_type(path);
  return e ? e->type : "application/octet-stream";
}

std::optional<std::string> normalise_request_path(std::string_view target) {
  // Cut before decoding, so an encoded "%3F" stays part of the file name.
  target = target.substr(0, target.find_first_of("?#"));
  // Absolute form ("http://host/path"): only the path names the file.
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() >= scheme.size() && iequals(target.substr(0, scheme.size()), scheme)) {
      auto slash = target.find('/', scheme.size());
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
  }
  if (target.empty() || target.front() != '/') return std::nullopt;
  std::string decoded;
  decoded.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    char c = target[i];
    if (c == '%') {
      // Both digits must be present: in "/a%2" the sign is at index 2 and 2 + 2 reaches the size
      // of 4, so the path is refused.
      if (i + 2 >= target.size()) return std::nullopt;
      int hi = hex_value(target[i + 1]), lo = hex_value(target[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // Tested after decoding, so "%00" and "%5c" are refused as well.
    if (c == '\0' || c == '\\') return std::nullopt;
    decoded.push_back(c);
  }
  // Decoded first, split second: "%2e%2e%2f" is as much a climb as "../".
  std::string out;
  std::string_view rest(decoded);
  while (!rest.empty()) {
    auto slash = rest.find('/');
    auto segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    // Dropping these makes "//a/./b/" into "/a/b", the form in which files are stored. A trailing
    // slash is lost too, which is why serve tries a directory's index by itself.
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") return std::nullopt;
    out += '/';
    out += segment;
  }
  // Only the root leaves no segments, and serve maps it to the index page.
  if (out.empty()) out = "/";
  return out;
}

content_coding preferred_coding(std::string_view accept_encoding, bool have_gzip, bool have_br) {
  // -1 stands for not named, malformed or not available, while 0 is an explicit refusal.
  double q_gzip = -1, q_br = -1, q_any = -1;
  for_each_element(accept_encoding, [&](std::string_view element) {
    auto name = trim(element.substr(0, element.find(';')));
    double q = quality(element);
    if (iequals(name, "br"))
      q_br = q;
    else if (iequals(name, "gzip") || iequals(name, "x-gzip"))
      q_gzip = q;
    else if (name == "*")
      q_any = q;
  });
  // "*" speaks for the codings not named.
  if (q_br < 0) q_br = q_any;
  // A refusal of 0 is not below zero, so "gzip;q=0, *" still keeps gzip out.
  if (q_gzip < 0) q_gzip = q_any;
  if (!have_br) q_br = -1;
  if (!have_gzip) q_gzip = -1;
  // A tie goes to Brotli: "gzip, br" gives 1 for both and picks br, while "gzip, br;q=0.5" picks
  // gzip.
  if (q_br > 0 && q_br >= q_gzip) return content_coding::br;
  if (q_gzip > 0) return content_coding::gzip;
  return content_coding::identity;
}

bool etag_matches(std::string_view if_none_match, std::string_view etag) {
  bool match = false;
  for_each_element(if_none_match, [&](std::string_view tag) {
    if (tag == "*") match = true;
    // If-None-Match uses weak comparison, so the W/ mark is dropped on both sides. The quotes stay
    // part of the compared text.
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    auto bare = etag.starts_with("W/") ? etag.substr(2) : etag;
    if (tag == bare) match = true;
  });
  return match;
}

static_site::static_site(fs::path const& root, std::size_t max_bytes) {
  std::error_code ec;
  // The canonical base is what symlink targets are compared with further down.
  auto base = fs::canonical(root, ec);
  if (ec || !fs::is_directory(base))
    throw std::runtime_error("--web-root " + root.string() + " is no directory");
  for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator(); ++it) {
    auto const& entry = *it;
    auto name = entry.path().filename().string();
    if (name.starts_with('.')) {
      // Skipping the entry alone would still let the iterator descend into the hidden directory.
      if (entry.is_directory()) it.disable_recursion_pending();
      continue;
    }
    fs::path real = entry.path();
    if (entry.is_symlink()) {
      real = fs::canonical(entry.path(), ec);
      // Links that are broken or lead out of the root are left out, so nothing outside it gets
      // served.
      if (ec || !inside(base, real)) {
        if (entry.is_directory()) it.disable_recursion_pending();
        continue;
      }
    }
    // The iterator does not follow directory links by default, so a link to a directory ends here
    // and its contents are not added under the link's name.
    if (!fs::is_regular_file(real)) continue;
    // The URL comes from the entry's own place in the tree, even when a link's content is read
    // from elsewhere.
    auto relative = entry.path().lexically_relative(base).generic_string();
    std::string content = read_file(real);
    // Counts uncompressed content only; the compressed forms take memory on top of the limit.
    bytes_ += content.size();
    if (bytes_ > max_bytes)
      throw std::runtime_error("--web-root " + root.string() + " holds more than " +
                               std::to_string(max_bytes) + " bytes");
    add("/" + relative, std::move(content));
  }
  // serve falls back to this page for unknown paths, so loading fails without it.
  if (!files_.count("/index.html"))
    throw std::runtime_error("--web-root " + root.string() + " has no index.html");
}

void static_site::add(std::string path, std::string content) {
  file f;
  auto const* type = lookup_type(path);
  f.content_type = type ? type->type : "application/octet-stream";
  f.immutable = path.starts_with(immutable_prefix);
  // Taken from the uncompressed content and shared by all forms; serve adds a suffix to tell them
  // apart.
  f.hash = hex_sha256(content);
  // An empty br or gzip string means that the form does not exist, and serve relies on this.
  if (type && type->compressible && !content.empty()) {
    bool text = f.content_type.starts_with("text/");
    // A compressed form is kept only where it saves bytes.
    if (auto b = brotli(content, text); b.size() < content.size()) f.br = std::move(b);
    if (auto g = gzip(content); g.size() < content.size()) f.gzip = std::move(g);
  }
  // Moved last, because the hash and both compressors read the content before.
  f.identity = std::move(content);
  files_.emplace(std::move(path), std::move(f));
}

static_site::file const* static_site::find(std::string const& path) const {
  auto it = files_.find(path);
  return it == files_.end() ? nullptr : &it->second;
}

static_site::response static_site::serve(request const& r) const {
  response res;
  auto path = normalise_request_path(r.target);
  if (!path) {
    res.status = 400;
    res.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}};
    res.body = "bad request path\n";
    return res;
  }
  file const* f = find(*path == "/" ? "/index.html" : *path);
  // A missing asset must not fall back to the page: a request for an old "/assets/x.js" would get
  // HTML with status 200 instead of a 404.
  if (!f && !path->starts_with(immutable_prefix)) {
    // A directory's own index, else the application's: its router reads the path.
    f = find(*path + "/index.html");
    if (!f) f = find("/index.html");
  }
  // The index page was required at load, so only missing assets get here.
  if (!f) {
    res.status = 404;
    res.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-cache"}};
    res.body = "not found\n";
    return res;
  }

  bool negotiated = !f->gzip.empty() || !f->br.empty();
  auto coding = preferred_coding(r.accept_encoding, !f->gzip.empty(), !f->br.empty());
  // Each coding is its own representation, so each has its own strong ETag.
  std::string etag = "\"" + f->hash;
  std::string_view body = f->identity;
  if (coding == content_coding::br) {
    etag += "-br";
    body = f->br;
  } else if (coding == content_coding::gzip) {
    etag += "-gz";
    body = f->gzip;
  }
  etag += '"';

  bool html = f->content_type.starts_with("text/html");
  // Compared with the tag of the coding chosen for this request, so a copy held in another coding
  // gets a full answer.
  bool fresh = !r.if_none_match.empty() && etag_matches(r.if_none_match, etag);
  res.status = fresh ? 304 : 200;
  // A 304 has no body, so the headers describing one are left out, while caching headers are sent
  // in both cases.
  if (!fresh) res.headers.emplace_back("Content-Type", f->content_type);
  res.headers.emplace_back("Cache-Control", f->immutable ? immutable_policy : revalidate_policy);
  res.headers.emplace_back("ETag", std::move(etag));
  // Also sent with the uncompressed form, since a shared cache could otherwise give it, or a
  // compressed one, to the wrong client.
  if (negotiated) res.headers.emplace_back("Vary", "Accept-Encoding");
  if (coding == content_coding::br && !fresh) res.headers.emplace_back("Content-Encoding", "br");
  if (coding == content_coding::gzip && !fresh) res.headers.emplace_back("Content-Encoding", "gzip");
  res.headers.emplace_back("X-Content-Type-Options", "nosniff");
  if (html) {
    // The page drives remote machines: no other site may frame it.
    res.headers.emplace_back("X-Frame-Options", "DENY");
    res.headers.emplace_back("Content-Security-Policy", "frame-ancestors 'none'");
    res.headers.emplace_back("Referrer-Policy", "no-referrer");
  }
  if (!fresh) res.body = body;
  return res;
}

}  // namespace orvanta
