// What the hub needs from a WebSocket session, independent of its transport.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace orvanta {

// Whole seconds on the monotonic clock: deadlines are coarse and cheap to keep.
inline std::uint32_t coarse_now() {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

class session_base : public std::enable_shared_from_this<session_base> {
 public:
  virtual ~session_base() = default;

  // Queues a JSON text message for this socket. Safe from any thread.
  virtual void deliver(std::string payload) = 0;
  // Another socket registered the same address with its secret.
  virtual void close_replaced() = 0;
  // The server is shutting down.
  virtual void close_going_away() = 0;
  // The deadline below has passed; the session checks which limit it was.
  virtual void expire() = 0;

  // The next moment (coarse_now) at which the session must be looked at:
  // idle limit, stalled write or unanswered close. Read by the hub's sweep.
  std::atomic<std::uint32_t> deadline{std::numeric_limits<std::uint32_t>::max()};

  // Bytes queued for this socket and not written yet, plus bytes handed over
  // from other loops and not queued yet. Senders read it to keep what one
  // target receives bounded.
  std::size_t inbound_load() const {
    return backlog_.load(std::memory_order_relaxed) + incoming_.load(std::memory_order_relaxed);
  }

 protected:
  std::atomic<std::size_t> backlog_{0};
  std::atomic<std::size_t> incoming_{0};

 private:
  friend class hub;
  // Owned by the hub and guarded by its mutex.
  std::uint64_t reg_key_ = 0;
  std::uint64_t reg_seq_ = 0;
  bool reg_active_ = false;
  bool left_ = false;
};

}  // namespace orvanta
