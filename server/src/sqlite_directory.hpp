// Single node: address ownership in SQLite, presence in the hub's memory.
// SQLite work runs on a thread of its own so a slow disk never stalls sockets.
#pragma once

#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstdint>
#include <string>

#include "directory.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace orvanta {

class sqlite_directory final : public directory {
 public:
  // `path` empty: an in-memory database (ownership is lost on exit). Bindings
  // unused for `ttl` are forgotten.
  sqlite_directory(std::string const& path, std::chrono::seconds ttl);
  ~sqlite_directory() override;

  void claim(std::string device_id, std::string digest, std::string token, bool may_create,
             std::function<void(claim_result)> done) override;
  void release(std::string device_id, std::string token) override;
  std::string const& token_prefix() const override { return prefix_; }
  void shutdown(std::function<void()> done) override;

 private:
  claim_result claim_now(std::string const& device_id, std::string const& digest, bool may_create);
  bool step_done(sqlite3_stmt* st, char const* what);
  void touch(std::string const& device_id, std::int64_t now);
  void purge_expired(std::int64_t now);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  sqlite3_stmt* upsert_ = nullptr;
  sqlite3_stmt* touch_ = nullptr;
  sqlite3_stmt* purge_ = nullptr;
  std::chrono::seconds ttl_;
  std::int64_t last_purge_ = 0;
  std::string prefix_;
  boost::asio::thread_pool worker_{1};
};

}  // namespace orvanta
