// Redis serialization protocol (RESP2): command encoding and reply decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

struct resp_value {
  enum class kind : std::uint8_t { simple, error, integer, bulk, nil, array };
  kind k = kind::nil;
  std::string str;  // simple, error, bulk
  long long integer = 0;
  std::vector<resp_value> items;  // array

  bool is_error() const { return k == kind::error; }
};

enum class resp_parse { done, need_more, bad };

// Decodes one value from `buf` at `pos`; on done, `pos` moves past it.
resp_parse parse_resp(std::string_view buf, std::size_t& pos, resp_value& out);

// Appends a command as an array of bulk strings.
void append_command(std::string& out, std::vector<std::string> const& args);

}  // namespace orvanta
