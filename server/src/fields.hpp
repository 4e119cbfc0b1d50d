// Text lines made of fields with one separator between them: log lines, the
// metrics page's headers, the payloads nodes publish to each other.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace orvanta {

inline void append_fields(std::string& out, char separator, std::initializer_list<std::string_view> fields) {
  bool first = true;
  for (const std::string_view field : fields) {
    if (!first) out += separator;
    out += field;
    first = false;
  }
}

}  // namespace orvanta
