#include "log.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "fields.hpp"

namespace orvanta::log {

namespace {

std::atomic<bool> g_verbose{false};
std::mutex g_mutex;

void write(char const* level, std::string_view line) {
  auto now = std::chrono::system_clock::now();
  auto t = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  std::string out;
  out.reserve(line.size() + 48);
  append_fields(out, ' ', {stamp, level, line});
  out += '\n';
  std::lock_guard lock(g_mutex);
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void set_verbose(bool on) {
  g_verbose = on;
}
bool verbose() {
  return g_verbose;
}
void info(std::string_view line) {
  write("info", line);
}
void warn(std::string_view line) {
  write("warn", line);
}
void error(std::string_view line) {
  write("error", line);
}
void debug(std::string_view line) {
  if (g_verbose) write("debug", line);
}

}  // namespace orvanta::log
