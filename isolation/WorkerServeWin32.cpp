#include "isolation/ProtocolWin32.h"
#include "isolation/WorkerServe.h"

namespace isolation {

int ServePipe(HANDLE pipe) {
  TSharedRegion input;
  TSharedRegion output;
  // The output region's serial, which the caller follows: a new one each
  // time the region is replaced or given away.
  std::uint64_t serial = 0;
  std::uint64_t sentSize = 0;
  bool handedOut = false;
  for (;;) {
    TFrame frame{};
    TMessage message;
    if (ReadFrame(pipe, frame, message, nullptr, nullptr, INFINITE) != TRead::Received) return 0;
    for (std::uint32_t i = 0; i < frame.HandleCount; ++i)
      message.Fds.emplace_back(static_cast<int>(frame.Handles[i]));
    if (frame.Region != 0) input = TSharedRegion::Adopt(TUniqueFd(static_cast<int>(frame.Region)));
    // The caller's last picture is a bitmap over the output region's pages
    // by now: the next picture goes into a new region.
    bool replaced = false;
    if (handedOut) {
      output.Close();
      handedOut = false;
      replaced = true;
    }
    TReply reply = Run(message, input, output);
    reply.OutputSize = output.Size();
    if (replaced || output.Size() != sentSize) ++serial;
    sentSize = output.Size();
    handedOut = reply.Status == TStatus::Succeeded && reply.Picture.Kind == TPictureKind::Section;
    TFrame answer{};
    answer.Region = output.Fd() >= 0 ? static_cast<std::uint64_t>(output.Fd()) : 0;
    answer.RegionSerial = serial;
    if (!WriteFrame(pipe, answer, std::as_bytes(std::span(&reply, 1)), nullptr, nullptr)) return 1;
  }
}

}  // namespace isolation
