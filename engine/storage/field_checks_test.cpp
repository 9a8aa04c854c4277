/*
 * Checks CheckFieldDefs on field lists built in memory: the offsets and sizes it assigns, the
 * error code each kind of bad definition raises, and that validity texts are read with the table's
 * locale.
 */
#include "engine/storage/field_checks.h"

#include <gtest/gtest.h>

#include "engine/base/errors.h"
#include "testing/engine_fixture.h"

namespace korvel {
namespace {

using testing::EngineErrorOf;
using FieldChecksTest = testing::EngineTest;

// Builds a descriptor with only number, name, type, subtype and declared size set; every other
// member keeps its default.
TFieldDescriptor Field(int number, const std::string& name, uint8_t type, uint8_t size = 0,
                       uint8_t subType = 0) {
  TFieldDescriptor f;
  f.FieldNumber = int16_t(number);
  f.Name = name;
  f.Type = type;
  f.SubType = subType;
  f.DeclaredSize = size;
  return f;
}

TEST_F(FieldChecksTest, AssignsOffsetsAndDerivesSizes) {
  std::vector<TFieldDescriptor> fields = {
      Field(1, "  Id ", fldInteger, 0, fldstAutoInc), Field(2, "Name", fldString, 20),
      Field(3, "Amount", fldBCD, 9), Field(4, "When", fldTimeStamp), Field(5, "Flag", fldBoolean),
      Field(6, "Raw", fldBytes, 7), Field(7, "Big", fldExtended)};
  fields[2].DeclaredDecimals = 2;
  fields[4].DeclaredDecimals = 3;  // cleared: only BCD keeps decimals
  // Language and sort id 0 are used, so texts are read with the default number and date formats.
  uint16_t recordSize = CheckFieldDefs(0, 0, true, fields, "T.DAT");
  EXPECT_EQ(fields[0].Name, "Id");
  EXPECT_EQ(fields[0].Offset, 5);   // AutoInc is the row id
  EXPECT_EQ(fields[1].Offset, 9);   // 9 + 1 + 21
  EXPECT_EQ(fields[1].DataSize, 21);
  // The BCD field follows the string: 31 + 8 + 1 gives the next offset, 40.
  EXPECT_EQ(fields[2].Offset, 31);  // BCD: 8 bytes, declared size cleared
  EXPECT_EQ(fields[2].DeclaredSize, 0);
  EXPECT_EQ(fields[2].Decimals, 2);
  EXPECT_EQ(fields[3].Offset, 40);
  EXPECT_EQ(fields[4].Offset, 49);
  EXPECT_EQ(fields[4].DeclaredDecimals, 0);
  EXPECT_EQ(fields[5].Offset, 52);
  EXPECT_EQ(fields[5].DataSize, 7);
  EXPECT_EQ(fields[6].Offset, 60);
  // The Extended field takes ten bytes, so 60 + 10 + 1 = 71, the nine-byte record header included.
  EXPECT_EQ(recordSize, 71);
}

TEST_F(FieldChecksTest, RejectsBadDefinitions) {
  struct Case {
    std::vector<TFieldDescriptor> fields;
    TEngineErrorCode code;
  };
  // Returns a copy of the descriptor with a default text, so one case can carry a validity text.
  auto withDefault = [](TFieldDescriptor f, const char* text) {
    f.DefaultValue = text;
    return f;
  };
  const Case cases[] = {
      {{Field(1, "Name", fldString), Field(2, "NAME", fldInteger)}, kErrInvalidFieldName},
      {{Field(1, "1st", fldInteger)}, kErrInvalidFieldName},
      {{Field(1, "   ", fldInteger)}, kErrInvalidFieldName},
      {{Field(1, std::string(31, 'a'), fldInteger)}, kErrInvalidFieldName},
      {{Field(1, "A", fldInteger), Field(1, "B", fldInteger)}, kErrInvalidFieldDefinition},
      {{Field(1, "A", fldUnknown)}, kErrInvalidFieldDefinition},
      {{Field(1, "A", fldString, 251)}, kErrInvalidFieldDefinition},
      {{withDefault(Field(1, "A", fldSmallInt), "40000")}, kErrInvalidValidityCheck},
      {{withDefault(Field(1, "A", fldDate), "not a date")}, kErrInvalidValidityCheck},
  };
  for (const Case& c : cases) {
    // CheckFieldDefs completes the descriptors in place, so each case runs on a fresh copy of its
    // list.
    auto fields = c.fields;
    EXPECT_EQ(EngineErrorOf([&] { CheckFieldDefs(0, 0, true, fields, "T.DAT"); }), c.code)
        << c.fields.back().Name;
  }
  // The boundaries of the rejected cases: a 30-character name with a String(250) passes, where 31
  // characters and size 251 failed.
  std::vector<TFieldDescriptor> ok = {Field(1, std::string(30, 'a'), fldString, 250)};
  EXPECT_NO_THROW(CheckFieldDefs(0, 0, true, ok, "T.DAT"));
}

TEST_F(FieldChecksTest, ValidityTextsUseTheTableLocale) {
  std::vector<TFieldDescriptor> fields = {Field(1, "Amount", fldFloat)};
  fields[0].DefaultValue = "1,5";
  // Under locale 0 the comma is not a decimal separator, so "1,5" fails as a Float default.
  EXPECT_EQ(EngineErrorOf([&] { CheckFieldDefs(0, 0, true, fields, "T.DAT"); }),
            kErrInvalidValidityCheck);
  EXPECT_NO_THROW(CheckFieldDefs(1031, 0, true, fields, "T.DAT"));  // German: "," separator
  fields[0].DefaultValue = "1.5";
  // The dot form is accepted under locale 0.
  EXPECT_NO_THROW(CheckFieldDefs(0, 0, true, fields, "T.DAT"));
}

}  // namespace
}  // namespace korvel
