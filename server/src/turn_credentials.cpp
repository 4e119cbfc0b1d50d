#include "turn_credentials.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "base/json_string.h"

namespace orvanta {

namespace {

// A secret file is a few dozen bytes; anything much larger is the wrong file.
constexpr std::size_t max_secret_bytes = 4096;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string turn_password(std::string_view secret, std::string_view username) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  if (!HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
            reinterpret_cast<unsigned char const*>(username.data()), username.size(), mac, &mac_len))
    throw std::runtime_error("HMAC-SHA1 failed");
  std::string out(4 * ((mac_len + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), mac, static_cast<int>(mac_len));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

turn_credentials turn_credentials::from_file(std::string const& path, std::vector<std::string> urls,
                                             std::chrono::seconds ttl) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the TURN secret file " + path + ": " + std::strerror(errno));
  std::string secret;
  secret.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read the TURN secret file " + path);
  if (secret.size() > max_secret_bytes) {
    OPENSSL_cleanse(secret.data(), secret.size());
    throw std::runtime_error("the TURN secret file " + path + " is larger than " +
                             std::to_string(max_secret_bytes) + " bytes");
  }
  std::size_t begin = 0, end = secret.size();
  while (begin < end && is_space(secret[begin])) ++begin;
  while (end > begin && is_space(secret[end - 1])) --end;
  std::string trimmed = secret.substr(begin, end - begin);
  OPENSSL_cleanse(secret.data(), secret.size());
  if (trimmed.empty()) throw std::runtime_error("the TURN secret file " + path + " is empty");
  return turn_credentials(std::move(trimmed), std::move(urls), ttl);
}

turn_credentials::turn_credentials(std::string secret, std::vector<std::string> urls,
                                   std::chrono::seconds ttl)
    : secret_(std::move(secret)), urls_(std::move(urls)), ttl_(ttl) {}

turn_credentials::~turn_credentials() {
  OPENSSL_cleanse(secret_.data(), secret_.size());
}

std::string turn_credentials::message(std::string_view device_id, std::int64_t now_unix) const {
  auto expires = now_unix + ttl_.count();
  std::string username = std::to_string(expires);
  username += ':';
  username += device_id;

  std::string out = R"({"type":"ice-servers","iceServers":[{"urls":[)";
  for (std::size_t i = 0; i < urls_.size(); ++i) {
    if (i) out += ',';
    append_json_string(out, urls_[i]);
  }
  out += R"(],"username":)";
  append_json_string(out, username);
  out += R"(,"credential":)";
  append_json_string(out, turn_password(secret_, username));
  out += R"(}],"expiresAt":)";
  out += std::to_string(expires);
  out += R"(,"ttl":)";
  out += std::to_string(ttl_.count());
  out += '}';
  return out;
}

}  // namespace orvanta
