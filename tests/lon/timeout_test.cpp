// Read time-outs on the manual clock, the bulk cancellations, and the trace
// of the time-out DPC.
#include "support.h"

namespace {

using lontest::LonTest;
using lontest::Request;
using Timeouts = LonTest;

TEST_F(Timeouts, AnApplicationReadFailsAfterLonTimeoutAndTheNextWaitsAgain) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Request read;
    EXPECT_FALSE(read.read(port, 64));
    kmodel::advanceClock(499);
    EXPECT_FALSE(read.done());
    kmodel::advanceClock(1);
    ASSERT_TRUE(read.done());
    EXPECT_EQ(read.status(), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(read.count(), 0u);
  }
  EXPECT_NE(lonprobe::traceWord(false, 144), 0u);  // the DPC's stamp
  EXPECT_EQ(lonprobe::traceWord(false, 148), 3u);  // and the step that completed the read
}

TEST_F(Timeouts, DataBeforeTheTimeoutCompletesTheReadAndNoTimeoutFollows) {
  Request read;
  EXPECT_FALSE(read.read(port, 64));
  kmodel::advanceClock(300);
  Request write;
  EXPECT_TRUE(write.write(service, "data"));
  ASSERT_TRUE(read.done());
  EXPECT_EQ(read.status(), STATUS_SUCCESS);
  EXPECT_EQ(read.received(), "data");
  EXPECT_FALSE(lonprobe::device(false).readTimerArmed);
  // The next read gets a whole LonTimeout of its own.
  Request next;
  EXPECT_FALSE(next.read(port, 64));
  kmodel::advanceClock(499);
  EXPECT_FALSE(next.done());
  kmodel::advanceClock(1);
  EXPECT_TRUE(next.done());
}

struct NoTimeout : LonTest {
  int lonTimeout() const override { return 0; }
};

TEST_F(NoTimeout, ALonTimeoutOfZeroWaitsForData) {
  Request read;
  EXPECT_FALSE(read.read(port, 64));
  kmodel::advanceClock(10 * 60 * 1000);
  EXPECT_FALSE(read.done());
  Request write;
  write.write(service, "late");
  ASSERT_TRUE(read.done());
  EXPECT_EQ(read.received(), "late");
}

TEST_F(Timeouts, TheLastCloseFailsTheServicesWaitingRead) {
  Request read;
  EXPECT_FALSE(read.read(service, 2047));
  CloseHandle(port);
  port = INVALID_HANDLE_VALUE;
  ASSERT_TRUE(read.done());
  EXPECT_EQ(read.status(), STATUS_CANCELLED);
}

// Cleanup of A cancels A's read, B's read becomes current, and the cleanup's
// disarming of the timers is made good: B still times out.
TEST_F(Timeouts, CleanupOfOneHandleLeavesTheNextReadItsTimeout) {
  HANDLE b = lontest::openFile(lontest::portName);
  ASSERT_NE(b, INVALID_HANDLE_VALUE);
  Request readA, readB;
  EXPECT_FALSE(readA.read(port, 64));
  EXPECT_FALSE(readB.read(b, 64));
  kmodel::advanceClock(200);
  CloseHandle(port);
  port = INVALID_HANDLE_VALUE;
  ASSERT_TRUE(readA.done());
  EXPECT_EQ(readA.status(), STATUS_CANCELLED);
  EXPECT_FALSE(readB.done());
  EXPECT_TRUE(lonprobe::device(false).readTimerArmed);
  kmodel::advanceClock(499);
  EXPECT_FALSE(readB.done());
  kmodel::advanceClock(1);
  ASSERT_TRUE(readB.done());
  EXPECT_EQ(readB.status(), STATUS_UNSUCCESSFUL);
  CloseHandle(b);
}

TEST_F(Timeouts, WriteClosedCancelsTheServicesUnreadWrite) {
  Request write, read;
  EXPECT_FALSE(write.write(service, "never read"));
  EXPECT_FALSE(read.read(service, 2047));
  EXPECT_TRUE(lontest::control(service, lontest::WriteClosed, nullptr, 0, nullptr, 0).ok);
  ASSERT_TRUE(write.done() && read.done());
  EXPECT_EQ(write.status(), STATUS_CANCELLED);
  EXPECT_EQ(read.status(), STATUS_CANCELLED);
  // Its bytes never reach the application, which holds a connection that is
  // over: its reads fail at once, not after its time-out.
  Request appRead;
  EXPECT_TRUE(appRead.read(port, 64));
  EXPECT_EQ(appRead.status(), STATUS_DEVICE_DOES_NOT_EXIST);
}

// CancelIo of the current read: the next read is current at once, and the
// cancelled read's timer never ends it early.
TEST_F(Timeouts, CancellingTheCurrentReadMakesTheNextCurrentWithItsOwnTimeout) {
  Request current, next;
  EXPECT_FALSE(current.read(port, 64));
  kmodel::advanceClock(400);
  std::thread other([&] { EXPECT_FALSE(next.read(port, 64)); });  // CancelIo spares other threads' requests
  other.join();
  EXPECT_TRUE(CancelIo(port));
  ASSERT_TRUE(current.done());
  EXPECT_EQ(current.status(), STATUS_CANCELLED);
  EXPECT_FALSE(next.done());
  kmodel::advanceClock(100);  // when the cancelled read would have timed out
  EXPECT_FALSE(next.done());
  kmodel::advanceClock(400);
  ASSERT_TRUE(next.done());
  EXPECT_EQ(next.status(), STATUS_UNSUCCESSFUL);
}

// On two processors the read's time-out DPC and a message from the service
// meet: the read completes once, either way, and the message is never lost
// (a read that timed out leaves it to the next read).
TEST_F(Timeouts, ATimeoutMeetingAMessageCompletesTheReadOnceAndLosesNothing) {
  for (int round = 0; round < 300; ++round) {
    Request read;
    EXPECT_FALSE(read.read(port, 64));
    kmodel::holdDpcs(true);
    kmodel::advanceClock(500);  // the time-out's DPC is queued, held back
    std::thread processor([] { kmodel::runQueuedDpcs(); });
    Request write;
    write.write(service, "m");
    processor.join();
    kmodel::holdDpcs(false);
    ASSERT_TRUE(read.done()) << round;
    if (read.status() == STATUS_SUCCESS) {
      EXPECT_EQ(read.received(), "m") << round;
    } else {
      EXPECT_EQ(read.status(), STATUS_UNSUCCESSFUL) << round;
      Request next;
      next.read(port, 64);
      ASSERT_TRUE(next.done()) << round;
      EXPECT_EQ(next.received(), "m") << round;
    }
    ASSERT_TRUE(write.done()) << round;
  }
}

}  // namespace
