#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

namespace velmora::shell {

// The answer channel of one call from the page. It may be moved between threads and is used
// exactly once; a second answer is a broken invariant and ends the process.
class Responder {
 public:
  // Runs on the thread that answers; must be safe to call from any thread.
  using Deliver = std::function<void(bool is_ok, nlohmann::ordered_json value)>;

  explicit Responder(Deliver deliver);

  void resolve(nlohmann::ordered_json value) const { answer(true, std::move(value)); }
  void reject(nlohmann::ordered_json value) const { answer(false, std::move(value)); }
  bool has_answered() const;

 private:
  struct Channel {
    Deliver deliver;
    std::atomic<bool> has_answered{false};
  };
  void answer(bool is_ok, nlohmann::ordered_json value) const;

  std::shared_ptr<Channel> channel_;
};

}  // namespace velmora::shell
