// Outbound frames of one socket: a ring that holds no memory while empty.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace orvanta {

class frame_queue {
 public:
  bool empty() const { return count_ == 0; }
  std::size_t bytes() const { return bytes_; }

  void push(std::string s) {
    if (count_ == ring_.size()) grow();
    bytes_ += s.size();
    ring_[(head_ + count_) % ring_.size()] = std::move(s);
    ++count_;
  }

  // Removes the oldest frame and hands it over.
  std::string take_front() {
    std::string s = std::move(ring_[head_]);
    bytes_ -= s.size();
    head_ = (head_ + 1) % ring_.size();
    if (--count_ == 0) {
      // Only a backed-up socket has a queue; a drained one gives it back.
      head_ = 0;
      std::vector<std::string>().swap(ring_);
    }
    return s;
  }

  void clear() {
    std::vector<std::string>().swap(ring_);
    head_ = count_ = bytes_ = 0;
  }

 private:
  void grow() {
    std::vector<std::string> bigger(ring_.empty() ? 2 : ring_.size() * 2);
    for (std::size_t i = 0; i < count_; ++i) bigger[i] = std::move(ring_[(head_ + i) % ring_.size()]);
    ring_.swap(bigger);
    head_ = 0;
  }

  std::vector<std::string> ring_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace orvanta
