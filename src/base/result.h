#pragma once
// The one way a fallible native call reports its outcome: a value, or an error
// that says what went wrong. Callers test it like a pointer (`if (!result)`),
// take the value with `*result` / `->`, and the error with `error()`.
#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace orvanta {

// What went wrong, in a sentence fit for a log line or the page.
struct Error {
  std::string message;
};

template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  explicit operator bool() const { return state_.index() == 0; }
  T& operator*() {
    assert(*this);
    return std::get<0>(state_);
  }
  const T& operator*() const {
    assert(*this);
    return std::get<0>(state_);
  }
  T* operator->() { return &**this; }
  const T* operator->() const { return &**this; }
  const E& error() const {
    assert(!*this);
    return std::get<1>(state_);
  }

 private:
  std::variant<T, E> state_;
};

// A call that gives nothing back on success.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)), failed_(true) {}

  explicit operator bool() const { return !failed_; }
  const E& error() const {
    assert(failed_);
    return error_;
  }

 private:
  E error_{};
  bool failed_ = false;
};

}  // namespace orvanta
