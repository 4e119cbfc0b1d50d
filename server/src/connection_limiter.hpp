// Counts open connections in total and per remote address.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "metrics.hpp"
#include "options.hpp"

namespace orvanta {

class connection_limiter;

// Held for the life of one connection; releases its place when destroyed.
class connection_slot {
 public:
  connection_slot() = default;
  connection_slot(connection_slot&& o) noexcept : owner_(o.owner_), key_(o.key_) { o.owner_ = nullptr; }
  connection_slot& operator=(connection_slot&& o) noexcept;
  connection_slot(connection_slot const&) = delete;
  connection_slot& operator=(connection_slot const&) = delete;
  ~connection_slot();

 private:
  friend class connection_limiter;
  using key_type = std::array<std::uint64_t, 2>;
  connection_slot(connection_limiter* owner, key_type key) : owner_(owner), key_(key) {}
  connection_limiter* owner_ = nullptr;
  key_type key_{};
};

class connection_limiter {
 public:
  connection_limiter(limits const& lim, metrics& m) : lim_(lim), m_(m) {}

  std::optional<connection_slot> try_acquire(boost::asio::ip::address const& addr);

 private:
  friend class connection_slot;
  using key_type = connection_slot::key_type;
  struct key_hash {
    std::size_t operator()(key_type const& k) const noexcept {
      return static_cast<std::size_t>(k[0] * 0x9E3779B97F4A7C15ULL ^ k[1]);
    }
  };
  void release(key_type const& key);

  limits const& lim_;
  metrics& m_;
  std::mutex mutex_;
  std::size_t total_ = 0;
  std::unordered_map<key_type, std::uint32_t, key_hash> per_address_;
};

}  // namespace orvanta
