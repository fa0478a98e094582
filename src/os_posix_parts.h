// What os_posix.cc leaves to the side it is built for. Its POSIX calls serve Linux and
// WebAssembly under Node alike (emscripten's C library on the host's own files); these few
// differ: os_parts_posix.cc has Linux's, os_wasm.cc WebAssembly's.
#pragma once

#include <string>

namespace os::posix_parts {

// The reason of error code err, worded as the Linux programs word it (os::errorText lowers
// its case).
std::string reason(int err);

// The process's umask, which the system applies to the mode of every file it creates.
unsigned creationMask();

// Puts what was written to fd on the disk: its data and size only, or with its metadata as
// well (fsync). 0, or the failure.
int sync(int fd, bool dataOnly);

// The flag that makes the open of a FIFO without a reader fail at once instead of waiting,
// or 0 where an open is never made so; and whether an open's failure was that one (the open
// is then tried again with waitToOpenForWriting).
int noWaitFlag();
bool mustWait(int err);

// Called with every file descriptor an open of a file gives, before it is used.
void opened(int fd);

// Locks the open directory fd, exclusive or shared, waiting while another process holds it:
// 0, or the failure (the caller closes fd). unlock goes just before fd is closed.
int lock(int fd, bool exclusive);
void unlock();

}  // namespace os::posix_parts
