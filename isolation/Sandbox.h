// The worker's sandbox, closed once the back ends have started and before
// the first request: from then on the worker works only with descriptors it
// already holds or is handed.
#pragma once

namespace isolation {

// Forbids for the rest of the process: opening files (open, openat, creat,
// openat2, open_by_handle_at fail with EACCES; changing the file system fails
// with EPERM), sockets and connections, starting programs, new processes
// (threads still start), tracing or reading other processes, signalling any
// process but this one, mounting, namespaces, kernel modules and the like
// (EPERM). Landlock, where the kernel has it, forbids every file-system
// access as well. False when the system filter could not be installed: the
// worker must not serve then.
bool CloseSandbox();

}  // namespace isolation
