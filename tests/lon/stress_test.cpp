// Messages both ways while other threads open and close handles, cancel and
// poke at both devices. The model's verifier checks that every request
// completes exactly once; every message must arrive as exactly one read, in
// order, with nothing lost.
//
// As in the serial driver's stress test, the streams' own requests are never
// cancelled (a read cancelled after bytes were copied into it discards them
// by design); cancellation is exercised on requests that carry no message.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <vector>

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
  std::atomic<bool> streamsDone{false};
  std::atomic<int> chaosActs{0};
  std::chrono::steady_clock::time_point deadline;

  bool manualClock() const override { return false; }

  void writeMessages(HANDLE h, const std::vector<std::string>& list) {
    for (const std::string& m : list) {
      if (std::chrono::steady_clock::now() > deadline) return;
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
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      Request read;
      read.read(h, size);
      // Bounded by the deadline: a lost message must fail the test, not hang it.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (WaitForSingleObject(read.o.ov.hEvent, (DWORD)std::max<long long>(left.count(), 1)) != WAIT_OBJECT_0) {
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
      case 0: {  // another application handle: an empty read, cancelled or not, then closed
        HANDLE extra = lontest::openFile(lontest::portName);
        ASSERT_NE(extra, INVALID_HANDLE_VALUE);
        Request read;
        read.read(extra, 0);
        if (random() % 2) CancelIo(extra);
        CloseHandle(extra);
        EXPECT_EQ(WaitForSingleObject(read.o.ov.hEvent, 10000), WAIT_OBJECT_0);
        break;
      }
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
      case 2: {  // GetDebug, which waits in this build until cancelled
        char text[2048];
        platformtest::Overlapped o;
        if (!DeviceIoControl(service, contract::GetDebug, nullptr, 0, text, sizeof text, nullptr, &o.ov) &&
            GetLastError() == ERROR_IO_PENDING) {
          CancelIo(service);
        }
        DWORD n;
        GetOverlappedResult(service, &o.ov, &n, TRUE);
        break;
      }
      case 3: {  // another service handle with an empty read, then closed
        HANDLE extra = lontest::openFile(lontest::serviceName);
        ASSERT_NE(extra, INVALID_HANDLE_VALUE);
        Request read;
        read.read(extra, 0);
        CloseHandle(extra);
        EXPECT_EQ(WaitForSingleObject(read.o.ov.hEvent, 10000), WAIT_OBJECT_0);
        break;
      }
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
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  HANDLE writer = lontest::openFile(lontest::portName);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);

  std::vector<std::string> atService, atPort;
  std::thread applicationWriter([&] { writeMessages(writer, toService); });
  std::thread serviceReader([&] { atService = readMessages(service, count, 2047); });
  std::thread serviceWriter([&] { writeMessages(service, toPort); });
  std::thread applicationReader([&] { atPort = readMessages(port, count, 255); });
  std::vector<std::thread> chaosThreads;
  for (unsigned seed : {7u, 8u, 9u}) {
    chaosThreads.emplace_back([this, seed] {
      std::mt19937 random(seed);
      while (!streamsDone) {
        chaos(random);
        ++chaosActs;
      }
    });
  }
  applicationWriter.join();
  serviceReader.join();
  serviceWriter.join();
  applicationReader.join();
  streamsDone = true;
  for (auto& t : chaosThreads) t.join();
  CloseHandle(writer);

  EXPECT_LT(std::chrono::steady_clock::now(), deadline) << "the messages did not finish in time";
  EXPECT_GT(chaosActs.load(), 100) << "the other threads hardly ran beside the messages";
  EXPECT_EQ(atService.size(), count);
  EXPECT_TRUE(atService == toService) << "the messages to the service differ from #" << firstDifference(atService, toService);
  EXPECT_EQ(atPort.size(), count);
  EXPECT_TRUE(atPort == toPort) << "the messages to the application differ from #" << firstDifference(atPort, toPort);
}

}  // namespace
