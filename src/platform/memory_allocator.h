#pragma once

namespace velmora::platform {

// Keeps the C library's allocator, in this process and in the web engine's processes it starts,
// from holding on to memory that was freed, so that calls do not leave it behind. Runs at start,
// after the rest of the environment is prepared and before any other thread or child process
// exists: it adds a variable and starts the first thread.
void keep_allocator_lean();

}  // namespace velmora::platform
