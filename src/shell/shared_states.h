#pragma once

#include <any>
#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "shell/fatal.h"

namespace velmora::shell {

// The long-lived states of the application, one instance per type, found by type from any
// thread. Registration happens on the main thread before the application is built; afterwards
// the map is only read, so lookups take no lock (each state guards its own value).
class SharedStates {
 public:
  template <class T>
  void manage(std::shared_ptr<T> state) {
    const auto [it, inserted] = states_.emplace(std::type_index(typeid(T)), std::move(state));
    if (!inserted) fatal(std::string("state ") + typeid(T).name() + " is already managed");
  }

  template <class T>
  std::shared_ptr<T> get() const {
    const auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

 private:
  std::unordered_map<std::type_index, std::any> states_;
};

}  // namespace velmora::shell
