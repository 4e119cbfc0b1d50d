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
    std::size_t size() const { return count_; }
    std::size_t bytes() const { return bytes_; }

    void push(std::string s)
    {
        if (count_ == ring_.size()) grow();
        bytes_ += s.size();
        ring_[(head_ + count_) % ring_.size()] = std::move(s);
        ++count_;
    }

    std::string& front() { return ring_[head_]; }

    void pop()
    {
        bytes_ -= ring_[head_].size();
        std::string().swap(ring_[head_]);
        head_ = (head_ + 1) % ring_.size();
        if (--count_ == 0) {
            head_ = 0;
            if (ring_.size() > 4) std::vector<std::string>().swap(ring_);
        }
    }

    void clear()
    {
        std::vector<std::string>().swap(ring_);
        head_ = count_ = bytes_ = 0;
    }

private:
    void grow()
    {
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
