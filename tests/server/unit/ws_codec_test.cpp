// WebSocket framing: headers, masking, UTF-8 validation, the accept key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ws_codec.hpp"

using namespace orvanta;

namespace {

std::vector<unsigned char> bytes(std::initializer_list<int> v) {
  std::vector<unsigned char> out;
  for (int b : v) out.push_back(static_cast<unsigned char>(b));
  return out;
}

TEST(WsCodec, HeaderLengthsAndMask) {
  struct row {
    std::vector<unsigned char> in;
    ws::header_status st;
    std::uint64_t length;
    std::size_t size;
  };
  const std::vector<row> rows = {
      {bytes({0x81}), ws::header_status::incomplete, 0, 0},
      {bytes({0x81, 0x85, 1, 2, 3}), ws::header_status::incomplete, 0, 0},
      {bytes({0x81, 0x85, 1, 2, 3, 4}), ws::header_status::ok, 5, 6},
      {bytes({0x81, 0xFE, 0x01, 0x00, 1, 2, 3, 4}), ws::header_status::ok, 256, 8},
      {bytes({0x81, 0xFE, 0x00, 0x7D, 1, 2, 3, 4}), ws::header_status::bad, 0, 0},  // 125 in the 16-bit form
      {bytes({0x81, 0xFF, 0, 0, 0, 0, 0, 1, 0, 0, 1, 2, 3, 4}), ws::header_status::ok, 65536, 14},
      {bytes({0x81, 0xFF, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 1, 2, 3, 4}), ws::header_status::bad, 0,
       0},                                                                                         // < 65536
      {bytes({0x81, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}), ws::header_status::bad, 0, 0},  // top bit
      {bytes({0x01, 0x05}), ws::header_status::ok, 5, 2},  // unmasked: decoded, the session refuses it
  };
  for (auto const& r : rows) {
    ws::frame_header h;
    EXPECT_EQ(ws::parse_header(r.in.data(), r.in.size(), h), r.st) << testing::PrintToString(r.in);
    if (r.st == ws::header_status::ok) {
      EXPECT_EQ(h.length, r.length);
      EXPECT_EQ(h.size, r.size);
    }
  }
  ws::frame_header h;
  auto in = bytes({0x72, 0x81, 9, 8, 7, 6});
  ASSERT_EQ(ws::parse_header(in.data(), in.size(), h), ws::header_status::ok);
  EXPECT_FALSE(h.fin);
  EXPECT_EQ(h.rsv, 7);
  EXPECT_EQ(h.op, 2);
  EXPECT_TRUE(h.masked);
  EXPECT_EQ(h.mask[0], 9);
  EXPECT_EQ(h.mask[3], 6);
}

TEST(WsCodec, UnmaskAnyLengthAndOffset) {
  const std::uint8_t key[4] = {0xA1, 0xB2, 0xC3, 0xD4};
  for (std::size_t len : {0u, 1u, 7u, 8u, 9u, 31u, 1000u}) {
    for (std::size_t off = 0; off < 4; ++off) {
      std::string plain(len, '\0');
      for (std::size_t i = 0; i < len; ++i) plain[i] = static_cast<char>(i * 7 + 3);
      std::string masked = plain;
      for (std::size_t i = 0; i < len; ++i) masked[i] = static_cast<char>(masked[i] ^ key[(i + off) & 3]);
      ws::unmask(reinterpret_cast<unsigned char*>(masked.data()), len, key, off);
      EXPECT_EQ(masked, plain) << len << "/" << off;
    }
  }
}

TEST(WsCodec, FrameInPlace) {
  for (std::size_t len : {0u, 125u, 126u, 65535u, 65536u}) {
    std::string p(len, 'a');
    ws::frame_in_place(p, ws::text);
    ws::frame_header h;
    std::string masked_view = p;
    ASSERT_EQ(ws::parse_header(reinterpret_cast<unsigned char const*>(masked_view.data()), p.size(), h),
              ws::header_status::ok);
    EXPECT_TRUE(h.fin);
    EXPECT_EQ(h.op, ws::text);
    EXPECT_FALSE(h.masked);
    EXPECT_EQ(h.length, len);
    EXPECT_EQ(h.size + len, p.size());
  }
}

TEST(WsCodec, Utf8WholeAndSplit) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {"plain ascii text, longer than eight bytes", true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", true},
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\x80", false},         // stray continuation
      {"abc\xE2\x82", false},  // truncated at the end
      {"\xFF", false},
  };
  for (auto const& [text, ok] : rows) {
    auto const* p = reinterpret_cast<unsigned char const*>(text.data());
    EXPECT_EQ(ws::valid_utf8(p, text.size()), ok) << testing::PrintToString(text);
    // Every split point gives the same verdict.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      ws::utf8_validator v;
      bool good = v.feed(p, cut) && v.feed(p + cut, text.size() - cut) && v.complete();
      EXPECT_EQ(good, ok) << testing::PrintToString(text) << " cut at " << cut;
    }
  }
}

TEST(WsCodec, AcceptKeyAndCloseCodes) {
  EXPECT_EQ(ws::accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  for (std::uint16_t c : {1000, 1001, 1003, 1008, 1011, 3000, 4000, 4999})
    EXPECT_TRUE(ws::valid_close_code(c)) << c;
  for (std::uint16_t c : {0, 999, 1004, 1005, 1006, 1015, 2999, 5000})
    EXPECT_FALSE(ws::valid_close_code(c)) << c;
}

}  // namespace
