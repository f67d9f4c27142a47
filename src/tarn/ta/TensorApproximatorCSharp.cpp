// The tensor approximator as generated C#: one method per factor object, the contraction
// of each block's coefficients with the regressors, and, with categorical inputs, one
// method per class with the dispatch on the point's categorical values.

#include "tarn/codegen/CodeStream.h"
#include "tarn/ta/TensorApproximator.h"

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/FarFieldCode.h"
#include "tarn/codegen/LinearTransforms.h"
#include "tarn/codegen/StandardMethods.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace TA {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using linalg::Vector;
using model::codegen::classicFormat;

namespace {

std::string str(int64_t v) { return std::to_string(v); }

}  // namespace

// The emitted text is a loop nest with the last axis outermost and axis 0 innermost. Each accumN
// holds the sum over the axes below N at fixed indices of the later axes, so every level
// multiplies a finished partial sum by one regressor. The text relies on locals set up by
// exportModel: the calculatedRegressors arrays, nonzeroLength, and nonzeroBegin already multiplied
// by the stride.
void TensorApproximator::writeContractionCS(std::ostream& s, bool withGradient, const std::vector<int64_t>& ld,
                                            const std::string& A, int64_t output,
                                            const std::vector<AxisLoopInfo>& info) const {
  const int64_t d = static_cast<int64_t>(factorInputs_.size());
  std::vector<DerivativeTerms> terms;
  std::set<int64_t> outside;
  if (withGradient) collectDerivativeTerms(terms, outside);
  std::string R = "  ";
  for (int64_t a = 0; a < d; ++a)
    s << R << (classicFormat("double[] calculatedRegressors%1% = calculatedRegressors[%1%];\n") % a);
  if (withGradient)
    for (int64_t a = 0; a < d; ++a)
      s << R
        << (classicFormat("double[][] calculatedRegressorsGradient%1% = calculatedRegressorsGradient[%1%];\n") % a);
  s << "\n";
  // Gradient arrays are indexed by model input, not by position in the axis, so their length is
  // the highest input of the terms plus one: inputs 0 and 3 give length 4, with slots 1 and 2
  // unused. It reads terms, which is filled only when withGradient is set.
  auto largestInput = [&](int64_t a) {
    int64_t top = -1;
    for (const int64_t e : terms[static_cast<std::size_t>(a)].inputs) top = std::max(top, e);
    return top + 1;
  };
  // The common stride is used where the blocks agree; -1 means that they differ, and then the
  // stride of this block's own layout applies.
  auto stride = [&](int64_t a) {
    const int64_t x = info[static_cast<std::size_t>(a)].leadingDimension;
    return x == -1 ? ld[static_cast<std::size_t>(a)] : x;
  };
  // Opens one scope per axis above 0. accum and grad of a level are declared just before its loop,
  // inside the loops of the later axes, so they start from zero for each combination of those
  // axes.
  for (int64_t a = d - 1; a >= 1; --a) {
    const AxisLoopInfo& x = info[static_cast<std::size_t>(a)];
    s << R << "double accum" << (a + 1) << " = 0.0;\n";
    if (withGradient) s << R << (classicFormat("double[] grad%1% = new double[%2%];\n") % (a + 1) % largestInput(a));
    // A dense axis starts at its first regressor, so nothing is added. Otherwise the window start
    // is added as it stands, because the caller has already turned it into a coefficient offset.
    const std::string add = x.dense ? "" : " + nonzeroBegin[" + str(a) + "]";
    const std::string base = a == d - 1 ? "0" : "offset" + str(a + 1);
    // A single active regressor needs no loop, but a plain block with a constant index keeps the
    // names i and offset valid and the brace count the same, so the closing pass below treats both
    // forms alike.
    if (x.maxActiveCount == 1) {
      s << R << "{\n"
        << R << "  const int i" << a << " = 0;\n"
        << R << "  int offset" << a << " = " << base << add << ";\n";
    } else {
      s << R << "for (int i" << a << " = 0, offset" << a << " = " << base << add << "; i" << a << " < "
        << (x.fixedTripCount ? str(x.maxActiveCount) : "nonzeroLength[" + str(a) + "]") << "; ++ i" << a << ", offset"
        << a << " += " << stride(a) << ") {\n";
    }
    R += "  ";
  }
  // Axis 0 has no scope of its own: its sum is emitted straight into the innermost body. With one
  // axis there is no enclosing loop and hence no offset1 to start from.
  const AxisLoopInfo& x0 = info[0];
  const int64_t s0 = stride(0);
  s << R << "int offset0 = " << (d == 1 ? "0" : "offset1") << (x0.dense ? "" : " + nonzeroBegin[0]") << ";\n";
  // A fixed count is unrolled into one expression with the strides folded into constants: four
  // regressors at stride 1 read offset0 + 0 to offset0 + 3. Otherwise the count is known only at
  // run time, from nonzeroLength[0].
  if (x0.fixedTripCount) {
    s << R << "double accum1 = ";
    for (int64_t k = 0; k < x0.maxActiveCount; ++k)
      s << (k ? "\n" + R + "              + " : "") << A << "[offset0 + " << s0 * k << "] * calculatedRegressors0[" << k
        << "]";
    s << ";\n";
  } else {
    s << R << "double accum1 = 0.0;\n"
      << R << "for (int k = 0; k < nonzeroLength[0]; ++ k) {\n"
      << R << "  accum1 += " << A << "[offset0 + " << s0 << " * k] * calculatedRegressors0[k];\n"
      << R << "}\n";
  }
  if (withGradient) {
    s << R << (classicFormat("double[] grad1 = new double[%1%];\n") % largestInput(0));
    const DerivativeTerms& t = terms[0];
    // A derivative by an input of axis 0 is the same sum as accum1 with the regressors replaced by
    // their derivatives; p selects the input's column within the axis and e its slot among the
    // model inputs.
    for (std::size_t k = 0; k < t.inputs.size(); ++k) {
      const int64_t e = t.inputs[k], p = t.localPositions[k];
      if (x0.fixedTripCount) {
        s << R << "grad1[" << e << "] = ";
        for (int64_t q = 0; q < x0.maxActiveCount; ++q)
          s << (q ? "\n" + R + "               + " : "") << A << "[offset0 + " << s0 * q
            << "] * calculatedRegressorsGradient0[" << q << "][" << p << "]";
        s << ";\n";
      } else {
        s << R << "grad1[" << e << "] = 0.0;\n"
          << R << "for (int k = 0; k < nonzeroLength[0]; ++ k) {\n"
          << R << "  grad1[" << e << "] += " << A << "[offset0 + " << s0 << " * k] * calculatedRegressorsGradient0[k]["
          << p << "];\n"
          << R << "}\n";
      }
    }
  }
  // Closes the scopes from the inside out, so a runs upwards here while the opening loop ran
  // downwards. The update must come before the brace, where accum and grad of the level below are
  // complete and still in scope.
  for (int64_t a = 1; a < d; ++a) {
    s << R << (classicFormat("accum%2% += accum%1% * calculatedRegressors%1%[i%1%];\n") % a % (a + 1));
    if (withGradient) {
      const DerivativeTerms& t = terms[static_cast<std::size_t>(a)];
      for (std::size_t k = 0; k < t.inputs.size(); ++k) {
        // Only one factor of the product depends on a given input. For an input of a lower axis
        // the derivative already sits in the grad below and is just multiplied by this axis's
        // regressor; for an input of this axis the plain partial sum is multiplied by the
        // regressor's derivative.
        if (t.localPositions[k] == -1)
          s << R
            << (classicFormat("grad%2%[%3%] += grad%1%[%3%] * calculatedRegressors%1%[i%1%];\n") % a % (a + 1) %
                t.inputs[k]);
        else
          s << R
            << (classicFormat("grad%2%[%3%] += accum%1% * calculatedRegressorsGradient%1%[i%1%][%4%];\n") % a %
                (a + 1) % t.inputs[k] % t.localPositions[k]);
      }
    }
    R.resize(R.size() - 2);
    s << R << "}\n";
  }
  s << "\n";
  const std::string f = str(output);
  // The value-only form writes F without a test because its caller emits it under F != null. The
  // gradient form runs whenever dFdX is given, so there F may still be null and is tested.
  if (!withGradient) {
    s << "  F[" << f << "] = accum" << d << ";\n";
    return;
  }
  s << "  if (F != null) {\n    F[" << f << "] = accum" << d << ";\n  }\n\n  if (dFdX[" << f
    << "] == null) {\n    dFdX[" << f << "] = new double[" << inputCount_ << "];\n  }\n";
  // The last axis's grad has gathered the terms of all axes, so it supplies every input that
  // belongs to one. Inputs outside the axes have no derivative and get NaN.
  for (int64_t e = 0; e < inputCount_; ++e)
    s << "  dFdX[" << f << "][" << e
      << "] = " << (outside.count(e) ? std::string("Double.NaN;\n") : "grad" + str(d) + "[" + str(e) + "];\n");
}

void TensorApproximator::exportModel(AlienCodeGenerator& generator) const {
  if (generator.language() != AlienCodeGenerator::kCSharp)
    QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model supports export to C# only."));
  generator.setDescription("tensor approximation");
  const int64_t d = static_cast<int64_t>(factorInputs_.size());
  const int64_t K = classCount();
  // Keyed by factor object, so a factor shared by several blocks is exported once and all of them
  // call the same method. The name kept is the one the export returns, not the one requested.
  std::map<const TensorFactor*, std::string> names;
  for (int64_t a = 0; a < d; ++a)
    for (int64_t b = 0; b < blockCount_; ++b) {
      const TensorFactor* f = factors_[factorSlot(a, b)].get();
      if (names.count(f)) continue;
      const std::string requested = "tensorFactorApproximation" + str(static_cast<int64_t>(names.size()) + 1);
      names[f] = f->exportCalculateRegressors(generator, requested);
    }
  const std::vector<AxisLoopInfo> info = collectAxisLoopInfo();
  const bool categorical = !discreteGroups_.empty();
  // Calc answers an infinite input through the method at finite points.
  codegen::FarField field;
  field.inputs = inputCount_;
  field.outputs = outputCount_;
  field.limit = kFarField;
  field.unknownSlopes = true;
  // The body becomes CalcAt, and Calc consists of the far field code followed by a forward to it.
  // CalcAt has to be defined first because Calc is built from the name that defineMethod returns.
  const auto defineCalc = [&](const std::string& body) {
    const std::string at = generator.defineMethod({"bool", "CalcAt", "", ""}, codegen::standardMethodArguments(), body,
                                                  "tensor approximation at a point without infinite inputs", false);
    codegen::generateStandardMethod(codegen::StandardMethod::Calc, generator,
                                    codegen::farFieldCSharp(field, at) + "return " + at + "(X, F, dFdX);\n");
  };
  model::codegen::CodeStream main;
  std::vector<std::string> dispatch;
  for (int64_t c = 0; c < K; ++c) {
    model::codegen::CodeStream body;
    // Buffer lengths per axis, the maximum over the blocks of this class, since those blocks share
    // one set of regressor arrays. A compact factor needs room only for its nonzero window, not
    // for all its regressors.
    std::vector<int64_t> largest(static_cast<std::size_t>(d), 0);
    std::vector<std::vector<int64_t>> lds;
    for (int64_t j = 0; j < blocksPerClass_; ++j) {
      const int64_t b = c * blocksPerClass_ + j;
      const Vector data = coefficientData(b);
      // With categorical inputs the coefficients are declared in the dispatching method under
      // their global block number and handed to the class method; without them they are declared
      // in the body itself.
      const std::string text =
          generator.declare("Alpha" + str(categorical ? b : j), data, AlienCodeGenerator::Member, "", "");
      (categorical ? main : body) << text;
      // Strides of the coefficient layout with axis 0 fastest: regressor counts 4, 3 and 5 give 1,
      // 4 and 12. They come from the full regressor counts, not from the window sizes.
      std::vector<int64_t> ld(static_cast<std::size_t>(d));
      int64_t step = 1;
      for (int64_t a = 0; a < d; ++a) {
        const TensorFactor& f = *factors_[factorSlot(a, b)];
        ld[static_cast<std::size_t>(a)] = step;
        step *= f.regressorsCount();
        const auto* compact = dynamic_cast<const CompactTensorFactor*>(&f);
        largest[static_cast<std::size_t>(a)] =
            std::max(largest[static_cast<std::size_t>(a)], compact ? compact->maxNonzeroCount() : f.regressorsCount());
      }
      lds.push_back(ld);
    }
    body << codegen::arrayInitializer(
                "double[][] calculatedRegressors = new double[" + str(d) + "][] ", ";\n", d,
                [&](int64_t a) { return "new double[" + str(largest[static_cast<std::size_t>(a)]) + "]"; })
         << "double[][][] calculatedRegressorsGradient = new double[" << d << "][][];\n"
         << "int[] nonzeroBegin = new int[" << d << "];\nint[] nonzeroLength = new int[" << d << "];\n\n"
         << "if (dFdX != null) {\n";
    // The gradient rows are allocated only when derivatives are wanted; otherwise the entries stay
    // null and are passed to the factor methods like that.
    for (int64_t a = 0; a < d; ++a)
      body << "  calculatedRegressorsGradient[" << a << "] = new double[" << largest[static_cast<std::size_t>(a)]
           << "][];\n";
    body << "}\n";
    std::vector<std::string> last(static_cast<std::size_t>(d));
    for (int64_t j = 0; j < blocksPerClass_; ++j) {
      const int64_t b = c * blocksPerClass_ + j;
      body << "\n";
      std::string calls, scaling;
      for (int64_t a = 0; a < d; ++a) {
        const std::string& method = names.at(factors_[factorSlot(a, b)].get());
        // The previous block of the class left this method's results in the buffers of the axis,
        // and the point is the same, so the call is not repeated.
        if (method == last[static_cast<std::size_t>(a)]) continue;
        last[static_cast<std::size_t>(a)] = method;
        const linalg::IndexVector& inputs = factorInputs_[static_cast<std::size_t>(a)];
        std::string point = "new double[] {";
        for (int64_t k = 0; k < inputs.size; ++k) point += (k ? ", " : "") + ("X[" + str(inputs[k]) + "]");
        point += "}";
        // The calls are joined into one condition with ||, so the first factor method that returns
        // false ends the evaluation with false, before any contraction is done.
        calls += (calls.empty() ? "if (!" : "\n || !") +
                 (classicFormat("%1%(%3%, out nonzeroBegin[%2%], out nonzeroLength[%2%], calculatedRegressors[%2%], "
                                "calculatedRegressorsGradient[%2%])") %
                  method % a % point)
                     .str();
        const int64_t x = info[static_cast<std::size_t>(a)].leadingDimension;
        const int64_t s = x == -1 ? lds[static_cast<std::size_t>(j)][static_cast<std::size_t>(a)] : x;
        // Converts the window start from a regressor index to a coefficient offset: start 2 at
        // stride 4 becomes 8. The emitted lines follow the whole condition, when the starts of all
        // the axes called have been set.
        if (s != 1) scaling += "nonzeroBegin[" + str(a) + "] *= " + str(s) + ";\n";
      }
      if (!calls.empty()) {
        body << calls << ") {\n  return false;\n}\n\n";
        if (!scaling.empty()) body << scaling << "\n";
      }
      // The numbering within the class fits both cases: it is the local declaration without
      // categorical inputs and the parameter name of a class method with them.
      const std::string A = "Alpha" + str(j);
      // Each block's contraction sits in its own braces, so the same local names can be declared
      // again for the next output. When F and dFdX are both null, neither form runs.
      body << "if (dFdX != null) {\n";
      writeContractionCS(body, true, lds[static_cast<std::size_t>(j)], A, j, info);
      body << "} else if (F != null) {\n";
      writeContractionCS(body, false, lds[static_cast<std::size_t>(j)], A, j, info);
      body << "}\n";
    }
    body << "\nreturn true;\n";
    if (!categorical) {
      defineCalc(body.str());
      continue;
    }
    std::vector<AlienCodeGenerator::MethodArgument> arguments = codegen::standardMethodArguments();
    std::string call = "(X, F, dFdX";
    // Parameter and argument lists grow in step: with two blocks per class, class 1 receives
    // Alpha2 and Alpha3 as its Alpha0 and Alpha1.
    for (int64_t j = 0; j < blocksPerClass_; ++j) {
      arguments.push_back({"double[]", "Alpha" + str(j), "", ""});
      call += ", Alpha" + str(c * blocksPerClass_ + j);
    }
    const std::string name = generator.defineMethod({"bool", "DiscreteClass" + str(c), "", ""}, arguments, body.str(),
                                                    "tensor approximation of categorical class " + str(c), false);
    dispatch.push_back("return " + name + call + ");");
  }
  if (categorical) {
    // The class of the point: the matching level row of every group, a mixed-radix number
    // with the first group least significant.
    main << "int discreteClass = 0;\n";
    int64_t weight = 1;
    for (std::size_t g = 0; g < discreteGroups_.size(); ++g) {
      const DiscreteGroup& group = discreteGroups_[g];
      main << "int level" << g << " = -1;\n";
      // Values are compared for exact equality, so a NaN matches no row, the level stays -1 and
      // the method returns false.
      for (int64_t r = 0; r < group.levels.rows; ++r) {
        main << (r ? "else if (" : "if (");
        for (int64_t k = 0; k < group.inputs.size; ++k)
          main << (k ? " && " : "") << "X[" << group.inputs[k] << "] == " << generator.formatDouble(group.levels(r, k));
        main << ") {\n  level" << g << " = " << r << ";\n}\n";
      }
      main << "if (level" << g << " < 0) {\n  return false;\n}\ndiscreteClass += level" << g << " * " << weight
           << ";\n";
      // Groups of 3 and 2 levels get weights 1 and 3, so levels 2 and 1 make class 2 + 3 = 5. This
      // numbering must agree with the block order, class times blocksPerClass plus output.
      weight *= group.levels.rows;
    }
    main << "switch (discreteClass) {\n";
    // The calls were collected in class order, so the position is the class number. Every case
    // returns, hence no break; the return after the switch is needed because C# sees a path past a
    // switch without a default.
    for (std::size_t c = 0; c < dispatch.size(); ++c) main << "  case " << c << ":\n    " << dispatch[c] << "\n";
    main << "}\nreturn false;\n";
    defineCalc(main.str());
  }
  codegen::generateStandardMethod(codegen::StandardMethod::CalcAE, generator, "return false;\n");
}

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
