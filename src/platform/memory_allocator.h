#pragma once

namespace velmora::platform {

// Keeps the C library's allocator, in this process and in the web engine's processes it starts,
// from holding on to memory that was freed, so that calls do not leave it behind. Runs first thing
// at start, before any other thread or child process exists.
void keep_allocator_lean();

}  // namespace velmora::platform
