// Decoding and dispatch of the five bridge commands: one table of invocations with
// the command each decodes to, or the failure and the words its text must name.
#include "bridge/commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace orvanta::bridge {
namespace {

struct Row {
  const char* name;
  const char* args;
  Command expected;                   // when `failure` is empty
  const char* failure = "";           // "not-found" or "invalid"
  std::vector<std::string> mentions;  // words the failure text must contain
};

Row ok(const char* name, const char* args, Command expected) {
  return {name, args, std::move(expected), "", {}};
}
Row invalid(const char* name, const char* args, std::vector<std::string> mentions) {
  return {name, args, StartCapture{}, "invalid", std::move(mentions)};
}
Row not_found(const char* name, const char* args) {
  return {name, args, StartCapture{}, "not-found", {std::string("command ") + name + " not found"}};
}

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      // mouse_move: x and y are JSON integers within the signed 32-bit range.
      ok("mouse_move", R"({"x":100,"y":200})", MouseMove{100, 200}),
      ok("mouse_move", R"({"x":-5,"y":0})", MouseMove{-5, 0}),
      ok("mouse_move", R"({"x":-2147483648,"y":2147483647})", MouseMove{-2147483647 - 1, 2147483647}),
      ok("mouse_move", R"({"x":-0,"y":0})", MouseMove{0, 0}),
      ok("mouse_move", R"({ "y" : 2 , "x" : 1 })", MouseMove{1, 2}),
      ok("mouse_move", R"({"x":1,"y":2,"appHandle":{"id":7},"state":{"running":true}})", MouseMove{1, 2}),
      ok("mouse_move", R"({"x":1,"y":2,"z":"ignored","nested":[[{"deep":[]}]]})", MouseMove{1, 2}),
      ok("mouse_move", R"({"x":9,"x":1,"y":2})", MouseMove{1, 2}),
      invalid("mouse_move", R"({"x":100.5,"y":200})",
              {"`x`", "`mouse_move`", "100.5", "fraction or an exponent"}),
      invalid("mouse_move", R"({"x":100.0,"y":200})", {"`x`", "`mouse_move`", "100.0"}),
      invalid("mouse_move", R"({"x":1e2,"y":200})", {"`x`", "`mouse_move`", "1e2"}),
      invalid("mouse_move", R"({"x":1E+2,"y":200})", {"`x`", "`mouse_move`"}),
      invalid("mouse_move", R"({"x":100,"y":2e0})", {"`y`", "`mouse_move`"}),
      invalid("mouse_move", R"({"x":2147483648,"y":0})",
              {"`x`", "`mouse_move`", "2147483648", "signed 32-bit range"}),
      invalid("mouse_move", R"({"x":-2147483649,"y":0})", {"`x`", "`mouse_move`", "signed 32-bit range"}),
      invalid("mouse_move", R"({"x":0,"y":99999999999999999999})", {"`y`", "signed 32-bit range"}),
      invalid("mouse_move", R"({"x":"100","y":200})",
              {"`x`", "`mouse_move`", "expected an integer, found a string"}),
      invalid("mouse_move", R"({"x":true,"y":200})", {"`x`", "found a boolean"}),
      invalid("mouse_move", R"({"x":null,"y":200})", {"`x`", "found null"}),
      invalid("mouse_move", R"({"x":[1],"y":200})", {"`x`", "found an array"}),
      invalid("mouse_move", R"({"x":{},"y":200})", {"`x`", "found an object"}),
      invalid("mouse_move", R"({"x":100})", {"`y`", "`mouse_move`", "missing required key"}),
      invalid("mouse_move", R"({"y":"bad"})", {"`x`", "missing required key"}),  // x decodes first
      invalid("mouse_move", R"({"x":"bad"})", {"`x`", "found a string"}),
      invalid("mouse_move", R"({})", {"`x`", "missing required key"}),
      invalid("mouse_move", R"({"X":1,"Y":2})", {"`x`", "missing required key"}),
      invalid("mouse_move", R"({"x":01,"y":2})", {"`mouse_move`", "invalid arguments"}),
      invalid("mouse_move", R"({"x":1,"y":2} trailing)", {"`mouse_move`", "invalid arguments"}),
      invalid("mouse_move", "", {"`mouse_move`", "invalid arguments"}),
      invalid("mouse_move", "[100,200]", {"`mouse_move`", "expected a JSON object, found an array"}),
      invalid("mouse_move", "null", {"`mouse_move`", "expected a JSON object, found null"}),
      // mouse_click / key_press: any JSON string decodes; what it names is the injector's business.
      ok("mouse_click", R"({"button":"left"})", MouseClick{"left"}),
      ok("mouse_click", R"({"button":"LEFT"})", MouseClick{"LEFT"}),
      ok("mouse_click", R"({"button":""})", MouseClick{""}),
      invalid("mouse_click", R"({"button":1})",
              {"`button`", "`mouse_click`", "expected a string, found a number"}),
      invalid("mouse_click", R"({"button":null})", {"`button`", "found null"}),
      invalid("mouse_click", R"({"btn":"left"})", {"`button`", "`mouse_click`", "missing required key"}),
      ok("key_press", R"({"keyStr":"a","key":"b"})", KeyPress{"a"}),
      ok("key_press", R"({"keyStr":"Enter"})", KeyPress{"Enter"}),
      ok("key_press", R"({"keyStr":"\u00e9"})", KeyPress{"\xC3\xA9"}),
      ok("key_press", R"({"keyStr":"\ud83d\ude00"})", KeyPress{"\xF0\x9F\x98\x80"}),
      ok("key_press", R"({"keyStr":"\"); alert(1); (\""})", KeyPress{"\"); alert(1); (\""}),
      invalid("key_press", R"({"key":"a"})", {"`keyStr`", "`key_press`", "missing required key"}),
      invalid("key_press", R"({"key_str":"a"})", {"`keyStr`", "missing required key"}),
      invalid("key_press", R"({"keyStr":["a"]})", {"`keyStr`", "expected a string, found an array"}),
      // The capture commands take nothing from the page; what the bridge supplies is not read from it.
      ok("start_capture", "{}", StartCapture{}),
      ok("start_capture", R"({"appHandle":"forged","state":{"running":false}})", StartCapture{}),
      ok("stop_capture", R"({"state":null})", StopCapture{}),
      invalid("stop_capture", "[]", {"`stop_capture`", "expected a JSON object"}),
      // Names match exactly, case included.
      not_found("Mouse_Move", R"({"x":1,"y":2})"),
      not_found("MOUSE_MOVE", R"({"x":1,"y":2})"),
      not_found("mouse_move ", R"({"x":1,"y":2})"),
      not_found("mouseMove", R"({"x":1,"y":2})"),
      not_found("Start_capture", "{}"),
      not_found("", "{}"),
      not_found("plugin:window|set_title", R"({"title":"x"})"),
  };
  return table;
}

class CommandDecoding : public ::testing::TestWithParam<Row> {};

TEST_P(CommandDecoding, DecodesOrFailsWithATextNamingTheCause) {
  const Row& row = GetParam();
  const auto decoded = decode(row.name, row.args);
  const std::string where = std::string(row.name) + " " + row.args;
  if (std::string(row.failure).empty()) {
    ASSERT_TRUE(decoded) << where << " failed: " << decoded.error().message;
    EXPECT_EQ(decoded->index(), row.expected.index()) << where;
    const Command& got = *decoded;
    if (auto* m = std::get_if<MouseMove>(&got)) {
      EXPECT_EQ(m->x, std::get<MouseMove>(row.expected).x) << where;
      EXPECT_EQ(m->y, std::get<MouseMove>(row.expected).y) << where;
    } else if (auto* c = std::get_if<MouseClick>(&got)) {
      EXPECT_EQ(c->button, std::get<MouseClick>(row.expected).button) << where;
    } else if (auto* k = std::get_if<KeyPress>(&got)) {
      EXPECT_EQ(k->key_str, std::get<KeyPress>(row.expected).key_str) << where;
    }
    return;
  }
  ASSERT_FALSE(decoded) << where << " decoded although it must fail";
  const Failure& failure = decoded.error();
  const auto kind =
      std::string(row.failure) == "not-found" ? Failure::Kind::NotFound : Failure::Kind::InvalidArguments;
  EXPECT_EQ(failure.kind, kind) << where << ": " << failure.message;
  for (const auto& word : row.mentions) {
    EXPECT_NE(failure.message.find(word), std::string::npos)
        << where << ": \"" << failure.message << "\" lacks " << word;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CommandDecoding, ::testing::ValuesIn(rows()));

// Records what reaches the platform, to prove that a refused invocation runs nothing.
class RecordingInjector final : public input::InputInjector {
 public:
  explicit RecordingInjector(std::vector<std::string>& log) : log_(log) {}
  bool move_pointer(std::int32_t x, std::int32_t y) override {
    log_.push_back("move " + std::to_string(x) + " " + std::to_string(y));
    return true;
  }
  bool click_button(input::Button) override {
    log_.push_back("click");
    return true;
  }
  bool click_key(input::Key) override {
    log_.push_back("key");
    return true;
  }
  bool type_character(char c) override {
    log_.push_back(std::string("type ") + c);
    return true;
  }

 private:
  std::vector<std::string>& log_;
};

class CommandDispatch : public ::testing::Test {
 protected:
  std::vector<std::string> log;
  InputState input{std::make_unique<RecordingInjector>(log)};
  CaptureState capture;
  int frames = 0;
  Services services{input, capture, [this](std::string) {
                      ++frames;
                      return true;
                    }};
};

TEST_F(CommandDispatch, AGoodInvocationRunsTheCommandAndCompletesWithNull) {
  const Reply reply = invoke(services, "mouse_move", R"({"x":100,"y":200})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, "null");
  EXPECT_EQ(log, std::vector<std::string>{"move 100 200"});
}

TEST_F(CommandDispatch, ARefusedInvocationRunsNothing) {
  for (const Row& row : rows()) {
    if (std::string(row.failure).empty()) continue;
    const Reply reply = invoke(services, row.name, row.args);
    ASSERT_FALSE(reply) << row.name << " " << row.args;
    EXPECT_FALSE(reply.error().message.empty());
  }
  EXPECT_TRUE(log.empty()) << "first injection: " << log.front();
  std::lock_guard lock(capture.running->mutex);
  EXPECT_FALSE(capture.running->running);
}

TEST_F(CommandDispatch, StopCaptureCompletesWithNullAndClearsTheFlag) {
  {
    std::lock_guard lock(capture.running->mutex);
    capture.running->running = true;  // as if a loop were running
  }
  const Reply reply = invoke(services, "stop_capture", "{}");
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, "null");
  std::lock_guard lock(capture.running->mutex);
  EXPECT_FALSE(capture.running->running);
}

TEST_F(CommandDispatch, InputCommandsCompleteWithNullWhateverTheNameTheyCarry) {
  for (const auto& [name, args] :
       std::vector<std::pair<const char*, const char*>>{{"mouse_click", R"({"button":"LEFT"})"},
                                                        {"mouse_click", R"({"button":"no such button"})"},
                                                        {"key_press", R"({"keyStr":"NoSuchKey"})"},
                                                        {"key_press", R"({"keyStr":""})"}}) {
    const Reply reply = invoke(services, name, args);
    ASSERT_TRUE(reply) << name << " " << args << ": " << reply.error().message;
    EXPECT_EQ(*reply, "null");
  }
}

}  // namespace
}  // namespace orvanta::bridge
