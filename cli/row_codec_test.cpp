/*
 * Checks the free conversion functions of row_codec.h, and the CSV writer and reader, against
 * tables of cases. Each row of a table names a field descriptor built by the local Field helper,
 * an input, and the expected bytes, canonical text or message. A loop runs every row under
 * SCOPED_TRACE, so a failure shows its type number and input. Expected bytes come from the
 * engine's own Encode functions, so the expectations follow whatever layout those encoders use.
 * The CSV tests write rows with WriteCsvRow, read them back with TCsvReader, and check both the
 * cells and the line on which each row starts.
 */
#include "cli/row_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "cli/commands.h"
#include "cli/csv.h"
#include "engine/base/coding.h"
#include "engine/base/field_types.h"

namespace korvel::cli {
namespace {

// A descriptor named "F" with only type, subtype, declared size and decimals set; DeriveSizes
// fills in the rest, including the DataSize that the other helpers allocate. Size and decimals
// default to 0 for the fixed-size types.
TFieldDescriptor Field(uint8_t type, uint8_t size = 0, uint8_t decimals = 0,
                       uint8_t subType = fldstNone) {
  TFieldDescriptor field;
  field.Name = "F";
  field.Type = type;
  field.SubType = subType;
  field.DeclaredSize = size;
  field.DeclaredDecimals = decimals;
  field.DeriveSizes();
  return field;
}

// Each int is narrowed to uint8_t, so character literals and hexadecimal bytes can be mixed in one
// list.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> bytes;
  for (int v : values) bytes.push_back(uint8_t(v));
  return bytes;
}

// The buffer starts zeroed, so any byte the encoder does not write compares as zero.
template <typename Encode, typename T>
std::vector<uint8_t> Encoded(size_t size, Encode encode, T value) {
  std::vector<uint8_t> bytes(size, 0);
  encode(bytes.data(), value);
  return bytes;
}
std::vector<uint8_t> I16(int16_t v) { return Encoded(2, EncodeI16, v); }
std::vector<uint8_t> U16(uint16_t v) { return Encoded(2, EncodeU16, v); }
std::vector<uint8_t> I32(int32_t v) { return Encoded(4, EncodeI32, v); }
std::vector<uint8_t> I64(int64_t v) { return Encoded(8, EncodeI64, v); }
std::vector<uint8_t> F64(double v) { return Encoded(8, EncodeDouble, v); }

// The buffer is filled with 0xAA first. Any byte TextToValue leaves unwritten then differs from
// the expected bytes, which have zeros there, so the cases also check that all DataSize bytes are
// written.
std::vector<uint8_t> ValueOf(const TFieldDescriptor& field, const std::string& text) {
  std::vector<uint8_t> value(field.DataSize, 0xAA);
  TextToValue(field, text, value.data());
  return value;
}

// Returns the TInputError message, or "no error" when the text converts, so a substring check
// against the result fails visibly. Other exception types are not caught and fail the test on
// their own.
std::string ErrorOf(const TFieldDescriptor& field, const std::string& text) {
  std::vector<uint8_t> value(field.DataSize, 0);
  try {
    TextToValue(field, text, value.data());
  } catch (const TInputError& e) {
    return e.what();
  }
  return "no error";
}

// The reading direction of ErrorOf: the message ValueToText raises for stored bytes, or "no
// error".
std::string StoredErrorOf(const TFieldDescriptor& field, const std::vector<uint8_t>& value) {
  try {
    ValueToText(field, value.data());
  } catch (const TInputError& e) {
    return e.what();
  }
  return "no error";
}

struct TValueCase {
  TFieldDescriptor Field;
  std::string Text;            // input
  std::vector<uint8_t> Value;  // the value bytes it gives
  // Because "" stands for Text itself, a case whose canonical text is empty must also have empty
  // input, as the VarBytes "" rows do.
  std::string Canonical;       // what is read back ("" = Text itself)
};

TEST(RowCodecTest, EveryTypeConvertsBothWays) {
  // The String rows show a field of size 5 taking six bytes: the text, then zero bytes. Rows with
  // a Canonical text show normalisation. Leading zeros are dropped and "1E3" reads back as 1000.
  // BCD rounds half away from zero to its decimals: 123.456 gives 123.46, -0.005 gives -0.01, and
  // -0.004 gives 0.00 with no sign. Booleans are read in any case, short Time and TimeStamp forms
  // are expanded, and Bytes are padded with zero bytes and shown in lower case.
  const TValueCase cases[] = {
      {Field(fldString, 5), "abc", Bytes({'a', 'b', 'c', 0, 0, 0}), ""},
      {Field(fldString, 5), "abcde", Bytes({'a', 'b', 'c', 'd', 'e', 0}), ""},
      {Field(fldSmallInt), "-32768", I16(-32768), ""},
      {Field(fldSmallInt), "32767", I16(32767), ""},
      {Field(fldSmallInt), "-007", I16(-7), "-7"},
      {Field(fldInteger), "-2147483648", I32(std::numeric_limits<int32_t>::min()), ""},
      {Field(fldInteger), "2147483647", I32(std::numeric_limits<int32_t>::max()), ""},
      {Field(fldWord), "65535", U16(65535), ""},
      {Field(fldFloat), "0.1", F64(0.1), ""},
      {Field(fldFloat), "-123.25", F64(-123.25), ""},
      {Field(fldFloat), "1E3", F64(1000), "1000"},
      {Field(fldFloat), "1e20", F64(1e20), "1e+20"},
      {Field(fldFloat), "5e-324", F64(5e-324), ""},
      {Field(fldFloat, 0, 0, fldstMoney), "19.99", F64(19.99), ""},
      {Field(fldBCD, 0, 2), "123.456", I64(123462), "123.46"},
      {Field(fldBCD, 0, 2), "123.454", I64(123452), "123.45"},
      {Field(fldBCD, 0, 2), "-0.005", I64(-12), "-0.01"},
      {Field(fldBCD, 0, 2), "-0.004", I64(2), "0.00"},
      {Field(fldBCD, 0, 2), "7", I64(7002), "7.00"},
      {Field(fldBCD, 0, 2), "0.5", I64(502), "0.50"},
      {Field(fldBCD, 0, 0), "42", I64(420), ""},
      {Field(fldBCD, 0, 0), "922337203685477580", I64(9223372036854775800), ""},
      {Field(fldBCD, 0, 9), "0.000000001", I64(19), ""},
      {Field(fldBCD, 0, 9), "-12.5", I64(-125000000009), "-12.500000000"},
      {Field(fldBoolean), "true", U16(1), ""},
      {Field(fldBoolean), "FALSE", U16(0), "false"},
      {Field(fldDate), "0001-01-01", I32(1), ""},
      {Field(fldDate), "1899-12-30", I32(693594), ""},
      {Field(fldDate), "2024-02-29", I32(738945), ""},
      {Field(fldDate), "9999-12-31", I32(3652059), ""},
      {Field(fldTime), "00:00:00.000", I32(0), ""},
      {Field(fldTime), "23:59:59.999", I32(86399999), ""},
      {Field(fldTime), "13:45", I32(49500000), "13:45:00.000"},
      {Field(fldTime), "13:45:30", I32(49530000), "13:45:30.000"},
      {Field(fldTimeStamp), "0001-01-01T00:00:00.000", F64(86400000), ""},
      {Field(fldTimeStamp), "2024-03-01T12:30:00.250", F64(738946.0 * 86400000 + 45000250), ""},
      {Field(fldTimeStamp), "2024-03-01 12:30", F64(738946.0 * 86400000 + 45000000),
       "2024-03-01T12:30:00.000"},
      {Field(fldTimeStamp), "2024-03-01", F64(738946.0 * 86400000), "2024-03-01T00:00:00.000"},
      {Field(fldBytes, 3), "0aFF", Bytes({0x0a, 0xff, 0}), "0aff00"},
      {Field(fldBytes, 3), "", Bytes({0, 0, 0}), "000000"},
      // VarBytes: the 16-bit length, then the bytes; the length is kept and shown.
      {Field(fldVarBytes, 6), "01", Bytes({1, 0, 0x01, 0, 0, 0}), ""},
      {Field(fldVarBytes, 6), "", Bytes({0, 0, 0, 0, 0, 0}), ""},
      {Field(fldVarBytes, 6), "beef0000", Bytes({4, 0, 0xbe, 0xef, 0, 0}), ""},
      {Field(fldVarBytes, 2), "", Bytes({0, 0}), ""},
      {Field(fldCardinal), "01020304", Bytes({1, 2, 3, 4}), ""},
      {Field(fldExtended), "00112233445566778899", Bytes({0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
                                                          0x77, 0x88, 0x99}), ""},
  };
  // Date values here count 0001-01-01 as day 1. As the expressions show, a TimeStamp value is that
  // day number times 86400000 plus the milliseconds of the day.
  for (const TValueCase& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.Field.Type) + " '" + c.Text + "'");
    // Both directions run on one buffer: ValueOf gives the bytes, then ValueToText must turn those
    // same bytes back into the canonical text.
    const std::vector<uint8_t> value = ValueOf(c.Field, c.Text);
    EXPECT_EQ(value, c.Value);
    EXPECT_EQ(ValueToText(c.Field, value.data()), c.Canonical.empty() ? c.Text : c.Canonical);
  }
}

TEST(RowCodecTest, TextsThatAreNotValuesAreNamed) {
  struct TErrorCase {
    TFieldDescriptor Field;
    std::string Text;
    std::string Message;
  };
  // These rows show what the parsers refuse. Integers refuse a leading '+' or blank. Numbers
  // refuse a comma for the point and hexadecimal forms. BCD refuses a text without digits on both
  // sides of the point, or with an exponent. Dates and times refuse one-digit parts, and
  // milliseconds must be three digits. A VarBytes of size 6 holds 4 bytes after its 16-bit length,
  // and one of size 1 holds none.
  const TErrorCase cases[] = {
      {Field(fldString, 5), "abcdef", "'abcdef' is longer than 5 characters"},
      {Field(fldString, 5), std::string("a\0b", 3), "cannot contain a zero byte"},
      {Field(fldSmallInt), "32768", "'32768' is out of range for a SmallInt (-32768 to 32767)"},
      {Field(fldSmallInt), "1.5", "'1.5' is not an integer"},
      {Field(fldSmallInt), "+1", "'+1' is not an integer"},
      {Field(fldSmallInt), " 1", "' 1' is not an integer"},
      {Field(fldSmallInt), "", "'' is not an integer"},
      {Field(fldInteger), "2147483648", "out of range for a Integer"},
      {Field(fldInteger), "99999999999999999999", "out of range for a Integer"},
      {Field(fldWord), "-1", "out of range for a Word (0 to 65535)"},
      {Field(fldFloat), "1,5", "'1,5' is not a number"},
      {Field(fldFloat), "1e400", "'1e400' is out of range for a Float"},
      {Field(fldFloat), "0x10", "'0x10' is not a number"},
      {Field(fldBCD, 0, 2), "1.", "'1.' is not a decimal number"},
      {Field(fldBCD, 0, 2), ".5", "'.5' is not a decimal number"},
      {Field(fldBCD, 0, 2), "1e5", "'1e5' is not a decimal number"},
      {Field(fldBCD, 0, 2), "1,5", "'1,5' is not a decimal number"},
      {Field(fldBCD, 0, 0), "922337203685477581", "out of range for a BCD field with 0 decimals"},
      {Field(fldBCD, 0, 9), "9223372036", "out of range for a BCD field with 9 decimals"},
      {Field(fldBoolean), "yes", "'yes' is not true or false"},
      {Field(fldDate), "2023-02-29", "'2023-02-29' is not a valid date"},
      {Field(fldDate), "2024-1-01", "is not a date (YYYY-MM-DD)"},
      {Field(fldDate), "31.01.2024", "is not a date (YYYY-MM-DD)"},
      {Field(fldDate), "0000-01-01", "is not a valid date"},
      {Field(fldTime), "24:00", "'24:00' is not a valid time"},
      {Field(fldTime), "12:60:00", "is not a valid time"},
      {Field(fldTime), "1:00", "is not a time (HH:MM:SS.mmm)"},
      {Field(fldTime), "12:00:00.5", "is not a time (HH:MM:SS.mmm)"},
      {Field(fldTimeStamp), "2024-03-01X12:00", "is not a timestamp"},
      {Field(fldTimeStamp), "2024-03-01T25:00", "is not a valid time"},
      {Field(fldBytes, 3), "abc", "is not hexadecimal bytes"},
      {Field(fldBytes, 3), "zz", "is not hexadecimal bytes"},
      {Field(fldBytes, 3), "0a0b0c0d", "is longer than 3 bytes"},
      {Field(fldCardinal), "0102", "must give exactly 4 bytes (8 hexadecimal digits)"},
      {Field(fldVarBytes, 6), "0102030405", "is longer than 4 bytes"},
      {Field(fldVarBytes, 1), "01", "is longer than 0 bytes"},
      {Field(fldInteger, 0, 0, fldstAutoInc), "5", "AutoInc field takes no value"},
      {Field(fldBlob, 0, 0, fldstMemo), "text", "Blob values are not supported yet"},
  };
  for (const TErrorCase& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.Field.Type) + " '" + c.Text + "'");
    // ErrorOf is called a second time only to stream the full message when the expected part is
    // missing.
    EXPECT_NE(ErrorOf(c.Field, c.Text).find(c.Message), std::string::npos)
        << ErrorOf(c.Field, c.Text);
  }
}

TEST(RowCodecTest, StoredValuesWithoutACanonicalTextAreReported) {
  // Day 0 lies before 0001-01-01, and 3652060 is the day after 9999-12-31, so neither has a
  // YYYY-MM-DD text.
  EXPECT_NE(StoredErrorOf(Field(fldDate), I32(0)).find("day 0"), std::string::npos);
  EXPECT_NE(StoredErrorOf(Field(fldDate), I32(3652060)).find("outside"), std::string::npos);
  // 86400000 milliseconds is midnight of the next day, which HH:MM:SS.mmm cannot show for a Time.
  EXPECT_NE(StoredErrorOf(Field(fldTime), I32(86400000)).find("outside a day"),
            std::string::npos);
  EXPECT_NE(StoredErrorOf(Field(fldTimeStamp), F64(0)).find("not a whole millisecond"),
            std::string::npos);
  // Half a millisecond has no .mmm text.
  EXPECT_NE(StoredErrorOf(Field(fldTimeStamp), F64(86400000.5)).find("whole millisecond"),
            std::string::npos);
  // ValueToText refuses any Blob field whatever its bytes, because those bytes are only a
  // reference to the value.
  EXPECT_NE(StoredErrorOf(Field(fldBlob, 0, 0, fldstMemo), I32(512)).find("not supported yet"),
            std::string::npos);
  // The length prefix says 5, but a VarBytes of size 6 holds at most 4 bytes after it.
  EXPECT_NE(StoredErrorOf(Field(fldVarBytes, 6), Bytes({5, 0, 1, 2, 3, 4})).find("length 5"),
            std::string::npos);
  // Values the engine may hold that still have a text.
  const TFieldDescriptor boolean = Field(fldBoolean);
  // Any nonzero Boolean reads as true, so 5 gives "true". An AutoInc value can be read, though
  // TextToValue refuses to write one, and an infinite Float reads as "inf".
  EXPECT_EQ(ValueToText(boolean, U16(5).data()), "true");
  const TFieldDescriptor autoInc = Field(fldInteger, 0, 0, fldstAutoInc);
  EXPECT_EQ(ValueToText(autoInc, I32(41).data()), "41");
  const TFieldDescriptor number = Field(fldFloat);
  EXPECT_EQ(ValueToText(number, F64(std::numeric_limits<double>::infinity()).data()), "inf");
}

// Builds the expected hexadecimal of a long value: for example, 300 copies of "5a" for 300 bytes
// of 0x5a.
std::string Repeated(const std::string& piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

// Memo subtypes are text, every other subtype hexadecimal of any length; the texts read back to
// the same bytes.
TEST(RowCodecTest, BlobValuesAreTextOrHexadecimalBySubtype) {
  struct TCase {
    uint8_t SubType;
    std::string Value;
    std::string Text;
  };
  // Includes a zero byte and bytes above 0x7f, so the hexadecimal path is checked on bytes that
  // are not text.
  const std::string binary("\x00\x01\xfe\xff", 4);
  const TCase cases[] = {
      {fldstMemo, "line 1\nline 2, \"quoted\"", "line 1\nline 2, \"quoted\""},
      {fldstFormattedMemo, "{\\rtf1 x}", "{\\rtf1 x}"},
      {fldstMemo, "", ""},
      {fldstBinary, binary, "0001feff"},
      {fldstGraphic, binary, "0001feff"},
      {fldstOLE, "", ""},
      {fldstTypedBinary, std::string(300, '\x5a'), Repeated("5a", 300)},
  };
  for (const TCase& c : cases) {
    const TFieldDescriptor field = Field(fldBlob, 0, 0, c.SubType);
    SCOPED_TRACE(std::to_string(c.SubType) + " " + c.Text.substr(0, 20));
    EXPECT_EQ(BlobValueToText(field, c.Value), c.Text);
    // Each case runs both ways: the value gives the text, and the text gives back the same bytes.
    EXPECT_EQ(TextToBlobValue(field, c.Text), c.Value);
  }
  const TFieldDescriptor binaryField = Field(fldBlob, 0, 0, fldstBinary);
  // Upper-case digits are accepted on input, while output is always lower case, as the table above
  // shows.
  EXPECT_EQ(TextToBlobValue(binaryField, "00FF"), std::string("\x00\xff", 2));
  // An odd number of digits and letters outside 0-9a-f are both refused.
  for (const char* text : {"abc", "zz", "0g"})
    EXPECT_THROW(TextToBlobValue(binaryField, text), TInputError) << text;
}

TEST(RowCodecTest, JsonValues) {
  using json = nlohmann::json;
  const TFieldDescriptor integer = Field(fldInteger), number = Field(fldFloat),
                         decimal = Field(fldBCD, 0, 3), boolean = Field(fldBoolean),
                         date = Field(fldDate), text = Field(fldString, 10);
  EXPECT_EQ(ValueToJson(integer, I32(-5).data()), nlohmann::ordered_json(-5));
  // A finite Float becomes a JSON number, an infinite one the text "-inf". A BCD value stays text,
  // so "12.500" keeps its decimals, which the JSON number 12.5 would drop.
  EXPECT_EQ(ValueToJson(number, F64(0.25).data()), nlohmann::ordered_json(0.25));
  EXPECT_EQ(ValueToJson(number, F64(-std::numeric_limits<double>::infinity()).data()),
            nlohmann::ordered_json("-inf"));
  EXPECT_EQ(ValueToJson(decimal, I64(125003).data()), nlohmann::ordered_json("12.500"));
  EXPECT_EQ(ValueToJson(boolean, U16(1).data()), nlohmann::ordered_json(true));
  EXPECT_EQ(ValueToJson(date, I32(693594).data()), nlohmann::ordered_json("1899-12-30"));

  // JSON null is no value.
  EXPECT_EQ(JsonToText(integer, json(nullptr)), std::nullopt);
  EXPECT_EQ(JsonToText(integer, json(-5)), "-5");
  // 4000000000 passes JsonToText although it is beyond an Integer's range; TextToValue checks the
  // range, as the "2147483648" error case shows.
  EXPECT_EQ(JsonToText(integer, json(4000000000u)), "4000000000");
  EXPECT_EQ(JsonToText(integer, json("12")), "12");
  EXPECT_EQ(JsonToText(number, json(0.1)), "0.1");
  EXPECT_EQ(JsonToText(decimal, json(12.345)), "12.345");
  // BCD text refuses exponents (the "1e5" error case), so a number given to a BCD field is written
  // out in plain digits, both tiny and huge.
  EXPECT_EQ(JsonToText(decimal, json(0.0001)), "0.0001");  // never "1e-04"
  EXPECT_EQ(JsonToText(decimal, json(1e21)), "1000000000000000000000");
  EXPECT_EQ(JsonToText(boolean, json(false)), "false");
  EXPECT_EQ(JsonToText(text, json("")), "");
  struct TBadJson {
    // A reference is enough here, because the descriptors above outlive the array.
    const TFieldDescriptor& Field;
    json Value;
    const char* Message;
  };
  // The expected kinds differ by type: integer fields take a number, a text or null; Date only a
  // text or null; Boolean also true and false. Arrays and objects are refused for every field.
  const TBadJson bad[] = {
      {integer, json(2.5), "2.5 is not an integer"},
      {integer, json(true), "expected a number, a text or null"},
      {date, json(20240101), "expected a text or null"},
      {boolean, json(1), "expected true, false, a text or null"},
      {text, json::array({1}), "expected a text or null"},
      {text, json::object(), "expected a text or null"},
  };
  for (const TBadJson& c : bad) {
    SCOPED_TRACE(c.Value.dump());
    try {
      JsonToText(c.Field, c.Value);
      ADD_FAILURE() << "no error";
    } catch (const TInputError& e) {
      EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
    }
  }
}

TEST(CsvTest, WriterQuotesWhatNeedsItAndTellsNullFromEmpty) {
  std::ostringstream out;
  // A null cell becomes an empty unquoted field and an empty text becomes "", so the two stay
  // apart. Fields with a comma, quote, line feed or carriage return are quoted, with their quotes
  // doubled. A row of one null cell becomes an empty line, the final "\n\n".
  WriteCsvRow(out, {std::nullopt, "", "a", "a,b", "say \"hi\"", "two\nlines", "cr\r"});
  WriteCsvRow(out, {std::nullopt});
  EXPECT_EQ(out.str(), ",\"\",a,\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",\"cr\r\"\n\n");
}

TEST(CsvTest, ReaderReadsWhatTheWriterWrites) {
  const std::vector<std::vector<TFieldText>> rows = {
      {"Name", "Note", "N"},
      {"x", std::nullopt, ""},
      {"a,b", "say \"hi\"", "two\r\nlines"},
      {std::nullopt, std::nullopt, "end"},
  };
  std::ostringstream out;
  for (const auto& row : rows) WriteCsvRow(out, row);
  std::istringstream in(out.str());
  TCsvReader reader(in);
  std::vector<TFieldText> cells;
  std::vector<int64_t> lines;
  for (const auto& row : rows) {
    ASSERT_TRUE(reader.ReadRow(cells));
    EXPECT_EQ(cells, row);
    lines.push_back(reader.RowLine());
  }
  EXPECT_FALSE(reader.ReadRow(cells));
  EXPECT_EQ(lines, (std::vector<int64_t>{1, 2, 3, 5}));
  // Once input is exhausted, BytesRead equals everything written.
  EXPECT_EQ(reader.BytesRead(), int64_t(out.str().size()));
}

TEST(CsvTest, ReaderTakesCrlfBlankLinesAndAByteOrderMark) {
  // The input starts with the UTF-8 byte order mark and mixes CRLF and LF line ends with blank
  // lines. The mark does not become part of the first cell, and blank lines are skipped.
  std::istringstream in("\xEF\xBB\xBF" "A,B\r\n\r\n1,2\r\n\n3,\"\"");
  TCsvReader reader(in);
  std::vector<TFieldText> cells;
  ASSERT_TRUE(reader.ReadRow(cells));
  EXPECT_EQ(cells, (std::vector<TFieldText>{"A", "B"}));
  ASSERT_TRUE(reader.ReadRow(cells));
  EXPECT_EQ(cells, (std::vector<TFieldText>{"1", "2"}));
  EXPECT_EQ(reader.RowLine(), 3);
  ASSERT_TRUE(reader.ReadRow(cells));
  // A last line without a line end still gives a row, and its quoted empty field is an empty text,
  // not null.
  EXPECT_EQ(cells, (std::vector<TFieldText>{"3", ""}));
  EXPECT_EQ(reader.RowLine(), 5);
  EXPECT_FALSE(reader.ReadRow(cells));
}

TEST(CsvTest, OneColumnRowsOfNullSurviveTheRoundTrip) {
  std::ostringstream out;
  for (const TFieldText& cell : {TFieldText("A"), TFieldText(std::nullopt), TFieldText("x")})
    WriteCsvRow(out, {cell});
  std::istringstream in(out.str());
  TCsvReader reader(in);
  std::vector<TFieldText> cells;
  ASSERT_TRUE(reader.ReadRow(cells));
  // The null row is written as an empty line, which the reader skips by default. Turning on
  // SetBlankLinesAreRows after the header makes that line a row of one null cell.
  reader.SetBlankLinesAreRows(true);
  ASSERT_TRUE(reader.ReadRow(cells));
  EXPECT_EQ(cells, (std::vector<TFieldText>{std::nullopt}));
  EXPECT_EQ(reader.RowLine(), 2);
  ASSERT_TRUE(reader.ReadRow(cells));
  EXPECT_EQ(cells, (std::vector<TFieldText>{"x"}));
  EXPECT_FALSE(reader.ReadRow(cells));
}

TEST(CsvTest, ReaderNamesTheLineOfAMalformedField) {
  const std::pair<const char*, const char*> cases[] = {
      {"A\nx\"y\n", "line 2: a quote inside an unquoted field"},
      {"A\n\"xy\"z\n", "line 2: text after a closing quote"},
      {"A\n\"x\ny\n", "line 2: a quoted field is not closed"},
  };
  for (const auto& [text, message] : cases) {
    std::istringstream in(text);
    TCsvReader reader(in);
    std::vector<TFieldText> cells;
    ASSERT_TRUE(reader.ReadRow(cells));
    try {
      reader.ReadRow(cells);
      ADD_FAILURE() << "no error for " << text;
    } catch (const TInputError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace korvel::cli
