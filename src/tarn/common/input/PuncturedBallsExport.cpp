// Source code of a punctured-balls function: the walk down the search tree, the weighted
// distance to the balls of the leaf, then the inner model's routine for a point inside
// the domain, NaN (C, Octave) or failure (C#) outside it.

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/Loops.h"
#include "tarn/codegen/ModelHash.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/common/input/PuncturedBallsFunction.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/LocaleFreeNumbers.h"

#include <boost/format.hpp>

#include <cmath>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;

namespace {

// A split value with 17 significant digits, so that generated code splits where the
// library does.
std::string splitText(double value) { return ::qv::toolbox::text::formatG(value, 17); }

// Copies an int64_t list into the linalg type that declare() takes for the C# tree tables. Element
// k stays element k, so the position remains the node number, and an empty list gives an empty
// vector.
linalg::IndexVector indexVector(const std::vector<int64_t>& v) {
  linalg::IndexVector r(static_cast<int64_t>(v.size()));
  for (std::size_t k = 0; k < v.size(); ++k) r[static_cast<int64_t>(k)] = v[k];
  return r;
}

// The Octave tree: nested conditionals in node order, each level two blanks deeper.
void writeOctaveTree(const PuncturedBallsFunction::Tree& tree, std::size_t node, int depth, std::ostream& out) {
  // Depth 0 gives four blanks, which lines the outermost conditional up with the body of the
  // generated for loop.
  const std::string indent(static_cast<std::size_t>(4 + 2 * depth), ' ');
  const PuncturedBallsFunction::NODE& n = tree[node];
  // A NaN split value marks a leaf, whose balls are the half-open, zero-based range from _first up
  // to _last. Octave counts from one and includes the end, so only the start is shifted: the leaf
  // 2, 4 becomes first = 3; last=4.
  if (std::isnan(n._test)) {
    out << indent << "first = " << n._first + 1 << "; last=" << n._last << ";\n";
    return;
  }
  // In an inner node the fields change meaning: _last is the split axis and _first the distance to
  // the right child. The left child needs no field, because it directly follows its parent in the
  // array. A point equal to the split value goes right, as in the C and C# walks.
  out << indent << "if x(" << n._last + 1 << ") < " << splitText(n._test) << "\n";
  writeOctaveTree(tree, node + 1, depth + 1, out);
  out << indent << "else\n";
  writeOctaveTree(tree, node + n._first, depth + 1, out);
  out << indent << "end\n";
}

// Turns zero-based input numbers into an Octave index list: 0 and 2 become [1,3].
std::string octaveList(const std::vector<int64_t>& indices) {
  std::string text = "[";
  for (std::size_t k = 0; k < indices.size(); ++k) text += (k ? "," : "") + std::to_string(indices[k] + 1);
  return text + "]";
}

}  // namespace

// Writes the function as Octave (mode 1) or C (a C99 writer) and returns the name finishFunction()
// gives it. The constants and the inner routine are declared through the writer first, because the
// body assembled afterwards refers to them by the names the writer returned.
std::string PuncturedBallsFunction::writeHRF(HRFWriter& writer) const {
  const int64_t d = sizeX(), m = sizeF();
  writer.declareStandardArguments(d, m);
  std::string inner;
  // The inner model is written by a nested writer before this body, since the body has to call it
  // by the name that its writeHRF() returns.
  if (std::unique_ptr<HRFWriter> nested = writer.createNestedWriter(writer, "")) inner = inner_->writeHRF(*nested);
  writer.setFunctionDescription("Function with limited domain");
  const linalg::Vector w = weights();
  std::vector<int64_t> continuous, categorical;
  // An infinite weight marks a categorical input, which must equal the centre's value exactly; the
  // others enter the weighted distance. Both lists stay in ascending input order, which keeps the
  // entries of input_norm in step with the column list used in the Octave test.
  for (int64_t j = 0; j < d; ++j) (std::isinf(w[j]) ? categorical : continuous).push_back(j);
  const std::string center = writer.declareConstant("center", centers().clone(), 0, nullptr);
  // The radii serve when some input is continuous: all-categorical balls only match.
  const std::string radius =
      continuous.empty() ? std::string() : writer.declareConstant("radius", radii().clone(), 0, nullptr);
  const bool punctured = mode_ == Punctured;
  model::codegen::CodeStream body;

  if (writer.mode == 1) {
    std::string norm;
    if (!continuous.empty()) {
      // The Octave test sums squares before taking the root, so it needs squared weights: a single
      // continuous input of weight 2 gives input_norm = 4. The C loop form declares the plain
      // weights under the same name, because it multiplies before calling hypot.
      linalg::Vector squares(static_cast<int64_t>(continuous.size()));
      for (std::size_t k = 0; k < continuous.size(); ++k)
        squares[static_cast<int64_t>(k)] = w[continuous[k]] * w[continuous[k]];
      norm = writer.declareConstant("input_norm", squares, 0, nullptr);
    }
    // Each column of the Octave input is one point, and the generated loop fills the matching
    // column of the output.
    body << "  output = zeros(" << m << ",size(input,2));\n"
         << "  for i=1:size(input,2)\n"
         << "    x=input(:,i);\n";
    writeOctaveTree(*tree_, 0, 0, body);
    std::string test;
    if (categorical.empty()) {
      // The rows are the balls of the leaf and the columns the inputs. Multiplying the squared
      // differences by the column of squared weights gives one sum per ball, whose root is
      // compared with that ball's radius. The bound is inclusive, so a point exactly on the
      // surface is in the ball.
      test = "(((" + center + "(first:last,:)-repmat(x',(last-first+1),1)).^2 * " + norm + ").^0.5 <= " + radius +
             "(first:last))'";
    } else {
      if (!continuous.empty()) {
        // With mixed inputs the distance is taken over the continuous columns alone: an infinite
        // weight in the sum would spoil it, giving NaN for a zero difference. The text ends in an
        // & so that the categorical test can be appended.
        const std::string c = octaveList(continuous);
        test = "(((" + center + "(first:last," + c + ")-repmat(x(" + c + ")',(last-first+1),1)).^2 * " + norm +
               ").^0.5 <= " + radius + "(first:last))' & ";
      }
      const std::string k = octaveList(categorical);
      test += "all(" + center + "(first:last," + k + ")' == repmat(x(" + k + "),1,(last-first+1)))";
    }
    // The condition selects the NaN branch. A hit puts the point out of the domain when the balls
    // are punctured, while in the balls-only mode the negated test does so when nothing was hit.
    body << "    if " << (punctured ? "" : "~") << "any(" << test << ")\n"
         << "      output(:, i) = NaN;\n"
         << "    else\n"
         << "      output(:, i) = " << inner << "(input(:, i), varargin{:});\n"
         << "    end\n"
         << "  end\n";
  } else if (writer.isC99()) {
    // Categorical inputs force the unrolled form whatever the dimension, because the loop form
    // multiplies every difference by its weight and has no equality test.
    const bool loopForm = categorical.empty() && d > CCodeTemplates::loopUnwindLimit();
    // Only the loop form reads the weights from a table; the unrolled one writes them out.
    const std::string norm = loopForm ? writer.declareConstant("input_norm", w.clone(), 0, nullptr) : "";
    // These loops serve the NaN filling at the end of the C body. Their counters are declared
    // further down only if a real loop is emitted, which keeps unused variables out of the
    // generated code.
    CCodeTemplates::IncrementalLoop outputs("i", 0, m, 1, CCodeTemplates::LoopUnwindMode{-1});
    CCodeTemplates::IncrementalLoop inputs("j", 0, d, 1, CCodeTemplates::LoopUnwindMode{-1});
    body << "  "
         << "_COND_STATIC"
         << " const struct NODE {\n"
         << "    double   _test; /* K-D tree test value or NAN indicating leaf */\n"
         << "    uint32_t _first;\n"
         << "    uint32_t _last;\n"
         << "  } tree[" << tree_->size() << "] = {\n";
    // The order of the integers is swapped for inner nodes, so in the generated struct _first is
    // the split axis and _last the leap to the right child. Leaves keep _first and _last as the
    // ball range. The generated walk depends on this swap.
    for (const NODE& n : *tree_) {
      if (std::isnan(n._test))
        body << "    {NAN, " << n._first << ", " << n._last << "},\n";
      else
        body << "    {" << splitText(n._test) << ", " << n._last << ", " << n._first << "},\n";
    }
    // The flag starts with the answer for a point that hits no ball: valid when punctured, invalid
    // in the balls-only mode.
    body << "  };\n"
         << "  const struct NODE *node = tree;\n"
         << "  uint32_t point;\n"
         << "  short valid_domain = " << (punctured ? 1 : 0) << ";\n";
    if (!outputs.unwound()) body << "  int i;\n";
    // The loop form of the distance also uses j, so it has to be declared there even if the
    // gradient filling is unrolled.
    if (!inputs.unwound() || loopForm) body << "  int j;\n";
    body << "  if (!F && !gradF) {\n"
         << "    /* quick return */\n"
         << "    return;\n"
         << "  }\n";
    if (!dynamic_cast<const SomeFunctionWithErrorPrediction*>(this) && writer.mode == 2)
      body << writer.noAccuracyEstimateStub(d, m);
    // NaN differs from itself, so the self-comparison ends the walk at a leaf. For the tree {7, 0,
    // 2}, {NAN, 0, 2}, {NAN, 2, 4}, a point with X[0] = 8 leaps two nodes ahead and tests balls 2
    // and 3. With a single input the axis can only be 0, so X[0] is written directly.
    body << "  while (node->_test == node->_test) {\n"
         << "    if (X[" << (d < 2 ? std::string("0") : std::string("incX*node->_first")) << "] < node->_test) {\n"
         << "      ++ node; /* left-hand node */\n"
         << "    } else {\n"
         << "      node += node->_last; /* right-hand node */\n"
         << "    }\n"
         << "  }\n"
         << "  for (point = node->_first; point < node->_last; ++ point) {\n";
    if (loopForm) {
      // Adding a coordinate with hypot cannot make the distance smaller, so the loop may stop as
      // soon as the radius is exceeded; the final comparison then still rejects the ball.
      body << "    const double test_radius = " << radius << "[point];\n"
           << "    double distance = fabs(" << center << "[point][0] - X[0]) * " << norm << "[0];\n"
           << "\n"
           << "    for (j = 1; j < " << d << " && distance <= test_radius; ++ j) {\n"
           << "      distance = hypot(distance, (" << center << "[point][j] - X[incX*j]) * " << norm << "[j]);\n"
           << "    }\n"
           << "    if (distance <= test_radius) {\n";
    } else {
      // The unrolled form emits one variable z per continuous input and nests them in hypot calls,
      // while categorical inputs become equalities joined by &&. With weights 1 and 0.5 the result
      // is z0, z1 = 0.5 * (...), and the test hypot(z1, z0) <= radius[point].
      std::string conditions, distance;
      for (int64_t j = 0; j < d; ++j) {
        if (std::isinf(w[j])) {
          conditions += (conditions.empty() ? "" : " && ") +
                        (model::codegen::classicFormat("(%1%[point][%2%] == X[incX*%2%])") % center % j).str();
          continue;
        }
        const std::string factor = w[j] == 1.0 ? std::string() : writer.formatDouble(w[j], 0) + " * ";
        body << (model::codegen::classicFormat("    double z%1% = %2%(%3%[point][%1%] - X[incX*%1%]);\n") % j % factor %
                 center)
                    .str();
        const std::string z = "z" + std::to_string(j);
        distance = distance.empty() ? z : "hypot(" + z + ", " + distance + ")";
      }
      // hypot drops the sign of its arguments, but a lone z keeps it, and a negative difference
      // would pass any radius that is not negative. Hence the fabs.
      if (continuous.size() == 1) distance = "fabs(" + distance + ")";
      if (continuous.empty())
        body << "    if (" << conditions << ") {\n";
      else
        body << "    if (" << conditions << (conditions.empty() ? "" : " && ")
             << (categorical.size() >= 2 ? "\n          " : "") << distance << " <= " << radius << "[point]) {\n";
    }
    // One hit settles the answer, so the flag is flipped and the remaining balls of the leaf are
    // skipped.
    body << "      valid_domain = " << (punctured ? 0 : 1) << ";\n"
         << "      break;\n"
         << "    }\n"
         << "  }\n"
         << "  if (valid_domain) {\n"
         << "    /* input point is in valid domain */\n"
         << "    " << inner << "(X, incX, F, incF, gradF, ldGradF, options);\n"
         << "  } else {\n"
         << "    /* input point is out of valid domain - fill output with NANs */\n"
         << "    if (F) {\n";
    {
      // The inner block destroys the scope object before the closing brace of the generated if is
      // appended.
      auto scope = codegen::openLoop(body, outputs, "      ");
      while (outputs.nextUnwoundIteration())
        body << outputs.indent << "F[" << outputs.indexExpression() << "*incF] = NAN;\n";
    }
    // The option guard decides whether neighbouring outputs or neighbouring inputs lie ldGradF
    // apart in gradF; the other step is 1. Filling through both steps covers either layout with
    // the same generated loops.
    body << "    }\n"
         << "    if (gradF) {\n"
         << "      const int nextDF = " << hrfOptionGuard(0) << "? ldGradF : 1;\n"
         << "      const int nextDX = " << hrfOptionGuard(0) << "? 1 : ldGradF;\n";
    {
      auto scope = codegen::openLoop(body, outputs, "      ");
      while (outputs.nextUnwoundIteration()) {
        const std::string i = outputs.indexExpression();
        auto nested = codegen::openLoop(body, inputs, outputs.indent);
        while (inputs.nextUnwoundIteration())
          body << inputs.indent << "gradF[" << i << "*nextDF+" << inputs.indexExpression() << "*nextDX] = NAN;\n";
      }
    }
    body << "    }\n"
         << "  }\n";
  } else {
    QV_THROW(ex::NotImplementedException());
  }
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

// Writes a ValidPoint method holding the tree walk and the ball test, then standard methods that
// call the inner model's class only when ValidPoint returns true. Throws for a language other than
// C# and for an inner model that cannot export itself.
void PuncturedBallsFunction::exportModel(AlienCodeGenerator& generator) const {
  if (generator.language() != AlienCodeGenerator::kCSharp)
    QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model supports export to C# only."));
  generator.setDescription("Function with limited domain");
  const auto* alienable = dynamic_cast<const AlienableFunction*>(inner_.get());
  if (!alienable) QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model does not support export to C#."));
  std::string innerClass = "UnlimitedModel";
  // The serialised inner model is handed over as the key of the nested class. A null subgenerator
  // means that there is nothing to write here, though the calls below still use the class name.
  const std::vector<unsigned char> key = codegen::serializeModel(*inner_);
  if (AlienCodeGenerator* nested = generator.createSubgenerator(innerClass, std::vector<char>(key.begin(), key.end())))
    alienable->exportModel(*nested);

  const int64_t d = sizeX();
  const linalg::Vector w = weights();
  // The tree becomes three parallel tables indexed by node. NodeAxis and NodeLeap hold axis and
  // leap for an inner node but the ball range for a leaf, so the tree split at 7 gives NodeAxis 0,
  // 0, 2 and NodeLeap 2, 2, 4.
  std::vector<int64_t> axes, leaps;
  linalg::Vector tests(static_cast<int64_t>(tree_->size()));
  for (std::size_t k = 0; k < tree_->size(); ++k) {
    const NODE& n = (*tree_)[k];
    const bool leaf = std::isnan(n._test);
    tests[static_cast<int64_t>(k)] = n._test;
    axes.push_back(leaf ? n._first : n._last);
    leaps.push_back(leaf ? n._last : n._first);
  }
  int64_t categorical = 0, continuous = 0;
  for (int64_t j = 0; j < d; ++j) (std::isinf(w[j]) ? categorical : continuous) += 1;
  const bool loopForm = categorical == 0 && d > codegen::loopUnwindLimit();
  // The tables the test reads: the radii when some input is continuous, the weights in the
  // loop form only (the unrolled form writes them out).
  model::codegen::CodeStream body;
  // declare() returns text that goes in front of the method's code, so the declarations must be
  // appended before the walk that reads them.
  body << generator.declare("Center", centers().clone(), AlienCodeGenerator::Member, "center of base points",
                            AlienCodeGenerator::Full, "");
  if (continuous > 0)
    body << generator.declare("Radius", radii().clone(), AlienCodeGenerator::Member, "radius of base points", "");
  if (loopForm)
    body << generator.declare("InputNorm", w.clone(), AlienCodeGenerator::Member, "input point normalization data", "");
  body << generator.declare("NodeTest", tests, AlienCodeGenerator::Member, "", "")
       << generator.declare("NodeAxis", indexVector(axes), AlienCodeGenerator::Member, "", "", "int")
       << generator.declare("NodeLeap", indexVector(leaps), AlienCodeGenerator::Member, "", "", "int");
  const bool punctured = mode_ == Punctured;
  // The same walk as in C, over the tables. A NaN in NodeTest ends it, after which NodeAxis and
  // NodeLeap of that node are read as the ball range.
  body << "int node = 0;\n"
       << "\n"
       << "while (!Double.IsNaN(NodeTest[node])) {\n"
       << "  if (X[" << (d < 2 ? std::string("0") : std::string("NodeAxis[node]")) << "] < NodeTest[node]) {\n"
       << "    ++ node; /* left-hand node */\n"
       << "  } else {\n"
       << "    node += NodeLeap[node]; /* right-hand node */\n"
       << "  }\n"
       << "}\n"
       << "\n"
       << "for (int point = NodeAxis[node]; point < NodeLeap[node]; ++ point) {\n";
  if (loopForm) {
    body << "  double test_radius = Radius[point];\n"
         << "  double distance = Math.Abs(Center[point][0] - X[0]) * InputNorm[0];\n"
         << "  for (int j = 1; j < " << d << " && distance <= test_radius; ++ j) {\n"
         << "    distance = BLASX.Hypot(distance, (Center[point][j] - X[j]) * InputNorm[j]);\n"
         << "  }\n"
         << "\n"
         << "  if (distance <= test_radius) {\n";
  } else {
    std::string conditions, distance;
    for (int64_t j = 0; j < d; ++j) {
      if (std::isinf(w[j])) {
        // Each equality brings its own trailing &&, ready for the distance test that follows. When
        // there is no continuous input, the last four characters are cut off again below.
        conditions += (model::codegen::classicFormat("(Center[point][%1%] == X[%1%])") % j).str() + " && ";
        continue;
      }
      // A weight of 1 is left out of the text. A lone continuous input needs an absolute value,
      // while BLASX.Hypot makes the sign irrelevant for several, so the first term of a nest is
      // written without Math.Abs.
      const std::string factor = w[j] == 1.0 ? std::string() : generator.formatDouble(w[j]) + "*";
      if (continuous == 1)
        distance = (model::codegen::classicFormat("%2%Math.Abs(Center[point][%1%] - X[%1%])") % j % factor).str();
      else if (distance.empty())
        distance = (model::codegen::classicFormat("%2%(Center[point][%1%] - X[%1%])") % j % factor).str();
      else
        distance = (model::codegen::classicFormat("BLASX.Hypot(%2%(Center[point][%1%] - X[%1%]), %3%)") % j % factor %
                    distance)
                       .str();
    }
    if (continuous > 0)
      body << "  if (" << conditions << (categorical >= 2 ? "\n      " : "") << distance << " <= Radius[point]) {\n";
    else
      body << "  if (" << conditions.substr(0, conditions.size() - 4) << ") {\n";
  }
  // The generated method returns at the first ball hit, and its last line gives the answer for a
  // point that no ball contains.
  body << "    return " << (punctured ? "false" : "true") << ";\n"
       << "  }\n"
       << "}\n"
       << "\n"
       << "return " << (punctured ? "true" : "false") << ";\n";
  const std::string test = generator.defineMethod({"bool", "ValidPoint", "", "true if input point is in valid domain"},
                                                  {{"double[]", "X", "", "input point"}}, body.str(),
                                                  "Test whether input point is in valid domain", false);
  // The && stops at an invalid point: the method returns false, the inner model is not called, and
  // F and dFdX are not touched by this code.
  const auto call = [&](codegen::StandardMethod kind) {
    return "return " + test + "(X) && " + codegen::standardMethodName(kind, innerClass) + "(X, F, dFdX);\n";
  };
  codegen::generateStandardMethod(codegen::StandardMethod::Calc, generator, call(codegen::StandardMethod::Calc));
  // A function without error prediction still gets a CalcAE method, which just reports failure.
  codegen::generateStandardMethod(codegen::StandardMethod::CalcAE, generator,
                                  dynamic_cast<const SomeFunctionWithErrorPrediction*>(this)
                                      ? call(codegen::StandardMethod::CalcAE)
                                      : std::string("return false;\n"));
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
