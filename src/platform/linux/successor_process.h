#pragma once

#include <string>
#include <vector>

namespace velmora::platform::linux_host {

// The program that takes this process's place when it restarts.
struct Successor {
  std::string executable;                // path of the program to run
  std::vector<std::string> arguments;    // its argument list, the program's name first
  std::vector<std::string> environment;  // its whole environment, "NAME=value" entries
  std::vector<int> descriptors;          // descriptors of this process it inherits, as they are
};

// Forks a waiter that runs `successor` once this process has ended, so that the successor finds
// released whatever this process releases on its way out (the web engine's profile, its
// debugging port). The waiter closes every other descriptor at once: it holds nothing of this
// process's but what it hands on, and a lock among those stays held without a gap. Answers the
// system's text when the waiter cannot be made. Call it once, from the thread that then ends the
// process: the successor starts when the last descriptor of this process closes, which is when
// the process has ended.
std::string start_successor_after_exit(const Successor& successor);

}  // namespace velmora::platform::linux_host
