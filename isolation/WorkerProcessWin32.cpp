#include "isolation/WorkerProcess.h"

#include "isolation/ProtocolWin32.h"
#include "isolation/WorkerPool.h"

#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

namespace isolation {

namespace {

// The exit code a worker is ended with by its caller.
constexpr UINT KilledCode = 0xDEAD;

struct THandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using THandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, THandleCloser>;

THandle Valid(HANDLE handle) { return THandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle); }

struct TAttributeList {
  std::vector<std::byte> Storage;
  LPPROC_THREAD_ATTRIBUTE_LIST Get() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(Storage.data()); }
  bool Initialized = false;
  ~TAttributeList() {
    if (Initialized) DeleteProcThreadAttributeList(Get());
  }
};

// A pipe name no other caller uses: this process, this thread, this moment.
std::wstring PipeName() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return L"\\\\.\\pipe\\korvane-worker-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(GetCurrentThreadId()) + L"-" + std::to_wstring(now.QuadPart);
}

DWORD Milliseconds(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<DWORD>(std::min<std::int64_t>(left.count(), INFINITE - 1));
}

}  // namespace

std::optional<TWorkerProcess> TWorkerProcess::Start(const std::filesystem::path& program, void* pipe,
                                                    std::uint64_t memoryBytes) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const THandle null =
      Valid(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!null) return {};
  // Only the pipe's end and the null device go over, whatever else this
  // process holds as inheritable.
  HANDLE inherited[2] = {pipe, null.get()};
  TAttributeList attributes;
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  attributes.Storage.resize(size);
  if (!InitializeProcThreadAttributeList(attributes.Get(), 1, 0, &size)) return {};
  attributes.Initialized = true;
  if (!UpdateProcThreadAttribute(attributes.Get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                 nullptr, nullptr))
    return {};
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdError = null.get();
  startup.lpAttributeList = attributes.Get();

  // The limits: memory, no error boxes for a crash, and the worker ends with
  // the last handle to its job, which only this object holds.
  THandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return {};
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  if (memoryBytes != 0) {
    limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
    limits.ProcessMemoryLimit = static_cast<SIZE_T>(memoryBytes);
  }
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) return {};

  std::wstring command = L"\"" + program.wstring() + L"\" " + std::to_wstring(HandleToLong(pipe));
  PROCESS_INFORMATION created{};
  {
    // One start at a time, so that where the handle list is not honoured a
    // worker still inherits no other worker's pipe.
    static std::mutex starting;
    const std::lock_guard lock(starting);
    if (!SetHandleInformation(pipe, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return {};
    const BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                        CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                        nullptr, &startup.StartupInfo, &created);
    SetHandleInformation(pipe, HANDLE_FLAG_INHERIT, 0);
    if (!started) return {};
  }
  const THandle thread(created.hThread);
  TWorkerProcess process;
  process.process_ = created.hProcess;
  process.event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // In its job before it runs a single instruction of ours.
  if (process.event_ == nullptr || !AssignProcessToJobObject(job.get(), created.hProcess) ||
      ResumeThread(thread.get()) == static_cast<DWORD>(-1))
    return {};  // `process` ends it
  process.job_ = job.release();
  return process;
}

TExit TWorkerProcess::Kill() {
  if (process_ == nullptr) return TExit::Normal;
  const THandle process(std::exchange(process_, nullptr));
  const THandle job(std::exchange(job_, nullptr));
  const THandle event(std::exchange(event_, nullptr));
  DWORD code = 0;
  const bool running = WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
  if (running) TerminateProcess(process.get(), KilledCode);
  WaitForSingleObject(process.get(), INFINITE);
  if (!running && GetExitCodeProcess(process.get(), &code) && code == 0) return TExit::Normal;
  return TExit::Crashed;
}

void TWorkerProcess::Forget() {
  // No fork on Windows: nothing is shared with another process's pool.
}

// Windows' own imaging component costs a worker nothing to prepare: every
// worker serves it.
std::unique_ptr<TWorker> StartWorker(bool, std::uint64_t memoryBytes) {
  static const std::filesystem::path program = WorkerProgram();
  const std::wstring name = PipeName();
  // The caller's end: overlapped, so that every wait has a deadline and ends
  // with the worker.
  THandle ours = Valid(CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
      static_cast<DWORD>(MaxFrameMessage), static_cast<DWORD>(MaxFrameMessage), 0, nullptr));
  if (!ours) return nullptr;
  const THandle theirs =
      Valid(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!theirs || !SetNamedPipeHandleState(theirs.get(), &mode, nullptr, nullptr)) return nullptr;
  auto process = TWorkerProcess::Start(program, theirs.get(), memoryBytes);
  if (!process) return nullptr;
  auto worker = std::make_unique<TWorker>();
  worker->Process = std::move(*process);
  worker->Socket = TUniqueFd(static_cast<int>(HandleToLong(ours.release())));
  worker->ImagingComponent = true;
  worker->MemoryBytes = memoryBytes;
  return worker;
}

namespace {

// The pipe's overlapped operations leave ERROR_IO_PENDING behind: the
// caller's last-error code is only ever the reason of a failed step.
class TKeptLastError {
 public:
  TKeptLastError() : error_(GetLastError()) {}
  ~TKeptLastError() { SetLastError(error_); }
  TKeptLastError(const TKeptLastError&) = delete;
  TKeptLastError& operator=(const TKeptLastError&) = delete;

 private:
  DWORD error_;
};

}  // namespace

bool SendRequest(TWorker& worker, std::span<const std::byte> message, int file) {
  const TKeptLastError kept;
  const HANDLE self = GetCurrentProcess();
  const HANDLE target = worker.Process.Handle();
  TFrame frame{};
  HANDLE theirs = nullptr;
  if (file >= 0) {
    if (!DuplicateHandle(self, LongToHandle(file), target, &theirs, 0, FALSE, DUPLICATE_SAME_ACCESS)) return false;
    frame.Handles[frame.HandleCount++] = static_cast<std::uint64_t>(HandleToLong(theirs));
  }
  // A larger input region than the worker has: it takes the new one over.
  if (worker.Input.Fd() >= 0 && worker.Input.Size() != worker.Process.InputSent) {
    if (!DuplicateHandle(self, LongToHandle(worker.Input.Fd()), target, &theirs, 0, FALSE, DUPLICATE_SAME_ACCESS))
      return false;
    frame.Region = static_cast<std::uint64_t>(HandleToLong(theirs));
    worker.Process.InputSent = worker.Input.Size();
  }
  return WriteFrame(LongToHandle(worker.Socket.Get()), frame, message, worker.Process.Event(), target);
}

std::optional<TMessage> ReceiveReply(TWorker& worker, std::chrono::steady_clock::time_point deadline,
                                     bool& timedOut) {
  const TKeptLastError kept;
  timedOut = false;
  TFrame frame{};
  TMessage message;
  const TRead read = ReadFrame(LongToHandle(worker.Socket.Get()), frame, message, worker.Process.Event(),
                               worker.Process.Handle(), Milliseconds(deadline));
  timedOut = read == TRead::TimedOut;
  if (read != TRead::Received || frame.HandleCount != 0) return std::nullopt;
  if (frame.RegionSerial != worker.Process.OutputSerial) {
    // The worker made a new output region: map it here, while the worker
    // waits for the next request and so still holds it.
    worker.Output.Close();
    if (frame.Region != 0) {
      HANDLE ours = nullptr;
      if (!DuplicateHandle(worker.Process.Handle(), LongToHandle(static_cast<int>(frame.Region)), GetCurrentProcess(),
                           &ours, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return std::nullopt;
      worker.Output = TSharedRegion::Adopt(TUniqueFd(static_cast<int>(HandleToLong(ours))));
      if (!worker.Output.Valid()) return std::nullopt;
    }
    worker.Process.OutputSerial = frame.RegionSerial;
  }
  return message;
}

bool ProgramRunnable(const std::filesystem::path& program) {
  std::error_code error;
  return std::filesystem::is_regular_file(program, error);
}

void WatchForks(void (*)(), void (*)(), void (*)()) {}

std::filesystem::path WorkerProgram() {
  // The module holding this function: the library, or a program that links
  // the core in.
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&WorkerProgram), &module))
    return {};
  std::wstring name(32768, L'\0');
  const DWORD length = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
  if (length == 0 || length >= name.size()) return {};
  name.resize(length);
  return std::filesystem::path(name).parent_path() / L"korvane-worker.exe";
}

}  // namespace isolation
