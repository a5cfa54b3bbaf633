// korvane-worker: runs the back ends' steps for one caller, one request at a
// time, on the socket the caller started it with, until that socket ends.
#include "isolation/Sandbox.h"
#include "isolation/WorkerServe.h"

#include "freeimage/FreeImageLoader.h"
#include "libraw/LibRawLoader.h"
#include "wic/WICImageLoader.h"
#include "core/BackEnds.h"
#include "vcl/Graphics.h"
#include "win32/kernel.h"

#include <malloc.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <ctime>
#include <csignal>
#include <cstdint>
#include <string_view>

namespace {

std::uint64_t Number(const char* text) {
  const std::string_view value(text);
  std::uint64_t number = 0;
  std::from_chars(value.data(), value.data() + value.size(), number);
  return number;
}

// Loads what the back ends would otherwise load on their first picture and
// can no longer load once the sandbox is closed: the imaging component's
// codec module and its codecs (in a worker that serves it), the time zone
// (read by the decoders' date conversions). Each back end decodes a 1 x 1
// bitmap file once.
void WarmUp(bool imagingComponent) {
  ::tzset();
  constexpr std::array<std::uint8_t, 58> picture{
      'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,                         // file header
      40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 4, 0, 0, 0,  // info header
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0x20, 0x40, 0x60, 0};  // one pixel, its row padded to four bytes
  for (const Korvane::TBackEnd& backEnd : Korvane::BackEnds()) {
    if (backEnd.Kind == Korvane::lkWIC && !imagingComponent) continue;
    try {
      vcl::TBitmap bitmap;
      Korvane::TLoadResult result{};
      (void)backEnd.LoadMemory(picture.data(), picture.size(), bitmap, Korvane::TLoadOptions{}, result);
    } catch (...) {
      // A back end that cannot decode it loads nothing more later either.
    }
  }
}

// A worker decodes one picture after another of much the same size: its
// large blocks (the decoder's image, the bitmap) stay in the heap between
// pictures instead of coming as fresh pages from the system each time, whose
// first touch costs more than the decode's own writes. No block carries what
// an earlier picture left: every allocation is cleared as fresh pages are
// (the perturb byte 0xFF fills freed memory, and its complement, zero, every
// new block).
void KeepHeapWarm() {
#ifndef KORVANE_WORKER_SANITIZED
  ::mallopt(M_PERTURB, 0xFF);
  ::mallopt(M_MMAP_MAX, 0);
  ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

}  // namespace

// Arguments: the address-space limit in bytes (0 for none), the caller's
// process id, and 1 when the worker is to serve the imaging component (0
// otherwise: its steps then fail, unprepared).
int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const bool imagingComponent = std::string_view(argv[3]) == "1";
  // Ends with the thread that started it, and so with the caller; a caller
  // already gone before this point is seen here.
  if (::prctl(PR_SET_PDEATHSIG, SIGHUP) != 0 || static_cast<std::uint64_t>(::getppid()) != Number(argv[2])) return 2;
  // Nothing the caller did not hand over on purpose.
  ::close_range(isolation::WorkerOutputFd + 1, ~0u, 0);
  const std::uint64_t memory = Number(argv[1]);
  // The worker writes no files, only its shared regions, which a caller's
  // file-size limit (inherited) would otherwise cut short.
  rlimit size{};
  if (::getrlimit(RLIMIT_FSIZE, &size) == 0 && size.rlim_cur != size.rlim_max) {
    size.rlim_cur = size.rlim_max;
    ::setrlimit(RLIMIT_FSIZE, &size);
  }
#ifndef KORVANE_WORKER_SANITIZED
  // The sanitizers reserve terabytes of address space at start: a sanitized
  // worker keeps only the other limits.
  if (memory != 0) {
    const rlimit limit{memory, memory};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 2;
  }
#else
  (void)memory;
#endif
  KeepHeapWarm();
  // LibRaw reads files through views: mapped rather than copied whole. A
  // file cut while it is read ends this worker, which the caller reports as
  // a crashed decoder.
  KorvaneMapFileViewsDirectly();
  FreeImageLoader::InitializeFreeImageLoader();
  if (imagingComponent) WICImageLoader::InitializeWICImageLoader();
  LibRawLoader::InitializeLibRawLoader();
  // The back ends are bound: what they would load on first use is loaded
  // now, and the sandbox closes before the first request.
  WarmUp(imagingComponent);
  if (!isolation::CloseSandbox()) return 2;
  const int served = isolation::Serve(isolation::WorkerSocketFd, isolation::WorkerInputFd, isolation::WorkerOutputFd);
  LibRawLoader::FinalizeLibRawLoader();
  if (imagingComponent) WICImageLoader::FinalizeWICImageLoader();
  FreeImageLoader::FinalizeFreeImageLoader();
  return served;
}
