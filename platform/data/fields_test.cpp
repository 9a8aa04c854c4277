/*
 * Checks the field classes against TMemoryDataSet: the class and buffer size each field type gets,
 * how values convert and the exact error texts, the bytes each type leaves in the record buffer,
 * null handling, required fields on Post, the order of OnValidate and OnChange, integer bounds and
 * blob streams. Every test starts from the fixture's freshly inserted record, so fields can be
 * written without calling Edit. The fixed settings make date, time and number text predictable.
 * Fields are reached by name through F, and errors are compared by their full message text.
 */
#include "platform/data/fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/data/memory_dataset_test_support.h"
#include "platform/rtl/rtl_test_support.h"

namespace korvel::data {
namespace {

using testing::TMemoryColumn;
using testing::TMemoryDataSet;

// One column of every type; the fixture holds the dataset open in insert state with US settings.
class FieldsTest : public RtlSettingsTest {
 protected:
  // The base settings are set up first so that they are already in place when the dataset opens
  // and creates its fields.
  void SetUp() override {
    RtlSettingsTest::SetUp();
    // Str, Bcd, Bytes and VarBytes take their size from the third member. Need is the only
    // required column, so any Post that leaves it empty fails.
    dataSet_ = std::make_unique<TMemoryDataSet>(std::vector<TMemoryColumn>{
        {"Str", TFieldType::ftString, 5},     {"Small", TFieldType::ftSmallint},
        {"Int", TFieldType::ftInteger},       {"Word", TFieldType::ftWord},
        {"Large", TFieldType::ftLargeint},    {"Bool", TFieldType::ftBoolean},
        {"Float", TFieldType::ftFloat},       {"Money", TFieldType::ftCurrency},
        {"Bcd", TFieldType::ftBCD, 4},        {"Date", TFieldType::ftDate},
        {"Time", TFieldType::ftTime},         {"Stamp", TFieldType::ftDateTime},
        {"Bytes", TFieldType::ftBytes, 4},    {"VarBytes", TFieldType::ftVarBytes, 4},
        {"Memo", TFieldType::ftMemo},         {"Blob", TFieldType::ftBlob},
        {"Auto", TFieldType::ftAutoInc},      {"Need", TFieldType::ftString, 8, true}});
    // Open creates the default fields from the columns, and Insert gives every test a new empty
    // record in dsInsert.
    dataSet_->Open();
    dataSet_->Insert();
  }
  void TearDown() override {
    // The dataset is destroyed before the base teardown, so its destructor's Close still runs
    // under the test settings.
    dataSet_.reset();
    RtlSettingsTest::TearDown();
  }
  // Looks the field up by name on each call, so a helper that receives a name always reaches the
  // current field object.
  TField* F(const std::string& name) { return dataSet_->FieldByName(name); }

  std::unique_ptr<TMemoryDataSet> dataSet_;
};

TEST_F(FieldsTest, DefaultFieldsHaveTheClassAndDataSizeOfTheirType) {
  // isClass is worked out when the table is built. Each row records whether the default field for
  // that column has the expected subclass.
  struct Case {
    const char* name;
    bool isClass;
    int dataSize;
  };
  // Sizes that differ from the column size: Str of size 5 takes 6 bytes and VarBytes of size 4
  // takes 6. The two extra VarBytes bytes hold the length prefix seen in the layout test. Memo and
  // Blob take 0 because their bytes live outside the record buffer.
  const std::vector<Case> cases = {
      {"Str", dynamic_cast<TStringField*>(F("Str")) != nullptr, 6},
      {"Small", dynamic_cast<TSmallintField*>(F("Small")) != nullptr, 2},
      {"Int", dynamic_cast<TIntegerField*>(F("Int")) != nullptr, 4},
      {"Word", dynamic_cast<TWordField*>(F("Word")) != nullptr, 2},
      {"Large", dynamic_cast<TLargeintField*>(F("Large")) != nullptr, 8},
      {"Bool", dynamic_cast<TBooleanField*>(F("Bool")) != nullptr, 2},
      {"Float", dynamic_cast<TFloatField*>(F("Float")) != nullptr, 8},
      {"Money", dynamic_cast<TCurrencyField*>(F("Money")) != nullptr, 8},
      {"Bcd", dynamic_cast<TBCDField*>(F("Bcd")) != nullptr, 8},
      {"Date", dynamic_cast<TDateField*>(F("Date")) != nullptr, 4},
      {"Time", dynamic_cast<TTimeField*>(F("Time")) != nullptr, 4},
      {"Stamp", dynamic_cast<TDateTimeField*>(F("Stamp")) != nullptr, 8},
      {"Bytes", dynamic_cast<TBytesField*>(F("Bytes")) != nullptr, 4},
      {"VarBytes", dynamic_cast<TVarBytesField*>(F("VarBytes")) != nullptr, 6},
      {"Memo", dynamic_cast<TMemoField*>(F("Memo")) != nullptr, 0},
      {"Blob", dynamic_cast<TBlobField*>(F("Blob")) != nullptr, 0},
      {"Auto", dynamic_cast<TAutoIncField*>(F("Auto")) != nullptr, 4},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.isClass) << c.name;
    EXPECT_EQ(F(c.name)->DataSize(), c.dataSize) << c.name;
    // FieldNo is 1-based and follows column order, and the dataset uses FieldNo - 1 as its column
    // index.
    EXPECT_EQ(F(c.name)->FieldNo(), F(c.name)->Index() + 1) << c.name;
  }
  // AutoInc fields come out read-only even though the column declares nothing of the kind.
  EXPECT_TRUE(F("Auto")->ReadOnly());
  EXPECT_TRUE(F("Need")->Required());
}

// Each value set through Value (a variant) or AsString, read back as text and as a variant kind;
// or the exact error it raises.
TEST_F(FieldsTest, ValuesConvertOrRaiseTheExactError) {
  // A case with kind left at Empty must raise, and text then holds the message.
  struct Case {
    const char* field;
    Variant input;
    std::string text;      // AsString afterwards, or the error message
    VariantKind kind = VariantKind::Empty;  // Value's kind afterwards (Empty: an error case)
  };
  const TDateTime leapDay = EncodeDate(2024, 2, 29);
  const TDateTime afternoon = EncodeTime(13, 5, 7, 0);
  // Points worth noticing: strings are cut to the field size; halves round to the even neighbour
  // for Int (2.5 gives 2, 3.5 gives 4); an empty string makes Int null; Date drops the time part;
  // Bytes pads with zero bytes to its size while VarBytes only cuts; and Bcd reports its value as
  // the Currency kind.
  const std::vector<Case> cases = {
      {"Str", Variant("abcdefg"), "abcde", VariantKind::String},
      {"Str", Variant(12), "12", VariantKind::String},
      {"Small", Variant("123"), "123", VariantKind::Integer},
      {"Small", Variant(40000),
       "40000 is not a valid value for field 'Small'. The allowed range is -32768 to 32767"},
      {"Int", Variant(2.5), "2", VariantKind::Integer},
      {"Int", Variant(3.5), "4", VariantKind::Integer},
      {"Int", Variant("12x"), "'12x' is not a valid integer value"},
      {"Int", Variant(""), "", VariantKind::Null},
      {"Word", Variant(-1), "-1 is not a valid value for field 'Word'. The allowed range is 0 to 65535"},
      {"Word", Variant(65535), "65535", VariantKind::Integer},
      {"Large", Variant(9000000000LL), "9000000000", VariantKind::Int64},
      {"Bool", Variant("yes"), "True", VariantKind::Boolean},
      {"Bool", Variant(0), "False", VariantKind::Boolean},
      {"Bool", Variant("maybe"), "'maybe' is not a valid boolean value for field 'Bool'"},
      {"Float", Variant("1.25"), "1.25", VariantKind::Double},
      {"Float", Variant("x"), "'x' is not a valid floating point value"},
      {"Money", Variant(2.5), "2.5", VariantKind::Double},
      {"Money", Variant::FromCurrency(123456), "12.3456", VariantKind::Double},
      {"Bcd", Variant("12.3456"), "12.3456", VariantKind::Currency},
      {"Bcd", Variant(0.5), "0.5", VariantKind::Currency},
      {"Date", Variant::FromDate(leapDay + afternoon), "2/29/2024", VariantKind::Date},
      {"Date", Variant("3/1/2024"), "3/1/2024", VariantKind::Date},
      {"Time", Variant::FromDate(afternoon), "1:05:07 PM", VariantKind::Date},
      {"Stamp", Variant::FromDate(leapDay + afternoon), "2/29/2024 1:05:07 PM", VariantKind::Date},
      {"Stamp", Variant("31/31/2024"), "'31/31/2024' is not a valid date and time"},
      {"Bytes", Variant("ab"), std::string("ab\0\0", 4), VariantKind::String},
      {"VarBytes", Variant("abcdef"), "abcd", VariantKind::String},
      {"VarBytes", Variant(""), "", VariantKind::String},
      {"Memo", Variant("hello"), "hello", VariantKind::String},
      {"Blob", Variant(std::string("\0\1\2", 3)), std::string("\0\1\2", 3), VariantKind::String},
      {"Memo", Variant::Null(), "", VariantKind::Null},
      {"Auto", Variant(5), "Field 'Auto' cannot be modified"},
  };
  for (const Case& c : cases) {
    TField* field = F(c.field);
    std::string got;
    try {
      // SetValue either stores the value or throws before anything is read back. The kind is
      // checked only on the success path.
      field->SetValue(c.input);
      got = field->AsString();
      EXPECT_EQ(field->Value().Kind(), c.kind) << c.field << " <- " << c.input.AsString();
    } catch (const Exception& error) {
      got = error.Message();
      // Catching an error here is correct only for a case that expected one.
      EXPECT_EQ(c.kind, VariantKind::Empty) << c.field << " raised " << got;
    }
    EXPECT_EQ(got, c.text) << c.field;
  }
}

TEST_F(FieldsTest, DataLayoutsAreTheFrameworksBufferForms) {
  // Copies exactly DataSize bytes of the field's current buffer data, so each expectation below
  // shows the whole stored form.
  auto bytes = [&](const char* name) {
    std::vector<uint8_t> data(static_cast<size_t>(F(name)->DataSize()));
    F(name)->GetData(data.data());
    return data;
  };
  F("Bool")->SetAsBoolean(true);
  // A boolean takes two bytes, with true stored as 1 in the low byte.
  EXPECT_EQ(bytes("Bool"), (std::vector<uint8_t>{1, 0}));
  F("VarBytes")->SetAsString("xy");
  // VarBytes stores a 2-byte length (2) followed by the data, zero-padded to its size of 4.
  EXPECT_EQ(bytes("VarBytes"), (std::vector<uint8_t>{2, 0, 'x', 'y', 0, 0}));
  F("Date")->SetAsDateTime(EncodeDate(1899, 12, 30));
  int32_t day;
  std::memcpy(&day, bytes("Date").data(), 4);
  // A date is stored as a 32-bit day number.
  EXPECT_EQ(day, 693594);
  F("Time")->SetAsDateTime(EncodeTime(0, 0, 1, 500));
  int32_t ms;
  std::memcpy(&ms, bytes("Time").data(), 4);
  // A time is stored as 32-bit milliseconds since midnight: 1 s + 500 ms gives 1500.
  EXPECT_EQ(ms, 1500);
  F("Stamp")->SetAsDateTime(EncodeDate(1899, 12, 30) + EncodeTime(0, 0, 2, 0));
  double stamp;
  std::memcpy(&stamp, bytes("Stamp").data(), 8);
  // A timestamp is a double of milliseconds: the same day number as above times 86400000, plus
  // 2000 for the 2 s time part.
  EXPECT_EQ(stamp, 693594.0 * 86400000 + 2000);
  F("Bcd")->SetAsFloat(1.5);
  int64_t currency;
  std::memcpy(&currency, bytes("Bcd").data(), 8);
  // BCD is stored as a 64-bit integer scaled by 10000, so 1.5 becomes 15000. The same scale turns
  // FromCurrency(123456) into 12.3456 in the conversion test.
  EXPECT_EQ(currency, 15000);
}

TEST_F(FieldsTest, NullAndClear) {
  TField* number = F("Int");
  // A new inserted record starts with every field null.
  EXPECT_TRUE(number->IsNull());
  EXPECT_TRUE(number->Value().IsNull());
  // A null field reads as 0 and as empty text rather than raising.
  EXPECT_EQ(number->AsInteger(), 0);
  EXPECT_EQ(number->AsString(), "");
  number->SetAsInteger(0);
  // Zero is a real value: setting it clears the null flag.
  EXPECT_FALSE(number->IsNull());
  number->Clear();
  EXPECT_TRUE(number->IsNull());
  F("Memo")->SetAsString("text");
  F("Memo")->Clear();
  // Clear also works on a blob field that holds data.
  EXPECT_TRUE(F("Memo")->IsNull());
  // Conversions that a field class does not support raise this message in both directions, for
  // reading and for writing.
  EXPECT_EQ(MessageOf([&] { F("Bool")->AsDateTime(); }), "Cannot access field 'Bool' as type DateTime");
  EXPECT_EQ(MessageOf([&] { F("Memo")->SetAsInteger(1); }), "Cannot access field 'Memo' as type Integer");
}

TEST_F(FieldsTest, RequiredFieldStopsThePostAndNothingIsStored) {
  F("Int")->SetAsInteger(1);
  // Post checks required fields before storing anything, so the state stays dsInsert and no row is
  // added.
  EXPECT_EQ(MessageOf([&] { dataSet_->Post(); }), "Field 'Need' must have a value");
  EXPECT_EQ(dataSet_->State(), TDataSetState::dsInsert);
  EXPECT_TRUE(dataSet_->Rows().empty());
  F("Need")->SetDisplayLabel("Needed value");
  // Once a display label is set, the message uses it instead of the field name.
  EXPECT_EQ(MessageOf([&] { dataSet_->Post(); }), "Field 'Needed value' must have a value");
  F("Need")->SetAsString("given");
  dataSet_->Post();
  EXPECT_EQ(dataSet_->Rows().size(), 1u);
}

TEST_F(FieldsTest, OnValidateSeesTheNewValueAndCanRefuseIt) {
  TField* amount = F("Float");
  amount->SetAsFloat(1);
  std::vector<double> seen;
  // OnValidate runs before the value is stored. Reading the field inside the handler already shows
  // the new value.
  amount->OnValidate = [&](TField& field) {
    seen.push_back(field.AsFloat());
    if (field.AsFloat() < 0) throw EDatabaseError("Amount must not be negative");
  };
  std::vector<std::string> changes;
  amount->OnChange = [&](TField& field) { changes.push_back(field.AsString()); };
  amount->SetAsFloat(2);
  // A refused value leaves the stored value unchanged (2), because validation runs before the
  // buffer is written.
  EXPECT_EQ(MessageOf([&] { amount->SetAsFloat(-3); }), "Amount must not be negative");
  EXPECT_EQ(amount->AsFloat(), 2.0);
  EXPECT_EQ(seen, (std::vector<double>{2, -3}));
  // OnChange fired only for the accepted value, and OnValidate saw both attempts.
  EXPECT_EQ(changes, (std::vector<std::string>{"2"}));
}

TEST_F(FieldsTest, IntegerBoundsNarrowToMinAndMaxValue) {
  auto& number = dynamic_cast<TIntegerField&>(*F("Int"));
  // Min and max narrow the range checked on every later assignment.
  number.SetMinValue(1);
  number.SetMaxValue(10);
  number.SetAsInteger(10);
  EXPECT_EQ(MessageOf([&] { number.SetAsInteger(11); }),
            "11 is not a valid value for field 'Int'. The allowed range is 1 to 10");
  // A value that cannot fit the integer type at all is reported against the type's full range, not
  // against 1 to 10.
  EXPECT_EQ(MessageOf([&] { number.SetAsFloat(1e30); }),
            "1E30 is not a valid value for field 'Int'. The allowed range is -2147483648 to "
            "2147483647");
  EXPECT_EQ(number.AsInteger(), 10);
}

TEST_F(FieldsTest, BlobValuesAreWrittenThroughStreamsAndClosedOnPost) {
  // Need gets a value so that the later Post does not fail on the required check.
  F("Need")->SetAsString("x");
  F("Memo")->SetAsString("first text");
  auto& memo = dynamic_cast<TBlobField&>(*F("Memo"));
  // Writing through AsString marks the blob modified and makes its size the byte count, here 10.
  EXPECT_TRUE(memo.Modified());
  EXPECT_EQ(memo.BlobSize(), 10);
  dataSet_->Post();
  EXPECT_FALSE(memo.Modified());
  // Post closes the blob through the dataset's CloseBlob hook and clears the modified flag.
  EXPECT_EQ(dataSet_->CloseBlobCalls, 1);
  EXPECT_EQ(memo.AsString(), "first text");
  // After Post the dataset is back in browse mode, so opening a write stream is refused.
  EXPECT_EQ(MessageOf([&] { memo.SetAsString("y"); }), "Dataset not in edit or insert mode");
  TStringStream out;
  memo.SaveToStream(out);
  EXPECT_EQ(out.Bytes(), "first text");
}

}  // namespace
}  // namespace korvel::data
