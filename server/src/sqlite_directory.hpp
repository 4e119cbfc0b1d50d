// Single node: address ownership in SQLite, presence in the hub's memory.
// SQLite work runs on a thread of its own so a slow disk never stalls sockets.
#pragma once

#include <boost/asio/thread_pool.hpp>

#include <string>

#include "directory.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace orvanta {

class sqlite_directory final : public directory {
 public:
  // `path` empty: an in-memory database (ownership is lost on exit).
  explicit sqlite_directory(std::string const& path);
  ~sqlite_directory() override;

  void claim(std::string device_id, std::string digest, std::string token,
             std::function<void(claim_result)> done) override;
  void release(std::string, std::string) override {}
  std::string const& token_prefix() const override { return prefix_; }
  void shutdown(std::function<void()> done) override;

 private:
  claim_result::status claim_now(std::string const& device_id, std::string const& digest);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  std::string prefix_;
  boost::asio::thread_pool worker_{1};
};

}  // namespace orvanta
