// Source code of one regression tree: the packed node table with its evaluation loop in
// C, nested conditionals in Octave, and nested conditionals or node arrays in C#. Every
// form tests in single precision and routes a missing input as the tree does.

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/Literals.h"
#include "tarn/gbrt/CodeLiterals.h"
#include "tarn/gbrt/RegressionTree.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <cmath>
#include <sstream>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GBRT {

namespace {

using model::codegen::classicFormat;

std::string cFloat(float v) { return cFloatLiteral(v); }

// Per node of a pre-order tree: its depth and whether it is the right child of its parent.
struct Shape {
  // The root's parent stays 0, which is the root's own index, so code that climbs through parent
  // has to stop at node 0 itself.
  std::vector<uint64_t> depth, parent;
  std::vector<bool> right;
};

// One forward pass is enough because in pre-order both children have higher indices than their
// parent, so a node's depth is final before the node is visited. For branch 0 with leap 2, leaf 1,
// branch 2 with leap 2 and leaves 3 and 4, the depths are 0, 1, 1, 2, 2, the parents 0, 0, 0, 2,
// 2, and nodes 2 and 4 are right children.
Shape shapeOf(const RegressionTree& t) {
  const uint64_t n = t.nodes().size();
  Shape s{std::vector<uint64_t>(n, 0), std::vector<uint64_t>(n, 0), std::vector<bool>(n, false)};
  for (uint64_t i = 0; i < n; ++i) {
    if (t.isLeaf(i)) continue;
    // The leap comes from the resolved branch, not from the raw info field, because an overflow
    // node holds only the marker 1 there and its real distance is in the side table.
    const uint64_t r = i + t.branch(i).leap;
    s.depth[i + 1] = s.depth[r] = s.depth[i] + 1;
    s.parent[i + 1] = s.parent[r] = i;
    s.right[r] = true;
  }
  return s;
}

}  // namespace

// Returns C text that extracts a field, in outer parentheses so that it can stand inside a larger
// condition. The expression itself is not parenthesised, so pass something that binds tighter than
// &, such as a member access. Mask 0xF0 with shift 4 gives "((e & 0x000000F0u) >> 4)"; a zero
// shift drops the >> part.
std::string bitFieldExpression(const std::string& expression, uint32_t mask, uint32_t shift) {
  if (shift == 0) return (classicFormat("(%1% & 0x%2$08Xu)") % expression % mask).str();
  return (classicFormat("((%1% & 0x%2$08Xu) >> %3%)") % expression % mask % shift).str();
}

// Builds the remark beside one table row. valueText is the already formatted node value, read as
// the result for a leaf and as the split for a branch.
std::string RegressionTree::nodeComment(uint64_t i, uint64_t depth, const std::string& valueText) const {
  const uint64_t n = nodes_->size();
  // Column width for node numbers, growing with the digits of the node count. In integer division
  // 7 nodes give (3 * 25 + 107) / 83 = 2 and 1000 nodes give (9 * 25 + 107) / 83 = 4.
  const uint64_t g = (static_cast<uint64_t>(std::floor(std::log2(static_cast<double>(n + 1)))) * 25 + 107) / 83;
  std::string text = "/* #" + std::to_string(i);
  const uint64_t width = g + 2 * depth + 4;
  // The size test also keeps the unsigned subtraction from wrapping when the text is already wide
  // enough.
  if (text.size() < width) text.append(width - text.size(), ' ');
  if (isLeaf(i)) return text + " return " + valueText + " */";
  const Branch b = branch(i);
  text += " if x[" + std::to_string(b.variable) + "] < " + valueText;
  if (b.defaultLeft) text += " or isnan(x[" + std::to_string(b.variable) + "])";
  return text + " then #" + std::to_string(i + 1) + " else #" + std::to_string(i + b.leap) + " */";
}

// Produces the C function body in the order C needs: the static node table, the side table if
// there is one, then the loop that reads both. The table stores info words unchanged, so the loop
// has to extract fields with this tree's own masks and shifts. writeHRF calls it only for trees
// with more than one node.
void RegressionTree::writeNodeTableC(std::string& body) const {
  model::codegen::CodeStream b;
  const std::string leapInfo = bitFieldExpression("NODE::_info", leapMask_, leapShift_);
  const std::string varInfo = bitFieldExpression("NODE::_info", variableMask_, variableShift_);
  const std::string flagInfo = bitFieldExpression("NODE::_info", 0x80000000u, 0);
  // A leap of 1 is free to serve as the overflow marker: the left child occupies the next
  // position, so a real right child is at least 2 away.
  const bool overflow = !alternativeNodes_->empty();
  // Bit 31 holds a direction per node only under this mask. Under 0 every missing value goes right
  // and under 0xFFFFFFFF every one goes left, so the flag is neither described nor tested.
  const bool mixed = defaultLeftMask_ == 0x80000000u;
  b << "  /* " << leapInfo << " is distance (in nodes) to the right child node. */\n";
  b << "  /* Left child node is always follows the current one. Zero indicates leaf node. */\n";
  if (overflow) b << "  /* 1 indicates field overflow. Alternative node description will be used for this node. */\n";
  b << "  /* " << varInfo << " is 0-based index of the variable to test. */\n";
  if (mixed)
    b << "  /* " << flagInfo
      << " indicates whether to use left child node if value of the variable to test is NaN. */\n";
  b << "  static const struct NODE {\n    uint32_t _info;  /* packed node info */\n"
    << "    float    _value; /* leaf: value; branch: split value. */\n  } tree[] = {\n";
  const Shape shape = shapeOf(*this);
  for (uint64_t i = 0; i < nodes_->size(); ++i) {
    const CompactRegressionTreeNode& node = (*nodes_)[i];
    const std::string value = cFloat(node.value);
    // A value without a minus sign gets one more blank before it and one less column after it, 3 +
    // 17 against 2 + 18, so the closing braces line up.
    const bool negative = node.value < 0.0f;
    b << "    { 0x" << (classicFormat("%08X") % node.info).str() << (negative ? ", " : ",  ");
    std::string field = value;
    const size_t width = negative ? 18 : 17;
    if (field.size() < width) field.append(width - field.size(), ' ');
    b << field << "}, " << nodeComment(i, shape.depth[i], value) << "\n";
  }
  b << "  };\n";
  if (overflow) {
    b << "\n  /* some nodes in the tree[] array cannot hold leap distance and/or variable indices in bit fields, so we "
         "store it separately. This is always branch node. */\n"
      << "  static const struct NODE_ALT {\n"
      << "    uint32_t _nodeID; /* 0-based index of the invalid node in the tree[] array. */\n"
      << "    float _value; /* split value. */\n"
      << "    uint32_t _defaultIsLeft : 1; /* indicates whether to use left child node if NaN value presented for the "
         "variable */\n"
      << "    uint32_t _variableIndex : 31; /* leaf: not used; branch: 0-based index of the variable to test. */\n"
      << "    uint32_t _rightLeapDistance; /* distance in nodes to the right child node (left child node is always "
         "follows the current one) */\n"
      << "  } alternativeTree[] = {\n";
    // The set iterates in ascending nodeIndex, and the emitted binary search depends on that row
    // order. The stored variable is split into its two parts: 15 becomes direction 1 (left) and
    // variable 7. The format puts argument 5, the node index, first to match the struct.
    for (const RegressionTreeNode& a : *alternativeNodes_)
      b << classicFormat("    {%5%, %1%, %2%, %3%, %4%},\n") % cFloat(a.value) % (a.variable & 1u) % (a.variable >> 1) %
               a.rightLeapDistance % a.nodeIndex;
    b << "  };\n";
  }
  const std::string leapNode = bitFieldExpression("tree[nodeIndex]._info", leapMask_, leapShift_);
  const std::string varNode = bitFieldExpression("tree[nodeIndex]._info", variableMask_, variableShift_);
  const std::string flagNode = bitFieldExpression("tree[nodeIndex]._info", 0x80000000u, 0);
  // The emitted loop stores the leap while testing it, so the loop body can use it both as the
  // overflow marker and as the step to the right child. A leaf's leap of 0 ends the loop.
  b << "  uint32_t nodeIndex = 0u;\n  uint32_t rightChildLeapDistance;\n  \n  /* iterate until first leaf node */\n"
    << "  while (0u != (rightChildLeapDistance = " << leapNode << ")) {\n";
  const char* leftComment =
      "        /* default is a left child node, so if test value is NaN then (test >= _value) is false and left child "
      "will be selected */\n";
  const char* rightComment =
      "        /* default is a right child node, so if test value is NaN then (test < _value) is false and right child "
      "will be selected */\n";
  // Chooses the step text by where missing values go. Any comparison with NaN is false, so "x >= v
  // ? leap : 1" sends NaN left and "x < v ? 1 : leap" sends it right, while ordinary numbers take
  // the same child in both forms. The flag text is used only when directions are mixed.
  const auto steps = [&](const std::string& left, const std::string& right, const std::string& flag) {
    const std::string L = leftComment + left, R = rightComment + right;
    if (defaultLeftMask_ == 0xFFFFFFFFu) return L;
    if (defaultLeftMask_ == 0u) return R;
    return "      if (" + flag + ") {\n" + L + "      } else {\n" + R + "      }\n";
  };
  if (overflow) {
    const size_t count = alternativeNodes_->size();
    b << "    if (1u == rightChildLeapDistance) {\n      /* overflow in leap distance - use alternative tree instead "
         "*/\n";
    // The emitted search has no "not found" case, as each marked node must have a row in the side
    // table. It keeps the wanted row in [lowerBound, upperBound) and stops when the midpoint
    // equals lowerBound. With 4 rows and the match in row 2, the midpoints are 2, 3 and 2, and
    // alternativeNode is left at 2.
    if (count >= 4) {
      b << "      /* Use binary search. */\n      int lowerBound = 0;\n      int upperBound = " << count << ";\n"
        << "      int alternativeNode;\n"
        << "      while ((alternativeNode = (lowerBound + upperBound) / 2) > lowerBound) {\n"
        << "        if (nodeIndex < alternativeTree[alternativeNode]._nodeID) {\n"
        << "          upperBound = alternativeNode;\n        } else {\n          lowerBound = alternativeNode;\n"
        << "        }\n      }\n      \n";
    } else {
      // This loop ends only because a node with leap 1 has a matching row; a marker without one
      // would run past the table.
      b << "      /* The number of alternative nodes is small enough to use linear search. */\n"
        << "      int alternativeNode = 0;\n"
        << "      /* It looks like unsafe, potentially infinite loop, but actually it is not. */\n"
        << "      while (nodeIndex != alternativeTree[alternativeNode]._nodeID) {\n        ++ alternativeNode;\n"
        << "      }\n      \n";
    }
    b << steps(
        "        nodeIndex += (X[alternativeTree[alternativeNode]._variableIndex] >= "
        "alternativeTree[alternativeNode]._value) ? alternativeTree[alternativeNode]._rightLeapDistance : 1u;\n",
        "        nodeIndex += (X[alternativeTree[alternativeNode]._variableIndex] < "
        "alternativeTree[alternativeNode]._value) ? 1u : alternativeTree[alternativeNode]._rightLeapDistance;\n",
        "alternativeTree[alternativeNode]._defaultIsLeft");
    // Opens the else arm for nodes whose fields fit. The brace is closed after the ordinary step
    // under the same overflow condition, so the two must be changed together.
    b << "    } else {\n      /* branch node */\n";
  }
  b << steps("        nodeIndex += (X[" + varNode + "] >= tree[nodeIndex]._value) ? rightChildLeapDistance : 1u;\n",
             "        nodeIndex += (X[" + varNode + "] < tree[nodeIndex]._value) ? 1u : rightChildLeapDistance;\n",
             flagNode);
  if (overflow) b << "    }\n";
  b << "  }\n  \n  return tree[nodeIndex]._value;\n";
  body = b.str();
}

// Mode 1 gives Octave, C99 modes give C, and any other mode throws before a body is set. The
// arguments are declared along the way, and finishFunction comes last because it returns the
// finished text.
std::string RegressionTree::writeHRF(HRFWriter& writer) const {
  writer.setFunctionDescription("regression tree");
  const std::vector<CompactRegressionTreeNode>& nodes = *nodes_;
  model::codegen::CodeStream body;
  if (writer.mode == 1) {
    writer.declareFunctionArgument(HRFWriter::Output, "output", HRFWriter::ArgumentType::matrix(1, -1), "");
    writer.declareFunctionArgument(HRFWriter::Input, "input", HRFWriter::ArgumentType::matrix(-1, -1), "");
    // Leaf values are single precision so that the forests sum as the library does.
    if (nodes.size() == 1) {
      // Each input column is one point, so the constant is repeated once per column. Nine
      // significant digits are enough to restore a single-precision value exactly.
      body << "  % this is degenerated single leaf tree\n"
           << classicFormat("  output = repmat(single(%1$.9g),[1,size(input,2)]);\n") %
                  static_cast<double>(nodes[0].value);
    } else {
      // Each note is written only if its form of the test can occur: all-right trees skip this
      // one, all-left trees skip the next, and mixed trees get both.
      if (defaultLeftMask_ != 0u)
        body << "  % note that expression ~(x >= c) is equivalent to (x < c or isnan(x)) \n\n";
      if (defaultLeftMask_ != 0xFFFFFFFFu)
        body << "  % note that expression (x < c) is equivalent to (x < c and ~isnan(x)) \n\n";
      body << "  output = zeros(1,size(input,2),'single');\n  for i=1:size(input,2)\n    x=input(:,i);\n";
      const Shape shape = shapeOf(*this);
      // The two extra levels are the function body and the for loop around the conditionals.
      const auto pad = [&](uint64_t i) { return std::string(2 * (shape.depth[i] + 2), ' '); };
      for (uint64_t i = 0; i < nodes.size(); ++i) {
        if (!isLeaf(i)) {
          const Branch b = branch(i);
          // The negated test is true for NaN and so enters the left arm, while the plain test is
          // false and falls to else. Octave indexes from 1, hence the variable plus 1.
          body << pad(i)
               << (b.defaultLeft ? classicFormat("if ~(x(%2%) >= %1%)\n") : classicFormat("if x(%2%) < %1%\n")) %
                      octaveFloatLiteral(b.split) % (b.variable + 1);
          continue;
        }
        body << pad(i) << "output(1,i) = " << octaveFloatLiteral(nodes[i].value) << ";\n";
        // After a leaf, climbs for as long as the node is a right child, closing each conditional
        // that is now complete. If it stops below the root, a left subtree has just ended and the
        // parent's else follows, which fits because pre-order lists the right subtree next. With
        // branches 0 and 2 and leaves 1, 3 and 4, leaf 1 writes the else of 0, leaf 3 the else of
        // 2, and leaf 4 ends 2 and then 0.
        uint64_t k = i;
        while (k != 0 && shape.right[k]) {
          k = shape.parent[k];
          body << pad(k) << "end\n";
        }
        if (k != 0) body << pad(shape.parent[k]) << "else\n";
      }
      body << "  end\n";
    }
  } else if (writer.isC99()) {
    writer.declareFunctionNativeReturnType("float");
    // Declares the input as "float X[]", so the generated comparisons run in single precision and
    // the caller has to supply floats.
    HRFWriter::ArgumentType x = HRFWriter::ArgumentType::make(HRFWriter::ArgumentType::CustomType, -1, -1);
    x.customType = "float";
    x.customSuffix = "[]";
    writer.declareFunctionArgument(HRFWriter::Input, "X", x, "input vector");
    if (nodes.size() == 1) {
      body << "  /* This is degenerated regression tree. It consists of a single leaf only. */\n"
           << "  return " << cFloat(nodes[0].value) << ";\n";
    } else {
      std::string table;
      writeNodeTableC(table);
      body << table;
    }
  } else {
    QV_THROW(toolbox::exception::NotImplementedException());
  }
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

// Chooses among three bodies: a plain return for a lone leaf, node arrays with a loop for trees of
// more than 256 nodes or a maxLeafDepth() above 10, and nested conditionals for the rest. The
// signature is the same for all of them.
std::string RegressionTree::exportMethod(const std::string& name, AlienCodeGenerator& generator) const {
  using Arg = AlienCodeGenerator::MethodArgument;
  const std::vector<CompactRegressionTreeNode>& nodes = *nodes_;
  const uint64_t n = nodes.size();
  model::codegen::CodeStream body;
  if (n == 1) {
    body << "/* this is degenerated single leaf tree */\nreturn " << generator.formatFloat(nodes[0].value) << ";\n";
  } else if (n > 256 || maxLeafDepth() > 10) {
    linalg::IndexVector leap(static_cast<int64_t>(n)), variable(static_cast<int64_t>(n));
    std::vector<float> value(n);
    for (uint64_t i = 0; i < n; ++i) {
      value[i] = nodes[i].value;
      // A zero leap ends the generated loop before the variable is read, so the -1 never indexes
      // X.
      if (isLeaf(i)) {
        leap[static_cast<int64_t>(i)] = 0;
        variable[static_cast<int64_t>(i)] = -1;
        continue;
      }
      const Branch b = branch(i);
      value[i] = b.split;
      // The sign carries the direction of missing values, positive for left and negative for
      // right. The leap is unsigned, so it is widened to a signed type before negation; otherwise
      // it would wrap to a large positive number.
      leap[static_cast<int64_t>(i)] = b.defaultLeft ? b.leap : -static_cast<int64_t>(b.leap);
      variable[static_cast<int64_t>(i)] = b.variable;
    }
    // These three names must match the ones passed in the return statement below.
    body << generator.declare("treeNodeLeap", leap, AlienCodeGenerator::Member, "", "", "")
         << generator.declare("treeNodeVariable", variable, AlienCodeGenerator::Member, "", "", "short")
         << generator.declare("treeNodeValue", value, AlienCodeGenerator::Member, "", "");
    // The result is used as the name to call. In the negative arm the step is subtracted: with a
    // leap of -5, going left subtracts -1 and moves on by 1, while going right, as NaN does,
    // subtracts -5 and moves on by 5.
    const std::string evaluate = generator.defineMethod(
        Arg{"float", "evaluateRegressionTree", "", ""},
        {Arg{"float[]", "X", "", "input vector"},
         Arg{"int[]", "treeNodeLeap", "",
             "Zero indicates leaf. Positive value indicates right leap distance assuming left leap distance is 1 and "
             "vice versa."},
         Arg{"short[]", "treeNodeVariable", "", "Indices of input variables to test (-1 for leaf nodes)"},
         Arg{"float[]", "treeNodeValue", "", "Test value or leaf value"}},
        "int nodeIndex = 0;\nint leapDistance = 0;\n\n/* iterate until first leaf node */\n"
        "while ((leapDistance = treeNodeLeap[nodeIndex]) != 0) {\n  if (leapDistance > 0) {\n"
        "   /* default is a left child node, so if test value is NaN then (test >= value) is false and left child is "
        "selected */\n"
        "    nodeIndex += (X[treeNodeVariable[nodeIndex]] >= treeNodeValue[nodeIndex]) ? leapDistance : 1;\n"
        "  } else {\n"
        "   /* default is a right child node, so if test value is NaN then (test < value) is false and right child "
        "is selected */\n"
        "    nodeIndex -= (X[treeNodeVariable[nodeIndex]] < treeNodeValue[nodeIndex]) ? -1 : leapDistance;\n"
        "  }\n}\n\nreturn treeNodeValue[nodeIndex];\n",
        "Evaluates regression tree", false);
    body << "return " << evaluate << "(X, treeNodeLeap, treeNodeVariable, treeNodeValue);\n";
  } else {
    const Shape shape = shapeOf(*this);
    const auto pad = [&](uint64_t i) { return std::string(2 * shape.depth[i], ' '); };
    // Closing lines that belong to the root get a single blank, deeper ones two blanks per level
    // like the other lines.
    const auto closePad = [&](uint64_t parent) {
      return shape.depth[parent] == 0 ? std::string(" ") : std::string(2 * shape.depth[parent], ' ');
    };
    for (uint64_t i = 0; i < n; ++i) {
      if (!isLeaf(i)) {
        const Branch b = branch(i);
        // As in the Octave form, the negated comparison lets NaN into the left arm, but the
        // variable index is used as it is because C# arrays start at 0.
        body << pad(i)
             << (b.defaultLeft ? classicFormat("if (!(X[%2%] >= %1%)) {\n") : classicFormat("if (X[%2%] < %1%) {\n")) %
                    generator.formatFloat(b.split) % b.variable;
        continue;
      }
      body << pad(i) << "return " << generator.formatFloat(nodes[i].value) << ";\n";
      // The same climb as in writeHRF, with braces in place of end. Both arms of each conditional
      // finish in a return, so nothing needs to follow the last brace.
      uint64_t k = i;
      while (k != 0 && shape.right[k]) {
        k = shape.parent[k];
        body << closePad(k) << "}\n";
      }
      if (k != 0) body << closePad(shape.parent[k]) << "} else {\n";
    }
  }
  return generator.defineMethod(Arg{"float", name, "", ""}, {Arg{"float[]", "X", "", "input vector"}}, body.str(),
                                "regression tree", false);
}

}  // namespace GBRT
}  // namespace model
}  // namespace k4core
}  // namespace qv
