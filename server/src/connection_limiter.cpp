#include "connection_limiter.hpp"

#include <cstring>

namespace orvanta {

connection_slot& connection_slot::operator=(connection_slot&& o) noexcept {
  if (this != &o) {
    if (owner_) owner_->release(key_);
    owner_ = o.owner_;
    key_ = o.key_;
    o.owner_ = nullptr;
  }
  return *this;
}

connection_slot::~connection_slot() {
  if (owner_) owner_->release(key_);
}

std::optional<connection_slot> connection_limiter::try_acquire(boost::asio::ip::address const& addr) {
  auto bytes = addr.is_v4()
                   ? boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, addr.to_v4()).to_bytes()
                   : addr.to_v6().to_bytes();
  key_type key;
  std::memcpy(key.data(), bytes.data(), 16);
  std::lock_guard lock(mutex_);
  if (total_ >= lim_.max_connections) {
    m_.reject(rejection::capacity);
    return std::nullopt;
  }
  auto& n = per_address_[key];
  if (lim_.max_connections_per_address != 0 && n >= lim_.max_connections_per_address) {
    m_.reject(rejection::per_address);
    return std::nullopt;
  }
  ++n;
  ++total_;
  return connection_slot(this, key);
}

void connection_limiter::release(key_type const& key) {
  std::lock_guard lock(mutex_);
  --total_;
  auto it = per_address_.find(key);
  if (it != per_address_.end() && --it->second == 0) per_address_.erase(it);
}

}  // namespace orvanta
