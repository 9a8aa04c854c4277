/*
 * Compiles a --filter text into the packed form that the engine's cursor applies. A TTableFields
 * dataset stands in for the table, so the expression parser can resolve field names and types.
 * Every constant in the expression is handed back to CanonicalConstant. It reads the constant in
 * korvel's own text forms: integers, decimals with ".", YYYY-MM-DD dates, true/false, and UTF-8
 * converted to the table's code page. Locale-dependent forms are not accepted.
 * FilterOptionsFromList turns the comma-separated option words into the parser's option bits.
 */
#include "cli/table_filter.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include "cli/args.h"
#include "cli/canonical_forms.h"
#include "cli/commands.h"
#include "cli/row_codec.h"
#include "components/filter_expr.h"
#include "components/korvel_dataset.h"
#include "engine/base/locale.h"
#include "platform/data/data_messages.h"
#include "platform/data/field.h"
#include "platform/data/field_defs.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/number_conversions.h"
#include "platform/rtl/text.h"

namespace korvel::cli {
namespace {

using data::TFieldType;

// A closed dataset whose fields mirror an open table's, mapped the way the table component maps
// them: all the compiler needs to resolve field names, types and numbers.
class TTableFields : public components::TKORVELDataSet {
 public:
  explicit TTableFields(const TDataFile& file) {
    FieldDefsFromFile(file);
    // Each definition creates its field on this dataset, so the parser sees field objects and not
    // only definitions.
    for (int i = 0; i < FieldDefs().Count(); ++i) FieldDefs()[i].CreateField(this);
  }
};

[[noreturn]] void NotCanonical(const data::TField& field, const std::string& text,
                               const char* expected) {
  throw TInputError("the filter's constant '" + text + "' for field '" + field.FieldName() +
                    "' is not " + expected);
}

Variant WholeConstant(const data::TField& field, const std::string& text, int64_t low,
                      int64_t high) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  // from_chars takes no leading blank or plus sign, so text such as "+5" stops early and is
  // refused below.
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Trailing characters, as in "12a", leave ptr short of end, so the text is refused as not an
  // integer.
  if (text.empty() || ptr != end || ec == std::errc::invalid_argument)
    NotCanonical(field, text, "an integer");
  // Out-of-range text raises the database's range error, not the not-canonical one; e.g.
  // 3000000000 for an Integer field is above 2147483647.
  if (ec == std::errc::result_out_of_range || value < low || value > high)
    data::DatabaseError(components::kConstantOutOfRange);
  return Variant(static_cast<long long>(value));
}

// Decimal with "." (an exponent allowed), as korvel writes Float, Money and BCD values.
bool IsCanonicalNumber(const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  // The general format accepts both fixed and exponent forms, e.g. 1.5 and 1.5e3; a comma used as
  // the decimal mark stops the parse before end.
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  return !text.empty() && ptr == end && ec != std::errc::invalid_argument;
}

Variant FloatConstant(const data::TField& field, const std::string& text) {
  if (!IsCanonicalNumber(text)) NotCanonical(field, text, "a number (decimal with \".\")");
  return Variant(StrToFloat(text, TFormatSettings{}));
}

Variant CurrencyConstant(const data::TField& field, const std::string& text) {
  if (!IsCanonicalNumber(text)) NotCanonical(field, text, "a number (decimal with \".\")");
  return Variant::FromCurrency(StrToCurr(text, TFormatSettings{}));
}

TDateTime DateValue(const data::TField& field, const std::string& text) {
  TDateParts parts;
  TDateTime date = 0;
  if (ReadCanonicalDate(text, parts, &date) != TFormRead::Ok)
    NotCanonical(field, text, "a date (YYYY-MM-DD)");
  return date;
}

TDateTime TimeValue(const data::TField& field, const std::string& text) {
  TTimeParts t;
  if (ReadCanonicalTime(text, t) != TFormRead::Ok)
    NotCanonical(field, text, "a time (HH:MM:SS.mmm)");
  return EncodeTime(t.Hour, t.Minute, t.Second, t.Millisecond);
}

// YYYY-MM-DD, optionally followed by "T" or a blank and a time.
TDateTime TimeStampValue(const data::TField& field, const std::string& text) {
  const char* expected = "a timestamp (YYYY-MM-DDTHH:MM:SS.mmm)";
  // In YYYY-MM-DDTHH:MM:SS.mmm, characters 0 to 9 are the date, index 10 is the separator, and the
  // time starts at index 11.
  const std::string datePart = text.substr(0, 10);
  TDateParts parts;
  TDateTime date = 0;
  if (ReadCanonicalDate(datePart, parts, &date) != TFormRead::Ok) NotCanonical(field, text, expected);
  // Text of exactly ten valid date characters is a bare date.
  if (text.size() == datePart.size()) return date;
  TTimeParts t;
  if ((text[10] != 'T' && text[10] != ' ') ||
      ReadCanonicalTime(text.substr(11), t) != TFormRead::Ok)
    NotCanonical(field, text, expected);
  return ComposeDateTime(date, EncodeTime(t.Hour, t.Minute, t.Second, t.Millisecond));
}

Variant BooleanConstant(const data::TField& field, const std::string& text) {
  if (SameText(text, "true")) return Variant(true);
  if (SameText(text, "false")) return Variant(false);
  // NotCanonical never returns, so no return statement follows it.
  NotCanonical(field, text, "true or false");
}

// korvel's texts are UTF-8; a String field holds its text in the table's code page, as korvel's
// insert stored it. A character the code page cannot hold could match no row: it is refused.
Variant TableTextConstant(const TDataFile& data, const data::TField& field,
                          const std::string& text) {
  std::string tableText;
  size_t badAt = 0;
  // On failure, badAt receives the position of the first character the code page cannot hold, and
  // the error text uses it.
  if (TableTextFromUtf8(data.LanguageId(), data.SortId(), text, tableText, badAt))
    return Variant(tableText);
  throw TInputError("the filter's constant for field '" + field.FieldName() +
                    "': " + UnheldCharacterText(text, badAt));
}

// The constant reader korvel gives the compiler. Types it does not know keep their text, and
// the compiler refuses them as it would.
Variant CanonicalConstant(const TDataFile& data, const data::TField& field,
                          const std::string& text) {
  switch (field.DataType()) {
    case TFieldType::ftString: return TableTextConstant(data, field, text);
    case TFieldType::ftSmallint:
    case TFieldType::ftWord:
      // The compiler checks their ranges itself.
      return WholeConstant(field, text, std::numeric_limits<int64_t>::min(),
                           std::numeric_limits<int64_t>::max());
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
      // Integer and AutoInc constants are both limited to the int32_t range here.
      return WholeConstant(field, text, std::numeric_limits<int32_t>::min(),
                           std::numeric_limits<int32_t>::max());
    case TFieldType::ftFloat:
    // Float and Currency fields are read through StrToFloat; only BCD is read through StrToCurr.
    case TFieldType::ftCurrency: return FloatConstant(field, text);
    case TFieldType::ftBCD: return CurrencyConstant(field, text);
    case TFieldType::ftBoolean: return BooleanConstant(field, text);
    case TFieldType::ftDate: return Variant::FromDate(DateValue(field, text));
    case TFieldType::ftTime: return Variant::FromDate(TimeValue(field, text));
    case TFieldType::ftDateTime: return Variant::FromDate(TimeStampValue(field, text));
    default: return Variant(text);
  }
}

}  // namespace

int FilterOptionsFromList(const std::string& list) {
  int options = 0;
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    // For the last word comma is npos, and npos as the count takes the rest of the list; e.g.
    // "a,b" yields "a" and then "b".
    const std::string word = list.substr(start, comma == std::string::npos ? comma : comma - start);
    // A repeated word only sets the same bit again.
    if (word == kCaseInsensitiveOption)
      options |= components::foCaseInsensitive;
    else if (word == kNoPartialOption)
      options |= components::foNoPartialCompare;
    else
      throw TUsageError("unknown filter option '" + word + "' (" + kCaseInsensitiveOption +
                        ", " + kNoPartialOption + ")");
    if (comma == std::string::npos) return options;
    start = comma + 1;
  }
}

std::vector<uint8_t> CompileTableFilter(TDataFile& data, const std::string& text, int options) {
  TTableFields fields(data);
  components::TExprParser parser(fields, text, options,
                                 [&data](const data::TField& field, const std::string& constant) {
                                   return CanonicalConstant(data, field, constant);
                                 });
  return parser.Packed();
}

void ApplyTableFilter(TDataFile& data, const std::string& text, int options) {
  // A compile error throws before ApplyPackedFilter runs, so the cursor keeps whatever filter it
  // had.
  components::ApplyPackedFilter(data, CompileTableFilter(data, text, options));
}

}  // namespace korvel::cli
