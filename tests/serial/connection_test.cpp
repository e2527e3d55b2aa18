// The end of a connection as the application meets it: once the service
// ends the connection while the application still has the port open (its
// station went away), the application's requests fail, under way and new,
// until it closes the port; the next open starts clean. A purge ends the
// writes it empties.
#include <functional>

#include "contract.h"
#include "support.h"

namespace {

using serialtest::control;
using serialtest::Request;

const DWORD WriteClosed = contract::WriteClosed;

struct Connection : serialtest::SerialTest {
  // The application has a read, a write and a wait under way when the
  // service's side of the connection ends; they fail, and so does what it
  // asks after, until it closes the port.
  void expectLost(const std::function<void()>& endConnection) {
    setPortTimeouts(0, 0, 0);
    ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
    Request read, write, wait;
    EXPECT_FALSE(read.read(port, 10));
    EXPECT_FALSE(write.write(port, "nobody takes this"));
    DWORD events = 0;
    EXPECT_FALSE(WaitCommEvent(port, &events, &wait.o.ov));
    endConnection();
    for (Request* r : {&read, &write, &wait}) {
      ASSERT_TRUE(r->done());
      EXPECT_EQ(r->status(), STATUS_DEVICE_DOES_NOT_EXIST);
    }
    Request laterRead, laterWrite;
    EXPECT_TRUE(laterRead.read(port, 10));
    EXPECT_TRUE(laterWrite.write(port, "x"));
    for (Request* r : {&laterRead, &laterWrite}) {
      DWORD n = 0;
      EXPECT_FALSE(GetOverlappedResult(port, &r->o.ov, &n, FALSE));
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_DEV_NOT_EXIST);
    }
    Request laterWait;
    BOOL waited = WaitCommEvent(port, &events, &laterWait.o.ov);
    DWORD error = GetLastError();
    EXPECT_FALSE(waited);
    EXPECT_EQ(error, (DWORD)ERROR_DEV_NOT_EXIST);
    // The settings still answer.
    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    EXPECT_TRUE(GetCommState(port, &dcb));
  }
};

TEST_F(Connection, AWriteClosedWhileTheApplicationHoldsThePortFailsItsRequests) {
  expectLost([&] { ASSERT_TRUE(control(service, WriteClosed, nullptr, 0, nullptr, 0).ok); });
}

TEST_F(Connection, TheServiceGoingAwayFailsTheApplicationsRequests) {
  expectLost([&] {
    CloseHandle(service);
    service = INVALID_HANDLE_VALUE;
  });
}

// Its close ends that: the next open is a connection like any other.
TEST_F(Connection, AfterALostConnectionTheNextOpenStartsANewOne) {
  expectLost([&] { ASSERT_TRUE(control(service, WriteClosed, nullptr, 0, nullptr, 0).ok); });
  CloseHandle(port);
  ResetEvent(openEvent);
  std::thread application([&] { port = serialtest::openFile(serialtest::portName); });
  ASSERT_EQ(WaitForSingleObject(openEvent, 5000), WAIT_OBJECT_0);
  uint32_t connected = 1;
  ASSERT_TRUE(control(service, serialtest::WriteOpened, &connected, 4, nullptr, 0).ok);
  application.join();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  Request serviceRead, write;
  EXPECT_FALSE(serviceRead.read(service, 2048));
  EXPECT_TRUE(write.write(port, "again"));
  EXPECT_EQ(write.status(), STATUS_SUCCESS);
  EXPECT_EQ(serviceRead.received(), "again");
}

// The usual end: the application closes first, the service's WriteClosed
// follows, maybe after the next application's open. That open is a new
// connection, not a lost one.
TEST_F(Connection, AWriteClosedAfterTheApplicationsCloseLeavesTheNextOpenAlone) {
  CloseHandle(port);
  ResetEvent(openEvent);
  std::thread application([&] { port = serialtest::openFile(serialtest::portName); });
  ASSERT_EQ(WaitForSingleObject(openEvent, 5000), WAIT_OBJECT_0);
  ASSERT_TRUE(control(service, WriteClosed, nullptr, 0, nullptr, 0).ok);  // the last connection's
  uint32_t connected = 1;
  ASSERT_TRUE(control(service, serialtest::WriteOpened, &connected, 4, nullptr, 0).ok);
  application.join();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  Request serviceRead, write;
  EXPECT_FALSE(serviceRead.read(service, 2048));
  EXPECT_TRUE(write.write(port, "new"));
  EXPECT_EQ(write.status(), STATUS_SUCCESS);
  EXPECT_EQ(serviceRead.received(), "new");
}

// A first open finds the port as at load, whatever the last application
// changed of its events and modem lines; the settings it made stay.
TEST_F(Connection, AFirstOpenDoesNotInheritTheLastApplicationsEventsOrModemLines) {
  ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
  Request serviceWrite;
  EXPECT_FALSE(serviceWrite.write(service, "unread"));  // records EV_RXCHAR
  ASSERT_TRUE(EscapeCommFunction(port, CLRRTS));          // CTS off
  COMMTIMEOUTS kept = {MAXDWORD, MAXDWORD, 100, 0, 0};
  ASSERT_TRUE(SetCommTimeouts(port, &kept));
  CloseHandle(port);
  ASSERT_TRUE(control(service, WriteClosed, nullptr, 0, nullptr, 0).ok);
  ResetEvent(openEvent);
  std::thread application([&] { port = serialtest::openFile(serialtest::portName); });
  ASSERT_EQ(WaitForSingleObject(openEvent, 5000), WAIT_OBJECT_0);
  uint32_t connected = 1;
  ASSERT_TRUE(control(service, serialtest::WriteOpened, &connected, 4, nullptr, 0).ok);
  application.join();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  DWORD modem = 0;
  ASSERT_TRUE(GetCommModemStatus(port, &modem));
  EXPECT_EQ(modem, (DWORD)(MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON));
  Request wait;
  DWORD events = 0;
  EXPECT_FALSE(WaitCommEvent(port, &events, &wait.o.ov));  // nothing of the last connection fires it
  COMMTIMEOUTS now = {};
  ASSERT_TRUE(GetCommTimeouts(port, &now));
  EXPECT_EQ(now.ReadTotalTimeoutConstant, 100u);
  CancelIo(port);
}

// A purge of what is still to be handed over ends the write that holds it:
// the rest counts as written, and the next write starts at once.
TEST_F(Connection, APurgeEndsTheWriteItEmptiesAndTheNextOneFlows) {
  Request serviceWrite, nextServiceWrite, portWrite, nextPortWrite;
  EXPECT_FALSE(serviceWrite.write(service, "abcdef"));
  EXPECT_FALSE(nextServiceWrite.write(service, "ghi"));
  EXPECT_FALSE(portWrite.write(port, "xyz"));
  EXPECT_FALSE(nextPortWrite.write(port, "uvw"));

  EXPECT_TRUE(PurgeComm(port, PURGE_RXCLEAR));
  ASSERT_TRUE(serviceWrite.done());
  EXPECT_EQ(serviceWrite.status(), STATUS_SUCCESS);
  EXPECT_EQ(serviceWrite.count(), 6u);  // the service does not offer the rest again
  setPortTimeouts(MAXDWORD, 0, 0);
  Request read;
  EXPECT_TRUE(read.read(port, 10));
  EXPECT_EQ(read.received(), "ghi");  // the next write's bytes, not the purged ones
  EXPECT_TRUE(nextServiceWrite.done());

  EXPECT_TRUE(PurgeComm(port, PURGE_TXCLEAR));
  ASSERT_TRUE(portWrite.done());
  EXPECT_EQ(portWrite.status(), STATUS_SUCCESS);
  EXPECT_EQ(portWrite.count(), 3u);
  Request serviceRead;
  EXPECT_TRUE(serviceRead.read(service, 2048));
  EXPECT_EQ(serviceRead.received(), "uvw");
}

// A wait for bytes after a purge is answered by the service's next write
// (it used to queue behind the emptied one for the rest of the session).
TEST_F(Connection, AfterAPurgeTheNextBytesWakeAWaitForThem) {
  ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
  Request serviceWrite, firstWait;
  EXPECT_FALSE(serviceWrite.write(service, "abcdef"));
  DWORD events = 0;
  EXPECT_TRUE(WaitCommEvent(port, &events, &firstWait.o.ov) || firstWait.done());
  EXPECT_TRUE(PurgeComm(port, PURGE_RXCLEAR));
  Request wait, next;
  EXPECT_FALSE(WaitCommEvent(port, &events, &wait.o.ov));
  EXPECT_FALSE(next.write(service, "more"));
  ASSERT_TRUE(wait.done());
  EXPECT_EQ(events, (DWORD)EV_RXCHAR);
  CancelIo(service);
}

}  // namespace
