// The debug text and GetDebug.
#include "support.h"

namespace {

using drivertest::control;
using drivertest::FrameworkTest;
using platformtest::Overlapped;
using DebugText = FrameworkTest;

struct DebugRequest {
  Overlapped o;
  char buffer[2048];
  bool send(HANDLE service, DWORD size) {
    memset(buffer, 0x55, sizeof buffer);
    return DeviceIoControl(service, drivertest::GetDebug, nullptr, 0, buffer, size, nullptr, &o.ov) != FALSE;
  }
};

#if !FRAMEWORK_LON
// One line of the debug text: the tag, the decimal time, "|", the text and
// a line feed.
bool isLine(const std::string& line, char tag, const std::string& text) {
  if (line.size() < 4 || line[0] != tag || line.back() != '\n') return false;
  size_t bar = line.find('|');
  if (bar == std::string::npos || bar < 2) return false;
  for (size_t i = 1; i < bar; ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
  }
  return line.substr(bar + 1, line.size() - bar - 2) == text;
}

TEST_F(DebugText, AWaitingGetDebugIsCompletedByTheNextLine) {
  // Without text the request waits.
  engine::setDebugLength(0);
  DebugRequest request;
  EXPECT_FALSE(request.send(service, sizeof request.buffer));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
  EXPECT_FALSE(request.o.done());
  engine::print(false, "hello");
  ASSERT_TRUE(request.o.done());
  std::string text = request.buffer;
  EXPECT_TRUE(isLine(text, 'S', "hello")) << text;
  EXPECT_EQ(request.o.ov.InternalHigh, text.size() + 1);
  EXPECT_EQ(engine::debugLength(), 0u);
  engine::print(true, "from the service");
  DebugRequest again;
  EXPECT_TRUE(again.send(service, sizeof again.buffer));  // text present: at once
  EXPECT_TRUE(isLine(again.buffer, 'D', "from the service")) << again.buffer;
}

TEST_F(DebugText, ASmallBufferTakesWhatFitsAndTheRestIsDiscarded) {
  engine::setDebugLength(500);
  DebugRequest request;
  DWORD got = 0;
  EXPECT_TRUE(request.send(service, 100));
  EXPECT_TRUE(GetOverlappedResult(service, &request.o.ov, &got, FALSE));
  EXPECT_EQ(got, 100u);
  EXPECT_EQ(std::string(request.buffer, 100), std::string(99, '.') + '\0');
  EXPECT_EQ(engine::debugLength(), 0u);
}

TEST_F(DebugText, AFullTextDropsWhatDoesNotFit) {
  // At 2040 the tag fits, a ten-digit time does not; six more characters
  // fit with their NUL, and no line feed follows at 2047.
  engine::setDebugLength(2040);
  engine::print(false, "123456");
  EXPECT_EQ(engine::debugLength(), 2047u);
  DebugRequest request;
  EXPECT_TRUE(request.send(service, sizeof request.buffer));
  EXPECT_EQ(std::string(request.buffer + 2040), "S123456");
  // A text that does not fit is left out whole.
  engine::setDebugLength(2040);
  engine::print(false, "1234567");
  EXPECT_EQ(engine::debugLength(), 2042u);  // tag and line feed only
}
#endif

TEST_F(DebugText, MalformedOrSecondGetDebugIsRefused) {
  engine::setDebugLength(0);
  DebugRequest zero;
  EXPECT_FALSE(zero.send(service, 0));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  DebugRequest first, second;
  EXPECT_FALSE(first.send(service, 64));
  EXPECT_FALSE(second.send(service, 64));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(first.o.done());
  EXPECT_TRUE(CancelIo(service));
  EXPECT_TRUE(first.o.done());
  EXPECT_EQ((NTSTATUS)(ULONG)first.o.ov.Internal, STATUS_CANCELLED);
}

TEST_F(DebugText, CleanupOfTheServiceHandleEndsAWaitingGetDebug) {
  engine::setDebugLength(0);
  DebugRequest request;
  EXPECT_FALSE(request.send(service, 64));
  CloseHandle(service);
  service = INVALID_HANDLE_VALUE;
  EXPECT_TRUE(request.o.done());
  EXPECT_EQ((NTSTATUS)(ULONG)request.o.ov.Internal, STATUS_CANCELLED);
  EXPECT_EQ(request.o.ov.InternalHigh, 0u);
}

}  // namespace
