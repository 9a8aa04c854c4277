// Test support of the filter tests: a table of every filterable type kept beside a model of its
// rows, a plain evaluation of expression trees over the model rows (the comparison, NULL, logic,
// predicate and arithmetic rules written out again, independently of the evaluator), and a random
// generator of trees.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/expr/expression.h"
#include "engine/storage/data_file.h"
#include "engine/storage/table_create.h"

namespace korvel::testing {

// Fields of the model table, in record order (field numbers 1..).
enum TModelField : int {
  mfId = 1,  // Integer, unique, never NULL
  mfQty,     // Integer, indexed (leaf keys compressed)
  mfSmall,   // SmallInt, indexed (descending)
  mfWord,    // Word
  mfPrice,   // Float, indexed (the field descending)
  mfName,    // String(10), indexed case-sensitively and case-insensitively (compressed)
  mfCode,    // String(6)
  mfDay,     // Date, indexed
  mfTime,    // Time
  mfStamp,   // TimeStamp, indexed
  mfFlag,    // Boolean, indexed
  mfFieldCount = mfFlag,
};

struct TModelOptions {
  bool Primary = true;     // Id is the primary index (else a unique ById, physical order)
  uint16_t LanguageId = 0; // 0: no locale
};

TTableSchema ModelSchema(const TModelOptions& options);

// A row: the value bytes of each field (the field's data size), or none for NULL.
struct TModelRow {
  std::vector<std::optional<std::vector<uint8_t>>> Fields;  // index = field number - 1
  int32_t Id() const;
};

// Random rows and their changes.
class TRowMaker {
 public:
  explicit TRowMaker(uint32_t seed) : random_(seed) {}
  TModelRow Make(int32_t id);
  std::mt19937& Random() { return random_; }

 private:
  std::mt19937 random_;
};

// The record image of a row.
std::vector<uint8_t> RecordOf(TDataFile& file, const TModelRow& row);
// The row of a record image.
TModelRow RowOf(const TDataFile& file, const uint8_t* record);
// A row as a line of text and back (for a child process).
std::string RowText(const TModelRow& row);
TModelRow RowFromText(const std::string& text);

// Plain evaluation of a tree over a row, with the table's locale.
bool ModelPasses(const TExpressionNode& root, const TModelRow& row, const TDataFile& file);

// The tree as text, for failure messages.
std::string DescribeTree(const TExpressionNode* node);

// Random trees over the model table's fields.
class TTreeMaker {
 public:
  TTreeMaker(TDataFile& file, std::mt19937& random) : file_(file), random_(random) {}
  TExpressionNode* Make(int depth);

 private:
  TExpressionNode* Leaf();
  TExpressionNode* Field(int field);
  TExpressionNode* Constant(int field);
  TExpressionNode* Comparison();
  TExpressionNode* CompareNode();
  TExpressionNode* Predicate();
  TExpressionNode* Arithmetic();
  int Pick(int n) { return int(random_() % uint32_t(n)); }

  TDataFile& file_;
  std::mt19937& random_;
};

}  // namespace korvel::testing
