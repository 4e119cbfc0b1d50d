// Client message decoding and server message encoding.
//
// Client messages are parsed by a strict, allocation-light scanner rather than a
// DOM: the `data` member of a relayed message must reach the partner as the exact
// JSON text the sender wrote, so the scanner validates it and records its byte
// range instead of building and re-serialising a tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

enum class msg_type : std::uint8_t {
  unknown,  // valid JSON object whose type we do not know (ignored)
  register_,
  ping,
  check_online,
  request,
  accept,
  deny,
  cancel,
  offer,
  answer,
  ice_candidate,
};

// The wire name of a known type ("ice-candidate", ...). Empty for unknown.
std::string_view type_name(msg_type t);

// A string member of a client message: absent, present but not a string, or text.
struct string_field {
  enum class state : std::uint8_t { absent, wrong_type, text };
  state st = state::absent;
  std::string value;  // decoded UTF-8 (escape sequences resolved)

  bool is_text() const { return st == state::text; }
};

struct client_message {
  msg_type type = msg_type::unknown;
  bool has_type = false;   // a string "type" member was present
  string_field target_id;  // "targetId"
  string_field device_id;  // "deviceId"
  string_field secret;     // "secret"
  bool has_data = false;
  std::string_view data;  // raw JSON text of "data", a view into the input
};

enum class parse_status : std::uint8_t {
  ok,
  malformed,  // not a JSON object, invalid JSON or UTF-8, too deep, duplicate member
};

// Parses one text message. On ok, `out.data` points into `text`.
parse_status parse_client_message(std::string_view text, client_message& out);

// Nesting limit for objects and arrays (the message itself counts as one level).
inline constexpr int max_json_depth = 64;

// Device address rule: nine ASCII letters or digits.
bool is_device_id(std::string_view s);
// Device secret rule: 1-64 ASCII letters or digits.
bool is_device_secret(std::string_view s);

// Packs a valid device address into an integer key (base 62, fits 64 bits).
std::uint64_t device_key(std::string_view id);
std::string device_id_from_key(std::uint64_t key);

// Server messages.
std::string make_relayed(msg_type t, std::string_view from_id, std::string_view data_raw, bool has_data);
std::string make_error(std::string_view message);
std::string make_error(std::string_view message, std::string_view target_id);
std::string make_online_status(std::string_view target_id, bool online);
std::string make_registered(std::string_view device_id);
std::string_view pong_message();
std::string_view id_collision_message();

}  // namespace orvanta
