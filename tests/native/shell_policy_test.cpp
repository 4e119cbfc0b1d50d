// Which addresses are the application's own, which leave for the system's handler,
// and download names made safe.
#include "shell/html_inject.h"
#include "shell/policy.h"

#include <gtest/gtest.h>

#include <string>

namespace orvanta::shell {
namespace {

TEST(OwnOrigin, OnlyTheAppSchemeOnItsHostWithoutAPort) {
  EXPECT_TRUE(is_own_origin("orvanta", "localhost", -1));
  EXPECT_FALSE(is_own_origin("orvanta", "localhost", 8080));
  EXPECT_FALSE(is_own_origin("orvanta", "example.com", -1));
  EXPECT_FALSE(is_own_origin("orvanta", "", -1));
  EXPECT_FALSE(is_own_origin("https", "localhost", -1));
  EXPECT_FALSE(is_own_origin("file", "", -1));
}

TEST(ExternalSchemes, OnlyWebMailAndTelephoneAddressesLeave) {
  for (const char* scheme : {"http", "https", "mailto", "tel", "HTTPS", "Mailto"}) {
    EXPECT_TRUE(is_external_scheme(scheme)) << scheme;
  }
  for (const char* scheme :
       {"", "file", "javascript", "data", "blob", "orvanta", "ftp", "smb", "ms-settings", "httpx", "http:"}) {
    EXPECT_FALSE(is_external_scheme(scheme)) << scheme;
  }
}

struct NameCase {
  std::string suggested;
  std::string saved;
};

class DownloadNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(DownloadNames, AreSafeToSave) {
  EXPECT_EQ(sanitize_file_name(GetParam().suggested), GetParam().saved);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DownloadNames,
    ::testing::Values(
        NameCase{"report.pdf", "report.pdf"}, NameCase{"caf\xC3\xA9 menu.txt", "caf\xC3\xA9 menu.txt"},
        NameCase{"../../etc/passwd", "passwd"}, NameCase{"..\\..\\Windows\\system.ini", "system.ini"},
        NameCase{"a<b>c:d\"e|f?g*h.txt", "a_b_c_d_e_f_g_h.txt"},
        NameCase{std::string("line\nbreak\ttab\x7f.txt"), "line_break_tab_.txt"},
        NameCase{"  .hidden  ", "hidden"}, NameCase{"trailing. . .", "trailing"}, NameCase{"", "download"},
        NameCase{"...", "download"}, NameCase{"dir/", "download"}, NameCase{"CON", "_CON"},
        NameCase{"nul.txt", "_nul.txt"}, NameCase{"com1.log", "_com1.log"}, NameCase{"LPT9", "_LPT9"},
        NameCase{"console.txt", "console.txt"}, NameCase{"com10.txt", "com10.txt"}));

TEST(DownloadNames, LongNamesAreCutAtACharacterBoundaryKeepingTheExtension) {
  std::string stem;
  for (int i = 0; i < 200; ++i) stem += "\xC3\xA9";  // 400 bytes of two-byte characters
  const std::string saved = sanitize_file_name(stem + ".webm");
  EXPECT_LE(saved.size(), 255u);
  EXPECT_TRUE(saved.ends_with(".webm"));
  const std::string body = saved.substr(0, saved.size() - 5);
  EXPECT_EQ(body.size() % 2, 0u) << "a character was split";
}

struct ChatLogCase {
  const char* video_suggested;
  const char* video_saved_as;
  const char* suggested;
  const char* expected;  // empty: not that video's chat log
};

class ChatLogBeside : public ::testing::TestWithParam<ChatLogCase> {};

TEST_P(ChatLogBeside, FollowsTheNameTheVideoWasSavedUnder) {
  const ChatLogCase& c = GetParam();
  EXPECT_EQ(chat_log_beside(c.video_suggested, c.video_saved_as, c.suggested), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChatLogBeside,
    ::testing::Values(ChatLogCase{"Rec 1.webm", "Rec 1.webm", "Rec 1 chat.txt", "Rec 1 chat.txt"},
                      ChatLogCase{"Rec 1.webm", "Meeting.webm", "Rec 1 chat.txt", "Meeting chat.txt"},
                      ChatLogCase{"Rec 1.webm", "Meeting", "Rec 1 chat.txt", "Meeting chat.txt"},
                      ChatLogCase{"Rec 1.webm", "Rec 1.webm", "Rec 2 chat.txt", ""},
                      ChatLogCase{"Rec 1.webm", "Rec 1.webm", "notes.txt", ""},
                      ChatLogCase{"Rec 1.txt", "Rec 1.txt", "Rec 1 chat.txt", ""},
                      ChatLogCase{".webm", "x.webm", " chat.txt", ""}));

struct HeadCase {
  const char* html;
  const char* expected;
};

class HeadInsertion : public ::testing::TestWithParam<HeadCase> {};

TEST_P(HeadInsertion, PutsTheElementFirstInTheHeadAndNeverBeforeTheDoctype) {
  EXPECT_EQ(insert_into_head(GetParam().html, "<s/>"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HeadInsertion,
    ::testing::Values(
        HeadCase{"<!doctype html><html><head><title>t</title></head></html>",
                 "<!doctype html><html><head><s/><title>t</title></head></html>"},
        HeadCase{"<!DOCTYPE html>\n<HTML lang=\"en\">\n<HEAD data-x=\"1\">\n<script src=a.js></script>",
                 "<!DOCTYPE html>\n<HTML lang=\"en\">\n<HEAD data-x=\"1\"><s/>\n<script src=a.js></script>"},
        HeadCase{"<!doctype html><html><body><header>h</header></body></html>",  // <header> is not <head>
                 "<!doctype html><html><s/><body><header>h</header></body></html>"},
        HeadCase{"<!doctype html><p>no html or head</p>", "<!doctype html><s/><p>no html or head</p>"},
        HeadCase{"<p>bare</p>", "<s/><p>bare</p>"}, HeadCase{"", "<s/>"}));

}  // namespace
}  // namespace orvanta::shell
