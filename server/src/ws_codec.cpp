#include "ws_codec.hpp"

#include <openssl/evp.h>

#include <cstring>
#include "utf8_lead.hpp"

namespace orvanta::ws {

header_status parse_header(unsigned char const* p, std::size_t n, frame_header& h) {
  if (n < 2) return header_status::incomplete;
  h.fin = (p[0] & 0x80) != 0;
  h.rsv = static_cast<std::uint8_t>((p[0] >> 4) & 0x07);
  h.op = p[0] & 0x0F;
  h.masked = (p[1] & 0x80) != 0;
  std::uint64_t len = p[1] & 0x7F;
  std::size_t size = 2;
  if (len == 126) {
    if (n < 4) return header_status::incomplete;
    len = (std::uint64_t(p[2]) << 8) | p[3];
    if (len < 126) return header_status::bad;
    size = 4;
  } else if (len == 127) {
    if (n < 10) return header_status::incomplete;
    len = 0;
    for (int i = 0; i < 8; ++i) len = (len << 8) | p[2 + i];
    if (len < 65536 || (len >> 63) != 0) return header_status::bad;
    size = 10;
  }
  if (h.masked) {
    if (n < size + 4) return header_status::incomplete;
    std::memcpy(h.mask, p + size, 4);
    size += 4;
  }
  h.length = len;
  h.size = size;
  return header_status::ok;
}

void unmask(unsigned char* p, std::size_t n, std::uint8_t const key[4], std::size_t offset) {
  unsigned char k[8];
  for (int i = 0; i < 8; ++i) k[i] = key[(offset + static_cast<std::size_t>(i)) & 3];
  std::uint64_t k64;
  std::memcpy(&k64, k, 8);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t v;
    std::memcpy(&v, p + i, 8);
    v ^= k64;
    std::memcpy(p + i, &v, 8);
  }
  for (; i < n; ++i) p[i] ^= k[i & 7];
}

frame_reader::event frame_reader::next(char* data, std::size_t n, std::size_t max_message_bytes) {
  using kind = event::kind;
  if (!in_message_ && !message_.empty()) std::string().swap(message_);  // the last one was handled
  event ev;
  auto fail = [&ev](std::uint16_t code) {
    ev.k = kind::fail;
    ev.code = code;
    return ev;
  };
  frame_header h;
  auto st = parse_header(reinterpret_cast<unsigned char*>(data), n, h);
  if (st == header_status::incomplete) return ev;
  bool bad = st == header_status::bad || h.rsv != 0 || !h.masked;
  if (!bad) {
    if (h.op >= 8)
      bad = !h.fin || h.length > 125 || (h.op != close && h.op != ping && h.op != pong);
    else if (h.op == text || h.op == binary)
      bad = in_message_;
    else if (h.op == cont)
      bad = !in_message_;
    else
      bad = true;  // reserved opcode
  }
  if (bad) return fail(close_code::protocol_error);
  if (h.op < 8 && (in_message_ ? message_.size() : 0) + h.length > max_message_bytes)
    return fail(close_code::too_big);    // refused on the header alone: the payload is never buffered
  if (n - h.size < h.length) return ev;  // the rest of the frame is still on its way

  char* payload = data + h.size;
  auto len = static_cast<std::size_t>(h.length);
  auto* up = reinterpret_cast<unsigned char*>(payload);
  unmask(up, len, h.mask);
  ev.used = h.size + len;
  ev.payload = std::string_view(payload, len);
  switch (h.op) {
    case ping:
      ev.k = kind::ping;
      return ev;
    case pong:
      ev.k = kind::pong;
      return ev;
    case close: {
      ev.k = kind::close;
      ev.code = close_code::normal;
      if (len == 1) return fail(close_code::protocol_error);
      if (len >= 2) {
        ev.code = static_cast<std::uint16_t>((up[0] << 8) | up[1]);
        if (!valid_close_code(ev.code)) return fail(close_code::protocol_error);
        if (!valid_utf8(up + 2, len - 2)) return fail(close_code::invalid_payload);
      }
      return ev;
    }
    case binary:
      ev.k = kind::binary;
      return ev;
    case text:
      if (h.fin) {
        if (!valid_utf8(up, len)) return fail(close_code::invalid_payload);
        ev.k = kind::text;
        return ev;
      }
      utf8_.reset();
      if (!utf8_.feed(up, len)) return fail(close_code::invalid_payload);
      message_.assign(payload, len);
      in_message_ = true;
      ev.k = kind::fragment;
      return ev;
    default:  // continuation
      if (!utf8_.feed(up, len)) return fail(close_code::invalid_payload);
      message_.append(payload, len);
      if (!h.fin) {
        ev.k = kind::fragment;
        return ev;
      }
      in_message_ = false;
      if (!utf8_.complete()) return fail(close_code::invalid_payload);
      ev.k = kind::text;
      ev.payload = message_;
      return ev;
  }
}

std::size_t write_header(unsigned char* out, std::uint8_t op, std::uint64_t length) {
  out[0] = static_cast<unsigned char>(0x80 | op);
  if (length < 126) {
    out[1] = static_cast<unsigned char>(length);
    return 2;
  }
  if (length < 65536) {
    out[1] = 126;
    out[2] = static_cast<unsigned char>(length >> 8);
    out[3] = static_cast<unsigned char>(length & 0xFF);
    return 4;
  }
  out[1] = 127;
  for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<unsigned char>((length >> (8 * (7 - i))) & 0xFF);
  return 10;
}

void frame_in_place(std::string& payload, std::uint8_t op) {
  unsigned char h[10];
  auto n = write_header(h, op, payload.size());
  payload.insert(0, reinterpret_cast<char const*>(h), n);
}

bool valid_close_code(std::uint16_t code) {
  if (code >= 3000 && code <= 4999) return true;
  switch (code) {
    case 1000:
    case 1001:
    case 1002:
    case 1003:
    case 1007:
    case 1008:
    case 1009:
    case 1010:
    case 1011:
      return true;
    default:
      return false;
  }
}

bool utf8_validator::feed(unsigned char const* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    if (need_ == 0) {
      // Fast path: eight ASCII bytes at a time.
      while (i + 8 <= n) {
        std::uint64_t v;
        std::memcpy(&v, p + i, 8);
        if (v & 0x8080808080808080ULL) break;
        i += 8;
      }
      if (i >= n) break;
      unsigned char c = p[i++];
      if (c < 0x80) continue;
      const utf8_lead lead = read_utf8_lead(c);
      if (lead.continuations == 0) return false;
      need_ = lead.continuations;
      lo_ = lead.lo;
      hi_ = lead.hi;
    } else {
      unsigned char c = p[i++];
      if (c < lo_ || c > hi_) return false;
      --need_;
      lo_ = 0x80;
      hi_ = 0xBF;
    }
  }
  return true;
}

bool valid_utf8(unsigned char const* p, std::size_t n) {
  utf8_validator v;
  return v.feed(p, n) && v.complete();
}

std::string accept_key(std::string_view client_key) {
  std::string src(client_key);
  src += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(src.data(), src.size(), md, &len, EVP_sha1(), nullptr);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, md, static_cast<int>(len));
  return std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n));
}

upgrade_check check_upgrade(std::string_view version, std::string_view key) {
  if (version != "13") return upgrade_check::bad_version;
  if (key.size() != 24 || key[22] != '=' || key[23] != '=') return upgrade_check::bad_key;
  return upgrade_check::ok;
}

}  // namespace orvanta::ws
