// Decoding and dispatch of the bridge commands: one table of invocations with
// the command each decodes to, or the failure and the words its text must name.
#include "bridge/commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::bridge {
namespace {

// The table in rows() feeds two checks. Its rows go through decode one at a time, comparing either
// the decoded command or the failure kind and wording, and the failing rows go a second time
// through invoke to show that a refusal has no effect. The dispatch tests use a fixture whose
// services end in recorders: an injector that logs text lines, and callbacks that append to
// members. Input is carried out on another thread, so a test reads the log through injected(),
// which waits for that thread first.
struct Row {
  std::string name;
  std::string args;
  Command expected;                   // when `failure` is empty
  const char* failure = "";           // "not-found" or "invalid"
  std::vector<std::string> mentions;  // words the failure text must contain
};

// The empty `failure` is what sends a row into the success branch of the test, and no words are
// needed there.
Row ok(const char* name, std::string args, Command expected) {
  return {name, args, std::move(expected), "", {}};
}
// StartCapture{} only fills the `expected` slot. The failure branch doesn't read it, so it says
// nothing about what the arguments might have decoded to.
Row invalid(const char* name, std::string args, std::vector<std::string> mentions) {
  return {name, args, StartCapture{}, "invalid", std::move(mentions)};
}
// The expected text is built from the name exactly as sent, so odd spacing has to survive into the
// message: "mouse_move " must give "command mouse_move  not found" with two spaces, and the empty
// name "command  not found".
Row not_found(const char* name, const char* args) {
  return {name, args, StartCapture{}, "not-found", {std::string("command ") + name + " not found"}};
}

// `times` counts copies, not bytes: two bytes repeated 500 times give 1000 bytes but 500
// characters, which is how the attention rows tell the two units apart. Zero or a negative count
// gives an empty string.
std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The table is a function-local static, built on the first call, so the test registration and the
// dispatch test can both use it without depending on the order in which globals are initialised.
// Both see the same rows, and a new failing row is therefore covered by decoding and by dispatch
// at once.
const std::vector<Row>& rows() {
  // Long rows are glued from three pieces: R"({"text":")" opens the JSON string, the filler
  // follows, and R"("})" closes it. Limits are tried on both sides, such as 256 characters
  // accepted and 257 refused. The clipboard rows take their length from kMaxClipboardBytes while
  // the expected message spells out 262144, so a new limit means changing both. The lowest 32-bit
  // value is written -2147483647 - 1 because 2147483648 is itself too large for a 32-bit int. With
  // a repeated key the last value counts: x given as 9 and then 1 decodes to 1.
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
      // Remote control: buttons and keys by name or code, wheel notches, text, geometry, the keyboard grab.
      ok("mouse_down", R"({"button":"left"})", MouseDown{"left"}),
      ok("mouse_up", R"({"button":"forward","x":3})", MouseUp{"forward"}),
      ok("mouse_down", R"({"button":"no such button"})", MouseDown{"no such button"}),
      invalid("mouse_down", R"({"button":1})",
              {"`button`", "`mouse_down`", "expected a string, found a number"}),
      invalid("mouse_up", R"({})", {"`button`", "`mouse_up`", "missing required key"}),
      ok("mouse_wheel", R"({"deltaX":0,"deltaY":-3})", MouseWheel{0, -3}),
      ok("mouse_wheel", R"({"deltaX":-2147483648,"deltaY":2147483647})",
         MouseWheel{-2147483647 - 1, 2147483647}),
      invalid("mouse_wheel", R"({"deltaX":1.5,"deltaY":0})",
              {"`deltaX`", "`mouse_wheel`", "fraction or an exponent"}),
      invalid("mouse_wheel", R"({"deltaX":0})", {"`deltaY`", "`mouse_wheel`", "missing required key"}),
      invalid("mouse_wheel", R"({"deltaY":"1"})", {"`deltaX`", "missing required key"}),
      invalid("mouse_wheel", R"({"deltaX":0,"deltaY":4294967296})", {"`deltaY`", "signed 32-bit range"}),
      ok("key_down", R"({"code":"ControlLeft","key":"Control"})", KeyDown{"ControlLeft"}),
      ok("key_up", R"({"code":"KeyC"})", KeyUp{"KeyC"}),
      invalid("key_down", R"({"code":null})", {"`code`", "`key_down`", "expected a string, found null"}),
      invalid("key_up", R"({"key":"c"})", {"`code`", "`key_up`", "missing required key"}),
      ok("type_text", R"({"text":"\u00e9\u00df\u20ac\u4e2d"})", TypeText{U"\u00e9\u00df\u20ac\u4e2d"}),
      ok("type_text", R"({"text":"a\ud83d\ude00"})", TypeText{U"a\U0001F600"}),
      ok("type_text", R"({"text":""})", TypeText{U""}),
      ok("type_text", R"({"text":")" + std::string(256, 'a') + R"("})", TypeText{std::u32string(256, U'a')}),
      invalid("type_text", R"({"text":")" + std::string(257, 'a') + R"("})",
              {"`text`", "`type_text`", "longer than 256 characters"}),
      invalid("type_text", R"({"text":["a"]})", {"`text`", "expected a string, found an array"}),
      ok("release_input", "{}", ReleaseInput{}),
      ok("screen_geometry", R"({"monitor":2})", ScreenGeometry{}),
      invalid("screen_geometry", "null", {"`screen_geometry`", "expected a JSON object, found null"}),
      ok("grab_keyboard", R"({"grab":true})", GrabKeyboard{true}),
      ok("grab_keyboard", R"({"grab":false})", GrabKeyboard{false}),
      invalid("grab_keyboard", R"({"grab":"true"})",
              {"`grab`", "`grab_keyboard`", "expected a boolean, found a string"}),
      invalid("grab_keyboard", R"({"grab":1})", {"`grab`", "expected a boolean, found a number"}),
      invalid("grab_keyboard", R"({})", {"`grab`", "missing required key"}),
      ok("get_hardware_acceleration", "{}", GetHardwareAcceleration{}),
      ok("set_hardware_acceleration", R"({"enabled":false})", SetHardwareAcceleration{false}),
      invalid("set_hardware_acceleration", R"({"enabled":"off"})",
              {"`enabled`", "`set_hardware_acceleration`", "expected a boolean, found a string"}),
      invalid("set_hardware_acceleration", R"({})", {"`enabled`", "missing required key"}),
      ok("attention", R"({"title":"Incoming Connection","body":"Address 123 456 789","kind":1})",
         Attention{"Incoming Connection", "Address 123 456 789"}),
      ok("attention", R"({"title":")" + std::string(120, 'a') + R"(","body":""})",
         Attention{std::string(120, 'a'), ""}),
      // Characters, not bytes: 500 two-byte letters fit.
      ok("attention", R"({"title":"t","body":")" + repeat("\xC3\xA9", 500) + R"("})",
         Attention{"t", repeat("\xC3\xA9", 500)}),
      invalid("attention", R"({"title":")" + std::string(121, 'a') + R"(","body":""})",
              {"`title`", "`attention`", "longer than 120 characters"}),
      invalid("attention", R"({"title":"t","body":")" + std::string(501, 'b') + R"("})",
              {"`body`", "longer than 500 characters"}),
      invalid("attention", R"({"title":"t"})", {"`body`", "`attention`", "missing required key"}),
      invalid("attention", R"({"title":null,"body":"b"})", {"`title`", "expected a string, found null"}),
      ok("clipboard_read", R"({"text":"ignored"})", ClipboardRead{}),
      ok("clipboard_write", R"({"text":"caf\u00e9\n\u4e2d"})", ClipboardWrite{"caf\xc3\xa9\n\xe4\xb8\xad"}),
      ok("clipboard_write", R"({"text":""})", ClipboardWrite{""}),
      ok("clipboard_write", R"({"text":")" + std::string(kMaxClipboardBytes, 'a') + R"("})",
         ClipboardWrite{std::string(kMaxClipboardBytes, 'a')}),
      invalid("clipboard_write", R"({"text":")" + std::string(kMaxClipboardBytes + 1, 'a') + R"("})",
              {"`text`", "`clipboard_write`", "longer than 262144 bytes"}),
      invalid("clipboard_write", R"({"text":42})",
              {"`text`", "`clipboard_write`", "expected a string, found a number"}),
      invalid("clipboard_write", R"({})", {"`text`", "missing required key"}),
      not_found("Clipboard_Read", "{}"),
      not_found("type-text", R"({"text":"a"})"),
      not_found("Key_Down", R"({"code":"KeyA"})"),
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

// The fixture holds no state, because decode needs nothing but the name and the arguments of its
// row.
class CommandDecoding : public ::testing::TestWithParam<Row> {};

// A row takes one of two paths, chosen by its `failure` text. The success path returns early, so
// the checks below it may assume a failure was expected.
TEST_P(CommandDecoding, DecodesOrFailsWithATextNamingTheCause) {
  const Row& row = GetParam();
  const auto decoded = decode(row.name, row.args);
  // The generated tests are numbered rather than named after their rows, so the messages carry the
  // command and its arguments to show which row broke.
  const std::string where = std::string(row.name) + " " + row.args;
  // Wrapping the pointer in a std::string compares the characters. Comparing the const char*
  // itself would compare addresses.
  if (std::string(row.failure).empty()) {
    // This has to be an ASSERT: the lines below dereference the result, which holds no command
    // when decoding failed.
    ASSERT_TRUE(decoded) << where << " failed: " << decoded.error().message;
    // The index tells which command was produced, and some commands differ in nothing else:
    // KeyDown{"KeyC"} and KeyUp{"KeyC"} carry the same text, StartCapture and StopCapture carry
    // none. Checked separately, it shows whether a mismatch lies in the kind of command or in its
    // values.
    EXPECT_EQ(decoded->index(), row.expected.index()) << where;
    EXPECT_TRUE(*decoded == row.expected) << where;
    return;
  }
  // Stopping here keeps error() from being read on a result that holds a command.
  ASSERT_FALSE(decoded) << where << " decoded although it must fail";
  const Failure& failure = decoded.error();
  // Only the exact text "not-found" selects NotFound; whatever else a row puts there is taken as
  // InvalidArguments.
  const auto kind =
      std::string(row.failure) == "not-found" ? Failure::Kind::NotFound : Failure::Kind::InvalidArguments;
  EXPECT_EQ(failure.kind, kind) << where << ": " << failure.message;
  // Words are searched one by one, in no particular order, so the wording around them may change
  // freely. Keys are listed with their backticks because a bare x would already be found in
  // "expected".
  for (const auto& word : row.mentions) {
    EXPECT_NE(failure.message.find(word), std::string::npos)
        << where << ": \"" << failure.message << "\" lacks " << word;
  }
}

// ValuesIn turns the table into one test per row, so a failing row doesn't keep the following ones
// from running.
INSTANTIATE_TEST_SUITE_P(Table, CommandDecoding, ::testing::ValuesIn(rows()));

// Records what reaches the platform, to prove that a refused invocation runs nothing
// and a good one runs what it names. Written on the input thread.
class RecordingInjector final : public input::InputInjector {
 public:
  // Both references belong to the fixture and must outlive the injector, which keeps writing
  // through them for as long as the input thread works.
  RecordingInjector(std::mutex& mutex, std::vector<std::string>& log) : mutex_(mutex), log_(log) {}
  void move_pointer(std::int32_t x, std::int32_t y) override {
    add("move " + std::to_string(x) + " " + std::to_string(y));
  }
  // The button is logged as its enum number. The expectations make the same cast, so renumbering
  // the enum doesn't break them.
  void press_button(input::Button button, bool down) override {
    add((down ? "down " : "up ") + std::to_string(static_cast<int>(button)));
  }
  void scroll(std::int32_t dx, std::int32_t dy) override {
    add("scroll " + std::to_string(dx) + " " + std::to_string(dy));
  }
  // The view is copied into a string, as the log entry has to outlast the call.
  void press_key(std::string_view code, bool down) override {
    add((down ? "key-down " : "key-up ") + std::string(code));
  }
  // The line leaves out which key was clicked, so a test can't tell two clicked keys apart from
  // the log.
  void click_key(input::Key) override { add("key"); }
  // Characters are logged as decimal code points: U+00E9 becomes "type 233".
  void type_character(char32_t c) override { add("type " + std::to_string(static_cast<unsigned>(c))); }
  void release_all() override { add("release"); }
  // The first two numbers are deliberately not zero. The geometry test expects x and y to be 0 in
  // the reply, so passing 640 and 360 straight through would make it fail.
  Result<input::Area> primary_area() override { return input::Area{640, 360, 2560, 1440}; }
  // Neither this nor settle leaves a line, so the log holds only actions and expectations needn't
  // know when the input thread flushes or settles.
  void flush() override {}
  void settle() override {}

 private:
  // The lock is taken here because the test thread may be copying the log at the same moment. A
  // caller must not already hold the mutex.
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(line));
  }
  std::mutex& mutex_;
  std::vector<std::string>& log_;
};

// A fresh fixture is built for every test, so logs, results and settings don't carry over.
// Declaration order matters: the mutex and the log come before `input`, whose injector refers to
// them, and so are destroyed after it; `input` and `capture` come before `services`, which is
// built from them.
class CommandDispatch : public ::testing::Test {
 protected:
  // Everything the input thread was asked to do so far.
  std::vector<std::string> injected() {
    // The wait comes before the lock. Held the other way round, the input thread would block in
    // add() on this same mutex and never become idle. Without the wait, an action still in
    // progress could be missing from the copy.
    input.wait_idle();
    std::lock_guard lock(mutex);
    // The copy is finished before the lock is released, so the caller can examine it without the
    // mutex.
    return log;
  }
  std::mutex mutex;
  std::vector<std::string> log;
  std::vector<bool> grabs;
  // What the grab callback will answer. Default-constructed it means success; a test assigns an
  // Error to simulate a refusal.
  Result<void> grab_result;
  InputState input{std::make_unique<RecordingInjector>(mutex, log)};
  CaptureState capture;
  int frames = 0;
  // The callbacks are positional, so their order must match that of the shell's members. They
  // capture `this` and read the members when called, which lets a test change a result halfway
  // through. It also lets them use `alerts`, `acceleration` and `store_result`, which are declared
  // further down but exist by the time a test body runs.
  Services services{input,
                    capture,
                    {[this](std::string) {
                       ++frames;
                       return true;
                     },
                     [this](bool grab) {
                       // The request is recorded before the result is returned, so a refused grab
                       // shows up in the list as well.
                       grabs.push_back(grab);
                       return grab_result;
                     },
                     [this] { return acceleration; },
                     [this](bool enabled) -> Result<void> {
                       // A simulated storage failure returns before the setting is touched, so
                       // afterwards the old choice must still be in place.
                       if (!store_result) return store_result;
                       acceleration.enabled = enabled;
                       return {};
                     },
                     [this](const std::string& title, const std::string& body) -> Result<void> {
                       // Title and body are joined into one entry, which checks both texts and
                       // their order in a single comparison.
                       alerts.push_back(title + ": " + body);
                       return {};
                     },
                     nullptr, nullptr}};
  std::vector<std::string> alerts;
  // The defaults matter: the first read in the acceleration test expects both `enabled` and
  // `active` to be true.
  HardwareAcceleration acceleration;
  Result<void> store_result;
};

TEST_F(CommandDispatch, AGoodInvocationRunsTheCommandAndCompletesWithNull) {
  const Reply reply = invoke(services, "mouse_move", R"({"x":100,"y":200})");
  ASSERT_TRUE(reply);
  // A reply is JSON text, so a command without a result answers with the four characters null and
  // not with an empty string.
  EXPECT_EQ(*reply, "null");
  EXPECT_EQ(injected(), std::vector<std::string>{"move 100 200"});
}

// One fixture serves all the failing rows, so an effect of any of them would still be visible when
// the recorders are examined after the loop.
TEST_F(CommandDispatch, ARefusedInvocationRunsNothing) {
  for (const Row& row : rows()) {
    if (std::string(row.failure).empty()) continue;
    const Reply reply = invoke(services, row.name, row.args);
    // A row that unexpectedly succeeds ends the test here, before error() is read from a reply
    // that has none.
    ASSERT_FALSE(reply) << row.name << " " << row.args;
    EXPECT_FALSE(reply.error().message.empty());
  }
  const auto done = injected();
  // The text after << is evaluated only when the check fails, so front() isn't called on an empty
  // list.
  EXPECT_TRUE(done.empty()) << "first injection: " << done.front();
  EXPECT_TRUE(grabs.empty());
  // The flag is shared with the capture loop and is guarded by this mutex, so even a plain read
  // takes the lock.
  std::lock_guard lock(capture.running->mutex);
  EXPECT_FALSE(capture.running->running);
}

TEST_F(CommandDispatch, StopCaptureCompletesWithNullAndClearsTheFlag) {
  {
    // The inner block releases the mutex before invoke. Kept any longer, the lock would hold up a
    // handler that needs it to clear the flag, and the test itself locks again at the end.
    std::lock_guard lock(capture.running->mutex);
    capture.running->running = true;  // as if a loop were running
  }
  const Reply reply = invoke(services, "stop_capture", "{}");
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, "null");
  std::lock_guard lock(capture.running->mutex);
  EXPECT_FALSE(capture.running->running);
}

// Decoding accepts any string as a button or key name, so an unknown or empty one must not turn
// into a failed reply.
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

// The whole sequence goes through one services object before the log is read, so the comparison
// covers the order across commands and not just their presence.
TEST_F(CommandDispatch, RemoteControlCommandsRunInOrderAndCompleteWithNull) {
  for (const auto& [name, args] : std::vector<std::pair<const char*, const char*>>{
           {"mouse_down", R"({"button":"left"})"},
           {"key_down", R"({"code":"ControlLeft"})"},
           {"mouse_wheel", R"({"deltaX":-1,"deltaY":3})"},
           {"type_text", R"({"text":"\u00e9\u4e2d"})"},
           {"key_up", R"({"code":"ControlLeft"})"},
           {"mouse_up", R"({"button":"left"})"},
           {"mouse_down", R"({"button":"back"})"},
           {"mouse_down", R"({"button":"Back"})"},  // not a button name: nothing
           {"release_input", "{}"},
       }) {
    const Reply reply = invoke(services, name, args);
    ASSERT_TRUE(reply) << name << ": " << reply.error().message;
    EXPECT_EQ(*reply, "null") << name;
  }
  // The numbers come from the same cast the recorder uses, which keeps the expected lines
  // independent of the enum's values.
  const std::string left = std::to_string(static_cast<int>(input::Button::Left));
  const std::string back = std::to_string(static_cast<int>(input::Button::Back));
  // Nine commands give nine lines, though not one each: type_text with two characters gives "type
  // 233" and "type 20013" (U+00E9 and U+4E2D), while "Back" with a capital gives none.
  EXPECT_EQ(injected(), (std::vector<std::string>{"down " + left, "key-down ControlLeft", "scroll -1 3",
                                                  "type 233", "type 20013", "key-up ControlLeft",
                                                  "up " + left, "down " + back, "release"}));
}

TEST_F(CommandDispatch, ScreenGeometryIsThePrimaryDisplayInTheCoordinatesOfMouseMove) {
  const Reply reply = invoke(services, "screen_geometry", "{}");
  ASSERT_TRUE(reply) << reply.error().message;
  // The size is that of the recorder's primary area, 2560 by 1440, but the origin is 0,0 and not
  // the recorder's 640,360.
  EXPECT_EQ(*reply, R"({"x":0,"y":0,"width":2560,"height":1440})");
}

TEST_F(CommandDispatch, GrabKeyboardAsksTheWindowAndReportsARefusal) {
  ASSERT_TRUE(invoke(services, "grab_keyboard", R"({"grab":true})"));
  ASSERT_TRUE(invoke(services, "grab_keyboard", R"({"grab":false})"));
  // The callback returns this member at call time, so the assignment affects the third request
  // only.
  grab_result = Error{"the window system refused the keyboard grab"};
  const Reply refused = invoke(services, "grab_keyboard", R"({"grab":true})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "the window system refused the keyboard grab");
  // Three entries for three requests: the refused one did reach the window, so the error came from
  // there and not from decoding.
  EXPECT_EQ(grabs, (std::vector<bool>{true, false, true}));
}

TEST_F(CommandDispatch, HardwareAccelerationIsReadAndChosenForTheNextStart) {
  EXPECT_EQ(*invoke(services, "get_hardware_acceleration", "{}"), R"({"enabled":true,"active":true})");
  // Only `enabled` follows the request. `active` stays true, since the choice doesn't alter what
  // is in use now.
  EXPECT_EQ(*invoke(services, "set_hardware_acceleration", R"({"enabled":false})"),
            R"({"enabled":false,"active":true})");
  EXPECT_EQ(*invoke(services, "get_hardware_acceleration", "{}"), R"({"enabled":false,"active":true})");

  store_result = Error{"cannot write /profile/preferences.conf.new"};
  const Reply refused = invoke(services, "set_hardware_acceleration", R"({"enabled":true})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "cannot write /profile/preferences.conf.new");
  // The setting was false and the refused request asked for true, so a false here shows that the
  // failure left it alone.
  EXPECT_FALSE(acceleration.enabled);

  // A shell without the switch refuses both; the page then shows it fixed.
  services.shell.hardware_acceleration = nullptr;
  services.shell.set_hardware_acceleration = nullptr;
  EXPECT_FALSE(invoke(services, "get_hardware_acceleration", "{}"));
  EXPECT_FALSE(invoke(services, "set_hardware_acceleration", R"({"enabled":true})"));
}

TEST_F(CommandDispatch, AttentionReachesTheShellOnlyWhenItsTextsDecode) {
  EXPECT_EQ(*invoke(services, "attention", R"({"title":"Control Request","body":"Partner 1"})"), "null");
  EXPECT_FALSE(invoke(services, "attention", R"({"title":"Control Request"})"));
  // Two invocations but one alert: the second lacks its body and is refused before the shell is
  // called.
  EXPECT_EQ(alerts, std::vector<std::string>{"Control Request: Partner 1"});

  // A shell that cannot ask says so; the page then leaves it at what it shows itself.
  services.shell.attention = nullptr;
  const Reply refused = invoke(services, "attention", R"({"title":"t","body":"b"})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "this window cannot ask for attention");
}

TEST_F(CommandDispatch, ClipboardIsReadAsAJsonStringAndWrittenAsGiven) {
  // The lambdas below hold references to this local, so they may be called only while this test
  // body runs.
  std::string clipboard = "before";
  services.shell.read_clipboard = [&clipboard]() -> Result<std::string> { return clipboard; };
  services.shell.write_clipboard = [&clipboard](const std::string& text) -> Result<void> {
    clipboard = text;
    return {};
  };
  ASSERT_TRUE(invoke(services, "clipboard_write", R"({"text":"a \"quote\"\n\u00e9"})"));
  EXPECT_EQ(clipboard, "a \"quote\"\n\xc3\xa9");
  // On the way back the quotes and the line feed are escaped again, while the two bytes of the
  // accented letter stay as they are.
  EXPECT_EQ(*invoke(services, "clipboard_read", "{}"), "\"a \\\"quote\\\"\\n\xc3\xa9\"");

  // Refused arguments never reach the clipboard.
  EXPECT_FALSE(invoke(services, "clipboard_write", R"({"text":null})"));
  // Still the text written earlier: a null text doesn't count as an empty one, which would have
  // cleared the clipboard.
  EXPECT_EQ(clipboard, "a \"quote\"\n\xc3\xa9");

  // A shell without a clipboard refuses both; the page then offers no clipboard sharing.
  services.shell.read_clipboard = nullptr;
  services.shell.write_clipboard = nullptr;
  EXPECT_FALSE(invoke(services, "clipboard_read", "{}"));
  EXPECT_FALSE(invoke(services, "clipboard_write", R"({"text":"x"})"));
}

}  // namespace
}  // namespace orvanta::bridge
