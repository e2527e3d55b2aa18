// What crosses between the deliverables, in one place: the private control
// codes of a driver's service device, and the names that tie a flavour's
// pieces together (the driver's service key, its service device, the open
// event, the registry values, the station's paths). Used by the drivers, the
// tunnel services, the applet, the station simulator and the tests; plain
// constants, so that freestanding driver code includes it too.
#pragma once

namespace contract {

// The private control codes: device type 0x8000, METHOD_BUFFERED,
// FILE_ANY_ACCESS, functions 1 to 4. Answered on the service device only.
constexpr unsigned long WriteClosed = 0x80000004;  // the tunnel connection is closed
constexpr unsigned long WriteHandle = 0x80000008;  // in: 4 bytes, the open event's handle
constexpr unsigned long WriteOpened = 0x8000000C;  // in: 4 bytes, 1 connected, 0 given up
constexpr unsigned long GetDebug = 0x80000010;     // out: the driver's debug text

// The tunnel keys live under HKEY_LOCAL_MACHINE\<servicesKey>\<serviceKey>.
constexpr const char* servicesKey = "System\\CurrentControlSet\\Services";
// Values every tunnel key holds (the flavour's port value aside).
constexpr const char* hostAddressValue = "HostAddress";
constexpr const char* userNameValue = "UserName";
constexpr const char* passwordValue = "Password";
constexpr const char* silentModeValue = "SilentMode";

// One flavour's names.
struct Flavour {
  const char* serviceKey;           // the driver's service key, e.g. "dormest"
  const char* serviceDevicePath;    // the service device as the tunnel opens it
  const wchar_t* serviceDeviceName; // the service device's object name
  const char* openEvent;            // the named event the driver signals at a first open
  const char* portValue;            // the value naming the port device, e.g. "ComPortName"
  const wchar_t* portValueWide;     // the same, as the driver reads it
  const char* tunnelPath;           // the tunnel GET's path, %d the station index
  const char* keepAlivePath;        // the keep-alive POST's path
};

constexpr Flavour serial = {
    "dormest", "\\\\.\\DORMEST0", L"DORMEST0", "DormestOpen", "ComPortName", L"ComPortName",
    "/dormestcomm%d/dormest", "/dormestcomm0/dormest0",
};

constexpr Flavour lon = {
    "brox", "\\\\.\\BROX0", L"BROX0", "BroxOpen", "LonPortName", L"LonPortName",
    "/broxcomm%d/brox", "/broxcomm0/brox0",
};
// The LON tunnel's further values.
constexpr const char* lonTimeoutValue = "LonTimeout";
constexpr const wchar_t* lonTimeoutValueWide = L"LonTimeout";
constexpr const char* stationIndexValue = "BroxId";

// Every flavour the station simulator serves.
constexpr const Flavour* flavours[] = {&serial, &lon};

}  // namespace contract
