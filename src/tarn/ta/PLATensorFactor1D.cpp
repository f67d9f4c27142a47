/*
 * Evaluates, stores and exports the hat functions over a sorted list of knots in one chosen input.
 * The constructor checks the knots and the input index, and the loader goes through it, so the
 * other methods rely on two or more strictly ascending knots without testing again.
 * calculateCompactRegressors finds the knot interval of a point and yields the two terms at its
 * ends; calculateRegressors calls it and spreads the pair over a full row of zeros. The two export
 * methods write the interval search out again as source text, so a change to the search must be
 * made there as well.
 */
#include "tarn/codegen/CodeStream.h"
#include "tarn/ta/PLATensorFactor1D.h"

#include "core/RawIO.h"
#include "linalg/Kernels.h"
#include "linalg/MatrixStorage.h"
#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "tarn/model/VariableInfo.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace TA {

namespace ex = ::qv::toolbox::exception;
using model::codegen::classicFormat;

namespace {

// Ties the signature to loadVersion1, through which ObjectLoader rebuilds this class from a
// record. save writes registration.signature, so the writing and the reading side share one value.
const ObjectLoader<TensorFactor> registration(signatures::TA_PLATensorFactor1D_V1, &PLATensorFactor1D::loadVersion1);

}  // namespace

PLATensorFactor1D::PLATensorFactor1D(int64_t inputCount, int64_t inputIndex, const linalg::Vector& knots)
    : inputCount_(inputCount), inputIndex_(inputIndex), knots_(knots) {
  // Equal neighbours fail the strict comparison, because an interval of width 0 would later be
  // divided by. A NaN knot fails as well: comparisons with NaN are false, and with two or more
  // knots each one has a neighbour to be compared with.
  bool ascending = knots_.size >= 2;
  for (int64_t i = 1; i < knots_.size && ascending; ++i) ascending = knots_[i - 1] < knots_[i];
  if (!ascending || inputIndex_ < 0 || inputIndex_ >= inputCount_)
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage("A piecewise-linear factor needs two or more ascending knots and an input in range"));
}

TensorFactor* PLATensorFactor1D::loadVersion1(vex::qx::IFile* file) {
  // Reads in the order in which save writes: object header, three integers (knot count, input
  // count, input index), then the knot vector.
  beginObjectLoad(file);
  int64_t header[3] = {0, 0, 0};
  vex::qx::ifile::raw_load<int64_t>(file, 3, header);
  linalg::Vector knots;
  linalg::loadVector(file, knots);
  // The count among the integers must agree with the vector just read; a record that says 5 but
  // carries 4 knots is refused before an object is built.
  if (header[0] != knots.size) QV_THROW(ex::IOStreamReadError());
  try {
    return new PLATensorFactor1D(header[1], header[2], knots);
  } catch (const ex::WrongArgumentException&) {
    // The constructor is the validity check for loaded data too. Its argument error becomes a read
    // error here, since the caller supplied a file and not these arguments.
    QV_THROW(ex::IOStreamReadError());
  }
}

void PLATensorFactor1D::save(vex::qx::IFile* file) const {
  beginObjectSave(file, registration.signature);
  // The order and width of these fields are what loadVersion1 expects. Changing them makes
  // existing records unreadable unless another signature and loader are added.
  const int64_t header[3] = {knots_.size, inputCount_, inputIndex_};
  vex::qx::ifile::raw_save<int64_t>(file, 3, header);
  linalg::saveVector(file, knots_);
}

SomeFunction::VariableInfo PLATensorFactor1D::variableInfo(int64_t index) const {
  validateVariableInfoParameters(SomeFunction::VariableCausality::Input, index, inputCount_, 0);
  SomeFunction::VariableInfo info;
  info.causality = SomeFunction::VariableCausality::Input;
  info.index = index;
  // The terms depend on one input, so the others are reported as neglected. This agrees with the
  // gradient, whose entries for those inputs are 0.
  info.variability = index == inputIndex_ ? SomeFunction::VariableVariability::Continuous
                                          : SomeFunction::VariableVariability::Neglected;
  return info;
}

linalg::FNDArray PLATensorFactor1D::calculateWeights(const linalg::FNDArray& values) const {
  // Hat function j is 1 at knot j and 0 at the other knots, so the values at the knots already are
  // the weights and no system has to be solved. That needs one entry per knot along mode 0.
  if (values.dimensions() < 1 || values.shape[0] != knots_.size)
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage("The number of values differs from the number of knots of the piecewise-linear factor"));
  linalg::FNDArray copy;
  copy.setShape(values.shape);
  copy.inject(values);
  return copy;
}

void PLATensorFactor1D::calculateCompactRegressors(const double* x, int64_t incX, int64_t& nonzeroStart,
                                                   int64_t& nonzeroLength, double* regressors, int64_t incRegressors,
                                                   double* gradient, int64_t ldGradient, int gradientLayout) const {
  const int64_t n = knots_.size;
  const double v = x[incX * inputIndex_];
  int64_t start;
  // Outside the knots the line of the end interval runs on. The upper test is a negated comparison
  // on purpose: NaN that reached the bisection would drive lo down to 0 and give start -1, a read
  // before the first knot.
  if (v < knots_[0]) {
    start = 0;
  } else if (!(v <= knots_[n - 2])) {
    start = n - 2;  // above the last inner knot, and NaN
  } else {
    // Knots 0, 1, 3, 6 and v = 2: mid 1 has 1 < 2, so lo becomes 2; mid 2 has 3, not below 2, so
    // hi becomes 2 and the loop ends with lo = 2. The interval is then the one before it, start 1.
    int64_t lo = 0, hi = n - 1;  // the first knot not below v
    while (lo < hi) {
      const int64_t mid = lo + (hi - lo) / 2;
      if (knots_[mid] < v)
        lo = mid + 1;
      else
        hi = mid;
    }
    // A point on a knot takes the interval to its right, which also fixes the slope reported
    // there. lo is 0 only when v equals the first knot, so lo - 1 cannot become negative, and v <=
    // knots_[n - 2] keeps start + 1 inside the knots.
    start = knots_[lo] == v ? lo : lo - 1;
  }
  nonzeroStart = start;
  nonzeroLength = 2;
  const double a = knots_[start], b = knots_[start + 1];
  if (regressors) {
    // The two terms add up to 1 up to rounding, also outside the knots, where one of them is
    // negative. With knots 0, 1, 3, 6 the point 2 gives 0.5 and 0.5, and the point 8 gives -2/3
    // and 5/3.
    regressors[0] = (b - v) / (b - a);
    regressors[incRegressors] = (v - a) / (b - a);
  }
  if (gradient) {
    // Both rows are cleared over all inputs first, so that after the two slopes are stored the
    // entries of the other inputs are 0 and not leftovers of the caller's buffer.
    for (int64_t t = 0; t < 2; ++t)
      for (int64_t k = 0; k < inputCount_; ++k)
        details::factorGradientAt(gradient, ldGradient, gradientLayout, t, k) = 0.0;
    double d[2] = {-1.0, 1.0};
    // The slopes are -1/(b - a) and 1/(b - a), for example -0.5 and 0.5 between knots 1 and 3.
    // They are scaled from -1 and 1 because a very small or very large spacing is a poor divisor.
    linalg::scaleSafely(2, b - a, d, 1);
    details::factorGradientAt(gradient, ldGradient, gradientLayout, 0, inputIndex_) = d[0];
    details::factorGradientAt(gradient, ldGradient, gradientLayout, 1, inputIndex_) = d[1];
  }
}

void PLATensorFactor1D::calculateRegressors(const double* x, int64_t incX, double* regressors, int64_t incRegressors,
                                            double* gradient, int64_t ldGradient, int gradientLayout) const {
  double values[2], derivatives[2] = {0.0, 0.0};
  int64_t start = 0, length = 0;
  const int64_t n = knots_.size;
  // The null gradient makes this call deliver just the interval and its two terms, in a local pair
  // with step 1. The slopes are computed below, as the full layout has n rows and not two.
  calculateCompactRegressors(x, incX, start, length, values, 1, nullptr, 0, 0);
  if (gradient) {
    const double a = knots_[start], b = knots_[start + 1];
    derivatives[0] = -1.0;
    derivatives[1] = 1.0;
    linalg::scaleSafely(2, b - a, derivatives, 1);
  }
  if (regressors) {
    // The row is dense, so it is cleared before the pair goes in: knots 0, 1, 3, 6 and the point 2
    // give 0, 0.5, 0.5, 0.
    for (int64_t j = 0; j < n; ++j) regressors[j * incRegressors] = 0.0;
    regressors[start * incRegressors] = values[0];
    regressors[(start + 1) * incRegressors] = values[1];
  }
  if (gradient) {
    for (int64_t j = 0; j < n; ++j)
      for (int64_t k = 0; k < inputCount_; ++k)
        details::factorGradientAt(gradient, ldGradient, gradientLayout, j, k) = 0.0;
    details::factorGradientAt(gradient, ldGradient, gradientLayout, start, inputIndex_) = derivatives[0];
    details::factorGradientAt(gradient, ldGradient, gradientLayout, start + 1, inputIndex_) = derivatives[1];
  }
}

bool PLATensorFactor1D::reciprocalScaling() const {
  double h = std::numeric_limits<double>::infinity();
  for (int64_t i = 1; i < knots_.size; ++i) h = std::min(h, knots_[i] - knots_[i - 1]);
  // The second comparison holds for spacings above about 4.5e307. The answer depends on the knots
  // alone, so it is settled while source text is generated; the C++ evaluation uses scaleSafely in
  // either case.
  return h < 2.2250738585072014e-308 || h * 2.2250738585072014e-308 > 1.0;
}

std::string PLATensorFactor1D::writeHRF(HRFWriter& writer) const {
  writer.setFunctionDescription("Piecewise-linear approximation for 1D tensor factor");
  const std::string K = writer.declareConstant("knots", knots_, 6, nullptr);
  const int64_t n = knots_.size, s = inputIndex_;
  using A = HRFWriter::ArgumentType;
  model::codegen::CodeStream b;
  if (writer.mode == 1) {
    writer.declareFunctionArgument(HRFWriter::Output, "output", A::matrix(-1, -1), "");
    writer.declareFunctionArgument(HRFWriter::Input, "input", A::matrix(-1, -1), "");
    // Matrix form with one point per column and one-based indices. The clamp to 1..n-1 sends
    // points outside the knots to an end interval and keeps idx+1 valid. Output is addressed by
    // linear index down the columns: with 4 knots, the second point in interval 2 writes elements
    // 4+2 = 6 and 7, which are rows 2 and 3 of column 2.
    b << "  assert(size(input,1) == " << inputCount_ << ");\n  nx = size(input,2);\n  output = zeros(" << n
      << ", nx);\n  idx = lookup(" << K << "', input(" << (s + 1) << ",:));\n  idx(idx < 1) = 1;\n  idx(idx > "
      << (n - 1) << ") = " << (n - 1) << ";\n  delta = " << K << "(idx + 1) - " << K << "(idx);\n"
      << "  output([0:(nx-1)]*" << n << "+idx) = (" << K << "(idx+1)' - input(" << (s + 1) << ",:)) ./ delta';\n"
      << "  output([0:(nx-1)]*" << n << "+idx+1) = (input(" << (s + 1) << ",:) - " << K << "(idx)') ./ delta';\n";
  } else if (writer.isC99()) {
    details::declareFactorRoutineArguments(writer, inputCount_,
                                           "non-zero part of piecewise linear terms (max. 2 elements)");
    // R is the divisor text put after each slope. In the reciprocal case it is empty: the text
    // stores plain -1 and 1, and a scaling call emitted afterwards divides them in place.
    const bool reciprocal = reciprocalScaling();
    const std::string R = reciprocal ? "" : " / dX ";
    // The emitted bisection keeps K[leftBound] <= x < K[rightBound] until the two are neighbours.
    // Knots 0, 1, 3, 6 and x = 2 go through 1 (left), 2 (right) and stop at 1. A point on an inner
    // knot takes the interval to its right, and NaN fails the comparisons and keeps n-2, both as
    // in calculateCompactRegressors.
    b << "  double effectiveX; /* normalized effective input for 1D PLA is always 1-dimensional */ \n"
      << "  " << CCodeTemplates::declareOutputGradientStride("nextDF", "ldGradF", "options") << "\n";
    // With one input the gradient text below does not use nextDX, so its declaration is left out.
    if (inputCount_ > 1)
      b << "  " << CCodeTemplates::declareInputGradientStride("nextDX", "ldGradF", "options") << "\n";
    b << "  \n  effectiveX = X[" << s << "];\n"
      << "  if (effectiveX < " << K << "[1]) {\n    *nonzeroStart = 0;\n  } else if (effectiveX > " << K << "["
      << (n - 2) << "]) {\n    *nonzeroStart = " << (n - 2)
      << ";\n  } else {\n    int activeInterval = " << std::max<int64_t>(n - 2, 0) << ";\n    if (effectiveX < " << K
      << "[activeInterval]) {\n      int leftBound = 0, rightBound = " << (n - 1)
      << ";\n      while ((activeInterval = (leftBound + rightBound) / 2) > leftBound) {\n        if (effectiveX >= "
      << K << "[activeInterval]) {\n          leftBound = activeInterval;\n        } else {\n"
      << "          rightBound = activeInterval;\n        }\n      }\n    }\n    *nonzeroStart = activeInterval;\n  }\n"
      << "  *nonzeroLength = 2;\n\n  if(0 == gradF && 0 == F) {\n    return;\n  }\n  \n"
      << "  /* Perform linear interpolation */\n  const double dX = " << K << "[*nonzeroStart + 1] - " << K
      << "[*nonzeroStart];\n\n  if (0 != F) {\n    F[0 * incF] = (" << K
      << "[*nonzeroStart + 1] - effectiveX) / dX;\n    F[1 * incF] = (effectiveX - " << K
      << "[*nonzeroStart]) / dX;\n  }\n\n  if (0 != gradF) {\n";
    if (inputCount_ < 2) {
      b << "    gradF[0*nextDF] = -1." << R << ";\n    gradF[1*nextDF] = 1." << R << ";\n";
      if (reciprocal)
        b << "    " << CCodeTemplates::reciprocalScaleCall(2, "dX", "gradF", "0", "nextDF", false) << ";\n";
    } else {
      // The input count is known here, so one pair of assignments is written per input instead of
      // a loop in the generated code.
      for (int64_t k = 0; k < inputCount_; ++k) {
        if (k == s)
          b << "    gradF[0*nextDF+" << k << "*nextDX] = -1." << R << ";\n    gradF[1*nextDF+" << k << "*nextDX] = 1."
            << R << ";\n";
        else
          b << "    gradF[0*nextDF + " << k << "*nextDX] = 0.;\n    gradF[1*nextDF + " << k << "*nextDX] = 0.;\n";
      }
      // Must follow the assignments, because it scales the stored -1 and 1 where they lie:
      // starting at the column of input s, with nextDF as the step between the two terms.
      if (reciprocal)
        b << "    "
          << CCodeTemplates::reciprocalScaleCall(2, "dX", "gradF", (classicFormat("%1% * nextDX") % s).str(), "nextDF",
                                                 false)
          << ";\n";
    }
    b << "  }\n\n";
  } else {
    QV_THROW(ex::NotImplementedException());
  }
  writer.setFunctionBody(b.str());
  return writer.finishFunction();
}

std::string PLATensorFactor1D::exportCalculateRegressors(AlienCodeGenerator& generator, const std::string& name) const {
  if (generator.language() != AlienCodeGenerator::kCSharp)
    QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model supports export to C# only."));
  const int64_t n = knots_.size, s = inputIndex_;
  model::codegen::CodeStream b;
  // The search ends on the last knot not above the point. With three knots and a point on the
  // middle one, activeInterval 1 moves leftBound to 1, the next midpoint is 1 again, and the
  // interval starts at that knot.
  b << generator.declare("knots", knots_, AlienCodeGenerator::Member, "", "") << "double effectiveX = X[" << s
    << "];\n\nif (effectiveX < knots[1]) {\n   nonzeroStart = 0;\n} else if (effectiveX > knots[" << (n - 2)
    << "]) {\n   nonzeroStart = " << (n - 2) << ";\n} else {\n  int activeInterval = " << std::max<int64_t>(n - 2, 0)
    << ";\n  int leftBound = 0, rightBound = " << (n - 1)
    << ";\n  while((activeInterval = (leftBound + rightBound) / 2) > leftBound) {\n"
    << "    if (effectiveX >= knots[activeInterval]) {\n      leftBound = activeInterval;\n    } else {\n"
    << "      rightBound = activeInterval;\n    }\n  }\n  nonzeroStart = activeInterval;\n}\nnonzeroLength = 2;\n"
    << "\n/* Perform linear interpolation */\ndouble dX = knots[nonzeroStart + 1] - knots[nonzeroStart];\n\n"
    << "if (F != null) {\n  F[0] = (knots[nonzeroStart + 1] - effectiveX) / dX;\n"
    << "  F[1] = (effectiveX - knots[nonzeroStart]) / dX;\n}\n\nif (dFdX != null) {\n  BLASX.initialize(" << inputCount_
    << ", dFdX, 0.0);\n";
  // dFdX has just been set to 0, so just the column of input s is filled. Rows 0 and 1 stand for
  // the two compact terms, not for knot numbers; nonzeroStart tells which knots they belong to.
  if (reciprocalScaling())
    b << "  double[] compactGrad = new double[] { -1.0, 1.0 };\n  BLASX.drscl(2, dX, compactGrad);\n  dFdX[0][" << s
      << "] = compactGrad[0];\n  dFdX[1][" << s << "] = compactGrad[1];\n";
  else
    b << "  dFdX[0][" << s << "] = -1.0 / dX;\n  dFdX[1][" << s << "] = 1.0 / dX;\n";
  b << "}\n\nreturn true;\n";
  return details::defineFactorMethod(generator, name, b.str(),
                                     "calculate compact regressors terms for 1D piecewise linear tensor factor");
}

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
