// Each check of the model's verifier stops the program with a message that
// names the fault.
#include "support.h"

namespace {

using platformtest::KernelTest;

// Each test boots the model through KernelTest and expects one send, or the tear-down, to end the
// process with the verifier's message.
struct Verifier : KernelTest {
  void SetUp() override {
    // The threadsafe style runs the death test in a freshly started copy of the test program
    // instead of a fork of the running process. It is set before the model boots.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    KernelTest::SetUp();
  }
  // Sends a control code on a fresh synchronous handle.
  static void send(ULONG code) {
    HANDLE h = open(false);
    // This 4-byte output buffer is the size named in the completeTooLong test's message.
    char out[4];
    DWORD n;
    DeviceIoControl(h, code, nullptr, 0, out, sizeof out, &n, nullptr);
    // Closing the handle keeps sends that do not die, such as lockAThenB, from leaving a file open
    // at tear-down.
    CloseHandle(h);
  }
};

TEST_F(Verifier, RequestCompletedTwice) {
  EXPECT_DEATH(send(testdriver::completeTwice), "request #[0-9]+ \\(IRP_MJ_DEVICE_CONTROL.*completed twice");
}

TEST_F(Verifier, RequestCompletedWithACancelRoutine) {
  EXPECT_DEATH(send(testdriver::completeWithCancelRoutine), "completed while it still has a cancel routine");
}

TEST_F(Verifier, DispatchReturnsWithoutCompleting) {
  EXPECT_DEATH(send(testdriver::returnWithoutCompleting),
               "returned 0x00000000 for request #[0-9]+ .* without completing it");
}

TEST_F(Verifier, DispatchPendsWithoutMarking) {
  EXPECT_DEATH(send(testdriver::pendWithoutMarking), "STATUS_PENDING .* without marking it pending");
}

TEST_F(Verifier, DpcLevelLockTakenAtPassiveLevel) {
  EXPECT_DEATH(send(testdriver::dpcLockAtPassive), "KefAcquireSpinLockAtDpcLevel .* at IRQL 0");
}

TEST_F(Verifier, SpinLockReleasedAtTheWrongIrql) {
  EXPECT_DEATH(send(testdriver::releaseAtHighLevel), "KfReleaseSpinLock of the spin lock at offset 0 of the "
                                                     "extension of \\\\Device\\\\ModelTest0 at IRQL 31");
}

TEST_F(Verifier, LockOrderInversion) {
  // Records the order A before B, so the reverse order in the next send is what the model reports.
  send(testdriver::lockAThenB);  // fine by itself
  EXPECT_DEATH(send(testdriver::lockBThenA), "lock order inversion");
}

TEST_F(Verifier, InformationLargerThanTheCallersBuffer) {
  EXPECT_DEATH(send(testdriver::completeTooLong), "Information 5, more than the caller's 4-byte buffer");
}

TEST_F(Verifier, RequestsOutstandingAtTearDown) {
  // pendForever is CTL_CODE(0x8000, 0x812, METHOD_BUFFERED, FILE_ANY_ACCESS): 0x8000 << 16 plus
  // 0x812 << 2 gives the 0x80002048 in the message. The request has no cancel routine and is never
  // completed, so it is still outstanding when shutdown runs.
  EXPECT_DEATH(
      {
        HANDLE h = open(true);
        OVERLAPPED ov = {};
        DeviceIoControl(h, testdriver::pendForever, nullptr, 0, nullptr, 0, nullptr, &ov);
        kmodel::shutdown();
      },
      "1 request\\(s\\) still outstanding at tear-down:\n  request #[0-9]+ \\(IRP_MJ_DEVICE_CONTROL 0x80002048 on "
      "\\\\Device\\\\ModelTest0");
}

// The handle from open(false) is never closed, so shutdown finds one file still open on the
// device.
TEST_F(Verifier, FilesLeftOpenAtTearDown) {
  EXPECT_DEATH(
      {
        open(false);
        kmodel::shutdown();
      },
      "1 file\\(s\\) still open on \\\\Device\\\\ModelTest0");
}

}  // namespace
