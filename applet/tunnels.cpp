// The applet's tunnels: for each, the fields its page edits, in the page's
// order, with the registry value and the control of each.
#include "applet.h"
#include "resource.h"

namespace {

PageSettings serialSettings;
PageSettings lonSettings;

const Field serialFields[] = {
    {Setting::portName, contract::serial.portValue, IDC_COM_PORT},
    {Setting::hostAddress, contract::hostAddressValue, IDC_SERIAL_HOST},
    {Setting::userName, contract::userNameValue, IDC_SERIAL_USER},
    {Setting::password, contract::passwordValue, IDC_SERIAL_PASSWORD},
    {Setting::silentMode, contract::silentModeValue, IDC_SERIAL_SILENT},
};

const Field lonFields[] = {
    {Setting::portName, contract::lon.portValue, IDC_LON_PORT},
    {Setting::timeout, contract::lonTimeoutValue, IDC_TIMEOUT},
    {Setting::hostAddress, contract::hostAddressValue, IDC_LON_HOST},
    {Setting::userName, contract::userNameValue, IDC_LON_USER},
    {Setting::password, contract::passwordValue, IDC_LON_PASSWORD},
    {Setting::silentMode, contract::silentModeValue, IDC_LON_SILENT},
};
// The station index is the tunnel's own (its connection list sets it).
const char* const lonShownAlso[] = {contract::stationIndexValue};

const Tunnel serialTunnel = {"serial", "Serial", contract::serial, IDD_SERIAL_PAGE, "COM", 32, false,
                             serialFields, sizeof serialFields / sizeof serialFields[0], nullptr, 0, &serialSettings};
const Tunnel lonTunnel = {"lon", "LON", contract::lon, IDD_LON_PAGE, "LON", 8, true,
                          lonFields, sizeof lonFields / sizeof lonFields[0], lonShownAlso, 1, &lonSettings};

}  // namespace

const Tunnel* const tunnels[tunnelCount] = {&serialTunnel, &lonTunnel};
