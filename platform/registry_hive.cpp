// Reading one key's values from the text of a registry hive (see registry_hive.h).
#include "platform/registry_hive.h"

#include <cstdint>

namespace korvel::platform {
namespace {

constexpr std::string_view kCurrentUserRoot = "HKEY_CURRENT_USER\\";

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualIgnoringCase(text.substr(0, prefix.size()), prefix);
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += char(code);
  } else if (code < 0x800) {
    out += char(0xC0 | (code >> 6));
    out += char(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += char(0xE0 | (code >> 12));
    out += char(0x80 | ((code >> 6) & 0x3F));
    out += char(0x80 | (code & 0x3F));
  } else {
    out += char(0xF0 | (code >> 18));
    out += char(0x80 | ((code >> 12) & 0x3F));
    out += char(0x80 | ((code >> 6) & 0x3F));
    out += char(0x80 | (code & 0x3F));
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = LowerAscii(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The lines of the text, each hex continuation (a line ending in a backslash) joined to the next.
std::vector<std::string> LogicalLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string pending;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = TrimRight(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!pending.empty()) line = TrimLeft(line);
    pending += line;
    const bool continues = !pending.empty() && pending.back() == '\\' && pending.front() != '[' &&
                           pending.find("hex") != std::string::npos;
    if (continues) {
      pending.pop_back();
      continue;
    }
    lines.push_back(std::move(pending));
    pending.clear();
  }
  if (!pending.empty()) lines.push_back(std::move(pending));
  return lines;
}

// A quoted text starting after its opening quote at `at`; `at` ends after the closing quote.
std::string UnquoteAt(std::string_view line, size_t& at) {
  std::string out;
  while (at < line.size() && line[at] != '"') {
    char c = line[at++];
    if (c != '\\' || at >= line.size()) {
      out += c;
      continue;
    }
    c = line[at++];
    switch (c) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '0': out += '\0'; break;
      case 'x': {
        uint32_t code = 0;
        int digits = 0;
        for (; digits < 4 && at < line.size() && HexDigit(line[at]) >= 0; ++digits)
          code = code * 16 + uint32_t(HexDigit(line[at++]));
        if (digits == 0) out += 'x';
        else AppendUtf8(out, code);
        break;
      }
      default: out += c;  // \\ and \" and anything else stand for the character itself
    }
  }
  if (at < line.size()) ++at;  // the closing quote
  return out;
}

// The bytes of `hex` data: two hex digits each, separated by commas (blanks around them and one
// trailing comma allowed); nullopt when anything else stands there, as in a damaged file.
std::optional<std::vector<uint8_t>> HexBytes(std::string_view data) {
  std::vector<uint8_t> bytes;
  data = TrimRight(TrimLeft(data));
  while (!data.empty()) {
    const size_t comma = data.find(',');
    const std::string_view token = TrimRight(TrimLeft(data.substr(0, comma)));
    if (token.size() != 2 || HexDigit(token[0]) < 0 || HexDigit(token[1]) < 0) return std::nullopt;
    bytes.push_back(uint8_t(HexDigit(token[0]) * 16 + HexDigit(token[1])));
    data = comma == std::string_view::npos ? std::string_view() : data.substr(comma + 1);
  }
  return bytes;
}

std::string Utf16LeText(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint32_t unit = bytes[i] | (uint32_t(bytes[i + 1]) << 8);
    if (unit == 0) break;
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
      const uint32_t low = bytes[i + 2] | (uint32_t(bytes[i + 3]) << 8);
      if (low >= 0xDC00 && low < 0xE000) {
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    AppendUtf8(out, unit);
  }
  return out;
}

std::string AnsiText(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (uint8_t b : bytes) {
    if (b == 0) break;
    out += char(b);
  }
  return out;
}

// The key named by a section header line, as a path relative to HKEY_CURRENT_USER with single
// backslashes; nullopt for a header of another root or a deletion.
std::optional<std::string> SectionKey(std::string_view line) {
  const size_t close = line.rfind(']');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view name = line.substr(1, close - 1);
  if (StartsWithIgnoringCase(name, kCurrentUserRoot))
    return std::string(name.substr(kCurrentUserRoot.size()));
  if (StartsWithIgnoringCase(name, "HKEY_") || StartsWithIgnoringCase(name, "-"))
    return std::nullopt;
  std::string key;  // Wine form: every backslash written twice
  for (size_t i = 0; i < name.size(); ++i) {
    key += name[i];
    if (name[i] == '\\' && i + 1 < name.size() && name[i + 1] == '\\') ++i;
  }
  return key;
}

// The value of one `"Name"=data` or `@=data` line; nullopt for anything else.
std::optional<HiveValue> ValueLine(std::string_view line, bool ansiHex) {
  HiveValue value;
  size_t at = 1;
  if (line.front() == '"') value.Name = UnquoteAt(line, at);
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  if (at >= line.size() || line[at] != '=') return std::nullopt;
  std::string_view data = TrimLeft(line.substr(at + 1));
  if (data.starts_with('-')) return std::nullopt;  // a deletion in an export file
  if (data.starts_with('"') || StartsWithIgnoringCase(data, "str(2):\"")) {
    value.Kind = data.starts_with('"') ? HiveValueKind::String : HiveValueKind::ExpandString;
    size_t from = data.find('"') + 1;
    value.Text = UnquoteAt(data, from);
  } else if (StartsWithIgnoringCase(data, "hex(2):")) {
    const std::optional<std::vector<uint8_t>> bytes = HexBytes(data.substr(7));
    if (!bytes || (!ansiHex && bytes->size() % 2 != 0)) {  // not whole bytes, or half a character
      value.Kind = HiveValueKind::Unreadable;
      return value;
    }
    value.Kind = HiveValueKind::ExpandString;
    value.Text = ansiHex ? AnsiText(*bytes) : Utf16LeText(*bytes);
  }
  return value;
}

void Store(HiveKey& key, HiveValue value) {
  for (HiveValue& old : key.Values) {
    if (EqualIgnoringCase(old.Name, value.Name)) {
      old = std::move(value);
      return;
    }
  }
  key.Values.push_back(std::move(value));
}

}  // namespace

const HiveValue* HiveKey::Find(std::string_view name) const {
  for (const HiveValue& value : Values)
    if (EqualIgnoringCase(value.Name, name)) return &value;
  return nullptr;
}

std::optional<HiveKey> ReadHiveKey(std::string_view hiveText, std::string_view keyPath) {
  std::string decoded;  // a file saved as UTF-16LE (regedit's own export) or with a UTF-8 mark
  if (hiveText.starts_with("\xFF\xFE")) {
    decoded = Utf16LeText(std::vector<uint8_t>(hiveText.begin() + 2, hiveText.end()));
    hiveText = decoded;
  } else if (hiveText.starts_with("\xEF\xBB\xBF")) {
    hiveText.remove_prefix(3);
  }
  std::optional<HiveKey> result;
  bool inKey = false;
  bool ansiHex = false;
  bool first = true;
  for (const std::string& line : LogicalLines(hiveText)) {
    std::string_view text = TrimLeft(line);
    if (first && !text.empty()) {
      ansiHex = text == "REGEDIT4";
      first = false;
    }
    if (text.empty()) continue;
    if (text.front() == '[') {
      const std::optional<std::string> key = SectionKey(text);
      inKey = key && EqualIgnoringCase(*key, keyPath);
      if (inKey && !result) result.emplace();
      continue;
    }
    if (!inKey || (text.front() != '"' && text.front() != '@')) continue;
    if (std::optional<HiveValue> value = ValueLine(text, ansiHex)) Store(*result, std::move(*value));
  }
  return result;
}

}  // namespace korvel::platform
