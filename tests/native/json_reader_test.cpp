// The strict JSON reader behind argument decoding: grammar edges that a lenient
// parser would accept, and number literals kept exactly as written.
#include "bridge/json_reader.h"

#include "base/json_string.h"

#include <gtest/gtest.h>

#include <string>

namespace orvanta::json {
namespace {

struct GrammarCase {
  const char* text;
  bool valid;
};

class JsonGrammar : public ::testing::TestWithParam<GrammarCase> {};

TEST_P(JsonGrammar, AcceptsExactlyRfc8259) {
  const auto& c = GetParam();
  const auto value = parse(c.text);
  EXPECT_EQ(static_cast<bool>(value), c.valid)
      << "text: " << c.text << (value ? "" : " error: " + value.error().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonGrammar,
    ::testing::Values(
        GrammarCase{"{}", true}, GrammarCase{" \t\r\n{ \"a\" : [ 1 , -0 , 0.5e-3 , true , null ] }\n", true},
        GrammarCase{"\"text\"", true}, GrammarCase{"-0", true}, GrammarCase{"1E+2", true},
        GrammarCase{"", false}, GrammarCase{"   ", false}, GrammarCase{"01", false}, GrammarCase{"-", false},
        GrammarCase{"1.", false}, GrammarCase{".5", false}, GrammarCase{"+1", false},
        GrammarCase{"1e", false}, GrammarCase{"0x10", false}, GrammarCase{"NaN", false},
        GrammarCase{"Infinity", false}, GrammarCase{"{\"a\":1,}", false}, GrammarCase{"[1,]", false},
        GrammarCase{"{a:1}", false}, GrammarCase{"{'a':1}", false}, GrammarCase{"{\"a\" 1}", false},
        GrammarCase{"{} {}", false}, GrammarCase{"tru", false}, GrammarCase{"nul", false},
        GrammarCase{"\"a\tb\"", false}, GrammarCase{"\"\\x41\"", false}, GrammarCase{"\"\\u12\"", false},
        GrammarCase{"\"open", false}, GrammarCase{"{\"a\":1", false}, GrammarCase{"\f{}", false},
        // Raw text must be well-formed UTF-8: callers decode strings without checking again.
        GrammarCase{"\"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF\"", true},
        GrammarCase{"\"\x88\"", false}, GrammarCase{"\"\xC3\"", false}, GrammarCase{"\"\xC0\xAF\"", false},
        GrammarCase{"\"\xE0\x80\xAF\"", false}, GrammarCase{"\"\xED\xA0\x80\"", false},
        GrammarCase{"\"\xF4\x90\x80\x80\"", false}, GrammarCase{"\"\xF5\x80\x80\x80\"", false},
        GrammarCase{"{\"\xFF\":1}", false}));

TEST(JsonReader, KeepsNumberLiteralsAsWritten) {
  const auto value = parse(R"({"a": 100, "b": 100.0, "c": 1e2, "d": -0})");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->find("a")->number, "100");
  EXPECT_EQ(value->find("b")->number, "100.0");
  EXPECT_EQ(value->find("c")->number, "1e2");
  EXPECT_EQ(value->find("d")->number, "-0");
}

TEST(JsonReader, DecodesEscapesAndSurrogatePairsToUtf8) {
  const auto value = parse(R"(["\"\\\/\b\f\n\r\t", "\u00e9\u20ac", "\ud83d\ude00", "\ud800x", "\udc00"])");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->elements[0].text, "\"\\/\b\f\n\r\t");
  EXPECT_EQ(value->elements[1].text, "\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(value->elements[2].text, "\xF0\x9F\x98\x80");
  // Unpaired surrogates are valid JSON but no characters: they become U+FFFD.
  EXPECT_EQ(value->elements[3].text, "\xEF\xBF\xBDx");
  EXPECT_EQ(value->elements[4].text, "\xEF\xBF\xBD");
}

TEST(JsonReader, RepeatedKeysResolveToTheLastOneAsInJavaScript) {
  const auto value = parse(R"({"x": 1, "x": 2})");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->find("x")->number, "2");
  EXPECT_EQ(value->find("y"), nullptr);
}

TEST(JsonReader, RefusesNestingBeyondTheLimitWithoutOverflowingTheStack) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse(nested(kMaxDepth)));
  const auto too_deep = parse(nested(kMaxDepth + 1));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().message, "nesting too deep");
  EXPECT_FALSE(parse(nested(100000)));
}

TEST(JsonReader, ReportsWhereTheTextWentWrong) {
  const auto value = parse(R"({"x": 01})");
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().offset, 7u);
}

TEST(JsonReader, Int32FromIntegerLiteralsOnly) {
  EXPECT_EQ(int32_from_literal("2147483647"), 2147483647);
  EXPECT_EQ(int32_from_literal("-2147483648"), -2147483647 - 1);
  EXPECT_EQ(int32_from_literal("-0"), 0);
  EXPECT_FALSE(int32_from_literal("2147483648"));
  EXPECT_FALSE(int32_from_literal("-2147483649"));
  EXPECT_FALSE(int32_from_literal("99999999999999999999999"));
  EXPECT_FALSE(int32_from_literal("1.0"));
  EXPECT_FALSE(int32_from_literal("1e0"));
}

// The writer the native side uses for replies, events and the page's settings.
TEST(JsonString, EveryTextReadsBackAsWrittenAndNeverEndsAScriptElement) {
  using namespace std::string_literals;
  for (const std::string& text :
       {""s, "plain"s, "\"quoted\" \\ back\\slash"s, "\n\r\t\b\f"s, "\x01\x1f\x7f"s, "</script><!-- & -->"s,
        "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"s, "nul\0byte"s}) {
    const std::string literal = orvanta::json_string(text);
    EXPECT_EQ(literal.find('<'), std::string::npos) << literal;
    const auto value = parse(literal);
    ASSERT_TRUE(value) << literal;
    EXPECT_EQ(value->text, text) << literal;
  }
}

}  // namespace
}  // namespace orvanta::json
