// Win32 mutexes: a thread owns one, may take it again, and only it releases
// it. Named mutexes are one object for every handle opened on the name.
#include "win32/kernel.h"
#include "win32/kernel_internal.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Keeps recursive mutexes behind numeric handles. A Mutex counts how often its owner has taken it
// and is free again when the count is back at zero. One process-wide table maps handles to shared
// Mutexes and names weakly to the same objects. Calls find the Mutex under the table's lock and
// use it after letting that lock go, so a waiting thread does not keep others from releasing.
class Mutex {
 public:
  // Any time but 0 waits without limit; WaitForSingleObject lets only 0 and INFINITE through.
  DWORD Wait(DWORD milliseconds) {
    std::unique_lock lock(state_);
    const auto self = std::this_thread::get_id();
    // The owner passes at once: taking twice makes depth_ 2, and two releases are needed.
    const auto free = [&] { return depth_ == 0 || owner_ == self; };
    if (milliseconds == 0) {
      if (!free()) return WAIT_TIMEOUT;
    } else {
      released_.wait(lock, free);
    }
    owner_ = self;
    ++depth_;
    return WAIT_OBJECT_0;
  }
  bool Release() {
    std::lock_guard lock(state_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return false;
    if (--depth_ == 0) {
      owner_ = {};
      released_.notify_one();
    }
    return true;
  }

 private:
  std::mutex state_;
  std::condition_variable released_;
  std::thread::id owner_;
  unsigned depth_ = 0;
};

// The process's mutex handles and the named objects, which
// live as long as a handle refers to them.
struct Objects {
  std::mutex lock;
  std::map<std::uintptr_t, std::shared_ptr<Mutex>> handles;
  std::map<std::u16string, std::weak_ptr<Mutex>> names;
  std::uintptr_t next = 0x4000;
};

Objects& TheObjects() {
  static Objects objects;
  return objects;
}

std::shared_ptr<Mutex> Find(HANDLE handle) {
  Objects& objects = TheObjects();
  std::lock_guard lock(objects.lock);
  const auto found = objects.handles.find(reinterpret_cast<std::uintptr_t>(handle));
  return found == objects.handles.end() ? nullptr : found->second;
}

}  // namespace

extern "C" {

HANDLE CreateMutexW(LPVOID, BOOL bInitialOwner, LPCWSTR lpName) {
  try {
    std::shared_ptr<Mutex> mutex;
    HANDLE handle = nullptr;
    {
      Objects& objects = TheObjects();
      std::lock_guard lock(objects.lock);
      if (lpName != nullptr && *lpName != 0) {
        auto& named = objects.names[std::u16string(lpName)];
        // Null for a new name and for one whose last handle is gone; both get a fresh Mutex.
        mutex = named.lock();
        if (!mutex) named = mutex = std::make_shared<Mutex>();
      } else {
        mutex = std::make_shared<Mutex>();
      }
      objects.next += 4;
      handle = reinterpret_cast<HANDLE>(objects.next);
      objects.handles.emplace(objects.next, mutex);
    }
    // Waits outside the table's lock, because the present owner of a named mutex needs that lock
    // in ReleaseMutex to find it.
    if (bInitialOwner) mutex->Wait(INFINITE);
    return handle;
  } catch (...) {
    return nullptr;
  }
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  const auto mutex = Find(hHandle);
  if (!mutex || (dwMilliseconds != INFINITE && dwMilliseconds != 0)) return WAIT_FAILED;
  return mutex->Wait(dwMilliseconds);
}

BOOL ReleaseMutex(HANDLE hMutex) {
  const auto mutex = Find(hMutex);
  return mutex && mutex->Release() ? TRUE : FALSE;
}

BOOL CloseHandle(HANDLE hObject) {
  {
    Objects& objects = TheObjects();
    std::lock_guard lock(objects.lock);
    // Mutex handles are tried first; any other number goes on to the file table, after this lock
    // is released.
    if (objects.handles.erase(reinterpret_cast<std::uintptr_t>(hObject)) != 0) return TRUE;
  }
  return win32_internal::CloseFileObject(hObject) ? TRUE : FALSE;
}

}  // extern "C"
