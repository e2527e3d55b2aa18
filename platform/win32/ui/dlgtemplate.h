// Dialog templates as the resource compiler writes them (the documented
// DLGTEMPLATE and DLGTEMPLATEEX layouts with their item templates), read
// into plain records. Texts come out in the ANSI code page (Latin-1 here).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ui {

struct ItemTemplate {
  uint32_t style = 0;
  uint32_t exStyle = 0;
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  int id = 0;
  std::string className;  // lower case: "button", "edit", "static", "listbox", "combobox", or a registered name
  std::string title;
  int titleOrdinal = -1;  // a resource id in place of a title (icons), else -1
};

struct DialogTemplate {
  bool extended = false;
  uint32_t style = 0;
  uint32_t exStyle = 0;
  int x = 0, y = 0, cx = 0, cy = 0;
  std::string caption;
  int pointSize = 0;
  std::string typeface;
  std::vector<ItemTemplate> items;
};

// false when the bytes are no complete template.
bool parseDialogTemplate(const void* data, size_t size, DialogTemplate* out);

// UTF-16LE units to the ANSI code page: each unit above 255 becomes '?'.
std::string narrowUnits(const uint16_t* units, size_t count);

}  // namespace ui
