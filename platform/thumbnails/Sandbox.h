// What a thumbnail worker gives up before it reads its first file, so that a file that takes
// over a decoder still cannot touch the user's files, the application or anything else.
#pragma once

#include <cstddef>
#include <string>

namespace platform::thumbnails {

// Limits the memory the process may map for data (RLIMIT_DATA: its heap and private writable
// mappings, not the libraries' code) to bytes, both the soft and the hard limit (0: no limit),
// and forbids core dumps. False, with the reason, when the system refuses.
bool limitWorkerResources(std::size_t dataBytes, std::string& error);

// From here on the process can only read: every system call that would open a file for writing
// or create one, remove, rename or link a name, change a file's mode, owner, times or size, make
// a socket or a connection, start a program or another process, signal or trace any other
// process, lift its limits or outlive its parent is refused (EPERM; those with newer forms the
// filter cannot inspect are refused as unknown, ENOSYS, so that the C library falls back to the
// inspected form). Also refused: terminal ioctls that inject input, and io_uring, whose requests
// bypass the filter. Irrevocable: the process and any thread it starts stay so. False, with the
// reason, when the filter cannot be installed.
bool enterReadOnlySandbox(std::string& error);

}  // namespace platform::thumbnails
