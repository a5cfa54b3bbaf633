#include "isolation/Sandbox.h"

#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <memory>

namespace isolation {

namespace {

// Landlock: a ruleset that handles every file-system right this build knows
// and the kernel takes, with no rule allowing any. Descriptors opened before
// keep working. Skipped where the kernel or the headers have no Landlock.
void CloseFileSystem() {
#ifdef __NR_landlock_create_ruleset
  const long abi = ::syscall(__NR_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) return;
  std::uint64_t rights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
                         LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                         LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                         LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK |
                         LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
#ifdef LANDLOCK_ACCESS_FS_REFER
  if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
#endif
#ifdef LANDLOCK_ACCESS_FS_TRUNCATE
  if (abi >= 3) rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
#endif
#ifdef LANDLOCK_ACCESS_FS_IOCTL_DEV
  if (abi >= 5) rights |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
#endif
  landlock_ruleset_attr attributes{};
  attributes.handled_access_fs = rights;
  const long ruleset = ::syscall(__NR_landlock_create_ruleset, &attributes, sizeof attributes, 0);
  if (ruleset < 0) return;
  ::syscall(__NR_landlock_restrict_self, static_cast<int>(ruleset), 0);
  ::close(static_cast<int>(ruleset));
#endif
}

struct TFilterDeleter {
  void operator()(void* filter) const { seccomp_release(static_cast<scmp_filter_ctx>(filter)); }
};
using TFilter = std::unique_ptr<void, TFilterDeleter>;

// Each call answers the error instead of ending the worker: a library that
// probes a configuration file or the number of processors just sees it fail.
bool Refuse(scmp_filter_ctx filter, int error, std::initializer_list<int> calls) {
  for (const int call : calls)
    if (call != __NR_SCMP_ERROR && seccomp_rule_add(filter, SCMP_ACT_ERRNO(error), call, 0) != 0) return false;
  return true;
}

// Names this libseccomp may not know resolve to __NR_SCMP_ERROR and are
// skipped.
int Call(const char* name) { return seccomp_syscall_resolve_name(name); }

bool CloseSystemCalls() {
  const TFilter owner(seccomp_init(SCMP_ACT_ALLOW));
  const auto filter = static_cast<scmp_filter_ctx>(owner.get());
  if (filter == nullptr) return false;
  const auto self = static_cast<scmp_datum_t>(::getpid());
  const bool built =
      Refuse(filter, EACCES,
             {Call("open"), Call("openat"), Call("creat"), Call("openat2"), Call("open_by_handle_at"),
              Call("name_to_handle_at")}) &&
      // The file system, for kernels without Landlock.
      Refuse(filter, EPERM,
             {Call("unlink"), Call("unlinkat"), Call("rename"), Call("renameat"), Call("renameat2"), Call("mkdir"),
              Call("mkdirat"), Call("rmdir"), Call("link"), Call("linkat"), Call("symlink"), Call("symlinkat"),
              Call("mknod"), Call("mknodat"), Call("chmod"), Call("fchmodat"), Call("chown"), Call("lchown"),
              Call("fchownat"), Call("truncate"), Call("utime"), Call("utimes"), Call("futimesat"),
              Call("utimensat"), Call("inotify_init"), Call("inotify_init1"),
              Call("fanotify_init")}) &&
      // The network, and io_uring, which would open and connect past this
      // filter.
      Refuse(filter, EPERM,
             {Call("socket"), Call("socketpair"), Call("connect"), Call("bind"), Call("listen"), Call("accept"),
              Call("accept4"), Call("io_uring_setup"), Call("io_uring_enter"), Call("io_uring_register")}) &&
      // Programs and processes; other processes' memory; the system.
      Refuse(filter, EPERM,
             {Call("execve"), Call("execveat"), Call("fork"), Call("vfork"), Call("ptrace"),
              Call("process_vm_readv"), Call("process_vm_writev"), Call("kcmp"), Call("pidfd_open"),
              Call("pidfd_getfd"), Call("pidfd_send_signal"), Call("tkill"), Call("mount"), Call("umount2"),
              Call("pivot_root"), Call("chroot"), Call("unshare"), Call("setns"), Call("open_tree"),
              Call("move_mount"), Call("fsopen"), Call("fsconfig"), Call("fsmount"), Call("fspick"),
              Call("mount_setattr"), Call("bpf"), Call("perf_event_open"), Call("userfaultfd"),
              Call("kexec_load"), Call("kexec_file_load"), Call("init_module"), Call("finit_module"),
              Call("delete_module"), Call("reboot"), Call("swapon"), Call("swapoff"), Call("acct"),
              Call("quotactl"), Call("syslog"), Call("iopl"), Call("ioperm"), Call("keyctl"), Call("add_key"),
              Call("request_key"), Call("personality")}) &&
      // clone3 passes its flags in memory a filter cannot read: ENOSYS makes
      // the C library fall back to clone, whose flags it can.
      Refuse(filter, ENOSYS, {Call("clone3")}) &&
      // Threads only: a clone without CLONE_THREAD would be a new process.
      seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1,
                       SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0)) == 0 &&
      // Signals to this process alone (abort and the runtime's own use).
      seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(kill), 1, SCMP_A0(SCMP_CMP_NE, self)) == 0 &&
      seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(tgkill), 1, SCMP_A0(SCMP_CMP_NE, self)) == 0 &&
      seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(rt_sigqueueinfo), 1, SCMP_A0(SCMP_CMP_NE, self)) ==
          0 &&
      seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(rt_tgsigqueueinfo), 1,
                       SCMP_A0(SCMP_CMP_NE, self)) == 0;
  return built && seccomp_load(filter) == 0;
}

}  // namespace

bool CloseSandbox() {
  // Both need it, and it keeps a set-user-id program from gaining rights.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  CloseFileSystem();
  return CloseSystemCalls();
}

}  // namespace isolation
