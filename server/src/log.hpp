// Line-oriented logging to standard error. Secrets and message data are never
// passed here: callers log addresses, counts and error texts only.
#pragma once

#include <string_view>

namespace orvanta::log {

void set_verbose(bool on);
bool verbose();

void info(std::string_view line);
void warn(std::string_view line);
void error(std::string_view line);
void debug(std::string_view line);  // only with --verbose

}  // namespace orvanta::log
