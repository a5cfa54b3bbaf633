// The worker's loop: one request, the in-process back end's step, one reply.
#pragma once

#include "isolation/Protocol.h"

namespace isolation {

// One request's step with the worker's regions; its reply, the output
// region's size still to be filled in.
TReply Run(TMessage& message, TSharedRegion& input, TSharedRegion& output);

// Serves requests until the socket ends; 0 then, non-zero when a reply
// could not be sent.
int Serve(int socket, int input, int output);

#ifdef _WIN32
// The same on Windows, on the worker's end of its pipe (WorkerServeWin32.cpp).
int ServePipe(HANDLE pipe);
#endif

}  // namespace isolation
