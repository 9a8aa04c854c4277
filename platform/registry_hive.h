// The values of one key in a text registry hive: the export format of regedit (REGEDIT4 and
// "Windows Registry Editor Version 5.00") and the format Wine keeps its user.reg in.
//
// A pure function over the file's text, so that it can be tested and fuzzed without a file. It
// never fails: lines it does not understand are skipped, and any input gives some result.
//   - Section headers: Wine form `[Software\\Brannix\\DataPath] 1700000000` (backslashes written
//     twice, a time stamp after the bracket) and export form
//     `[HKEY_CURRENT_USER\Software\Brannix\DataPath]` (backslashes written once, root key named).
//     Key names compare without regard to ASCII letter case; a key may have several sections.
//   - Values: `"Name"=...` or `@=...` (the default value, named ""), with `\\` and `\"` escapes in
//     names and texts (Wine also writes `\n`, `\r`, `\t`, `\0` and `\xHHHH`). Kinds: `"text"` is a
//     string; `str(2):"text"` and `hex(2):bytes` are expandable strings (the bytes are UTF-16LE,
//     except in a REGEDIT4 file, where they are ANSI; a trailing NUL ends the text); `hex:`
//     lines may continue on the next line after a trailing backslash. `hex(2):` data that is not
//     a list of two-digit bytes, or UTF-16 with half a character, is damaged: the value is
//     there but unreadable. Every other kind (`dword:`, `hex:`, `hex(7):`, `str(7):`, ...) is
//     kept as a value of another kind, without its data.
//   - Texts keep their bytes; UTF-16 and `\x` characters become UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::platform {

enum class HiveValueKind {
  String,
  ExpandString,
  Other,       // a value of another kind
  Unreadable,  // an expandable string whose data is damaged
};

struct HiveValue {
  std::string Name;
  HiveValueKind Kind = HiveValueKind::Other;
  std::string Text;  // String and ExpandString only
};

struct HiveKey {
  std::vector<HiveValue> Values;  // in file order; a later value of the same name replaces it

  // The value named `name` (ASCII letter case ignored); null when there is none.
  const HiveValue* Find(std::string_view name) const;
};

// The values of `keyPath` (relative to HKEY_CURRENT_USER, single backslashes, e.g.
// "Software\Brannix\DataPath") in `hiveText`; nullopt when the text has no section for the key.
std::optional<HiveKey> ReadHiveKey(std::string_view hiveText, std::string_view keyPath);

}  // namespace korvel::platform
