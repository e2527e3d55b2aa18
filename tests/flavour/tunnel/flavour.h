// What sets the test-only tunnel canbus apart in the shared tunnel code:
// the LON tunnel's traits, its own names.
#pragma once

#include "../canbus.h"

namespace flavour {
// The names that tie the canbus pieces together; the tunnel key is the
// driver's service key.
inline constexpr const contract::Flavour& names = testflavour::canbus;
const char* const tunnelKeyName = names.serviceKey;
const char* const portNameValue = names.portValue;
const char* const devicePath = names.serviceDevicePath;
const char* const openEventName = names.openEvent;

// How qatconfig names this tunnel, and a port name to show in examples.
const char* const settingsName = "canbus";
const char* const examplePortName = "CAN1";
const char* const usageText = "Usage: canbus /console\n";
const char* const beforeStopText = "execute tunnelStop() .\n";
const char* const caption = "Quenmar CAN Tunneling";
const char* const tunnelPath = names.tunnelPath;
const char* const keepAlivePath = names.keepAlivePath;

const char* const readFailedText = "ReadBroxPort(): GetOverlappedResult returns err %d\n";
const char* const writeRefusedText = "ERROR in WriteBroxPort\n";
const char* const writeFailedText = "WriteBroxPort(): GetOverlappedResult returns err %d\n";
const char* const deviceWriteErrorText = "Error writing to BROX - %d\n";
const char* const debugText = "DEBUG:\n%s\n";

// A frame's length byte holds at most 255, so a device read asks for no
// more: every frame then carries its read whole, with its exact length.
const int deviceReadSize = 255;
// A device read of no bytes is a message of none (a frame of length 0), not
// the end of the connection: the driver hands messages over whole.
const bool emptyReadIsAMessage = true;

// Framing on the tunnel: one length byte before each device read's bytes.
const int frameLengthBytes = 1;
// The text of a send that failed names the socket error.
const bool sendProblemNamesError = true;
// The device channel's setup checks the device's open and the events, and
// leaves the service device's time-outs as the driver set them.
const bool checksChannelSetup = true;
const bool setsServiceTimeouts = false;
// The end of a connection wakes a readThread waiting for its device write.
const bool stopWakesReadThreadsWrite = true;
// Credentials: a station index (BroxId and the connection list's), the
// logon dialog again on a retry whatever SilentMode says, a retry unless the
// box is cancelled, and "don't ask again" kept after a failure.
const bool hasStationIndex = true;
const bool retryAsksEvenWhenSilent = true;
const bool retryUnlessCancelled = true;
const bool silentFailureShowsOkBox = false;
const bool failureClearsDontAskAgain = false;
}  // namespace flavour
