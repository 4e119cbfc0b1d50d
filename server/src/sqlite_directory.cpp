/*
 * Stores which secret digest owns a device address in SQLite and forgets bindings that stay unused
 * too long. The constructor opens the database, brings its table up to date and prepares four
 * statements that are reused afterwards. Claims and releases are posted to a single worker thread,
 * which is what keeps the connection and its statements from being used concurrently. Completion
 * callbacks run on that thread too.
 */
#include "sqlite_directory.hpp"

#include <boost/asio/post.hpp>
#include <sqlite3.h>

#include <ctime>
#include <stdexcept>
#include <string_view>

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

bool has_column(sqlite3* db, char const* table, char const* column) {
  sqlite3_stmt* st = nullptr;
  std::string sql = std::string("PRAGMA table_info(") + table + ")";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
  bool found = false;
  while (sqlite3_step(st) == SQLITE_ROW) {
    // Column 1 of table_info is the column's name.
    auto const* name = reinterpret_cast<char const*>(sqlite3_column_text(st, 1));
    if (name && std::string_view(name) == column) found = true;
  }
  sqlite3_finalize(st);
  return found;
}

std::int64_t unix_now() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

constexpr std::int64_t purge_interval = 3600;

}  // namespace

sqlite_directory::sqlite_directory(std::string const& path, std::chrono::seconds ttl) : ttl_(ttl) {
  std::string file = path.empty() ? ":memory:" : path;
  // NOMUTEX turns off SQLite's own locking, so the connection must not be used by two threads at
  // once. After construction, only the worker touches it until the destructor has joined it.
  if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    // A failed open can still leave a handle that has to be closed. The message is copied first
    // because it belongs to that handle.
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
         " created_at INTEGER NOT NULL,"
         " last_used_at INTEGER NOT NULL) WITHOUT ROWID");
    // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so a missing column has to be
    // added separately.
    if (!has_column(db_, "device_bindings", "last_used_at")) {
      // A database from before bindings expired: its bindings count as used now.
      exec(db_, ("ALTER TABLE device_bindings ADD COLUMN last_used_at INTEGER NOT NULL DEFAULT " +
                 std::to_string(unix_now()))
                    .c_str());
    }
    auto prepare = [this](char const* sql, sqlite3_stmt** st) {
      if (sqlite3_prepare_v2(db_, sql, -1, st, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db_));
    };
    prepare("SELECT secret_digest, last_used_at FROM device_bindings WHERE device_id = ?1", &select_);
    prepare(
        "INSERT OR REPLACE INTO device_bindings(device_id, secret_digest, created_at, last_used_at)"
        " VALUES(?1, ?2, ?3, ?3)",
        &upsert_);
    prepare("UPDATE device_bindings SET last_used_at = ?2 WHERE device_id = ?1", &touch_);
    prepare("DELETE FROM device_bindings WHERE last_used_at < ?1", &purge_);
  } catch (...) {
    // The destructor does not run when a constructor throws, so cleanup happens here. Statements
    // not yet prepared are null, which sqlite3_finalize ignores.
    for (auto* st : {select_, upsert_, touch_, purge_}) sqlite3_finalize(st);
    sqlite3_close(db_);
    throw;
  }
}

sqlite_directory::~sqlite_directory() {
  // Waits for queued claims and releases, which still use the statements finalized below.
  worker_.join();
  for (auto* st : {select_, upsert_, touch_, purge_}) sqlite3_finalize(st);
  sqlite3_close(db_);
}

bool sqlite_directory::step_done(sqlite3_stmt* st, char const* what) {
  int rc = sqlite3_step(st);
  // Reset on success and failure alike, since a statement must be reset before it can be bound
  // again. The step's own result is kept in rc.
  sqlite3_reset(st);
  if (rc == SQLITE_DONE) return true;
  log::error(std::string("sqlite ") + what + " failed: " + sqlite3_errmsg(db_));
  return false;
}

// An UPDATE that matches no row still succeeds, so releasing a forgotten device does not create a
// binding.
void sqlite_directory::touch(std::string const& device_id, std::int64_t now) {
  sqlite3_bind_text(touch_, 1, device_id.data(), static_cast<int>(device_id.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(touch_, 2, now);
  step_done(touch_, "update");
}

void sqlite_directory::purge_expired(std::int64_t now) {
  if (now - last_purge_ < purge_interval) return;
  // Set before the delete runs, so a failed purge also waits a full interval. The initial 0 makes
  // the first claim purge.
  last_purge_ = now;
  sqlite3_bind_int64(purge_, 1, now - ttl_.count());
  if (step_done(purge_, "purge") && sqlite3_changes(db_) > 0)
    log::info("forgot " + std::to_string(sqlite3_changes(db_)) + " unused address bindings");
}

claim_result sqlite_directory::claim_now(std::string const& device_id, std::string const& digest,
                                         bool may_create) {
  using st = claim_result::status;
  claim_result r;
  auto now = unix_now();
  purge_expired(now);

  sqlite3_bind_text(select_, 1, device_id.data(), static_cast<int>(device_id.size()), SQLITE_TRANSIENT);
  int rc = sqlite3_step(select_);
  // The same limit as in the purge, seen from the other side: with a ttl of 100 and now at 1000, a
  // row last used at 900 still counts and one at 899 is free. Checking here matters because purges
  // run at most once an hour.
  if (rc == SQLITE_ROW && sqlite3_column_int64(select_, 1) >= now - ttl_.count()) {
    auto const* text = reinterpret_cast<char const*>(sqlite3_column_text(select_, 0));
    auto len = static_cast<std::size_t>(sqlite3_column_bytes(select_, 0));
    // The column's text is valid only until the statement is reset, so the comparison comes first.
    bool same = digest_equal(std::string_view(text ? text : "", text ? len : 0), digest);
    sqlite3_reset(select_);
    if (!same) {
      r.st = st::collision;
      return r;
    }
    touch(device_id, now);
    r.st = st::ok;
    return r;
  }
  sqlite3_reset(select_);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    log::error(std::string("sqlite select failed: ") + sqlite3_errmsg(db_));
    return r;  // unavailable
  }
  // No binding, or one unused for longer than the lifetime: the address is free.
  if (!may_create) {
    r.st = st::no_new;
    return r;
  }
  // An expired row may still be in the table, which is why this statement replaces instead of only
  // inserting. created_at and last_used_at both get the current time.
  sqlite3_bind_text(upsert_, 1, device_id.data(), static_cast<int>(device_id.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(upsert_, 2, digest.data(), static_cast<int>(digest.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(upsert_, 3, now);
  // The result keeps its initial status here, as after a failed select.
  if (!step_done(upsert_, "insert")) return r;
  r.st = st::ok;
  r.created = true;
  return r;
}

// The token is ignored, as no presence is stored here.
void sqlite_directory::claim(std::string device_id, std::string digest, std::string, bool may_create,
                             std::function<void(claim_result)> done) {
  boost::asio::post(worker_, [this, device_id = std::move(device_id), digest = std::move(digest), may_create,
                              done = std::move(done)] { done(claim_now(device_id, digest, may_create)); });
}

void sqlite_directory::release(std::string device_id, std::string) {
  boost::asio::post(worker_, [this, device_id = std::move(device_id)] { touch(device_id, unix_now()); });
}

void sqlite_directory::shutdown(std::function<void()> done) {
  // The single worker takes its queue in order, so done runs after the work posted before it.
  boost::asio::post(worker_, std::move(done));
}

}  // namespace orvanta
