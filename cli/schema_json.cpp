/*
 * Turns a JSON schema text into a TTableSchema, and turns type and subtype codes back into the
 * names the schema uses. ParseTableSchema parses the text with nlohmann::json, turning its
 * exceptions into TInputError, and hands the root to TSchemaReader. The reader walks the top-level
 * keys, then fields, primary and indexes, checking each object's keys and each value's kind and
 * range. It throws TInputError with a dotted path at the first fault. The two name tables serve
 * both directions: parsing looks a name up case-insensitively, while FieldTypeName and
 * BlobSubTypeName search them by code.
 */
#include "cli/schema_json.h"

#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "cli/canonical_text.h"
#include "cli/commands.h"
#include "engine/base/locale.h"

namespace korvel::cli {
namespace {

using json = nlohmann::json;

// One row maps a schema name to its type and subtype codes; the same rows are searched by name
// when parsing and by code when naming.
struct TTypeName {
  const char* Name;
  uint8_t Type;
  uint8_t SubType;
};

// AutoInc and Money share their type codes with Integer and Float and differ only by subtype, so a
// name lookup by code must match the subtype as well, which FieldTypeName does.
constexpr TTypeName kTypeNames[] = {
    {"String", fldString, 0},
    {"Date", fldDate, 0},
    {"Blob", fldBlob, 0},
    {"Boolean", fldBoolean, 0},
    {"SmallInt", fldSmallInt, 0},
    {"Integer", fldInteger, 0},
    {"Float", fldFloat, 0},
    {"BCD", fldBCD, 0},
    {"Bytes", fldBytes, 0},
    {"Time", fldTime, 0},
    {"TimeStamp", fldTimeStamp, 0},
    {"Word", fldWord, 0},
    {"Cardinal", fldCardinal, 0},
    {"Extended", fldExtended, 0},
    {"VarBytes", fldVarBytes, 0},
    {"AutoInc", fldInteger, fldstAutoInc},
    {"Money", fldFloat, fldstMoney},
};

constexpr TTypeName kBlobSubTypeNames[] = {
    {"Memo", fldBlob, fldstMemo},
    {"Binary", fldBlob, fldstBinary},
    {"FormattedMemo", fldBlob, fldstFormattedMemo},
    {"OLE", fldBlob, fldstOLE},
    {"Graphic", fldBlob, fldstGraphic},
    {"OtherOLE", fldBlob, fldstOtherOLE},
    {"TypedBinary", fldBlob, fldstTypedBinary},
};

// Folds only ASCII a-z, so other bytes must match exactly, and both strings must end together:
// "blob" matches "Blob", but "Blobs" fails because b runs out at i == 4 while a has 5 characters.
bool SameIgnoringCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return i == a.size() && !b[i];
}

// Joins the names with ", " for error messages, e.g. "Memo, Binary, FormattedMemo, ...".
template <size_t N>
std::string NameList(const TTypeName (&names)[N]) {
  std::string list;
  for (const TTypeName& n : names) list += (list.empty() ? "" : ", ") + std::string(n.Name);
  return list;
}

// Only these types accept a "size" key; Field rejects it for any other type.
bool HasSize(uint8_t type) { return type == fldString || type == fldBytes || type == fldVarBytes; }

// Reads one JSON value after another, naming where a fault is ("indexes[1].fields[0]").
class TSchemaReader {
 public:
  // Keys are checked first and the locale is built before any field, because Field needs the
  // locale to convert min, max and default into stored text.
  TTableSchema Read(const json& root) {
    CheckObject(
        root, "schema",
        {"fields", "primary", "indexes", "languageId", "sortId", "blobBlockSize", "password"});
    TTableSchema schema;
    // Integer returns 0 for an absent or null key, so an omitted languageId or sortId becomes 0.
    schema.LanguageId = uint16_t(Integer(root, "languageId", "", 0, 65535));
    schema.SortId = uint16_t(Integer(root, "sortId", "", 0, 65535));
    schema.BlobBlockSize =
        uint32_t(Integer(root, "blobBlockSize", "", 0, std::numeric_limits<uint32_t>::max()));
    schema.Password = String(root, "password", "");
    const TFormatSettings locale = BuildLocaleSettings(schema.LanguageId, schema.SortId);
    // Present treats null as absent, so "fields": null is reported as missing rather than as the
    // wrong kind.
    if (!Present(root, "fields")) Fail("fields", "missing: a table needs a list of fields");
    const json& fields = Array(root["fields"], "fields");
    for (size_t i = 0; i < fields.size(); ++i)
      schema.Fields.push_back(Field(fields[i], "fields[" + std::to_string(i) + "]", locale));
    if (Present(root, "primary")) schema.Primary = Primary(root["primary"], "primary");
    if (Present(root, "indexes")) {
      const json& indexes = Array(root["indexes"], "indexes");
      for (size_t i = 0; i < indexes.size(); ++i)
        schema.Indexes.push_back(Index(indexes[i], "indexes[" + std::to_string(i) + "]", true));
    }
    return schema;
  }

 private:
  [[noreturn]] static void Fail(const std::string& path, const std::string& what) {
    throw TInputError(path + ": " + what);
  }
  // An empty parent gives the bare key, so top-level faults read "languageId: ..." rather than
  // ".languageId: ...".
  static std::string Path(const std::string& parent, const std::string& key) {
    return parent.empty() ? key : parent + "." + key;
  }
  static bool Present(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && !it->is_null();
  }

  // Any key not in the list fails, and the message names every known key. At the top level the
  // "schema" prefix is dropped, so the path is the key alone.
  static void CheckObject(const json& value, const std::string& path,
                          std::initializer_list<const char*> keys) {
    if (!value.is_object()) Fail(path, "expected an object");
    for (auto it = value.begin(); it != value.end(); ++it) {
      bool known = false;
      for (const char* key : keys) known = known || it.key() == key;
      if (!known) {
        std::string list;
        for (const char* key : keys) list += (list.empty() ? "" : ", ") + std::string(key);
        Fail(path == "schema" ? it.key() : Path(path, it.key()),
             "unknown key (known keys: " + list + ")");
      }
    }
  }
  static const json& Array(const json& value, const std::string& path) {
    if (!value.is_array()) Fail(path, "expected a list");
    return value;
  }
  static bool Boolean(const json& object, const char* key, const std::string& path) {
    if (!Present(object, key)) return false;
    const json& value = object[key];
    if (!value.is_boolean()) Fail(Path(path, key), "expected true or false");
    return value.get<bool>();
  }
  // Checked in three steps. Floats and strings fail first, so 1.0 is refused because JSON holds it
  // as a float. Unsigned values above max fail before get<int64_t> is called, since a value above
  // INT64_MAX does not fit int64_t. Only then is the signed range tested: blobBlockSize -1 fails n
  // < 0, and 5000000000 fails the unsigned test against 4294967295.
  static int64_t Integer(const json& object, const char* key, const std::string& path, int64_t min,
                         int64_t max) {
    if (!Present(object, key)) return 0;
    const json& value = object[key];
    const std::string range =
        "expected an integer from " + std::to_string(min) + " to " + std::to_string(max);
    if (!value.is_number_integer()) Fail(Path(path, key), range);
    if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(max))
      Fail(Path(path, key), range);
    const int64_t n = value.get<int64_t>();
    if (n < min || n > max) Fail(Path(path, key), range);
    return n;
  }
  static std::string String(const json& object, const char* key, const std::string& path) {
    if (!Present(object, key)) return {};
    const json& value = object[key];
    if (!value.is_string()) Fail(Path(path, key), "expected a text");
    return value.get<std::string>();
  }
  // Each element must be a text. An empty list passes, and repeated names are not checked here.
  static std::vector<std::string> Names(const json& value, const std::string& path) {
    std::vector<std::string> names;
    Array(value, path);
    for (size_t i = 0; i < value.size(); ++i) {
      if (!value[i].is_string())
        Fail(path + "[" + std::to_string(i) + "]", "expected a field name");
      names.push_back(value[i].get<std::string>());
    }
    return names;
  }

  // A validity text: a text, or a number or boolean taken as its JSON text.
  static std::string ValidityText(const json& object, const char* key, const std::string& path,
                                  uint8_t type, const TFormatSettings& locale) {
    // Numbers and booleans become their JSON text, so "default": true reads as "true".
    // CanonicalToStoredText then converts the canonical form to the locale's stored form; on
    // failure the message carries the type name and FormHint.
    if (!Present(object, key)) return {};
    const json& value = object[key];
    std::string text;
    if (value.is_string()) {
      text = value.get<std::string>();
    } else if (value.is_number() || value.is_boolean()) {
      text = value.dump();
    } else {
      Fail(Path(path, key), "expected a text");
    }
    std::string stored;
    if (!CanonicalToStoredText(type, text, locale, stored))
      Fail(Path(path, key), "'" + text + "' is not a " + TypeNameOf(type) +
                                " value in korvel's form" + FormHint(type));
    return stored;
  }
  // Subtype 0 is passed, so a Money field's validity error says "Float" and an AutoInc field's
  // says "Integer".
  static std::string TypeNameOf(uint8_t type) { return FieldTypeName(type, 0); }
  static std::string FormHint(uint8_t type) {
    switch (type) {
      case fldDate:
        return " (YYYY-MM-DD or DATE)";
      case fldTime:
        return " (HH:MM:SS.mmm or TIME)";
      case fldTimeStamp:
        return " (YYYY-MM-DDTHH:MM:SS.mmm, DATE, TIME or NOW)";
      case fldFloat:
      case fldBCD:
        return " (decimal with \".\")";
      case fldBoolean:
        return " (true or false)";
      // Every type not listed above, including String and Bytes, gets the integer hint.
      default:
        return " (decimal integer)";
    }
  }

  // Requires name and type. The type name picks both codes, and a "subtype" key may then override
  // the subtype. Size and decimals are refused for types that lack them, and an absent size or
  // decimals is 0.
  static TFieldSchema Field(const json& value, const std::string& path,
                            const TFormatSettings& locale) {
    CheckObject(
        value, path,
        {"name", "type", "subtype", "size", "decimals", "required", "min", "max", "default"});
    TFieldSchema field;
    if (!Present(value, "name")) Fail(Path(path, "name"), "missing");
    field.Name = String(value, "name", path);
    if (!Present(value, "type")) Fail(Path(path, "type"), "missing");
    const std::string type = String(value, "type", path);
    const TTypeName* found = nullptr;
    for (const TTypeName& n : kTypeNames)
      if (SameIgnoringCase(type, n.Name)) found = &n;
    if (!found)
      Fail(Path(path, "type"), "unknown type '" + type + "' (types: " + NameList(kTypeNames) + ")");
    field.Type = found->Type;
    field.SubType = found->SubType;
    if (Present(value, "subtype")) {
      // Money and AutoInc already carry a subtype from their type name, but a "subtype" key is
      // still refused for them because their Type is not fldBlob.
      if (field.Type != fldBlob) Fail(Path(path, "subtype"), "only a Blob field has a subtype");
      const std::string subType = String(value, "subtype", path);
      const TTypeName* sub = nullptr;
      for (const TTypeName& n : kBlobSubTypeNames)
        if (SameIgnoringCase(subType, n.Name)) sub = &n;
      if (!sub)
        Fail(Path(path, "subtype"), "unknown Blob subtype '" + subType +
                                        "' (subtypes: " + NameList(kBlobSubTypeNames) + ")");
      field.SubType = sub->SubType;
    }
    if (Present(value, "size") && !HasSize(field.Type))
      Fail(Path(path, "size"), "only String, Bytes and VarBytes fields have a size");
    field.Size = int(Integer(value, "size", path, 0, 250));
    if (Present(value, "decimals") && field.Type != fldBCD)
      Fail(Path(path, "decimals"), "only a BCD field has decimals");
    field.Decimals = int(Integer(value, "decimals", path, 0, kMaxBCDDecimals));
    field.Required = Boolean(value, "required", path);
    // Conversion uses Type alone, so Money values are read as Float and AutoInc values as Integer.
    field.MinValue = ValidityText(value, "min", path, field.Type, locale);
    field.MaxValue = ValidityText(value, "max", path, field.Type, locale);
    field.DefaultValue = ValidityText(value, "default", path, field.Type, locale);
    return field;
  }

  static void IndexOptions(const json& value, const std::string& path, TIndexSchema& index) {
    if (!Present(value, "fields")) Fail(Path(path, "fields"), "missing");
    index.Fields = Names(value["fields"], Path(path, "fields"));
    index.CaseInsensitive = Boolean(value, "caseInsensitive", path);
    index.Descending = Boolean(value, "descending", path);
    if (Present(value, "fieldDescending")) {
      const std::string at = Path(path, "fieldDescending");
      const json& flags = Array(value["fieldDescending"], at);
      // One flag per field: fields ["Name", "Amount"] need exactly two flags.
      if (flags.size() != index.Fields.size())
        Fail(at, "expected " + std::to_string(index.Fields.size()) + " flags, one per field");
      for (size_t i = 0; i < flags.size(); ++i) {
        if (!flags[i].is_boolean())
          Fail(at + "[" + std::to_string(i) + "]", "expected true or false");
        index.FieldDescending.push_back(flags[i].get<bool>());
      }
    }
    index.Compression = int(Integer(value, "compression", path, 0, 3));
  }

  // Only a secondary index may carry name and unique. A primary object holding either key fails in
  // CheckObject.
  static TIndexSchema Index(const json& value, const std::string& path, bool secondary) {
    TIndexSchema index;
    if (secondary) {
      CheckObject(value, path,
                  {"name", "fields", "caseInsensitive", "unique", "descending", "fieldDescending",
                   "compression"});
      if (!Present(value, "name"))
        Fail(Path(path, "name"), "missing: a secondary index needs a name");
      index.Name = String(value, "name", path);
      index.Unique = Boolean(value, "unique", path);
    } else {
      CheckObject(value, path,
                  {"fields", "caseInsensitive", "descending", "fieldDescending", "compression"});
    }
    IndexOptions(value, path, index);
    return index;
  }

  static TIndexSchema Primary(const json& value, const std::string& path) {
    // The plain-list form sets only Fields; every other option keeps its default.
    if (value.is_array()) {
      TIndexSchema index;
      index.Fields = Names(value, path);
      return index;
    }
    if (!value.is_object()) Fail(path, "expected an object or a list of field names");
    return Index(value, path, false);
  }
};

}  // namespace

TTableSchema ParseTableSchema(const std::string& jsonText) {
  json root;
  try {
    root = json::parse(jsonText);
  } catch (const json::exception& e) {
    // Syntax faults are reported as "not valid JSON: ..."; faults found by TSchemaReader are
    // already TInputError and pass through unchanged.
    throw TInputError(std::string("not valid JSON: ") + e.what());
  }
  return TSchemaReader().Read(root);
}

TTableSchema ReadTableSchemaFile(const std::string& fileName) {
  std::ifstream file(fileName, std::ios::binary);
  if (!file) throw TInputError("schema " + fileName + ": cannot be read");
  std::string text;
  char chunk[4096];
  // The final short read sets failbit, but gcount() still counts its bytes, so they are appended.
  // The next pass reads 0 bytes and ends the loop.
  while (file.read(chunk, sizeof chunk) || file.gcount() > 0)
    text.append(chunk, size_t(file.gcount()));
  try {
    return ParseTableSchema(text);
  } catch (const TInputError& e) {
    // Each message gains the file prefix, e.g. "schema s.json: fields[2].size: ...".
    throw TInputError("schema " + fileName + ": " + e.what());
  }
}

std::string FieldTypeName(uint8_t type, uint8_t subType) {
  // The first pass needs an exact pair, which is what gives "AutoInc" and "Money". The second pass
  // falls back to the subtype-0 row, so a Blob with a Memo subtype is named "Blob". An unknown
  // code gives "type N".
  for (const TTypeName& n : kTypeNames)
    if (n.Type == type && n.SubType == subType) return n.Name;
  for (const TTypeName& n : kTypeNames)
    if (n.Type == type && n.SubType == 0) return n.Name;
  return "type " + std::to_string(type);
}

std::string BlobSubTypeName(uint8_t subType) {
  // fldstNone gives an empty name, and any code missing from the table gives "subtype N".
  if (subType == fldstNone) return {};
  for (const TTypeName& n : kBlobSubTypeNames)
    if (n.SubType == subType) return n.Name;
  return "subtype " + std::to_string(subType);
}

}  // namespace korvel::cli
