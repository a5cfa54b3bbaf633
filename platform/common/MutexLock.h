// Holding a Win32 mutex for one scope, for every part of the system on every
// platform: it uses only WaitForSingleObject and ReleaseMutex.
#pragma once

#include "win32/kernel.h"

// Holds a mutex for one scope, released on every way out. A null handle, or a
// wait that fails, holds nothing.
class MutexLock {
 public:
  explicit MutexLock(HANDLE mutex) noexcept
      : mutex_(mutex != nullptr && WaitForSingleObject(mutex, INFINITE) == WAIT_OBJECT_0 ? mutex : nullptr) {}
  ~MutexLock() {
    if (mutex_ != nullptr) ReleaseMutex(mutex_);
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  HANDLE mutex_;
};
