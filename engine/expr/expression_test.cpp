// Trees as objects: building nodes directly, copying and freeing, and the depth limit of built
// trees.
#include "engine/expr/expression.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "engine/expr/expression_test_support.h"
#include "testing/engine_fixture.h"

namespace korvel {
namespace {

using namespace testing;  // NOLINT: the node helpers

class ExpressionTreeTest : public ExpressionTest {};

// A chain of n NOT nodes over a constant.
TExpressionNode* NotChain(int n) {
  TExpressionNode* node = IntConst(1);
  for (int i = 0; i < n; ++i) node = Un(opNot, node);
  return node;
}

TEST_F(ExpressionTreeTest, NewFieldNodeTakesTheCursorsFieldAndRaises9985ForOthers) {
  TTree field(FieldNode("amount"));
  EXPECT_EQ(field.Root->NodeClass, nodeField);
  EXPECT_EQ(field.Root->Operator, opField);
  EXPECT_STREQ(field.Root->FieldName, "Amount");
  EXPECT_EQ(field.Root->FieldNo, kAmount);
  EXPECT_EQ(field.Root->DataType, fldBCD);
  EXPECT_EQ(field.Root->DataSize, 8);
  EXPECT_EQ(field.Root->Decimals, 2);
  EXPECT_EQ(EngineErrorOf([&] { NewFieldNode(*table_, "Nope"); }), kErrInvalidField);
}

TEST_F(ExpressionTreeTest, NewConstantNodeWithoutAValueIsNull) {
  TTree null(NullConst(fldInteger));
  EXPECT_EQ(null.Root->IsNull, 1);
  EXPECT_EQ(null.Root->DataType, fldInteger);
  TTree value(BcdConst(1502));
  EXPECT_EQ(value.Root->IsNull, 0);
  EXPECT_EQ(value.Root->DataSize, 8);
  EXPECT_EQ(DecodeI64(value.Root->Value), 1502);
  EXPECT_EQ(value.Root->Decimals, 2);
}

TEST_F(ExpressionTreeTest, BuiltTreesDeeperThanTheLimitRaise10051) {
  TTree deepest(NotChain(kMaxExpressionDepth - 1));
  EXPECT_NE(deepest.Root, nullptr);
  TExpressionNode* tooDeep = NotChain(kMaxExpressionDepth - 1);
  // The refused node's operands belong to it, so they are freed with it (the leak checker of
  // the sanitizer build sees any that are not).
  EXPECT_EQ(EngineErrorOf([&] { Un(opNot, tooDeep); }), kErrInvalidFilter);
}

TEST_F(ExpressionTreeTest, TreesAsDeepAsTheLimitEvaluate) {
  // Binary levels keep the most on the stack: each evaluates its left side after its right.
  TExpressionNode* node = IntConst(1);
  for (int depth = 2; depth <= kMaxExpressionDepth; ++depth) node = Bin(opAnd, node, IntConst(1));
  TTree tree(node);
  EXPECT_TRUE(Passes(*tree.Root));
}

TEST_F(ExpressionTreeTest, LongInListsAreNoDeeperThanTheirElements) {
  TExpressionNode* list = IntConst(0);
  for (int i = 1; i < 1000; ++i) {
    TExpressionNode* element = IntConst(i);
    element->Right = list;
    list = element;
  }
  TTree in(NewExpressionNode(nodePredicate, opIn, IntConst(3), list));
  EXPECT_TRUE(Passes(*in.Root));
  TTree copy(CopyExpressionTree(in.Root));
  EXPECT_TRUE(Passes(*copy.Root));
}

TEST_F(ExpressionTreeTest, EvaluationRefusesTreesLinkedDeeperByHand) {
  TTree tree(NotChain(kMaxExpressionDepth - 1));
  TExpressionNode* bottom = tree.Root;
  while (bottom->Left->NodeClass != nodeConstant) bottom = bottom->Left;
  FreeExpressionTree(bottom->Left);
  bottom->Left = NotChain(5);
  EXPECT_EQ(EngineErrorOf([&] { Evaluate(*tree.Root); }), kErrInvalidFilter);
}

TEST_F(ExpressionTreeTest, CopiesAreDeepAndEqual) {
  EXPECT_EQ(CopyExpressionTree(nullptr), nullptr);
  TExpressionNode* list = IntConst(1);
  list->Right = IntConst(2);
  TTree tree(Bin(opOr, NewExpressionNode(nodeCompare, opEqual, FieldNode("Name"), TextConst("ab")),
                 NewExpressionNode(nodePredicate, opIn, FieldNode("Count"), list)));
  tree.Root->Left->CaseInsensitive = 1;
  tree.Root->Left->PartialLength = 2;
  TTree copy(CopyExpressionTree(tree.Root));
  ExpectSameTree(tree.Root, copy.Root);
}

TEST_F(ExpressionTreeTest, FreeingClearsTheVariable) {
  TExpressionNode* tree = Un(opNot, IntConst(0));
  FreeExpressionTree(tree);
  EXPECT_EQ(tree, nullptr);
  FreeExpressionTree(tree);  // nothing for nullptr
}

}  // namespace
}  // namespace korvel
