// The filter text compiler: TExprParser reads a dataset's Filter text into a tree of TExprNodes,
// and TFilterExpr writes a tree in the packed expression form that the engine decodes
// (engine/expr/expression.h). TFilterExpr also builds the key-value trees of Locate directly.
//
// Grammar (lowest precedence first): expression = and-term {OR and-term}; and-term = not-term
// {AND not-term}; not-term = [NOT] comparison; comparison = primary [relation primary]; primary =
// NULL | true-word | false-word | symbol | [bracketed name] | literal | "(" expression ")".
// Keywords are compared without regard to ASCII case.
//
// Invariants: every node of a builder is on its chain (newest first) and is freed with the
// builder, also when compiling raises; a packed form never exceeds 65,535 bytes nor the engine's
// tree depth (else "Filter expression too complex"); every failure is an EDatabaseError with the
// compiler's text, or the platform's conversion error for a constant that does not convert (or
// the constant reader's error, when one is set). One thread per builder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/data/data_types.h"
#include "platform/rtl/variant.h"

namespace korvel::data {
class TDataSet;
class TField;
}  // namespace korvel::data

namespace korvel {
class TDataFile;
}  // namespace korvel

namespace korvel::components {

class TKORVELDataSet;

enum TExprNodeKind : uint8_t { enField = 0, enConstant = 1, enOperator = 2 };

// Filter option bits of a builder.
inline constexpr int foCaseInsensitive = 1;
inline constexpr int foNoPartialCompare = 2;
int FilterOptionBits(const data::TFilterOptions& options);

// Reads the text of a quoted or numeric constant compared with a field: returns the value as an
// integer, double, currency, date-time or Boolean Variant, or for a String field the text as the
// field holds it, or raises. Without one, String constants stay as written and other texts go
// through the platform's conversions in the user's format settings.
using TConstantReader =
    std::function<Variant(const data::TField& field, const std::string& text)>;

struct TExprNode {
  TExprNode* Next = nullptr;  // the node made before this one (the builder's chain)
  uint8_t Kind = enField;
  bool Partial = false;       // a comparison on the constant's length (set by Locate)
  uint32_t Operator = 0;      // the engine's operator codes: 3..8 relations, 9 NOT, 10 AND, 11 OR
  Variant Value;              // field: its name; constant: the value (text, integer or null)
  TExprNode* Left = nullptr;
  TExprNode* Right = nullptr;
};

// Messages of the compiler.
inline constexpr const char* kUnterminatedString = "Unterminated string constant";
inline constexpr const char* kUnterminatedFieldName = "Unterminated field name";
inline constexpr const char* kInvalidFilterCharacter = "Invalid filter expression character: '%s'";
inline constexpr const char* kExpressionExpected = "Expression expected but %s found";
inline constexpr const char* kParenthesisExpected = "')' expected but %s found";
inline constexpr const char* kIncorrectlyTerminated = "Filter expression incorrectly terminated";
inline constexpr const char* kFieldNotBoolean = "Field '%s' is not of type Boolean";
inline constexpr const char* kIncorrectlyFormed = "Incorrectly formed filter expression";
inline constexpr const char* kFieldNotFilterable = "Field '%s' cannot be used in a filter expression";
inline constexpr const char* kNullOnlyWithEquality = "NULL only allowed with '=' and '<>'";
inline constexpr const char* kConstantOutOfRange = "Constant out of range";
inline constexpr const char* kFilterTooComplex = "Filter expression too complex";

class TFilterExpr {
 public:
  // An empty builder over the dataset's fields; options are foCaseInsensitive/foNoPartialCompare.
  TFilterExpr(data::TDataSet& dataSet, int options);
  ~TFilterExpr();
  TFilterExpr(const TFilterExpr&) = delete;
  TFilterExpr& operator=(const TFilterExpr&) = delete;

  // A new node on the chain (freed with the builder).
  TExprNode* NewNode(TExprNodeKind kind, uint32_t op, TExprNode* left, TExprNode* right,
                     const Variant& value);
  // field <op> value: a field node named by the field, a constant node and an operator node.
  TExprNode* NewComparison(const data::TField& field, uint32_t op, const Variant& value);
  // Writes the packed form of the tree under root. Raises the compiler's errors.
  const std::vector<uint8_t>& PackedForm(TExprNode* root);
  // Text constants of non-String fields are read with reader from now on (empty: the platform's
  // conversions).
  void SetConstantReader(TConstantReader reader) { reader_ = std::move(reader); }

 private:
  struct TWriter;
  uint16_t WriteNode(TWriter& w, const TExprNode& node, int depth);
  uint16_t WriteBareField(TWriter& w, const TExprNode& node, int depth);
  uint16_t WriteComparison(TWriter& w, const TExprNode& node, int depth);
  size_t PartialLength(std::string& text, bool partialNode) const;
  bool IsStringCompare(const data::TField& field, uint32_t op, const Variant& value,
                       bool partialNode) const;
  uint16_t WriteStringCompare(TWriter& w, const data::TField& field, uint32_t op,
                              const Variant& value, bool partialNode);
  uint16_t WriteFieldRef(TWriter& w, const data::TField& field);
  uint16_t WriteConstant(TWriter& w, const data::TField& field, const Variant& value);
  const data::TField& UsableField(const TExprNode& node) const;
  Variant ReadConstant(const data::TField& field, const Variant& value) const;

  data::TDataSet& dataSet_;
  int options_;
  TConstantReader reader_;
  TExprNode* nodes_ = nullptr;  // newest node, head of the chain
  std::vector<uint8_t> packed_;
};

class TExprParser {
 public:
  // Parses the whole text and writes its packed form; raises on any error (nothing is kept).
  TExprParser(data::TDataSet& dataSet, const std::string& text, int options);
  // The same, with the constants of non-String fields read by reader.
  TExprParser(data::TDataSet& dataSet, const std::string& text, int options,
              TConstantReader reader);
  const std::vector<uint8_t>& Packed() const { return packed_; }

 private:
  enum TToken { etEnd, etSymbol, etName, etLiteral, etLParen, etRParen, etEQ, etNE, etGE, etLE,
                etGT, etLT };
  void NextToken();
  void ScanString();
  void ScanName();
  void ScanNumber();
  void ScanSymbol();
  std::string TokenSource() const;  // "nothing" at the end, else the source in quotes
  bool IsKeyword(const char* word) const;
  TExprNode* ParseExpression(int depth);
  TExprNode* ParseAndTerm(int depth);
  TExprNode* ParseNotTerm(int depth);
  TExprNode* ParseComparison(int depth);
  TExprNode* ParsePrimary(int depth);

  TFilterExpr expr_;
  std::string text_;
  size_t pos_ = 0;
  size_t tokenStart_ = 0;
  std::string token_;
  std::string trueWord_ = "True";
  std::string falseWord_ = "False";
  TToken kind_ = etEnd;
  std::vector<uint8_t> packed_;
};

// Compiles a dataset's Filter text: the datasets' filter compiler unless SetFilterCompiler
// installs another.
std::vector<uint8_t> CompileFilterText(TKORVELDataSet& dataSet, const std::string& text,
                                       const data::TFilterOptions& options);

// Adds a packed form to an open engine cursor as a filter and switches it on; the cursor keeps
// it until it closes. Raises the engine's errors (an unknown field, too many filters).
void ApplyPackedFilter(TDataFile& file, const std::vector<uint8_t>& packed);

}  // namespace korvel::components
