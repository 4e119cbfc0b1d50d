// WebSocket (RFC 6455) framing for the server side: frame headers, unmasking,
// incremental UTF-8 validation and the handshake's accept key. No I/O here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvanta::ws {

enum opcode : std::uint8_t { cont = 0, text = 1, binary = 2, close = 8, ping = 9, pong = 10 };

namespace close_code {
inline constexpr std::uint16_t normal = 1000;
inline constexpr std::uint16_t going_away = 1001;
inline constexpr std::uint16_t protocol_error = 1002;
inline constexpr std::uint16_t unsupported_data = 1003;
inline constexpr std::uint16_t invalid_payload = 1007;
inline constexpr std::uint16_t policy = 1008;
inline constexpr std::uint16_t too_big = 1009;
inline constexpr std::uint16_t replaced = 4000;  // this server's: address registered from another socket
}  // namespace close_code

struct frame_header {
  bool fin = false;
  std::uint8_t rsv = 0;
  std::uint8_t op = 0;
  bool masked = false;
  std::uint64_t length = 0;
  std::uint8_t mask[4] = {0, 0, 0, 0};
  std::size_t size = 0;  // bytes of the header itself
};

enum class header_status { incomplete, ok, bad };

// Decodes a frame header at the start of `p`. `bad` for a length with the top
// bit set or a non-minimal length encoding.
header_status parse_header(unsigned char const* p, std::size_t n, frame_header& h);

// XORs `n` bytes with the mask key, starting at key position `offset`.
void unmask(unsigned char* p, std::size_t n, std::uint8_t const key[4], std::size_t offset = 0);

// Writes the header of an unmasked frame with FIN set; returns its size (2, 4 or 10).
std::size_t write_header(unsigned char* out, std::uint8_t op, std::uint64_t length);

// Turns `payload` into a complete unmasked frame in place.
void frame_in_place(std::string& payload, std::uint8_t op);

// True when a close code may appear in a close frame received from a peer.
bool valid_close_code(std::uint16_t code);

// UTF-8 validation that may be fed a text in pieces.
class utf8_validator {
 public:
  // False as soon as the bytes so far cannot start valid UTF-8.
  bool feed(unsigned char const* p, std::size_t n);
  // True when the bytes so far end at a character boundary.
  bool complete() const { return need_ == 0; }
  void reset() {
    need_ = 0;
    lo_ = 0x80;
    hi_ = 0xBF;
  }

 private:
  std::uint8_t need_ = 0;   // continuation bytes still expected
  std::uint8_t lo_ = 0x80;  // bounds of the next continuation byte
  std::uint8_t hi_ = 0xBF;
};

bool valid_utf8(unsigned char const* p, std::size_t n);

// The receiving side's frame rules: header checks (mask, reserved bits and
// opcodes, control frames), fragmentation, the message size limit (judged on
// the header, before the payload is buffered), UTF-8 of text and the close
// payload. Fed the bytes received so far; reports one frame at a time.
class frame_reader {
 public:
  struct event {
    enum class kind : std::uint8_t {
      incomplete,  // the next frame is not all there yet; nothing consumed
      fragment,    // a non-final piece of a text message, kept until the rest arrives
      text,        // a whole text message in `payload`
      binary,      // a binary message (its payload is not kept)
      ping,
      pong,
      close,  // `code`: the peer's close code (1000 when it gave none)
      fail,   // a violation: fail the connection with `code`
    };
    kind k = kind::incomplete;
    std::uint16_t code = 0;
    // Valid until the next call: a view into the input (unmasked in place) or
    // into the reader's buffer of an assembled message.
    std::string_view payload;
    std::size_t used = 0;  // bytes of input the frame took
  };

  // Reads the frame at the start of data[0, n), unmasking its payload in place.
  event next(char* data, std::size_t n, std::size_t max_message_bytes);
  // Forgets an unfinished message (the connection is being failed).
  void reset() {
    in_message_ = false;
    std::string().swap(message_);
  }

 private:
  std::string message_;  // fragments of an unfinished text message
  utf8_validator utf8_;
  bool in_message_ = false;
};

// Sec-WebSocket-Accept for a Sec-WebSocket-Key.
std::string accept_key(std::string_view client_key);

enum class upgrade_check { ok, bad_version, bad_key };
// The server's checks of an upgrade request's Sec-WebSocket-Version and
// Sec-WebSocket-Key (16 bytes in Base64).
upgrade_check check_upgrade(std::string_view version, std::string_view key);

}  // namespace orvanta::ws
