// The tensored GP function as generated code: one routine (C99, Octave) or method (C#) per
// discrete class, which either writes the class's constant outputs or runs the class's
// calculator between the input normalization and the reverse output normalization, and
// the model routine that picks the class of the point.

#include "tarn/codegen/CodeStream.h"
#include "tarn/gp/tensored/TensoredGPFunction.h"

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/LinearTransforms.h"
#include "tarn/codegen/Literals.h"
#include "tarn/codegen/Loops.h"
#include "tarn/codegen/ModelHash.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/common/input/ModelStackSupport.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceCodeSupport.h"
#include "tarn/gp/tensored/DiscreteClassSelector.h"
#include "tarn/gp/tensored/TensoredGPCalculator.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <algorithm>
#include <limits>
#include <memory>
#include <numeric>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;
using linalg::IndexVector;
using linalg::Matrix;
using linalg::Vector;
using model::codegen::classicFormat;

namespace {

constexpr double kNoFill = std::numeric_limits<double>::quiet_NaN();

std::string num(int64_t v) { return std::to_string(v); }

using CLoop = CCodeTemplates::IncrementalLoop;
// Tells whether the loop writer will keep a loop from 0 to end or write its passes out, so that a
// C index variable is declared just when it is used. The unwind mode has to be the one given to
// the matching CLoop, here -1.
bool staysLoop(int64_t end) { return !CLoop("x", 0, end, 1, CCodeTemplates::LoopUnwindMode{-1}).unwound(); }

const std::string kQuickReturn = "  if(0 == gradF && 0 == F) {\n    /* quick return if possible */\n    return;\n  }\n";

}  // namespace

// To be asked before calculators_[c] is dereferenced: a constant class may have a null entry
// there.
bool TensoredGPFunction::isConstantClass(uint64_t c) const { return outputNormalizers_[c]->usedSize() == 0; }

// Walks over the inputs: a categorical one shows its level, the others {var}. levels[k] belongs to
// categorical[k], hence the search for k. With three inputs and input 1 categorical at level L,
// class 0 gives: of the categoria #1: [ {var} L {var} ]. The number counts from 1, the case labels
// of the selector from 0.
std::string TensoredGPFunction::discreteClassDescription(uint64_t c) const {
  const IndexVector categorical = selector_->discreteInputIndices();
  if (categorical.size == 0) return "";
  const Vector levels = selector_->discreteClassValues(c);
  model::codegen::CodeStream s;
  s << " of the categoria #" << c + 1 << ": [";
  for (int64_t x = 0; x < sizeX(); ++x) {
    int64_t k = 0;
    while (k < categorical.size && categorical[k] != x) ++k;
    if (k == categorical.size)
      s << " {var}";
    else
      s << " " << levels[k];
  }
  s << " ]";
  return s.str();
}

// Writes from the inside out: the shared input normalization, the class selection, a routine per
// class, and last the body that calls them by the names writeNestedFunction returned. Without
// categorical inputs the routine of class 0 is itself the model routine.
std::string TensoredGPFunction::writeHRF(HRFWriter& writer) const {
  const IndexVector categorical = selector_->discreteInputIndices();
  const int64_t E = categorical.size, nX = sizeX(), nF = sizeF();
  const uint64_t K = selector_->discreteClassesCount();
  if (writer.mode != 1 && !writer.isC99()) QV_THROW(ex::NotImplementedException());
  // Without an estimate for some output the function offers none, and its code has none
  // either: the code of the function without them.
  if ((flags_ & 2) == 0 && !estimatesEveryOutput(outputNormalizers_)) {
    // Recurses one level: bit 2 is set in the new function, so the condition above is false there.
    // Flags 0 become 2, and the estimate branches are left out.
    const std::unique_ptr<SomeFunction> plain(
        create(selector_, calculators_, inputNormalizer_, outputNormalizers_, flags_ | 2));
    return plain->writeHRF(writer);
  }
  if (E == 0 && isConstantClass(0)) return exportConstantDiscreteClassToHRF(0, writer);
  const std::string normalize =
      writer.writeNestedFunction("normalizeInput", [&](HRFWriter& w) { return inputNormalizer_->writeHRF(true, w); });
  if (E == 0) return exportDiscreteClassToHRF(0, normalize, writer);

  writer.declareStandardArguments(nX, nF);
  writer.setFunctionDescription("Categoria selector for the Tensored GP approximation");
  const bool C = writer.isC99();
  std::string select;
  // With a single class the C99 body compares the inputs itself and needs no selector routine; the
  // empty name carries that choice to the code below.
  if (!C || K != 1)
    select = writer.writeNestedFunction("selectDiscreteClass", [&](HRFWriter& w) { return selector_->writeHRF(w); });
  std::vector<std::string> routines;
  for (uint64_t c = 0; c < K; ++c)
    routines.push_back(
        writer.writeNestedFunction((classicFormat("discreteClass%1%Approximation") % (c + 1)).str(), [&](HRFWriter& w) {
          return isConstantClass(c) ? exportConstantDiscreteClassToHRF(c, w)
                                    : exportDiscreteClassToHRF(c, normalize, w);
        }));
  model::codegen::CodeStream body;
  details::setBodyFormat(body);
  // The selector takes the points together and returns a class per column; the loop then evaluates
  // the columns one by one. An unmatched column falls to otherwise and does not disturb its
  // neighbours.
  if (!C) {
    body << "  assert(size(input,1) == " << nX << ");\n"
         << "  output=zeros(" << nF << ", size(input,2));\n\n"
         << "  discreteClass = " << select << "(input);\n\n"
         << "  for  i = 1 : size(input,2)\n"
         << "    switch discreteClass(i)\n";
    for (uint64_t c = 0; c < K; ++c)
      body << "    case " << c << "\n      output(:, i)=" << routines[c] << "(input(:, i), varargin{:});\n";
    body << "    otherwise\n      output(:, i) = NaN;\n    end\n  end\n";
  } else {
    body << "  int discreteClassIndex; /* index of the categoria selected */\n  \n" << kQuickReturn << "  \n";
    if ((flags_ & 2) && writer.mode != writer.nestedWriterMode()) body << writer.noAccuracyEstimateStub(nX, nF) << "\n";
    body << "  /* select categoria and call appropriate approximator */\n";
    if (!select.empty()) {
      body << "  " << select << "(X, incX, &discreteClassIndex);\n";
    } else {
      // Comparisons joined by || give 0 when the inputs equal the class's levels and 1 when one
      // differs, which fits the switch: case 0 or default. With categorical inputs 0 and 2 and
      // levels a and b the line reads X[incX * 0] != a || X[incX * 2] != b.
      const Vector levels = selector_->discreteClassValues(0);
      body << "  discreteClassIndex = ";
      for (int64_t k = 0; k < E; ++k)
        body << (k ? " || " : "") << "X[incX * " << categorical[k] << "] != " << levels[k];
      body << ";\n";
    }
    body << "  switch (discreteClassIndex) {\n";
    for (uint64_t c = 0; c < K; ++c)
      body << "  case " << c << ":\n    " << routines[c]
           << "(X, incX, F, incF, gradF, ldGradF, options);\n    break;\n    \n";
    // The two strides swap with the gradient order: F-major steps ldGradF between outputs and 1
    // between inputs. With ldGradF 3, output 1 by input 2 is entry 1 * 3 + 2 = 5.
    const std::string guard = hrfOptionGuard(0);
    body << "  default:\n    /* invalid categoria signature - fill output with NaNs */\n"
         << "    aux_fillnan(" << nF << ", " << nX << ", F, incF, gradF, (" << guard << " ? ldGradF : 1), (" << guard
         << " ? 1 : ldGradF));\n  }\n";
  }
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

// Writes a class without a process: the output means as literals, zero derivatives, and NaN for
// the categorical inputs. No normalization or calculator is called. The Octave form gives values
// alone and ends early.
std::string TensoredGPFunction::exportConstantDiscreteClassToHRF(uint64_t c, HRFWriter& writer) const {
  if (writer.mode != 1 && !writer.isC99()) QV_THROW(ex::NotImplementedException());
  const int64_t nX = sizeX(), nF = sizeF();
  const IndexVector categorical = selector_->discreteInputIndices();
  const StdDataNormalizer& out = *outputNormalizers_[c];
  writer.declareStandardArguments(nX, nF);
  writer.setFunctionDescription("Constant approximation" + discreteClassDescription(c));
  model::codegen::CodeStream body;
  details::setBodyFormat(body);
  if (writer.mode == 1) {
    body << "  output = repmat([";
    for (int64_t o = 0; o < nF; ++o) body << out.mean()[o] << ";";
    body << "], 1, size(input,2));\n";
    writer.setFunctionBody(body.str());
    return writer.finishFunction();
  }
  const bool errors = (flags_ & 2) == 0;
  if (staysLoop(nF)) body << "  int i;\n";
  // Index j serves the case without categorical inputs; with them the inputs are written out one
  // by one below.
  if (categorical.size == 0 && staysLoop(nX)) body << "  int j;\n";
  body << "  " << CCodeTemplates::declareInputGradientStride("incGradX", "ldGradF", "options") << "\n"
       << "  " << CCodeTemplates::declareOutputGradientStride("incGradF", "ldGradF", "options") << "\n"
       << "  \n"
       << kQuickReturn << "  \n";
  // A constant has no accuracy estimate, so a request for one fills values and gradient with NaN
  // and skips the branch with the means.
  if (errors) {
    body << "  if(" << CCodeTemplates::optionsFlagCondition() << ") {\n"
         << "    aux_fillnan(" << nF << ", " << nX << ", F, incF, gradF, incGradF, incGradX);\n"
         << "  } else {\n";
  } else if (writer.mode != writer.nestedWriterMode()) {
    body << writer.noAccuracyEstimateStub(nX, nF) << "\n";
  }
  body << "    if (0 != F) {\n";
  for (int64_t o = 0; o < nF; ++o) body << "      F[" << o << "*incF] = " << out.mean()[o] << ";\n";
  body << "    }\n    \n    if (0 != gradF) {\n";
  {
    CLoop outputs("i", 0, nF, 1, CCodeTemplates::LoopUnwindMode{-1});
    details::writeLoop(body, outputs, "      ", [&](const std::string& prefix, const std::string& i) {
      if (categorical.size > 0) {
        // Zeros and NANs mix by input here, so the lines are written out: with 3 inputs and input
        // 1 categorical they assign 0., NAN and 0. The return below leaves the lambda, not the
        // method.
        for (int64_t x = 0; x < nX; ++x) {
          bool nan = false;
          for (int64_t k = 0; k < categorical.size; ++k) nan = nan || categorical[k] == x;
          body << prefix << "gradF[" << i << "*incGradF+" << x << "*incGradX] = " << (nan ? "NAN" : "0.") << ";\n";
        }
        return;
      }
      CLoop inputs("j", 0, nX, 1, CCodeTemplates::LoopUnwindMode{-1});
      details::writeLoop(body, inputs, prefix, [&](const std::string& p, const std::string& j) {
        body << p << "gradF[" << i << "*incGradF+" << j << "*incGradX] = 0.;\n";
      });
    });
  }
  body << "    }\n";
  if (errors) body << "  }\n";
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

// Writes the routine of a class with a process: normalize x, call the class's calculator, reverse
// the normalization of its results. normalize names the routine writeHRF has already written, so
// the classes share it.
std::string TensoredGPFunction::exportDiscreteClassToHRF(uint64_t c, const std::string& normalize,
                                                         HRFWriter& writer) const {
  if (writer.mode != 1 && !writer.isC99()) QV_THROW(ex::NotImplementedException());
  const int64_t nX = sizeX(), nF = sizeF();
  const IndexVector categorical = selector_->discreteInputIndices();
  const StdDataNormalizer& out = *outputNormalizers_[c];
  const TensoredGPCalculator& calculator = *calculators_[c];
  writer.declareStandardArguments(nX, nF);
  writer.setFunctionDescription("Normalization wrapper for the Tensored GP approximation" +
                                discreteClassDescription(c));
  const std::string G = writer.writeNestedFunction("tensoredGPCalculator" + num(static_cast<int64_t>(c) + 1),
                                                   [&](HRFWriter& w) { return calculator.writeHRF(w); });
  const std::string reverse =
      writer.writeNestedFunction("reverseOutputNormalization" + num(static_cast<int64_t>(c) + 1),
                                 [&](HRFWriter& w) { return out.writeHRF(false, w); });
  model::codegen::CodeStream body;
  if (writer.mode == 1) {
    body << "  normalizedInput = " << normalize << "(input);\n"
         << "  normalizedOutput = " << G << "(normalizedInput, varargin{:});\n"
         << "  output = " << reverse << "(normalizedOutput);\n";
    writer.setFunctionBody(body.str());
    return writer.finishFunction();
  }
  const std::string reverseGradient = writer.writeNestedFunction(
      "reverseOutputGradNormalization" + num(static_cast<int64_t>(c) + 1), [&](HRFWriter& w) {
        return StdDataNormalizer::writeDerivativeHRF(false, *inputNormalizer_, out, w, IndexVector());
      });
  const bool errors = (flags_ & 2) == 0;
  // L is the row length of the normalized gradient, and L * L covers both m and n. With n = 3 and
  // m = 2, L is 3 and output 1 by input 2 sits at 1 * 3 + 2 = 5. writeErrorPredictionNormalization
  // gets the same L to find the entries.
  const int64_t n = inputNormalizer_->usedSize(), L = std::max(n, out.usedSize());
  const std::string estimate = CCodeTemplates::optionsFlagCondition();
  // normalizedF has nF places, at least the number the calculator fills. predictValues also holds
  // under an estimate request, because the estimate's gradient is divided by normalizedF even when
  // F is null.
  body << CCodeTemplates::declareDoubleArray("  ", "normalizedX", n, kNoFill)
       << CCodeTemplates::declareDoubleArray("  ", "normalizedF", nF, 0.0)
       << CCodeTemplates::declareDoubleArray("  ", "normalizedGradF", L * L, 0.0)
       << "  const int  isGradientFMajor = " << hrfOptionGuard(0) << ";\n"
       << "  const int  predictValues = (0 != F) || " << estimate << ";\n"
       << "  " << CCodeTemplates::optionsRecordType << " tensoredGPCalculatorOptions;\n"
       << "  \n"
       << kQuickReturn << "  \n";
  if (!errors && writer.mode != writer.nestedWriterMode()) body << writer.noAccuracyEstimateStub(nX, nF) << "\n";
  body << "  " << normalize << "(X, incX, normalizedX, 1);\n  \n";
  // The calculator gets its own options record: entry 0, the gradient order, is fixed to F-major
  // whatever the caller chose, and the rest is copied, or set to 0 without options. The caller's
  // order comes back in when the gradient is reversed.
  for (const auto& field : codegen::calculationOptionsFields()) {
    body << "  tensoredGPCalculatorOptions." << field.second.name;
    if (field.first == 0)
      body << " = 1;\n";
    else
      body << " = (options ? options->" << field.second.name << " : 0);\n";
  }
  body << "  " << G << "(normalizedX, 1, (predictValues ? normalizedF : 0), 1, ((0 != gradF) ? normalizedGradF : 0), "
       << L << ", &tensoredGPCalculatorOptions);\n  \n";
  if (errors) body << "  if(" << estimate << ") {\n" << writeErrorPredictionNormalization(c, L) << "  } else {\n";
  body << "    /* reverse normalize value prediction stored in normalizedF and/or normalizedGradF */\n"
       << "    if (0 != F) {\n"
       << "      " << reverse << "(normalizedF, 1, F, incF);\n"
       << "    }\n    \n    if (0 != gradF) {\n"
       << "      " << reverseGradient << "(normalizedGradF, " << L << ", 1, gradF, ldGradF, isGradientFMajor);\n";
  // Has to follow the reversal, which writes to the same buffer. aux_fillnan is used through its
  // value arguments, as on a strided vector of nF entries: F-major order with ldGradF 3 and
  // categorical input 2 marks entries 2, 5, 8 and so on.
  if (categorical.size > 0) {
    body << "\n      /* partial derivatives w.r.t. categorical inputs are undefined */\n";
    for (int64_t k = 0; k < categorical.size; ++k)
      body << (classicFormat(
                   "      aux_fillnan(%1%, 0, gradF + (isGradientFMajor ? 1 : ldGradF) * %2%, (isGradientFMajor ? "
                   "ldGradF : 1), 0, 0, 0);\n") %
               nF % categorical[k])
                  .str();
  }
  body << "    }\n";
  if (errors) body << "  }\n";
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

// Gives the body of the estimate branch: roots of the normalized variances first, then values and
// gradient in the caller's units. The deviations go in as literals, so no normalization routine is
// called.
std::string TensoredGPFunction::writeErrorPredictionNormalization(uint64_t c, int64_t L) const {
  const StdDataNormalizer& out = *outputNormalizers_[c];
  const int64_t nX = sizeX(), nF = sizeF(), m = out.usedSize(), n = inputNormalizer_->usedSize();
  model::codegen::CodeStream body;
  body << "    /* reverse normalize error prediction stored in normalizedF and/or normalizedGradF */\n";
  if (staysLoop(m)) body << "    int k;\n";
  // Declared just when a line below will use it: a constant input or output exists exactly when a
  // used size falls short of the full one.
  if (n != nX || m != nF) body << "    const double NaN = doubleQNAN();\n";
  body << "    \n";
  {
    // Must come before F and gradF, which both read the roots. A variance at or below zero becomes
    // 0, so that sqrt is not given a negative number.
    CLoop outputs("k", 0, m, 1, CCodeTemplates::LoopUnwindMode{-1});
    details::writeLoop(body, outputs, "    ", [&](const std::string& prefix, const std::string& k) {
      body << prefix
           << details::fillTemplate("normalizedF[%1%] = (normalizedF[%1%] <= 0.) ? 0. : sqrt(normalizedF[%1%]);", k)
           << "\n";
    });
  }
  // Positions among the used components, -1 for a constant one.
  const auto positions = [](const StdDataNormalizer& normalizer) {
    // Turns a caller's index into one of the normalized arrays: size 4 with used components 1 and
    // 3 gives -1, 0, -1, 1.
    std::vector<int64_t> at(static_cast<std::size_t>(normalizer.size()), -1);
    const IndexVector& used = normalizer.usedComponents();
    for (int64_t k = 0; k < used.size; ++k) at[static_cast<std::size_t>(used[k])] = k;
    return at;
  };
  const std::vector<int64_t> outputAt = positions(out), inputAt = positions(*inputNormalizer_);
  body << "\n    if(0 != F) {\n";
  for (int64_t o = 0; o < nF; ++o) {
    const int64_t s = outputAt[static_cast<std::size_t>(o)];
    if (s < 0)
      body << "      F[" << o << "*incF] = NaN;\n";
    else
      body << "      F[" << o << "*incF] = " << CCodeTemplates::formatDouble(out.deviation()[o]) << " * normalizedF["
           << s << "];\n";
  }
  body << "    }\n\n    if(0 != gradF) {\n"
       << "      " << CCodeTemplates::declareInputGradientStride("nextDX", "ldGradF", "options") << "\n"
       << "      " << CCodeTemplates::declareOutputGradientStride("nextDF", "ldGradF", "options") << "\n";
  // Chain rule for the root: with output deviation 3 and input deviation 2 the literal is 0.5 * 3
  // / 2 = 0.75; a normalized variance slope of 4 and a root of 2 then give 0.75 * 4 / 2 = 1.5.
  // Constant inputs have no position and get NaN, which covers the categorical ones, since create
  // demands that they are constant.
  for (int64_t o = 0; o < nF; ++o)
    for (int64_t x = 0; x < nX; ++x) {
      const int64_t s = outputAt[static_cast<std::size_t>(o)], t = inputAt[static_cast<std::size_t>(x)];
      body << "      gradF[" << o << "*nextDF+" << x << "*nextDX] = ";
      if (s < 0 || t < 0)
        body << "NaN;\n";
      else
        body << CCodeTemplates::formatDouble(0.5 * out.deviation()[o] / inputNormalizer_->deviation()[x])
             << " * normalizedGradF[" << s << "*" << L << "+" << t << "] / normalizedF[" << s << "];\n";
    }
  body << "    }\n";
  return body.str();
}

// ---- C# ----

void TensoredGPFunction::exportModel(AlienCodeGenerator& generator) const {
  // Writes the input normalization, then the methods of the classes, and with categorical inputs
  // the Calc and CalcAE that choose among them.
  if (generator.language() != AlienCodeGenerator::kCSharp)
    QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model supports export to C# only."));
  generator.setDescription("Tensored GP approximation");
  const IndexVector categorical = selector_->discreteInputIndices();
  const uint64_t K = selector_->discreteClassesCount();
  std::string normalize;
  // The input transform is common, so it is generated once, at the first class with a process. A
  // false result leaves the name empty, and the class methods then take X directly.
  for (uint64_t c = 0; c < K; ++c)
    if (!isConstantClass(c)) {
      normalize = "NormalizeInput";
      if (!codegen::generateStdNormalizationTransform(generator, codegen::TransformMethod::NormalizeInput, normalize,
                                                      *inputNormalizer_, *outputNormalizers_[c], categorical))
        normalize.clear();
      break;
    }
  // An empty name makes the class methods the standard Calc and CalcAE themselves, as there is no
  // class to choose.
  if (categorical.size == 0) {
    if (isConstantClass(0)) {
      generator.setDescription("Constant approximation");
      for (int mode : {0, 1}) exportConstantDiscreteClassToCSharp(generator, mode, 0, "");
    } else {
      for (int mode : {0, 1}) exportDiscreteClassToCSharp(generator, mode, 0, "", normalize);
    }
    return;
  }
  // values[c] and estimates[c] hold the return statement for class c. Without the accuracy feature
  // the mode 1 calls return an empty name; those statements go unused, as CalcAE is not written
  // then.
  std::vector<std::string> values, estimates;
  for (uint64_t c = 0; c < K; ++c)
    for (int mode : {0, 1}) {
      const std::string name =
          (classicFormat(mode ? "discreteClass%1%CalcAE" : "discreteClass%1%Calc") % (c + 1)).str();
      const std::string r = isConstantClass(c) ? exportConstantDiscreteClassToCSharp(generator, mode, c, name)
                                               : exportDiscreteClassToCSharp(generator, mode, c, name, normalize);
      (mode ? estimates : values).push_back((classicFormat("return %1%(X, F, dFdX);\n") % r).str());
    }
  // The classes in the order of the comparison routine.
  std::vector<uint64_t> order(static_cast<std::size_t>(K));
  std::iota(order.begin(), order.end(), uint64_t{0});
  std::vector<Vector> rows;
  for (uint64_t c = 0; c < K; ++c) rows.push_back(selector_->discreteClassValues(c));
  const int64_t E = categorical.size;
  std::stable_sort(order.begin(), order.end(), [&](uint64_t a, uint64_t b) {
    return model::details::nanFirstLess(rows[a].data, rows[a].stride, rows[b].data, rows[b].stride, E);
  });
  Matrix table(static_cast<int64_t>(K), E);
  for (uint64_t r = 0; r < K; ++r)
    for (int64_t k = 0; k < E; ++k) table(static_cast<int64_t>(r), k) = rows[order[r]][k];
  // Builds the body for either method. D gathers the categorical inputs in the column order of the
  // table, so the two can be compared place by place; a point that matches no row reaches the
  // final return false.
  const auto dispatch = [&](const std::vector<std::string>& bodies) {
    model::codegen::CodeStream body;
    body << generator.declare("Sig", table, AlienCodeGenerator::Member, "Known signatures", AlienCodeGenerator::Full,
                              "")
         << "double[] D = { ";
    for (int64_t k = 0; k < E; ++k) body << "X[" << categorical[k] << "], ";
    body << "};\n";
    if (K > 1) body << "int code;\n";
    body << "\n";
    model::details::writeSignatureSearch(body, 0, static_cast<int64_t>(K), "",
                                         [&](int64_t r) { return bodies[order[static_cast<std::size_t>(r)]]; });
    body << "\nreturn false;\n";
    return body.str();
  };
  codegen::generateStandardMethod(codegen::StandardMethod::Calc, generator, dispatch(values));
  if (generator.isFeatureEnabled(AlienCodeGenerator::kAccuracyEvaluation))
    codegen::generateStandardMethod(codegen::StandardMethod::CalcAE, generator, dispatch(estimates));
}

namespace {

// The method of one class under its name, or as the standard method of the current class.
std::string writeClassMethod(AlienCodeGenerator& generator, int mode, const std::string& name, const std::string& body,
                             const std::string& comment) {
  // exportModel passes an empty name when there are no categorical inputs. Otherwise the name
  // returned here is what it puts into its return statements.
  if (name.empty())
    return codegen::generateStandardMethod(mode ? codegen::StandardMethod::CalcAE : codegen::StandardMethod::Calc,
                                           generator, body);
  return generator.defineMethod({"bool", name, "", ""}, codegen::standardMethodArguments(), body, comment, false);
}

// NaN into the derivatives by the categorical inputs of every output row.
void markCategorical(std::ostream& body, int64_t outputs, const IndexVector& categorical) {
  // dFdX has a row per output, and the rows get NaN at the categorical columns. Called after the
  // gradient has been filled, since it overwrites entries.
  if (categorical.size == 0) return;
  body << "\n  /* partial derivatives w.r.t. categorical inputs are undefined */\n";
  codegen::CSIncrementalLoop loop("i", 0, outputs, 1, codegen::LoopUnwind::Auto);
  auto scope = codegen::openLoop(body, loop, "  ");
  while (loop.nextUnwoundIteration())
    for (int64_t k = 0; k < categorical.size; ++k)
      body << loop.indent << "dFdX[" << loop.indexExpression() << "][" << categorical[k] << "] = Double.NaN;\n";
}

}  // namespace

// Builds a method that chains up to three parts: X to Z, the nested calculator class, and its
// results back to F and dFdX. A transform that generateStdNormalizationTransform does not produce
// is left out.
std::string TensoredGPFunction::exportDiscreteClassToCSharp(AlienCodeGenerator& generator, int mode, uint64_t c,
                                                            const std::string& name,
                                                            const std::string& normalize) const {
  if (mode == 1 && !generator.isFeatureEnabled(AlienCodeGenerator::kAccuracyEvaluation)) return "";
  const IndexVector categorical = selector_->discreteInputIndices();
  const StdDataNormalizer& out = *outputNormalizers_[c];
  std::string className = (classicFormat("discreteClass%1%Approximation") % (c + 1)).str();
  // This method runs for values and again for estimates with the same class name and key. The
  // calculator is exported just when a generator comes back, so a null is not treated as an error.
  const std::vector<unsigned char> key = codegen::generateModelHash(*calculators_[c]);
  if (AlienCodeGenerator* nested = generator.createSubgenerator(className, std::vector<char>(key.begin(), key.end())))
    calculators_[c]->exportModel(*nested);
  // Counts from 0, unlike the class name: class 0 has discreteClass1Approximation and
  // DenormalizeOutput0.
  const std::string index = num(static_cast<int64_t>(c));
  model::codegen::CodeStream body;
  std::string input = "X", output = "F";
  if (!normalize.empty()) {
    body << "double[] Z = " << normalize << "(X);\n";
    input = "Z";
  }
  // Y has one place per kept output and is null when F is, so the request for values passes
  // through unchanged. Without the transform, output stays F and the calculator writes to the
  // caller's array.
  std::string outputTransform = (mode ? "DenormalizeAE" : "DenormalizeOutput") + index;
  if (codegen::generateStdNormalizationTransform(
          generator, mode ? codegen::TransformMethod::TransformAE : codegen::TransformMethod::TransformOutput,
          outputTransform, *inputNormalizer_, out, categorical)) {
    output = "Y";
    body << "double[] Y = (F == null) ? null : new double[" << out.usedSize() << "];\n";
  } else {
    outputTransform.clear();
  }
  std::string gradientTransform = (mode ? "DenormalizeGradAE" : "DenormalizeGrad") + index;
  // For values this gives dYdZ with both transforms and dFdX with neither, the latter being the
  // caller's own parameter.
  const std::string gradient = "d" + (mode ? std::string("AE") : output) + "d" + input;
  if (codegen::generateStdNormalizationTransform(
          generator, mode ? codegen::TransformMethod::TransformAEGradient : codegen::TransformMethod::TransformGradient,
          gradientTransform, *inputNormalizer_, out, categorical))
    body << "double[][] " << gradient << " = (dFdX == null) ? null : new double[" << out.usedSize() << "][];\n";
  else
    gradientTransform.clear();
  body << "\nif (!"
       << codegen::standardMethodName(mode ? codegen::StandardMethod::CalcAE : codegen::StandardMethod::Calc, className)
       << "(" << input << ", " << output << ", " << gradient << ")) {\n  return false;\n}\n";
  if (!outputTransform.empty()) body << "if (F != null) {\n  " << outputTransform << "(Y, F);\n}\n";
  // The NaN marks come after the gradient transform, which writes to the same dFdX.
  if (!gradientTransform.empty()) {
    body << "if (dFdX != null) {\n  " << gradientTransform << "(" << gradient << ", dFdX);\n";
    markCategorical(body, sizeF(), categorical);
    body << "}\n";
  }
  body << "return true;\n";
  return writeClassMethod(generator, mode, name, body.str(), "");
}

// Needs no calculator class and no transform. Estimates are NaN throughout; values are the means,
// and derivatives are 0 except for NaN at the categorical inputs, set after the zeros so that they
// are not covered.
std::string TensoredGPFunction::exportConstantDiscreteClassToCSharp(AlienCodeGenerator& generator, int mode, uint64_t c,
                                                                    const std::string& name) const {
  if (mode == 1 && !generator.isFeatureEnabled(AlienCodeGenerator::kAccuracyEvaluation)) return "";
  const IndexVector categorical = selector_->discreteInputIndices();
  const StdDataNormalizer& out = *outputNormalizers_[c];
  model::codegen::CodeStream body;
  if (mode == 1) {
    body << "BLASX.fill(F, Double.NaN);\nBLASX.initialize(" << sizeX() << ", dFdX, Double.NaN);\n";
  } else {
    body << "if (F != null) {\n";
    for (int64_t j = 0; j < out.size(); ++j)
      body << "  F[" << j << "] = " << generator.formatDouble(out.mean()[j]) << ";\n";
    body << "}\n\nif (dFdX != null) {\n  BLASX.initialize(" << sizeX() << ", dFdX, 0.0);\n";
    markCategorical(body, sizeF(), categorical);
    body << "}\n";
  }
  body << "\nreturn true;\n";
  return writeClassMethod(generator, mode, name, body.str(), "Constant approximation");
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
