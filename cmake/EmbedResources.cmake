# Writes OUT, a source file that embeds the compiled resources RES and
# registers them with the model when the module that holds them starts.
file(READ ${RES} bytes HEX)
string(LENGTH "${bytes}" digits)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," array "${bytes}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n  " array "${array}")
file(WRITE ${OUT} "// Generated from the compiled resources; do not edit.
#include \"model/usermodel.h\"

namespace {

alignas(4) const uint8_t resources[] = {
  ${array}
};
[[maybe_unused]] const bool registered = usermodel::registerResources(resources, sizeof resources);

}  // namespace
")
