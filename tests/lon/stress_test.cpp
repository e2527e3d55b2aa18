// The messages of the LON driver under the shared stress harness
// (tests/support/stress.h): both directions carry messages while the other
// threads also send empty messages and refused device controls; every
// message must arrive as exactly one read, in order, with nothing lost.
#include <algorithm>
#include <random>
#include <vector>

#include "../support/stress.h"
#include "support.h"

namespace {

using lontest::Request;

std::vector<std::string> messages(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::string> list(count);
  for (auto& m : list) {
    m.resize(1 + random() % 255);
    for (auto& b : m) b = (char)(random() & 0xff);
  }
  return list;
}

std::string firstDifference(const std::vector<std::string>& got, const std::vector<std::string>& sent) {
  size_t i = 0;
  while (i < got.size() && i < sent.size() && got[i] == sent[i]) ++i;
  std::string text = std::to_string(i) + ": got sizes";
  for (size_t j = i; j < i + 3 && j < got.size(); ++j) text += " " + std::to_string(got[j].size());
  text += ", sent sizes";
  for (size_t j = i; j < i + 3 && j < sent.size(); ++j) text += " " + std::to_string(sent[j].size());
  return text;
}

struct Stress : lontest::LonTest {
  stress::Run run{std::chrono::seconds(60)};

  bool manualClock() const override { return false; }

  void writeMessages(HANDLE h, const std::vector<std::string>& list) {
    for (const std::string& m : list) {
      if (!run.timeLeft()) return;
      Request write;
      write.write(h, m);
      DWORD done = 0;
      ASSERT_TRUE(GetOverlappedResult(h, &write.o.ov, &done, TRUE));
      ASSERT_EQ(done, m.size());
    }
  }

  // One read per message; reads that time out with nothing are not messages.
  std::vector<std::string> readMessages(HANDLE h, size_t count, DWORD size) {
    std::vector<std::string> got;
    while (got.size() < count && run.timeLeft()) {
      Request read;
      read.read(h, size);
      // Bounded by the deadline: a lost message must fail the test, not hang it.
      if (WaitForSingleObject(read.o.ov.hEvent, run.msLeft()) != WAIT_OBJECT_0) {
        CancelIo(h);
      }
      DWORD n = 0;
      if (GetOverlappedResult(h, &read.o.ov, &n, TRUE)) {
        if (n > 0) got.push_back(read.data.substr(0, n));
      } else {
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_GEN_FAILURE) << "only a time-out may fail a stream read";
      }
    }
    return got;
  }

  void chaos(std::mt19937& random) {
    switch (random() % 6) {
      case 0:
        stress::extraApplicationHandle(lontest::portName, random);
        break;
      case 1: {  // an empty message on either device: taken by a stream's read (which skips it), or cancelled
        HANDLE h = random() % 2 ? port : service;
        Request write;
        write.write(h, "");
        if (WaitForSingleObject(write.o.ov.hEvent, 100) != WAIT_OBJECT_0) CancelIo(h);
        DWORD n;
        GetOverlappedResult(h, &write.o.ov, &n, TRUE);
        EXPECT_EQ(n, 0u);
        break;
      }
      case 2:  // GetDebug, which waits in this build until cancelled
        stress::debugTextDrainedOrCancelled(service);
        break;
      case 3:
        stress::extraServiceHandle(lontest::serviceName);
        break;
      case 4: {  // a device control on the port, always refused
        DWORD value = 0;
        EXPECT_FALSE(lontest::control(port, 0x1B0004, &value, 4, nullptr, 0).ok);
        break;
      }
      default:
        Sleep(random() % 3);
        break;
    }
  }
};

TEST_F(Stress, MessagesArriveWholeAndInOrderWhileEverythingElseHappens) {
  const size_t count = 20000;
  std::vector<std::string> toService = messages(count, 1), toPort = messages(count, 2);
  HANDLE writer = lontest::openFile(lontest::portName);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);

  std::vector<std::string> atService, atPort;
  run.carry([&] { writeMessages(writer, toService); }, [&] { atService = readMessages(service, count, 2047); },
            [&] { writeMessages(service, toPort); }, [&] { atPort = readMessages(port, count, 255); },
            [this](std::mt19937& random) { chaos(random); });
  CloseHandle(writer);

  EXPECT_EQ(atService.size(), count);
  EXPECT_TRUE(atService == toService) << "the messages to the service differ from #" << firstDifference(atService, toService);
  EXPECT_EQ(atPort.size(), count);
  EXPECT_TRUE(atPort == toPort) << "the messages to the application differ from #" << firstDifference(atPort, toPort);
}

// Several threads sending 1-byte messages at once while the other side
// keeps reads outstanding, each way: every read is one of the messages,
// never an empty one that nobody sent. (A write that had filled a read
// looked at the reads again after dropping the shared lock, and so
// completed the next one, just started, with nothing.)
TEST_F(Stress, SeveralWritersAtOnceNeverCompleteAReadEmpty) {
  stress::severalWritersEachWay(run, port, service, 255, [](const char* way, const stress::ManyWriters& got) {
    EXPECT_EQ(got.readCounts.size(), stress::bytesFromWriters) << "one message per read " << way;
    EXPECT_EQ(stress::emptyReads(got), 0) << way;
  });
}

}  // namespace
