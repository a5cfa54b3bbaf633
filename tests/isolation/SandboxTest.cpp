// The worker's sandbox, closed in a child of the test: what it forbids fails
// with an error (the child lives on), what a decode needs still works.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "isolation/Sandbox.h"

namespace {

// Runs in the sandboxed child: one line per check, "name errno" for the
// forbidden calls (0 when one succeeded), "name ok|failed" for the allowed.
std::string Checks(int openBefore) {
  std::string lines;
  // Reads errno itself, so each use has to follow its system call directly; any call in between
  // could overwrite the value.
  const auto refused = [&](const char* name, bool failed) {
    lines += std::string(name) + " " + std::to_string(failed ? errno : 0) + "\n";
  };
  const int file = ::open("/etc/passwd", O_RDONLY | O_CLOEXEC);
  refused("open", file < 0);
  // O_TMPFILE makes a file without a name, so even an open that succeeds leaves nothing in /tmp to
  // delete.
  const int created = ::open("/tmp", O_TMPFILE | O_RDWR, 0600);
  refused("tmpfile", created < 0);
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  refused("socket", sock < 0);
  const int local = ::socket(AF_UNIX, SOCK_STREAM, 0);
  refused("unix", local < 0);
  char* const arguments[] = {const_cast<char*>("true"), nullptr};
  // execve returns only on failure. If it succeeded, the child would become another program, the
  // pipe would close unwritten and the parent would compare an empty report.
  refused("execve", ::execve("/bin/true", arguments, environ) < 0);
  const pid_t forked = ::fork();
  // A grandchild that did come to life must leave here, or it would run on and write a second
  // report into the pipe.
  if (forked == 0) ::_exit(0);
  refused("fork", forked < 0);
  refused("kill", ::kill(::getppid(), 0) < 0);
  bool ran = false;
  try {
    // A thread that cannot be created throws from the constructor; the catch turns that into
    // "thread failed". The join comes before ran is read.
    std::thread([&] { ran = true; }).join();
  } catch (...) {
  }
  lines += std::string("thread ") + (ran ? "ok" : "failed") + "\n";
  char byte = 0;
  lines += std::string("read ") + (::pread(openBefore, &byte, 1, 0) == 1 ? "ok" : "failed") + "\n";
  return lines;
}

TEST(Sandbox, RefusesFilesSocketsProgramsAndProcessesButKeepsThreadsAndHeldDescriptors) {
  const int held = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  int pipeEnds[2];
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeEnds[0]);
    std::string report = isolation::CloseSandbox() ? Checks(held) : "closed failed\n";
    const bool written = ::write(pipeEnds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(pipeEnds[1]);
  ::close(held);
  std::string report;
  char buffer[512];
  // read returns 0 only once all write ends are closed, so the parent must have closed its own
  // copy first or this loop would never end.
  for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
  ::close(pipeEnds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child was killed, not refused: " << status;
  EXPECT_EQ(report,
            "open " + std::to_string(EACCES) + "\ntmpfile " + std::to_string(EACCES) + "\nsocket " +
                std::to_string(EPERM) + "\nunix " + std::to_string(EPERM) + "\nexecve " + std::to_string(EPERM) +
                "\nfork " + std::to_string(EPERM) + "\nkill " + std::to_string(EPERM) + "\nthread ok\nread ok\n");
}

}  // namespace
