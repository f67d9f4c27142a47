// The tensor approximator as generated C99 and Octave code: the model routine with its
// coefficient tables and factor routines, and the routine that finds the categorical
// class of a point.

#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/FarFieldCode.h"
#include "tarn/ta/TensorApproximator.h"

#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/HRFWriter.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/LocaleFreeNumbers.h"

#include <boost/format.hpp>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace TA {

namespace ex = ::qv::toolbox::exception;
namespace ct = ::qv::k4core::model::CCodeTemplates;
using linalg::Matrix;
using linalg::Vector;
using model::codegen::classicFormat;
using A = HRFWriter::ArgumentType;

namespace {

// Generates the source text, in C99 or Octave, that evaluates a tensor approximator. An outer
// routine adds the far-field handling around an inner one, which picks the categorical class of
// the point, calls one routine per axis factor for its regressors, and contracts the coefficient
// table of each block with them axis by axis. Blocks are numbered class by class, so class times
// blocks per class gives the first block of a class, and an invalid class lands past the last
// block. The C99 path first gathers per-axis loop facts, which decide what becomes a literal and
// what is read at run time. Writers of any other mode are refused with an exception.
std::string str(int64_t v) { return std::to_string(v); }

}  // namespace

// Flattens one coefficient matrix row by row, so the column index runs fastest. The C99
// contraction relies on this order: axis 0 has step 1 in the data and each later axis steps by the
// product of the regressor counts before it.
Vector TensorApproximator::coefficientData(int64_t block) const {
  const Matrix& c = coefficients_[static_cast<std::size_t>(block)];
  const int64_t n = c.rows * c.cols;
  // The length is rounded up to an even number and the extra element stays 0: a table of 3 x 3
  // values takes 10 elements. The dimensions written beside the data do not count the padding.
  Vector data(n + n % 2, 0.0);
  for (int64_t i = 0; i < c.rows; ++i)
    for (int64_t j = 0; j < c.cols; ++j) data[i * c.cols + j] = c(i, j);
  return data;
}

// When false, the generated code calculates the regressors once per point and reuses them for all
// blocks of the class.
bool TensorApproximator::hasBlockSpecificFactors() const { return componentwise_ || separateSmoothedFactors_; }

// Finds for each axis what holds for all blocks at once, since a single text of loops serves every
// block. Whatever differs between blocks is marked so that the generated code reads it at run
// time.
std::vector<TensorApproximator::AxisLoopInfo> TensorApproximator::collectAxisLoopInfo() const {
  const int64_t d = static_cast<int64_t>(factorInputs_.size());
  std::vector<AxisLoopInfo> info(static_cast<std::size_t>(d));
  // Bounds the product of the trip counts written as literals. With counts 4, 3 and 2 the budget
  // goes 16, 4, 1: the first two axes get literal counts, the third reads nonzeroLength at run
  // time.
  int64_t budget = 16;
  for (int64_t a = 0; a < d; ++a) {
    AxisLoopInfo& x = info[static_cast<std::size_t>(a)];
    x.minActiveCount = std::numeric_limits<int64_t>::max();
    x.maxActiveCount = 0;
    x.dense = true;
    for (int64_t b = 0; b < blockCount_; ++b) {
      const TensorFactor& f = *factors_[factorSlot(a, b)];
      int64_t lo = f.regressorsCount(), hi = lo;
      if (const auto* compact = dynamic_cast<const CompactTensorFactor*>(&f)) {
        // A compact factor yields only a run of nonzero regressors. Its length is a usable
        // constant only if the factor says it is fixed; otherwise 0 as the lower bound keeps the
        // axis from getting a literal trip count, unless the maximum is 0 too.
        hi = compact->maxNonzeroCount();
        lo = compact->hasFixedNonzeroCount() ? hi : 0;
        // One compact factor among the blocks is enough: the offset of the axis must then start at
        // nonzeroBegin for every block.
        x.dense = false;
      }
      x.minActiveCount = std::min(x.minActiveCount, lo);
      x.maxActiveCount = std::max(x.maxActiveCount, hi);
    }
    // With no blocks at all the minimum would still hold its huge starting value.
    x.minActiveCount = std::min(x.minActiveCount, x.maxActiveCount);
    x.fixedTripCount = x.maxActiveCount <= budget && x.maxActiveCount == x.minActiveCount;
    // Integer division: a count above the budget leaves 0, so no later axis with active regressors
    // gets a literal count. The lower limit of 1 avoids a division by zero.
    budget /= std::max<int64_t>(x.maxActiveCount, 1);
  }
  // The step of an axis is the product of the regressor counts before it. If the blocks agree it
  // stays a number; otherwise it becomes -1, which no later block can undo because a real step is
  // never negative. Blocks of shapes 9 x 5 and 7 x 5 give 1 for axis 0 and -1 for axis 1.
  for (int64_t b = 0; b < blockCount_; ++b) {
    int64_t ld = 1;
    for (int64_t a = 0; a < d; ++a) {
      AxisLoopInfo& x = info[static_cast<std::size_t>(a)];
      if (b == 0)
        x.leadingDimension = ld;
      else if (x.leadingDimension != ld)
        x.leadingDimension = -1;
      ld *= factors_[factorSlot(a, b)]->regressorsCount();
    }
  }
  return info;
}

// Lists, for each axis, the inputs whose partial derivatives are nontrivial once the axes up to it
// are contracted. A local position of 0 or more means the axis depends on the input itself; -1
// means the derivative comes from an earlier axis and is only carried on. For axes {2, 4} and {0,
// 3} of five inputs, the second axis lists 0, 2, 3, 4 with positions 0, -1, 1, -1, and input 1 is
// left outside.
void TensorApproximator::collectDerivativeTerms(std::vector<DerivativeTerms>& terms,
                                                std::set<int64_t>& inputsOutsideAxes) const {
  const int64_t d = static_cast<int64_t>(factorInputs_.size());
  terms.assign(static_cast<std::size_t>(d), DerivativeTerms());
  inputsOutsideAxes.clear();
  // Holds the inputs of the axes visited so far, so axes must be visited in contraction order,
  // from 0 up.
  std::set<int64_t> seen;
  for (int64_t a = 0; a < d; ++a) {
    const linalg::IndexVector& inputs = factorInputs_[static_cast<std::size_t>(a)];
    DerivativeTerms& t = terms[static_cast<std::size_t>(a)];
    int64_t j = 0;
    for (int64_t i = 0; i < inputCount_; ++i) {
      // The single pass over ascending i finds all inputs of an axis only if they are stored in
      // ascending order.
      if (i == inputs[j]) {
        t.localPositions.push_back(j);
        t.inputs.push_back(i);
        seen.insert(i);
        // Wrapping to 0 after the last match keeps the index in range; with ascending inputs the
        // first one is already passed and cannot match again.
        j = (j + 1) % inputs.size;
      } else if (seen.count(i)) {
        t.localPositions.push_back(-1);
        t.inputs.push_back(i);
      }
    }
  }
  for (int64_t i = 0; i < inputCount_; ++i)
    if (!seen.count(i)) inputsOutsideAxes.insert(i);
}

// Writes the loop nest that reduces one block to a number: the last axis is the outermost loop and
// axis 0 the innermost dot product. The text uses ndarrayData, indexF, the regressor arrays, the
// gradient steps and, where steps vary, ld, so the caller must have declared them under these
// names. It expects nonzeroBegin to be scaled to offsets already.
void TensorApproximator::writeContractionHRF(std::ostream& s, bool withGradient,
                                             const std::vector<AxisLoopInfo>& info) const {
  const int64_t d = static_cast<int64_t>(factorInputs_.size());
  std::vector<DerivativeTerms> terms;
  std::set<int64_t> outside;
  if (withGradient) {
    collectDerivativeTerms(terms, outside);
    if (!outside.empty()) s << "      const double NaN = doubleQNAN();\n";
  }
  const std::string R0;
  std::string R;
  // Every axis starts from the offset of the axis above it, so the outermost one needs an offset
  // with the number d to start from.
  s << "        const int offset" << d << " = 0;  /* just to make code generation easer */\n";
  auto stepText = [&](int64_t a) {
    const AxisLoopInfo& x = info[static_cast<std::size_t>(a)];
    return x.leadingDimension == -1 ? "ld[" + str(a) + "]" : str(x.leadingDimension);
  };
  for (int64_t a = d - 1; a >= 1; --a) {
    R += "  ";
    const AxisLoopInfo& x = info[static_cast<std::size_t>(a)];
    // The accumulators are declared inside the enclosing loop, before their own, so they restart
    // at zero for each step of the outer axis.
    s << R << "      double accum" << (a + 1) << " = 0.;\n";
    if (withGradient)
      for (const int64_t input : terms[static_cast<std::size_t>(a)].inputs)
        s << R << "      double grad" << (a + 1) << "_" << input << " = 0.;\n";
    const std::string add = x.dense ? "" : " + nonzeroBegin[" + str(a) + "]";
    // An axis with at most one active regressor gets a plain block instead of a loop. The same
    // names i and offset are still declared, so the inner text does not change.
    if (x.maxActiveCount == 1) {
      s << R << "      {\n" << R << "        const int i" << a << " = 0;\n";
      s << R << "        const int offset" << a << " = offset" << (a + 1) << add << ";\n";
    } else {
      s << R << "      int i" << a << ", offset" << a << ";\n";
      s << R << "      for(i" << a << " = 0, offset" << a << " = offset" << (a + 1) << add << "; i" << a << " < "
        << (x.fixedTripCount ? str(x.maxActiveCount) : "nonzeroLength[" + str(a) + "]") << "; ++ i" << a << ", offset"
        << a << " += " << stepText(a) << ") {\n";
    }
  }
  const AxisLoopInfo& x0 = info[0];
  const std::string start = x0.dense ? "offset1" : "offset1+nonzeroBegin[0]";
  // Axis 0 is contracted with its count as a literal if that is fixed, otherwise through a call
  // that takes nonzeroLength[0]. The value and each derivative share this form and differ only in
  // the vector they multiply.
  auto product = [&](const std::string& y, const std::string& yOffset) {
    return x0.fixedTripCount ? ct::dotProduct(x0.maxActiveCount, "ndarrayData", start, stepText(0), y, yOffset, "1",
                                              singlePrecision_, false)
                             : ct::blasDotCall("nonzeroLength[0]", "ndarrayData", start, stepText(0), y, yOffset, "1",
                                               singlePrecision_, false);
  };
  s << R << "        const double accum1 = " << product("calculatedRegressors[0]", "") << ";\n";
  if (withGradient) {
    // Derivatives of the regressors lie one local input after another, each taking
    // maxRegressorsCount_ places, so local position 1 starts at maxRegressorsCount_. The factor
    // calls pass the same distance.
    const DerivativeTerms& t = terms[0];
    for (std::size_t k = 0; k < t.inputs.size(); ++k)
      s << R << "        const double grad1_" << t.inputs[k] << " = "
        << product("calculatedRegressorsGradient[0]", str(t.localPositions[k] * maxRegressorsCount_)) << ";\n";
  }
  // Closes the loops from the inside out. Before each brace, the finished sum of the inner axis is
  // multiplied by the current regressor and added to the sum of this axis.
  for (int64_t a = 1; a < d; ++a) {
    s << R << "        accum" << (a + 1) << " += accum" << a << " * calculatedRegressors[" << a << "][i" << a << "];\n";
    if (withGradient) {
      const DerivativeTerms& t = terms[static_cast<std::size_t>(a)];
      for (std::size_t k = 0; k < t.inputs.size(); ++k) {
        // Product rule with a single nonzero term: an input of an earlier axis carries its inner
        // derivative times this regressor, while an input of this axis takes the inner value times
        // the derivative of the regressor.
        if (t.localPositions[k] == -1)
          s << R << "        grad" << (a + 1) << "_" << t.inputs[k] << " += grad" << a << "_" << t.inputs[k]
            << " * calculatedRegressors[" << a << "][i" << a << "];\n";
        else
          s << R << "        grad" << (a + 1) << "_" << t.inputs[k] << " += accum" << a
            << " * calculatedRegressorsGradient[" << a << "][i" << a << " + " << t.localPositions[k] << " * "
            << maxRegressorsCount_ << "];\n";
      }
    }
    R.resize(R.size() - 2);
    s << R << "        }\n";
  }
  s << "\n";
  if (!withGradient) {
    s << "        F[indexF * incF] = accum" << d << ";\n";
    return;
  }
  // A caller may ask for the gradient alone, so F is tested here. The variant without gradient
  // needs no test, as its branch is entered only when F is not null.
  s << "        if (F) {\n          F[indexF * incF] = accum" << d << ";\n        }\n\n";
  // Inputs that belong to no axis, such as the categorical ones, get NaN as their derivative
  // instead of 0.
  for (int64_t e = 0; e < inputCount_; ++e)
    s << "        gradF[indexF * incGradF + " << e
      << " * incGradX] = " << (outside.count(e) ? std::string("NaN;\n") : "grad" + str(d) + "_" + str(e) + ";\n");
}

// Octave cells count from 1 while the class is counted from 0. With two blocks per class, block 0
// is written as alpha{discreteClass(i) * 2 + 1}. Without class text the block is the absolute
// number.
std::string TensorApproximator::alphaCellReference(int64_t block, const char* classText) const {
  if (discreteGroups_.empty() || !classText) return (classicFormat("alpha{%1%}") % (block + 1)).str();
  if (blocksPerClass_ == 1) return (classicFormat("alpha{%2% + %1%}") % (block + 1) % classText).str();
  return (classicFormat("alpha{%2% * %3% + %1%}") % (block + 1) % classText % blocksPerClass_).str();
}

// The column is class times stride plus block plus 1. The stride is 1 when the factors are shared,
// so each class then reads a single column.
std::string TensorApproximator::approximatorCellReference(int64_t blockInClass, int64_t axis,
                                                          const char* classText) const {
  if (discreteGroups_.empty() || !classText)
    return (classicFormat("approximator{%1%, %2%}") % (axis + 1) % (blockInClass + 1)).str();
  return (classicFormat("approximator{%1%, %2% * %4% + %3%}") % (axis + 1) % classText % (blockInClass + 1) %
          (hasBlockSpecificFactors() ? blocksPerClass_ : 1))
      .str();
}

// The evaluation goes into a nested routine, and this one only puts the far-field code before or
// around calls to it. The nested routine is written first because its name is needed in the body.
std::string TensorApproximator::writeHRF(HRFWriter& writer) const {
  if (writer.mode != 1 && !writer.isC99()) QV_THROW(ex::NotImplementedException());
  const std::string at =
      writer.writeNestedFunction("tensorApproximationAt", [this](HRFWriter& w) { return writeCalcAtHRF(w); });
  writer.declareStandardArguments(inputCount_, outputCount_);
  writer.setFunctionDescription("tensor approximation");
  codegen::FarField field;
  field.inputs = inputCount_;
  field.outputs = outputCount_;
  field.limit = kFarField;
  field.unknownSlopes = true;
  model::codegen::CodeStream s;
  if (writer.mode == 1) {
    s << "  output = " << at << "(input);\n" << codegen::farFieldOctave(field, at);
  } else {
    if (writer.mode != writer.nestedWriterMode()) s << writer.noAccuracyEstimateStub(inputCount_, outputCount_) << "\n";
    s << codegen::farFieldC99(field, at) << "  " << at << "(X, incX, F, incF, gradF, ldGradF, options);\n";
  }
  writer.setFunctionBody(s.str());
  return writer.finishFunction();
}

// Writes the evaluation at one point for C99, or over the columns of the input for Octave. The
// Octave text calculates values only; the C99 text also fills the gradient when gradF is given.
std::string TensorApproximator::writeCalcAtHRF(HRFWriter& writer) const {
  const int64_t d = static_cast<int64_t>(factorInputs_.size());
  const int64_t B = static_cast<int64_t>(coefficients_.size());
  const int64_t K = classCount();
  writer.declareStandardArguments(inputCount_, outputCount_);
  // In C99 one group with one level needs no search: a comparison written in place decides between
  // class 0 and the invalid class. Octave uses the search routine here too.
  const bool singleClass = writer.isC99() && discreteGroups_.size() == 1 && discreteGroups_[0].levels.rows == 1;
  std::string findName;
  if (!discreteGroups_.empty() && !singleClass)
    findName = writer.writeNestedFunction("findOutputBlock",
                                          [this](HRFWriter& w) { return writeFindDiscreteBlockIndexToHRF(w); });
  writer.setFunctionDescription("tensor approximation at a point without infinite inputs");
  // One routine per factor object.
  std::map<const TensorFactor*, std::string> names;
  for (int64_t a = 0; a < d; ++a)
    for (int64_t b = 0; b < blockCount_; ++b) {
      const TensorFactor* f = factors_[factorSlot(a, b)].get();
      // Blocks often point to the same factor object. Keying by address writes its routine once,
      // and every block that uses the factor refers to that name.
      if (names.count(f)) continue;
      names[f] = writer.writeNestedFunction("tensorFactorApproximation", [f](HRFWriter& w) { return f->writeHRF(w); });
    }
  auto nameOf = [&](int64_t a, int64_t b) { return names.at(factors_[factorSlot(a, b)].get()); };
  const int flags = singlePrecision_ ? 7 : 6;
  const bool specific = hasBlockSpecificFactors();
  const bool categorical = !discreteGroups_.empty();
  model::codegen::CodeStream s;
  if (writer.mode == 1) {
    for (int64_t k = 0; k < B; ++k)
      s << alphaCellReference(k, nullptr) << " = "
        << writer.declareConstant("alpha" + str(k + 1), coefficients_[static_cast<std::size_t>(k)], flags, nullptr)
        << ";\n";
    // With shared factors several blocks write the same cell. With two blocks per class, blocks 1
    // and 2 both write column 2; the later one, the first block of class 1, stays, and that is the
    // column class 1 reads.
    for (int64_t j = 0; j < d; ++j)
      for (int64_t e = 0; e < B; ++e)
        s << "  " << approximatorCellReference(e % blocksPerClass_, j, str(e / blocksPerClass_).c_str()) << " = @"
          << nameOf(j, e) << ";\n";
    s << "\n  assert(size(input,1) == " << inputCount_ << ");\n  output=zeros(" << outputCount_
      << ", size(input,2));\n\n";
    if (categorical) s << "  discreteClass = " << findName << "(input);\n";
    s << "\n  for  i = 1 : size(input,2)\n";
    if (categorical) s << "    if discreteClass(i) == -1\n      output(:, i) = NaN;\n    else\n";
    std::vector<std::string> outs;
    for (int64_t h = 0; h < blocksPerClass_; ++h) {
      const std::string out = (classicFormat("output_%1%") % (h + 1)).str();
      outs.push_back(out);
      // Shared regressors are calculated for the first output only, under names ending in 1, and
      // later outputs refer to those names.
      const int64_t b = specific ? h + 1 : 1;
      auto regressors = [&](int64_t o) { return (classicFormat("regressors_%d_%d") % (o + 1) % b).str(); };
      if (specific || h == 0)
        for (int64_t o = 0; o < d; ++o) {
          const linalg::IndexVector& inputs = factorInputs_[static_cast<std::size_t>(o)];
          std::string list;
          if (inputs.size == 1) {
            list = str(inputs[0] + 1);
          } else {
            list = "[";
            for (int64_t k = 0; k < inputs.size; ++k) list += (k ? ", " : "") + str(inputs[k] + 1);
            list += "]";
          }
          s << "      " << regressors(o) << " = "
            << approximatorCellReference(h, o, categorical ? "discreteClass(i)" : nullptr) << "(input(" << list
            << ", i));\n";
        }
      const std::string cell = categorical ? alphaCellReference(h, "discreteClass(i)") : "alpha{" + str(h + 1) + "}";
      s << "      " << (classicFormat("%1% = %2% * %3%;") % out % cell % regressors(0)).str() << "\n";
      // Each step folds the remaining values so that the next axis forms the rows, then contracts
      // it. For a 9 x 7 x 4 grid, a 28 x 9 table gives 28 values, folded to 7 x 4 and reduced to
      // 4, then to one.
      for (int64_t k = 1; k < d; ++k)
        s << "      "
          << (classicFormat("%1% = reshape(%1%, size(%2%, 1), numel(%1%) / size(%2%, 1))' * %2%;") % out %
              regressors(k))
                 .str()
          << "\n";
    }
    s << "      output(:, i) = [";
    for (std::size_t k = 0; k < outs.size(); ++k) s << (k ? "; " : "") << outs[k];
    s << "];\n";
    if (categorical) s << "    end\n";
    s << "  end\n";
  } else if (writer.isC99()) {
    const std::vector<AxisLoopInfo> info = collectAxisLoopInfo();
    const char* element = singlePrecision_ ? "float" : "double";
    s << "  static const struct Alpha {\n    const " << element
      << "* _data; /* pointer to ND-array data */\n    int _dim[" << d << "]; /* ND-array dimensions */\n    int _ld["
      << d << "]; /* leading dimensions of ND-array */\n    int _reducedLength; /* total number of elements in final "
      << "vector */\n  } alpha[" << B << "] = {";
    // One entry per block: data, regressor counts, steps and remaining length. A 9 x 7 grid gets
    // dimensions {9, 7} and steps {1, 9}; dividing its 63 elements by 9 * 7 leaves a length of 1.
    for (int64_t k = 0; k < B; ++k) {
      const std::string id = writer.declareConstant("alpha_" + str(k), coefficientData(k), flags, nullptr);
      s << (k > 0 ? ",\n" : "\n") << "    {" << id << ", ";
      std::string dims = " { ", lds = " { ";
      int64_t ld = 1, total = 1;
      for (int64_t a = 0; a < d; ++a) {
        const int64_t r = factors_[factorSlot(a, k)]->regressorsCount();
        dims += (a ? ", " : "") + str(r);
        lds += (a ? ", " : "") + str(ld);
        ld *= r;
        total *= r;
      }
      const Matrix& c = coefficients_[static_cast<std::size_t>(k)];
      s << dims << "}, " << lds << "}, " << (c.rows * c.cols / total) << "}";
    }
    s << " };\n";
    // The table is indexed by axis and absolute block, even when the factors are shared and the
    // entries of a row repeat, so the call below has the same form in both cases.
    s << "  void (*approximators[" << d << "][" << B
      << "])(const double*, int, int*, int*, double*, int, double*, int, const struct QVCalculationOptions*) = {";
    for (int64_t a = 0; a < d; ++a) {
      s << (a > 0 ? ",\n" : "\n");
      for (int64_t b = 0; b < B; ++b) {
        s << (b > 0 ? ", " : "    { ") << nameOf(a, b);
        if (b + 1 < B && (b + 1) % 4 == 0) s << "\n    ";
      }
      s << " }";
    }
    s << "  };\n";
    // The same option guard chooses both gradient steps with opposite outcomes: one step is 1 and
    // the other ldGradF. The code after this point uses only the two steps and need not know the
    // layout.
    const std::string guard = hrfOptionGuard(0);
    s << "  "
      << (classicFormat("const int %1% = %2%? 1 : %3%; /* distance between dF[i]/dX[j+1] and dF[i]/dX[j] elements of "
                        "derivatives matrix */") %
          "incGradX" % guard % "ldGradF")
             .str()
      << "\n  "
      << (classicFormat("const int %1% = %2%? %3% : 1; /* distance between dF[i+1]/dX[j] and dF[i]/dX[j] elements of "
                        "derivatives matrix */") %
          "incGradF" % guard % "ldGradF")
             .str();
    s << "\n  double currentFactorX[" << inputCount_ << "];\n  double calculatedRegressors[" << d << "]["
      << maxRegressorsCount_ << "];\n  double calculatedRegressorsGradient[" << d << "][" << maxFactorInputs_ << " * "
      << maxRegressorsCount_ << "];\n  int outputBlockIndex, indexF;\n  int nonzeroBegin[" << d
      << "];\n  int nonzeroLength[" << d << "];\n  struct QVCalculationOptions regressorsCalculationOptions;\n";
    if (categorical) s << "  int outputBlockBegin;\n";
    s << "  \n";
    if (writer.mode != writer.nestedWriterMode()) s << writer.noAccuracyEstimateStub(inputCount_, outputCount_) << "\n";
    // The factors always get their own copy of the options with the layout field set to 0, because
    // the contraction reads their derivatives in one fixed layout whatever the caller chose. With
    // no options given, the other fields take their default texts.
    const auto& fields = codegen::calculationOptionsFields();
    s << "  /*  calculate regressors gradient in F-major mode */\n  if(0 != options) {\n"
      << "    regressorsCalculationOptions = *options;\n    regressorsCalculationOptions." << fields.at(0).name
      << " = 0;\n  } else {\n";
    for (const auto& field : fields)
      s << "    regressorsCalculationOptions." << field.second.name << " = "
        << (field.first == 0 ? std::string("0") : field.second.defaultText) << ";\n";
    s << "  }\n  \n";
    if (!categorical) {
      s << "  for(outputBlockIndex = 0, indexF = 0; outputBlockIndex < " << blocksPerClass_
        << "; ++ outputBlockIndex) {\n";
    } else {
      if (singleClass) {
        const DiscreteGroup& g = discreteGroups_[0];
        s << "  outputBlockBegin = (";
        for (int64_t m = 0; m < g.inputs.size; ++m) {
          // 17 significant digits: every stored level is matched exactly.
          s << (m ? " && " : "") << "X[incX*" << g.inputs[m]
            << "] == " << ::qv::toolbox::text::formatG(g.levels(0, m), 17);
        }
        s << ") ? 0 : " << K << ";\n";
      } else {
        s << "  " << findName << "(X, incX, &outputBlockBegin);\n";
      }
      // Turns the class into its first block. The invalid class K is scaled as well: with 2
      // classes of 2 blocks it becomes 4, which the test against the block count below catches
      // before any table is read.
      if (blocksPerClass_ != 1) s << "  outputBlockBegin *= " << blocksPerClass_ << ";\n";
      s << "  \n  if(outputBlockBegin >= " << B << ") {\n    /* invalid categoria - return NaNs */\n"
        << "    aux_fillnan(" << outputCount_ << ", " << inputCount_ << ", F, incF, gradF, incGradF, incGradX);\n"
        << "    return;\n  }\n  \n  for(outputBlockIndex = outputBlockBegin, indexF = 0; outputBlockIndex < "
        << "(outputBlockBegin + " << blocksPerClass_ << "); ++ outputBlockIndex) {\n";
    }
    // The ld pointer is declared only if some axis step differs between blocks; otherwise the
    // steps are literals in the text.
    bool anyVarying = false;
    for (const AxisLoopInfo& x : info) anyVarying = anyVarying || x.leadingDimension == -1;
    if (anyVarying) s << "    const int* ld = alpha[outputBlockIndex]._ld;\n";
    s << "    const " << element << "* ndarrayData = alpha[outputBlockIndex]._data;\n"
      << "    const int reducedTensorSize = alpha[outputBlockIndex]._reducedLength;\n    \n";
    const std::string P = specific ? "" : "  ";
    // The regressor arrays are declared outside the block loop, so the values from the first block
    // of the class remain valid for the following ones.
    if (!specific)
      s << "    if(outputBlockIndex == " << (categorical ? "outputBlockBegin" : "0")
        << ") {\n      /* approximators are the same */\n\n";
    for (int64_t a = 0; a < d; ++a) {
      const linalg::IndexVector& inputs = factorInputs_[static_cast<std::size_t>(a)];
      s << P << "    /* read factor #" << (a + 1) << " and calculate regressors */\n";
      for (int64_t k = 0; k < inputs.size; ++k)
        s << P << "    currentFactorX[" << k << "] = X[" << inputs[k] << " * incX];\n";
      // The factor sees its inputs packed from position 0, in the order the axis lists them. Its
      // gradient pointer is 0 unless the caller wants a gradient.
      s << P
        << (classicFormat(
                "    (*approximators[%1%][outputBlockIndex])(currentFactorX, 1, &nonzeroBegin[%1%], "
                "&nonzeroLength[%1%], calculatedRegressors[%1%], 1, ((0 != gradF)? calculatedRegressorsGradient[%1%] "
                ": 0), %2%, &regressorsCalculationOptions);\n") %
            a % maxRegressorsCount_)
               .str();
      const AxisLoopInfo& x = info[static_cast<std::size_t>(a)];
      // Turns the index of the first active regressor into an offset in the data: index 3 with
      // step 9 becomes 27. It must follow each factor call exactly once, so it stays inside the
      // branch that shared factors skip for later blocks.
      s << P << "    nonzeroBegin[" << a
        << "] *= " << (x.leadingDimension == -1 ? "ld[" + str(a) + "];\n\n" : str(x.leadingDimension) + ";\n\n");
    }
    if (!specific) s << "    } /* same approximators - same regressors */ \n";
    s << "    \n    if(0 != gradF) {\n";
    writeContractionHRF(s, true, info);
    s << "    } else if(0 != F) {\n";
    writeContractionHRF(s, false, info);
    s << "    }\n    \n    indexF += reducedTensorSize;\n  }\n";
  } else {
    QV_THROW(ex::NotImplementedException());
  }
  writer.setFunctionBody(s.str());
  return writer.finishFunction();
}

// Passes the class count as the invalid class, one past the last valid number.
std::string TensorApproximator::writeFindDiscreteBlockIndexToHRF(HRFWriter& writer) const {
  return writeClassSearchHRF(discreteGroups_, inputCount_, classCount(),
                             "tensor approximation: find categoria index for the vector given", "discreteBlockIndex",
                             "invalid categoria", writer);
}

// Writes a routine that numbers the combination of levels in mixed radix, the first group varying
// fastest. With groups of 3 and 2 levels, rows 2 and 1 give 2 + 1 * 3 = 5. A point missing a level
// in any group gives -1 in Octave and K in C99, so callers must test for the value of their
// language.
std::string TensorApproximator::writeClassSearchHRF(const std::vector<DiscreteGroup>& groups, int64_t sizeX, int64_t K,
                                                    const std::string& description, const std::string& output,
                                                    const std::string& invalidComment, HRFWriter& writer) {
  writer.setFunctionDescription(description);
  model::codegen::CodeStream s;
  if (writer.mode == 1) {
    writer.declareFunctionArgument(HRFWriter::Output, "found_code", A::matrix(-1, -1), "");
    writer.declareFunctionArgument(HRFWriter::Input, "input", A::matrix(-1, -1), "");
    s << "  nx = size(input,2);\n  found_code = zeros(1, nx);\n  x_valid = zeros(1, nx);\n";
    int64_t m = 1;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      // Each group adds its row times the multiplier to the points it matches and counts the
      // match. A point is valid only if its count equals the number of groups, which relies on the
      // rows of a group being distinct.
      const DiscreteGroup& group = groups[g];
      const std::string cell = (classicFormat("discreteValues{%1%}") % (g + 1)).str();
      s << cell << " = "
        << writer.declareConstant("discreteValues" + str(static_cast<int64_t>(g) + 1), group.levels, 6, nullptr)
        << ";\n";
      s << "  [code_idx, input_idx] = ...\n    find( ";
      for (int64_t j = 0; j < group.inputs.size; ++j)
        s << (j ? " ...\n        & " : "")
          << (classicFormat("(repmat(input(%1%, :), %2%, 1) - repmat(%3%(:,%4%), 1, nx)) == 0") %
              (group.inputs[j] + 1) % group.levels.rows % cell % (j + 1))
                 .str();
      s << " );\n  input_idx = reshape(input_idx, 1, prod(size(input_idx)));\n"
        << "  found_code(input_idx) = found_code(input_idx) + (reshape(code_idx, 1, prod(size(code_idx))) - 1) * " << m
        << ";\n  x_valid(input_idx) = x_valid(input_idx) + 1;\n";
      m *= group.levels.rows;
    }
    s << "  found_code(x_valid ~= " << groups.size() << ") = -1;\n";
  } else if (writer.isC99()) {
    writer.declareFunctionArgument(HRFWriter::Input, "X", A::vector(sizeX), "input point");
    writer.declareFunctionArgument(HRFWriter::Output, output, A::make(A::ScalarInt, -1, -1), "categoria index found");
    // The work variables are shared by the groups, so they are declared once at the top, and only
    // if some group has a use for them.
    bool search = false, predicate = false;
    for (const DiscreteGroup& g : groups) {
      search = search || g.levels.rows > 1;
      predicate = predicate || g.inputs.size > 2;
    }
    if (search) s << "  int left, right, middle;\n";
    if (predicate) s << "  int res;\n";
    s << "\n  *" << output << " = 0;\n";
    int64_t m = 1;
    for (std::size_t gi = 0; gi < groups.size(); ++gi) {
      const DiscreteGroup& g = groups[gi];
      const std::string name = (classicFormat("discreteClass_%1%") % gi).str();
      // A group with a single level runs no search, so left holds nothing for it and row 0 is
      // compared directly.
      const std::string row = g.levels.rows < 2 ? "0" : "left";
      const int64_t n = g.inputs.size;
      std::string D, searchText, mismatch;
      if (n == 1) {
        Vector column(g.levels.rows);
        for (int64_t r = 0; r < g.levels.rows; ++r) column[r] = g.levels(r, 0);
        D = writer.declareConstant(name, column, 6, nullptr);
        searchText = (classicFormat("(X[%1% * incX] < %2%[middle])") % g.inputs[0] % D).str();
        mismatch = (classicFormat("X[%1% * incX] != %2%[%3%]") % g.inputs[0] % D % row).str();
      } else {
        D = writer.declareConstant(name, g.levels, 6, nullptr);
        mismatch = (classicFormat("X[%1% * incX] != %2%[%3%][0]") % g.inputs[0] % D % row).str();
        for (int64_t k = 1; k < n; ++k)
          mismatch =
              (classicFormat("X[%1% * incX] != %2%[%5%][%4%] || %3%") % g.inputs[k] % D % mismatch % k % row).str();
        // Two inputs are compared in place, the second deciding first and the first only on a tie.
        // This must agree with the order of the less routine and with the sorting of the level
        // rows.
        if (n == 2) {
          searchText = (classicFormat("(X[%1% * incX] < %2%[middle][0])") % g.inputs[0] % D).str();
          searchText =
              (classicFormat("((X[%1% * incX] != %2%[middle][%4%])? (X[%1% * incX] < %2%[middle][%4%]) : %3%)") %
               g.inputs[1] % D % searchText % 1)
                  .str();
        } else {
          const linalg::IndexVector inputs = g.inputs;
          const std::string P = writer.writeNestedFunction(
              "less", [&inputs](HRFWriter& w) { return generateLessSubvectorPredicateFunction(inputs, w); });
          // The predicate returns its result through a pointer, so a comma expression calls it and
          // then yields res as the condition.
          searchText = (classicFormat("(%1%(X, incX, %2%, 1, &res), res)") % P % (D + "[middle]")).str();
        }
      }
      s << "\n";
      // The search needs the rows in ascending order with the last column most significant. It
      // ends with left on the last row not greater than the point, or on row 0. For rows (1,0),
      // (0,1), (1,1) and the point (1,1), left goes 0, 1, 2.
      if (g.levels.rows > 1) {
        s << "  /* use binary search to find subset X{";
        for (int64_t k = 0; k < n; ++k) s << (k ? "," : "") << g.inputs[k];
        s << "} in " << D << " */\n  for(left = 0, right = " << g.levels.rows
          << "; (middle = (left + right) / 2) > left;) {\n    if(" << searchText
          << ") {\n      right = middle;\n    } else {\n      left = middle;\n    }\n  }\n";
      }
      // The search always ends on some row, so equality has to be checked afterwards. A NaN input
      // differs from every level and ends here too. The early return replaces any partial sum from
      // earlier groups with K.
      s << "  if(" << mismatch << ") {\n    *" << output << " = " << K << "; /* " << invalidComment
        << " */\n    return;\n  }\n";
      if (g.levels.rows > 1) s << "  *" << output << " += left * " << m << ";\n";
      m *= g.levels.rows;
    }
  } else {
    QV_THROW(ex::NotImplementedException());
  }
  writer.setFunctionBody(s.str());
  return writer.finishFunction();
}

// Writes a comparison of selected elements of X with a packed row Y: X is addressed by the input
// numbers, Y by position.
std::string TensorApproximator::generateLessSubvectorPredicateFunction(const linalg::IndexVector& inputs,
                                                                       HRFWriter& writer) {
  if (!writer.isC99()) QV_THROW(ex::NotImplementedException());
  const int64_t n = inputs.size;
  writer.declareFunctionArgument(HRFWriter::Input, "X", A::vector(n),
                                 (classicFormat("left sequential vector of size %1%") % n).str());
  writer.declareFunctionArgument(HRFWriter::Input, "Y", A::vector(n),
                                 (classicFormat("right sequential vector of size %1%") % n).str());
  writer.declareFunctionArgument(HRFWriter::Output, "isLess", A::make(A::ScalarInt, -1, -1),
                                 "is left vector less than right vector");
  writer.setFunctionDescription("tensor approximation: compare two vectors predicate");
  model::codegen::CodeStream s;
  // Runs from the last position down, so the last differing element decides. Position 0 has no
  // condition of its own: if all the others are equal its comparison is the answer, and equal
  // vectors give 0.
  for (int64_t i = n - 1; i >= 0; --i) {
    s << (i == n - 1 ? "  " : "  } else ");
    if (i > 0) s << "if(X[" << inputs[i] << " * incX] != Y[" << i << " * incY])";
    s << " {\n    *isLess = X[" << inputs[i] << " * incX] < Y[" << i << " * incY];\n";
  }
  s << "  }\n";
  writer.setFunctionBody(s.str());
  return writer.finishFunction();
}

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
