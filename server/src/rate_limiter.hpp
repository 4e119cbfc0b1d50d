// Per-socket token bucket with a decaying count of refused messages.
#pragma once

#include <algorithm>
#include <chrono>

#include "options.hpp"

namespace orvanta {

class rate_limiter {
 public:
  enum class verdict { pass, refuse_and_warn, refuse, abuse };

  using clock = std::chrono::steady_clock;

  explicit rate_limiter(rate_budget const& b, clock::time_point now = clock::now())
      : tokens_(static_cast<float>(b.burst)), last_(now) {}

  verdict take(rate_budget const& b, clock::time_point now = clock::now()) {
    double dt = std::chrono::duration<double>(now - last_).count();
    if (dt > 0) {
      last_ = now;
      tokens_ = static_cast<float>(std::min(b.burst, tokens_ + dt * b.per_second));
      refused_ = static_cast<float>(std::max(0.0, refused_ - dt * b.per_second / 4));
    }
    if (tokens_ >= 1) {
      tokens_ -= 1;
      warned_ = false;
      return verdict::pass;
    }
    refused_ += 1;
    if (refused_ > b.abuse_threshold) return verdict::abuse;
    if (!warned_) {
      // One error per run of refused messages, so a flood does not turn
      // into a flood of replies.
      warned_ = true;
      return verdict::refuse_and_warn;
    }
    return verdict::refuse;
  }

 private:
  float tokens_;
  float refused_ = 0;
  bool warned_ = false;
  clock::time_point last_;
};

}  // namespace orvanta
