#pragma once

#include <string>
#include <utility>
#include <variant>

namespace velmora::bridge {

// What a reader of an argument gives: the value, or the cause of the failure as a message.
template <class T>
class ReadOutcome {
 public:
  static ReadOutcome ok(T value) { return ReadOutcome(std::in_place_index<0>, std::move(value)); }
  static ReadOutcome failure(std::string cause) {
    return ReadOutcome(std::in_place_index<1>, std::move(cause));
  }

  bool is_ok() const { return state_.index() == 0; }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  const std::string& cause() const { return std::get<1>(state_); }
  T take() && { return std::move(std::get<0>(state_)); }

 private:
  template <std::size_t I, class V>
  ReadOutcome(std::in_place_index_t<I> index, V&& v) : state_(index, std::forward<V>(v)) {}

  std::variant<T, std::string> state_;
};

}  // namespace velmora::bridge
