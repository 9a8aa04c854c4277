/*
 * Compiles filter text into the packed expression bytes that the engine decodes, in two stages.
 * TExprParser tokenizes the text and builds a tree of TExprNodes by recursive descent; TFilterExpr
 * allocates every node on one chain that it frees when it is destroyed, and Locate-style callers
 * can build the same trees directly with NewNode and NewComparison. PackedForm then walks a tree
 * once: it looks up each field in the dataset, encodes each constant for that field's type, and
 * lets TWriter lay out a header, a node area and a literal area. Operands point at other nodes and
 * at literals by 16-bit offsets. CompileFilterText and ApplyPackedFilter connect this to datasets
 * and to engine cursors.
 */
#include "components/filter_expr.h"

#include <memory>
#include <utility>

#include "components/korvel_dataset.h"
#include "engine/base/coding.h"
#include "engine/base/conversions.h"
#include "engine/base/field_types.h"
#include "engine/expr/expression.h"
#include "engine/expr/filter.h"
#include "platform/data/data_messages.h"
#include "platform/data/dataset.h"
#include "platform/data/field.h"
#include "platform/rtl/conversions.h"
#include "platform/rtl/text.h"

namespace korvel::components {
namespace {

// Offsets are written as 16-bit values, so the header plus both areas must fit in this. CheckRoom
// enforces the limit after every append, which also keeps every offset returned by AppendNode and
// AppendLiteral from wrapping.
constexpr size_t kMaxPacked = 65535;
// The engine's value area holds 254 characters and the NUL; a longer constant's size would not
// fit the byte the engine reads, so texts are cut to this.
constexpr size_t kMaxConstantText = 254;
// ScanString keeps at most this many characters of a quoted text and drops the rest, while still
// scanning on to the closing quote.
constexpr size_t kMaxLiteralToken = 256;

// Raised both for a packed form that outgrows kMaxPacked and for a tree deeper than
// kMaxExpressionDepth.
[[noreturn]] void TooComplex() { data::DatabaseError(kFilterTooComplex); }

// Reverses the direction of an ordering relation so that a comparison written constant-first can
// be rewritten field-first: 5 < Qty becomes Qty > 5. Equality, inequality and any other code come
// back unchanged.
uint32_t Mirrored(uint32_t op) {
  switch (op) {
    case opGreater: return opLess;
    case opLess: return opGreater;
    case opGreaterOrEqual: return opLessOrEqual;
    case opLessOrEqual: return opGreaterOrEqual;
    default: return op;
  }
}

// Relies on the six relation codes being contiguous from opEqual to opLessOrEqual.
bool IsRelation(uint32_t op) { return op >= opEqual && op <= opLessOrEqual; }

// The text of a constant as the engine receives it, at most kMaxConstantText characters long;
// TextBytes then adds the NUL, so a 300-character text becomes 255 bytes.
std::string ConstantText(const Variant& value) {
  std::string text = value.AsString();
  if (text.size() > kMaxConstantText) text.resize(kMaxConstantText);
  return text;
}

// An empty text gives the single byte 0, which is why Name = '' produces a constant of size 1.
std::vector<uint8_t> TextBytes(const std::string& text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

// A text is parsed as a 64-bit value, so that 40000 for a Smallint field reaches the range check
// instead of wrapping.
int64_t WholeConstant(const Variant& value) {
  if (value.Kind() == VariantKind::String) return StrToInt64(value.AsString());
  return value.AsInt64();
}

// Both ends are allowed: for a Smallint field, -32768 passes and 40000 raises Constant out of
// range.
int64_t RangedConstant(const Variant& value, int64_t low, int64_t high) {
  const int64_t v = WholeConstant(value);
  if (v < low || v > high) data::DatabaseError(kConstantOutOfRange);
  return v;
}

// A text is parsed according to the field's type: a date text for Date fields, a time text for
// Time fields, and a date-time text otherwise. Values that are not text are taken as date-times
// directly.
TDateTime DateTimeConstant(const Variant& value, data::TFieldType type) {
  if (value.Kind() != VariantKind::String) return value.AsDateTime();
  const std::string text = value.AsString();
  if (type == data::TFieldType::ftDate) return StrToDate(text);
  if (type == data::TFieldType::ftTime) return StrToTime(text);
  return StrToDateTime(text);
}

// An engine type code plus the bytes stored in the literal area; the size of Bytes becomes the
// constant node's size operand.
struct TTypedConstant {
  uint8_t Type = 0;
  std::vector<uint8_t> Bytes;
};

// Zero-filled bytes of a fixed width, which the caller overwrites from the front. For BCD, the 10
// bytes after the first 8 stay zero.
TTypedConstant Fixed(uint8_t type, size_t size) { return {type, std::vector<uint8_t>(size)}; }

// Encodes value in the layout of the field it is compared with, so the same constant text gives
// different bytes for different field types. Any type not listed, such as a bytes field, raises
// 'cannot be used in a filter expression'.
TTypedConstant EncodeConstant(const data::TField& field, const Variant& value) {
  using data::TFieldType;
  TTypedConstant c;
  switch (field.DataType()) {
    case TFieldType::ftString: return {fldString, TextBytes(ConstantText(value))};
    case TFieldType::ftSmallint:
      c = Fixed(fldSmallInt, 2);
      EncodeI16(c.Bytes.data(), int16_t(RangedConstant(value, -32768, 32767)));
      return c;
    case TFieldType::ftWord:
      c = Fixed(fldWord, 2);
      EncodeU16(c.Bytes.data(), uint16_t(RangedConstant(value, 0, 65535)));
      return c;
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
      c = Fixed(fldInteger, 4);
      EncodeI32(c.Bytes.data(), value.Kind() == VariantKind::String ? StrToInt(value.AsString())
                                                                    : value.AsInteger());
      return c;
    case TFieldType::ftBoolean:
      c = Fixed(fldBoolean, 2);
      // A Boolean constant is 1 or 0 in two bytes, so False is 00 00; the FF FF pattern appears
      // only in WriteBareField.
      EncodeI16(c.Bytes.data(), value.AsBoolean() ? 1 : 0);
      return c;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
      c = Fixed(fldFloat, 8);
      // Float and Currency fields are both compared as 8-byte doubles. A text is read in the
      // user's format settings, so '1,5' under a decimal comma gives 1.5.
      EncodeDouble(c.Bytes.data(), value.Kind() == VariantKind::String
                                       ? StrToFloat(value.AsString())
                                       : value.AsDouble());
      return c;
    case TFieldType::ftBCD: {
      const Currency amount = value.Kind() == VariantKind::String ? StrToCurr(value.AsString())
                                                                  : value.AsCurrency();
      // 18 bytes: the packed decimal as an 8-byte value, with field.Size() passed to the
      // conversion, followed by zeros.
      c = Fixed(fldBCD, 18);
      EncodeI64(c.Bytes.data(), CurrencyToPackedBCD(field.Size(), amount));
      return c;
    }
    case TFieldType::ftDate:
      c = Fixed(fldDate, 4);
      // Only the day number of the timestamp is stored, so any time of day in the value is
      // dropped.
      EncodeI32(c.Bytes.data(), DateTimeToTimeStamp(DateTimeConstant(value, field.DataType())).Date);
      return c;
    case TFieldType::ftTime:
      c = Fixed(fldTime, 4);
      // Only the milliseconds since midnight are stored: 13:45:30 becomes 49,530,000.
      EncodeI32(c.Bytes.data(), DateTimeToTimeStamp(DateTimeConstant(value, field.DataType())).Time);
      return c;
    case TFieldType::ftDateTime:
      c = Fixed(fldTimeStamp, 8);
      // The full timestamp is stored as its total milliseconds, held in a double.
      EncodeDouble(c.Bytes.data(),
                   TimeStampToMSecs(DateTimeToTimeStamp(DateTimeConstant(value, field.DataType()))));
      return c;
    default: data::DatabaseErrorFmt(kFieldNotFilterable, {field.FieldName()});
  }
}

}  // namespace

// Maps the dataset's filter options onto the builder's bits; the options {true, false} give
// foCaseInsensitive alone.
int FilterOptionBits(const data::TFilterOptions& options) {
  return (options.CaseInsensitive ? foCaseInsensitive : 0) |
         (options.NoPartialCompare ? foNoPartialCompare : 0);
}

// ---- Packed writer ----

// The node and literal areas while a tree is written; a node is appended before its operands.
struct TFilterExpr::TWriter {
  // Each node is a 4-byte class, a 4-byte operator and one 16-bit operand per slot. Node offsets
  // count from the start of this area and literal offsets from the start of Literals.
  std::vector<uint8_t> Nodes;
  std::vector<uint8_t> Literals;

  void CheckRoom() const {
    if (kPackedHeaderSize + Nodes.size() + Literals.size() > kMaxPacked) TooComplex();
  }
  // Reserves the node with zeroed operand slots and returns its offset before any operand exists.
  // Callers fill the slots after writing the operands, so operands always lie at higher offsets. A
  // binary node takes 8 + 2*2 = 12 bytes; a constant node takes 14.
  uint16_t AppendNode(uint32_t nodeClass, uint32_t op, size_t operands) {
    const size_t at = Nodes.size();
    Nodes.resize(at + 8 + 2 * operands);
    CheckRoom();
    EncodeU32(&Nodes[at], nodeClass);
    EncodeU32(&Nodes[at + 4], op);
    return uint16_t(at);
  }
  // Operands start 8 bytes into the node; index must be below the operand count that was passed to
  // AppendNode.
  void SetOperand(uint16_t node, size_t index, uint16_t value) {
    EncodeU16(&Nodes[node + 8 + 2 * index], value);
  }
  // Literals are never shared, so a field referenced twice stores its name twice.
  uint16_t AppendLiteral(const std::vector<uint8_t>& bytes) {
    const size_t at = Literals.size();
    Literals.insert(Literals.end(), bytes.begin(), bytes.end());
    CheckRoom();
    return uint16_t(at);
  }
  // The header is five 16-bit words: 0, the total size, FFFF, the start of the node area (the
  // header size) and the start of the literal area. For Name = 'O''Brien' the total is 61 and the
  // literals start at 48.
  std::vector<uint8_t> Packed() const {
    const size_t total = kPackedHeaderSize + Nodes.size() + Literals.size();
    std::vector<uint8_t> packed(kPackedHeaderSize);
    EncodeU16(&packed[0], 0);
    EncodeU16(&packed[2], uint16_t(total));
    EncodeU16(&packed[4], 0xFFFF);
    EncodeU16(&packed[6], uint16_t(kPackedHeaderSize));
    EncodeU16(&packed[8], uint16_t(kPackedHeaderSize + Nodes.size()));
    packed.insert(packed.end(), Nodes.begin(), Nodes.end());
    packed.insert(packed.end(), Literals.begin(), Literals.end());
    return packed;
  }
};

// ---- TFilterExpr ----

TFilterExpr::TFilterExpr(data::TDataSet& dataSet, int options)
    : dataSet_(dataSet), options_(options) {}

// Frees the chain newest first. std::exchange advances nodes_ before the delete, so nodes_ never
// points at a freed node.
TFilterExpr::~TFilterExpr() {
  while (nodes_ != nullptr) delete std::exchange(nodes_, nodes_->Next);
}

// The unique_ptr owns the node until it is linked, so a throwing Variant copy leaks nothing. After
// release the node belongs to the chain, and callers must not delete it. Left and Right are stored
// as given and are not checked.
TExprNode* TFilterExpr::NewNode(TExprNodeKind kind, uint32_t op, TExprNode* left,
                                TExprNode* right, const Variant& value) {
  auto node = std::make_unique<TExprNode>();
  node->Kind = kind;
  node->Operator = op;
  node->Value = value;
  node->Left = left;
  node->Right = right;
  node->Next = nodes_;
  nodes_ = node.release();
  return nodes_;
}

// The field node holds only the field's name, and PackedForm looks the field up again by that
// name, so the dataset must still have that field when the tree is packed.
TExprNode* TFilterExpr::NewComparison(const data::TField& field, uint32_t op,
                                      const Variant& value) {
  TExprNode* left = NewNode(enField, 0, nullptr, nullptr, Variant(field.FieldName()));
  TExprNode* right = NewNode(enConstant, 0, nullptr, nullptr, value);
  return NewNode(enOperator, op, left, right, Variant());
}

// The root is written at depth 1. packed_ is replaced on every call, so a reference returned
// earlier shows the newer form. Nodes stay on the chain after writing, so the same tree can be
// packed again.
const std::vector<uint8_t>& TFilterExpr::PackedForm(TExprNode* root) {
  if (root == nullptr) data::DatabaseError(kIncorrectlyFormed);
  TWriter writer;
  WriteNode(writer, *root, 1);
  packed_ = writer.Packed();
  return packed_;
}

// Only data fields and internally calculated fields are accepted. A name with no field raises 'not
// found', and any other field kind raises 'cannot be used in a filter expression'.
const data::TField& TFilterExpr::UsableField(const TExprNode& node) const {
  const std::string name = node.Value.AsString();
  const data::TField* field = dataSet_.FindField(name);
  if (field == nullptr) data::DatabaseErrorFmt(data::kFieldNotFound, {name});
  if (field->FieldKind() != data::TFieldKind::fkData &&
      field->FieldKind() != data::TFieldKind::fkInternalCalc)
    data::DatabaseErrorFmt(kFieldNotFilterable, {name});
  return *field;
}

// Dispatches on the node. A lone field must be Boolean, a lone constant is malformed (the text
// "5"), AND and OR need both children, NOT uses only Left, and the six relations go to
// WriteComparison. Depth rises by one per level, so a long AND chain, which the parser nests
// left-deep, can be too complex even without parentheses.
uint16_t TFilterExpr::WriteNode(TWriter& w, const TExprNode& node, int depth) {
  if (depth > kMaxExpressionDepth) TooComplex();
  if (node.Kind == enField) return WriteBareField(w, node, depth);
  if (node.Kind == enConstant) data::DatabaseError(kIncorrectlyFormed);
  if (node.Operator == opAnd || node.Operator == opOr) {
    if (node.Left == nullptr || node.Right == nullptr) data::DatabaseError(kIncorrectlyFormed);
    const uint16_t at = w.AppendNode(nodeBinary, node.Operator, 2);
    w.SetOperand(at, 0, WriteNode(w, *node.Left, depth + 1));
    w.SetOperand(at, 1, WriteNode(w, *node.Right, depth + 1));
    return at;
  }
  if (node.Operator == opNot) {
    if (node.Left == nullptr) data::DatabaseError(kIncorrectlyFormed);
    const uint16_t at = w.AppendNode(nodeUnary, opNot, 1);
    w.SetOperand(at, 0, WriteNode(w, *node.Left, depth + 1));
    return at;
  }
  if (!IsRelation(node.Operator)) data::DatabaseError(kIncorrectlyFormed);
  return WriteComparison(w, node, depth);
}

// A bare Boolean field is written as three nodes: Field = constant FF FF. The depth check allows
// for the field and constant leaves one level below.
uint16_t TFilterExpr::WriteBareField(TWriter& w, const TExprNode& node, int depth) {
  const data::TField& field = UsableField(node);
  if (field.DataType() != data::TFieldType::ftBoolean)
    data::DatabaseErrorFmt(kFieldNotBoolean, {field.FieldName()});
  if (depth + 1 > kMaxExpressionDepth) TooComplex();
  const uint16_t at = w.AppendNode(nodeBinary, opEqual, 2);
  w.SetOperand(at, 0, WriteFieldRef(w, field));
  const uint16_t constant = w.AppendNode(nodeConstant, opConstant, 3);
  w.SetOperand(constant, 0, fldBoolean);
  w.SetOperand(constant, 1, 2);
  // The constant node's operands are the type, the byte size 2 and the offset of the literal.
  w.SetOperand(constant, 2, w.AppendLiteral({0xFF, 0xFF}));
  w.SetOperand(at, 1, constant);
  return at;
}

uint16_t TFilterExpr::WriteComparison(TWriter& w, const TExprNode& node, int depth) {
  if (node.Left == nullptr || node.Right == nullptr) data::DatabaseError(kIncorrectlyFormed);
  const TExprNode* left = node.Left;
  const TExprNode* right = node.Right;
  uint32_t op = node.Operator;
  // When the field is on the right and the left side is not a field, the sides swap and the
  // operator is mirrored; field = field keeps its order.
  if (right->Kind == enField && left->Kind != enField) {
    std::swap(left, right);
    op = Mirrored(op);
  }
  // Only field <op> field and field <op> constant can be written.
  if (left->Kind != enField || right->Kind == enOperator) data::DatabaseError(kIncorrectlyFormed);
  // The field and constant leaves sit one level below this node.
  if (depth + 1 > kMaxExpressionDepth) TooComplex();
  const data::TField& field = UsableField(*left);
  if (right->Kind == enField) {
    const data::TField& other = UsableField(*right);
    const uint16_t at = w.AppendNode(nodeBinary, op, 2);
    w.SetOperand(at, 0, WriteFieldRef(w, field));
    w.SetOperand(at, 1, WriteFieldRef(w, other));
    return at;
  }
  // A NULL constant becomes a one-operand null test on the field, and no constant is written. For
  // Qty = null, the test node is at 0 and the field node at 10.
  if (right->Value.IsNull()) {
    if (op != opEqual && op != opNotEqual) data::DatabaseError(kNullOnlyWithEquality);
    const uint16_t at = w.AppendNode(nodeUnary, op == opEqual ? opIsNull : opIsNotNull, 1);
    w.SetOperand(at, 0, WriteFieldRef(w, field));
    return at;
  }
  if (IsStringCompare(field, op, right->Value, node.Partial))
    return WriteStringCompare(w, field, op, right->Value, node.Partial);
  const uint16_t binary = w.AppendNode(nodeBinary, op, 2);
  w.SetOperand(binary, 0, WriteFieldRef(w, field));
  w.SetOperand(binary, 1, WriteConstant(w, field, right->Value));
  return binary;
}

// The partial length of a string constant: the whole text for a partial node; else, unless
// partial compares are off, the length before a final "*" of a text of 2 or more characters.
size_t TFilterExpr::PartialLength(std::string& text, bool partialNode) const {
  if (partialNode) return text.size();
  // A partial node never strips a star. For 'Sm*' the text becomes "Sm" and 2 is returned. A lone
  // '*', or any text under foNoPartialCompare, returns 0 and leaves the text untouched.
  if ((options_ & foNoPartialCompare) != 0 || text.size() < 2 || text.back() != '*') return 0;
  text.pop_back();
  return text.size();
}

// = and <> on a string field become a compare node when case or a partial length matters.
bool TFilterExpr::IsStringCompare(const data::TField& field, uint32_t op, const Variant& value,
                                  bool partialNode) const {
  if (field.DataType() != data::TFieldType::ftString) return false;
  if (op != opEqual && op != opNotEqual) return false;
  // Works on its own copy of the text, so WriteStringCompare strips the star again for itself.
  std::string text = ConstantText(value);
  // An empty text never uses the compare node, even when case is ignored: Name = '' stays a plain
  // equality with a 1-byte constant.
  if (text.empty()) return false;
  return (options_ & foCaseInsensitive) != 0 || PartialLength(text, partialNode) > 0;
}

uint16_t TFilterExpr::WriteStringCompare(TWriter& w, const data::TField& field, uint32_t op,
                                         const Variant& value, bool partialNode) {
  std::string text = ConstantText(value);
  const size_t partial = PartialLength(text, partialNode);
  const bool caseInsensitive = (options_ & foCaseInsensitive) != 0;
  // The operands are the case flag (1 or 0), the partial length (0 compares the whole text), the
  // field node and the constant node. The node is 8 + 4*2 = 16 bytes, so the field node follows at
  // 16 and the constant at 28.
  const uint16_t at = w.AppendNode(nodeCompare, op, 4);
  w.SetOperand(at, 0, caseInsensitive ? 1 : 0);
  w.SetOperand(at, 1, uint16_t(partial));
  w.SetOperand(at, 2, WriteFieldRef(w, field));
  // The constant is the stripped text, so 'Sm*' stores "Sm" plus NUL, 3 bytes.
  w.SetOperand(at, 3, WriteConstant(w, field, Variant(text)));
  return at;
}

// A field reference carries both the dataset's field number and a NUL-terminated copy of the name
// in the literal area.
uint16_t TFilterExpr::WriteFieldRef(TWriter& w, const data::TField& field) {
  const uint16_t at = w.AppendNode(nodeField, opField, 2);
  w.SetOperand(at, 0, uint16_t(field.FieldNo()));
  w.SetOperand(at, 1, w.AppendLiteral(TextBytes(field.FieldName())));
  return at;
}

uint16_t TFilterExpr::WriteConstant(TWriter& w, const data::TField& field,
                                    const Variant& value) {
  // A text may first pass through the constant reader, and the result is then encoded for the
  // field's type.
  const TTypedConstant constant = EncodeConstant(field, ReadConstant(field, value));
  const uint16_t at = w.AppendNode(nodeConstant, opConstant, 3);
  w.SetOperand(at, 0, constant.Type);
  w.SetOperand(at, 1, uint16_t(constant.Bytes.size()));
  w.SetOperand(at, 2, w.AppendLiteral(constant.Bytes));
  return at;
}

// Only String Variants are handed to the reader, whatever the field's type; the integers made for
// True and False, or a non-text Locate value, skip it.
Variant TFilterExpr::ReadConstant(const data::TField& field, const Variant& value) const {
  if (!reader_ || value.Kind() != VariantKind::String) return value;
  return reader_(field, value.AsString());
}

// ---- TExprParser ----

TExprParser::TExprParser(data::TDataSet& dataSet, const std::string& text, int options)
    : TExprParser(dataSet, text, options, nullptr) {}

// expr_ is built before the body runs, so if parsing raises, its destructor frees every node made
// so far and no packed form is kept. NextToken primes the first token, and any token left after
// the expression raises 'incorrectly terminated'.
TExprParser::TExprParser(data::TDataSet& dataSet, const std::string& text, int options,
                         TConstantReader reader)
    : expr_(dataSet, options), text_(text) {
  expr_.SetConstantReader(std::move(reader));
  NextToken();
  TExprNode* root = ParseExpression(1);
  if (kind_ != etEnd) data::DatabaseError(kIncorrectlyTerminated);
  // Copied, because the builder's packed_ lives only as long as expr_.
  packed_ = expr_.PackedForm(root);
}

namespace {
bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// A symbol may start with an ASCII letter, '_' or a byte from 129 to 254, but ContinuesSymbol then
// accepts only ASCII letters, digits and '_'.
bool StartsSymbol(unsigned char c) { return IsLetter(c) || c == '_' || (c >= 129 && c <= 254); }
bool ContinuesSymbol(unsigned char c) { return IsLetter(c) || IsDigit(c) || c == '_'; }
// Sign, point and exponent characters are accepted anywhere after the first character. The token
// is not validated here, so "1-2" is one literal that is checked only when it is converted for its
// field.
bool ContinuesNumber(unsigned char c) {
  return IsDigit(c) || c == '+' || c == '-' || c == '.' || c == 'E' || c == 'e';
}
}  // namespace

void TExprParser::NextToken() {
  // Skips bytes 1 to 32, which covers space, tab, CR, LF and other control characters. A NUL byte
  // is not skipped and raises the invalid-character error.
  while (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) >= 1 &&
         static_cast<unsigned char>(text_[pos_]) <= 32)
    ++pos_;
  tokenStart_ = pos_;
  token_.clear();
  if (pos_ >= text_.size()) {
    kind_ = etEnd;
    return;
  }
  const unsigned char c = static_cast<unsigned char>(text_[pos_]);
  const auto two = [&](char next) { return pos_ + 1 < text_.size() && text_[pos_ + 1] == next; };
  if (c == '\'') return ScanString();
  if (c == '[') return ScanName();
  // A leading '-' always starts a number, so Qty=-1 works without spaces.
  if (c == '-' || IsDigit(c)) return ScanNumber();
  if (StartsSymbol(c)) return ScanSymbol();
  size_t length = 1;
  switch (c) {
    case '(': kind_ = etLParen; break;
    case ')': kind_ = etRParen; break;
    case '=': kind_ = etEQ; break;
    case '<':
      // <= and <> are two bytes long; a plain < is one.
      kind_ = two('=') ? etLE : two('>') ? etNE : etLT;
      length = kind_ == etLT ? 1 : 2;
      break;
    case '>':
      kind_ = two('=') ? etGE : etGT;
      length = kind_ == etGT ? 1 : 2;
      break;
    default: data::DatabaseErrorFmt(kInvalidFilterCharacter, {std::string(1, char(c))});
  }
  pos_ += length;
}

// Inside quotes, a doubled quote stands for one quote, so 'O''Brien' gives O'Brien. Reaching the
// end of the text first raises Unterminated string constant.
void TExprParser::ScanString() {
  ++pos_;
  for (;;) {
    if (pos_ >= text_.size()) data::DatabaseError(kUnterminatedString);
    const char c = text_[pos_++];
    if (c == '\'') {
      if (pos_ >= text_.size() || text_[pos_] != '\'') break;
      ++pos_;
    }
    if (token_.size() < kMaxLiteralToken) token_.push_back(c);
  }
  kind_ = etLiteral;
}

// The name is everything up to the first ']', spaces included, with no escapes. [Name = 'x' has no
// ']' and raises.
void TExprParser::ScanName() {
  const size_t close = text_.find(']', pos_ + 1);
  if (close == std::string::npos) data::DatabaseError(kUnterminatedFieldName);
  token_ = text_.substr(pos_ + 1, close - pos_ - 1);
  pos_ = close + 1;
  kind_ = etName;
}

// The token keeps the raw source text; its conversion waits until the field's type is known.
void TExprParser::ScanNumber() {
  ++pos_;
  while (pos_ < text_.size() && ContinuesNumber(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  token_ = text_.substr(tokenStart_, pos_ - tokenStart_);
  kind_ = etLiteral;
}

void TExprParser::ScanSymbol() {
  ++pos_;
  while (pos_ < text_.size() && ContinuesSymbol(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  token_ = text_.substr(tokenStart_, pos_ - tokenStart_);
  kind_ = etSymbol;
}

// The token's source exactly as written, in quotes: the literal 'x' reports as ''x''.
std::string TExprParser::TokenSource() const {
  if (kind_ == etEnd) return "nothing";
  return "'" + text_.substr(tokenStart_, pos_ - tokenStart_) + "'";
}

// Only unbracketed symbols count, so [NOT] or [AND] name fields.
bool TExprParser::IsKeyword(const char* word) const {
  return kind_ == etSymbol && SameText(token_, word);
}

// Only this level checks depth, and only parentheses raise it, so deep nesting in the text raises
// before any tree is written.
TExprNode* TExprParser::ParseExpression(int depth) {
  if (depth > kMaxExpressionDepth) TooComplex();
  TExprNode* left = ParseAndTerm(depth);
  // Left-associative: a OR b OR c is read as (a OR b) OR c.
  while (IsKeyword("OR")) {
    NextToken();
    TExprNode* right = ParseAndTerm(depth);
    left = expr_.NewNode(enOperator, opOr, left, right, Variant());
  }
  return left;
}

TExprNode* TExprParser::ParseAndTerm(int depth) {
  TExprNode* left = ParseNotTerm(depth);
  while (IsKeyword("AND")) {
    NextToken();
    TExprNode* right = ParseNotTerm(depth);
    left = expr_.NewNode(enOperator, opAnd, left, right, Variant());
  }
  return left;
}

TExprNode* TExprParser::ParseNotTerm(int depth) {
  // At most one NOT per term is read; a second NOT is parsed as a field name.
  if (!IsKeyword("NOT")) return ParseComparison(depth);
  NextToken();
  return expr_.NewNode(enOperator, opNot, ParseComparison(depth), nullptr, Variant());
}

TExprNode* TExprParser::ParseComparison(int depth) {
  TExprNode* left = ParsePrimary(depth);
  uint32_t op = 0;
  switch (kind_) {
    case etEQ: op = opEqual; break;
    case etNE: op = opNotEqual; break;
    case etGT: op = opGreater; break;
    case etLT: op = opLess; break;
    case etGE: op = opGreaterOrEqual; break;
    case etLE: op = opLessOrEqual; break;
    // With no relation the primary stands alone, as for a bare Boolean field. Only one relation is
    // read, so a = b = c leaves the second '=' unconsumed and fails as incorrectly terminated.
    default: return left;
  }
  NextToken();
  TExprNode* right = ParsePrimary(depth);
  return expr_.NewNode(enOperator, op, left, right, Variant());
}

TExprNode* TExprParser::ParsePrimary(int depth) {
  TExprNode* node = nullptr;
  if (IsKeyword("NULL")) {
    // NULL, trueWord_ and falseWord_ are matched without regard to case, and become the constants
    // null, 1 and 0.
    node = expr_.NewNode(enConstant, 0, nullptr, nullptr, Variant::Null());
  } else if (kind_ == etSymbol && SameText(token_, trueWord_)) {
    node = expr_.NewNode(enConstant, 0, nullptr, nullptr, Variant(1));
  } else if (kind_ == etSymbol && SameText(token_, falseWord_)) {
    node = expr_.NewNode(enConstant, 0, nullptr, nullptr, Variant(0));
  } else if (kind_ == etSymbol || kind_ == etName) {
    node = expr_.NewNode(enField, 0, nullptr, nullptr, Variant(token_));
  } else if (kind_ == etLiteral) {
    // Quoted and numeric literals both become text constants; the type is chosen from the field
    // when the tree is written.
    node = expr_.NewNode(enConstant, 0, nullptr, nullptr, Variant(token_));
  } else if (kind_ == etLParen) {
    NextToken();
    node = ParseExpression(depth + 1);
    // On success, the NextToken below consumes the ')'.
    if (kind_ != etRParen) data::DatabaseErrorFmt(kParenthesisExpected, {TokenSource()});
  } else {
    data::DatabaseErrorFmt(kExpressionExpected, {TokenSource()});
  }
  // Each branch leaves the primary's last token as the current one, so this one advance moves past
  // it.
  NextToken();
  return node;
}

// Each call parses the text anew and returns a copy of the packed bytes.
std::vector<uint8_t> CompileFilterText(TKORVELDataSet& dataSet, const std::string& text,
                                       const data::TFilterOptions& options) {
  TExprParser parser(dataSet, text, FilterOptionBits(options));
  return parser.Packed();
}

// The filter is added and then activated in two engine calls. CheckEngineResult turns a failed
// result into an exception, so a failed AddFilter never reaches ActivateFilter.
void ApplyPackedFilter(TDataFile& file, const std::vector<uint8_t>& packed) {
  TFilterHandle handle = nullptr;
  CheckEngineResult(
      AddFilter(file, nullptr, packed.data(), packed.size(), nullptr, nullptr, false, handle));
  CheckEngineResult(ActivateFilter(file, handle));
}

}  // namespace korvel::components
