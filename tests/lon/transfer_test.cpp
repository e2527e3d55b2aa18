// The transfer engine: message blocks between the port and the service
// device, and the load values of the pair.
#include "support.h"

namespace {

using lontest::LonTest;
using lontest::Request;
using Transfer = LonTest;

TEST_F(Transfer, AWholeWriteReachesALargerServiceRead) {
  Request write, read;
  EXPECT_FALSE(write.write(port, std::string(300, 'w')));
  EXPECT_TRUE(read.read(service, 2047));
  EXPECT_EQ(read.status(), STATUS_SUCCESS);
  EXPECT_EQ(read.received(), std::string(300, 'w'));
  ASSERT_TRUE(write.done());
  EXPECT_EQ(write.status(), STATUS_SUCCESS);
  EXPECT_EQ(write.count(), 300u);
}

TEST_F(Transfer, ALongWriteIsTakenBySeveralShortReads) {
  const std::string bytes = "abcdefghijklmnopqrst";
  Request write;
  EXPECT_FALSE(write.write(service, bytes));
  std::string got;
  for (DWORD expected : {8u, 8u, 4u}) {
    EXPECT_FALSE(write.done());
    Request read;
    EXPECT_TRUE(read.read(port, 8));
    EXPECT_EQ(read.count(), expected);
    got += read.received();
  }
  EXPECT_EQ(got, bytes);
  ASSERT_TRUE(write.done());
  EXPECT_EQ(write.count(), 20u);
}

TEST_F(Transfer, AReadNeverSpansTwoWrites) {
  Request first, second;
  first.write(port, std::string(10, '1'));
  second.write(port, std::string(10, '2'));
  Request read1, read2;
  EXPECT_TRUE(read1.read(service, 100));
  EXPECT_EQ(read1.received(), std::string(10, '1'));
  EXPECT_TRUE(read2.read(service, 100));
  EXPECT_EQ(read2.received(), std::string(10, '2'));
  EXPECT_TRUE(first.done() && second.done());
}

// A write of no bytes is a message of none, carried as any other: it waits
// for a read, which takes it whole and completes with no bytes, and the
// message behind it comes with the next read.
TEST_F(Transfer, ZeroLengthWritesAndReads) {
  for (bool fromPort : {true, false}) {
    SCOPED_TRACE(fromPort ? "to the service" : "to the application");
    HANDLE writer = fromPort ? port : service, reader = fromPort ? service : port;
    Request empty, after;
    EXPECT_FALSE(empty.write(writer, ""));
    EXPECT_FALSE(after.write(writer, "abc"));
    Request first, second;
    EXPECT_TRUE(first.read(reader, 100));
    EXPECT_EQ(first.status(), STATUS_SUCCESS);
    EXPECT_EQ(first.count(), 0u);
    ASSERT_TRUE(empty.done());
    EXPECT_EQ(empty.status(), STATUS_SUCCESS);
    EXPECT_EQ(empty.count(), 0u);
    EXPECT_TRUE(second.read(reader, 100));
    EXPECT_EQ(second.received(), "abc");
    EXPECT_TRUE(after.done());
  }
  // The service's empty read completes at once.
  Request serviceRead;
  EXPECT_TRUE(serviceRead.read(service, 0));
  EXPECT_EQ(serviceRead.status(), STATUS_SUCCESS);

  // The port's empty read completes at once while the service's write still
  // has bytes to give, and leaves them there.
  Request write;
  write.write(service, "xyz");
  Request empty;
  EXPECT_TRUE(empty.read(port, 0));
  EXPECT_EQ(empty.status(), STATUS_SUCCESS);
  Request read;
  EXPECT_TRUE(read.read(port, 10));
  EXPECT_EQ(read.received(), "xyz");

  // Otherwise it waits, and ends with 0 bytes when the next write starts.
  Request waiting;
  EXPECT_FALSE(waiting.read(port, 0));
  Request next;
  next.write(service, "q");
  ASSERT_TRUE(waiting.done());
  EXPECT_EQ(waiting.status(), STATUS_SUCCESS);
  EXPECT_EQ(waiting.count(), 0u);
  Request rest;
  EXPECT_TRUE(rest.read(port, 10));
  EXPECT_EQ(rest.received(), "q");
}

TEST_F(Transfer, LoadSetsTheFixedTimeoutsAndTheSignatures) {
  lonprobe::Device p = lonprobe::device(false), s = lonprobe::device(true);
  EXPECT_EQ(p.readIntervalTimeout, 0u);
  EXPECT_EQ(p.readTotalMultiplier, 0u);
  EXPECT_EQ(p.readTotalConstant, 500u);  // LonTimeout absent
  EXPECT_EQ(s.readIntervalTimeout, MAXULONG);
  EXPECT_EQ(s.readTotalMultiplier, MAXULONG);
  EXPECT_EQ(s.readTotalConstant, 0u);
  EXPECT_EQ(lonprobe::traceText(false, 0, 25), std::string("BRELKIN DEBUG BUFFER LON\0", 25));
  EXPECT_EQ(lonprobe::traceText(true, 0, 26), std::string("BRELKIN DEBUG BUFFER BROX\0", 26));

  // A waiting service read's time-out wraps to about 49.7 days.
  Request read;
  EXPECT_FALSE(read.read(service, 2047));
  s = lonprobe::device(true);
  EXPECT_TRUE(s.readTimerArmed);
  EXPECT_EQ(s.readTotalMs, 4294965249u);
  CancelIo(service);  // the request's record must outlive it
  EXPECT_TRUE(read.done());
}

TEST_F(Transfer, TwoApplicationsAndARefusalLeaveThePortOpenForTheSecond) {
  CloseHandle(port);
  port = INVALID_HANDLE_VALUE;
  HANDLE first = INVALID_HANDLE_VALUE;
  DWORD error = 0;
  ResetEvent(openEvent);
  std::thread application([&] {
    first = lontest::openFile(lontest::portName);
    error = GetLastError();
  });
  ASSERT_EQ(WaitForSingleObject(openEvent, 5000), WAIT_OBJECT_0);
  HANDLE second = lontest::openFile(lontest::portName);  // at once
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  EXPECT_EQ(lonprobe::device(false).openCount, 2u);
  EXPECT_TRUE(lontest::writeOpened(service, 0));
  application.join();
  EXPECT_EQ(first, INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, (DWORD)ERROR_OPERATION_ABORTED);  // STATUS_CANCELLED
  EXPECT_EQ(lonprobe::device(false).openCount, 1u);
  // Any device control on the port is refused.
  DWORD value = 0;
  EXPECT_EQ(lontest::control(second, 0x1B0004, &value, 4, nullptr, 0).error, (DWORD)ERROR_INVALID_PARAMETER);
  CloseHandle(second);
}

}  // namespace
