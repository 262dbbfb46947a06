#pragma once

#include <cstdlib>
#include <string>

namespace velmora::testing {

// The project's source folder, where the tests' fixture files are: VELMORA_SOURCE_DIR when it is
// set (ctest sets it), else the folder the test was built from, so that a test run by hand finds
// them too.
inline std::string source_dir() {
  const char* folder = std::getenv("VELMORA_SOURCE_DIR");
  return folder != nullptr && *folder != '\0' ? std::string(folder)
                                              : std::string(VELMORA_BUILT_SOURCE_DIR);
}

}  // namespace velmora::testing
