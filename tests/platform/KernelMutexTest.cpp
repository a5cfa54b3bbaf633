// Win32 mutexes: one object behind every handle on the same name, owned by a
// thread, recursive for it and released only by it.
#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>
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
  // The waiter tries the mutex at two points the test sets, each answered
  // before the test goes on: while it is held twice, and held once.
  std::binary_semaphore tryAgain{0}, tried{0};
  std::atomic<bool> taken{false};
  std::thread waiter([&] {
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);
    EXPECT_FALSE(ReleaseMutex(first));  // not the owner
    EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_OBJECT_0);  // an unnamed one is another object
    EXPECT_TRUE(ReleaseMutex(other));
    tried.release();
    tryAgain.acquire();
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT);
    tried.release();
    EXPECT_EQ(WaitForSingleObject(second, INFINITE), WAIT_OBJECT_0);
    taken = true;
    EXPECT_TRUE(ReleaseMutex(second));
  });
  tried.acquire();
  EXPECT_TRUE(ReleaseMutex(second));  // still held once
  tryAgain.release();
  tried.acquire();
  EXPECT_FALSE(taken);
  EXPECT_TRUE(ReleaseMutex(first));
  waiter.join();
  EXPECT_TRUE(taken);
  EXPECT_FALSE(ReleaseMutex(first));  // nobody holds it

  EXPECT_EQ(WaitForSingleObject(first, 10), WAIT_FAILED);  // timed waits are not offered
  for (const HANDLE handle : {first, second, other}) EXPECT_TRUE(CloseHandle(handle));
  EXPECT_FALSE(CloseHandle(first));
  EXPECT_EQ(WaitForSingleObject(first, INFINITE), WAIT_FAILED);
}
