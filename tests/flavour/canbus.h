// A third flavour that exists only in the tests: LON's traits under names
// of its own, to show that a flavour is a folder per layer, a traits table
// and a CMake line, with no shared file changed.
#pragma once

#include "contract.h"

namespace testflavour {

constexpr contract::Flavour canbus = {
    "canbus", "\\\\.\\CANBUS0", L"CANBUS0", "CanbusOpen", "CanPortName", L"CanPortName",
    "/canbuscomm%d/canbus", "/canbuscomm0/canbus0",
};

}  // namespace testflavour
