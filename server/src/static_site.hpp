// The built front end (a single-page application), read into memory at start:
// every file with its content type, cache policy, validator and compressed
// forms. Requests are answered from memory only, so no request path can reach
// a file outside the root, and the disk is never read while serving.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvanta {

enum class content_coding { identity, gzip, br };

class static_site {
 public:
  // Reads every regular file under `root`. Names that start with a dot are
  // skipped, and so are links that lead outside the root. Throws
  // std::runtime_error when the root is no directory, has no index.html, or
  // holds more than `max_bytes`.
  static_site(std::filesystem::path const& root, std::size_t max_bytes);

  struct request {
    std::string_view target;  // the request target, query included
    std::string_view accept_encoding;
    std::string_view if_none_match;
  };

  struct response {
    int status = 200;  // 200, 304, 400 or 404
    // Every header but Content-Length, in sending order.
    std::vector<std::pair<std::string_view, std::string>> headers;
    std::string_view body;  // empty for 304; a short text for 400 and 404
  };

  // GET and HEAD of the site. A path that names no file falls back to
  // /index.html, except under /assets/, where only exact names exist.
  response serve(request const& r) const;

  std::size_t file_count() const { return files_.size(); }
  std::size_t bytes() const { return bytes_; }

 private:
  struct file {
    std::string content_type;
    bool immutable = false;
    std::string hash;  // of the identity content, the base of every ETag
    std::string identity, gzip, br;
  };
  void add(std::string path, std::string content);
  file const* find(std::string const& path) const;

  std::unordered_map<std::string, file> files_;
  std::size_t bytes_ = 0;
};

// The path a request target names, percent-decoded and normalised to
// "/a/b" form ("." and empty segments dropped), or nothing when the target
// is no origin-form path or tries to climb out with "..", a backslash or NUL.
std::optional<std::string> normalise_request_path(std::string_view target);

// The coding to send for an Accept-Encoding header, among those available:
// the highest quality value wins, Brotli on a tie; identity when none fits.
content_coding preferred_coding(std::string_view accept_encoding, bool have_gzip, bool have_br);

// Whether an If-None-Match header matches `etag` (weak comparison, "*" matches).
bool etag_matches(std::string_view if_none_match, std::string_view etag);

// The Content-Type of a file, by its extension.
std::string_view content_type_for(std::string_view path);

}  // namespace orvanta
