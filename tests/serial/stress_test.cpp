// The byte streams of the serial driver under the shared stress harness
// (tests/support/stress.h): both directions carry a stream, in random
// chunks, while the other threads also wait on the event mask, change the
// modem lines and read the port's state; the streams must arrive exactly as
// sent.
#include <random>

#include "../support/stress.h"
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
  stress::Run run{std::chrono::seconds(60)};

  bool manualClock() const override { return false; }

  // Writes `bytes` in random chunks (zero-length ones too), one at a time.
  void writeStream(HANDLE h, const std::string& bytes, unsigned seed) {
    std::mt19937 random(seed);
    size_t at = 0;
    while (at < bytes.size() && run.timeLeft()) {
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
    while (got.size() < size && run.timeLeft()) {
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
      case 0:
        stress::extraApplicationHandle(serialtest::portName, random);
        break;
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
      case 5:
        stress::debugTextDrainedOrCancelled(service);
        break;
      case 6:
        stress::extraServiceHandle(serviceName);
        break;
      default:
        Sleep(random() % 3);
        break;
    }
  }
};

TEST_F(Stress, StreamsArriveExactlyWhileEverythingElseHappens) {
  const size_t size = 4 * 1000 * 1000;
  std::string toService = pattern(size, 1), toPort = pattern(size, 2);
  // The application returns on any byte, or after 20 ms with none.
  setPortTimeouts(MAXDWORD, MAXDWORD, 20);
  HANDLE writer = serialtest::openFile(serialtest::portName);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);

  std::string atService, atPort;
  run.carry([&] { writeStream(writer, toService, 3); }, [&] { atService = readStream(service, size, 2048, 4); },
            [&] { writeStream(service, toPort, 5); }, [&] { atPort = readStream(port, size, 700, 6); },
            [this](std::mt19937& random) { chaos(random); });
  CloseHandle(writer);

  EXPECT_EQ(atService.size(), size);
  EXPECT_TRUE(atService == toService) << "the stream to the service differs";
  EXPECT_EQ(atPort.size(), size);
  EXPECT_TRUE(atPort == toPort) << "the stream to the application differs";
}

// Several threads writing at once while the other side keeps reads
// outstanding, each way: every read completes with bytes. (A write that had
// filled a read looked at the reads again after dropping the shared lock,
// and so completed the next one, just started, with nothing: the service
// took that for the application's close and dropped the connection, and an
// application's read returned empty before its time-out.)
TEST_F(Stress, SeveralWritersAtOnceNeverCompleteAReadEmpty) {
  setPortTimeouts(MAXDWORD, MAXDWORD, 60000);  // a read returns on any byte
  stress::severalWritersEachWay(run, port, service, 2048, [](const char* way, const stress::ManyWriters& got) {
    EXPECT_EQ(got.bytes, stress::bytesFromWriters) << way;
    EXPECT_EQ(stress::emptyReads(got), 0) << way;
  });
}

}  // namespace
