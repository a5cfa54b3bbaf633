// The worker's loop: one request, the in-process back end's step, one reply.
#pragma once

#include "isolation/Protocol.h"

namespace isolation {

// Serves requests until the socket ends; 0 then, non-zero when a reply
// could not be sent.
int Serve(int socket, int input, int output);

}  // namespace isolation
