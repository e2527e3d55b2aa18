// The control channel: the open handshake and the private control codes.
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "support.h"

namespace {

using drivertest::control;
using drivertest::FrameworkTest;
using drivertest::writeOpened;
using Channel = FrameworkTest;

TEST_F(Channel, TheFirstOpenIsHeldUntilTheServiceConnects) {
  HANDLE first = openPort(1);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  EXPECT_EQ(engine::openCount(), 1u);
  EXPECT_FALSE(engine::openHeld());
  // Later opens succeed at once; the service is not told.
  HANDLE second = drivertest::openFile(drivertest::portName);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  EXPECT_EQ(WaitForSingleObject(openEvent, 0), WAIT_TIMEOUT);
  EXPECT_EQ(engine::openCount(), 2u);
  CloseHandle(second);
  CloseHandle(first);
  EXPECT_EQ(engine::openCount(), 0u);
}

TEST_F(Channel, AnOpenRefusedByTheServiceFailsWithTheBuildsStatus) {
  HANDLE refused = openPort(0);
  EXPECT_EQ(refused, INVALID_HANDLE_VALUE);
  EXPECT_EQ(engine::openCount(), 0u);
  EXPECT_FALSE(engine::openHeld());
}

TEST_F(Channel, ARefusalWhileAnotherOpenSucceededLeavesThePortOpen) {
  std::atomic<HANDLE> first{nullptr};
  std::atomic<DWORD> error{0};
  std::thread application([&] {
    first = drivertest::openFile(drivertest::portName);
    error = GetLastError();
  });
  ASSERT_EQ(WaitForSingleObject(openEvent, 5000), WAIT_OBJECT_0);
  HANDLE second = drivertest::openFile(drivertest::portName);  // at once
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  EXPECT_EQ(engine::openCount(), 2u);
  EXPECT_TRUE(writeOpened(service, 0));
  application.join();
  EXPECT_EQ(first.load(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(error.load(), drivertest::refusedOpenError);
  EXPECT_EQ(engine::openCount(), 1u);
  CloseHandle(second);
}

TEST_F(Channel, AnOpenBeforeAnyEventIsHeldUntilAnswered) {
  CloseHandle(service);
  engine::unload();
  ASSERT_EQ(engine::load(), STATUS_SUCCESS);
  service = drivertest::openFile(drivertest::serviceName);
  std::atomic<HANDLE> opened{nullptr};
  std::thread application([&] { opened = drivertest::openFile(drivertest::portName); });
  while (!engine::openHeld()) Sleep(1);
  EXPECT_EQ(WaitForSingleObject(openEvent, 0), WAIT_TIMEOUT);  // nobody handed it over
  EXPECT_TRUE(writeOpened(service, 1));
  application.join();
  ASSERT_NE(opened.load(), INVALID_HANDLE_VALUE);
  CloseHandle(opened.load());
}

TEST_F(Channel, TheLastCloseFailsTheServicesWaitingRead) {
  HANDLE a = openPort();
  HANDLE b = drivertest::openFile(drivertest::portName);
  platformtest::Overlapped read;
  char buffer[16];
  EXPECT_FALSE(ReadFile(service, buffer, sizeof buffer, nullptr, &read.ov));
  CloseHandle(b);
  EXPECT_FALSE(read.done());  // another handle is still open
  CloseHandle(a);
  EXPECT_TRUE(read.done());
  EXPECT_EQ((NTSTATUS)(ULONG)read.ov.Internal, STATUS_CANCELLED);
}

// A read that reaches the service device after the last close (the service
// was between two reads then) would wait for bytes nobody sends, while the
// next open waits for the service: it fails at once instead.
TEST_F(Channel, AServiceReadAfterTheLastCloseFailsAtOnce) {
  char buffer[16];
  platformtest::Overlapped before;
  EXPECT_FALSE(ReadFile(service, buffer, sizeof buffer, nullptr, &before.ov));
  EXPECT_TRUE(before.done());  // no application has opened the port yet
  EXPECT_EQ((NTSTATUS)(ULONG)before.ov.Internal, STATUS_CANCELLED);

  CloseHandle(openPort());
  platformtest::Overlapped after;
  EXPECT_FALSE(ReadFile(service, buffer, sizeof buffer, nullptr, &after.ov));
  EXPECT_TRUE(after.done());
  EXPECT_EQ((NTSTATUS)(ULONG)after.ov.Internal, STATUS_CANCELLED);

  // With the port open again, reads wait as before.
  HANDLE port = openPort();
  platformtest::Overlapped waiting;
  EXPECT_FALSE(ReadFile(service, buffer, sizeof buffer, nullptr, &waiting.ov));
  EXPECT_FALSE(waiting.done());
  CloseHandle(port);
  EXPECT_TRUE(waiting.done());
}

TEST_F(Channel, MalformedControlRequestsAreRefused) {
  uint32_t value = 1;
  EXPECT_FALSE(control(service, drivertest::WriteHandle, &value, 2));  // short
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(control(service, drivertest::WriteOpened, nullptr, 0));  // empty
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(writeOpened(service, 1));  // nothing held: succeeds, changes nothing
  // A handle of something other than an event is refused.
  uint32_t notAnEvent = (uint32_t)(uintptr_t)service;
  EXPECT_FALSE(control(service, drivertest::WriteHandle, &notAnEvent, 4));
  uint32_t noHandle = 0x7ffffff0;
  EXPECT_FALSE(control(service, drivertest::WriteHandle, &noHandle, 4));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_TRUE(engine::eventReferenced());  // the earlier event stays
  EXPECT_FALSE(control(service, 0x80000014, nullptr, 0));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  // The private codes mean nothing on the port device.
  HANDLE port = openPort();
  EXPECT_FALSE(control(port, drivertest::WriteClosed, nullptr, 0));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  CloseHandle(port);
}

// Only an event is taken, whatever the object's first bytes look like: a
// host file whose descriptor is 256 begins with the byte 0, the header type
// of a notification event (taken for one, it was later signalled).
TEST_F(Channel, WriteHandleTakesOnlyAnEvent) {
  std::vector<int> fillers;
  for (int fd = ::open("/dev/null", O_RDONLY); fd >= 0; fd = ::open("/dev/null", O_RDONLY)) {
    fillers.push_back(fd);
    if (fd >= 255) break;
  }
  HANDLE file = CreateFileA("/dev/null", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  for (int fd : fillers) ::close(fd);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  uint32_t value = (uint32_t)(uintptr_t)file;
  EXPECT_FALSE(control(service, drivertest::WriteHandle, &value, 4));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);  // STATUS_OBJECT_TYPE_MISMATCH
  CloseHandle(file);
  HANDLE port = openPort(1);  // the open event handed over before still serves
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  CloseHandle(port);
}

TEST_F(Channel, TheEventReferenceIsReleasedWhenReplacedAndAtUnload) {
  EXPECT_EQ(kmodel::handleReferences(openEvent), 2);  // the handle's and the driver's
  HANDLE other = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  uint32_t value = (uint32_t)(uintptr_t)other;
  EXPECT_TRUE(control(service, drivertest::WriteHandle, &value, 4));
  EXPECT_EQ(kmodel::handleReferences(openEvent), 1);
  EXPECT_EQ(kmodel::handleReferences(other), 2);
  CloseHandle(service);
  service = INVALID_HANDLE_VALUE;
  engine::unload();
  EXPECT_EQ(kmodel::handleReferences(other), 1);
  CloseHandle(other);
  ASSERT_EQ(engine::load(), STATUS_SUCCESS);
}

// Holds the thread that completes an open up for a moment after the
// completion, as a preemption there would.
void pauseAfterCreate(int major, void*) {
  if (major == drivertest::majorCreate) Sleep(2);
}

// An application that tries again at once after a refusal is held again
// every time: the refused open is no longer counted when it returns, even
// if the service's thread is held up right after completing it.
TEST_F(Channel, ARefusedOpenRetriedAtOnceIsHeldAgainEveryTime) {
  kmodel::setCompletionHook(pauseAfterCreate, nullptr);
  const int rounds = 300;
  std::atomic<int> letThrough{0};
  std::atomic<bool> done{false};
  std::thread application([&] {
    for (int i = 0; i < rounds; ++i) {
      HANDLE h = drivertest::openFile(drivertest::portName);
      if (h != INVALID_HANDLE_VALUE) {
        ++letThrough;
        CloseHandle(h);
      }
    }
    done = true;
  });
  // The service refuses every open it is told of, until the application
  // has made all its attempts.
  while (!done) {
    if (WaitForSingleObject(openEvent, 20) == WAIT_OBJECT_0) {
      ResetEvent(openEvent);
      EXPECT_TRUE(writeOpened(service, 0));
    }
  }
  application.join();
  kmodel::setCompletionHook(nullptr, nullptr);
  EXPECT_EQ(letThrough.load(), 0) << "of " << rounds << " immediate retries";
  EXPECT_EQ(engine::openCount(), 0u);
}

// The service's handle goes away (the service died or stopped) while an
// open is held: the open fails as if refused, and a service that starts
// again finds the port as at load.
TEST_F(Channel, CleanupOfTheServicesHandleEndsAHeldOpen) {
  std::atomic<HANDLE> opened{nullptr};
  std::atomic<DWORD> error{0};
  std::thread application([&] {
    opened = drivertest::openFile(drivertest::portName);
    error = GetLastError();
  });
  ASSERT_EQ(WaitForSingleObject(openEvent, 5000), WAIT_OBJECT_0);
  ResetEvent(openEvent);
  CloseHandle(service);
  service = INVALID_HANDLE_VALUE;
  application.join();
  EXPECT_EQ(opened.load(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(error.load(), drivertest::refusedOpenError);
  EXPECT_EQ(engine::openCount(), 0u);
  EXPECT_FALSE(engine::openHeld());

  service = drivertest::openFile(drivertest::serviceName);
  uint32_t handle = (uint32_t)(uintptr_t)openEvent;
  ASSERT_TRUE(control(service, drivertest::WriteHandle, &handle, 4));
  HANDLE port = openPort(1);  // held and answered as the first open of all
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  CloseHandle(port);
}

// Another handle on the service device is not the service: its cleanup ends
// nothing of the service's connection (the LON build still ends a held open
// at any service handle's cleanup).
TEST_F(Channel, CleanupOfAnotherServiceHandleLeavesTheConnection) {
  HANDLE port = openPort(1);
  HANDLE stray = drivertest::openFile(drivertest::serviceName);
  CloseHandle(stray);
  char buffer[16];
  platformtest::Overlapped read;
  EXPECT_FALSE(ReadFile(service, buffer, sizeof buffer, nullptr, &read.ov));
  EXPECT_FALSE(read.done());  // waits for the application's bytes as before
  CloseHandle(port);
  EXPECT_TRUE(read.done());
}

// An application that gives up its held open (here CancelSynchronousIo, as
// a program may; a thread or process that ends does the same): the open
// fails, is not counted, and the service's late answer connects nothing.
TEST_F(Channel, AHeldOpenCanBeCancelled) {
  struct Opening {
    HANDLE opened = nullptr;
    DWORD error = 0;
  } opening;
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        Opening* o = static_cast<Opening*>(p);
        o->opened = drivertest::openFile(drivertest::portName);
        o->error = GetLastError();
        return 0;
      },
      &opening, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(openEvent, 5000), WAIT_OBJECT_0);
  ResetEvent(openEvent);
  while (!engine::openHeld()) Sleep(1);
  EXPECT_TRUE(CancelSynchronousIo(thread));
  ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_EQ(opening.opened, INVALID_HANDLE_VALUE);
  EXPECT_EQ(opening.error, (DWORD)ERROR_OPERATION_ABORTED);
  EXPECT_EQ(engine::openCount(), 0u);
  EXPECT_FALSE(engine::openHeld());

  EXPECT_TRUE(writeOpened(service, 1));  // too late: nothing to connect
  char buffer[16];
  platformtest::Overlapped read;
  EXPECT_FALSE(ReadFile(service, buffer, sizeof buffer, nullptr, &read.ov));
  EXPECT_TRUE(read.done());
  EXPECT_EQ((NTSTATUS)(ULONG)read.ov.Internal, STATUS_CANCELLED);

  HANDLE port = openPort(1);  // the next open is held and connects
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  CloseHandle(port);
}

// The application closes and opens again before the service has taken the
// old connection down: the service's reads and writes of the old connection
// fail although the port is counted open again, until the service has sent
// WriteClosed and answered the new open.
TEST_F(Channel, AReopenIsNotTakenForTheConnectionThatTheCloseEnded) {
  CloseHandle(openPort(1));
  std::atomic<HANDLE> reopened{nullptr};
  std::thread application([&] { reopened = drivertest::openFile(drivertest::portName); });
  ASSERT_EQ(WaitForSingleObject(openEvent, 5000), WAIT_OBJECT_0);
  ResetEvent(openEvent);
  EXPECT_EQ(engine::openCount(), 1u);

  char buffer[16];
  platformtest::Overlapped read, write;
  EXPECT_FALSE(ReadFile(service, buffer, sizeof buffer, nullptr, &read.ov));
  EXPECT_TRUE(read.done());
  EXPECT_EQ((NTSTATUS)(ULONG)read.ov.Internal, STATUS_CANCELLED);
  EXPECT_FALSE(WriteFile(service, "old", 3, nullptr, &write.ov));
  EXPECT_TRUE(write.done());
  EXPECT_EQ((NTSTATUS)(ULONG)write.ov.Internal, STATUS_CANCELLED);

  EXPECT_TRUE(control(service, drivertest::WriteClosed, nullptr, 0));
  EXPECT_TRUE(writeOpened(service, 1));
  application.join();
  ASSERT_NE(reopened.load(), INVALID_HANDLE_VALUE);
  platformtest::Overlapped waiting;
  EXPECT_FALSE(ReadFile(service, buffer, sizeof buffer, nullptr, &waiting.ov));
  EXPECT_FALSE(waiting.done());  // the new connection's read waits for the application
  CloseHandle(reopened.load());
  EXPECT_TRUE(waiting.done());
}

#if FRAMEWORK_LON
TEST_F(Channel, ThePortAnswersNoControlCodeAndTheServiceNoTimeouts) {
  HANDLE port = openPort();
  DWORD events;
  EXPECT_FALSE(control(port, IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, &events, 4));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_EQ(engine::trace(false, 40, 4), std::string("\x05\0\0\0", 4));
  COMMTIMEOUTS timeouts = {1, 2, 3, 4, 5};
  EXPECT_FALSE(SetCommTimeouts(service, &timeouts));
  EXPECT_EQ(engine::timeouts(true), (std::vector<ULONG>{MAXULONG, MAXULONG, 0, 0, 0}));
  CloseHandle(port);
}

TEST_F(Channel, The256thOpenIsRefusedAndTheCountKept) {
  std::vector<HANDLE> handles = {openPort()};
  for (int i = 1; i < 255; ++i) handles.push_back(drivertest::openFile(drivertest::portName));
  EXPECT_EQ(engine::openCount(), 255u);
  EXPECT_EQ(drivertest::openFile(drivertest::portName), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_TOO_MANY_OPEN_FILES);
  EXPECT_EQ(engine::openCount(), 255u);
  for (HANDLE h : handles) CloseHandle(h);
  EXPECT_EQ(engine::openCount(), 0u);
}
#else
TEST_F(Channel, TheServiceSetsItsOwnTimeouts) {
  COMMTIMEOUTS timeouts = {MAXDWORD, MAXDWORD, 0, 0, 0};
  EXPECT_TRUE(SetCommTimeouts(service, &timeouts));
  EXPECT_EQ(engine::timeouts(true), (std::vector<ULONG>{MAXULONG, MAXULONG, 0, 0, 0}));
  SERIAL_TIMEOUTS shortRecord = {};
  EXPECT_FALSE(control(service, IOCTL_SERIAL_SET_TIMEOUTS, &shortRecord, 16));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}
#endif

// The trace's position 44 at the moment a request is completed.
struct CompletionTrace {
  bool service;
  int major;
  std::string seen;
};
void recordCompletionTrace(int major, void* context) {
  CompletionTrace* t = static_cast<CompletionTrace*>(context);
  if (major == t->major) t->seen = engine::trace(t->service, 44, 4);
}

// Step 1 at position 44 marks a request that the dispatch completes itself:
// on the service device (GetDebug answered at once among them), and in the
// LON build on the port device too.
TEST_F(Channel, TheTraceMarksARequestThatTheDispatchCompletesItself) {
  HANDLE port = openPort();
  CompletionTrace getDebug = {true, drivertest::majorDeviceControl, ""};
  kmodel::setCompletionHook(recordCompletionTrace, &getDebug);
  char text[64];
  EXPECT_FALSE(control(service, drivertest::GetDebug, nullptr, 0, text, 0));  // no room: refused at once
  kmodel::setCompletionHook(nullptr, nullptr);
  EXPECT_EQ(getDebug.seen, std::string("\x01\0\0\0", 4));

  CompletionTrace later = {false, drivertest::majorCreate, ""};
  kmodel::setCompletionHook(recordCompletionTrace, &later);
  HANDLE second = drivertest::openFile(drivertest::portName);  // completed at once
  kmodel::setCompletionHook(nullptr, nullptr);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  EXPECT_EQ(later.seen, std::string(FRAMEWORK_LON ? "\x01\0\0\0" : "\0\0\0\0", 4));
  CloseHandle(second);
  CloseHandle(port);
}

TEST_F(Channel, TheDispatchStampsItsTraceEntries) {
  HANDLE port = openPort();
  // The service's last request was WriteOpened: major function 14, path 7,
  // completed by the dispatch itself, then returned.
  EXPECT_EQ(engine::trace(true, 36, 4), std::string("\x0e\0\0\0", 4));
  EXPECT_EQ(engine::trace(true, 40, 4), std::string("\x07\0\0\0", 4));
  EXPECT_EQ(engine::trace(true, 44, 4), std::string("\x02\0\0\0", 4));
  EXPECT_NE(engine::trace(true, 32, 4), std::string(4, '\0'));  // a stamp
  CloseHandle(port);
#if !FRAMEWORK_LON
  EXPECT_EQ(engine::trace(false, 40, 4), std::string("\x02\x01\0\0", 4));  // 258: the last close
#else
  EXPECT_EQ(engine::trace(false, 40, 4), std::string("\x02\0\0\0", 4));
#endif
}

}  // namespace
