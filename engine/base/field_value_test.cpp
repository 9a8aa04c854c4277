/*
 * Tests for the field value codec. Each case builds a descriptor with DeriveSizes, as a file open
 * would. It then encodes a native value into a buffer pre-filled with a marker byte and compares
 * the exact bytes. Last it decodes them back. Separate tests cover values each field must refuse
 * with 9492, the packed-BCD and currency conversions, and exact decimal comparison.
 */
#include "engine/base/field_value.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "engine/base/coding.h"
#include "engine/base/conversions.h"
#include "engine/base/field_types.h"
#include "testing/engine_fixture.h"

namespace korvel {
namespace {

using korvel::testing::EngineErrorOf;

// The engine fixture provides the session that raising errors needs.
class FieldValueTest : public korvel::testing::EngineTest {};

// Field(fldString, 3) gets DataSize 4; Field(fldBCD, 0, 2) gets DataSize 8 and Decimals 2.
TFieldDescriptor Field(uint8_t type, uint8_t size = 0, uint8_t decimals = 0) {
  TFieldDescriptor field;
  field.Name = "F";
  field.Type = type;
  field.DeclaredSize = size;
  field.DeclaredDecimals = decimals;
  field.DeriveSizes();
  return field;
}

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> bytes;
  for (int v : values) bytes.push_back(uint8_t(v));
  return bytes;
}

// The 0xAA fill shows any byte the encoder leaves unwritten, so the zero padding is checked too.
std::vector<uint8_t> Stored(const TFieldDescriptor& field, const TFieldValue& value) {
  std::vector<uint8_t> bytes(field.DataSize, 0xAA);
  EncodeFieldValue(field, value, bytes.data());
  return bytes;
}

TDecimal Dec(bool negative, uint64_t digits, int decimals) { return {negative, digits, decimals}; }

// Every type: the native value, the stored bytes, and the native value read back (the same
// unless given).
TEST_F(FieldValueTest, EveryTypeRoundTripsWithinItsLimits) {
  // ReadBack is set only when decoding gives a value different from the one encoded.
  struct TCase {
    TFieldDescriptor Field;
    TFieldValue Value;
    std::vector<uint8_t> Bytes;
    std::optional<TFieldValue> ReadBack;
  };
  const int64_t i32min = std::numeric_limits<int32_t>::min();
  // BCD 123.46 at 2 decimals packs to 123462. -0.005 rounds to -0.01 and packs to -12. 7 with no
  // decimals becomes 700 at 2 decimals. The Bytes value reads back with its zero padding byte.
  const TCase cases[] = {
      {Field(fldString, 3), std::string("abc"), Bytes({'a', 'b', 'c', 0}), {}},
      {Field(fldString, 3), std::string(""), Bytes({0, 0, 0, 0}), {}},
      {Field(fldSmallInt), int64_t(-32768), Bytes({0x00, 0x80}), {}},
      {Field(fldSmallInt), int64_t(32767), Bytes({0xff, 0x7f}), {}},
      {Field(fldInteger), i32min, Bytes({0, 0, 0, 0x80}), {}},
      {Field(fldWord), int64_t(65535), Bytes({0xff, 0xff}), {}},
      {Field(fldDate), int64_t(693594), Bytes({0x5a, 0x95, 0x0a, 0}), {}},
      {Field(fldTime), int64_t(86399999), Bytes({0xff, 0x5b, 0x26, 0x05}), {}},
      {Field(fldFloat), 1.5, Bytes({0, 0, 0, 0, 0, 0, 0xf8, 0x3f}), {}},
      {Field(fldBoolean), true, Bytes({1, 0}), {}},
      {Field(fldBCD, 0, 2), Dec(false, 12346, 2), Bytes({0x46, 0xe2, 0x01, 0, 0, 0, 0, 0}), {}},
      // More decimals than the field: rounded half away from zero; fewer: scaled up.
      {Field(fldBCD, 0, 2), Dec(true, 5, 3), Bytes({0xf4, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}),
       Dec(true, 1, 2)},
      {Field(fldBCD, 0, 2), Dec(false, 7, 0), Bytes({0x5a, 0x1b, 0, 0, 0, 0, 0, 0}),
       Dec(false, 700, 2)},
      {Field(fldBCD, 0, 0), Dec(false, 922337203685477580, 0),
       Bytes({0xf8, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}), {}},
      {Field(fldBytes, 3), std::string("\x01\x02", 2), Bytes({1, 2, 0}),
       std::string("\x01\x02\x00", 3)},
      {Field(fldVarBytes, 6), std::string("\x01", 1), Bytes({1, 0, 1, 0, 0, 0}), {}},
      {Field(fldVarBytes, 6), std::string(), Bytes({0, 0, 0, 0, 0, 0}), {}},
      {Field(fldVarBytes, 6), std::string("\x00\x00\x00\x00", 4), Bytes({4, 0, 0, 0, 0, 0}), {}},
      {Field(fldCardinal), std::string("\x01\x02\x03\x04"), Bytes({1, 2, 3, 4}), {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.Field.Type));
    const std::vector<uint8_t> bytes = Stored(c.Field, c.Value);
    EXPECT_EQ(bytes, c.Bytes);
    // Without a ReadBack, the encoded value itself is expected back.
    EXPECT_TRUE(DecodeFieldValue(c.Field, bytes.data()) == c.ReadBack.value_or(c.Value));
  }
}

TEST_F(FieldValueTest, ValuesTheFieldCannotHoldRaiseNamingIt) {
  struct TCase {
    TFieldDescriptor Field;
    TFieldValue Value;
  };
  // 9223372037 scaled to 9 decimals passes the signed 64-bit limit. A 6-byte VarBytes holds at
  // most 4 bytes. A 1-byte VarBytes holds only the empty value. Blob refuses every value.
  const TCase cases[] = {
      {Field(fldString, 3), std::string("abcd")},
      {Field(fldString, 3), std::string("a\0b", 3)},
      {Field(fldSmallInt), int64_t(32768)},
      {Field(fldInteger), int64_t(std::numeric_limits<int32_t>::max()) + 1},
      {Field(fldWord), int64_t(-1)},
      {Field(fldInteger), std::string("1")},  // not the type's native form
      {Field(fldBCD, 0, 0), Dec(false, 922337203685477581, 0)},
      {Field(fldBCD, 0, 9), Dec(false, 9223372037, 0)},
      {Field(fldBytes, 2), std::string("abc")},
      {Field(fldVarBytes, 6), std::string("abcde")},
      {Field(fldVarBytes, 1), std::string("a")},
      {Field(fldCardinal), std::string("abc")},
      {Field(fldBlob), int64_t(0)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.Field.Type));
    // Sized to the field, so a write of DataSize bytes stays inside it.
    std::vector<uint8_t> bytes(c.Field.DataSize);
    EXPECT_EQ(EngineErrorOf([&] { EncodeFieldValue(c.Field, c.Value, bytes.data()); }),
              kErrFieldLimits);
  }
  // A stored VarBytes length beyond the field is no value.
  const std::vector<uint8_t> tooLong = Bytes({5, 0, 1, 2, 3, 4});
  EXPECT_EQ(EngineErrorOf([&] { DecodeFieldValue(Field(fldVarBytes, 6), tooLong.data()); }),
            kErrFieldLimits);
}

TEST_F(FieldValueTest, PackedBCDIsExactAndRaisesWhatItCannotHold) {
  struct TCase {
    TDecimal Value;
    int Decimals;
    int64_t Packed;
  };
  // Dec(true, 4, 3) at 2 decimals gives 4 / 10 = 0 with remainder 4 < 5, so the result is 0 and
  // packs as a positive 2.
  const TCase cases[] = {
      {Dec(false, 123456, 3), 2, 123462},  // rounded half away from zero
      {Dec(true, 5, 1), 1, -51},
      {Dec(false, 0, 0), 2, 2},
      {Dec(true, 4, 3), 2, 2},             // rounds to zero, which has no sign
      {Dec(false, 1, 9), 9, 19},
      {Dec(false, 922337203685477580, 0), 0, 9223372036854775800},
      {Dec(true, 922337203685477580, 0), 0, -9223372036854775800},
  };
  for (const TCase& c : cases) {
    const int64_t packed = EncodePackedBCD(RescaleDecimal(c.Value, c.Decimals));
    EXPECT_EQ(packed, c.Packed);
    // Decoding gives back exactly the rescaled value, sign of zero included.
    EXPECT_EQ(DecodePackedBCD(packed), RescaleDecimal(c.Value, c.Decimals));
  }
  EXPECT_EQ(EngineErrorOf([] { EncodePackedBCD(Dec(false, 922337203685477581, 0)); }),
            kErrFieldLimits);
  // 10 decimals is beyond the most a packed value can carry.
  EXPECT_EQ(EngineErrorOf([] { RescaleDecimal(Dec(false, 1, 0), 10); }), kErrFieldLimits);
  EXPECT_EQ(EngineErrorOf([] { RescaleDecimal(Dec(false, 9223372037, 0), 9); }),
            kErrFieldLimits);

  // Currency (units of 1/10000) goes through the same codec, and raises instead of storing 0.
  EXPECT_EQ(CurrencyToPackedBCD(2, 1234560), 123462);
  // At 6 decimals the same value has digits 123456000, which pack with the 6 to 1234560006.
  EXPECT_EQ(CurrencyToPackedBCD(6, 1234560), 1234560006);
  // Digits 123456789 at 6 decimals is 123.456789. Rounded to 4 decimals it is 123.4568, or 1234568
  // units.
  EXPECT_EQ(PackedBCDToCurrency(1234567896), 1234568);  // 6 decimals rounded to 4
  EXPECT_EQ(EngineErrorOf([] { CurrencyToPackedBCD(9, std::numeric_limits<Currency>::max()); }),
            kErrFieldLimits);
  // 922337203685477580 with 0 decimals, scaled to 4 decimals, does not fit 64 bits.
  EXPECT_EQ(EngineErrorOf([] { PackedBCDToCurrency(9223372036854775800); }), kErrFieldLimits);
  // Digits 100000001 with 9 decimals, negative, is -0.100000001.
  EXPECT_DOUBLE_EQ(PackedBCDToFloat(-1000000019), -0.100000001);
}

TEST_F(FieldValueTest, DecimalsCompareAsNumbers) {
  EXPECT_EQ(CompareDecimals(Dec(false, 50, 2), Dec(false, 5, 1)), 0);
  EXPECT_EQ(CompareDecimals(Dec(true, 1, 0), Dec(false, 0, 0)), -1);
  EXPECT_EQ(CompareDecimals(Dec(true, 1, 0), Dec(true, 2, 0)), 1);
  EXPECT_EQ(CompareDecimals(Dec(false, 0, 2), Dec(true, 0, 0)), 0);  // no negative zero
  // 1 scaled by 10^9 gives 1000000000, well below the 64-bit maximum, so a is smaller.
  EXPECT_EQ(CompareDecimals(Dec(false, 1, 0), Dec(false, 18446744073709551615u, 9)), -1);
  // Scaling the 64-bit maximum by 10 would overflow, so a is taken as the larger.
  EXPECT_EQ(CompareDecimals(Dec(false, 18446744073709551615u, 0), Dec(false, 1, 9)), 1);
}

}  // namespace
}  // namespace korvel
