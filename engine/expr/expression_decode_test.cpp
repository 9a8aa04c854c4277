// Decoding packed expressions: the bytes the builder writes, the trees they decode to, and
// malformed buffers, which must give engine errors and never read outside the buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/base/file_session.h"
#include "engine/expr/expression.h"
#include "engine/expr/expression_test_support.h"
#include "testing/engine_fixture.h"

namespace korvel {
namespace {

using testing::EngineErrorOf;
using testing::ExpressionTest;
using testing::TTree;
using Bytes = std::vector<uint8_t>;

// Count = 5, as the filter compiler writes it.
const Bytes kCountIsFive = {
    0x00, 0x00, 0x3A, 0x00, 0xFF, 0xFF, 0x0A, 0x00, 0x30, 0x00,  // header: size 58, literals at 48
    0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x18, 0x00,  // 0: binary =, 12, 24
    0x04, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,  // 12: field 5, name
    0x05, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x06, 0x00, 0x04, 0x00, 0x06, 0x00,  // 24
    'C', 'o', 'u', 'n', 't', 0x00, 0x05, 0x00, 0x00, 0x00};  // literals: name, integer 5

// NOT (Name = 'ab*' partly, case-insensitive): a unary node over a compare node.
const Bytes kNotNameStartsWithAb = {
    0x00, 0x00, 0x46, 0x00, 0xFF, 0xFF, 0x0A, 0x00, 0x3E, 0x00,  // header: size 70, literals at 62
    0x01, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x0A, 0x00,  // 0: NOT of 10
    0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,  // 10: compare =, case-insensitive,
    0x01, 0x00, 0x02, 0x00, 0x1A, 0x00, 0x26, 0x00,  //     partial length 2, 26, 38
    0x04, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // 26: field Name
    0x05, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x01, 0x00, 0x03, 0x00, 0x05, 0x00,  // 38
    'N', 'a', 'm', 'e', 0x00, 'a', 'b', 0x00};

// Fixture whose two helpers decode against the table that ExpressionTest provides in table_.
// Decode hands the buffer and its size to DecodeFilterExpression. DecodeError returns the engine
// error code that EngineErrorOf reports for that decode.
class ExpressionDecodeTest : public ExpressionTest {
 protected:
  // Returns the bare root. Every test here passes it straight into a TTree.
  TExpressionNode* Decode(const Bytes& packed) {
    return DecodeFilterExpression(packed.data(), packed.size(), *table_);
  }
  // The lambda wraps the decoded root in a TTree, as the other tests do, so a buffer that does
  // decode is handled the same way there.
  TEngineErrorCode DecodeError(const Bytes& packed) {
    return EngineErrorOf([&] { TTree tree(Decode(packed)); });
  }
};

// Byte-for-byte equality with the hand-written tables ties the decode tests below to what the
// builder writes. Each packed expression uses its own builder, as in every test in this file.
TEST_F(ExpressionDecodeTest, BuilderWritesTheCompilersBytes) {
  TPackedExpressionBuilder b;
  // The explicit field number 5 is the one written into the packed field node. Later tests omit it
  // and rely on the decoder finding the name in the table.
  EXPECT_EQ(b.Pack(b.Binary(opEqual, b.Field("Count", 5), b.Integer(5))), kCountIsFive);
  TPackedExpressionBuilder c;
  EXPECT_EQ(c.Pack(c.Unary(opNot, c.Compare(opEqual, true, 2, c.Field("Name", 1), c.Text("ab")))),
            kNotNameStartsWithAb);
}

// The field's number, type and size come out as the table's Count field. The constant's type and
// 4-byte size come from its integer literal.
TEST_F(ExpressionDecodeTest, DecodesABinaryComparison) {
  TTree tree(Decode(kCountIsFive));
  const TExpressionNode& root = *tree.Root;
  EXPECT_EQ(root.NodeClass, nodeBinary);
  EXPECT_EQ(root.Operator, opEqual);
  const TExpressionNode& field = *root.Left;
  EXPECT_EQ(field.NodeClass, nodeField);
  EXPECT_STREQ(field.FieldName, "Count");
  EXPECT_EQ(field.FieldNo, testing::kCount);
  EXPECT_EQ(field.DataType, fldInteger);
  EXPECT_EQ(field.DataSize, 4);
  const TExpressionNode& constant = *root.Right;
  EXPECT_EQ(constant.NodeClass, nodeConstant);
  EXPECT_EQ(constant.DataType, fldInteger);
  EXPECT_EQ(constant.DataSize, 4);
  EXPECT_EQ(DecodeI32(constant.Value), 5);
  EXPECT_EQ(constant.IsNull, 0);
}

// A unary node keeps its one operand in Left and leaves Right empty.
TEST_F(ExpressionDecodeTest, DecodesACompareNodeWithItsFlags) {
  TTree tree(Decode(kNotNameStartsWithAb));
  ASSERT_EQ(tree.Root->NodeClass, nodeUnary);
  EXPECT_EQ(tree.Root->Right, nullptr);
  const TExpressionNode& compare = *tree.Root->Left;
  EXPECT_EQ(compare.NodeClass, nodeCompare);
  EXPECT_EQ(compare.CaseInsensitive, 1);
  EXPECT_EQ(compare.PartialLength, 2);
  EXPECT_EQ(compare.Left->FieldNo, testing::kName);
  EXPECT_STREQ(reinterpret_cast<const char*>(compare.Right->Value), "ab");
  // Two characters plus the terminating NUL.
  EXPECT_EQ(compare.Right->DataSize, 3);
}

// The name "aMoUnT" still resolves to Amount, which also brings that field's 2 decimals. An
// unknown name raises kErrInvalidField rather than kErrInvalidFilter, and the session records that
// name.
TEST_F(ExpressionDecodeTest, FieldNamesIgnoreCaseAndUnknownNamesRaise9985) {
  TPackedExpressionBuilder b;
  TTree tree(Decode(b.Pack(b.Binary(opEqual, b.Field("aMoUnT"), b.Integer(1)))));
  EXPECT_EQ(tree.Root->Left->FieldNo, testing::kAmount);
  EXPECT_EQ(tree.Root->Left->Decimals, 2);
  TPackedExpressionBuilder c;
  EXPECT_EQ(DecodeError(c.Pack(c.Binary(opEqual, c.Field("Nope"), c.Integer(1)))), kErrInvalidField);
  EXPECT_EQ(GetCurrentFileSession()->ErrorFieldName, "Nope");
}

// An empty text literal decodes as a NULL string constant, not as a zero-length value.
TEST_F(ExpressionDecodeTest, EmptyTextIsANullConstantAndBcdKeepsItsDecimals) {
  TPackedExpressionBuilder b;
  // The last digit is the decimal count and the rest are the digits, as CurrencyFromPacked reads
  // it: 1502 is 150 with 2 decimals.
  const int64_t packed = 1502;  // 1.50
  // Only the first 8 bytes are encoded. The constant still keeps all 18 bytes as its DataSize.
  uint8_t bcd[18] = {};
  EncodeI64(bcd, packed);
  TTree tree(Decode(b.Pack(b.Binary(opOr, b.Binary(opEqual, b.Field("Name"), b.Text("")),
                                    b.Binary(opEqual, b.Field("Amount"),
                                             b.Constant(fldBCD, bcd, sizeof(bcd)))))));
  const TExpressionNode& empty = *tree.Root->Left->Right;
  EXPECT_EQ(empty.IsNull, 1);
  EXPECT_EQ(empty.DataType, fldString);
  const TExpressionNode& amount = *tree.Root->Right->Right;
  EXPECT_EQ(DecodeI64(amount.Value), packed);
  EXPECT_EQ(amount.DataSize, 18);
  EXPECT_EQ(amount.Decimals, 2);
}

// Each case starts from kCountIsFive and either overwrites one byte or truncates the buffer. Every
// case must raise kErrInvalidFilter, and a failure names the case through `what`.
TEST_F(ExpressionDecodeTest, MalformedBuffersRaise10051) {
  struct Case {
    const char* what;
    size_t at;          // byte to change (SIZE_MAX: cut the buffer to `value` bytes)
    uint8_t value;
  };
  const Case cases[] = {
      {"shorter than the header", SIZE_MAX, 9},
      {"literal area past the end", 8, 0xF0},
      {"node area before the header", 6, 4},
      {"node area after the literal area", 6, 0x32},
      {"unknown class", 10, 7},
      {"function class", 10, nodeFunction},
      {"unknown operator", 14, 12},
      {"missing operand", 18, 0},
      {"child inside its parent", 20, 4},
      {"child outside the node area", 20, 0x40},
      {"field name outside the literal area", 32, 0x40},
      {"constant value past the end", 44, 0x05},
      {"unknown value type", 42, 0x30},
      {"field name without its end", SIZE_MAX, 53},
  };
  for (const Case& c : cases) {
    Bytes packed = kCountIsFive;
    // For truncation, `value` is the new length. For example, 9 is one byte short of the 10-byte
    // header.
    if (c.at == SIZE_MAX) packed.resize(c.value);
    else packed[c.at] = c.value;
    EXPECT_EQ(DecodeError(packed), kErrInvalidFilter) << c.what;
  }
}

// A compare node with its operands swapped, or with an ordering operator, is refused at decode
// time.
TEST_F(ExpressionDecodeTest, CompareNodesNeedAFieldAndAConstantAndOnlyEqualityOperators) {
  TPackedExpressionBuilder b;
  EXPECT_EQ(DecodeError(b.Pack(b.Compare(opEqual, false, 0, b.Text("a"), b.Field("Name")))),
            kErrInvalidFilter);
  TPackedExpressionBuilder c;
  EXPECT_EQ(DecodeError(c.Pack(c.Compare(opGreater, false, 0, c.Field("Name"), c.Text("a")))),
            kErrInvalidFilter);
}

// Sharing a node and pointing a node at itself must both be refused with the same code as other
// malformed buffers.
TEST_F(ExpressionDecodeTest, SharedAndCyclicNodesRaise10051) {
  // Both operands of the root name the same field node.
  Bytes shared = kCountIsFive;
  shared[20] = 0x0C;
  EXPECT_EQ(DecodeError(shared), kErrInvalidFilter);
  // A unary node whose child is itself: NOT (NOT (...)) without end.
  const Bytes loop = {0x00, 0x00, 0x14, 0x00, 0xFF, 0xFF, 0x0A, 0x00, 0x14, 0x00,
                      0x01, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(DecodeError(loop), kErrInvalidFilter);
}

// A chain of NOTs over Count = 5: depth NOTs plus the comparison and its operands.
Bytes NotChain(int nots) {
  // The tree has nots + 2 levels: the NOTs, the binary node, and its field and constant operands.
  TPackedExpressionBuilder b;
  auto node = b.Binary(opEqual, b.Field("Count"), b.Integer(5));
  for (int i = 0; i < nots; ++i) node = b.Unary(opNot, node);
  return b.Pack(node);
}

TEST_F(ExpressionDecodeTest, TreesDeeperThanTheLimitRaise10051) {
  // With limit N, N - 2 NOTs give exactly N levels and decode. N - 1 NOTs give N + 1 levels and
  // must fail with "too deep" in the session's extra text.
  TTree deepest(Decode(NotChain(kMaxExpressionDepth - 2)));
  EXPECT_NE(deepest.Root, nullptr);
  EXPECT_EQ(DecodeError(NotChain(kMaxExpressionDepth - 1)), kErrInvalidFilter);
  EXPECT_NE(GetCurrentFileSession()->ErrorExtraText.find("too deep"), std::string::npos);
}

// Decodes every buffer; each must give a tree (which then evaluates) or 10051 / 9985.
class MalformedBufferTest : public ExpressionDecodeTest {
 protected:
  // Both outcomes are accepted. A refusal must carry one of the two decode codes. A decoded tree
  // must then evaluate, so the decoder never hands Evaluate a tree it cannot walk.
  void Check(const Bytes& packed) {
    TExpressionNode* root = nullptr;
    try {
      // An exact-size copy, so that the address sanitizer sees any read past its end.
      std::unique_ptr<uint8_t[]> exact(new uint8_t[packed.size() + (packed.empty() ? 1 : 0)]);
      if (!packed.empty()) std::memcpy(exact.get(), packed.data(), packed.size());
      root = DecodeFilterExpression(exact.get(), packed.size(), *table_);
    } catch (const EKORVELEngineError& e) {
      const bool expected = e.ErrorCode() == kErrInvalidFilter || e.ErrorCode() == kErrInvalidField;
      EXPECT_TRUE(expected) << e.what();
      ++refused_;
      return;
    }
    TTree tree(root);
    Evaluate(*tree.Root);
    ++decoded_;
  }

  // These are seeds for truncation and bit flips. Beyond the two tables, they add a NOT chain and
  // a tree with AND, OR, IS NULL, a timestamp constant and a case-insensitive <> compare node.
  std::vector<Bytes> ValidBuffers() {
    std::vector<Bytes> valid = {kCountIsFive, kNotNameStartsWithAb, NotChain(3)};
    TPackedExpressionBuilder b;
    uint8_t stamp[8];
    // 700000 days in milliseconds, at 86400000 per day.
    EncodeDouble(stamp, 86400000.0 * 700000);
    valid.push_back(b.Pack(b.Binary(
        opOr, b.Binary(opAnd, b.Unary(opIsNull, b.Field("Born")),
                       b.Binary(opGreater, b.Field("Stamp"), b.Constant(fldTimeStamp, stamp, 8))),
        b.Compare(opNotEqual, true, 0, b.Field("Name"), b.Text("x")))));
    return valid;
  }

  // The test needs both counters above zero, so the fuzzing must exercise both the refusal path
  // and the evaluation path.
  int refused_ = 0;
  int decoded_ = 0;
};

TEST_F(MalformedBufferTest, RandomTruncatedAndFlippedBuffersGiveEngineErrors) {
  // The fixed seed makes every run see the same buffers.
  std::mt19937 random(20261216);
  auto byte = [&] { return uint8_t(random() & 0xFF); };
  for (int i = 0; i < 3000; ++i) {
    // Lengths range from 0 to 79 bytes.
    Bytes packed(random() % 80);
    for (uint8_t& b : packed) b = byte();
    // This sets the node area to start at 10 and the literal area at 10 + random % (size - 9),
    // which lies between 10 and the size. For example, a 30-byte buffer gets a literal start from
    // 10 to 30.
    if (packed.size() >= 10 && i % 2 == 0) {  // a plausible header makes the nodes matter
      EncodeU16(&packed[6], 10);
      EncodeU16(&packed[8], uint16_t(10 + random() % (packed.size() - 9)));
    }
    Check(packed);
  }
  for (const Bytes& valid : ValidBuffers()) {
    // Every prefix of each seed is tried, from empty to the whole buffer.
    for (size_t size = 0; size <= valid.size(); ++size) Check(Bytes(valid.begin(), valid.begin() + long(size)));
    for (int i = 0; i < 3000; ++i) {
      Bytes flipped = valid;
      // Each copy gets one to three single-bit flips at random positions.
      for (int flips = 1 + int(random() % 3); flips > 0; --flips)
        flipped[random() % flipped.size()] ^= uint8_t(1u << (random() % 8));
      Check(flipped);
    }
  }
  EXPECT_GT(refused_, 0);
  EXPECT_GT(decoded_, 0);
}

}  // namespace
}  // namespace korvel
