// Whether the memory limit refused an allocation: a worker process tells "out of memory" apart
// from a file that cannot be read. The process's allocation functions note every request they
// could not serve (not under the sanitizers, whose own allocator stands in for them).
#pragma once

namespace platform::thumbnails {

// Whether an allocation was refused since the last call; the note is cleared.
bool takeRefusedAllocation();

}  // namespace platform::thumbnails
