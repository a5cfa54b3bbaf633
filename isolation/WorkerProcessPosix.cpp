/*
 * Runs one worker process on Linux: finds its program, starts it with a socket and two shared
 * regions, exchanges messages with it and reaps it. StartWorker prepares the descriptors and hands
 * them to TWorkerProcess::Start, which spawns the program; the resulting TWorker then goes through
 * SendRequest and ReceiveReply. The process id is the only state TWorkerProcess keeps here, and -1
 * means there is nothing to end, which is what makes Kill, Forget and moving work together.
 */
#include "isolation/WorkerProcess.h"

#include "isolation/WorkerPool.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace isolation {

namespace {

// The signal the worker asks for when the thread that started it ends; a
// decoder never raises it.
constexpr int ParentGoneSignal = SIGHUP;

// Ties the spawn actions to a scope, so that each early return in Start still destroys them.
struct TSpawnActions {
  posix_spawn_file_actions_t Actions;
  TSpawnActions() { posix_spawn_file_actions_init(&Actions); }
  ~TSpawnActions() { posix_spawn_file_actions_destroy(&Actions); }
  TSpawnActions(const TSpawnActions&) = delete;
  TSpawnActions& operator=(const TSpawnActions&) = delete;
};

// The worker's environment: the caller's. A sanitized worker cannot take an
// address-space limit (the sanitizer reserves terabytes at start), so there
// the sanitizer's own allocation limit stands in for it.
std::vector<std::string> WorkerEnvironment(std::uint64_t memoryBytes) {
  std::vector<std::string> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) environment.emplace_back(*entry);
#ifdef KORVANE_WORKER_SANITIZED
  std::string options = "ASAN_OPTIONS=";
  // The caller's own sanitizer options are taken out and kept as the front of the new entry:
  // "ASAN_OPTIONS=a=1" becomes "ASAN_OPTIONS=a=1:" before ours are appended. Ours come last
  // because the sanitizer lets a later setting override an earlier one.
  std::erase_if(environment, [&](const std::string& entry) {
    if (!entry.starts_with(options)) return false;
    options = entry + ":";
    return true;
  });
  // Fresh blocks cleared in full, as the plain worker's allocator does.
  options += "allocator_may_return_null=1:detect_leaks=0:malloc_fill_byte=0:max_malloc_fill_size=2147483647";
  // Bytes to mebibytes: 1073741824 >> 20 gives 1024.
  if (memoryBytes != 0) options += ":malloc_limit_mb=" + std::to_string(memoryBytes >> 20);
  environment.push_back(options);
#else
  (void)memoryBytes;
#endif
  return environment;
}

// A descriptor moved above the worker's fixed ones, close-on-exec.
TUniqueFd Raised(TUniqueFd fd) {
  if (fd.Get() < 0 || fd.Get() > WorkerOutputFd) return fd;
  // A failed duplication yields -1, which StartWorker or the check at the top of Start turns into
  // a failed start.
  return TUniqueFd(::fcntl(fd.Get(), F_DUPFD_CLOEXEC, WorkerOutputFd + 1));
}

// True means the receive is worth trying, not that a reply came: a hangup or a poll error also
// ends the wait. The time left is worked out anew each round, so interruptions by signals don't
// lengthen it.
bool WaitForReply(int socket, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd wait{socket, POLLIN, 0};
    // Capped at 1 << 30 ms (about 12 days) to fit poll's int; a later deadline just takes another
    // round.
    const int ready = ::poll(&wait, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // the receive below sees the failure
  }
}

}  // namespace

std::unique_ptr<TWorker> StartWorker(bool imagingComponent, std::uint64_t memoryBytes) {
  static const std::filesystem::path program = WorkerProgram();
  int pair[2];
  // Both ends are close-on-exec, so a program started meanwhile by another thread doesn't keep one
  // open and hide a worker's end from the caller.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
  TUniqueFd ours(pair[0]);
  TUniqueFd theirs = Raised(TUniqueFd(pair[1]));
  auto worker = std::make_unique<TWorker>();
  worker->Input = TSharedRegion::Create();
  worker->Output = TSharedRegion::Create();
  if (!worker->Input.Valid() || !worker->Output.Valid() || theirs.Get() < 0) return nullptr;
  // Duplicates for the spawn alone: the worker object keeps its own descriptors for the regions.
  TUniqueFd input = Raised(TUniqueFd(::fcntl(worker->Input.Fd(), F_DUPFD_CLOEXEC, 0)));
  TUniqueFd output = Raised(TUniqueFd(::fcntl(worker->Output.Fd(), F_DUPFD_CLOEXEC, 0)));
  auto process =
      TWorkerProcess::Start(program, theirs.Get(), input.Get(), output.Get(), memoryBytes, imagingComponent);
  if (!process) return nullptr;
  worker->Process = std::move(*process);
  worker->Socket = std::move(ours);
  worker->ImagingComponent = imagingComponent;
  worker->MemoryBytes = memoryBytes;
  return worker;
}

bool SendRequest(TWorker& worker, std::span<const std::byte> message, int file) {
  // Without a file the array holds -1, and an empty span is passed in its place.
  std::array<int, 1> fds{file};
  return SendMessage(worker.Socket.Get(), message, file >= 0 ? std::span<const int>(fds) : std::span<const int>());
}

std::optional<TMessage> ReceiveReply(TWorker& worker, std::chrono::steady_clock::time_point deadline,
                                     bool& timedOut) {
  timedOut = !WaitForReply(worker.Socket.Get(), deadline);
  if (timedOut) return std::nullopt;
  return ReceiveMessage(worker.Socket.Get());
}

bool ProgramRunnable(const std::filesystem::path& program) { return ::access(program.c_str(), X_OK) == 0; }

void WatchForks(void (*prepare)(), void (*parent)(), void (*child)()) { pthread_atfork(prepare, parent, child); }

// With no id left, Kill returns at once, so the destructor in a forked child can't signal or wait
// for the parent's worker.
void TWorkerProcess::Forget() { pid_ = -1; }

std::optional<TWorkerProcess> TWorkerProcess::Start(const std::filesystem::path& program, int socket, int input,
                                                    int output, std::uint64_t memoryBytes, bool imagingComponent) {
  // The sources lie above the worker's fixed descriptors, so that every
  // dup2 below really copies (and so drops close-on-exec).
  if (socket <= WorkerOutputFd || input <= WorkerOutputFd || output <= WorkerOutputFd) return {};
  TSpawnActions spawn;
  auto& actions = spawn.Actions;
  if (posix_spawn_file_actions_adddup2(&actions, socket, 3) != 0 ||
      posix_spawn_file_actions_adddup2(&actions, input, 4) != 0 ||
      posix_spawn_file_actions_adddup2(&actions, output, 5) != 0 ||
      posix_spawn_file_actions_addclose(&actions, 0) != 0 || posix_spawn_file_actions_addclose(&actions, 1) != 0 ||
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) != 0)
    return {};
  const std::string path = program.string();
  // Named locals, because the argument list needs writable characters that live until the spawn
  // returns. A 1 GiB limit without imaging gives "1073741824", the caller's process id and "0".
  std::string memory = std::to_string(memoryBytes);
  std::string parent = std::to_string(::getpid());
  std::string name = "korvane-worker";
  std::string imaging = imagingComponent ? "1" : "0";
  std::vector<char*> arguments{name.data(), memory.data(), parent.data(), imaging.data(), nullptr};
  std::vector<std::string> environment = WorkerEnvironment(memoryBytes);
  std::vector<char*> variables;
  // Pointers are taken only once the list is complete; a string added later could move the others.
  for (auto& entry : environment) variables.push_back(entry.data());
  variables.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), &actions, nullptr, arguments.data(), variables.data()) != 0) return {};
  TWorkerProcess process;
  process.pid_ = pid;
  // Moved into the result, which leaves -1 behind, so this local's destructor doesn't kill the new
  // worker.
  return process;
}

// A worker that had already ended keeps its own status, since SIGKILL doesn't change that of a
// process waiting to be reaped. One still running is reported as Crashed.
TExit TWorkerProcess::Kill() {
  if (pid_ < 0) return TExit::Normal;
  ::kill(pid_, SIGKILL);
  int status = 0;
  pid_t reaped;
  do {
    reaped = ::waitpid(pid_, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  pid_ = -1;
  // No status could be had, for instance because the process ignores SIGCHLD and the system reaped
  // the worker itself.
  if (reaped < 0) return TExit::Crashed;
  if (WIFSIGNALED(status) && WTERMSIG(status) == ParentGoneSignal) return TExit::ParentGone;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return TExit::Normal;
  return TExit::Crashed;
}

std::filesystem::path WorkerProgram() {
  // The object holding this function: the library, or a program that links
  // the core in.
  Dl_info info{};
  link_map* object = nullptr;
  std::filesystem::path holder;
  if (dladdr1(reinterpret_cast<void*>(&WorkerProgram), &info, reinterpret_cast<void**>(&object), RTLD_DL_LINKMAP) !=
          0 &&
      object != nullptr && object->l_name != nullptr && object->l_name[0] != '\0') {
    holder = object->l_name;
  } else {
    // The main program, whose name in the link map is empty.
    std::error_code error;
    holder = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
  }
  std::error_code error;
  // Links are resolved first, so a library reached through a link finds the worker beside the real
  // file: /a/lib.so linking to /b/lib.so gives /b/korvane-worker. If that fails, the unresolved
  // path is used.
  const auto resolved = std::filesystem::weakly_canonical(holder, error);
  return (error ? holder : resolved).parent_path() / "korvane-worker";
}

}  // namespace isolation
