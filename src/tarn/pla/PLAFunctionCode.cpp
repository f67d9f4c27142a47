// Source code of the piecewise-linear models: the routine that locates the point through
// the triangulation's own routine and mixes the vertex responses (C99, Octave, C#), and
// the one-input routine that finds the knot interval by bisection.

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/FarFieldCode.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/Loops.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/pla/PLA1DFunction.h"
#include "tarn/pla/PLACode.h"
#include "tarn/pla/PLAFunction.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;

namespace qhull {

// Appends one statement per index in [0, n) to the generated source, either unrolled or inside a
// loop. The callback gets the text of the index, which may be a number or an expression in the
// loop variable, so it must paste that text into the statement and not interpret it. The callers
// for C declare the loop variable themselves.
void eachIndex(std::ostream& out, const std::string& variable, int64_t n, const std::string& indent, bool csharp,
               const std::function<std::string(const std::string&)>& statement) {
  if (csharp) {
    codegen::CSIncrementalLoop loop(variable, 0, n, 1, codegen::LoopUnwind::Auto);
    // The scope object is held in a named variable so that it outlives the statements written into
    // the loop; as a temporary it would end before the first of them.
    auto scope = codegen::openLoop(out, loop, indent);
    while (loop.nextUnwoundIteration()) out << loop.indent << statement(loop.indexExpression());
    return;
  }
  CCodeTemplates::IncrementalLoop loop(variable, 0, n, 1, CCodeTemplates::LoopUnwindMode{});
  auto scope = codegen::openLoop(out, loop, indent);
  while (loop.nextUnwoundIteration()) out << loop.indent << statement(loop.indexExpression());
}

}  // namespace qhull

namespace {

// Ends the export for every generator language other than C#. Both exportModel methods call it
// first, before they touch the generator.
[[noreturn]] void csharpOnly() {
  QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model supports export to C# only."));
}

// The stride constants of the C routines' gradient layout.
void gradientStrides(std::ostream& b) {
  // Exactly one of the two strides is ldGradF and the other is 1, chosen at run time of the
  // generated routine from its options. With ldGradF = 5, the derivative of output 2 by input 1 is
  // at 2*5 + 1 = 11 in the F-major layout and at 2 + 1*5 = 7 in the other. Later statements must
  // index gradF only through nextDF and nextDX, or they hold for one layout only.
  const std::string fMajor = CCodeTemplates::optionsDefaultOnCondition("_gradientMatrixFMajor");
  b << "  const int nextDF = " << fMajor
    << "? ldGradF : 1; /* distance between dF[i+1]/dX[j] and dF[i]/dX[j] elements of derivatives matrix */\n";
  b << "  const int nextDX = " << fMajor
    << "? 1 : ldGradF; /* distance between dF[i]/dX[j+1] and dF[i]/dX[j] elements of derivatives matrix */\n";
}

}  // namespace

// Collects what the far-field code generators need. C#, C99 and Octave all take their description
// from here, so the three languages share one limit, one scale and one list of used inputs.
codegen::FarField PLAFunction::farField() const {
  const qhull::Delaunay& t = *triangulation_;
  codegen::FarField field;
  field.inputs = inputCount_;
  field.outputs = responses_.cols;
  field.limit = kFarField;
  // The list stays empty when the effective inputs are all inputs in their order. Otherwise it
  // names them in triangulation order, so entry j belongs to coordinate j.
  if (!allInputsInOrder())
    for (int64_t j = 0; j < effectiveInputs_.size; ++j) field.used.push_back(effectiveInputs_[j]);
  // The scale grows to the largest absolute bound of the triangulation over its coordinates.
  // Bounds of [-3, 2] and [0, 7] raise it to 7, unless it already starts higher.
  for (int64_t j = 0; j < t.dimension(); ++j)
    field.scale = std::max({field.scale, std::fabs(t.lowerBound()[j]), std::fabs(t.upperBound()[j])});
  return field;
}

// Exports two layers: CalcAt evaluates through the simplex, and Calc runs the far-field code first
// and falls through to CalcAt for the remaining points.
void PLAFunction::exportModel(AlienCodeGenerator& generator) const {
  if (generator.language() != AlienCodeGenerator::kCSharp) csharpOnly();
  generator.setDescription("Piecewise-linear approximation");
  // CalcAt has to be defined first, because the body of Calc and the far-field code are both built
  // around the method name returned here.
  const std::string at = exportCalcAt(generator);
  codegen::generateStandardMethod(codegen::StandardMethod::Calc, generator,
                                  codegen::farFieldCSharp(farField(), at) + "return " + at + "(X, F, dFdX);\n");
  // The model gives no accuracy estimate, so the exported CalcAE reports false for every point.
  codegen::generateStandardMethod(codegen::StandardMethod::CalcAE, generator, "return false;\n");
}

// Builds the body of CalcAt as text: gather the effective inputs, answer NaN, find the simplex,
// then mix the response rows of its d + 1 vertices. The loops over vertices and coordinates run
// here and are written out in full; only the loop over outputs may survive as a loop in the
// generated code. Returns the name of the defined method.
std::string PLAFunction::exportCalcAt(AlienCodeGenerator& generator) const {
  using G = AlienCodeGenerator;
  const qhull::Delaunay& t = *triangulation_;
  const int64_t d = t.dimension(), nX = inputCount_, nF = responses_.cols;
  // The search mode is fixed at export time: it goes into the search routine, and the generated
  // method has no argument for it.
  const std::string find = t.writeCSharp(mode_, generator, "findSimplex");
  model::codegen::CodeStream b;
  b << generator.declare("responses", responses_, G::Member, "", G::Full, "");
  // The point is reordered to triangulation coordinates. Effective inputs {2, 0} give terms = {
  // X[2], X[0], 1.0 }; the loop leaves a trailing comma that the intercept term completes.
  b << "double[] terms = { ";
  for (int64_t j = 0; j < d; ++j) b << "X[" << effectiveInputs_[j] << "], ";
  b << "1.0 }; /* variable inputs extended with the intercept term */\n";
  // No simplex holds a NaN input: its values and every derivative are NaN.
  b << "if (";
  for (int64_t j = 0; j < d; ++j) b << (j ? " || " : "") << "Double.IsNaN(terms[" << j << "])";
  // With no coordinates the condition would be empty and would not compile, hence the literal
  // false. A NaN input returns true with NaN results, unlike a point outside the hull, which
  // returns false below.
  b << (d == 0 ? "false" : "") << ") {\n  if (F != null) {\n    BLASX.fill(F, Double.NaN);\n  }\n"
    << "  BLASX.initialize(" << nX << ", dFdX, Double.NaN);\n  return true;\n}\n";
  // A simplex in d dimensions has d + 1 vertices, hence the sizes. The rows of dCdX start as null,
  // so the search routine has to supply them before the gradient statements read them.
  b << "int[] V = new int[" << d + 1 << "];\ndouble[] C = new double[" << d + 1 << "];\ndouble[][] dCdX = new double["
    << d + 1 << "][];\n";
  b << "int isimplex = " << find << "(terms, " << generator.formatDouble(qhull::Delaunay::kTolerance)
    << ", V, C, dCdX);\n";
  // This return comes before any write to F or dFdX, so the caller's arrays keep their former
  // contents.
  b << "if (isimplex < 0) {\n  /* The input point given is out of convex hull. */\n  return false;\n}\n";
  b << "if (F != null) {\n";
  // Each output is the sum over the vertices of response times barycentric coordinate. Responses
  // 1, 3, 5 with coordinates 0.5, 0.25, 0.25 give 0.5 + 0.75 + 1.25 = 2.5. The first term is
  // written apart so that the sum does not start with a plus sign.
  qhull::eachIndex(b, "i", nF, "  ", true, [&](const std::string& k) {
    std::string s = "F[" + k + "] = responses[V[0]][" + k + "] * C[0]";
    for (int64_t v = 1; v <= d; ++v)
      s += " + responses[V[" + std::to_string(v) + "]][" + k + "] * C[" + std::to_string(v) + "]";
    return s + ";\n";
  });
  // Clearing the whole gradient first gives the inputs that are not effective their zero
  // derivative, and gives the += statements below a defined start.
  b << "}\nif (dFdX != null) {\n  BLASX.initialize(" << nX << ", dFdX, 0.0);\n";
  for (int64_t j = 0; j < d; ++j) {
    // J is the coordinate in the triangulation and M the column of the full input it came from.
    // With effective inputs {2, 0}, coordinate 0 feeds gradient column 2. Swapping the two would
    // go unnoticed while all inputs are effective in order.
    const std::string J = std::to_string(j), M = std::to_string(effectiveInputs_[j]);
    qhull::eachIndex(b, "i", nF, "  ", true, [&](const std::string& k) {
      std::string s = "dFdX[" + k + "][" + M + "] += responses[V[0]][" + k + "] * dCdX[0][" + J + "]";
      // The responses are constant within a simplex, so the derivative of the mix needs only the
      // derivatives of the barycentric coordinates.
      for (int64_t v = 1; v <= d; ++v)
        s += " + responses[V[" + std::to_string(v) + "]][" + k + "] * dCdX[" + std::to_string(v) + "][" + J + "]";
      return s + ";\n";
    });
  }
  b << "}\nreturn true;\n";
  return generator.defineMethod({"bool", "CalcAt", "", ""}, codegen::standardMethodArguments(), b.str(),
                                "piecewise-linear approximation at a point without infinite inputs", false);
}

// Writes the outer routine around a nested one for ordinary points. Mode 1 produces Octave code
// that handles a matrix with one point per column; the other accepted modes produce C99 code for
// one point with strides.
std::string PLAFunction::writeHRF(HRFWriter& writer) const {
  if (writer.mode != 1 && !writer.isC99()) QV_THROW(ex::NotImplementedException());
  const std::string at =
      writer.writeNestedFunction("piecewiseLinearApproximationAt", [this](HRFWriter& w) { return writeCalcAtHRF(w); });
  writer.declareStandardArguments(inputCount_, responses_.cols);
  writer.setFunctionDescription("Piecewise-linear approximation");
  model::codegen::CodeStream b;
  if (writer.mode == 1) {
    // In Octave the nested routine fills the output for all columns first and the far-field code
    // follows it. In C99 the order is reversed: the far-field code stands before the call for the
    // ordinary point.
    b << "  output = " << at << "(input);\n" << codegen::farFieldOctave(farField(), at);
  } else {
    // The accuracy stub is left out when the writer is in its nested mode; writeCalcAtHRF and the
    // one-input model apply the same test.
    if (writer.mode != writer.nestedWriterMode())
      b << writer.noAccuracyEstimateStub(inputCount_, responses_.cols) << "\n";
    b << codegen::farFieldC99(farField(), at) << "  " << at << "(X, incX, F, incF, gradF, ldGradF, options);\n";
  }
  writer.setFunctionBody(b.str());
  return writer.finishFunction();
}

// Writes the nested routine that evaluates through the simplex. The C99 branch follows the same
// steps as exportCalcAt but reports a point without simplex by NaN, since the routine has no
// return value to signal it.
std::string PLAFunction::writeCalcAtHRF(HRFWriter& writer) const {
  const qhull::Delaunay& t = *triangulation_;
  const int64_t d = t.dimension(), nX = inputCount_, nF = responses_.cols;
  writer.declareStandardArguments(nX, nF);
  writer.setFunctionDescription("Piecewise-linear approximation at a point without infinite inputs");
  // A local copy lets the lambda capture the mode by value instead of capturing this.
  const qhull::Delaunay::SearchMode mode = mode_;
  const std::string find =
      writer.writeNestedFunction("findSimplex", [&t, mode](HRFWriter& w) { return t.writeHRF(mode, w); });
  const std::string R = writer.declareConstant("responses", responses_, 0, nullptr);
  const std::string tol = writer.formatDouble(qhull::Delaunay::kTolerance, 0);
  model::codegen::CodeStream b;
  if (writer.mode == 1) {
    std::string rows = ":";
    if (!allInputsInOrder()) {
      rows = "[";
      // Octave counts from 1, so effective inputs {2, 0} select the rows [3, 1]. The order
      // matters, as row j of the selection becomes coordinate j.
      for (int64_t j = 0; j < d; ++j) rows += (j ? ", " : "") + std::to_string(effectiveInputs_[j] + 1);
      rows += "]";
    }
    b << "  assert(size(input,1) == " << nX << ");\n";
    b << "  [vertices, bcoords] = " << find << "(input(" << rows << ",:), " << tol << ");\n";
    b << "  nx = size(input,2);\n  output = zeros(" << nF << ", nx);\n";
    // A first vertex index that is not positive marks a column without simplex, and its whole
    // output column becomes NaN. For the rest, the transposed response rows form an outputs by d +
    // 1 matrix, and its product with the coordinates is one output column.
    b << "  for i=[1:nx]\n    simplex = vertices(:, i);\n    if simplex(1) > 0\n      output(:,i) = " << R
      << "(simplex, :)' * bcoords(:, i);\n    else\n      output(:,i) = nan;\n    endif\n  endfor\n";
  } else {
    // The arrays have fixed sizes known at generation time, so the routine needs no allocation: d
    // + 1 entries for terms, vertices and coordinates, and d + 1 rows of d derivatives.
    b << "  /* input point extended with intercept term */\n  double terms[" << d + 1 << "];\n  int vertices[" << d + 1
      << "];\n";
    b << "  /* barycentric coordinates of the input point in the simplex found */\n  double bcoord[" << d + 1 << "];\n";
    b << "  /* partial derivatives of barycentric coordinates w.r.t the input point coordinates in the simplex found "
         "*/\n  double bcoordGrad["
      << d + 1 << "][" << d << "];\n";
    // The strides must be declared before the NaN branch as well as the gradient branch, since
    // both use them.
    gradientStrides(b);
    b << "  int isimplex;\n";
    // A loop over the outputs uses a counter i declared here, while up to the unwind limit the
    // statements are written out and i would be an unused variable.
    if (nF > CCodeTemplates::loopUnwindLimit()) b << "  int i;\n";
    b << "  if (!F && !gradF) {\n    return;\n  }\n";
    if (writer.mode != writer.nestedWriterMode()) b << writer.noAccuracyEstimateStub(nX, nF) << "\n";
    // Only the effective inputs are read, each through the caller's stride. With incX = 3,
    // effective input 2 comes from X[6].
    for (int64_t j = 0; j < d; ++j) b << "  terms[" << j << "] = X[incX * " << effectiveInputs_[j] << "];\n";
    b << "  terms[" << d << "] = 1.;\n";
    // No simplex holds a NaN input: its values and derivatives are NaN.
    b << "  isimplex = (" << CCodeTemplates::optionsFlagCondition();
    // A value differs from itself only when it is NaN. The test short-circuits to -1 without a
    // search, which leaves vertices and bcoord unset; the NaN branch does not read them.
    for (int64_t j = 0; j < d; ++j) b << " || terms[" << j << "] != terms[" << j << "]";
    // The search gets a null pointer in place of bcoordGrad when no gradient is wanted. The
    // gradient block below is guarded by the same gradF test, so it does not read unset
    // derivatives.
    b << ") ? -1 : " << find << "(terms, " << tol << ", vertices, bcoord, (gradF ? bcoordGrad : 0));\n";
    b << "  if (isimplex < 0) {\n    /* The input point given is out of convex hull. Or it's accuracy evaluation "
         "call. */\n    aux_fillnan("
      << nF << ", " << nX << ", F, incF, gradF, nextDF, nextDX);\n  } else {\n";
    b << "    if (F) {\n";
    qhull::eachIndex(b, "i", nF, "    ", false, [&](const std::string& k) {
      std::string s = "  F[incF*" + k + "] = " + R + "[vertices[0]][" + k + "] * bcoord[0]";
      for (int64_t v = 1; v <= d; ++v)
        s += " + " + R + "[vertices[" + std::to_string(v) + "]][" + k + "] * bcoord[" + std::to_string(v) + "]";
      return s + ";\n";
    });
    b << "    }\n    if (gradF) {\n";
    // Unlike the C# code, nothing clears gradF beforehand, so this loop runs over all inputs and
    // assigns every column, including those of inputs without influence.
    for (int64_t m = 0; m < nX; ++m) {
      // Inverts the effective input list: j becomes the triangulation coordinate fed by input m,
      // or stays -1 if there is none. For effective inputs {2, 0} and three inputs, m = 0 gives 1,
      // m = 1 gives -1 and m = 2 gives 0.
      int64_t j = -1;
      for (int64_t q = 0; q < d; ++q)
        if (effectiveInputs_[q] == m) j = q;
      const std::string M = std::to_string(m), J = std::to_string(j);
      qhull::eachIndex(b, "i", nF, "    ", false, [&](const std::string& k) {
        std::string s = "  gradF[nextDF*" + k + " + nextDX*" + M + "] = ";
        // This return must precede the use of J, which holds the text "-1" for such an input.
        if (j < 0) return s + "0.;\n";
        s += R + "[vertices[0]][" + k + "] * bcoordGrad[0][" + J + "]";
        for (int64_t v = 1; v <= d; ++v)
          s += " + " + R + "[vertices[" + std::to_string(v) + "]][" + k + "] * bcoordGrad[" + std::to_string(v) + "][" +
               J + "]";
        return s + ";\n";
      });
    }
    b << "    }\n  }\n";
  }
  writer.setFunctionBody(b.str());
  return writer.finishFunction();
}

namespace {

// Whether the knot spacing asks for the overflow-safe reciprocal scaling of the slopes.
bool safeScaling(const linalg::Vector& knots) {
  // Starting from infinity makes a single knot answer true. That has no effect, because the code
  // written for one knot has no slope to scale.
  double smallest = std::numeric_limits<double>::infinity();
  for (int64_t i = 1; i < knots.size; ++i) smallest = std::min(smallest, knots[i] - knots[i - 1]);
  // The limits are the smallest normal double and, up to rounding, its reciprocal. Below the
  // first, 1/dX can overflow; above the second, 1/dX drops below the normal range. Knots 0, 1, 3
  // have smallest spacing 1 and keep the plain division.
  return smallest < 2.2250738585072014e-308 || smallest > 4.49423283715579e+307;
}

}  // namespace

// Writes Calc as a range test, a bisection for the knot interval and a linear interpolation. The
// number of knots and outputs is known here, so the special cases are settled during export and
// only the matching variant appears in the C# source. No far-field code is needed, as infinite
// inputs lie beyond any finite knot.
void PLA1DFunction::exportModel(AlienCodeGenerator& generator) const {
  if (generator.language() != AlienCodeGenerator::kCSharp) csharpOnly();
  using G = AlienCodeGenerator;
  generator.setDescription("Piecewise-linear approximation");
  const int64_t n = knots_.size, nX = inputCount_, nF = values_.cols;
  const bool safe = safeScaling(knots_);
  const std::string x = "X[" + std::to_string(effectiveInput_) + "]", N1 = std::to_string(n - 1);
  model::codegen::CodeStream b;
  b << generator.declare("Knots", knots_, G::Member, "", "");
  if (nF == 1)
    b << generator.declare("Values", values_.col(0).clone(), G::Member, "", "");
  else
    b << generator.declare("Values", values_, G::Member, "", G::Full, "");
  // A NaN input fails the range test like an input outside the knots.
  b << "if (!(" << x << " >= Knots[0] && " << x << " <= Knots[" << N1 << "])) {\n  return false;\n}\n";
  // The start value is the last interval. It is the final answer when the input equals the last
  // knot, because the bisection is then skipped.
  b << "int activeInterval = " << (n < 2 ? 0 : n - 2) << ";\n";
  // The bisection keeps Knots[leftBound] <= x, with x below the knot at rightBound or rightBound =
  // n. For knots 0, 1, 2, 3 and x = 1.5 the middle 2 lowers rightBound to 2, the middle 1 raises
  // leftBound to 1, and the next middle is 1 again, which ends the loop with interval 1. As x is
  // below the last knot, the result is at most n - 2 and activeInterval + 1 stays a valid index.
  b << "if (" << x << " < Knots[" << N1 << "]) {\n  for (int leftBound = 0, rightBound = " << n
    << "; (activeInterval = (leftBound + rightBound) / 2) > leftBound;) {\n    if (" << x
    << " >= Knots[activeInterval]) {\n      leftBound = activeInterval;\n    } else {\n      rightBound = "
       "activeInterval;\n    }\n  }\n}\n";
  const std::string E = std::to_string(effectiveInput_);
  // This split must match the declaration of Values above: one output is stored as a flat array,
  // so elements are Values[k] here and rows Values[k] in the branches below.
  if (nF == 1) {
    if (n == 1)
      b << "if (" << x << " == Knots[activeInterval]) {\n  /* Exact value found. No gradient due to discontinuity. */\n"
        << "  if (F != null) {\n    F[0] = Values[activeInterval];\n  }\n  if (dFdX != null) {\n    BLASX.initialize("
        << nX << ", dFdX, 0.0);\n    dFdX[0][" << E << "] = Double.NaN;\n  }\n  return true;\n}\n";
    else
      b << "/* Perform linear interpolation */\ndouble dX = Knots[activeInterval + 1] - Knots[activeInterval];\n"
        << "if (F != null) {\n  double dX_left = (" << x << " - Knots[activeInterval]) / dX;\n"
        << "  double dX_right = (Knots[activeInterval + 1] - " << x << ") / dX;\n"
        << "  F[0] = Values[activeInterval] * dX_right + Values[activeInterval + 1] * dX_left;\n}\n"
        << "if (dFdX != null) {\n  BLASX.initialize(" << nX << ", dFdX, 0.0);\n"
        << (safe ? "  dFdX[0][" + E +
                       "] = (Values[activeInterval + 1] - Values[activeInterval]);\n  BLASX.drscl(1, dX, "
                       "dFdX[0]);\n"
                 : "  dFdX[0][" + E + "] = (Values[activeInterval + 1] - Values[activeInterval]) / dX;\n")
        << "}\n";
  } else if (n == 1) {
    // After the range test a single knot leaves only inputs equal to it, so the answer is its row
    // of values. The derivative by the effective input is NaN and by the others zero.
    b << "if (" << x << " == Knots[activeInterval]) {\n  /* Exact value found. No gradient due to discontinuity. */\n"
      << "  double[] Y = Values[activeInterval];\n  if (F != null) {\n";
    qhull::eachIndex(b, "i", nF, "    ", true, [](const std::string& k) { return "F[" + k + "] = Y[" + k + "];\n"; });
    b << "  }\n  if (dFdX != null) {\n    BLASX.initialize(" << nX << ", dFdX, 0.0);\n";
    qhull::eachIndex(b, "i", nF, "    ", true,
                     [&](const std::string& k) { return "dFdX[" + k + "][" + E + "] = Double.NaN;\n"; });
    b << "  }\n  return true;\n}\n";
  } else {
    // dX_left is the relative distance from the left knot and therefore weights the right values,
    // and dX_right the reverse. Knots 1 and 3 with values 10 and 20 at x = 1.5 give dX_left = 0.25
    // and dX_right = 0.75, so F = 7.5 + 5 = 12.5, with slope 10 / 2 = 5.
    b << "/* Perform linear interpolation */\ndouble dX = Knots[activeInterval + 1] - Knots[activeInterval];\n"
      << "double[] Y_left = Values[activeInterval];\ndouble[] Y_right = Values[activeInterval + 1];\n"
      << "if (F != null) {\n  double dX_left = (" << x << " - Knots[activeInterval]) / dX;\n"
      << "  double dX_right = (Knots[activeInterval + 1] - " << x << ") / dX;\n";
    qhull::eachIndex(b, "i", nF, "  ", true, [](const std::string& k) {
      return "F[" + k + "] = Y_left[" + k + "] * dX_right + Y_right[" + k + "] * dX_left;\n";
    });
    b << "}\nif (dFdX != null) {\n  BLASX.initialize(" << nX << ", dFdX, 0.0);\n";
    if (safe) {
      // The gradient is an array of rows per output, so one input's derivatives are not
      // contiguous. They are collected in a temporary array, divided by dX there in one call and
      // then copied into their column.
      b << "  double[] dFdX" << E << " = new double[" << nF << "];\n";
      qhull::eachIndex(b, "i", nF, "  ", true, [&](const std::string& k) {
        return "dFdX" + E + "[" + k + "] = (Y_right[" + k + "] - Y_left[" + k + "]);\n";
      });
      b << "  BLASX.drscl(" << nF << ", dX, dFdX" << E << ");\n";
      qhull::eachIndex(b, "i", nF, "  ", true, [&](const std::string& k) {
        return "dFdX[" + k + "][" + E + "] = dFdX" + E + "[" + k + "];\n";
      });
    } else {
      qhull::eachIndex(b, "i", nF, "  ", true, [&](const std::string& k) {
        return "dFdX[" + k + "][" + E + "] = (Y_right[" + k + "] - Y_left[" + k + "]) / dX;\n";
      });
    }
    b << "}\n";
  }
  b << "return true;\n";
  codegen::generateStandardMethod(codegen::StandardMethod::Calc, generator, b.str());
  codegen::generateStandardMethod(codegen::StandardMethod::CalcAE, generator, "return false;\n");
}

// Writes the same model for Octave, over a matrix of points, and for C99, for one point. The
// Octave code computes values only; the C99 code also fills the gradient.
std::string PLA1DFunction::writeHRF(HRFWriter& writer) const {
  if (writer.mode != 1 && !writer.isC99()) QV_THROW(ex::NotImplementedException());
  const int64_t n = knots_.size, nX = inputCount_, nF = values_.cols;
  writer.declareStandardArguments(nX, nF);
  writer.setFunctionDescription("Piecewise-linear approximation");
  const std::string K = writer.declareConstant("knots", knots_, 0, nullptr);
  const std::string V = writer.declareConstant("values", values_, 0, nullptr);
  const bool safe = safeScaling(knots_);
  model::codegen::CodeStream b;
  if (writer.mode == 1) {
    const std::string j = std::to_string(effectiveInput_ + 1);
    b << "  assert(size(input,1) == " << nX << ");\n";
    if (n == 1) {
      // One knot: its values where the input equals it, NaN elsewhere.
      b << "  output = repmat(" << V << "(1, :)', 1, size(input,2));\n";
    } else {
      // lookup gives 0 below the first knot and n from the last knot on. Clamping to [1, n - 1]
      // keeps idx + 1 a valid index: with n = 4, 0 becomes 1 and 4 becomes 3. Columns outside the
      // knots get a placeholder value that the last statement replaces.
      b << "  idx = lookup(" << K << "', input(" << j << ",:));\n  idx(idx < 1) = 1;\n  idx(idx > " << n - 1
        << ") = " << n - 1 << ";\n";
      b << "  delta = " << K << "(idx + 1) - " << K << "(idx);\n";
      // The weights form one row with an entry per point. Repeating it for each output gives it
      // the shape of the transposed value rows, so the products below work element by element.
      b << "  dX_left = repmat((input(" << j << ",:) - " << K << "(idx)') ./ delta', " << nF << ", 1);\n";
      b << "  dX_right = repmat((" << K << "(idx + 1)' - input(" << j << ",:)) ./ delta', " << nF << ", 1);\n";
      b << "  output = " << V << "(idx, :)' .* dX_right + " << V << "(idx + 1,:)' .* dX_left;\n";
    }
    // The mask is the negation of the inside test, not a test for outside, so a NaN input, for
    // which both comparisons are false, is also set to NaN. It has to come after the output is
    // assigned.
    b << "  output(:, ~((" << K << "(1) <= input(" << j << ",:)) & (" << K << "(" << n << ") >= input(" << j
      << ",:)))) = NaN;\n";
  } else {
    const std::string x = effectiveInput_ == 0 ? "X[0]" : "X[" + std::to_string(effectiveInput_) + "*incX]";
    const std::string E = std::to_string(effectiveInput_);
    gradientStrides(b);
    if (nF > CCodeTemplates::loopUnwindLimit()) b << "  int i;\n";
    b << "  if(0 == gradF && 0 == F) {\n    return;\n  }\n";
    if (writer.mode != writer.nestedWriterMode()) b << writer.noAccuracyEstimateStub(nX, nF) << "\n";
    // A NaN input fails the range test like an input outside the knots.
    b << "  if (!(" << x << " >= " << K << "[0] && " << x << " <= " << K << "[" << n - 1 << "])) {\n    aux_fillnan("
      << nF << ", " << nX << ", F, incF, gradF, nextDF, nextDX);\n  } else {\n";
    // Start value and bisection follow the C# version: the last interval serves an input equal to
    // the last knot, and with one knot the search is skipped because no accepted input is below
    // it.
    b << "    int activeInterval = " << (n < 2 ? 0 : n - 2) << ";\n";
    b << "    if (" << x << " < " << K << "[" << n - 1 << "]) {\n      int leftBound = 0, rightBound = " << n
      << ";\n      while ((activeInterval = (leftBound + rightBound) / 2) > leftBound) {\n        if (" << x
      << " >= " << K << "[activeInterval]) {\n          leftBound = activeInterval;\n        } else {\n"
      << "          rightBound = activeInterval;\n        }\n      }\n    }\n";
    if (n == 1) {
      b << "    if (" << x << " == " << K << "[activeInterval]) {\n      /* Exact value found. No gradient due to "
        << "discontinuity. */\n      if (F) {\n";
      qhull::eachIndex(b, "i", nF, "        ", false, [&](const std::string& k) {
        return "F[" + k + " * incF] = " + V + "[activeInterval][" + k + "];\n";
      });
      b << "      }\n      if (gradF) {\n";
      // Every gradient column is assigned here because the routine does not clear gradF first: NaN
      // for the effective input, zero for the others.
      for (int64_t m = 0; m < nX; ++m)
        qhull::eachIndex(b, "i", nF, "        ", false, [&](const std::string& k) {
          return "gradF[" + k + " * nextDF + " + std::to_string(m) +
                 " * nextDX] = " + (m == effectiveInput_ ? "doubleQNAN()" : "0.0") + ";\n";
        });
      b << "      }\n      return;\n    }\n";
    } else {
      b << "    /* Perform linear interpolation */\n    const double dX = " << K << "[activeInterval + 1] - " << K
        << "[activeInterval];\n    if (F) {\n      const double dX_left = (" << x << " - " << K
        << "[activeInterval]) / dX;\n      const double dX_right = (" << K << "[activeInterval + 1] - " << x
        << ") / dX;\n";
      qhull::eachIndex(b, "i", nF, "      ", false, [&](const std::string& k) {
        return "F[" + k + " * incF] = " + V + "[activeInterval][" + k + "] * dX_right + " + V +
               "[activeInterval + 1][" + k + "] * dX_left;\n";
      });
      b << "    }\n    if (gradF) {\n";
      // Both the zero columns and the slope column are written in this loop. In the safe variant
      // the slope column receives only the difference of the values, and the division by dX is
      // still to be done.
      for (int64_t m = 0; m < nX; ++m)
        qhull::eachIndex(b, "i", nF, "      ", false, [&](const std::string& k) {
          const std::string at = "gradF[" + std::to_string(m) + " * nextDX + " + k + " * nextDF] = ";
          if (m != effectiveInput_) return at + "0.;\n";
          return at + "(" + V + "[activeInterval + 1][" + k + "] - " + V + "[activeInterval][" + k + "])" +
                 (safe ? "" : " / dX") + ";\n";
        });
      // Completes that division in place after the loop has written all differences. The start
      // gradF + E * nextDX and the step nextDF walk exactly the effective input's column, in
      // either layout.
      if (safe) b << "      aux_drscl(" << nF << ", dX, gradF+" << E << " * nextDX, nextDF);\n";
      b << "    }\n";
    }
    b << "  }\n";
  }
  writer.setFunctionBody(b.str());
  return writer.finishFunction();
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
