// korvane-worker.exe: runs the back ends' steps for one caller, one request
// at a time, on the pipe the caller started it with, until that pipe ends.
// Its limits are its job's, which the caller made.
#include "isolation/WorkerServe.h"

#include "freeimage/FreeImageLoader.h"
#include "libraw/LibRawLoader.h"
#include "wic/WICImageLoader.h"

#include <charconv>
#include <cstdint>
#include <string_view>

namespace {

// What the caller sees for a worker that a decoder brought down.
constexpr UINT CrashedCode = 0xC0DE;

LONG WINAPI EndOnCrash(EXCEPTION_POINTERS*) {
  TerminateProcess(GetCurrentProcess(), CrashedCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

// Argument: the value of the inherited handle of the worker's end of the pipe.
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  // No error box and no debugger for a decoder's crash: the worker just ends.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(&EndOnCrash);
  const std::string_view text(argv[1]);
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value <= 0) return 2;
  FreeImageLoader::InitializeFreeImageLoader();
  WICImageLoader::InitializeWICImageLoader();
  LibRawLoader::InitializeLibRawLoader();
  const int served = isolation::ServePipe(LongToHandle(value));
  LibRawLoader::FinalizeLibRawLoader();
  WICImageLoader::FinalizeWICImageLoader();
  FreeImageLoader::FinalizeFreeImageLoader();
  return served;
}
