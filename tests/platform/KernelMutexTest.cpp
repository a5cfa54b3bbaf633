// Win32 mutexes: one object behind every handle on the same name, owned by a
// thread, recursive for it and released only by it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "win32/kernel.h"

TEST(KernelMutex, NamedMutexIsOneObjectOwnedByOneThreadAtATime) {
  const HANDLE first = CreateMutexW(nullptr, FALSE, u"KernelMutexTest.Shared");
  const HANDLE second = CreateMutexW(nullptr, FALSE, u"KernelMutexTest.Shared");
  const HANDLE other = CreateMutexW(nullptr, FALSE, nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);

  ASSERT_EQ(WaitForSingleObject(first, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);  // the owner may take it again
  std::atomic<bool> taken{false};
  std::thread waiter([&] {
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);
    EXPECT_FALSE(ReleaseMutex(first));  // not the owner
    EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_OBJECT_0);  // an unnamed one is another object
    EXPECT_TRUE(ReleaseMutex(other));
    EXPECT_EQ(WaitForSingleObject(second, INFINITE), WAIT_OBJECT_0);
    taken = true;
    EXPECT_TRUE(ReleaseMutex(second));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(ReleaseMutex(second));
  EXPECT_FALSE(taken);  // still held once
  EXPECT_TRUE(ReleaseMutex(first));
  waiter.join();
  EXPECT_TRUE(taken);
  EXPECT_FALSE(ReleaseMutex(first));  // nobody holds it

  EXPECT_EQ(WaitForSingleObject(first, 10), WAIT_FAILED);  // timed waits are not offered
  for (const HANDLE handle : {first, second, other}) EXPECT_TRUE(CloseHandle(handle));
  EXPECT_FALSE(CloseHandle(first));
  EXPECT_EQ(WaitForSingleObject(first, INFINITE), WAIT_FAILED);
}
