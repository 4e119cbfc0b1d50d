/*
 * Decodes Redis replies from a growing receive buffer and encodes commands. parse_at reads a tag
 * and its line, then the bytes or nested items they announce. The read position moves only when a
 * whole value has been decoded, so after need_more the caller can append data and parse again from
 * the same place.
 */
#include "resp.hpp"

#include <charconv>

namespace orvanta {

namespace {

// Limits against a misbehaving peer; real replies stay far below them.
constexpr long long max_bulk = 64LL * 1024 * 1024;
constexpr long long max_items = 1024 * 1024;
// Bounds the recursion of parse_at. The outermost value has depth 0, so nine levels are accepted.
constexpr int max_depth = 8;

resp_parse read_line(std::string_view buf, std::size_t& pos, std::string_view& line) {
  auto end = buf.find("\r\n", pos);
  // An unfinished line may grow to 64 KiB before it counts as bad, which bounds what a peer can
  // make the caller buffer.
  if (end == std::string_view::npos)
    return buf.size() - pos > 64 * 1024 ? resp_parse::bad : resp_parse::need_more;
  line = buf.substr(pos, end - pos);
  pos = end + 2;
  return resp_parse::done;
}

bool to_int(std::string_view s, long long& v) {
  if (s.empty()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be used up, so "12x" is rejected.
  return r.ec == std::errc{} && r.ptr == s.data() + s.size();
}

resp_parse parse_at(std::string_view buf, std::size_t& pos, resp_value& out, int depth) {
  if (depth > max_depth) return resp_parse::bad;
  if (pos >= buf.size()) return resp_parse::need_more;
  char tag = buf[pos];
  // Work happens on a copy of the position, and pos is set only at the end; out may be partly
  // filled after any other result.
  std::size_t p = pos + 1;
  std::string_view line;
  auto r = read_line(buf, p, line);
  if (r != resp_parse::done) return r;
  out = resp_value{};
  switch (tag) {
    case '+':
      out.k = resp_value::kind::simple;
      out.str.assign(line);
      break;
    case '-':
      out.k = resp_value::kind::error;
      out.str.assign(line);
      break;
    case ':':
      out.k = resp_value::kind::integer;
      if (!to_int(line, out.integer)) return resp_parse::bad;
      break;
    case '$':
    case '*': {
      // A bulk string's length in bytes or an array's in items; -1 is nil.
      long long n;
      if (!to_int(line, n) || n < -1 || n > (tag == '$' ? max_bulk : max_items)) return resp_parse::bad;
      if (n == -1) {
        out.k = resp_value::kind::nil;
      } else if (tag == '$') {
        auto len = static_cast<std::size_t>(n);
        // The two extra bytes are the closing CRLF. For "$3\r\nfoo\r\n" p is 4 and 9 - 4 = 5 bytes
        // remain, just enough.
        if (buf.size() - p < len + 2) return resp_parse::need_more;
        if (buf[p + len] != '\r' || buf[p + len + 1] != '\n') return resp_parse::bad;
        out.k = resp_value::kind::bulk;
        out.str.assign(buf.substr(p, len));
        p += len + 2;
      } else {
        out.k = resp_value::kind::array;
        for (long long i = 0; i < n; ++i) {
          resp_value item;
          auto ir = parse_at(buf, p, item, depth + 1);
          // An incomplete item gives up the whole array; the next call decodes it again from its
          // tag.
          if (ir != resp_parse::done) return ir;
          out.items.push_back(std::move(item));
        }
      }
      break;
    }
    default:
      return resp_parse::bad;
  }
  pos = p;
  return resp_parse::done;
}

}  // namespace

resp_parse parse_resp(std::string_view buf, std::size_t& pos, resp_value& out) {
  return parse_at(buf, pos, out, 0);
}

// Lengths precede the arguments, so these may hold any bytes: GET and a become
// "*2\r\n$3\r\nGET\r\n$1\r\na\r\n".
void append_command(std::string& out, std::vector<std::string> const& args) {
  out += '*';
  out += std::to_string(args.size());
  out += "\r\n";
  for (auto const& a : args) {
    out += '$';
    out += std::to_string(a.size());
    out += "\r\n";
    out += a;
    out += "\r\n";
  }
}

}  // namespace orvanta
