// The embedded asset set against the front end's build output it was made from.
#include "assets/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace orvanta::assets {
namespace {

namespace fs = std::filesystem;

const fs::path kDist = ORVANTA_UI_DIST;

std::vector<unsigned char> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<unsigned char> bytes_of(const Entry& entry) {
  std::vector<unsigned char> out(entry.original_size);
  EXPECT_TRUE(decompress(entry, out)) << entry.key;
  return out;
}

std::set<std::string> dist_keys() {
  std::set<std::string> keys;
  for (const auto& file : fs::recursive_directory_iterator(kDist)) {
    if (file.is_regular_file()) keys.insert("/" + fs::relative(file.path(), kDist).generic_string());
  }
  return keys;
}

TEST(AssetSet, HoldsExactlyTheFilesOfTheBuildOutput) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << "no front-end build at " << kDist;
  const auto embedded = keys();
  EXPECT_EQ(std::set<std::string>(embedded.begin(), embedded.end()), dist_keys());
}

TEST(AssetSet, EveryAssetRoundTripsByteForByte) {
  const auto expected_keys = dist_keys();
  ASSERT_FALSE(expected_keys.empty());
  for (const auto& key : expected_keys) {
    const auto entry = find(key);
    ASSERT_TRUE(entry) << key;
    EXPECT_EQ(entry->key, key);
    EXPECT_LE(entry->stored.size(), entry->original_size + 16) << key << " is stored uncompressed or worse";
    EXPECT_EQ(bytes_of(*entry), read_file(kDist / key.substr(1))) << key;
  }
}

TEST(AssetSet, RootEmptyAndUnknownPathsGiveTheEntryPage) {
  const auto index = read_file(kDist / "index.html");
  for (const char* path : {"", "/", "//", "/index.html", "/no-such-file.js", "/session/123456789", "/assets/",
                           "/assets/missing.css", "/%2e%2e/secret", "/../../etc/passwd"}) {
    const auto asset = load(path);
    ASSERT_TRUE(asset) << path;
    EXPECT_EQ(asset->key, "/index.html") << path;
    EXPECT_EQ(asset->bytes, index) << path;
    EXPECT_EQ(asset->content_type, "text/html") << path;
  }
}

TEST(AssetSet, ExtensionlessPathsTryHtmlThenIndexHtml) {
  // "/index" → "/index.html"; every other asset is found under its exact key.
  EXPECT_EQ(load("/index")->key, "/index.html");
  for (const auto& key : dist_keys()) EXPECT_EQ(load(key)->key, key);
}

TEST(AssetSet, LookupDoesNotConfuseKeysThatShareASlot) {
  // Keys that are prefixes, case variants or near misses of real keys are not found.
  for (const auto& key : dist_keys()) {
    for (const std::string& near : {key + "x", key.substr(0, key.size() - 1), std::string("/x") + key}) {
      if (dist_keys().count(near)) continue;
      EXPECT_FALSE(find(near)) << near;
    }
  }
}

const std::map<std::string, std::string> kTypeByExtension{
    {".js", "text/javascript"}, {".css", "text/css"},  {".html", "text/html"},
    {".svg", "image/svg+xml"},  {".png", "image/png"}, {".woff2", "font/woff2"},
};

TEST(AssetSet, BuiltAssetsCarryTheirContentTypes) {
  for (const auto& key : dist_keys()) {
    const auto asset = load(key);
    ASSERT_TRUE(asset) << key;
    const auto expected = kTypeByExtension.find(fs::path(key).extension().string());
    if (expected != kTypeByExtension.end()) {
      EXPECT_EQ(asset->content_type, expected->second) << key;
    }
  }
}

struct TypeCase {
  const char* key;
  std::string head;
  const char* type;
};

class ContentTypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(ContentTypes, ByExtensionWithBinaryFormatsConfirmedByContent) {
  const auto& c = GetParam();
  const auto* data = reinterpret_cast<const unsigned char*>(c.head.data());
  EXPECT_EQ(content_type(c.key, {data, c.head.size()}), c.type) << c.key;
}

const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
const std::string kJpeg("\xFF\xD8\xFF\xE0", 4);

INSTANTIATE_TEST_SUITE_P(
    Table, ContentTypes,
    ::testing::Values(TypeCase{"/index.html", "<!doctype html>", "text/html"},
                      TypeCase{"/assets/index-BmLj_Ey-.js", "const a=1", "text/javascript"},
                      TypeCase{"/assets/APP.JS", "", "text/javascript"},
                      TypeCase{"/a.mjs", "", "text/javascript"},
                      TypeCase{"/assets/index-BhQI6Xmn.css", "body{}", "text/css"},
                      TypeCase{"/lumet.svg", "<svg", "image/svg+xml"},
                      TypeCase{"/manifest.json", "{}", "application/json"},
                      TypeCase{"/site.webmanifest", "{}", "application/manifest+json"},
                      TypeCase{"/logo.png", kPng, "image/png"},
                      TypeCase{"/photo-as.png", kJpeg, "image/jpeg"},  // the bytes win over the name
                      TypeCase{"/broken.png", "not an image", "application/octet-stream"},
                      TypeCase{"/favicon.ico", std::string("\0\0\1\0", 4), "image/x-icon"},
                      TypeCase{"/pic.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
                      TypeCase{"/inter.woff2", std::string("wOF2\0\1\0\0", 8), "font/woff2"},
                      TypeCase{"/inter.woff", std::string("wOFF\0\1\0\0", 8), "font/woff"},
                      TypeCase{"/no-extension", kPng, "image/png"},
                      TypeCase{"/data.bin", "\x01\x02", "application/octet-stream"}));

TEST(AssetDecompression, ADamagedStreamOrAWrongSizeIsRefused) {
  const auto entry = find("/index.html");
  ASSERT_TRUE(entry);
  std::vector<unsigned char> short_buffer(entry->original_size - 1);
  EXPECT_FALSE(decompress(*entry, short_buffer));

  std::vector<unsigned char> damaged(entry->stored.begin(), entry->stored.end());
  damaged.resize(damaged.size() / 2);
  const Entry truncated{entry->key, damaged, entry->original_size};
  std::vector<unsigned char> out(entry->original_size);
  EXPECT_FALSE(decompress(truncated, out));
}

}  // namespace
}  // namespace orvanta::assets
