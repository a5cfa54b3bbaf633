/*
 * Carries one message per call over the socket, with file descriptors in the control data beside
 * the bytes. Both directions retry when a signal interrupts them and share MaxFds, which sizes
 * their control buffers.
 */
#include "isolation/Protocol.h"

#include <sys/socket.h>

#include <cerrno>

namespace isolation {

namespace {
constexpr std::size_t MaxFds = 3;
}

bool SendMessage(int socket, std::span<const std::byte> message, std::span<const int> fds) {
  if (fds.size() > MaxFds) return false;
  iovec io{const_cast<std::byte*>(message.data()), message.size()};
  // Aligned because the buffer is accessed through cmsghdr pointers.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * MaxFds)]{};
  msghdr header{};
  header.msg_iov = &io;
  header.msg_iovlen = 1;
  if (!fds.empty()) {
    header.msg_control = control;
    // The space counts the padding after the descriptors, the length below doesn't: on 64-bit
    // Linux one descriptor gives 24 and 20.
    header.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* descriptors = CMSG_FIRSTHDR(&header);
    descriptors->cmsg_level = SOL_SOCKET;
    descriptors->cmsg_type = SCM_RIGHTS;
    descriptors->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(descriptors), fds.data(), sizeof(int) * fds.size());
  }
  ssize_t sent;
  do {
    // No SIGPIPE for a worker that is gone: the caller sees the failure.
    sent = ::sendmsg(socket, &header, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(message.size());
}

std::optional<TMessage> ReceiveMessage(int socket) {
  TMessage message;
  message.Bytes.resize(MaxMessage);
  iovec io{message.Bytes.data(), message.Bytes.size()};
  // Zeroed, so that after a failed recvmsg the loop below finds no descriptor header in it.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * MaxFds)]{};
  msghdr header{};
  header.msg_iov = &io;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  ssize_t received;
  do {
    // Received descriptors are closed on exec, so a program started meanwhile doesn't inherit
    // them.
    received = ::recvmsg(socket, &header, MSG_CMSG_CLOEXEC);
  } while (received < 0 && errno == EINTR);
  // Whatever descriptors came are owned (and closed) from here on, even for
  // a message that is refused.
  for (cmsghdr* part = CMSG_FIRSTHDR(&header); part != nullptr; part = CMSG_NXTHDR(&header, part)) {
    if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS) continue;
    // What follows the header, in whole descriptors: on 64-bit Linux a length of 28 less 16 leaves
    // 12 bytes, or three.
    const std::size_t count = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(part) + i * sizeof(int), sizeof fd);
      message.Fds.emplace_back(fd);
    }
  }
  // Zero bytes means the peer has closed. A message or control data cut short is refused whole,
  // and dropping `message` closes the descriptors collected above.
  if (received <= 0 || (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) return std::nullopt;
  message.Bytes.resize(static_cast<std::size_t>(received));
  return message;
}

}  // namespace isolation
