#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "share/sources/source_backend.h"

namespace velmora::platform::linux_host {

// The program of a process from /proc (or another proc folder for tests): none when the process
// does not exist; the executable path and command name each none when unreadable.
std::optional<share::ProcessImage> read_process_image(std::uint32_t pid,
                                               const std::filesystem::path& proc_dir = "/proc");

}  // namespace velmora::platform::linux_host
