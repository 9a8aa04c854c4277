/*
 * Checks the filter compiler byte for byte against packed forms spelled out by hand, and then on a
 * live table. TBytes writes nodes and literals little-endian, and Packed adds the 10-byte header
 * computed from their sizes, so each expectation lists only the nodes (class, operator, operands)
 * and the literals in the order they are written. The fixture builds an eleven-field table with
 * one field for each encodable type, plus a bytes field that cannot be filtered. It saves and
 * restores the global format settings that one test changes.
 */
#include "components/filter_expr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/table_test_support.h"
#include "engine/base/conversions.h"
#include "engine/base/field_types.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/rtl_test_support.h"

namespace korvel::components {
namespace {

using testing::ComponentTest;
using testing::Field;
using testing::MessageOf;
using testing::Schema;

// Hand-written packed forms: nodes and literals are spelled out, the header follows from them.
struct TBytes {
  std::vector<uint8_t> v;
  // Low byte first, matching the layout the compiler writes.
  TBytes& U16(uint16_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
    return *this;
  }
  TBytes& Node(uint32_t nodeClass, uint32_t op, std::vector<uint16_t> operands) {
    // Class and operator are each 32-bit values, written as two 16-bit halves with the low half
    // first.
    for (uint32_t x : {nodeClass, op}) U16(uint16_t(x)).U16(uint16_t(x >> 16));
    for (uint16_t o : operands) U16(o);
    return *this;
  }
  TBytes& Text(const std::string& s) {
    v.insert(v.end(), s.begin(), s.end());
    v.push_back(0);
    return *this;
  }
  TBytes& Raw(std::vector<uint8_t> bytes) {
    v.insert(v.end(), bytes.begin(), bytes.end());
    return *this;
  }
};

std::vector<uint8_t> Packed(const TBytes& nodes, const TBytes& literals) {
  TBytes p;
  // The header is 0, the total size, FFFF, the node area at 10, and the literals at 10 plus the
  // node bytes.
  p.U16(0).U16(uint16_t(10 + nodes.v.size() + literals.v.size())).U16(0xFFFF).U16(10);
  p.U16(uint16_t(10 + nodes.v.size()));
  p.Raw(nodes.v).Raw(literals.v);
  return p.v;
}

// Field numbers: Name 1, Qty 2, Small 3, Active 4, Born 5, At 6, Stamp 7, W 8, Amount 9,
// Price 10, Data 11.
class FilterExprTest : public ComponentTest {
 protected:
  // Format settings are global, so they are saved here and restored in TearDown even when a test
  // fails.
  void SetUp() override {
    ComponentTest::SetUp();
    saved_ = FormatSettings();
    TFieldSchema price = Field("Price", fldBCD);
    price.Decimals = 2;
    MakeTable("T", Schema({Field("Name", fldString, 20), Field("Qty", fldInteger),
                           Field("Small", fldSmallInt), Field("Active", fldBoolean),
                           Field("Born", fldDate), Field("At", fldTime),
                           Field("Stamp", fldTimeStamp), Field("W", fldWord),
                           Field("Amount", fldFloat), price, Field("Data", fldBytes, 4)}));
    table_ = &NewTable("T");
    table_->Open();
  }
  void TearDown() override {
    FormatSettings() = saved_;
    ComponentTest::TearDown();
  }
  // A fresh parser for every call; errors propagate to the test.
  std::vector<uint8_t> Compile(const std::string& text, int options = 0) {
    TExprParser parser(*table_, text, options);
    return parser.Packed();
  }

  TKORVELTable* table_ = nullptr;
  TFormatSettings saved_;
};

// In the first case, the binary node is 12 bytes, so the field node is at 12; the field node is 12
// bytes, so the constant is at 24. "Name" plus its NUL is 5 bytes, so the constant's literal is at
// 5, and its size is 8.
TEST_F(FilterExprTest, StringComparesByOptions) {
  // Doubled quote; exact compare: class 2 over the field and a String constant.
  EXPECT_EQ(Compile("Name = 'O''Brien'"),
            Packed(TBytes().Node(2, 3, {12, 24}).Node(4, 13, {1, 0}).Node(5, 14, {1, 8, 5}),
                   TBytes().Text("Name").Text("O'Brien")));
  // Full header spelled out once: 61 bytes in all, literals from 48.
  EXPECT_EQ(Compile("Name = 'O''Brien'")[2], 61);
  // The nodes take 12 + 12 + 14 = 38 bytes, so the literals start at 10 + 38 = 48, and their 5 + 8
  // = 13 bytes bring the total to 61.
  EXPECT_EQ(Compile("Name = 'O''Brien'")[8], 48);
  // A final "*": partial compare on the text before it.
  EXPECT_EQ(Compile("Name = 'Sm*'"),
            Packed(TBytes().Node(3, 3, {0, 2, 16, 28}).Node(4, 13, {1, 0}).Node(5, 14, {1, 3, 5}),
                   TBytes().Text("Name").Text("Sm")));
  // Above, the 16-byte compare node put the field at 16 and the constant at 28. Here, with partial
  // compares off, the star stays in the text (size 4) and a plain equality is written.
  EXPECT_EQ(Compile("Name = 'Sm*'", foNoPartialCompare),
            Packed(TBytes().Node(2, 3, {12, 24}).Node(4, 13, {1, 0}).Node(5, 14, {1, 4, 5}),
                   TBytes().Text("Name").Text("Sm*")));
  // Ignoring case alone is enough to choose the compare node, with flag 1 and partial length 0.
  EXPECT_EQ(Compile("[Name] <> 'smith'", foCaseInsensitive),
            Packed(TBytes().Node(3, 4, {1, 0, 16, 28}).Node(4, 13, {1, 0}).Node(5, 14, {1, 6, 5}),
                   TBytes().Text("Name").Text("smith")));
  // The empty text is the NULL constant (size 1); a single "*" is no partial compare.
  EXPECT_EQ(Compile("Name = ''"),
            Packed(TBytes().Node(2, 3, {12, 24}).Node(4, 13, {1, 0}).Node(5, 14, {1, 1, 5}),
                   TBytes().Text("Name").Text("")));
  // '*' is shorter than 2 characters, so there is no partial length and the star is kept (size 2).
  EXPECT_EQ(Compile("Name = '*'"),
            Packed(TBytes().Node(2, 3, {12, 24}).Node(4, 13, {1, 0}).Node(5, 14, {1, 2, 5}),
                   TBytes().Text("Name").Text("*")));
}

// The constant's literal sits at 4, after "Qty" and its NUL, and 5 is encoded in 4 bytes.
TEST_F(FilterExprTest, FieldsConstantsAndNull) {
  // The constant on the left is mirrored: 5 < Qty is Qty > 5.
  EXPECT_EQ(Compile("5 < Qty"),
            Packed(TBytes().Node(2, 5, {12, 24}).Node(4, 13, {2, 0}).Node(5, 14, {6, 4, 4}),
                   TBytes().Text("Qty").Raw({5, 0, 0, 0})));
  // A bare Boolean field is Field = true with FF FF.
  EXPECT_EQ(Compile("active"),
            Packed(TBytes().Node(2, 3, {12, 24}).Node(4, 13, {4, 0}).Node(5, 14, {4, 2, 7}),
                   TBytes().Text("Active").Raw({0xFF, 0xFF})));
  // NOT is a one-operand node of 10 bytes, so the comparison is at 10, with its field and constant
  // at 22 and 34. False encodes as 00 00, unlike the FF FF of a bare field.
  EXPECT_EQ(Compile("NOT Active = False"),
            Packed(TBytes().Node(1, 9, {10}).Node(2, 3, {22, 34}).Node(4, 13, {4, 0})
                       .Node(5, 14, {4, 2, 7}),
                   TBytes().Text("Active").Raw({0, 0})));
  // Equality with NULL gives a one-operand node with only the field under it; no constant literal
  // is written.
  EXPECT_EQ(Compile("Qty = null"),
            Packed(TBytes().Node(1, 1, {10}).Node(4, 13, {2, 0}), TBytes().Text("Qty")));
  EXPECT_EQ(Compile("Qty <> NULL"),
            Packed(TBytes().Node(1, 2, {10}).Node(4, 13, {2, 0}), TBytes().Text("Qty")));
}

TEST_F(FilterExprTest, OrBindsLooserThanAnd) {
  // Parsed as Qty = 1 OR (Small = 2 AND W <= 3). Each comparison takes 38 node bytes, so after the
  // 12-byte OR node and the first comparison at 12, the AND sits at 50. The literals take 4, 4, 6,
  // 2 and 2 bytes, which puts W's name at 16 and its constant at 18.
  EXPECT_EQ(Compile("Qty = 1 OR Small = 2 and W <= 3"),
            Packed(TBytes()
                       .Node(2, 11, {12, 50})
                       .Node(2, 3, {24, 36}).Node(4, 13, {2, 0}).Node(5, 14, {6, 4, 4})
                       .Node(2, 10, {62, 100})
                       .Node(2, 3, {74, 86}).Node(4, 13, {3, 8}).Node(5, 14, {5, 2, 14})
                       .Node(2, 8, {112, 124}).Node(4, 13, {8, 16}).Node(5, 14, {12, 2, 18}),
                   TBytes().Text("Qty").Raw({1, 0, 0, 0}).Text("Small").Raw({2, 0}).Text("W")
                       .Raw({3, 0})));
}

TEST_F(FilterExprTest, ConstantsFollowTheUsersFormats) {
  // The settings saved in SetUp are restored in TearDown.
  FormatSettings() = GermanSettings();
  // 15 March 2024 is day 738960 (0x0B4690) counted from 1 January of year 1 (day 1).
  EXPECT_EQ(Compile("Born = '15.03.2024'"),
            Packed(TBytes().Node(2, 3, {12, 24}).Node(4, 13, {5, 0}).Node(5, 14, {2, 4, 5}),
                   TBytes().Text("Born").Raw({0x90, 0x46, 0x0B, 0x00})));
  // 13:45:30 is 49,530,000 ms = 0x02F3C490.
  EXPECT_EQ(Compile("At < '13:45:30'"),
            Packed(TBytes().Node(2, 6, {12, 24}).Node(4, 13, {6, 0}).Node(5, 14, {10, 4, 3}),
                   TBytes().Text("At").Raw({0x90, 0xC4, 0xF3, 0x02})));
  // 738960 * 86400000 = 63846144000000 ms, as a double 0x42CD08AB5DE00000.
  EXPECT_EQ(Compile("Stamp >= '15.03.2024'"),
            Packed(TBytes().Node(2, 7, {12, 24}).Node(4, 13, {7, 0}).Node(5, 14, {11, 8, 6}),
                   TBytes().Text("Stamp").Raw({0x00, 0x00, 0xE0, 0x5D, 0xAB, 0x08, 0xCD, 0x42})));
  // A decimal comma needs quotes; 1.5 is the double 0x3FF8000000000000.
  EXPECT_EQ(Compile("Amount = '1,5'"),
            Packed(TBytes().Node(2, 3, {12, 24}).Node(4, 13, {9, 0}).Node(5, 14, {7, 8, 7}),
                   TBytes().Text("Amount").Raw({0, 0, 0, 0, 0, 0, 0xF8, 0x3F})));
  // BCD: the packed decimal with the field's decimals, then 10 zero bytes.
  TBytes bcd;
  // The expected BCD comes from the same conversion the compiler uses, with 12,5 as the Currency
  // value 125000, so this case checks the 18-byte layout.
  const uint64_t packed = uint64_t(CurrencyToPackedBCD(2, 125000));
  for (int i = 0; i < 8; ++i) bcd.v.push_back(uint8_t(packed >> (8 * i)));
  bcd.Raw(std::vector<uint8_t>(10, 0));
  EXPECT_EQ(Compile("Price > '12,5'"),
            Packed(TBytes().Node(2, 5, {12, 24}).Node(4, 13, {10, 0}).Node(5, 14, {8, 18, 6}),
                   TBytes().Text("Price").Raw(bcd.v)));
  // The boundaries of the 16-bit types are accepted.
  EXPECT_NO_THROW(Compile("Small = -32768 AND Small = 32767 AND W = 0 AND W = 65535"));
}

TEST_F(FilterExprTest, EveryErrorHasItsText) {
  const std::string deep = std::string(200, '(') + "Active" + std::string(200, ')');
  // 256 string compares in a balanced tree: about 76,000 bytes, only 10 levels deep.
  std::string wide = "Name = '" + std::string(240, 'x') + "'";
  // Each pass doubles the text, giving 2^8 = 256 compares. Each compare costs 38 node bytes plus 5
  // + 241 literal bytes, 284 in all, and the 255 OR nodes add 12 bytes each: 256 * 284 + 3060 =
  // 75,764 bytes, which exceeds 65,535.
  for (int level = 0; level < 8; ++level) wide = "(" + wide + ") OR (" + wide + ")";
  std::string chain = "Active";
  // 131 ANDed fields with no parentheses: the parser accepts them, but WriteNode sees a left-deep
  // chain and counts one level for each AND.
  for (int i = 0; i < 130; ++i) chain += " AND Active";
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"Name = 'abc", "Unterminated string constant"},
      {"[Name = 'x'", "Unterminated field name"},
      {"Qty = 5 ; ", "Invalid filter expression character: ';'"},
      {" \t\r\n ", "Expression expected but nothing found"},
      {"Qty = ", "Expression expected but nothing found"},
      {"Qty = <> 5", "Expression expected but '<>' found"},
      {"(Qty = 5", "')' expected but nothing found"},
      {"(Qty = 5 'x'", "')' expected but ''x'' found"},
      {"Qty = 5 Name", "Filter expression incorrectly terminated"},
      {"Qty", "Field 'Qty' is not of type Boolean"},
      {"5", "Incorrectly formed filter expression"},
      {"1 = 2", "Incorrectly formed filter expression"},
      {"Qty = (Small = 1)", "Incorrectly formed filter expression"},
      {"Data = 'x'", "Field 'Data' cannot be used in a filter expression"},
      {"Qty > NULL", "NULL only allowed with '=' and '<>'"},
      {"Small = 40000", "Constant out of range"},
      {"W = -1", "Constant out of range"},
      {"Nope = 1", "Field 'Nope' not found"},
      {"NOT NOT = 1", "Field 'NOT' not found"},  // a second NOT is a name
      {deep, "Filter expression too complex"},
      {wide, "Filter expression too complex"},
      {chain, "Filter expression too complex"},
  };
  for (const auto& c : cases) {
    // Only the first 40 characters are traced, because the generated texts are long.
    SCOPED_TRACE(c.text.substr(0, 40));
    try {
      Compile(c.text);
      ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  // A constant that does not convert raises the platform's conversion error.
  EXPECT_THROW(Compile("Qty = 'abc'"), EConvertError);
}

TEST_F(FilterExprTest, LocateBuildsComparisonsDirectly) {
  // The Locate path: no parser runs, and the nodes are built directly with the case-insensitive
  // option.
  TFilterExpr expr(*table_, foCaseInsensitive);
  TExprNode* name = expr.NewComparison(*table_->FieldByName("Name"), opEqual, Variant("Sm"));
  // Marks the comparison as partial over the whole of "Sm", which gives partial length 2 without
  // any star.
  name->Partial = true;
  TExprNode* qty = expr.NewComparison(*table_->FieldByName("Qty"), opEqual, Variant(7));
  TExprNode* root = expr.NewNode(enOperator, opAnd, name, qty, Variant());
  // The name comparison takes 16 + 12 + 14 = 42 bytes from offset 12, so the Qty comparison starts
  // at 54. Its literals follow "Name" and "Sm", at 8 and 12. Variant(7) is not text, so it is
  // encoded directly.
  EXPECT_EQ(expr.PackedForm(root),
            Packed(TBytes()
                       .Node(2, 10, {12, 54})
                       .Node(3, 3, {1, 2, 28, 40}).Node(4, 13, {1, 0}).Node(5, 14, {1, 3, 5})
                       .Node(2, 3, {66, 78}).Node(4, 13, {2, 8}).Node(5, 14, {6, 4, 12}),
                   TBytes().Text("Name").Text("Sm").Text("Qty").Raw({7, 0, 0, 0})));
}

// Datasets compile their Filter texts with this compiler: it filters a real table.
TEST_F(FilterExprTest, FilterTextSelectsRows) {
  // Each row fills Name, Qty, Small and Active; O'Brien's Active is null.
  testing::ComponentTest::AppendRows(
      *table_, {{"Smith", 1, 1, true}, {"smythe", 2, 2, false}, {"Jones", 3, 3, true},
                {"O'Brien", 4, 4, Variant::Null()}});
  const auto names = [&] {
    std::string all;
    for (table_->First(); !table_->Eof(); table_->Next())
      all += table_->FieldByName("Name")->AsString() + ";";
    return all;
  };
  // AND binds tighter than OR: smythe matches Qty > 1 AND NOT Active, O'Brien matches by name, and
  // Jones is excluded because it is active.
  table_->SetFilter("Qty > 1 AND NOT Active OR Name = 'O''Brien'");
  table_->SetFiltered(true);
  EXPECT_EQ(names(), "smythe;O'Brien;");
  table_->SetFilter("Name = 'sm*'");
  // Case is ignored and partial compares are on, so 'sm*' compares the first two characters and
  // matches Smith and smythe.
  table_->SetFilterOptions({true, false});
  EXPECT_EQ(names(), "Smith;smythe;");
  // = NULL becomes a null test, which matches only the row whose Active is null.
  table_->SetFilter("Active = NULL");
  EXPECT_EQ(names(), "O'Brien;");
  // A bad filter text raises from SetFilter itself.
  EXPECT_EQ(MessageOf([&] { table_->SetFilter("Qty >"); }),
            "Expression expected but nothing found");
  table_->SetFiltered(false);
  // With filtering off, all four rows come back.
  EXPECT_EQ(names(), "Smith;smythe;Jones;O'Brien;");
}

}  // namespace
}  // namespace korvel::components
