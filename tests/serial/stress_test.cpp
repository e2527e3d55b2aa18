// Both directions carry a byte stream while other threads open and close
// handles, wait for events, cancel and poke at the port and the service
// device. The model's verifier checks that every request completes exactly
// once; the streams must arrive exactly as sent.
//
// The streams' own requests are never cancelled: a read cancelled after
// bytes were copied into it discards them by design, so cancellation is
// exercised on the requests that carry no stream bytes (waits on the event
// mask, zero-length reads and writes, GetDebug, other handles' requests).
#include <chrono>
#include <random>

#include "contract.h"
#include "support.h"

namespace {

using serialtest::Request;

const char* const serviceName = contract::serial.serviceDevicePath;

std::string pattern(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = (char)(random() & 0xff);
  return bytes;
}

struct Stress : serialtest::SerialTest {
  std::atomic<bool> streamsDone{false};
  std::atomic<int> chaosActs{0};
  std::chrono::steady_clock::time_point deadline;

  bool manualClock() const override { return false; }

  // Writes `bytes` in random chunks (zero-length ones too), one at a time.
  void writeStream(HANDLE h, const std::string& bytes, unsigned seed) {
    std::mt19937 random(seed);
    size_t at = 0;
    while (at < bytes.size() && std::chrono::steady_clock::now() < deadline) {
      size_t n = std::min<size_t>(random() % 3001, bytes.size() - at);
      Request write;
      write.write(h, bytes.substr(at, n));
      DWORD done = 0;
      ASSERT_TRUE(GetOverlappedResult(h, &write.o.ov, &done, TRUE));
      ASSERT_EQ(done, n);
      at += n;
    }
  }

  // Reads until `size` bytes have come.
  std::string readStream(HANDLE h, size_t size, DWORD chunk, unsigned seed) {
    std::mt19937 random(seed);
    std::string got;
    while (got.size() < size && std::chrono::steady_clock::now() < deadline) {
      Request read;
      read.read(h, 1 + random() % chunk);
      DWORD n = 0;
      EXPECT_TRUE(GetOverlappedResult(h, &read.o.ov, &n, TRUE));  // STATUS_TIMEOUT counts as success
      got += read.data.substr(0, n);
    }
    return got;
  }

  // One random act that carries no stream bytes.
  void chaos(std::mt19937& random) {
    switch (random() % 8) {
      case 0: {  // another application handle: a zero-length read, closed early or not
        HANDLE extra = serialtest::openFile(serialtest::portName);
        ASSERT_NE(extra, INVALID_HANDLE_VALUE);
        Request read;
        read.read(extra, 0);
        if (random() % 2) CancelIo(extra);
        CloseHandle(extra);
        // The close does not wait for the request; its record must outlive it.
        EXPECT_EQ(WaitForSingleObject(read.o.ov.hEvent, 10000), WAIT_OBJECT_0);
        break;
      }
      case 1: {  // wait on the event mask, ended by cancel, by a new mask, or by events
        SetCommMask(port, EV_RXCHAR | EV_CTS);
        platformtest::Overlapped wait;
        DWORD events = 0;
        if (!WaitCommEvent(port, &events, &wait.ov) && GetLastError() == ERROR_IO_PENDING) {
          if (random() % 2) {
            CancelIo(port);
          } else {
            SetCommMask(port, EV_RXCHAR);
          }
          DWORD n;
          GetOverlappedResult(port, &wait.ov, &n, TRUE);
        }
        break;
      }
      case 2:
        EscapeCommFunction(port, random() % 2 ? SETRTS : CLRRTS);
        break;
      case 3: {
        DWORD status, errors;
        COMSTAT comstat;
        COMMPROP properties;
        GetCommModemStatus(port, &status);
        ClearCommError(port, &errors, &comstat);
        GetCommProperties(port, &properties);
        break;
      }
      case 4: {  // a zero-length write on the port
        Request write;
        write.write(port, "");
        DWORD n;
        EXPECT_TRUE(GetOverlappedResult(port, &write.o.ov, &n, TRUE));
        break;
      }
      case 5: {  // the service's debug text, drained or cancelled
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
      case 6: {  // another service handle with a zero-length read, then closed
        HANDLE extra = serialtest::openFile(serviceName);
        ASSERT_NE(extra, INVALID_HANDLE_VALUE);
        Request read;
        read.read(extra, 0);
        CloseHandle(extra);
        EXPECT_EQ(WaitForSingleObject(read.o.ov.hEvent, 10000), WAIT_OBJECT_0);
        break;
      }
      default:
        Sleep(random() % 3);
        break;
    }
  }
};

TEST_F(Stress, StreamsArriveExactlyWhileEverythingElseHappens) {
  const size_t size = 4 * 1000 * 1000;
  std::string toService = pattern(size, 1), toPort = pattern(size, 2);
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The application returns on any byte, or after 20 ms with none.
  setPortTimeouts(MAXDWORD, MAXDWORD, 20);
  HANDLE writer = serialtest::openFile(serialtest::portName);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);

  std::string atService, atPort;
  std::thread applicationWriter([&] { writeStream(writer, toService, 3); });
  std::thread serviceReader([&] { atService = readStream(service, size, 2048, 4); });
  std::thread serviceWriter([&] { writeStream(service, toPort, 5); });
  std::thread applicationReader([&] { atPort = readStream(port, size, 700, 6); });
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

  EXPECT_LT(std::chrono::steady_clock::now(), deadline) << "the streams did not finish in time";
  EXPECT_GT(chaosActs.load(), 100) << "the other threads hardly ran beside the streams";
  EXPECT_EQ(atService.size(), size);
  EXPECT_TRUE(atService == toService) << "the stream to the service differs";
  EXPECT_EQ(atPort.size(), size);
  EXPECT_TRUE(atPort == toPort) << "the stream to the application differs";
}

}  // namespace
