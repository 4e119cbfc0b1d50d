// Client message parsing and server message encoding.
#include <gtest/gtest.h>

#include "message.hpp"

using namespace orvanta;

namespace {

// One accepted message and the fields it must produce. The null pointers separate an absent member
// from one with text: data "null" means the member was present and held a JSON null.
struct accept_case {
  const char* name;
  std::string text;
  msg_type type;
  const char* target;  // nullptr: no string targetId
  const char* data;    // nullptr: no data
};

// GoogleTest finds this overload through the argument's namespace and prints the message text for
// a failing case instead of a dump of the struct.
void PrintTo(accept_case const& c, std::ostream* os) {
  *os << c.text;
}

class Accepted : public testing::TestWithParam<accept_case> {};

// The status is asserted first, so a refused message ends the case before any field is compared.
// The data member is compared as text, so its inner whitespace, number spelling and escapes must
// come through unchanged.
TEST_P(Accepted, FieldsAndRawData) {
  auto const& c = GetParam();
  client_message m;
  ASSERT_EQ(parse_client_message(c.text, m), parse_status::ok) << c.text;
  EXPECT_EQ(m.type, c.type);
  if (c.target) {
    ASSERT_TRUE(m.target_id.is_text());
    EXPECT_EQ(m.target_id.value, c.target);
  } else {
    EXPECT_FALSE(m.target_id.is_text());
  }
  EXPECT_EQ(m.has_data, c.data != nullptr);
  if (c.data) {
    EXPECT_EQ(m.data, c.data);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Parser, Accepted,
    testing::Values(
        accept_case{"ping", R"({"type":"ping"})", msg_type::ping, nullptr, nullptr},
        accept_case{"whitespace", " \t\r\n{ \"type\" : \"ping\" } \n", msg_type::ping, nullptr, nullptr},
        accept_case{"raw data kept",
                    R"({"type":"offer","targetId":"123456789","data":{ "sdp" : "a\r\n", "n":1.5e3 }})",
                    msg_type::offer, "123456789", R"({ "sdp" : "a\r\n", "n":1.5e3 })"},
        accept_case{"data before type", R"({"data":[1,2 , 3],"targetId":"abc","type":"ice-candidate"})",
                    msg_type::ice_candidate, "abc", "[1,2 , 3]"},
        accept_case{"data null", R"({"type":"request","targetId":"1","data":null})", msg_type::request, "1",
                    "null"},
        accept_case{"escaped type", R"({"type":"che\u0063k-online","targetId":"x"})", msg_type::check_online,
                    "x", nullptr},
        accept_case{"escaped target decoded", R"({"type":"deny","targetId":"a\"\\\/\u00e9\ud83d\ude00"})",
                    msg_type::deny, "a\"\\/\xC3\xA9\xF0\x9F\x98\x80", nullptr},
        accept_case{"unknown type", R"({"type":"nope","targetId":"1"})", msg_type::unknown, "1", nullptr},
        accept_case{"type not a string", R"({"type":5})", msg_type::unknown, nullptr, nullptr},
        accept_case{"targetId wrong type", R"({"type":"accept","targetId":123456789})", msg_type::accept,
                    nullptr, nullptr},
        accept_case{"empty object", "{}", msg_type::unknown, nullptr, nullptr},
        accept_case{"extra members skipped", R"({"x":{"y":[true,false,null,-0.5E-2,"s"]},"type":"cancel"})",
                    msg_type::cancel, nullptr, nullptr},
        accept_case{"utf8 in data", "{\"type\":\"offer\",\"data\":\"\xE2\x82\xAC\xF4\x8F\xBF\xBF\"}",
                    msg_type::offer, nullptr, "\"\xE2\x82\xAC\xF4\x8F\xBF\xBF\""}),
    [](auto const& info) {
      // GoogleTest allows only letters, digits and underscores in these names, so "raw data kept"
      // becomes "raw_data_kept". The results must also stay unique within the suite, so two names
      // that differ only in punctuation would clash.
      std::string n = info.param.name;
      for (auto& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(Parser, RefusesMalformed) {
  // Covers non-object documents, broken structure, number grammar, escapes and UTF-8. A repeated
  // known member is refused even when both values are equal. Errors inside the unknown member "x"
  // count too, so a skipped value is still validated in full.
  const std::string bad[] = {
      "",
      "null",
      "[]",
      "\"x\"",
      "{",
      R"({"type":"ping")",
      R"({"type":"ping",})",
      R"({"type":"ping"} {})",
      R"({"type" "ping"})",
      R"({type:"ping"})",
      R"({"type":'ping'})",
      R"({"type":"ping","type":"ping"})",
      R"({"targetId":"1","targetId":"1"})",
      R"({"data":1,"data":1})",
      R"({"x":01})",
      R"({"x":1.})",
      R"({"x":.5})",
      R"({"x":1e})",
      R"({"x":-})",
      R"({"x":+1})",
      R"({"x":tru})",
      R"({"x":nul})",
      R"({"x":"\x"})",
      R"({"x":"\u12"})",
      R"({"x":"\ud800"})",
      R"({"x":"\udc00"})",
      R"({"x":"\ud800\u0041"})",
      "{\"x\":\"a\x01\"}",
      "{\"x\":\"\xC0\xAF\"}",          // overlong
      "{\"x\":\"\xED\xA0\x80\"}",      // encoded surrogate
      "{\"x\":\"\xF4\x90\x80\x80\"}",  // above U+10FFFF
      "{\"x\":\"\xE2\x82\"}",          // truncated
      "{\"x\":\xE2\x82\xAC}",          // non-ASCII outside a string
      R"({"x":[1,2,]})",
      R"({"x":[1 2]})",
      R"({"x":{"a"}})",
  };
  for (auto const& text : bad) {
    // A new message for each text keeps one refused input from affecting the next.
    client_message m;
    EXPECT_EQ(parse_client_message(text, m), parse_status::malformed) << text;
  }
}

TEST(Parser, NestingLimit) {
  // The enclosing object is a level of its own, so nested(n) is n + 1 levels deep. With
  // max_json_depth - 1 arrays the text sits exactly on the limit, and one more array crosses it.
  auto nested = [](int depth) {
    return "{\"type\":\"offer\",\"data\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  client_message m;
  EXPECT_EQ(parse_client_message(nested(max_json_depth - 1), m), parse_status::ok);
  EXPECT_EQ(parse_client_message(nested(max_json_depth), m), parse_status::malformed);
  EXPECT_EQ(parse_client_message(nested(100000), m), parse_status::malformed);
}

TEST(Addresses, DeviceIdAndSecretRules) {
  EXPECT_TRUE(is_device_id("123456789"));
  EXPECT_TRUE(is_device_id("abcXYZ019"));
  // An id is exactly nine ASCII letters or digits. The first two texts are one short and one long;
  // the others, apart from the empty one, have nine bytes and fail on a single character, the last
  // on a non-ASCII byte.
  for (auto s : {"12345678", "1234567890", "1234 6789", "12345678-", "", "12345678\xC3"})
    EXPECT_FALSE(is_device_id(s)) << s;
  EXPECT_TRUE(is_device_secret("a"));
  // The upper bound is inclusive: 64 characters pass and 65 do not.
  EXPECT_TRUE(is_device_secret(std::string(64, 'Z')));
  EXPECT_TRUE(is_device_secret("0k3j5h7g9f1d2"));  // the front end's base-36 secrets
  for (auto s : {std::string(), std::string(65, 'a'), std::string("a-b"), std::string("a b")})
    EXPECT_FALSE(is_device_secret(s)) << s;
}

// Converting an id to its key must lose nothing, including leading zeros and letter case. If case
// were folded, "00000000a" and "00000000A" would share a key and two devices would be taken for
// one.
TEST(Addresses, KeyRoundTrip) {
  for (auto id : {"000000000", "123456789", "ZZZZZZZZZ", "aZ09bY18c", "999999999"}) {
    EXPECT_EQ(device_id_from_key(device_key(id)), id);
  }
  EXPECT_NE(device_key("00000000a"), device_key("00000000A"));
}

TEST(Encoding, ServerMessages) {
  // Relayed data is inserted as raw JSON, without quoting or escaping.
  EXPECT_EQ(make_relayed(msg_type::ice_candidate, "123456789", R"({"candidate":""})", true),
            R"({"type":"ice-candidate","fromId":"123456789","data":{"candidate":""}})");
  // With has_data false the member is still written, as null, so the frame keeps the same shape.
  EXPECT_EQ(make_relayed(msg_type::cancel, "123456789", {}, false),
            R"({"type":"cancel","fromId":"123456789","data":null})");
  EXPECT_EQ(make_error("No.", "a\"b\\\x01\n"),
            R"({"type":"error","message":"No.","targetId":"a\"b\\\u0001\n"})");
  EXPECT_EQ(make_online_status("123456789", false),
            R"({"type":"online-status","targetId":"123456789","online":false})");
  // Without a target argument the targetId member is left out altogether.
  EXPECT_EQ(make_error("x"), R"({"type":"error","message":"x"})");
  // A partner's text echoed back cannot close a script element of a page that embeds
  // it: the server writes strings as the host does.
  EXPECT_EQ(make_error("x", "</script><&>"),
            R"({"type":"error","message":"x","targetId":"\u003c/script\u003e\u003c\u0026\u003e"})");
}

}  // namespace
