// Requests between Win32 calls and a driver, through the I/O manager.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "support.h"

namespace {

using platformtest::KernelTest;
using platformtest::Overlapped;
using IoManager = KernelTest;

TEST_F(IoManager, AReadPendsAndCompletesThroughTheOverlappedRecord) {
  HANDLE h = open(true);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Overlapped o;
  char buffer[16] = {};
  DWORD got = 99;
  EXPECT_FALSE(ReadFile(h, buffer, sizeof buffer, &got, &o.ov));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
  EXPECT_FALSE(o.done());
  EXPECT_FALSE(GetOverlappedResult(h, &o.ov, &got, FALSE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_INCOMPLETE);

  testdriver::completeRead("hello");
  EXPECT_TRUE(GetOverlappedResult(h, &o.ov, &got, TRUE));
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_EQ(o.ov.Internal, (ULONG_PTR)STATUS_SUCCESS);
  CloseHandle(h);
}

TEST_F(IoManager, ASynchronousReadWaitsForItsCompletion) {
  HANDLE h = open(false);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::thread completer([] {
    while (testdriver::pendingReads() == 0) std::this_thread::yield();
    testdriver::completeRead("abc");
  });
  char buffer[8];
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  completer.join();
  CloseHandle(h);
}

// One auto-reset event for request after request, as the tunnel's pump uses
// it: the caller sees a request done by its status, issues the next, and
// waits. The last completion's signal must not end that wait (the system
// sets status and event together, in the caller's thread); here another
// thread delivers, so the two must still arrive as one. The model is told to
// pause between them, as a busy processor may.
struct SlowDelivery : KernelTest {
  unsigned deliveryPauseUs() const override { return 200; }
};

TEST_F(SlowDelivery, ACompletionSignalNeverEndsTheWaitOfTheNextRequest) {
  HANDLE h = open(true);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  const int rounds = 200;
  std::atomic<bool> done{false};
  // Every second request is completed only a while after it is issued, so
  // that a wait ended early finds it still pending.
  std::thread completer([&] {
    for (int i = 0; !done.load();) {
      if (testdriver::pendingReads() == 0) {
        std::this_thread::yield();
        continue;
      }
      if (i++ % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      testdriver::completeRead("x");
    }
  });
  int woken = 0;
  OVERLAPPED o;
  char buffer[4];
  for (int i = 0; i < rounds; ++i) {
    std::memset(&o, 0, sizeof o);
    o.hEvent = event;
    ReadFile(h, buffer, sizeof buffer, nullptr, &o);
    if (i % 2 == 0) {
      // Seen done by its status alone: its signal is still to come, or not.
      while (!HasOverlappedIoCompleted(&o)) {
      }
      continue;
    }
    DWORD got = 0;
    GetOverlappedResult(h, &o, &got, TRUE);
    woken += !HasOverlappedIoCompleted(&o);
    while (!HasOverlappedIoCompleted(&o)) std::this_thread::yield();
  }
  done = true;
  completer.join();
  EXPECT_EQ(woken, 0) << "waits of " << rounds / 2 << " ended with their request still pending";
  CloseHandle(event);
  CloseHandle(h);
}

// A caller that sees its request done and closes the handle has its close
// reach the driver at once: the request lets go of the file before its
// completion shows (a driver that counts opens would otherwise let the
// next open join a handle that is on its way out).
TEST_F(SlowDelivery, ACloseAfterACompletionReachesTheDriverAtOnce) {
  std::atomic<bool> done{false};
  std::thread completer([&] {
    while (!done.load()) {
      if (testdriver::pendingReads() > 0) {
        testdriver::completeRead("x");
      } else {
        std::this_thread::yield();
      }
    }
  });
  int late = 0;
  for (int i = 0; i < 50; ++i) {
    HANDLE h = open(true);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Overlapped o;
    char buffer[4];
    ReadFile(h, buffer, sizeof buffer, nullptr, &o.ov);
    while (!HasOverlappedIoCompleted(&o.ov)) std::this_thread::yield();
    int before = testdriver::closes();
    CloseHandle(h);
    late += testdriver::closes() != before + 1;
    WaitForSingleObject(o.ov.hEvent, INFINITE);  // the delivery has ended
  }
  done = true;
  completer.join();
  EXPECT_EQ(late, 0) << "closes of 50 reached the driver only after CloseHandle returned";
}

TEST_F(IoManager, AWriteCompletedAtOnceSucceedsWithoutPending) {
  HANDLE h = open(true);
  Overlapped o;
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(h, "data", 4, &written, &o.ov));
  EXPECT_EQ(written, 4u);
  EXPECT_TRUE(o.done());  // the event is signalled for a completion at once too
  EXPECT_EQ(testdriver::written(), "data");
  CloseHandle(h);
}

TEST_F(IoManager, ANullBufferWithALengthIsRefusedAsWindowsRefusesIt) {
  HANDLE h = open(false);
  DWORD n = 7;
  EXPECT_FALSE(ReadFile(h, nullptr, 16, &n, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOACCESS);
  EXPECT_FALSE(WriteFile(h, nullptr, 16, &n, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOACCESS);
  EXPECT_EQ(testdriver::written(), "");
  CloseHandle(h);
}

TEST_F(IoManager, BufferedControlCarriesInputAndOutput) {
  HANDLE h = open(false);
  char output[8] = {};
  DWORD returned = 0;
  EXPECT_TRUE(DeviceIoControl(h, testdriver::echoReversed, (void*)"abcd", 4, output, sizeof output, &returned, nullptr));
  EXPECT_EQ(returned, 4u);
  EXPECT_EQ(std::string(output, 4), "dcba");

  // An error status fails the call with the mapped error and no bytes.
  EXPECT_FALSE(DeviceIoControl(h, testdriver::echoReversed, (void*)"abcd", 4, output, 2, &returned, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(returned, 0u);
  EXPECT_FALSE(DeviceIoControl(h, 0x12345678, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_FUNCTION);
  CloseHandle(h);
}

TEST_F(IoManager, CommTimeoutsTravelAsTheSerialTimeoutRequests) {
  HANDLE h = open(true);
  COMMTIMEOUTS set = {0xFFFFFFFF, 0xFFFFFFFF, 0, 7, 9};
  EXPECT_TRUE(SetCommTimeouts(h, &set));
  COMMTIMEOUTS got = {};
  EXPECT_TRUE(GetCommTimeouts(h, &got));
  EXPECT_EQ(std::memcmp(&set, &got, sizeof set), 0);
  CloseHandle(h);
}

TEST_F(IoManager, CancelIoCancelsOnlyTheCallingThreadsRequests) {
  HANDLE h = open(true);
  Overlapped mine, theirs;
  EXPECT_FALSE(DeviceIoControl(h, testdriver::pend, nullptr, 0, nullptr, 0, nullptr, &mine.ov));
  std::thread other([&] { DeviceIoControl(h, testdriver::pend, nullptr, 0, nullptr, 0, nullptr, &theirs.ov); });
  other.join();
  ASSERT_EQ(testdriver::pendingControls(), 2u);

  EXPECT_TRUE(CancelIo(h));
  DWORD n;
  EXPECT_FALSE(GetOverlappedResult(h, &mine.ov, &n, TRUE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_OPERATION_ABORTED);
  EXPECT_FALSE(theirs.done());
  EXPECT_EQ(testdriver::pendingControls(), 1u);

  testdriver::completeControls();
  EXPECT_TRUE(GetOverlappedResult(h, &theirs.ov, &n, TRUE));
  CloseHandle(h);
}

TEST_F(IoManager, CleanupComesAtTheLastCloseAndCloseWaitsForTheFilesRequests) {
  HANDLE h = open(true);
  Overlapped o;
  EXPECT_FALSE(ReadFile(h, nullptr, 0, nullptr, &o.ov));
  // A request the driver does not cancel at cleanup keeps the file open.
  Overlapped control;
  EXPECT_FALSE(DeviceIoControl(h, testdriver::pend, nullptr, 0, nullptr, 0, nullptr, &control.ov));
  EXPECT_EQ(testdriver::cleanups(), 0);

  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(testdriver::cleanups(), 1);
  // The driver's cleanup cancelled both of the handle's waiting requests.
  EXPECT_TRUE(o.done());
  EXPECT_TRUE(control.done());
  kmodel::waitForDpcs();
  for (int i = 0; i < 1000 && testdriver::closes() == 0; ++i) Sleep(1);
  EXPECT_EQ(testdriver::closes(), 1);
}

TEST_F(IoManager, CloseFollowsOnlyWhenTheLastRequestCompletes) {
  testdriver::keepControlsAtCleanup(true);
  HANDLE h = open(true);
  Overlapped o;
  EXPECT_FALSE(DeviceIoControl(h, testdriver::pend, nullptr, 0, nullptr, 0, nullptr, &o.ov));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(testdriver::cleanups(), 1);
  EXPECT_EQ(testdriver::closes(), 0);  // the request still holds the file

  testdriver::completeControls();
  EXPECT_EQ(WaitForSingleObject(o.ov.hEvent, 5000), WAIT_OBJECT_0);
  for (int i = 0; i < 5000 && testdriver::closes() == 0; ++i) Sleep(1);
  EXPECT_EQ(testdriver::closes(), 1);
}

TEST_F(IoManager, APendingCreateBlocksCreateFileUntilCompleted) {
  testdriver::holdCreates(true);
  std::atomic<HANDLE> opened{nullptr};
  std::atomic<DWORD> error{0};
  std::thread opener([&] {
    HANDLE h = open(false);
    error = GetLastError();
    opened = h;
  });
  while (testdriver::heldCreates() == 0) std::this_thread::yield();
  Sleep(20);
  EXPECT_EQ(opened.load(), nullptr);  // still blocked
  testdriver::completeHeldCreate(STATUS_SUCCESS);
  opener.join();
  ASSERT_NE(opened.load(), INVALID_HANDLE_VALUE);
  CloseHandle(opened.load());

  // A failed create fails CreateFile with the mapped error, and no cleanup
  // or close follows for it.
  int cleanups = testdriver::cleanups(), closes = testdriver::closes();
  std::thread refused([&] {
    opened = open(false);
    error = GetLastError();
  });
  while (testdriver::heldCreates() == 0) std::this_thread::yield();
  testdriver::completeHeldCreate(STATUS_UNSUCCESSFUL);
  refused.join();
  EXPECT_EQ(opened.load(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(error.load(), (DWORD)ERROR_GEN_FAILURE);
  EXPECT_EQ(testdriver::cleanups(), cleanups);
  EXPECT_EQ(testdriver::closes(), closes);
}

TEST_F(IoManager, OpeningAMissingDeviceFails) {
  HANDLE h = CreateFileA("\\\\.\\NOSUCHDEVICE", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

TEST_F(IoManager, AnEventHandedOverByHandleIsSignalledFromTheKernel) {
  HANDLE h = open(false);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, "ModelTestOpen");
  ASSERT_NE(event, nullptr);
  uint32_t value = (uint32_t)(uintptr_t)event;
  DWORD n;
  EXPECT_TRUE(DeviceIoControl(h, testdriver::signalEvent, &value, 4, nullptr, 0, &n, nullptr));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);

  uint32_t bogus = 0x7ffffffc;
  EXPECT_FALSE(DeviceIoControl(h, testdriver::signalEvent, &bogus, 4, nullptr, 0, &n, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  CloseHandle(event);
  CloseHandle(h);
}

TEST_F(IoManager, ThreadExitCancelsTheThreadsRequests) {
  HANDLE h = open(true);
  struct Work {
    HANDLE file;
    Overlapped o;
  } work;
  work.file = h;
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* w = static_cast<Work*>(p);
        DeviceIoControl(w->file, testdriver::pend, nullptr, 0, nullptr, 0, nullptr, &w->o.ov);
        return 7;
      },
      &work, 0, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(work.o.done());
  EXPECT_EQ(work.o.ov.Internal, (ULONG_PTR)(ULONG)STATUS_CANCELLED);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(thread);
  CloseHandle(h);
}

}  // namespace
