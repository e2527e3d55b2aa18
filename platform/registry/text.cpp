/*
 * Turns the store's tree into REGEDIT4 text and reads regedit export text back into a tree.
 * serializeStore walks each root and, through writeKey and writeValues, writes one bracketed
 * section per key followed by its values, each as a quoted string, a dword: or a hex form.
 * parseStore works in order: it decodes any byte-order mark, checks the header line, splits the
 * text into lines and joins hex continuations. It then hands key lines to findKey and value lines,
 * read by readValueLine, to setValue. String data moves between the file's single-byte or UTF-8
 * text and the UTF-16LE the tree keeps through utf16Of and utf8OfUtf16, and unreadable lines are
 * collected as LineProblem entries instead of stopping the read.
 */
#include "text.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace model {
namespace registry {

namespace {

// The first line picks how strings are decoded: a REGEDIT4 file without a byte-order mark is read
// byte for byte as Latin-1, while the 5.00 header means UTF-8.
const char* const version4Header = "REGEDIT4";
const char* const version5Header = "Windows Registry Editor Version 5.00";

// --- writing -----------------------------------------------------------------

std::string quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// String data that REGEDIT4 can show as "text": UTF-16 units 1..255 other
// than line breaks, and exactly one terminating NUL.
bool asQuotedText(const Value& value, std::string* text) {
  // Data must be whole UTF-16 units and hold at least the terminator, e.g. 61 00 62 00 00 00 gives
  // ab; an odd size or an empty REG_SZ falls through to the hex(1): form.
  if (value.type != 1 /*REG_SZ*/ || value.data.size() < 2 || value.data.size() % 2 != 0) return false;
  size_t units = value.data.size() / 2;
  text->clear();
  for (size_t i = 0; i < units; ++i) {
    unsigned unit = value.data[2 * i] | (value.data[2 * i + 1] << 8);
    bool last = i + 1 == units;
    // The final unit decides: only a NUL there lets the string be shown quoted.
    if (last) return unit == 0;
    // Units above 255 are refused because the file is written as REGEDIT4, which parseStore reads
    // back byte for byte as Latin-1; an earlier NUL or a line break would not survive one text
    // line.
    if (unit == 0 || unit > 255 || unit == '\r' || unit == '\n') return false;
    text->push_back((char)unit);
  }
  return false;
}

std::string hexBytes(const std::vector<uint8_t>& data) {
  std::string out;
  char byte[4];
  for (size_t i = 0; i < data.size(); ++i) {
    // The first byte has no leading comma, so {0x01, 0xab} gives 01,ab; four chars hold a comma,
    // two digits and the terminator.
    std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : ",%02x", data[i]);
    out += byte;
  }
  return out;
}

void writeValues(std::ostringstream& out, const Key& key) {
  for (const auto& v : key.values) {
    // An empty name is the default value, written as @.
    out << (v.name.empty() ? std::string("@") : quote(v.name)) << "=";
    std::string text;
    if (asQuotedText(v.value, &text)) {
      out << quote(text);
    } else if (v.value.type == 4 /*REG_DWORD*/ && v.value.data.size() == 4) {
      char dword[16];
      // Little-endian: bytes 78 56 34 12 give dword:12345678. The top byte is widened to uint32_t
      // before the shift by 24 so the shift stays in unsigned range.
      uint32_t d = v.value.data[0] | (v.value.data[1] << 8) | (v.value.data[2] << 16) | ((uint32_t)v.value.data[3] << 24);
      std::snprintf(dword, sizeof dword, "dword:%08x", d);
      out << dword;
    } else if (v.value.type == 3 /*REG_BINARY*/) {
      // REG_BINARY gets the bare hex: form.
      out << "hex:" << hexBytes(v.value.data);
    } else {
      // Every other type, and REG_SZ or REG_DWORD data that fit neither short form, keep their
      // type number, e.g. type 7 as hex(7):, so reading back restores the type; 16 chars hold
      // hex(ffffffff): with its terminator.
      char type[16];
      std::snprintf(type, sizeof type, "hex(%x):", v.value.type);
      out << type << hexBytes(v.value.data);
    }
    out << "\n";
  }
}

// A key's section and those of its subkeys (at most maxKeyDepth deep).
void writeKey(std::ostringstream& out, const Key& key, const std::string& path) {
  // Every key gets a section even when it has no values, so empty keys come back on reading; the
  // blank line ends the section.
  out << "[" << path << "]\n";
  writeValues(out, key);
  out << "\n";
  // Children come out in folded-name order because children is a map keyed by folded name, while
  // the path uses each child's stored spelling.
  for (const auto& child : key.children) writeKey(out, *child.second, path + "\\" + child.second->name);
}

// --- reading -----------------------------------------------------------------

// UTF-16LE (after its byte-order mark) to UTF-8.
std::string utf8OfUtf16(const std::string& bytes, size_t start) {
  std::string out;
  // An odd trailing byte is dropped, since the loop needs both bytes of a unit.
  for (size_t i = start; i + 1 < bytes.size(); i += 2) {
    uint32_t unit = (uint8_t)bytes[i] | ((uint32_t)(uint8_t)bytes[i + 1] << 8);
    uint32_t code = unit;
    // A high surrogate followed by a low one combines, e.g. D83D DE00 gives 0x1F600; an unpaired
    // surrogate is encoded on its own as a three-byte sequence.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
      uint32_t low = (uint8_t)bytes[i + 2] | ((uint32_t)(uint8_t)bytes[i + 3] << 8);
      if (low >= 0xDC00 && low < 0xE000) {
        code = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    // UTF-8 lengths: one byte below 0x80, two below 0x800, three below 0x10000, four above.
    if (code < 0x80) {
      out.push_back((char)code);
    } else if (code < 0x800) {
      out.push_back((char)(0xC0 | (code >> 6)));
      out.push_back((char)(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back((char)(0xE0 | (code >> 12)));
      out.push_back((char)(0x80 | ((code >> 6) & 0x3F)));
      out.push_back((char)(0x80 | (code & 0x3F)));
    } else {
      out.push_back((char)(0xF0 | (code >> 18)));
      out.push_back((char)(0x80 | ((code >> 12) & 0x3F)));
      out.push_back((char)(0x80 | ((code >> 6) & 0x3F)));
      out.push_back((char)(0x80 | (code & 0x3F)));
    }
  }
  return out;
}

// Low byte first, as UTF-16LE stores it.
void appendUnit(std::vector<uint8_t>* data, uint32_t unit) {
  data->push_back((uint8_t)unit);
  data->push_back((uint8_t)(unit >> 8));
}

// String data as the store keeps it: UTF-16LE with a terminating NUL. The
// text is UTF-8 (a byte that starts no valid sequence counts as Latin-1), or
// with `latin1` the ANSI bytes of a REGEDIT4 file.
std::vector<uint8_t> utf16Of(const std::string& text, bool latin1) {
  std::vector<uint8_t> data;
  for (size_t i = 0; i < text.size();) {
    uint8_t c = (uint8_t)text[i];
    uint32_t code = c;
    size_t length = 1;
    // The lead byte gives the continuation count: 0xC0..0xDF one, 0xE0..0xEF two, 0xF0 and up
    // three; 0x3F >> need keeps its 5, 4 or 3 payload bits.
    if (!latin1 && c >= 0xC0) {
      size_t need = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
      uint32_t value = c & (0x3F >> need);
      // A lead byte from 0xF8, a sequence cut off by the end of text or a follower not of the form
      // 10xxxxxx leaves code as the single byte with length 1, so that byte counts as Latin-1.
      bool valid = c < 0xF8 && i + need < text.size();
      for (size_t k = 1; valid && k <= need; ++k) {
        uint8_t next = (uint8_t)text[i + k];
        valid = (next & 0xC0) == 0x80;
        value = (value << 6) | (next & 0x3F);
      }
      if (valid && value <= 0x10FFFF) {
        code = value;
        length = need + 1;
      }
    }
    // Code points above 0xFFFF become a surrogate pair: 0x1F600 gives D83D then DE00.
    if (code >= 0x10000) {
      appendUnit(&data, 0xD800 + ((code - 0x10000) >> 10));
      appendUnit(&data, 0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      appendUnit(&data, code);
    }
    i += length;
  }
  // The terminating NUL is always added, so empty text gives the two bytes 00 00.
  appendUnit(&data, 0);
  return data;
}

// Reads a quoted string from text at *pos (at the opening quote).
bool readQuoted(const std::string& text, size_t* pos, std::string* out) {
  // On success *pos moves just past the closing quote; a backslash takes the next character
  // literally, matching quote, and an unclosed string returns false with *pos unchanged.
  if (*pos >= text.size() || text[*pos] != '"') return false;
  out->clear();
  for (size_t i = *pos + 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      out->push_back(text[++i]);
    } else if (c == '"') {
      *pos = i + 1;
      return true;
    } else {
      out->push_back(c);
    }
  }
  return false;
}

bool readHex(const std::string& text, std::vector<uint8_t>* data) {
  data->clear();
  std::string digits;
  for (char c : text) {
    // Tokens of one or two hex digits are separated by commas, spaces or tabs and empty tokens are
    // skipped, so a,,0b gives {0x0a, 0x0b} and empty text gives no bytes.
    if (c == ',' || c == ' ' || c == '\t') {
      if (!digits.empty()) {
        // Three or more digits in one token cannot fit a byte, so the whole value fails.
        if (digits.size() > 2) return false;
        data->push_back((uint8_t)std::strtoul(digits.c_str(), nullptr, 16));
        digits.clear();
      }
    } else if (std::isxdigit((unsigned char)c)) {
      digits.push_back(c);
    } else {
      return false;
    }
  }
  if (!digits.empty()) {
    if (digits.size() > 2) return false;
    data->push_back((uint8_t)std::strtoul(digits.c_str(), nullptr, 16));
  }
  return true;
}

// One value line ("name"=data, or @=data); false with the reason when it
// cannot be read.
bool readValueLine(const std::string& line, bool latin1, std::string* name, Value* value, std::string* reason) {
  size_t pos = 0;
  name->clear();
  // parseStore passes only non-empty lines, so line[0] is in range.
  if (line[0] == '@') {
    pos = 1;
  } else if (!readQuoted(line, &pos, name)) {
    *reason = "a value name is not quoted";
    return false;
  }
  if (pos >= line.size() || line[pos] != '=') {
    *reason = "a value has no =";
    return false;
  }
  std::string rest = line.substr(pos + 1);
  // A quoted string must end the line: any text after the closing quote makes the value
  // unreadable.
  if (!rest.empty() && rest[0] == '"') {
    std::string data;
    size_t at = 0;
    if (!readQuoted(rest, &at, &data) || at != rest.size()) {
      *reason = "a string value is not closed";
      return false;
    }
    value->type = 1;
    value->data = utf16Of(data, latin1);
    return true;
  }
  if (rest.compare(0, 6, "dword:") == 0) {
    std::string digits = rest.substr(6);
    // Exactly eight digits are required, so dword:1 is rejected rather than read as 1.
    if (digits.size() != 8 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      *reason = "a dword value is not 8 hexadecimal digits";
      return false;
    }
    uint32_t d = (uint32_t)std::strtoul(digits.c_str(), nullptr, 16);
    value->type = 4;
    value->data = {(uint8_t)d, (uint8_t)(d >> 8), (uint8_t)(d >> 16), (uint8_t)(d >> 24)};
    return true;
  }
  if (rest.compare(0, 4, "hex:") == 0 || rest.compare(0, 4, "hex(") == 0) {
    // For hex: the first colon is at index 3; for hex(n): it must come right after the closing
    // parenthesis, which the check below enforces.
    size_t colon = rest.find(':');
    // hex: alone means REG_BINARY; hex(n): replaces that with n, limited to eight hex digits so it
    // fits in 32 bits.
    value->type = 3;
    if (rest[3] == '(') {
      size_t close = rest.find(')');
      std::string type = close == std::string::npos ? "" : rest.substr(4, close - 4);
      if (close == std::string::npos || close + 1 != colon || type.empty() || type.size() > 8 ||
          type.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        *reason = "a hex(type) value is malformed";
        return false;
      }
      value->type = (uint32_t)std::strtoul(type.c_str(), nullptr, 16);
    }
    if (!readHex(rest.substr(colon + 1), &value->data)) {
      *reason = "hex data is malformed";
      return false;
    }
    return true;
  }
  *reason = "a value has data of an unknown form";
  return false;
}

// A value line whose data is hex bytes: only such data continues on the
// next line after a final backslash (a string may end in one).
bool isHexValueLine(const std::string& line) {
  size_t pos = 0;
  std::string name;
  if (!line.empty() && line[0] == '@') {
    pos = 1;
  } else if (!readQuoted(line, &pos, &name)) {
    return false;
  }
  // Both hex: and hex(n): have hex right after the =, so one comparison covers them, and a quoted
  // string that ends in a backslash is never joined to the next line.
  return pos < line.size() && line[pos] == '=' && line.compare(pos + 1, 3, "hex") == 0;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      // A carriage return before the newline is dropped, so CRLF and LF files split alike; after a
      // final newline no empty last line is added.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

bool parseStore(const std::string& bytes, Tree* tree, std::vector<LineProblem>* problems) {
  std::string text;
  bool unicode = false;
  // A UTF-16LE byte-order mark converts the whole file to UTF-8 first and a UTF-8 mark is just
  // stripped; either way strings are not read as Latin-1.
  if (bytes.compare(0, 2, "\xFF\xFE") == 0) {
    text = utf8OfUtf16(bytes, 2);
    unicode = true;
  } else if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    text = bytes.substr(3);
    unicode = true;
  } else {
    text = bytes;
  }
  std::vector<std::string> lines = linesOf(text);
  // An empty file or an unknown first line counts as no registry file, and tree is left untouched.
  if (lines.empty()) return false;
  if (lines[0] == version5Header) {
    unicode = true;
  } else if (lines[0] != version4Header) {
    return false;
  }

  Key* key = nullptr;
  bool keyUnreadable = false;  // the values under it go with it
  for (size_t n = 1; n < lines.size(); ++n) {
    std::string line = lines[n];
    size_t lineNumber = n + 1;
    // A value's hex data may continue on following lines after a backslash.
    while (!line.empty() && line.back() == '\\' && n + 1 < lines.size() && isHexValueLine(line)) {
      line.pop_back();
      std::string next = lines[++n];
      size_t first = next.find_first_not_of(" \t");
      line += first == std::string::npos ? "" : next.substr(first);
    }
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      key = nullptr;
      // keyUnreadable stays true until the section header proves usable, so the values under a bad
      // key line are skipped without a problem each.
      keyUnreadable = true;
      if (line.back() != ']') {
        problems->push_back({lineNumber, "a key line does not end with ]"});
        continue;
      }
      std::string path = line.substr(1, line.size() - 2);
      if (!path.empty() && path[0] == '-') {
        problems->push_back({lineNumber, "key deletions are not accepted in the store"});
        continue;
      }
      // Creates the key and any missing ancestors; an existing key, from an earlier section or
      // from what tree held before, is reused and its values merged.
      key = findKey(*tree, path, true, nullptr);
      if (key == nullptr) {
        problems->push_back({lineNumber, "the key does not start with a known root, or is too deep or too long"});
        continue;
      }
      keyUnreadable = false;
      continue;
    }
    if (key == nullptr) {
      // Only values before the first key line are reported; those under an unreadable key are
      // covered by that key's problem.
      if (!keyUnreadable) problems->push_back({lineNumber, "a value comes before any key"});
      continue;
    }
    std::string name;
    Value value;
    std::string reason;
    if (!readValueLine(line, !unicode, &name, &value, &reason)) {
      problems->push_back({lineNumber, reason});
      continue;
    }
    // A repeated name replaces the earlier data but keeps its position.
    setValue(key, name, value);
  }
  return true;
}

std::string serializeStore(const Tree& tree) {
  std::ostringstream out;
  // Always REGEDIT4 without a byte-order mark, so parseStore reads it back as Latin-1, which is
  // why asQuotedText stops at unit 255.
  out << version4Header << "\n\n";
  for (const auto& root : tree) {
    // A root gets its own section only when it holds values; its subkeys are written regardless
    // and recreate it on reading.
    if (!root.second->values.empty()) {
      out << "[" << root.second->name << "]\n";
      writeValues(out, *root.second);
      out << "\n";
    }
    for (const auto& child : root.second->children) {
      // Paths start with the root's canonical spelling, which findKey stores.
      writeKey(out, *child.second, root.second->name + "\\" + child.second->name);
    }
  }
  return out.str();
}

}  // namespace registry
}  // namespace model
