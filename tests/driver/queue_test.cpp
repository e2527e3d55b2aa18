// Request queues, cancellation and timers, through the test engine.
#include "support.h"

namespace {

using drivertest::FrameworkTest;
using platformtest::Overlapped;
using Queues = FrameworkTest;

// Starts an overlapped read (or write) of `length` bytes on another
// thread, so that CancelIo on the calling thread leaves it alone.
struct Request {
  Overlapped o;
  char buffer[64];
  void read(HANDLE h, DWORD length) { EXPECT_FALSE(ReadFile(h, buffer, length, nullptr, &o.ov)); }
  void write(HANDLE h, DWORD length) { EXPECT_FALSE(WriteFile(h, buffer, length, nullptr, &o.ov)); }
  void readFromOtherThread(HANDLE h, DWORD length) { std::thread([&] { read(h, length); }).join(); }
  void writeFromOtherThread(HANDLE h, DWORD length) { std::thread([&] { write(h, length); }).join(); }
  NTSTATUS status() const { return (NTSTATUS)(ULONG)o.ov.Internal; }
};

TEST_F(Queues, AWaitingWriteCancelledBehindTheCurrentOne) {
  HANDLE port = openPort();
  Request first, second;
  first.writeFromOtherThread(port, 11);
  second.write(port, 22);
  EXPECT_EQ(engine::currentLength(false, engine::Writes), 11u);
  EXPECT_TRUE(CancelIo(port));  // this thread's: the waiting second write
  EXPECT_TRUE(second.o.done());
  EXPECT_EQ(second.status(), STATUS_CANCELLED);
  EXPECT_FALSE(first.o.done());
  EXPECT_EQ(engine::started(false, engine::Writes), (std::vector<ULONG>{11}));
  EXPECT_TRUE(engine::finish(false, engine::Writes, STATUS_SUCCESS));
  EXPECT_EQ(first.status(), STATUS_SUCCESS);
  CloseHandle(port);
}

TEST_F(Queues, CancellingTheCurrentReadStartsTheNextBeforeCompletingIt) {
  HANDLE port = openPort();
  Request first, second;
  first.read(port, 11);
  second.readFromOtherThread(port, 22);
  EXPECT_TRUE(engine::readCursorSet(false));
  EXPECT_TRUE(CancelIo(port));
  EXPECT_EQ(first.status(), STATUS_CANCELLED);
  EXPECT_EQ(engine::started(false, engine::Reads), (std::vector<ULONG>{11, 22}));
  EXPECT_TRUE(engine::previousWasPendingAtLastStart(false, engine::Reads));
  EXPECT_EQ(engine::currentLength(false, engine::Reads), 22u);
  EXPECT_TRUE(engine::finish(false, engine::Reads, STATUS_SUCCESS));
  EXPECT_FALSE(engine::readCursorSet(false));
  CloseHandle(port);
}

TEST_F(Queues, CleanupOfOneHandleKeepsTheOthersRequestsInOrder) {
  HANDLE a = openPort();
  HANDLE b = drivertest::openFile(drivertest::portName);
  HANDLE c = drivertest::openFile(drivertest::portName);
  Request r1, r2, r3, r4, r5;
  r1.read(a, 1);
  r2.read(b, 2);
  r3.read(a, 3);
  r4.read(c, 4);
  r5.read(b, 5);
  CloseHandle(a);  // cleanup cancels a's current read and its waiting one
  EXPECT_EQ(r1.status(), STATUS_CANCELLED);
  EXPECT_EQ(r3.status(), STATUS_CANCELLED);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(engine::finish(false, engine::Reads, STATUS_SUCCESS));
  EXPECT_EQ(engine::started(false, engine::Reads), (std::vector<ULONG>{1, 2, 4, 5}));
  EXPECT_EQ(r5.status(), STATUS_SUCCESS);
  CloseHandle(b);
  CloseHandle(c);
}

TEST_F(Queues, AStartRoutineThatFindsItsRequestCancelledLeavesItToTheCancelRoutine) {
  HANDLE port = openPort();
  engine::cancelNextBeforeClaim();
  Request cancelled, next;
  cancelled.read(port, 7);
  EXPECT_EQ(WaitForSingleObject(cancelled.o.ov.hEvent, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(cancelled.status(), STATUS_CANCELLED);
  next.read(port, 8);  // the queue goes on
  EXPECT_EQ(engine::currentLength(false, engine::Reads), 8u);
  EXPECT_TRUE(engine::finish(false, engine::Reads, STATUS_SUCCESS));
  EXPECT_EQ(engine::started(false, engine::Reads), (std::vector<ULONG>{7, 8}));
  CloseHandle(port);
}

TEST_F(Queues, ARequestLeavingTheQueueTakesItsTimerWithIt) {
  HANDLE port = openPort();
  engine::setReadTimer(100);
  Request first, second;
  first.read(port, 1);
  kmodel::advanceClock(50);
  EXPECT_TRUE(engine::finish(false, engine::Reads, STATUS_SUCCESS));
  engine::setReadTimer(0);
  second.read(port, 2);  // no timer of its own
  kmodel::advanceClock(500);
  EXPECT_FALSE(second.o.done());
  EXPECT_EQ(engine::timeoutsActedOn(), 0);
  EXPECT_TRUE(engine::finish(false, engine::Reads, STATUS_SUCCESS));
  CloseHandle(port);
}

TEST_F(Queues, ADpcLeftFromAnEarlierArmingChangesNothing) {
  HANDLE port = openPort();
  engine::setReadTimer(100);
  Request first, second;
  first.read(port, 1);
  kmodel::holdDpcs(true);
  kmodel::advanceClock(100);  // expired: the DPC is queued, not yet run
  EXPECT_TRUE(engine::finish(false, engine::Reads, STATUS_SUCCESS));
  second.read(port, 2);  // arms the same timer again
  kmodel::runQueuedDpcs();
  kmodel::holdDpcs(false);
  EXPECT_FALSE(second.o.done());
  EXPECT_EQ(engine::timeoutsActedOn(), 0);
  kmodel::advanceClock(99);
  EXPECT_FALSE(second.o.done());
  kmodel::advanceClock(1);  // its own expiry
  EXPECT_TRUE(second.o.done());
  EXPECT_EQ(second.status(), STATUS_TIMEOUT);
  EXPECT_EQ(engine::timeoutsActedOn(), 1);
  CloseHandle(port);
}

#if !FRAMEWORK_LON
TEST_F(Queues, CleanupOfOneHandleLeavesAnotherHandlesWaitOnMask) {
  HANDLE a = openPort();
  HANDLE b = drivertest::openFile(drivertest::portName);
  Overlapped wait;
  DWORD events;
  EXPECT_FALSE(DeviceIoControl(a, IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, &events, 4, nullptr, &wait.ov));
  CloseHandle(b);
  EXPECT_FALSE(wait.done());
  CloseHandle(a);
  EXPECT_TRUE(wait.done());
  EXPECT_EQ((NTSTATUS)(ULONG)wait.ov.Internal, STATUS_CANCELLED);
}
#endif

TEST_F(Queues, WriteClosedCancelsEverythingTheServiceHasQueued) {
  HANDLE port = openPort();
  Request r1, r2, w1, w2;
  r1.read(service, 2048);
  r2.read(service, 2048);
  w1.write(service, 5);
  w2.write(service, 6);
  EXPECT_TRUE(drivertest::control(service, drivertest::WriteClosed, nullptr, 0));
  for (Request* r : {&r1, &r2, &w1, &w2}) EXPECT_EQ(r->status(), STATUS_CANCELLED);
  // Nothing queued: still a success.
  EXPECT_TRUE(drivertest::control(service, drivertest::WriteClosed, nullptr, 0));
  CloseHandle(port);
}

}  // namespace
