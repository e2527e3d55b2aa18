// The serial control requests of the port device.
#include "support.h"

namespace {

using serialtest::Control;
using serialtest::SerialTest;
using Controls = SerialTest;

struct Case {
  const char* name;
  DWORD code;
  DWORD in;
  DWORD out;
  DWORD error;     // 0: success
  DWORD returned;  // on success
};

TEST_F(Controls, EachCodeChecksItsBuffers) {
  const DWORD tooSmall = ERROR_INSUFFICIENT_BUFFER, invalid = ERROR_INVALID_PARAMETER;
  const Case cases[] = {
      {"SET_BAUD_RATE short", IOCTL_SERIAL_SET_BAUD_RATE, 2, 0, tooSmall, 0},
      {"SET_BAUD_RATE", IOCTL_SERIAL_SET_BAUD_RATE, 4, 0, 0, 0},
      {"GET_BAUD_RATE short", IOCTL_SERIAL_GET_BAUD_RATE, 0, 3, tooSmall, 0},
      {"GET_BAUD_RATE", IOCTL_SERIAL_GET_BAUD_RATE, 0, 4, 0, 4},
      {"SET_QUEUE_SIZE short", IOCTL_SERIAL_SET_QUEUE_SIZE, 7, 0, tooSmall, 0},
      {"SET_QUEUE_SIZE", IOCTL_SERIAL_SET_QUEUE_SIZE, 8, 0, 0, 0},
      {"SET_LINE_CONTROL short", IOCTL_SERIAL_SET_LINE_CONTROL, 2, 0, tooSmall, 0},
      {"GET_LINE_CONTROL", IOCTL_SERIAL_GET_LINE_CONTROL, 0, 3, 0, 3},
      {"GET_LINE_CONTROL short", IOCTL_SERIAL_GET_LINE_CONTROL, 0, 2, tooSmall, 0},
      {"SET_TIMEOUTS short", IOCTL_SERIAL_SET_TIMEOUTS, 16, 0, invalid, 0},
      {"GET_TIMEOUTS short", IOCTL_SERIAL_GET_TIMEOUTS, 0, 19, invalid, 0},
      {"GET_TIMEOUTS", IOCTL_SERIAL_GET_TIMEOUTS, 0, 20, 0, 20},
      {"SET_DTR", IOCTL_SERIAL_SET_DTR, 0, 0, 0, 0},
      {"CLR_DTR", IOCTL_SERIAL_CLR_DTR, 0, 0, 0, 0},
      {"RESET_DEVICE", IOCTL_SERIAL_RESET_DEVICE, 0, 0, 0, 0},
      {"SET_WAIT_MASK short", IOCTL_SERIAL_SET_WAIT_MASK, 3, 0, invalid, 0},
      {"WAIT_ON_MASK short", IOCTL_SERIAL_WAIT_ON_MASK, 0, 3, invalid, 0},
      {"WAIT_ON_MASK with mask 0", IOCTL_SERIAL_WAIT_ON_MASK, 0, 4, invalid, 0},
      {"PURGE short", IOCTL_SERIAL_PURGE, 3, 0, invalid, 0},
      {"GET_CHARS short", IOCTL_SERIAL_GET_CHARS, 0, 5, tooSmall, 0},
      {"GET_CHARS", IOCTL_SERIAL_GET_CHARS, 0, 6, 0, 6},
      {"SET_CHARS short", IOCTL_SERIAL_SET_CHARS, 5, 0, tooSmall, 0},
      {"GET_HANDFLOW short", IOCTL_SERIAL_GET_HANDFLOW, 0, 15, tooSmall, 0},
      {"GET_HANDFLOW", IOCTL_SERIAL_GET_HANDFLOW, 0, 16, 0, 16},
      {"SET_HANDFLOW short", IOCTL_SERIAL_SET_HANDFLOW, 15, 0, tooSmall, 0},
      {"GET_MODEMSTATUS short", IOCTL_SERIAL_GET_MODEMSTATUS, 0, 3, tooSmall, 0},
      {"GET_COMMSTATUS short", IOCTL_SERIAL_GET_COMMSTATUS, 0, 19, tooSmall, 0},
      {"GET_COMMSTATUS", IOCTL_SERIAL_GET_COMMSTATUS, 0, 20, 0, 20},
      {"XOFF_COUNTER short", IOCTL_SERIAL_XOFF_COUNTER, 11, 0, invalid, 0},
      {"GET_PROPERTIES short", IOCTL_SERIAL_GET_PROPERTIES, 0, 63, tooSmall, 0},
      {"GET_PROPERTIES", IOCTL_SERIAL_GET_PROPERTIES, 0, 64, 0, 64},
      {"LSRMST_INSERT short", IOCTL_SERIAL_LSRMST_INSERT, 0, 0, tooSmall, 0},
      {"GET_STATS short", IOCTL_SERIAL_GET_STATS, 0, 23, tooSmall, 0},
      {"GET_STATS", IOCTL_SERIAL_GET_STATS, 0, 24, 0, 24},
      {"CLEAR_STATS", IOCTL_SERIAL_CLEAR_STATS, 0, 0, 0, 0},
      {"IMMEDIATE_CHAR short", IOCTL_SERIAL_IMMEDIATE_CHAR, 0, 0, tooSmall, 0},
      {"GET_WAIT_MASK", IOCTL_SERIAL_GET_WAIT_MASK, 0, 4, invalid, 0},
      {"SET_BREAK_ON", IOCTL_SERIAL_SET_BREAK_ON, 0, 0, invalid, 0},
      {"SET_XOFF", IOCTL_SERIAL_SET_XOFF, 0, 0, invalid, 0},
      {"GET_DTRRTS", IOCTL_SERIAL_GET_DTRRTS, 0, 4, invalid, 0},
      {"GET_COMMCONFIG", IOCTL_SERIAL_GET_COMMCONFIG, 0, 64, invalid, 0},
      {"SET_FIFO_CONTROL", IOCTL_SERIAL_SET_FIFO_CONTROL, 4, 0, invalid, 0},
      {"WriteHandle on the port", contract::WriteHandle, 4, 0, invalid, 0},
      {"GetDebug on the port", contract::GetDebug, 0, 64, invalid, 0},
  };
  for (const Case& c : cases) {
    unsigned char input[64] = {}, output[64];
    Control r = serialtest::control(port, c.code, input, c.in, output, c.out);
    EXPECT_EQ(r.ok != FALSE, c.error == 0) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
    if (c.error == 0) {
      EXPECT_EQ(r.returned, c.returned) << c.name;
    }
  }
  unsigned char purgeMask[4] = {0x10, 0, 0, 0};
  EXPECT_EQ(serialtest::control(port, IOCTL_SERIAL_PURGE, purgeMask, 4, nullptr, 0).error, (DWORD)ERROR_INVALID_PARAMETER);
  SERIAL_XOFF_COUNTER counter = {100, 0, 0x13};
  EXPECT_EQ(serialtest::control(port, IOCTL_SERIAL_XOFF_COUNTER, &counter, sizeof counter, nullptr, 0).error,
            (DWORD)ERROR_INVALID_PARAMETER);
}

TEST_F(Controls, SettingsRoundTripThroughTheCommFunctions) {
  DCB dcb = {};
  dcb.DCBlength = sizeof dcb;
  ASSERT_TRUE(GetCommState(port, &dcb));
  EXPECT_EQ(dcb.BaudRate, 19200u);  // the port's default
  dcb.BaudRate = 115200;
  dcb.ByteSize = 8;
  dcb.Parity = EVENPARITY;
  dcb.StopBits = TWOSTOPBITS;
  dcb.fOutxCtsFlow = 1;
  dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  dcb.EvtChar = 0x0D;
  dcb.XonLim = 100;
  dcb.XoffLim = 200;
  ASSERT_TRUE(SetCommState(port, &dcb));
  DCB back = {};
  back.DCBlength = sizeof back;
  ASSERT_TRUE(GetCommState(port, &back));
  EXPECT_EQ(back.BaudRate, 115200u);
  EXPECT_EQ(back.ByteSize, 8);
  EXPECT_EQ(back.Parity, EVENPARITY);
  EXPECT_EQ(back.StopBits, TWOSTOPBITS);
  EXPECT_EQ(back.fOutxCtsFlow, 1u);
  EXPECT_EQ(back.fRtsControl, (DWORD)RTS_CONTROL_HANDSHAKE);
  EXPECT_EQ(back.fDtrControl, (DWORD)DTR_CONTROL_ENABLE);
  EXPECT_EQ(back.XonChar, 0x11);
  EXPECT_EQ(back.XoffChar, 0x13);
  EXPECT_EQ(back.EvtChar, 0x0D);
  EXPECT_EQ(back.XonLim, 100);
  EXPECT_EQ(back.XoffLim, 200);

  COMMTIMEOUTS t = {10, 20, 30, 40, 50}, got = {};
  ASSERT_TRUE(SetCommTimeouts(port, &t));
  ASSERT_TRUE(GetCommTimeouts(port, &got));
  EXPECT_EQ(std::memcmp(&t, &got, sizeof t), 0);

  COMMPROP p = {};
  ASSERT_TRUE(GetCommProperties(port, &p));
  EXPECT_EQ(p.wPacketLength, 64);
  EXPECT_EQ(p.wPacketVersion, 2);
  EXPECT_EQ(p.dwServiceMask, 1u);
  EXPECT_EQ(p.dwMaxBaud, 0x10000000u);
  EXPECT_EQ(p.dwProvSubType, 1u);
  EXPECT_EQ(p.dwProvCapabilities, 0xFFu);
  EXPECT_EQ(p.dwSettableParams, 0x7Fu);
  EXPECT_EQ(p.dwSettableBaud, 0x10067FF0u);
  EXPECT_EQ(p.wSettableData, 0x000F);
  EXPECT_EQ(p.wSettableStopParity, 0x1F07);
  EXPECT_EQ(p.dwCurrentRxQueue, 4096u);
  EXPECT_TRUE(SetupComm(port, 4096, 4096));
  DWORD mask = 0;
  EXPECT_FALSE(GetCommMask(port, &mask));  // the port does not answer it
}

TEST_F(Controls, ModemStatusFollowsRts) {
  DWORD status = 0;
  const DWORD expected[] = {0xB0, 0xA1, 0xA0, 0xB1, 0xB0};
  ASSERT_TRUE(GetCommModemStatus(port, &status));
  EXPECT_EQ(status, expected[0]);
  EXPECT_TRUE(EscapeCommFunction(port, CLRRTS));
  ASSERT_TRUE(GetCommModemStatus(port, &status));
  EXPECT_EQ(status, expected[1]);  // CTS off, its delta set
  ASSERT_TRUE(GetCommModemStatus(port, &status));
  EXPECT_EQ(status, expected[2]);  // the delta is read once
  EXPECT_TRUE(EscapeCommFunction(port, SETRTS));
  ASSERT_TRUE(GetCommModemStatus(port, &status));
  EXPECT_EQ(status, expected[3]);
  ASSERT_TRUE(GetCommModemStatus(port, &status));
  EXPECT_EQ(status, expected[4]);
  EXPECT_TRUE(EscapeCommFunction(port, SETDTR));
  EXPECT_FALSE(EscapeCommFunction(port, SETBREAK));  // not answered
}

TEST_F(Controls, WaitOnMask) {
  DWORD events = 0;
  EXPECT_FALSE(WaitCommEvent(port, &events, nullptr));  // mask 0 refuses
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);

  ASSERT_TRUE(SetCommMask(port, EV_CTS | EV_RING));  // any mask is kept
  platformtest::Overlapped wait;
  DWORD got = 0;
  EXPECT_FALSE(WaitCommEvent(port, &got, &wait.ov));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
  DWORD second = 0;
  EXPECT_FALSE(WaitCommEvent(port, &second, nullptr));  // one waits already
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(wait.done());

  EXPECT_TRUE(EscapeCommFunction(port, SETRTS));  // CTS already on: nothing
  EXPECT_FALSE(wait.done());
  EXPECT_TRUE(EscapeCommFunction(port, CLRRTS));  // CTS changes: EV_CTS
  EXPECT_TRUE(wait.done());
  EXPECT_EQ(got, (DWORD)EV_CTS);
  EXPECT_EQ(wait.ov.InternalHigh, 4u);

  // SET_WAIT_MASK releases a waiting request with success and no event word.
  platformtest::Overlapped released;
  got = 0x5555;
  EXPECT_FALSE(WaitCommEvent(port, &got, &released.ov));
  ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
  EXPECT_TRUE(released.done());
  EXPECT_EQ(released.ov.Internal, 0u);
  EXPECT_EQ(released.ov.InternalHigh, 0u);
  EXPECT_EQ(got, 0x5555u);
}

TEST_F(Controls, WaitOnMaskSeesTheServicesBytes) {
  ASSERT_TRUE(SetCommMask(port, EV_RXCHAR | EV_RXFLAG));
  DCB dcb = {};
  dcb.DCBlength = sizeof dcb;
  GetCommState(port, &dcb);
  dcb.EvtChar = 0x0D;
  SetCommState(port, &dcb);

  platformtest::Overlapped wait;
  DWORD got = 0;
  EXPECT_FALSE(WaitCommEvent(port, &got, &wait.ov));
  serialtest::Request write;
  EXPECT_FALSE(write.write(service, "\r\r"));  // no read: the write waits
  ASSERT_TRUE(wait.done());
  EXPECT_EQ(got, (DWORD)EV_RXCHAR);  // the flag needs a copy

  serialtest::Request read;
  EXPECT_TRUE(read.read(port, 1));  // the copy of the first byte raises EV_RXFLAG
  ASSERT_TRUE(WaitCommEvent(port, &got, nullptr));
  EXPECT_EQ(got, (DWORD)EV_RXFLAG);

  // With no event left, the service's unsent byte still ends a wait at once
  // as EV_RXCHAR.
  got = 0;
  EXPECT_TRUE(WaitCommEvent(port, &got, nullptr));
  EXPECT_EQ(got, (DWORD)EV_RXCHAR);
  serialtest::Request rest;
  EXPECT_TRUE(rest.read(port, 1));
  EXPECT_TRUE(write.done());
}

TEST_F(Controls, CommStatusCountsTheBytesInEachDirection) {
  serialtest::Request serviceWrite, portWrite;
  EXPECT_FALSE(serviceWrite.write(service, std::string(100, 's')));
  setPortTimeouts(0, 0, 0);
  serialtest::Request read;
  EXPECT_TRUE(read.read(port, 30));
  EXPECT_FALSE(portWrite.write(port, std::string(12, 'p')));  // the service reads nothing yet
  DWORD errors = 99;
  COMSTAT status;
  ASSERT_TRUE(ClearCommError(port, &errors, &status));
  EXPECT_EQ(errors, 0u);
  EXPECT_EQ(status.cbInQue, 70u);
  EXPECT_EQ(status.cbOutQue, 12u);

  SERIALPERF_STATS stats;
  ASSERT_TRUE(serialtest::control(port, IOCTL_SERIAL_GET_STATS, nullptr, 0, &stats, sizeof stats).ok);
  EXPECT_EQ(stats.ReceivedCount, 30u);
  EXPECT_EQ(stats.TransmittedCount, 0u);
  ASSERT_TRUE(serialtest::control(port, IOCTL_SERIAL_CLEAR_STATS, nullptr, 0, nullptr, 0).ok);
  ASSERT_TRUE(serialtest::control(port, IOCTL_SERIAL_GET_STATS, nullptr, 0, &stats, sizeof stats).ok);
  EXPECT_EQ(stats.ReceivedCount, 0u);

  // Purge of both queues and both cursors.
  serialtest::Request waitingRead;
  setPortTimeouts(0, 0, 0);
  EXPECT_FALSE(waitingRead.read(port, 200));  // takes the 70 and waits for more
  EXPECT_TRUE(PurgeComm(port, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR));
  EXPECT_EQ(portWrite.status(), STATUS_CANCELLED);
  EXPECT_EQ(waitingRead.status(), STATUS_CANCELLED);
  ASSERT_TRUE(ClearCommError(port, &errors, &status));
  EXPECT_EQ(status.cbInQue, 0u);
  EXPECT_EQ(status.cbOutQue, 0u);
  // The service's write ended with the purge, its rest thrown away.
  ASSERT_TRUE(serviceWrite.done());
  EXPECT_EQ(serviceWrite.status(), STATUS_SUCCESS);
  EXPECT_EQ(serviceWrite.count(), 100u);
}

TEST_F(Controls, ImmediateCharAndXoffCounterGoThroughTheWriteQueue) {
  serialtest::Request serviceRead;
  EXPECT_FALSE(serviceRead.read(service, 2048));
  char immediate = 'Q';
  serialtest::Control sent = serialtest::control(port, IOCTL_SERIAL_IMMEDIATE_CHAR, &immediate, 1, nullptr, 0);
  EXPECT_TRUE(sent.ok);
  EXPECT_EQ(sent.returned, 0u);  // no bytes come back to the caller
  EXPECT_TRUE(serviceRead.done());
  EXPECT_EQ(serviceRead.received(), "Q");
  serialtest::Request second;
  EXPECT_FALSE(second.read(service, 2048));
  SERIAL_XOFF_COUNTER counter = {100, 5, 0x13};
  sent = serialtest::control(port, IOCTL_SERIAL_XOFF_COUNTER, &counter, sizeof counter, nullptr, 0);
  EXPECT_TRUE(sent.ok);
  EXPECT_EQ(sent.returned, 0u);
  EXPECT_EQ(second.received(), "\x13");
  serialtest::Request third;
  EXPECT_FALSE(third.read(service, 2048));
  EXPECT_TRUE(TransmitCommChar(port, 'R'));  // the Win32 call sends the same request
  EXPECT_EQ(third.received(), "R");
}

}  // namespace
