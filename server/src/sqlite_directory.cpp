#include "sqlite_directory.hpp"

#include <boost/asio/post.hpp>
#include <sqlite3.h>

#include <ctime>
#include <stdexcept>

#include "digest.hpp"
#include "log.hpp"

namespace orvanta {

namespace {

void exec(sqlite3* db, char const* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw std::runtime_error(std::string("sqlite: ") + msg);
  }
}

}  // namespace

sqlite_directory::sqlite_directory(std::string const& path) {
  std::string file = path.empty() ? ":memory:" : path;
  if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("cannot open database " + file + ": " + msg);
  }
  try {
    sqlite3_busy_timeout(db_, 5000);
    if (!path.empty()) {
      // WAL with NORMAL sync: a commit is an append, durable across a crash of
      // this process; only a power loss may drop the newest bindings.
      exec(db_, "PRAGMA journal_mode=WAL");
      exec(db_, "PRAGMA synchronous=NORMAL");
    }
    exec(db_,
         "CREATE TABLE IF NOT EXISTS device_bindings ("
         " device_id TEXT PRIMARY KEY NOT NULL,"
         " secret_digest TEXT NOT NULL,"
         " created_at INTEGER NOT NULL) WITHOUT ROWID");
    if (sqlite3_prepare_v2(db_,
                           "INSERT OR IGNORE INTO device_bindings(device_id, secret_digest, created_at)"
                           " VALUES(?1, ?2, ?3)",
                           -1, &insert_, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, "SELECT secret_digest FROM device_bindings WHERE device_id = ?1", -1,
                           &select_, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db_));
  } catch (...) {
    sqlite3_finalize(insert_);
    sqlite3_finalize(select_);
    sqlite3_close(db_);
    throw;
  }
}

sqlite_directory::~sqlite_directory() {
  worker_.join();
  sqlite3_finalize(insert_);
  sqlite3_finalize(select_);
  sqlite3_close(db_);
}

claim_result::status sqlite_directory::claim_now(std::string const& device_id, std::string const& digest) {
  using st = claim_result::status;
  sqlite3_reset(insert_);
  sqlite3_bind_text(insert_, 1, device_id.data(), static_cast<int>(device_id.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(insert_, 2, digest.data(), static_cast<int>(digest.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(insert_, 3, static_cast<sqlite3_int64>(std::time(nullptr)));
  int rc = sqlite3_step(insert_);
  sqlite3_reset(insert_);
  if (rc != SQLITE_DONE) {
    log::error(std::string("sqlite insert failed: ") + sqlite3_errmsg(db_));
    return st::unavailable;
  }
  if (sqlite3_changes(db_) == 1) return st::ok;

  sqlite3_reset(select_);
  sqlite3_bind_text(select_, 1, device_id.data(), static_cast<int>(device_id.size()), SQLITE_TRANSIENT);
  rc = sqlite3_step(select_);
  st result = st::unavailable;
  if (rc == SQLITE_ROW) {
    auto const* text = reinterpret_cast<char const*>(sqlite3_column_text(select_, 0));
    auto len = static_cast<std::size_t>(sqlite3_column_bytes(select_, 0));
    result =
        digest_equal(std::string_view(text ? text : "", text ? len : 0), digest) ? st::ok : st::collision;
  } else {
    log::error(std::string("sqlite select failed: ") + sqlite3_errmsg(db_));
  }
  sqlite3_reset(select_);
  return result;
}

void sqlite_directory::claim(std::string device_id, std::string digest, std::string,
                             std::function<void(claim_result)> done) {
  boost::asio::post(
      worker_, [this, device_id = std::move(device_id), digest = std::move(digest), done = std::move(done)] {
        claim_result r;
        r.st = claim_now(device_id, digest);
        done(std::move(r));
      });
}

void sqlite_directory::shutdown(std::function<void()> done) {
  boost::asio::post(worker_, std::move(done));
}

}  // namespace orvanta
