// Which addresses are the application's own, which leave for the system's handler,
// download names made safe, and where a download goes.
#include "shell/html_inject.h"
#include "shell/policy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <utility>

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

TEST(VideoDownloads, AreKnownByTheirTypeOrAWebmName) {
  EXPECT_TRUE(is_video_download("video/webm", "Rec 1.webm"));
  EXPECT_TRUE(is_video_download("video/mp4", "clip"));
  EXPECT_TRUE(is_video_download("Video/WebM", "clip"));
  EXPECT_TRUE(is_video_download("", "Rec 1.webm"));
  EXPECT_TRUE(is_video_download("application/octet-stream", "Rec 1.WEBM"));
  EXPECT_FALSE(is_video_download("text/plain", "Rec 1 chat.txt"));
  EXPECT_FALSE(is_video_download("", "webm"));
  EXPECT_FALSE(is_video_download("", "Rec.webm.txt"));
  EXPECT_FALSE(is_video_download("audio/webm", "sound.ogg"));
}

// A folder of the test's own: the names in it, and which folder was asked about.
struct Folder {
  std::string path = "C:\\Users\\me\\Downloads";
  std::set<std::string> names;
  std::set<std::string> asked_folders;
  FileExists exists() {
    return [this](const std::string& folder, const std::string& name) {
      asked_folders.insert(folder);
      return folder == path && names.contains(name);
    };
  }
};

TEST(FreeFileNames, NumberATakenNameBeforeItsExtension) {
  Folder folder;
  EXPECT_EQ(free_file_name(folder.path, "report.pdf", folder.exists()), "report.pdf");
  folder.names = {"report.pdf"};
  EXPECT_EQ(free_file_name(folder.path, "report.pdf", folder.exists()), "report (2).pdf");
  folder.names = {"report.pdf", "report (2).pdf", "report (3).pdf"};
  EXPECT_EQ(free_file_name(folder.path, "report.pdf", folder.exists()), "report (4).pdf");
  folder.names = {"archive.tar.gz", "README", "notes."};
  EXPECT_EQ(free_file_name(folder.path, "archive.tar.gz", folder.exists()), "archive.tar (2).gz");
  EXPECT_EQ(free_file_name(folder.path, "README", folder.exists()), "README (2)");
  EXPECT_EQ(free_file_name(folder.path, "notes.", folder.exists()), "notes. (2)");
  EXPECT_EQ(folder.asked_folders, std::set<std::string>{folder.path});
}

TEST(FreeFileNames, StayWithin255BytesWithoutSplittingACharacter) {
  std::string stem;
  for (int i = 0; i < 125; ++i) stem += "\xC3\xA9";  // 250 bytes of two-byte characters
  const std::string name = stem + ".txt";            // 254 bytes: room for " (2)" only after an odd cut
  Folder folder;
  folder.names = {name};
  const std::string free = free_file_name(folder.path, name, folder.exists());
  EXPECT_LE(free.size(), 255u);
  ASSERT_TRUE(free.ends_with(" (2).txt")) << free;
  EXPECT_EQ((free.size() - std::string(" (2).txt").size()) % 2, 0u) << "a character was split";
}

TEST(FreeFileNames, GiveUpWhenEveryNameIsTaken) {
  const FileExists everything = [](const std::string&, const std::string&) { return true; };
  EXPECT_EQ(free_file_name("D:\\", "x.txt", everything), "");
}

class ChatLogPairingTest : public ::testing::Test {
 protected:
  using Clock = ChatLogPairing::Clock;
  static constexpr const char* kVideo = "Orvanta recording 123 2026-12-16 04-15.webm";
  static constexpr const char* kChatLog = "Orvanta recording 123 2026-12-16 04-15 chat.txt";

  static Folder videos_folder() {
    Folder folder;
    folder.path = "C:\\Users\\me\\Videos";
    return folder;
  }

  std::optional<SavedFile> chat_log_after(std::chrono::milliseconds delay, const char* suggested = kChatLog) {
    return pairing.place_chat_log(suggested, start + delay, videos.exists());
  }

  ChatLogPairing pairing;
  Folder videos = videos_folder();
  Clock::time_point start = Clock::now();
};

TEST_F(ChatLogPairingTest, PutsTheChatLogBesideItsVideoUnderTheVideosName) {
  EXPECT_FALSE(chat_log_after(std::chrono::seconds(0))) << "no video saved yet";
  pairing.video_saved(kVideo, SavedFile{videos.path, "Meeting.webm"}, start);
  EXPECT_FALSE(chat_log_after(std::chrono::seconds(1), "notes.txt")) << "not its chat log";
  const auto place = chat_log_after(std::chrono::seconds(2));
  ASSERT_TRUE(place);
  EXPECT_EQ(place->folder, videos.path);
  EXPECT_EQ(place->name, "Meeting chat.txt");
  EXPECT_FALSE(chat_log_after(std::chrono::seconds(3))) << "one chat log per video";
}

TEST_F(ChatLogPairingTest, PairsWithinAMinuteOnly) {
  for (const auto& [delay, pairs] : {std::pair{std::chrono::milliseconds(59'000), true},
                                     std::pair{std::chrono::milliseconds(60'900), true},
                                     std::pair{std::chrono::milliseconds(61'000), false},
                                     std::pair{std::chrono::milliseconds(3'600'000), false}}) {
    pairing.video_saved(kVideo, SavedFile{videos.path, kVideo}, start);
    EXPECT_EQ(chat_log_after(delay).has_value(), pairs) << delay.count() << " ms";
  }
}

TEST_F(ChatLogPairingTest, NeverOverAnExistingFileAndThenTheUsualFlow) {
  videos.names = {"Orvanta recording 123 2026-12-16 04-15 chat.txt"};
  pairing.video_saved(kVideo, SavedFile{videos.path, kVideo}, start);
  EXPECT_FALSE(chat_log_after(std::chrono::seconds(1)));
  videos.names.clear();
  EXPECT_FALSE(chat_log_after(std::chrono::seconds(2))) << "the pairing ended with the first chat log";
}

TEST_F(ChatLogPairingTest, FollowsTheLatestVideo) {
  pairing.video_saved(kVideo, SavedFile{videos.path, kVideo}, start);
  pairing.video_saved("Orvanta recording 456.webm", SavedFile{"E:\\", "Other.webm"}, start);
  EXPECT_FALSE(chat_log_after(std::chrono::seconds(1)));
  const auto place = chat_log_after(std::chrono::seconds(1), "Orvanta recording 456 chat.txt");
  ASSERT_TRUE(place);
  EXPECT_EQ(place->folder, "E:\\");
  EXPECT_EQ(place->name, "Other chat.txt");
}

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
