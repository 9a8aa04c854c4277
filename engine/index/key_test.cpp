/*
 * Checks the key encoding, padding and comparison declared in key.h against hand-worked byte
 * strings. Each test builds a FakeTable with a few fields and a descriptor, turns it into a
 * TKeyLayout with MakeKeyLayout, and then either builds keys from records through BuildKey or
 * calls EncodeKeyValue, PadKeyLow, PadKeyHigh and CompareKeys directly. OneField and TextIndex
 * wrap the common case of one field in index 0, and ExpectOrdered checks that comparison follows
 * value order in both directions. Expected bytes are traced from the encoding table in key.h, so a
 * change to an encoding must change these tables with it.
 */
#include "engine/index/key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/index/index_test_support.h"
#include "testing/engine_fixture.h"

namespace korvel {
namespace {

using testing::EngineErrorOf;
using testing::FakeTable;
using testing::MakeDescriptor;
using Bytes = std::vector<uint8_t>;

// Nonzero language ids, so a table given one through SetLocale has HasLocale true and compares
// with the locale.
constexpr uint16_t kEnglish = 1033;
constexpr uint16_t kRussian = 1049;

Bytes KeyOf(const TKeyLayout& layout, const Bytes& record) {
  // Filled with 0xCC rather than zero, so the checks that bytes beyond the key length are zero
  // show that BuildKey wrote every one of the kMaxKeyLength bytes.
  Bytes key(kMaxKeyLength, 0xCC);
  BuildKey(layout, record.data(), record.data(), key.data());
  return key;
}

// Copies the first n bytes; the cast gives the iterator arithmetic a signed offset.
Bytes Head(const Bytes& key, size_t n) { return Bytes(key.begin(), key.begin() + long(n)); }

// One field in the primary index of its own table.
struct OneField {
  FakeTable table;
  int field;
  TKeyLayout layout;
  // Builds a one-field unique index 0, whose key is the null byte plus the field's data size and
  // has no row id suffix.
  OneField(uint8_t type, uint8_t size = 0, uint8_t subType = fldstNone, bool descending = false,
           bool caseInsensitive = false, uint16_t language = 0) {
    if (language != 0) table.SetLocale(language);
    field = table.AddField(type, size, subType);
    TIndexDescriptor d = MakeDescriptor(table, 0, {field}, true);
    d.FieldDescending[0] = descending;
    d.CaseInsensitive = caseInsensitive;
    layout = MakeKeyLayout(table, d, 0, "T.IDX");
  }
  // The record gets row id rowId, which only AutoInc fields and the suffix read; the setter fills
  // the field, and only KeyLength bytes are returned.
  Bytes Key(const std::function<void(Bytes&)>& set, int32_t rowId = 1) const {
    Bytes record = table.NewRecord(rowId);
    set(record);
    return Head(KeyOf(layout, record), layout.KeyLength);
  }
};

class KeyTest : public testing::EngineTest {};

// Traced examples: Integer -1 is 0xFFFFFFFF, and inverting the top bit gives 7F FF FF FF. Float
// -1.0 has bits BF F0 00.., and inverting every bit gives 40 0F FF... Float 1.0 has bits 3F F0..,
// and setting the top bit gives BF F0. -0.0 counts as >= 0, so its bits 80 00.. keep the top bit
// set and it encodes like 0.0.
TEST_F(KeyTest, NumericEncodingsOfEdgeValues) {
  struct Case {
    uint8_t type;
    std::function<void(const FakeTable&, Bytes&, int)> set;
    Bytes expected;
  };
  auto i32 = [](int32_t v) {
    return [v](const FakeTable& t, Bytes& r, int f) { t.SetInt32(r, f, v); };
  };
  auto u16 = [](uint16_t v) {
    return [v](const FakeTable& t, Bytes& r, int f) { t.SetInt16(r, f, v); };
  };
  auto dbl = [](double v) {
    return [v](const FakeTable& t, Bytes& r, int f) { t.SetDouble(r, f, v); };
  };
  auto i64 = [](int64_t v) {
    return [v](const FakeTable& t, Bytes& r, int f) { t.SetInt64(r, f, v); };
  };
  auto none = [](const FakeTable&, Bytes&, int) {};
  // Each expected vector is the null byte followed by the value bytes, so its length is 1 + data
  // size of the type.
  const Case cases[] = {
      {fldInteger, i32(-1), {1, 0x7F, 0xFF, 0xFF, 0xFF}},
      {fldInteger, i32(0), {1, 0x80, 0, 0, 0}},
      {fldInteger, i32(std::numeric_limits<int32_t>::min()), {1, 0, 0, 0, 0}},
      {fldInteger, i32(std::numeric_limits<int32_t>::max()), {1, 0xFF, 0xFF, 0xFF, 0xFF}},
      {fldInteger, none, {0, 0x80, 0, 0, 0}},  // null: value bytes zero, encoded like 0
      {fldDate, i32(693594), {1, 0x80, 0x0A, 0x95, 0x5A}},
      {fldTime, i32(-2), {1, 0x7F, 0xFF, 0xFF, 0xFE}},
      {fldSmallInt, u16(1), {1, 0x80, 0x01}},
      {fldSmallInt, u16(0x8000), {1, 0x00, 0x00}},  // -32768
      {fldSmallInt, u16(0xFFFF), {1, 0x7F, 0xFF}},  // -1
      {fldWord, u16(1), {1, 0x00, 0x01}},
      {fldWord, u16(0xFFFF), {1, 0xFF, 0xFF}},
      {fldBoolean, u16(1), {1, 0x00, 0x01}},
      {fldFloat, dbl(0.0), {1, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {fldFloat, dbl(-0.0), {1, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {fldFloat, dbl(-1.0), {1, 0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {fldFloat, dbl(1.0), {1, 0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
      {fldTimeStamp, dbl(2.0), {1, 0xC0, 0, 0, 0, 0, 0, 0, 0}},
      {fldBCD, i64(-1), {1, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {fldBCD, i64(0x1234), {1, 0x80, 0, 0, 0, 0, 0, 0x12, 0x34}},
      {fldCardinal, i32(0x01020304), {1, 0x04, 0x03, 0x02, 0x01}},  // stored bytes unchanged
  };
  // A fresh table per case, so every case gets its own single field and layout.
  for (const Case& c : cases) {
    OneField one(c.type);
    EXPECT_EQ(one.Key([&](Bytes& r) { c.set(one.table, r, one.field); }), c.expected)
        << "type " << int(c.type);
  }
}

// A Money subtype encodes like Float, AutoInc takes the header's row id, and Bytes are copied
// unchanged.
TEST_F(KeyTest, MoneyAutoIncAndBytes) {
  OneField money(fldFloat, 0, fldstMoney);
  EXPECT_EQ(money.Key([&](Bytes& r) { money.table.SetDouble(r, money.field, -1.0); }),
            (Bytes{1, 0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  // AutoInc: the row id of the header, never null.
  OneField autoInc(fldInteger, 0, fldstAutoInc);
  // The setter writes nothing: the value 5 comes from the row id given to NewRecord, and the null
  // byte is 1 although the field slot was never set.
  EXPECT_EQ(autoInc.Key([](Bytes&) {}, 5), (Bytes{1, 0x80, 0, 0, 5}));
  OneField bytes(fldBytes, 3);
  const uint8_t raw[] = {0xFF, 0x00, 0x7F};
  EXPECT_EQ(bytes.Key([&](Bytes& r) { bytes.table.SetValue(r, bytes.field, raw, 3); }),
            (Bytes{1, 0xFF, 0x00, 0x7F}));
}

TEST_F(KeyTest, StringEncodingsWithoutLocale) {
  // The data size is one more than the declared size (5 gives 6), so a full-length text still ends
  // in a zero byte.
  OneField plain(fldString, 5);  // data size 6
  EXPECT_EQ(plain.Key([&](Bytes& r) { plain.table.SetText(r, plain.field, "abc"); }),
            (Bytes{1, 'a', 'b', 'c', 0, 0, 0}));
  // Full length: every value byte but the terminator's.
  EXPECT_EQ(plain.Key([&](Bytes& r) { plain.table.SetText(r, plain.field, "aBcDe"); }),
            (Bytes{1, 'a', 'B', 'c', 'D', 'e', 0}));
  // A field never set is null: a null byte of 0 and every value byte zero.
  EXPECT_EQ(plain.Key([](Bytes&) {}), (Bytes{0, 0, 0, 0, 0, 0, 0}));
  // A case-insensitive index with no locale upper-cases only a..z.
  OneField upper(fldString, 5, fldstNone, false, true);
  // Only a..z change; bytes above 127 keep their value without a locale.
  EXPECT_EQ(upper.Key([&](Bytes& r) { upper.table.SetText(r, upper.field, "aZ1\xE0z"); }),
            (Bytes{1, 'A', 'Z', '1', 0xE0, 'Z', 0}));
}

TEST_F(KeyTest, DescendingFieldsInvertWithoutLocale) {
  // Descending without a locale. For 0, null byte 1 and value 80 00 00 00 are inverted to FE 7F FF
  // FF FF. For null, 0 and 80 00 00 00 (the encoding of zero) invert to FF 7F....
  OneField integer(fldInteger, 0, fldstNone, true);
  EXPECT_EQ(integer.Key([&](Bytes& r) { integer.table.SetInt32(r, integer.field, 0); }),
            (Bytes{0xFE, 0x7F, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(integer.Key([](Bytes&) {}), (Bytes{0xFF, 0x7F, 0xFF, 0xFF, 0xFF}));
  // A String field inverts its null byte and data size - 1 bytes: the last byte stays 0.
  OneField text(fldString, 3, fldstNone, true);
  // "abc" in data size 4 is 01 61 62 63 00. The null byte and the next 3 bytes are inverted to FE
  // 9E 9D 9C, and the final terminator byte stays 00.
  EXPECT_EQ(text.Key([&](Bytes& r) { text.table.SetText(r, text.field, "abc"); }),
            (Bytes{0xFE, 0x9E, 0x9D, 0x9C, 0x00}));
  // EncodeKeyValue alone, as filters use it: the caller's null byte is inverted too.
  uint8_t dest[5] = {1, 0, 0, 0, 0};
  // The stored little-endian Integer 1 encodes as 80 00 00 01, which inverts to 7F FF FF FE.
  const uint8_t value[4] = {1, 0, 0, 0};
  EncodeKeyValue(TKeyLocale{}, fldInteger, 4, value, true, false, dest);
  EXPECT_EQ(Bytes(dest, dest + 5), (Bytes{0xFE, 0x7F, 0xFF, 0xFF, 0xFE}));
  // With a locale nothing is inverted.
  EncodeKeyValue(TKeyLocale{kEnglish, 0}, fldInteger, 4, value, true, false, dest);
  EXPECT_EQ(Bytes(dest, dest + 5), (Bytes{0xFE, 0x80, 0, 0, 1}));
}

// When the whole index is descending, the field's flag inverts nothing; CompareKeys negates the
// bytewise result instead.
TEST_F(KeyTest, DescendingIndexDoesNotInvertItsFields) {
  FakeTable table;
  const int f = table.AddField(fldInteger);
  TIndexDescriptor d = MakeDescriptor(table, 0, {f}, true);
  d.Descending = true;
  d.FieldDescending[0] = true;
  const TKeyLayout layout = MakeKeyLayout(table, d, 0, "T.IDX");
  Bytes record = table.NewRecord();
  table.SetInt32(record, f, 0);
  EXPECT_EQ(Head(KeyOf(layout, record), 5), (Bytes{1, 0x80, 0, 0, 0}));
}

// SmallInt gives 1 + 2 bytes and String of size 3 gives 1 + 4, so each key is 8 bytes. Only the
// non-unique secondary index adds the 4-byte row id suffix, for 12.
TEST_F(KeyTest, KeysAreZeroBeyondTheKeyAndCarryTheRowIdSuffix) {
  FakeTable table;
  const int a = table.AddField(fldSmallInt);
  const int b = table.AddField(fldString, 3);
  const TKeyLayout nonUnique = MakeKeyLayout(table, MakeDescriptor(table, 2, {a, b}), 2, "T");
  const TKeyLayout unique = MakeKeyLayout(table, MakeDescriptor(table, 2, {a, b}, true), 2, "T");
  const TKeyLayout primary = MakeKeyLayout(table, MakeDescriptor(table, 0, {a, b}), 0, "T");
  ASSERT_EQ(nonUnique.KeyLength, 12);
  ASSERT_EQ(unique.KeyLength, 8);
  ASSERT_EQ(primary.KeyLength, 8);
  EXPECT_TRUE(nonUnique.HasRowIdSuffix());
  EXPECT_FALSE(unique.HasRowIdSuffix());
  EXPECT_FALSE(primary.HasRowIdSuffix());
  Bytes r5 = table.NewRecord(5);
  Bytes r7 = table.NewRecord(7);
  for (Bytes* r : {&r5, &r7}) {
    table.SetInt16(*r, a, 3);
    table.SetText(*r, b, "xy");
  }
  const Bytes k5 = KeyOf(nonUnique, r5);
  const Bytes k7 = KeyOf(nonUnique, r7);
  // The row id 5 is encoded like an Integer: big-endian with the top bit inverted, 80 00 00 05.
  EXPECT_EQ(Head(k5, 12), (Bytes{1, 0x80, 3, 1, 'x', 'y', 0, 0, 0x80, 0, 0, 5}));
  EXPECT_TRUE(std::all_of(k5.begin() + 12, k5.end(), [](uint8_t v) { return v == 0; }));
  // Both records share the field bytes, so only the suffix can order them (5 before 7); the unique
  // index sees them as equal.
  EXPECT_TRUE(std::equal(k5.begin(), k5.begin() + 8, k7.begin()));
  EXPECT_LT(CompareKeys(nonUnique, k5.data(), k7.data(), 12), 0);
  const Bytes u5 = KeyOf(unique, r5);
  EXPECT_TRUE(std::all_of(u5.begin() + 8, u5.end(), [](uint8_t v) { return v == 0; }));
  EXPECT_EQ(CompareKeys(unique, u5.data(), KeyOf(unique, r7).data(), 8), 0);
}

TEST_F(KeyTest, DeletedRecordsKey) {
  FakeTable table;
  table.AddField(fldInteger);
  TIndexDescriptor d;
  d.IndexName = kDeletedIndexName;
  d.KeyLength = kDeletedKeyLength;
  const TKeyLayout layout = MakeKeyLayout(table, d, kDeletedIndex, "T");
  // Row id 258 is 0x102, which encodes as 80 00 01 02 after the status byte 1 that record[0]
  // gives.
  Bytes record = table.NewRecord(258);
  record[0] = 1;
  const Bytes key = KeyOf(layout, record);
  EXPECT_EQ(Head(key, 5), (Bytes{1, 0x80, 0, 1, 2}));
  EXPECT_TRUE(std::all_of(key.begin() + 5, key.end(), [](uint8_t v) { return v == 0; }));
  // The header source gives the row id.
  Bytes header = table.NewRecord(3);
  Bytes viaHeader(kMaxKeyLength);
  BuildDeletedKey(record.data(), header.data(), viaHeader.data());
  EXPECT_EQ(Head(viaHeader, 5), (Bytes{1, 0x80, 0, 0, 3}));
}

// Keys of values given in ascending order must compare ascending (descending when the field is).
template <typename T, typename Set>
void ExpectOrdered(uint8_t type, const std::vector<T>& ascending, Set set) {
  // Every value list is checked ascending and with a descending field, where each key must compare
  // greater than the next.
  for (bool descending : {false, true}) {
    OneField one(type, 0, fldstNone, descending);
    std::vector<Bytes> keys;
    // The null key comes first and must sort below even the smallest value, such as Integer min or
    // -infinity.
    keys.push_back(one.Key([](Bytes&) {}));  // null first
    for (const T& v : ascending)
      keys.push_back(one.Key([&](Bytes& r) { set(one.table, r, one.field, v); }));
    for (size_t i = 1; i < keys.size(); ++i) {
      const int expected = descending ? 1 : -1;
      EXPECT_EQ(CompareKeys(one.layout, keys[i - 1].data(), keys[i].data(), one.layout.KeyLength),
                expected)
          << "type " << int(type) << " item " << i << " descending " << descending;
    }
  }
}

TEST_F(KeyTest, ByteOrderFollowsValueOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  // Includes both infinities and the smallest subnormals on each side of zero, where a sign-only
  // encoding would misorder.
  ExpectOrdered<double>(fldFloat,
                        {-inf, -1e300, -1.5, -1.0, -4.9e-324, 0.0, 4.9e-324, 1.0, 1.5, 1e300, inf},
                        [](const FakeTable& t, Bytes& r, int f, double v) { t.SetDouble(r, f, v); });
  ExpectOrdered<int32_t>(fldInteger,
                         {std::numeric_limits<int32_t>::min(), -65536, -1, 0, 1, 255, 256,
                          std::numeric_limits<int32_t>::max()},
                         [](const FakeTable& t, Bytes& r, int f, int32_t v) { t.SetInt32(r, f, v); });
  ExpectOrdered<int16_t>(fldSmallInt, {-32768, -256, -1, 0, 1, 32767},
                         [](const FakeTable& t, Bytes& r, int f, int16_t v) {
                           t.SetInt16(r, f, uint16_t(v));
                         });
  ExpectOrdered<int64_t>(fldBCD, {std::numeric_limits<int64_t>::min(), -2, -1, 0, 1, 1LL << 40},
                         [](const FakeTable& t, Bytes& r, int f, int64_t v) { t.SetInt64(r, f, v); });
  ExpectOrdered<uint16_t>(fldWord, {0, 1, 255, 256, 65535},
                          [](const FakeTable& t, Bytes& r, int f, uint16_t v) { t.SetInt16(r, f, v); });
}

TEST_F(KeyTest, LayoutRejectsBadDescriptors) {
  FakeTable table;
  const int f = table.AddField(fldString, 250);
  TIndexDescriptor d = MakeDescriptor(table, 0, {f});
  // Only one field exists, so field number 2 lies outside the table.
  d.FieldNumbers[0] = 2;
  EXPECT_EQ(EngineErrorOf([&] { MakeKeyLayout(table, d, 0, "T"); }), kErrInvalidIndexField);
  // String 250 has data size 251, so each key field takes 252 bytes; five of them take 1260, over
  // kMaxKeyLength 1036.
  TIndexDescriptor wide = MakeDescriptor(table, 0, {f, f, f, f, f});  // 5 * 252 bytes
  EXPECT_EQ(EngineErrorOf([&] { MakeKeyLayout(table, wide, 0, "T"); }), kErrInvalidKeySize);
  TIndexDescriptor many = MakeDescriptor(table, 0, {f});
  // A field count past the descriptor's limit fails with its own error, before any field is
  // resolved.
  many.FieldCount = 17;
  EXPECT_EQ(EngineErrorOf([&] { MakeKeyLayout(table, many, 0, "T"); }), kErrIndexLimits);
}

TEST_F(KeyTest, PaddingWithoutLocale) {
  FakeTable table;
  const int a = table.AddField(fldInteger);
  const int b = table.AddField(fldString, 3);
  // Integer (5) + String of size 3 (5) + suffix (4) gives a key length of 14; with no locale,
  // padding writes plain 0 or 255.
  const TKeyLayout layout = MakeKeyLayout(table, MakeDescriptor(table, 1, {a, b}), 1, "T");
  Bytes key(kMaxKeyLength, 7);
  PadKeyLow(layout, key.data(), 5);
  EXPECT_EQ(Head(key, 14), (Bytes{7, 7, 7, 7, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(key[14], 7);  // beyond the key length nothing changes
  // Padding high from 6 leaves byte 5, already zeroed by the low padding, untouched.
  PadKeyHigh(layout, key.data(), 6);
  EXPECT_EQ(Head(key, 14), (Bytes{7, 7, 7, 7, 7, 0, 255, 255, 255, 255, 255, 255, 255, 255}));
}

TEST_F(KeyTest, PaddingWithLocaleUsesTheCollationEnds) {
  FakeTable table;
  table.SetLocale(kEnglish);
  const int a = table.AddField(fldInteger);
  const int b = table.AddField(fldString, 2);  // data size 3
  const int c = table.AddField(fldSmallInt);
  const TKeyLayout layout = MakeKeyLayout(table, MakeDescriptor(table, 1, {a, b, c}), 1, "T");
  // Integer 5, String with data size 3 takes 4, SmallInt 3, and the row id suffix 4.
  ASSERT_EQ(layout.KeyLength, 5 + 4 + 3 + 4);
  const uint8_t lo = table.CollationTable()[0];
  const uint8_t hi = table.CollationTable()[255];
  EXPECT_NE(lo, hi);
  Bytes key(kMaxKeyLength, 7);
  PadKeyLow(layout, key.data(), 5);
  // Only the String's value bytes get the collation's lowest character; its null byte at 5 and all
  // non-String bytes get 0.
  EXPECT_EQ(Head(key, 16), (Bytes{7, 7, 7, 7, 7, 0, lo, lo, lo, 0, 0, 0, 0, 0, 0, 0}));
  // Byte 6 keeps lo from the low padding, and bytes 7 and 8 get hi.
  PadKeyHigh(layout, key.data(), 7);  // inside the String field: its remaining value bytes
  EXPECT_EQ(Head(key, 16), (Bytes{7, 7, 7, 7, 7, 0, lo, hi, hi, 255, 255, 255, 255, 255, 255, 255}));
  // Index 31 always pads with plain bytes.
  TIndexDescriptor deleted;
  deleted.KeyLength = kDeletedKeyLength;
  // Index 31's key is 5 bytes, padded with plain 255 despite the table's locale.
  const TKeyLayout del = MakeKeyLayout(table, deleted, kDeletedIndex, "T");
  PadKeyHigh(del, key.data(), 1);
  EXPECT_EQ(Head(key, 5), (Bytes{7, 255, 255, 255, 255}));
}

// Keys of one String field in a table with a locale.
struct TextIndex {
  FakeTable table;
  int field = 0;
  TKeyLayout layout;
  // A String of size 10, so data size 11 and a key of 12 bytes in a unique index 0.
  TextIndex(uint16_t language, bool caseInsensitive, bool descending = false) {
    if (language != 0) table.SetLocale(language);
    field = table.AddField(fldString, 10);
    TIndexDescriptor d = MakeDescriptor(table, 0, {field}, true);
    d.CaseInsensitive = caseInsensitive;
    d.FieldDescending[0] = descending;
    layout = MakeKeyLayout(table, d, 0, "T");
  }
  Bytes Key(const std::string& text) const {
    Bytes record = table.NewRecord();
    // Empty text leaves the field null, which sorts first in the comparisons below.
    if (!text.empty()) table.SetText(record, field, text);
    return Head(KeyOf(layout, record), layout.KeyLength);
  }
  int Compare(const std::string& a, const std::string& b) const {
    return CompareKeys(layout, Key(a).data(), Key(b).data(), layout.KeyLength);
  }
};

// The expected key: null byte 1, the raw text, then zeros up to dataSize + 1 bytes.
Bytes TextKey(const std::string& text, size_t dataSize) {
  Bytes key(dataSize + 1, 0);
  key[0] = 1;
  std::copy(text.begin(), text.end(), key.begin() + 1);
  return key;
}

TEST_F(KeyTest, CaseInsensitiveStringsWithAndWithoutLocale) {
  // Without a locale, E0 is above 127 and so not upper-cased; with the English locale, the
  // case-insensitive mapping turns E9 into C9.
  EXPECT_EQ(TextIndex(0, true).Key("abc\xE0"), TextKey("ABC\xE0", 11));
  EXPECT_EQ(TextIndex(kEnglish, true).Key("abc\xE9"), TextKey("ABC\xC9", 11));  // e acute
  EXPECT_EQ(TextIndex(kEnglish, false).Key("abc\xE9"), TextKey("abc\xE9", 11));
  // Russian, code page 1251: the Cyrillic a (E0) upper-cases to C0 only with the locale.
  EXPECT_EQ(TextIndex(kRussian, true).Key("\xE0\xE1z"), TextKey("\xC0\xC1Z", 11));
  EXPECT_EQ(TextIndex(0, true).Key("\xE0\xE1z"), TextKey("\xE0\xE1Z", 11));
  // Full length keeps every character.
  EXPECT_EQ(TextIndex(kRussian, true).Key("abcdefghij"), TextKey("ABCDEFGHIJ", 11));
}

TEST_F(KeyTest, LocaleComparisonOrdersStringFields) {
  const TextIndex bytes(0, false);
  const TextIndex english(kEnglish, false);
  const TextIndex russian(kRussian, false);
  // Plain bytes put 'B' (42) before 'a' (61); the English collation puts apple first.
  EXPECT_LT(bytes.Compare("Banana", "apple"), 0);  // 'B' < 'a' as bytes
  EXPECT_GT(english.Compare("Banana", "apple"), 0);
  EXPECT_LT(english.Compare("apple", "apples"), 0);
  EXPECT_EQ(english.Compare("same", "same"), 0);
  EXPECT_LT(english.Compare("", "a"), 0);  // null first
  // Cyrillic capital be (C1) sorts after small a (E0) in the Russian collation.
  EXPECT_LT(bytes.Compare("\xC1", "\xE0"), 0);
  EXPECT_GT(russian.Compare("\xC1", "\xE0"), 0);
  EXPECT_LT(russian.Compare("\xE0", "\xE1"), 0);
  // A descending field reverses the comparison instead of inverting bytes.
  const TextIndex reversed(kEnglish, false, true);
  EXPECT_LT(reversed.Compare("Banana", "apple"), 0);
  EXPECT_GT(reversed.Compare("", "a"), 0);
}

TEST_F(KeyTest, LocaleComparisonWalksFieldsAndTheSuffix) {
  FakeTable table;
  table.SetLocale(kEnglish);
  const int text = table.AddField(fldString, 4);
  const int number = table.AddField(fldInteger);
  TIndexDescriptor d = MakeDescriptor(table, 3, {text, number});
  const TKeyLayout ascending = MakeKeyLayout(table, d, 3, "T");
  // Flag index 2 follows the two key fields, so MakeKeyLayout reads it as the suffix's direction.
  d.FieldDescending[2] = true;  // the flag after the last field: the row id suffix's direction
  const TKeyLayout suffixDown = MakeKeyLayout(table, d, 3, "T");
  ASSERT_TRUE(suffixDown.SuffixDescending);
  auto key = [&](const std::string& s, int32_t n, int32_t rowId) {
    Bytes record = table.NewRecord(rowId);
    table.SetText(record, text, s);
    table.SetInt32(record, number, n);
    // Keys are built with the ascending layout for every comparison: with a locale no direction
    // changes the key bytes.
    return KeyOf(ascending, record);
  };
  const uint16_t length = ascending.KeyLength;
  // The String field decides first under the locale (ab before AC), even though the later Integer
  // field has 9 against 1.
  EXPECT_LT(CompareKeys(ascending, key("ab", 9, 1).data(), key("AC", 1, 1).data(), length), 0);
  EXPECT_LT(CompareKeys(ascending, key("ab", 1, 9).data(), key("ab", 2, 1).data(), length), 0);
  EXPECT_LT(CompareKeys(ascending, key("ab", 1, 1).data(), key("ab", 1, 2).data(), length), 0);
  // Equal fields leave the row id suffix to decide; SuffixDescending reverses only that part.
  EXPECT_GT(CompareKeys(suffixDown, key("ab", 1, 1).data(), key("ab", 1, 2).data(), length), 0);
  // A shorter length compares only the leading bytes: the first field alone.
  EXPECT_EQ(CompareKeys(ascending, key("ab", 1, 1).data(), key("ab", 2, 2).data(), 6), 0);
  // A descending index reverses every field.
  d.Descending = true;
  const TKeyLayout descending = MakeKeyLayout(table, d, 3, "T");
  EXPECT_GT(CompareKeys(descending, key("ab", 9, 1).data(), key("AC", 1, 1).data(), length), 0);
}

TEST_F(KeyTest, DeletedIndexComparesBytewiseWhateverTheLocale) {
  FakeTable table;
  table.SetLocale(kEnglish);
  TIndexDescriptor d;
  d.KeyLength = kDeletedKeyLength;
  const TKeyLayout layout = MakeKeyLayout(table, d, kDeletedIndex, "T");
  const uint8_t a[5] = {0, 0x80, 0, 0, 9};
  const uint8_t b[5] = {1, 0x80, 0, 0, 1};
  // Index 31 stays bytewise under a locale: status byte 0 decides before the row ids 9 and 1.
  EXPECT_LT(CompareKeys(layout, a, b, 5), 0);
  EXPECT_GT(CompareKeys(layout, b, a, 5), 0);
}

// The bytewise comparison goes in 8-byte words and then byte by byte: a difference at any
// position of a key of any length decides, bytes compare unsigned, and only length bytes count.
TEST_F(KeyTest, BytewiseComparisonFindsTheFirstDifferenceAnywhere) {
  FakeTable table;
  TIndexDescriptor d;
  d.KeyLength = kDeletedKeyLength;
  const TKeyLayout layout = MakeKeyLayout(table, d, kDeletedIndex, "T");
  // Lengths 1..20 cover keys below one 8-byte word, exactly one or two words, and word-plus-tail
  // cases.
  for (uint16_t length = 1; length <= 20; ++length) {
    for (uint16_t at = 0; at < length; ++at) {
      Bytes low(24, 0x7F);
      Bytes high = low;
      high[at] = 0x80;
      // The following byte is set high in low, so it would win if it were compared; at = 19 writes
      // index 20, which the 24-byte buffers hold.
      low[at + 1] = 0xFF;  // a later byte (or one beyond length) must not decide
      EXPECT_LT(CompareKeys(layout, low.data(), high.data(), length), 0) << length << " " << at;
      EXPECT_GT(CompareKeys(layout, high.data(), low.data(), length), 0) << length << " " << at;
      // Comparing only the bytes before the difference must give equality, including at = 0 with
      // length 0.
      EXPECT_EQ(CompareKeys(layout, low.data(), high.data(), at), 0) << length << " " << at;
    }
  }
  OneField down(fldInteger);
  // Set on the built layout, so keys are not inverted and only CompareKeys negates: key 1 compares
  // above key 2.
  down.layout.Descending = true;
  const Bytes one = down.Key([&](Bytes& r) { down.table.SetInt32(r, down.field, 1); });
  const Bytes two = down.Key([&](Bytes& r) { down.table.SetInt32(r, down.field, 2); });
  EXPECT_GT(CompareKeys(down.layout, one.data(), two.data(), down.layout.KeyLength), 0);
}

}  // namespace
}  // namespace korvel
