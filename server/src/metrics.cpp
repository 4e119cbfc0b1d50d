#include "metrics.hpp"

#include <string_view>

#include "fields.hpp"

namespace orvanta {

namespace {

void family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  append_fields(out, ' ', {"# HELP", name, help});
  out += '\n';
  append_fields(out, ' ', {"# TYPE", name, type});
  out += '\n';
}

template <class T>
void sample(std::string& out, std::string_view name, T value, std::string_view labels = {}) {
  out += name;
  if (!labels.empty()) {
    out += '{';
    out += labels;
    out += '}';
  }
  out += ' ';
  out += std::to_string(value);
  out += '\n';
}

}  // namespace

std::string metrics::render() const {
  static constexpr std::string_view refusal_names[] = {
      "not_registered", "target_offline", "invalid_target", "rate_limited", "malformed",
      "too_big",        "binary",         "queue_overflow", "target_busy",  "data_too_large"};
  static constexpr std::string_view registration_names[] = {"ok", "collision", "invalid", "over_budget",
                                                            "unavailable"};
  static constexpr std::string_view rejection_names[] = {"per_address", "capacity", "handshake"};

  std::string out;
  out.reserve(2048);
  family(out, "orvanta_connections", "gauge", "Open WebSocket connections.");
  sample(out, "orvanta_connections", connections.load());
  family(out, "orvanta_registered_devices", "gauge", "Devices registered on this node.");
  sample(out, "orvanta_registered_devices", registered.load());
  family(out, "orvanta_messages_received_total", "counter", "Text messages received from clients.");
  sample(out, "orvanta_messages_received_total", received.load());
  family(out, "orvanta_messages_relayed_total", "counter", "Messages delivered to their target.");
  sample(out, "orvanta_messages_relayed_total", relayed.load());
  family(out, "orvanta_messages_relayed_remote_total", "counter", "Messages published to another node.");
  sample(out, "orvanta_messages_relayed_remote_total", relayed_remote.load());
  family(out, "orvanta_messages_refused_total", "counter", "Messages refused, by reason.");
  for (std::size_t i = 0; i < refused.size(); ++i)
    sample(out, "orvanta_messages_refused_total", refused[i].load(),
           "reason=\"" + std::string(refusal_names[i]) + "\"");
  family(out, "orvanta_registrations_total", "counter", "Registration attempts, by result.");
  for (std::size_t i = 0; i < registrations.size(); ++i)
    sample(out, "orvanta_registrations_total", registrations[i].load(),
           "result=\"" + std::string(registration_names[i]) + "\"");
  family(out, "orvanta_connections_rejected_total", "counter",
         "Connections refused before the WebSocket opened.");
  for (std::size_t i = 0; i < rejected.size(); ++i)
    sample(out, "orvanta_connections_rejected_total", rejected[i].load(),
           "reason=\"" + std::string(rejection_names[i]) + "\"");
  family(out, "orvanta_connections_closed_total", "counter", "Connections closed by the server, by reason.");
  sample(out, "orvanta_connections_closed_total", closed_abuse.load(), "reason=\"abuse\"");
  sample(out, "orvanta_connections_closed_total", closed_replaced.load(), "reason=\"replaced\"");
  sample(out, "orvanta_connections_closed_total",
         refused[static_cast<std::size_t>(refusal::queue_overflow)].load(), "reason=\"slow_reader\"");
  family(out, "orvanta_http_requests_total", "counter", "Plain HTTP requests served.");
  sample(out, "orvanta_http_requests_total", http_requests.load());
  if (redis_up.load() >= 0) {
    family(out, "orvanta_redis_up", "gauge", "1 while the Redis connections are up.");
    sample(out, "orvanta_redis_up", redis_up.load());
  }
  return out;
}

}  // namespace orvanta
