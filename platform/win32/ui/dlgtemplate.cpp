/*
 * Parses a dialog template, in the classic or the extended layout, into a DialogTemplate and its
 * items. A Reader cursor reads little-endian fields in order. Any read past the end clears its ok
 * flag and returns 0, so parsing carries on and the result is rejected at the end. UTF-16 texts
 * are narrowed by narrowUnits.
 */
#include "dlgtemplate.h"

#include <cctype>
#include <cstring>

namespace ui {

namespace {

// Reads the template's fields in order, never past its end.
struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at;
  bool ok;

  uint16_t word() {
    if (at + 2 > size) {
      ok = false;
      return 0;
    }
    // Little-endian: bytes 34 12 give 0x1234.
    uint16_t v = (uint16_t)(data[at] | (data[at + 1] << 8));
    at += 2;
    return v;
  }
  uint32_t dword() {
    // The low word is read into its own variable so the two reads happen in byte order: bytes 01
    // 00 02 00 give 0x00020001.
    uint32_t low = word();
    return low | ((uint32_t)word() << 16);
  }
  int16_t coordinate() { return (int16_t)word(); }
  // A zero-ended UTF-16 string.
  std::string text() {
    std::vector<uint16_t> units;
    // Stops at the zero unit, which is consumed, or at the end of the data.
    for (uint16_t u = word(); ok && u != 0; u = word()) units.push_back(u);
    return narrowUnits(units.data(), units.size());
  }
  // A string or an ordinal (0xFFFF then a WORD); none is a single 0.
  std::string textOrOrdinal(int* ordinal) {
    *ordinal = -1;
    if (at + 2 > size) {
      ok = false;
      return "";
    }
    uint16_t first = (uint16_t)(data[at] | (data[at + 1] << 8));
    if (first == 0xFFFF) {
      // Skips the 0xFFFF marker.
      word();
      *ordinal = word();
      return "";
    }
    return text();
  }
  // Rounds up to a multiple of 4: 13 becomes 16, and 16 stays 16.
  void alignDword() { at = (at + 3) & ~(size_t)3; }
};

std::string lower(std::string s) {
  for (char& c : s) c = (char)std::tolower((unsigned char)c);
  return s;
}

std::string classOfAtom(int atom) {
  switch (atom) {
    case 0x80: return "button";
    case 0x81: return "edit";
    case 0x82: return "static";
    case 0x83: return "listbox";
    case 0x84: return "scrollbar";
    case 0x85: return "combobox";
    // Other atoms become "#" and the decimal number: 0x86 gives "#134".
    default: return "#" + std::to_string(atom);
  }
}

const uint32_t setFont = 0x40;     // DS_SETFONT
const uint32_t shellFont = 0x48;   // DS_SHELLFONT: DS_SETFONT | DS_FIXEDSYS

}  // namespace

std::string narrowUnits(const uint16_t* units, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out.push_back(units[i] <= 255 ? (char)units[i] : '?');
  return out;
}

bool parseDialogTemplate(const void* bytes, size_t size, DialogTemplate* out) {
  Reader r = {static_cast<const uint8_t*>(bytes), size, 0, true};
  DialogTemplate t;
  // Extended templates begin with version 1 and signature 0xFFFF, stored as 01 00 FF FF.
  if (size >= 4 && r.data[0] == 1 && r.data[1] == 0 && r.data[2] == 0xFF && r.data[3] == 0xFF) {
    t.extended = true;
    r.word();   // version
    r.word();   // signature
    r.dword();  // help id
    t.exStyle = r.dword();
    t.style = r.dword();
  } else {
    t.style = r.dword();
    t.exStyle = r.dword();
  }
  int count = r.word();
  t.x = r.coordinate();
  t.y = r.coordinate();
  t.cx = r.coordinate();
  t.cy = r.coordinate();
  int ordinal;
  r.textOrOrdinal(&ordinal);  // menu
  r.textOrOrdinal(&ordinal);  // window class
  t.caption = r.text();
  if ((t.style & setFont) != 0 || (t.style & shellFont) == shellFont) {
    t.pointSize = r.word();
    if (t.extended) {
      r.word();  // weight
      r.word();  // italic and character set
    }
    t.typeface = r.text();
  }
  for (int i = 0; i < count && r.ok; ++i) {
    r.alignDword();
    ItemTemplate item;
    if (t.extended) {
      r.dword();  // help id
      item.exStyle = r.dword();
      item.style = r.dword();
    } else {
      item.style = r.dword();
      item.exStyle = r.dword();
    }
    item.x = r.coordinate();
    item.y = r.coordinate();
    item.cx = r.coordinate();
    item.cy = r.coordinate();
    // A classic id is a signed 16-bit value, so 0xFFFF becomes -1.
    item.id = t.extended ? (int)(int32_t)r.dword() : (int)(int16_t)r.word();
    int atom;
    std::string name = r.textOrOrdinal(&atom);
    // Registered class names are lowered to match the built-in names.
    item.className = atom >= 0 ? classOfAtom(atom) : lower(name);
    item.title = r.textOrOrdinal(&item.titleOrdinal);
    // Creation data: its size counts the size word itself in the classic
    // layout, only what follows in the extended one.
    uint16_t extra = r.word();
    // A classic size of 6 leaves 4 bytes after the size word.
    if (!t.extended && extra >= 2) extra -= 2;
    if (r.at + extra > size) r.ok = false;
    r.at += extra;
    t.items.push_back(item);
  }
  // On failure out is left unchanged.
  if (!r.ok) return false;
  *out = t;
  return true;
}

}  // namespace ui
