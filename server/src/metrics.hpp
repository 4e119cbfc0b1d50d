// Process-wide counters, rendered as Prometheus text for GET /metrics.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace orvanta {

enum class refusal : std::uint8_t {
  not_registered,  // relay attempt before a successful register
  target_offline,  // no socket registered under targetId
  invalid_target,  // targetId missing or not a device address
  rate_limited,    // token bucket empty
  malformed,       // not a JSON object
  too_big,         // larger than the message limit (socket closed with 1009)
  binary,          // binary frame (socket closed with 1003)
  queue_overflow,  // receiver too slow; receiver closed
  target_busy,     // too many relayed bytes waiting for the target; sender refused
  data_too_large,  // `data` over the limit of its message type
  count_
};

enum class registration : std::uint8_t { ok, collision, invalid, over_budget, unavailable, count_ };

enum class rejection : std::uint8_t { per_address, capacity, handshake, count_ };

struct metrics {
  std::atomic<std::int64_t> connections{0};      // open WebSocket sessions
  std::atomic<std::int64_t> registered{0};       // devices registered on this node
  std::atomic<std::uint64_t> relayed{0};         // messages handed to a receiver
  std::atomic<std::uint64_t> relayed_remote{0};  // of which published to another node
  std::atomic<std::uint64_t> received{0};        // text messages received
  std::atomic<std::uint64_t> http_requests{0};
  std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(refusal::count_)> refused{};
  std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(registration::count_)> registrations{};
  std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(rejection::count_)> rejected{};
  std::atomic<std::uint64_t> closed_abuse{0};
  std::atomic<std::uint64_t> closed_replaced{0};
  std::atomic<int> redis_up{-1};  // -1: no Redis configured

  void refuse(refusal r) { refused[static_cast<std::size_t>(r)].fetch_add(1, std::memory_order_relaxed); }
  void count(registration r) {
    registrations[static_cast<std::size_t>(r)].fetch_add(1, std::memory_order_relaxed);
  }
  void reject(rejection r) { rejected[static_cast<std::size_t>(r)].fetch_add(1, std::memory_order_relaxed); }

  std::string render() const;
};

}  // namespace orvanta
