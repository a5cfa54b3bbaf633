/*
 * Carries a frame and its record as one pipe message, over either a blocking or an overlapped
 * pipe. WriteFrame and ReadFrame choose the mode by whether an event is given; in overlapped mode
 * they start the operation and leave the wait, with its time limit and its watch on the peer
 * process, to Complete. SendMessage and ReceiveMessage sit on top in blocking mode, passing handle
 * values as plain numbers inside the frame.
 */
#include "isolation/ProtocolWin32.h"

#include <cstring>
#include <vector>

namespace isolation {

namespace {

// Waits for an overlapped operation on `pipe` to complete; cancels it when
// the peer ends first or the time runs out.
TRead Complete(HANDLE pipe, OVERLAPPED& overlapped, HANDLE peer, DWORD milliseconds, DWORD& transferred) {
  const HANDLE waits[2] = {overlapped.hEvent, peer};
  // When both are signalled the lowest index is reported, so an operation that finished counts as
  // finished even if the peer has ended too.
  const DWORD woke = WaitForMultipleObjects(peer != nullptr ? 2 : 1, waits, FALSE, milliseconds);
  if (woke != WAIT_OBJECT_0) {
    // The kernel may use the OVERLAPPED and the data buffer, both locals of the calling function,
    // until the operation ends. The result is therefore fetched with a wait (TRUE) before
    // returning.
    CancelIoEx(pipe, &overlapped);
    // The operation may have completed meanwhile; it has ended either way.
    if (GetOverlappedResult(pipe, &overlapped, &transferred, TRUE)) return TRead::Received;
    return woke == WAIT_TIMEOUT ? TRead::TimedOut : TRead::Broken;
  }
  return GetOverlappedResult(pipe, &overlapped, &transferred, FALSE) ? TRead::Received : TRead::Broken;
}

}  // namespace

bool WriteFrame(HANDLE pipe, const TFrame& frame, std::span<const std::byte> message, HANDLE event, HANDLE peer) {
  if (message.size() > MaxMessage) return false;
  // Frame and record share one buffer because each write to a message-mode pipe is a message of
  // its own: two writes would reach the reader as two messages.
  std::vector<std::byte> bytes(sizeof frame + message.size());
  std::memcpy(bytes.data(), &frame, sizeof frame);
  if (!message.empty()) std::memcpy(bytes.data() + sizeof frame, message.data(), message.size());
  DWORD written = 0;
  if (event == nullptr)
    return WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  ResetEvent(event);
  // ERROR_IO_PENDING means the write has started. One that completes at once signals the event as
  // well, so Complete handles both.
  if (!WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &overlapped) &&
      GetLastError() != ERROR_IO_PENDING)
    return false;
  return Complete(pipe, overlapped, peer, INFINITE, written) == TRead::Received && written == bytes.size();
}

TRead ReadFrame(HANDLE pipe, TFrame& frame, TMessage& message, HANDLE event, HANDLE peer, DWORD milliseconds) {
  std::vector<std::byte> bytes(MaxFrameMessage);
  DWORD read = 0;
  TRead outcome = TRead::Received;
  if (event == nullptr) {
    // A message longer than the largest one (ERROR_MORE_DATA) is refused.
    if (!ReadFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) return TRead::Broken;
  } else {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    ResetEvent(event);
    if (!ReadFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &overlapped) &&
        GetLastError() != ERROR_IO_PENDING)
      return TRead::Broken;
    outcome = Complete(pipe, overlapped, peer, milliseconds, read);
    if (outcome != TRead::Received) return outcome;
  }
  // The record is whatever follows the frame: with a 48-byte frame, a read of 60 bytes leaves 12
  // for the message, and a read of 48 leaves it empty.
  if (read < sizeof frame) return TRead::Broken;
  std::memcpy(&frame, bytes.data(), sizeof frame);
  // The count comes from the other side and bounds the loop over Handles in ReceiveMessage: 3
  // passes, 4 is refused. By then `frame` is already overwritten, while `message` is untouched.
  if (frame.HandleCount > std::size(frame.Handles)) return TRead::Broken;
  message.Bytes.assign(bytes.begin() + sizeof frame, bytes.begin() + read);
  return TRead::Received;
}

// The worker's side of the shared declarations: blocking pipe messages whose
// handles the caller has already put into this process's table.
bool SendMessage(int socket, std::span<const std::byte> message, std::span<const int> fds) {
  TFrame frame{};
  if (fds.size() > std::size(frame.Handles)) return false;
  frame.HandleCount = static_cast<std::uint32_t>(fds.size());
  for (std::size_t i = 0; i < fds.size(); ++i) frame.Handles[i] = static_cast<std::uint64_t>(fds[i]);
  return WriteFrame(LongToHandle(socket), frame, message, nullptr, nullptr);
}

std::optional<TMessage> ReceiveMessage(int socket) {
  TFrame frame{};
  TMessage message;
  if (ReadFrame(LongToHandle(socket), frame, message, nullptr, nullptr, INFINITE) != TRead::Received)
    return std::nullopt;
  for (std::uint32_t i = 0; i < frame.HandleCount; ++i)
    message.Fds.emplace_back(static_cast<int>(frame.Handles[i]));
  return message;
}

}  // namespace isolation
