// Test helpers of the expression tests: a table with a field of every filterable type, constant
// nodes by type, a tree that frees itself, and the field-value callback a filter passes (it reads
// the field with GetField and counts its calls).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/coding.h"
#include "engine/expr/expression.h"
#include "engine/storage/data_file.h"
#include "testing/table_fixture.h"

namespace korvel::testing {

// Owns a tree for the length of a test.
struct TTree {
  TExpressionNode* Root = nullptr;
  explicit TTree(TExpressionNode* root = nullptr) : Root(root) {}
  ~TTree() { FreeExpressionTree(Root); }
  TTree(const TTree&) = delete;
  TTree& operator=(const TTree&) = delete;
};

// The handler of ReadField: the table whose record is evaluated, and how often a field was read.
struct TRecordSource {
  const TDataFile* File = nullptr;
  int Calls = 0;
};

inline void ReadField(void* handler, const uint8_t* record, TExpressionNode& result) {
  auto* source = static_cast<TRecordSource*>(handler);
  ++source->Calls;
  result.IsNull =
      source->File->GetField(TFieldList::Cursor, result.FieldNo, record, result.Value) ? 1 : 0;
}

// Constants by type.
inline TExpressionNode* SmallIntConst(int16_t v) {
  uint8_t b[2];
  EncodeI16(b, v);
  return NewConstantNode(fldSmallInt, b, 2);
}
inline TExpressionNode* WordConst(uint16_t v) {
  uint8_t b[2];
  EncodeU16(b, v);
  return NewConstantNode(fldWord, b, 2);
}
inline TExpressionNode* Int32Const(uint8_t type, int32_t v) {
  uint8_t b[4];
  EncodeI32(b, v);
  return NewConstantNode(type, b, 4);
}
inline TExpressionNode* IntConst(int32_t v) { return Int32Const(fldInteger, v); }
inline TExpressionNode* DateConst(int32_t day) { return Int32Const(fldDate, day); }
inline TExpressionNode* TimeConst(int32_t ms) { return Int32Const(fldTime, ms); }
inline TExpressionNode* DoubleConst(uint8_t type, double v) {
  uint8_t b[8];
  EncodeDouble(b, v);
  return NewConstantNode(type, b, 8);
}
inline TExpressionNode* FloatConst(double v) { return DoubleConst(fldFloat, v); }
inline TExpressionNode* StampConst(double ms) { return DoubleConst(fldTimeStamp, ms); }
inline TExpressionNode* BcdConst(int64_t packed) {
  uint8_t b[8];
  EncodeI64(b, packed);
  const uint64_t magnitude = packed < 0 ? 0 - uint64_t(packed) : uint64_t(packed);
  return NewConstantNode(fldBCD, b, 8, uint8_t(magnitude % 10));
}
inline TExpressionNode* BoolConst(int16_t v) {
  uint8_t b[2];
  EncodeI16(b, v);
  return NewConstantNode(fldBoolean, b, 2);
}
inline TExpressionNode* TextConst(const std::string& text) {
  return NewConstantNode(fldString, text.c_str(), uint8_t(text.size() + 1));
}
inline TExpressionNode* NullConst(uint8_t type = fldString) {
  return NewConstantNode(type, nullptr, 0);
}
inline TExpressionNode* TypelessConst() {
  const uint8_t b[2] = {1, 0};
  return NewConstantNode(kTypeNone, b, 2);
}

inline TExpressionNode* Bin(uint32_t op, TExpressionNode* l, TExpressionNode* r) {
  return NewExpressionNode(nodeBinary, op, l, r);
}
inline TExpressionNode* Un(uint32_t op, TExpressionNode* c) {
  return NewExpressionNode(nodeUnary, op, c);
}

// Both trees hold the same nodes (every byte before the links), in distinct blocks.
inline void ExpectSameTree(const TExpressionNode* a, const TExpressionNode* b) {
  if (a == nullptr || b == nullptr) {
    EXPECT_EQ(a, b);
    return;
  }
  EXPECT_NE(a, b);
  EXPECT_EQ(std::memcmp(a, b, offsetof(TExpressionNode, Left)), 0)
      << "class " << a->NodeClass << " operator " << a->Operator;
  ExpectSameTree(a->Left, b->Left);
  ExpectSameTree(a->Right, b->Right);
}

// A test with the every-type table open and a blank record of it.
class ExpressionTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    CreateTable(TablePath(), EveryTypeSchema());
    table_ = OpenTable(TablePath());
    record_.assign(table_->RecordBufferSize(), 0);
    table_->InitRecord(record_.data());
    source_.File = table_.get();
  }
  void TearDown() override {
    table_.reset();
    TableTest::TearDown();
  }

  // Sets a field of the record to raw value bytes (nullptr: NULL).
  void Set(int16_t field, const void* value) {
    table_->SetField(TFieldList::Cursor, field, record_.data(), value);
  }
  void SetText(int16_t field, const std::string& text) { Set(field, text.c_str()); }
  void SetI16(int16_t field, int16_t v) {
    uint8_t b[2];
    EncodeI16(b, v);
    Set(field, b);
  }
  void SetI32(int16_t field, int32_t v) {
    uint8_t b[4];
    EncodeI32(b, v);
    Set(field, b);
  }
  void SetDouble(int16_t field, double v) {
    uint8_t b[8];
    EncodeDouble(b, v);
    Set(field, b);
  }
  void SetI64(int16_t field, int64_t v) {
    uint8_t b[8];
    EncodeI64(b, v);
    Set(field, b);
  }

  TExpressionNode* FieldNode(const std::string& name) { return NewFieldNode(*table_, name); }

  // Evaluates the tree against the record.
  TExpressionNode Evaluate(const TExpressionNode& root) {
    TExpressionNode result;
    EvaluateExpression(root, record_.data(), &source_, result, 0, 0, ReadField);
    return result;
  }
  bool Passes(const TExpressionNode& root) { return ExpressionResultTrue(Evaluate(root)); }

  std::unique_ptr<TDataFile> table_;
  std::vector<uint8_t> record_;
  TRecordSource source_;
};

}  // namespace korvel::testing
