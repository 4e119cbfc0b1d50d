// New device addresses each client network may claim per hour.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <array>
#include <charconv>
#include <stdexcept>
#include <string>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace orvanta {

// The client network an address belongs to: an IPv4 address, or an IPv6 /64
// (one subscriber usually holds a whole /64).
using network_key = std::array<std::uint64_t, 2>;

inline network_key network_of(boost::asio::ip::address const& addr) {
  network_key key{};
  if (addr.is_v4()) {
    key[1] = addr.to_v4().to_uint();
    return key;
  }
  auto bytes = addr.to_v6().to_bytes();
  if (addr.to_v6().is_v4_mapped()) {
    key[1] = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, addr.to_v6()).to_uint();
    return key;
  }
  std::memcpy(&key[0], bytes.data(), 8);
  key[1] = ~std::uint64_t{0};  // apart from every IPv4 key
  return key;
}

// An address block such as "10.0.0.0/8" or "fd00::/8".
class address_range {
 public:
  // Throws std::invalid_argument on a malformed block.
  explicit address_range(std::string const& cidr) {
    auto slash = cidr.find('/');
    auto base = boost::asio::ip::make_address(cidr.substr(0, slash));
    unsigned max = base.is_v4() ? 32 : 128;
    unsigned bits = max;
    if (slash != std::string::npos) {
      auto text = cidr.substr(slash + 1);
      auto r = std::from_chars(text.data(), text.data() + text.size(), bits);
      if (r.ec != std::errc{} || r.ptr != text.data() + text.size() || bits > max)
        throw std::invalid_argument("bad address block " + cidr);
    }
    base_ = as_v6(base);
    bits_ = base.is_v4() ? bits + 96 : bits;
  }

  bool contains(boost::asio::ip::address const& addr) const {
    auto a = as_v6(addr);
    for (unsigned i = 0; i < bits_; ++i) {
      unsigned byte = i / 8, mask = 0x80u >> (i % 8);
      if ((a[byte] & mask) != (base_[byte] & mask)) return false;
    }
    return true;
  }

 private:
  static boost::asio::ip::address_v6::bytes_type as_v6(boost::asio::ip::address const& a) {
    return a.is_v4() ? boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, a.to_v4()).to_bytes()
                     : a.to_v6().to_bytes();
  }
  boost::asio::ip::address_v6::bytes_type base_{};
  unsigned bits_ = 0;
};

class address_budget {
 public:
  using clock = std::chrono::steady_clock;

  // `per_hour` 0: no limit.
  explicit address_budget(std::size_t per_hour) : per_hour_(per_hour) {}

  // Takes one new address from the network's budget of the current hour.
  bool try_take(network_key const& net, clock::time_point now = clock::now()) {
    if (per_hour_ == 0) return true;
    std::lock_guard lock(mutex_);
    prune(now);
    auto& w = windows_[net];
    if (w.count == 0 || now - w.start >= std::chrono::hours(1)) w = {now, 0};
    if (w.count >= per_hour_) return false;
    ++w.count;
    return true;
  }

  // Gives back a token taken for a claim that created nothing.
  void refund(network_key const& net) {
    if (per_hour_ == 0) return;
    std::lock_guard lock(mutex_);
    auto it = windows_.find(net);
    if (it != windows_.end() && it->second.count > 0) --it->second.count;
  }

 private:
  struct window {
    clock::time_point start;
    std::size_t count = 0;
  };
  struct key_hash {
    std::size_t operator()(network_key const& k) const noexcept {
      return static_cast<std::size_t>(k[0] * 0x9E3779B97F4A7C15ULL ^ k[1]);
    }
  };

  // Windows older than an hour are forgotten, at most once a minute.
  void prune(clock::time_point now) {
    if (now - last_prune_ < std::chrono::minutes(1)) return;
    last_prune_ = now;
    for (auto it = windows_.begin(); it != windows_.end();)
      it = now - it->second.start >= std::chrono::hours(1) ? windows_.erase(it) : std::next(it);
  }

  std::size_t per_hour_;
  std::mutex mutex_;
  std::unordered_map<network_key, window, key_hash> windows_;
  clock::time_point last_prune_{};
};

}  // namespace orvanta
