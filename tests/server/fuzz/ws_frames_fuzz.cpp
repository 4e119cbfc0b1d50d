// libFuzzer target for the WebSocket frame codec and the receiving side's frame
// state machine. The input is split into the pieces a socket would deliver; the
// reader is fed the way a session feeds it (unfinished frames kept and topped up)
// and every event is checked against the frame rules. The header codec must
// round-trip what it accepts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ws_codec.hpp"
#include "fuzz_check.h"

using namespace orvanta;

using orvanta::fuzz::check;

namespace {

void check_header_codec(unsigned char const* p, std::size_t n) {
  ws::frame_header h;
  if (ws::parse_header(p, n, h) != ws::header_status::ok) return;
  check(h.size >= 2 && h.size <= 14 && h.size <= n, "header size");
  unsigned char out[10];
  std::size_t size = ws::write_header(out, h.op & 0x0F, h.length);
  ws::frame_header again;
  check(ws::parse_header(out, size, again) == ws::header_status::ok, "written header refused");
  check(again.length == h.length && again.op == (h.op & 0x0F) && again.fin && !again.masked,
        "header round trip");
  check(again.size == (h.masked ? h.size - 4 : h.size), "length encoding not minimal");
  // Unmasking twice gives the bytes back, from any key offset.
  std::string body(reinterpret_cast<char const*>(p), n);
  auto* b = reinterpret_cast<unsigned char*>(body.data());
  ws::unmask(b, body.size(), h.mask, n % 4);
  ws::unmask(b, body.size(), h.mask, n % 4);
  check(body == std::string_view(reinterpret_cast<char const*>(p), n), "unmask is not an involution");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  if (size < 2) return 0;
  // First byte: the message limit; second: the size of the pieces the socket delivers.
  std::size_t max_message = 16 + data[0] * 4;
  std::size_t piece = 1 + data[1] % 64;
  data += 2;
  size -= 2;
  check_header_codec(data, size);

  ws::frame_reader reader;
  std::string pending;
  bool failed = false;
  std::size_t at = 0;
  while (at < size && !failed) {
    std::size_t take = std::min(piece, size - at);
    pending.append(reinterpret_cast<char const*>(data) + at, take);
    at += take;
    std::size_t pos = 0;
    for (;;) {
      auto ev = reader.next(pending.data() + pos, pending.size() - pos, max_message);
      using kind = ws::frame_reader::event::kind;
      if (ev.k == kind::incomplete) {
        check(ev.used == 0, "incomplete frame consumed input");
        break;
      }
      if (ev.k == kind::fail) {
        check(ev.code == ws::close_code::protocol_error || ev.code == ws::close_code::invalid_payload ||
                  ev.code == ws::close_code::too_big,
              "unexpected failure code");
        failed = true;
        break;
      }
      check(ev.used >= 2 && ev.used <= pending.size() - pos, "frame size");
      auto const* up = reinterpret_cast<unsigned char const*>(ev.payload.data());
      switch (ev.k) {
        case kind::text:
          check(ev.payload.size() <= max_message, "message over the limit");
          check(ws::valid_utf8(up, ev.payload.size()), "text that is not UTF-8");
          break;
        case kind::ping:
        case kind::pong:
          check(ev.payload.size() <= 125, "control frame too long");
          break;
        case kind::close:
          check(ev.code == ws::close_code::normal || ws::valid_close_code(ev.code), "close code");
          break;
        default:
          break;
      }
      pos += ev.used;
    }
    pending.erase(0, pos);
  }
  return 0;
}
