// Short-lived TURN credentials in coturn's shared-secret scheme: the user name
// is "<expiry unix seconds>:<device address>" and the password is
// base64(HMAC-SHA1(secret, user name)). The relay recomputes the password with
// the same secret and refuses the pair once the expiry has passed, so no
// long-lived relay password ever reaches a client.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

class turn_credentials {
 public:
  // Reads the shared secret from `path`; surrounding whitespace (a trailing
  // newline) is not part of it. Throws std::runtime_error when the file cannot
  // be read or holds no secret; the message never contains the secret.
  static turn_credentials from_file(std::string const& path, std::vector<std::string> urls,
                                    std::chrono::seconds ttl);

  turn_credentials(std::string secret, std::vector<std::string> urls, std::chrono::seconds ttl);
  turn_credentials(turn_credentials&& other) noexcept = default;
  turn_credentials(turn_credentials const&) = delete;
  turn_credentials& operator=(turn_credentials const&) = delete;
  ~turn_credentials();

  std::chrono::seconds ttl() const { return ttl_; }

  // The "ice-servers" message for `device_id`, valid from `now_unix` for the TTL.
  std::string message(std::string_view device_id, std::int64_t now_unix) const;

 private:
  std::string secret_;
  std::vector<std::string> urls_;
  std::chrono::seconds ttl_;
};

// base64(HMAC-SHA1(secret, username)): the password coturn expects.
std::string turn_password(std::string_view secret, std::string_view username);

// The seconds since the Unix epoch, the clock of the credentials' expiry.
std::int64_t unix_now();

}  // namespace orvanta
