// libFuzzer target for the first request of a connection: Beast's request
// parser with the server's header limit, then the server's upgrade checks and
// accept key. Whatever is accepted yields a well-formed Sec-WebSocket-Accept.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "ws_codec.hpp"
#include "fuzz_check.h"

namespace http = boost::beast::http;
using namespace orvanta;

using orvanta::fuzz::check;

namespace {

bool base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  http::request_parser<http::empty_body> parser;
  parser.header_limit(8 * 1024);
  parser.eager(true);
  boost::beast::error_code ec;
  std::size_t used = 0;
  // Delivered in two pieces, as a socket may.
  std::size_t cut = size > 0 ? data[0] % (size + 1) : 0;
  for (auto [from, to] : {std::pair{std::size_t{0}, cut}, std::pair{cut, size}}) {
    from = std::max(from, used);
    if (from >= to || parser.is_done()) continue;
    used = from + parser.put(boost::asio::buffer(data + from, to - from), ec);
    if (ec == http::error::need_more) ec = {};
    if (ec) return 0;
  }
  if (!parser.is_header_done()) return 0;
  check(used <= size, "parser consumed more than it was given");
  auto const& req = parser.get();
  if (!boost::beast::websocket::is_upgrade(req)) return 0;
  auto key = req[http::field::sec_websocket_key];
  auto version = req[http::field::sec_websocket_version];
  auto verdict = ws::check_upgrade({version.data(), version.size()}, {key.data(), key.size()});
  if (verdict != ws::upgrade_check::ok) return 0;
  check(version == "13" && key.size() == 24, "accepted a bad version or key");
  auto accept = ws::accept_key({key.data(), key.size()});
  check(accept.size() == 28 && accept[27] == '=', "accept key is not 20 bytes in Base64");
  for (std::size_t i = 0; i < 27; ++i) check(base64_char(accept[i]), "accept key is not Base64");
  return 0;
}
