// The Win32 communication functions, each sending the serial control
// requests (codes, buffer sizes) that Windows sends for it.
#include "model/ntddser.h"
#include "win32.h"

namespace {

// Handshake and flow bits of SERIAL_HANDFLOW.
const ULONG dtrControl = 0x01, dtrHandshake = 0x02, ctsHandshake = 0x08, dsrHandshake = 0x10,
            dsrSensitivity = 0x40, errorAbort = 0x80000000u;
// FlowReplace bits. RTS mode is the two-bit field 0xC0: 0x40 enable, 0x80 handshake, both together
// toggle, neither disable.
const ULONG autoTransmit = 0x01, autoReceive = 0x02, errorChar = 0x04, nullStripping = 0x08, rtsControl = 0x40,
            rtsHandshake = 0x80, transmitToggle = 0xC0, xoffContinue = 0x80000000u;

// Every call here goes through this to DeviceIoControl; when the caller wants no byte count, a
// local n receives it so the pointer passed is never null. The const_cast is needed because
// DeviceIoControl takes a non-const input pointer.
BOOL request(HANDLE file, DWORD code, const void* input, DWORD inputLength, void* output, DWORD outputLength,
             LPDWORD returned = nullptr, LPOVERLAPPED overlapped = nullptr) {
  DWORD n = 0;
  return DeviceIoControl(file, code, const_cast<void*>(input), inputLength, output, outputLength,
                         returned != nullptr ? returned : &n, overlapped);
}

}  // namespace

BOOL GetCommState(HANDLE file, LPDCB dcb) {
  if (dcb == nullptr) return model::failWith(ERROR_INVALID_PARAMETER);
  SERIAL_BAUD_RATE baud;
  SERIAL_LINE_CONTROL line;
  SERIAL_HANDFLOW flow;
  SERIAL_CHARS chars;
  // Four separate reads; the first failure returns FALSE with dcb untouched.
  if (!request(file, IOCTL_SERIAL_GET_BAUD_RATE, nullptr, 0, &baud, sizeof baud) ||
      !request(file, IOCTL_SERIAL_GET_LINE_CONTROL, nullptr, 0, &line, sizeof line) ||
      !request(file, IOCTL_SERIAL_GET_HANDFLOW, nullptr, 0, &flow, sizeof flow) ||
      !request(file, IOCTL_SERIAL_GET_CHARS, nullptr, 0, &chars, sizeof chars)) {
    return FALSE;
  }
  // The caller's DCBlength survives the reset, and every field not set below is zero.
  DWORD length = dcb->DCBlength;
  *dcb = DCB{};
  dcb->DCBlength = length;
  dcb->BaudRate = baud.BaudRate;
  // fBinary is always reported as 1.
  dcb->fBinary = 1;
  // fParity is derived: any Parity other than NOPARITY sets it.
  dcb->fParity = line.Parity != NOPARITY;
  dcb->ByteSize = line.WordLength;
  dcb->Parity = line.Parity;
  dcb->StopBits = line.StopBits;
  ULONG hand = flow.ControlHandShake, replace = flow.FlowReplace;
  dcb->fOutxCtsFlow = (hand & ctsHandshake) != 0;
  dcb->fOutxDsrFlow = (hand & dsrHandshake) != 0;
  // Handshake wins over enable when the driver reports both DTR bits.
  dcb->fDtrControl = (hand & dtrHandshake) ? DTR_CONTROL_HANDSHAKE : (hand & dtrControl) ? DTR_CONTROL_ENABLE : 0;
  dcb->fDsrSensitivity = (hand & dsrSensitivity) != 0;
  dcb->fAbortOnError = (hand & errorAbort) != 0;
  dcb->fTXContinueOnXoff = (replace & xoffContinue) != 0;
  dcb->fOutX = (replace & autoTransmit) != 0;
  dcb->fInX = (replace & autoReceive) != 0;
  dcb->fErrorChar = (replace & errorChar) != 0;
  dcb->fNull = (replace & nullStripping) != 0;
  ULONG rts = replace & transmitToggle;
  // For example, replace 0xC1 masks to 0xC0 and reads as toggle, while 0x41 reads as enable.
  dcb->fRtsControl = rts == transmitToggle ? RTS_CONTROL_TOGGLE
                     : rts == rtsHandshake  ? RTS_CONTROL_HANDSHAKE
                     : rts == rtsControl    ? RTS_CONTROL_ENABLE
                                            : RTS_CONTROL_DISABLE;
  // The driver's limits are 32-bit, so values above 0xFFFF keep only their low 16 bits.
  dcb->XonLim = (WORD)flow.XonLimit;
  dcb->XoffLim = (WORD)flow.XoffLimit;
  dcb->XonChar = (char)chars.XonChar;
  dcb->XoffChar = (char)chars.XoffChar;
  dcb->ErrorChar = (char)chars.ErrorChar;
  dcb->EofChar = (char)chars.EofChar;
  dcb->EvtChar = (char)chars.EventChar;
  return TRUE;
}

BOOL SetCommState(HANDLE file, LPDCB dcb) {
  if (dcb == nullptr) return model::failWith(ERROR_INVALID_PARAMETER);
  SERIAL_BAUD_RATE baud = {dcb->BaudRate};
  // Initialisers follow the SERIAL_LINE_CONTROL field order StopBits, Parity, WordLength.
  SERIAL_LINE_CONTROL line = {dcb->StopBits, dcb->Parity, dcb->ByteSize};
  // Both flag words start at zero so only the DCB flags below turn bits on; fBinary and fParity
  // are not sent.
  SERIAL_HANDFLOW flow = {};
  // Any fDtrControl other than enable or handshake sets neither DTR bit.
  if (dcb->fDtrControl == DTR_CONTROL_ENABLE) flow.ControlHandShake |= dtrControl;
  if (dcb->fDtrControl == DTR_CONTROL_HANDSHAKE) flow.ControlHandShake |= dtrHandshake;
  if (dcb->fOutxCtsFlow) flow.ControlHandShake |= ctsHandshake;
  if (dcb->fOutxDsrFlow) flow.ControlHandShake |= dsrHandshake;
  if (dcb->fDsrSensitivity) flow.ControlHandShake |= dsrSensitivity;
  if (dcb->fAbortOnError) flow.ControlHandShake |= errorAbort;
  if (dcb->fOutX) flow.FlowReplace |= autoTransmit;
  if (dcb->fInX) flow.FlowReplace |= autoReceive;
  if (dcb->fErrorChar) flow.FlowReplace |= errorChar;
  if (dcb->fNull) flow.FlowReplace |= nullStripping;
  if (dcb->fTXContinueOnXoff) flow.FlowReplace |= xoffContinue;
  // An unknown RTS mode leaves the field zero, which GetCommState reads back as disable.
  switch (dcb->fRtsControl) {
    case RTS_CONTROL_ENABLE: flow.FlowReplace |= rtsControl; break;
    case RTS_CONTROL_HANDSHAKE: flow.FlowReplace |= rtsHandshake; break;
    case RTS_CONTROL_TOGGLE: flow.FlowReplace |= transmitToggle; break;
    default: break;
  }
  flow.XonLimit = dcb->XonLim;
  flow.XoffLimit = dcb->XoffLim;
  // Fields in order EofChar, ErrorChar, BreakChar, EventChar, XonChar, XoffChar; BreakChar is sent
  // as 0 because DCB has none.
  SERIAL_CHARS chars = {(UCHAR)dcb->EofChar, (UCHAR)dcb->ErrorChar, 0, (UCHAR)dcb->EvtChar, (UCHAR)dcb->XonChar,
                        (UCHAR)dcb->XoffChar};
  // Sent in this order and stopping at the first failure, so earlier parts may already be applied
  // when a later one fails.
  return request(file, IOCTL_SERIAL_SET_BAUD_RATE, &baud, sizeof baud, nullptr, 0) &&
         request(file, IOCTL_SERIAL_SET_LINE_CONTROL, &line, sizeof line, nullptr, 0) &&
         request(file, IOCTL_SERIAL_SET_HANDFLOW, &flow, sizeof flow, nullptr, 0) &&
         request(file, IOCTL_SERIAL_SET_CHARS, &chars, sizeof chars, nullptr, 0);
}

// The mask is sent to the driver unchanged as the four-byte input.
BOOL SetCommMask(HANDLE file, DWORD mask) {
  return request(file, IOCTL_SERIAL_SET_WAIT_MASK, &mask, sizeof mask, nullptr, 0);
}

BOOL GetCommMask(HANDLE file, LPDWORD mask) {
  return request(file, IOCTL_SERIAL_GET_WAIT_MASK, nullptr, 0, mask, sizeof *mask);
}

BOOL WaitCommEvent(HANDLE file, LPDWORD mask, LPOVERLAPPED overlapped) {
  // With an OVERLAPPED the request may complete later, and the event bits reach *mask at that
  // point.
  return request(file, IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, mask, sizeof *mask, nullptr, overlapped);
}

BOOL GetCommModemStatus(HANDLE file, LPDWORD status) {
  return request(file, IOCTL_SERIAL_GET_MODEMSTATUS, nullptr, 0, status, sizeof *status);
}

BOOL EscapeCommFunction(HANDLE file, DWORD function) {
  DWORD code;
  switch (function) {
    // Each escape maps to one serial request carrying no data.
    case SETXOFF: code = IOCTL_SERIAL_SET_XOFF; break;
    case SETXON: code = IOCTL_SERIAL_SET_XON; break;
    case SETRTS: code = IOCTL_SERIAL_SET_RTS; break;
    case CLRRTS: code = IOCTL_SERIAL_CLR_RTS; break;
    case SETDTR: code = IOCTL_SERIAL_SET_DTR; break;
    case CLRDTR: code = IOCTL_SERIAL_CLR_DTR; break;
    case SETBREAK: code = IOCTL_SERIAL_SET_BREAK_ON; break;
    case CLRBREAK: code = IOCTL_SERIAL_SET_BREAK_OFF; break;
    // Any other code fails with ERROR_INVALID_PARAMETER and nothing is sent.
    default: return model::failWith(ERROR_INVALID_PARAMETER);
  }
  return request(file, code, nullptr, 0, nullptr, 0);
}

// Same request as EscapeCommFunction with SETBREAK; ClearCommBreak matches CLRBREAK.
BOOL SetCommBreak(HANDLE file) { return request(file, IOCTL_SERIAL_SET_BREAK_ON, nullptr, 0, nullptr, 0); }

BOOL ClearCommBreak(HANDLE file) { return request(file, IOCTL_SERIAL_SET_BREAK_OFF, nullptr, 0, nullptr, 0); }

// The purge flags go to the driver unchanged as the four-byte input.
BOOL PurgeComm(HANDLE file, DWORD flags) { return request(file, IOCTL_SERIAL_PURGE, &flags, sizeof flags, nullptr, 0); }

BOOL ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT status) {
  SERIAL_STATUS s;
  // The status is requested even when both outputs are null, and each output may be null
  // independently.
  if (!request(file, IOCTL_SERIAL_GET_COMMSTATUS, nullptr, 0, &s, sizeof s)) return FALSE;
  if (errors != nullptr) *errors = s.Errors;
  if (status != nullptr) {
    *status = COMSTAT{};
    // HoldReasons bits map one to one: 0x01 CTS, 0x02 DSR, 0x04 RLSD, 0x08 XOFF hold, 0x10 XOFF
    // sent.
    status->fCtsHold = (s.HoldReasons & 0x01) != 0;
    status->fDsrHold = (s.HoldReasons & 0x02) != 0;
    status->fRlsdHold = (s.HoldReasons & 0x04) != 0;
    status->fXoffHold = (s.HoldReasons & 0x08) != 0;
    status->fXoffSent = (s.HoldReasons & 0x10) != 0;
    status->fEof = s.EofReceived;
    status->fTxim = s.WaitForImmediate;
    status->cbInQue = s.AmountInInQueue;
    status->cbOutQue = s.AmountInOutQueue;
  }
  return TRUE;
}

BOOL GetCommProperties(HANDLE file, LPCOMMPROP properties) {
  SERIAL_COMMPROP p;
  // properties is checked before any request goes out, and the reset below zeroes every COMMPROP
  // field not copied.
  if (properties == nullptr) return model::failWith(ERROR_INVALID_PARAMETER);
  if (!request(file, IOCTL_SERIAL_GET_PROPERTIES, nullptr, 0, &p, sizeof p)) return FALSE;
  *properties = COMMPROP{};
  properties->wPacketLength = p.PacketLength;
  properties->wPacketVersion = p.PacketVersion;
  properties->dwServiceMask = p.ServiceMask;
  properties->dwReserved1 = p.Reserved1;
  properties->dwMaxTxQueue = p.MaxTxQueue;
  properties->dwMaxRxQueue = p.MaxRxQueue;
  properties->dwMaxBaud = p.MaxBaud;
  properties->dwProvSubType = p.ProvSubType;
  properties->dwProvCapabilities = p.ProvCapabilities;
  properties->dwSettableParams = p.SettableParams;
  properties->dwSettableBaud = p.SettableBaud;
  properties->wSettableData = p.SettableData;
  properties->wSettableStopParity = p.SettableStopParity;
  properties->dwCurrentTxQueue = p.CurrentTxQueue;
  properties->dwCurrentRxQueue = p.CurrentRxQueue;
  properties->dwProvSpec1 = p.ProvSpec1;
  properties->dwProvSpec2 = p.ProvSpec2;
  return TRUE;
}

// The character is the one-byte input buffer.
BOOL TransmitCommChar(HANDLE file, char c) { return request(file, IOCTL_SERIAL_IMMEDIATE_CHAR, &c, 1, nullptr, 0); }

BOOL SetupComm(HANDLE file, DWORD inQueue, DWORD outQueue) {
  // Input queue size first, then output, as the two fields of SERIAL_QUEUE_SIZE.
  SERIAL_QUEUE_SIZE size = {inQueue, outQueue};
  return request(file, IOCTL_SERIAL_SET_QUEUE_SIZE, &size, sizeof size, nullptr, 0);
}
