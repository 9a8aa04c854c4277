// Fuzz target: a packed expression (the input) decoded against a table with a field of every
// filterable type, evaluated against records with values and with NULLs, and applied as a cursor
// filter to the table's rows (planned against its indexes, walked). An engine error is an answer;
// a crash, a hang, a sanitizer report or another exception is a fault.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/coding.h"
#include "engine/base/errors.h"
#include "engine/base/file_session.h"
#include "engine/expr/expression.h"
#include "engine/expr/filter.h"
#include "engine/storage/data_file.h"
#include "engine/storage/table_create.h"
#include "testing/fuzz_target.h"
#include "testing/table_schema.h"

namespace korvel {
namespace {

constexpr TFieldList kCursor = TFieldList::Cursor;
using namespace testing;  // the every-type schema and its field numbers

// The every-type table with a memo field, a primary index and two secondary indexes.
TTableSchema FuzzedSchema() {
  TTableSchema schema = EveryTypeSchema();
  schema.Fields.push_back(Field("Notes", fldBlob, 0, fldstMemo));
  schema.Primary.Fields = {"Count"};
  TIndexSchema byName = Index("ByName", {"Name"});
  byName.CaseInsensitive = true;
  schema.Indexes = {byName, Index("ByBorn", {"Born", "Price"})};
  return schema;
}

// Row i has values in every field but one, which is NULL (Name for row 0, ...).
std::vector<uint8_t> Row(TDataFile& t, int i) {
  std::vector<uint8_t> r(t.RecordBufferSize());
  t.InitRecord(r.data());
  uint8_t v[8];
  const auto set = [&](int field, const void* value) {
    t.SetField(kCursor, field, r.data(), field == i + 1 ? nullptr : value);
  };
  const std::string name = i % 2 ? "smith" + std::to_string(i) : "Jones";
  set(kName, name.c_str());
  EncodeI32(v, 730000 + 31 * i);
  set(kBorn, v);
  EncodeI16(v, int16_t(i % 2 ? -1 : 0));
  set(kActive, v);
  EncodeI16(v, int16_t(-3 + i));
  set(kSmall, v);
  EncodeI32(v, 10 * i + 5);
  t.SetField(kCursor, kCount, r.data(), v);
  EncodeDouble(v, i * 2.5 - 4);
  set(kPrice, v);
  EncodeI64(v, 1502 * i - 3000);
  set(kAmount, v);
  EncodeI32(v, 3600000 * i);
  set(kAt, v);
  EncodeDouble(v, 63'000'000'000'000.0 + i * 86'400'000.0);
  set(kStamp, v);
  EncodeU16(v, uint16_t(65535 - i));
  set(kQty, v);
  EncodeU32(v, uint32_t(0x01020304 * i));
  set(kRaw, v);
  return r;
}

struct TTarget {
  std::unique_ptr<TDataFile> Table;
  std::vector<std::vector<uint8_t>> Records;  // the rows, and a record of NULLs only
};

TTarget MakeTarget() {
  const std::string path = fuzzing::ScratchDir() + "Every";
  CreateTable(path, FuzzedSchema());
  TTarget target;
  target.Table = std::make_unique<TDataFile>();
  target.Table->SetFileName(path);
  target.Table->SetExclusive(true);
  target.Table->Open();
  for (int i = 0; i < 13; ++i) {
    target.Records.push_back(Row(*target.Table, i));
    target.Table->AppendRecord(target.Records.back().data());
  }
  target.Records.emplace_back(target.Table->RecordBufferSize());
  target.Table->InitRecord(target.Records.back().data());
  return target;
}

TTarget& Target() {
  static TTarget target = MakeTarget();
  return target;
}

void ReadField(void* handler, const uint8_t* record, TExpressionNode& result) {
  const auto* table = static_cast<const TDataFile*>(handler);
  result.IsNull = table->GetField(kCursor, result.FieldNo, record, result.Value) ? 1 : 0;
}

void Evaluate(const uint8_t* data, size_t size) {
  TDataFile& table = *Target().Table;
  TExpressionNode* tree = DecodeFilterExpression(data, size, table);
  try {
    for (const auto& record : Target().Records) {
      TExpressionNode result;
      EvaluateExpression(*tree, record.data(), &table, result, table.SortId(), table.LanguageId(),
                         ReadField);
      ExpressionResultTrue(result);
    }
  } catch (...) {
    FreeExpressionTree(tree);
    throw;
  }
  FreeExpressionTree(tree);
}

void Filter(const uint8_t* data, size_t size) {
  TDataFile& table = *Target().Table;
  TFilterHandle handle = nullptr;
  if (AddFilter(table, nullptr, data, size, nullptr, nullptr, false, handle) != 0) return;
  std::vector<uint8_t> record(table.RecordBufferSize());
  for (const char* index : {"", "ByName", "ByBorn"}) {
    try {
      table.SetIndexName(index);
      if (ActivateFilter(table, handle) != 0) break;
      for (table.First(); table.Next(record.data()) == 0;) {
      }
      table.RecordCount();
      DeactivateFilter(table, handle);
    } catch (const EKORVELEngineError&) {
      DeactivateFilter(table, handle);
    }
  }
  DropFilter(table, handle);
}

// Seeds: each node class and the common operators, on fields of several types.
std::vector<fuzzing::TSeed> Seeds() {
  std::vector<fuzzing::TSeed> seeds;
  const auto add = [&](const char* name, auto build) {
    TPackedExpressionBuilder b;
    seeds.push_back({name, b.Pack(build(b))});
  };
  using B = TPackedExpressionBuilder;
  add("count_equal", [](B& b) { return b.Binary(opEqual, b.Field("Count", 5), b.Integer(25)); });
  add("name_partial", [](B& b) {
    return b.Unary(opNot, b.Compare(opEqual, true, 2, b.Field("Name", 1), b.Text("sm")));
  });
  add("and_or", [](B& b) {
    const uint8_t yes[2] = {0xFF, 0xFF};
    return b.Binary(
        opOr,
        b.Binary(opAnd, b.Binary(opEqual, b.Field("Active"), b.Constant(fldBoolean, yes, 2)),
                 b.Unary(opIsNull, b.Field("Born"))),
        b.Binary(opGreaterOrEqual, b.Field("Small"), b.Integer(-1)));
  });
  add("price_less", [](B& b) {
    uint8_t v[8];
    EncodeDouble(v, 3.5);
    return b.Binary(opLess, b.Field("Price"), b.Constant(fldFloat, v, 8));
  });
  add("amount_bcd", [](B& b) {
    uint8_t v[18] = {};
    EncodeI64(v, 1502);
    return b.Binary(opNotEqual, b.Field("Amount"), b.Constant(fldBCD, v, 18));
  });
  add("born_date", [](B& b) {
    uint8_t v[4];
    EncodeI32(v, 730100);
    return b.Binary(opLessOrEqual, b.Field("Born"), b.Constant(fldDate, v, 4));
  });
  add("stamp_null", [](B& b) {
    return b.Binary(opAnd, b.Unary(opIsNotNull, b.Field("Stamp")),
                    b.Binary(opEqual, b.Field("Name"), b.Text("")));
  });
  add("qty_raw", [](B& b) {
    return b.Binary(opOr, b.Binary(opGreater, b.Field("Qty"), b.Integer(65530)),
                    b.Unary(opIsNull, b.Field("Raw")));
  });
  return seeds;
}

}  // namespace
}  // namespace korvel

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  korvel::InitializeEngine();
  korvel::fuzzing::WriteSeedsAndExitIfAsked(korvel::Seeds());
  korvel::Target();
  return 0;
}

// An input that is not an expression of this table ends with its decoding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using korvel::EKORVELEngineError;
  using korvel::fuzzing::Answers;
  if (Answers<EKORVELEngineError>([&] { korvel::Evaluate(data, size); }))
    Answers<EKORVELEngineError>([&] { korvel::Filter(data, size); });
  return 0;
}
