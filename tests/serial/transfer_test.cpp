// Bytes between the port and the service device, with the serial time-outs,
// on the manual clock.
#include "support.h"

namespace {

using serialtest::Request;
using serialtest::SerialTest;
using Transfer = SerialTest;

// The service's read is pending before the port writes, so the write's bytes go straight into it.
// Both requests complete inside the WriteFile call, which is why write() reports true and the read
// is already done.
TEST_F(Transfer, AWriteCompletesTheWaitingReadAndItselfInOneCall) {
  Request serviceRead;
  EXPECT_FALSE(serviceRead.read(service, 2048));
  Request write;
  EXPECT_TRUE(write.write(port, "0123456789"));
  EXPECT_EQ(write.count(), 10u);
  ASSERT_TRUE(serviceRead.done());
  EXPECT_EQ(serviceRead.received(), "0123456789");
}

// 3000 bytes overfill the first 2048-byte read, so the write stays pending with 952 bytes left.
// The second read finds them waiting and completes at once, and only then does the write complete
// with its full count.
TEST_F(Transfer, ALongWriteIsTakenByTwoReads) {
  std::string bytes(3000, '\0');
  // The bytes vary, so a slice taken from the wrong offset would not compare equal.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (char)(i * 7);
  Request first;
  EXPECT_FALSE(first.read(service, 2048));
  Request write;
  EXPECT_FALSE(write.write(port, bytes));
  ASSERT_TRUE(first.done());
  EXPECT_EQ(first.received(), bytes.substr(0, 2048));
  EXPECT_FALSE(write.done());
  Request second;
  EXPECT_TRUE(second.read(service, 2048));  // at once, with the rest
  EXPECT_EQ(second.received(), bytes.substr(2048));
  ASSERT_TRUE(write.done());
  EXPECT_EQ(write.count(), 3000u);
}

// The service's write stays pending while its 5 bytes wait in the port's input queue.
// ClearCommError reports them as cbInQue, and the EV_RXCHAR mask set beforehand makes
// WaitCommEvent report them.
TEST_F(Transfer, AServiceWriteWaitsForTheApplicationsRead) {
  ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
  Request write;
  EXPECT_FALSE(write.write(service, "hello"));
  COMSTAT status;
  DWORD errors;
  ASSERT_TRUE(ClearCommError(port, &errors, &status));
  EXPECT_EQ(status.cbInQue, 5u);
  DWORD events = 0;
  ASSERT_TRUE(WaitCommEvent(port, &events, nullptr));
  EXPECT_EQ(events, (DWORD)EV_RXCHAR);
  setPortTimeouts(0, 0, 0);
  Request read;
  // With all-zero time-outs the read waits for its full length, and exactly 5 bytes are queued, so
  // it completes at once and the service's write completes with it.
  EXPECT_TRUE(read.read(port, 5));
  EXPECT_EQ(read.received(), "hello");
  EXPECT_TRUE(write.done());
}

// With interval, multiplier and constant all zero, no timer bounds the read. Four of its ten bytes
// and a minute on the clock leave it pending, and only the remaining six complete it.
TEST_F(Transfer, AllZeroTimeoutsWaitForAFullRead) {
  setPortTimeouts(0, 0, 0);
  Request read;
  EXPECT_FALSE(read.read(port, 10));
  Request w1, w2;
  EXPECT_TRUE(w1.write(service, "abcd"));
  EXPECT_FALSE(read.done());
  kmodel::advanceClock(60000);
  EXPECT_FALSE(read.done());
  EXPECT_TRUE(w2.write(service, "efghij"));
  ASSERT_TRUE(read.done());
  EXPECT_EQ(read.received(), "abcdefghij");
}

TEST_F(Transfer, TheEscapeByteIsFollowedByItsMarkWhereItFits) {
  unsigned char escape = 0xFF;
  ASSERT_TRUE(serialtest::control(port, IOCTL_SERIAL_LSRMST_INSERT, &escape, 1, nullptr, 0).ok);
  // An interval of MAXDWORD with zero multiplier and constant makes each read return at once with
  // whatever is queued.
  setPortTimeouts(MAXDWORD, 0, 0);
  Request write;
  EXPECT_FALSE(write.write(service, "\xFF" "A"));
  Request read;
  EXPECT_TRUE(read.read(port, 10));
  EXPECT_EQ(read.received(), std::string("\xFF\x00" "A", 3));  // three placed, two taken
  EXPECT_TRUE(write.done());

  // The one-byte read gets 0xFF alone, and the next read gets just "B", so the mark that did not
  // fit is dropped rather than kept for later.
  Request last, tail;
  EXPECT_FALSE(write.write(service, "\xFF" "B"));
  EXPECT_TRUE(last.read(port, 1));
  EXPECT_EQ(last.received(), "\xFF");  // no room for the mark after the last byte
  EXPECT_TRUE(tail.read(port, 10));
  EXPECT_EQ(tail.received(), "B");
}

// Worked values: the total limit is 100 × 10 + 100 = 1100 ms. MAXDWORD interval and multiplier
// wait for any byte or the 1000 ms constant. An interval of 40 is checked each millisecond and
// expires at 40. An interval of 2500 is checked once a second, so the first check past it falls at
// 3000.
TEST_F(Transfer, ReadTimeouts) {
  struct Case {
    const char* name;
    DWORD interval, multiplier, constant;
    DWORD readLength;
    std::string sent;      // by the service right after the read started
    uint64_t waitMs;       // no completion before this
    NTSTATUS status;
    std::string received;
  } cases[] = {
      {"total: length x multiplier + constant", 0, 10, 100, 100, "abc", 1100, STATUS_TIMEOUT, "abc"},
      {"any byte or the constant", MAXDWORD, MAXDWORD, 1000, 2048, "", 1000, STATUS_TIMEOUT, ""},
      {"interval below 2000 ticks every millisecond", 40, 0, 0, 100, "ab", 40, STATUS_TIMEOUT, "ab"},
      {"interval from 2000 ticks every second", 2500, 0, 0, 100, "ab", 3000, STATUS_TIMEOUT, "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setPortTimeouts(c.interval, c.multiplier, c.constant);
    Request read, write;
    EXPECT_FALSE(read.read(port, c.readLength));
    if (!c.sent.empty()) {
      EXPECT_TRUE(write.write(service, c.sent));
    }
    // Stepping to one millisecond short of waitMs and then the last millisecond pins the
    // completion to exactly waitMs.
    kmodel::advanceClock(c.waitMs - 1);
    EXPECT_FALSE(read.done());
    kmodel::advanceClock(1);
    ASSERT_TRUE(read.done());
    EXPECT_EQ(read.status(), c.status);
    EXPECT_EQ(read.received(), c.received);
  }
}

// MAXDWORD, 0, 0 completes an empty read at once with 0 bytes. MAXDWORD, MAXDWORD, 0 waits for the
// first byte and completes with just that one.
TEST_F(Transfer, AReturnAtOnceReadTakesWhatIsThere) {
  setPortTimeouts(MAXDWORD, 0, 0);
  Request empty;
  EXPECT_TRUE(empty.read(port, 10));
  EXPECT_EQ(empty.count(), 0u);
  Request anyByte;
  setPortTimeouts(MAXDWORD, MAXDWORD, 0);
  EXPECT_FALSE(anyByte.read(port, 10));
  Request write;
  EXPECT_TRUE(write.write(service, "x"));
  EXPECT_EQ(anyByte.received(), "x");
}

TEST_F(Transfer, WritesCompleteWhenTakenOrTimeOutWithWhatWasTaken) {
  Request zero;
  // A zero-length write completes at once with success.
  EXPECT_TRUE(zero.write(port, ""));
  EXPECT_EQ(zero.status(), STATUS_SUCCESS);

  setPortTimeouts(0, 0, 0, 10, 300);  // 20 bytes: 500 ms
  Request write;
  EXPECT_FALSE(write.write(port, "ABCDEFGHIJKLMNOPQRST"));
  COMMTIMEOUTS serviceTimeouts = {0, 0, 0, 0, 0};
  ASSERT_TRUE(SetCommTimeouts(service, &serviceTimeouts));
  Request take;
  // The service's all-zero time-outs make its 7-byte read wait for 7 bytes, and 7 are already
  // pending, so it completes at once.
  EXPECT_TRUE(take.read(service, 7));
  EXPECT_EQ(take.received(), "ABCDEFG");
  kmodel::advanceClock(499);
  EXPECT_FALSE(write.done());
  kmodel::advanceClock(1);
  ASSERT_TRUE(write.done());
  // The write's total limit is 20 × 10 + 300 = 500 ms. It times out at 500 with only the 7 taken
  // bytes counted.
  EXPECT_EQ(write.status(), STATUS_TIMEOUT);
  EXPECT_EQ(write.count(), 7u);
  COMMTIMEOUTS atOnce = {MAXDWORD, 0, 0, 0, 0};
  ASSERT_TRUE(SetCommTimeouts(service, &atOnce));
  Request rest;
  // The read returns at once, and its empty result shows that a timed-out write leaves none of its
  // untaken bytes queued.
  EXPECT_TRUE(rest.read(service, 2048));
  EXPECT_EQ(rest.count(), 0u);  // nothing of the other 13
}

struct ServiceBeforeItsTimeouts : SerialTest {
  bool serviceSetsTimeouts() const override { return false; }
};

// Without time-outs of its own, the service's read uses a multiplier of MAXULONG. 2048 × (2^32 −
// 1) equals 2^43 − 2048, which wraps to 2^32 − 2048 as a 32-bit value.
TEST_F(ServiceBeforeItsTimeouts, AReadArmsAWrappedTotalTimerAndAMillisecondInterval) {
  Request read;
  EXPECT_FALSE(read.read(service, 2048));
  serialprobe::Timers t = serialprobe::timers(true);
  EXPECT_EQ(t.readTotalMs, 4294965248u);  // 2048 x MAXULONG, modulo 2^32
  EXPECT_TRUE(t.readTotalArmed);
  EXPECT_EQ(t.intervalTickMs, 1u);
  EXPECT_TRUE(t.intervalArmed);
  Request write;
  EXPECT_TRUE(write.write(port, "hi"));
  // The first tick sees the new bytes; the next finds none and the interval
  // of 1 ms elapsed.
  kmodel::advanceClock(1);
  EXPECT_FALSE(read.done());
  kmodel::advanceClock(1);
  ASSERT_TRUE(read.done());
  EXPECT_EQ(read.status(), STATUS_TIMEOUT);  // the interval ended it, with the bytes
  EXPECT_EQ(read.received(), "hi");
}

// Cancelling a read whose 100 ms total timer is armed also disarms that timer.
TEST_F(Transfer, ACancelledReadTakesItsTimersAlong) {
  setPortTimeouts(0, 0, 100);
  Request first;
  EXPECT_FALSE(first.read(port, 10));
  EXPECT_TRUE(CancelIo(port));
  EXPECT_EQ(first.status(), STATUS_CANCELLED);
  serialprobe::Timers t = serialprobe::timers(false);
  EXPECT_FALSE(t.readTotalArmed);
}

// Closing one handle takes only its own requests' time-outs: a read of
// another handle keeps its total time-out (it was left waiting for ever).
TEST_F(Transfer, ClosingOneHandleLeavesAnotherHandlesReadItsTimeout) {
  setPortTimeouts(0, 0, 1000);
  HANDLE other = serialtest::openFile(serialtest::portName);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  Request read;
  EXPECT_FALSE(read.read(other, 10));
  // The other handle's read has a 1000 ms total limit: 400 ms pass before the close, and 599 + 1
  // more bring it to exactly 1000.
  kmodel::advanceClock(400);
  CloseHandle(port);
  // Marking the port closed keeps TearDown from closing it a second time.
  port = INVALID_HANDLE_VALUE;
  kmodel::advanceClock(599);
  EXPECT_FALSE(read.done());
  kmodel::advanceClock(1);
  ASSERT_TRUE(read.done());
  EXPECT_EQ(read.status(), STATUS_TIMEOUT);
  CloseHandle(other);
}

}  // namespace
