// Expression printer and line writer.
#include <gtest/gtest.h>

#include <initializer_list>

#include "expr_test_util.h"

namespace qlink::exprtest {
namespace {

// Trees made node by node, without the simplifier.
class Trees {
 public:
  // Builds a variable leaf with the column in the operand slot; the default printer shows it as x
  // followed by that column.
  Node* V(int column) { return Make(kNodeVariable, column); }
  // Builds a constant leaf with operand 0 and sets its value afterwards, because Make has no value
  // parameter.
  Node* C(double value) {
    Node* n = Make(kNodeConstant, 0);
    n->value = value;
    return n;
  }
  // Unary minus keeps its only operand on the left; each binary maker below puts its first
  // argument on the left and its second on the right.
  Node* Neg(Node* a) { return Make(kNodeUmin, 0, a); }
  Node* Add(Node* a, Node* b) { return Make(kNodeAdd, 0, a, b); }
  Node* Sub(Node* a, Node* b) { return Make(kNodeSub, 0, a, b); }
  Node* Mul(Node* a, Node* b) { return Make(kNodeMul, 0, a, b); }
  Node* Div(Node* a, Node* b) { return Make(kNodeDiv, 0, a, b); }
  Node* F1(int f, Node* a) { return Make(kNodeCall1, f, a); }
  Node* F2(int f, Node* a, Node* b) { return Make(kNodeCall2, f, a, b); }
  // Builds an n-argument call as a chain. The call's left points to the first argument node. Each
  // argument node holds its expression on the left and the next argument node on the right. An
  // empty list leaves the call's left null, as PI() needs.
  Node* FN(int f, std::initializer_list<Node*> args) {
    Node* call = Make(kNodeCallN, f);
    Node* previous = nullptr;
    int position = 0;
    for (Node* a : args) {
      // The pre-increment numbers the argument nodes from 1 in list order.
      Node* arg = Make(kNodeArgument, ++position, a);
      (previous == nullptr ? call->left : previous->right) = arg;
      previous = arg;
    }
    return call;
  }
  // Wraps a tree in a store node with operand 1; the cases show that the printer prints only its
  // child.
  Node* Store(Node* e) { return Make(kNodeStore, 1, e); }

 private:
  // Every node comes from pool_, so a Trees object must outlive all the trees it has returned.
  Node* Make(std::uint8_t kind, int operand, Node* left = nullptr, Node* right = nullptr) {
    return MakeNode(pool_, kind, operand, left, right);
  }
  NodePool pool_;
};

// Each case pairs a tree built node by node with the exact text the printer must produce, spacing
// included.
TEST(ExpressionPrinter, ParenthesesAndNodeTexts) {
  Trees t;
  struct Case {
    Node* tree;
    const char* text;
  };
  // Constants print with at most 15 significant digits, and their exponents have no plus sign or
  // leading zeros: 123456789012345678 gives 1.23456789012346e17. A constant exponent of 0 prints
  // the whole power as 1, even inside a product, as in "x2*1". An exponent of 1e-300 is still
  // printed as a power.
  const Case cases[] = {
      // Sums: a leading minus is enclosed unless a parenthesis has just been opened for it.
      {t.Add(t.Neg(t.V(1)), t.V(2)), "(-x1) + x2"},
      {t.Sub(t.Neg(t.V(1)), t.V(2)), "(-x1) - x2"},
      {t.Mul(t.V(3), t.Add(t.Neg(t.V(1)), t.V(2))), "x3*(-x1 + x2)"},
      {t.Add(t.V(3), t.Sub(t.Neg(t.V(1)), t.V(2))), "x3 + (-x1) - x2"},
      {t.Mul(t.Add(t.Add(t.Neg(t.V(1)), t.V(2)), t.V(4)), t.V(3)), "(-x1 + x2 + x4)*x3"},
      {t.Add(t.V(1), t.Neg(t.V(2))), "x1 + (-x2)"},
      {t.Sub(t.V(1), t.Neg(t.V(2))), "x1 - (-x2)"},
      {t.Sub(t.V(1), t.Add(t.V(2), t.V(3))), "x1 - (x2 + x3)"},
      {t.Sub(t.V(1), t.Sub(t.V(2), t.V(3))), "x1 - (x2 - x3)"},
      {t.Add(t.V(1), t.Sub(t.V(2), t.V(3))), "x1 + x2 - x3"},
      {t.Sub(t.Sub(t.V(1), t.V(2)), t.V(3)), "x1 - x2 - x3"},
      {t.Sub(t.V(1), t.Mul(t.V(2), t.V(3))), "x1 - x2*x3"},
      // Products and quotients.
      {t.Mul(t.Add(t.V(1), t.V(2)), t.V(3)), "(x1 + x2)*x3"},
      {t.Div(t.V(3), t.Sub(t.V(1), t.V(2))), "x3/(x1 - x2)"},
      {t.Mul(t.Neg(t.V(1)), t.V(2)), "(-x1)*x2"},
      {t.Mul(t.V(1), t.Neg(t.V(2))), "x1*(-x2)"},
      {t.Div(t.V(1), t.Mul(t.V(2), t.V(3))), "x1/(x2*x3)"},
      {t.Div(t.V(1), t.Div(t.V(2), t.V(3))), "x1/(x2/x3)"},
      {t.Mul(t.V(1), t.Div(t.V(2), t.V(3))), "x1*x2/x3"},
      {t.Mul(t.V(1), t.Mul(t.V(2), t.V(3))), "x1*x2*x3"},
      {t.Div(t.Mul(t.V(1), t.V(2)), t.V(3)), "x1*x2/x3"},
      {t.Div(t.Div(t.V(1), t.V(2)), t.V(3)), "x1/x2/x3"},
      // Unary minus.
      {t.Neg(t.Add(t.V(1), t.V(2))), "-(x1 + x2)"},
      {t.Neg(t.Neg(t.V(1))), "-(-x1)"},
      {t.Neg(t.Mul(t.Add(t.V(1), t.V(2)), t.V(3))), "-(x1 + x2)*x3"},
      {t.Neg(t.F2(21, t.V(1), t.C(2))), "-x1^2"},
      // Powers.
      {t.F2(21, t.V(1), t.C(2)), "x1^2"},
      {t.F2(64, t.V(1), t.C(2.5)), "x1^2.5"},
      {t.F2(74, t.C(2), t.V(1)), "2^x1"},
      {t.F2(75, t.V(1), t.C(3)), "x1^3"},
      {t.F2(64, t.Add(t.V(1), t.V(2)), t.C(0.5)), "(x1 + x2)^0.5"},
      {t.F2(64, t.F2(21, t.V(1), t.C(2)), t.C(0.5)), "(x1^2)^0.5"},
      {t.F2(21, t.V(1), t.Neg(t.C(2))), "x1^(-2)"},
      {t.F2(64, t.Neg(t.V(1)), t.C(3)), "(-x1)^3"},
      {t.F2(64, t.V(1), t.Mul(t.V(2), t.V(3))), "x1^(x2*x3)"},
      {t.F2(64, t.Div(t.V(2), t.V(3)), t.V(1)), "(x2/x3)^x1"},
      {t.F2(64, t.V(1), t.F2(64, t.V(2), t.V(3))), "x1^(x2^x3)"},
      {t.F2(64, t.F1(10, t.V(1)), t.C(2)), "exp(x1)^2"},
      {t.Mul(t.V(2), t.F2(64, t.Add(t.V(1), t.V(3)), t.C(0))), "x2*1"},
      {t.F2(21, t.V(1), t.C(0)), "1"},
      {t.F2(21, t.V(1), t.C(1e-300)), "x1^1e-300"},
      // Calls.
      {t.F1(10, t.Add(t.V(1), t.V(2))), "exp(x1 + x2)"},
      {t.F1(11, t.Neg(t.V(1))), "log(-x1)"},
      {t.F2(7, t.Add(t.V(1), t.V(2)), t.Neg(t.V(3))), "min(x1 + x2,-x3)"},
      {t.FN(8, {t.V(1), t.Sub(t.V(2), t.V(3)), t.C(4)}), "max(x1,x2 - x3,4)"},
      {t.FN(45, {}), "PI()"},
      {t.Mul(t.FN(125, {t.V(1)}), t.V(2)), "LSEMax(x1)*x2"},
      // Numbers.
      {t.C(0), "0"},
      {t.C(1e20), "1e20"},
      {t.C(1.5e-7), "1.5e-7"},
      {t.C(0.0001), "0.0001"},
      {t.C(123456789012345678.0), "1.23456789012346e17"},
      {t.C(1.0 / 3.0), "0.333333333333333"},
      {t.Store(t.Add(t.V(1), t.C(2))), "x1 + 2"},
  };
  // EXPECT_EQ keeps checking after a mismatch, so one run reports every failing case.
  for (const Case& c : cases) EXPECT_EQ(Print(c.tree), c.text);
}

// Printing also annotates the tree: it links each child to its parent, sets parenthesised only on
// the nodes it enclosed, and sets visited on the nodes it reached, leaves included.
TEST(ExpressionPrinter, MarksParentsAndParentheses) {
  Trees t;
  Node* minus = t.Neg(t.V(2));
  Node* sum = t.Add(t.V(1), minus);
  Node* store = t.Store(sum);
  EXPECT_EQ(Print(store), "x1 + (-x2)");
  EXPECT_EQ(minus->parent, sum);
  EXPECT_EQ(sum->parent, store);
  // The negation is enclosed because it is the right operand of a sum; the sum under the store is
  // not enclosed.
  EXPECT_EQ(minus->parenthesised, 1);
  EXPECT_EQ(sum->parenthesised, 0);
  EXPECT_EQ(sum->visited, 1);
  EXPECT_EQ(minus->left->visited, 1);
}

TEST(ExpressionPrinter, UsesTheGivenNames) {
  Trees t;
  // The name callback receives a column and appends its name to out; column 2 becomes "objvar" and
  // any other column becomes 'b' plus its number.
  ExpressionPrinter printer([](int column, std::string& out) {
    if (column == 2) out += "objvar";
    else (out += 'b') += std::to_string(column);
  });
  StringSink sink;
  printer.Print(t.Mul(t.V(1), t.V(2)), sink);
  EXPECT_EQ(sink.text, "b1*objvar");
}

// With 200000 nested levels, a recursive printer would overflow the call stack, so passing this
// test shows that the traversal is iterative.
TEST(ExpressionPrinter, PrintsDeepTreesWithoutRecursion) {
  NodePool pool;
  Code code;
  code.V(1);
  // Each iteration appends a subtraction of x2 followed by a negation, so each level wraps the
  // previous expression as -( ... - x2).
  for (int i = 0; i < 200000; ++i) code.Op(kOpSubV, 2).Op(kOpUmin);
  code.Store();
  const std::string text = Print(Build(pool, code));
  // "-(" and " - x2)" per level around x1; the minus at the start of a sum opened by a
  // parenthesis needs none of its own.
  std::string expected;
  for (int i = 0; i < 200000; ++i) expected += "-(";
  expected += "x1";
  for (int i = 0; i < 200000; ++i) expected += " - x2)";
  // The expected text has 8 characters per level plus "x1", which is 1600002 characters.
  // EXPECT_TRUE avoids dumping both strings on failure; only the first and last 40 characters are
  // shown.
  EXPECT_TRUE(text == expected) << text.substr(0, 40) << " ... " << text.substr(text.size() - 40);
}

// Lines collected from a line writer.
struct Lines {
  std::vector<std::string> lines;
  // The returned callback captures this, so the Lines object must outlive any writer that calls
  // it.
  LineWriter::LineOutput Output() {
    return [this](std::string_view line) { lines.emplace_back(line); };
  }
};

TEST(LineWriter, ContinuesAtTheIndentOfTheStartText) {
  Lines out;
  LineWriter writer(out.Output(), 20);
  // The start text "e12: " is 5 characters and becomes the continuation indent. The piece " + "
  // then adds its own leading space, which gives the 6 spaces before "+" in the second line.
  writer.StartLine("e12: ");
  for (const char* piece : {"x1", " + ", "x22", " + ", "x333", " + ", "x4444", " + ", "x5"})
    writer.Append(piece);
  // After "+ x5" the line is 18 characters, and " >= 3;" would take it to 24, past the width of
  // 20. WriteLine therefore breaks before appending the piece and then ends the line.
  writer.WriteLine(" >= 3;");
  writer.StartLine("e2: ");
  writer.Append("x1");
  // Close flushes the pending "e2: x1" line.
  writer.Close();
  const std::vector<std::string> expected = {
      "e12: x1 + x22 + x333",  // exactly the width
      "      + x4444 + x5",
      "      >= 3;",
      "e2: x1",
  };
  EXPECT_EQ(out.lines, expected);
}

TEST(LineWriter, LongPiecesAndIndents) {
  Lines out;
  LineWriter writer(out.Output(), 10);
  // Without a StartLine the writer uses the default continuation indent, which the expected lines
  // show as three spaces.
  EXPECT_EQ(writer.continuation_indent(), LineWriter::kDefaultIndent);
  writer.Append("abc");
  writer.Append("0123456789AB");  // too long for any line: on a line of its own
  // The oversized piece already left the line past the width, so "x" starts a new indented line.
  writer.Append("x");
  writer.StartLine("0123456789ABCDEF");  // the indent is at most width - 1
  EXPECT_EQ(writer.continuation_indent(), 9);
  writer.Append("y");
  // Reopening with width 10 and indent 2 first ends the pending "y" line. The "z" that follows
  // starts a fresh line, so it carries no indent.
  writer.Open(out.Output(), 10, 2);  // ends the pending line
  writer.Append("z");
  writer.EndLine();
  writer.EndLine();  // nothing pending: no empty line
  const std::vector<std::string> expected = {
      "abc", "   0123456789AB", "   x", "0123456789ABCDEF", "         y", "z",
  };
  EXPECT_EQ(out.lines, expected);
}

// A list prints its name, two spaces, then comma-separated items and a closing ";". Continuation
// lines start at ten spaces whatever the name's length, as the EQUATIONS and K lines show.
TEST(LineWriter, Lists) {
  Lines out;
  LineWriter writer(out.Output(), 20);
  writer.ListBegin("VARIABLES");
  writer.ListItem("x1");
  writer.ListItem("x2");
  writer.ListEnd();
  writer.ListBegin("EQUATIONS");
  // "EQUATIONS  e1,e2,e3" is 19 characters; ",e4" would make it 22, so the break comes before the
  // comma.
  for (const char* item : {"e1", "e2", "e3", "e4", "e5"}) writer.ListItem(item);
  writer.ListEnd();
  writer.StartLine("abc");
  // Beginning a list while "abc" is pending ends that line instead of writing an empty one.
  writer.ListBegin("NONE");
  writer.ListEnd();  // no items: nothing
  writer.ListBegin("K");
  // "K  aaaaaaaaaaaaaaaaa" is exactly 20 characters, so the closing ";" moves to a continuation
  // line.
  writer.ListItem("aaaaaaaaaaaaaaaaa");  // fills the line
  writer.ListEnd();
  writer.Close();
  const std::vector<std::string> expected = {
      "",  // a list starts after an empty line unless a line is pending
      "VARIABLES  x1,x2;",
      "",
      "EQUATIONS  e1,e2,e3",  // ",e4" would reach the width
      "          ,e4,e5;",
      "abc",
      "K  aaaaaaaaaaaaaaaaa",
      "          ;",
  };
  EXPECT_EQ(out.lines, expected);
}

TEST(LineWriter, KeepsParenthesesWithTheirText) {
  Trees t;
  Lines out;
  // With width 12, the expected lines never end in "(" or start with ")": each parenthesis stays
  // on the line of the text it encloses.
  LineWriter writer(out.Output(), 12);
  writer.StartLine("e1: ");
  // A printer built without a name callback names columns x followed by the column.
  ExpressionPrinter printer;
  printer.Print(t.Mul(t.Mul(t.V(1), t.Add(t.V(2), t.V(3))), t.Sub(t.V(4), t.V(5))), writer);
  writer.Close();
  const std::vector<std::string> expected = {
      "e1: x1*(x2", "     + x3)*", "    (x4 - ", "    x5)",
  };
  EXPECT_EQ(out.lines, expected);
}

}  // namespace
}  // namespace qlink::exprtest
