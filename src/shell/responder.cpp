/*
 * Every copy of a Responder shares one channel. The atomic exchange therefore lets exactly one
 * answer through across all threads, and any later answer is fatal before it is delivered.
 */
#include "shell/responder.h"

#include "shell/fatal.h"

namespace velmora::shell {

Responder::Responder(Deliver deliver) : channel_(std::make_shared<Channel>()) {
  channel_->deliver = std::move(deliver);
}

bool Responder::has_answered() const {
  return channel_->has_answered.load();
}

void Responder::answer(bool is_ok, nlohmann::ordered_json value) const {
  if (channel_->has_answered.exchange(true)) fatal("resolver consumed");
  channel_->deliver(is_ok, std::move(value));
}

}  // namespace velmora::shell
