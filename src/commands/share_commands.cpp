#include "commands/share_commands.h"

#include <exception>

#include "runtime/runtime.h"
#include "share/sources/share_sources.h"

namespace velmora::commands {

boost::asio::awaitable<void> share_sources_command(bridge::CommandRequest& request) {
  // Reading back every picture waits on the X server: the blocking pool, never a worker.
  struct Listing {
    nlohmann::ordered_json sources;
    std::string error;
  };
  Listing listing = co_await request.app().runtime().run_blocking([] {
    Listing result;
    try {
      result.sources = share::share_sources_result();
    } catch (const std::exception& error) {
      result.error = error.what();
    }
    return result;
  });
  if (listing.error.empty()) {
    request.resolve(std::move(listing.sources));
  } else {
    request.reject(std::move(listing.error));
  }
}

}  // namespace velmora::commands
