/*
 * Evaluates a one-dimensional cubic spline basis on one component of a possibly wider input, and
 * writes the same calculation out as source code. An input is normalized to the spline coordinate,
 * the at most four nonzero terms are found there, and gradients are scaled back to the original
 * units. Beyond the fitted range the terms continue along straight lines, using values and slopes
 * cached for both ends; the generated code repeats this rule. Smoothing, resampling and a new base
 * regularization replace the shared, constant regressors object and do not modify it, and
 * resampling also refreshes the cached ends.
 */
#include "tarn/codegen/CodeStream.h"
#include "tarn/ta/CubicSplineTensorFactor.h"

#include "tarn/bspline/CubicSplineRegressors.h"
#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/common/normalization/MinmaxDataNormalizer.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "tarn/model/StaticSmoothing.h"
#include "tarn/model/VariabilityCalculator.h"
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
using BSpline::CubicSplineRegressors;

namespace {

const ObjectLoader<TensorFactor> version1(signatures::TA_CubicSplineTensorFactor_V1,
                                          &CubicSplineTensorFactor::loadVersion1);
// Saving uses the signature of this loader, so what save writes is read back through loadVersion2.
const ObjectLoader<TensorFactor> version2(signatures::TA_CubicSplineTensorFactor_V2,
                                          &CubicSplineTensorFactor::loadVersion2);

// The log-variability of the spline fits of fixed values at a smoothing weight.
class VariabilityCalculatorWrapper : public VariabilityCalculator {
 public:
  explicit VariabilityCalculatorWrapper(std::shared_ptr<const CubicSplineRegressors::Variability> variability)
      : variability_(std::move(variability)) {}
  void calculate(const linalg::Vector& input, linalg::Vector& output, VariabilityCalculationMode mode) override {
    if (mode != LogVariability)
      QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Invalid or unsupported variability calculation mode"));
    // Only the first element of the input is used, as the smoothing weight; an empty input means
    // no smoothing.
    const double value = variability_->calculate(input.size > 0 ? input[0] : 0.0);
    // Values up to 1e-5 are reported as minus infinity, so the logarithm never sees zero or a
    // negative number, and finite results stay above about -11.5.
    output[0] = value > 1e-5 ? std::log(value) : -std::numeric_limits<double>::infinity();
  }

 private:
  std::shared_ptr<const CubicSplineRegressors::Variability> variability_;
};

}  // namespace

CubicSplineTensorFactor::CubicSplineTensorFactor(std::shared_ptr<const CubicSplineRegressors> regressors,
                                                 std::shared_ptr<const MinmaxDataNormalizer> normalizer)
    : CubicSplineTensorFactor(std::move(regressors), std::move(normalizer), nullptr) {}

CubicSplineTensorFactor::CubicSplineTensorFactor(std::shared_ptr<const CubicSplineRegressors> regressors,
                                                 std::shared_ptr<const MinmaxDataNormalizer> normalizer,
                                                 std::shared_ptr<const TrainInfo> trainInfo)
    : regressors_(std::move(regressors)), normalizer_(std::move(normalizer)), trainInfo_(std::move(trainInfo)) {
  // The null tests come first because the later ones call through the pointers. At least one used
  // component is required since its index is read just below.
  if (!regressors_ || !normalizer_ || !regressors_->isValid() || regressors_->regressorsCount() < 1 ||
      normalizer_->usedSize() < 1)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Cubic spline regressors are in invalid state"));
  // The first used component is the only input that drives the spline; gradients with respect to
  // the others are zero.
  input_ = normalizer_->usedComponents()[0];
  // The gain is the derivative of the normalized coordinate with respect to this input, so it is
  // the chain rule factor of every gradient.
  scale_ = normalizer_->gain()[input_];
  updateEdges();
}

// Caches position, values and slopes of the regressors at both ends of the fitted range, which
// window needs for inputs outside it. It must run again whenever the regressors are replaced by
// ones with another basis or range.
void CubicSplineTensorFactor::updateEdges() {
  double range[2];
  regressors_->fittedRange(range[0], range[1]);
  const int64_t m = regressors_->regressorsCount();
  for (int k = 0; k < 2; ++k) {
    Edge& edge = edges_[k];
    edge = Edge();
    edge.at = range[k];
    const int64_t first = regressors_->calculateNonzeroRegressors(edge.at, edge.values, 1, edge.derivatives, 1);
    // The window of four is clipped to the regressors that exist: with m = 5 and first = 3 the
    // start is 3 and the length min(5, 7) - 3 = 2.
    edge.start = std::max<int64_t>(first, 0);
    edge.length = std::max<int64_t>(std::min(m, first + 4) - edge.start, 0);
  }
}

bool CubicSplineTensorFactor::checkTrainingData(const linalg::Matrix& points, std::string& message) {
  message.clear();
  int64_t constant = 0;
  for (int64_t j = 0; j < points.cols; ++j) {
    // A dataset without rows gives lo = hi = 0, so each of its columns counts as constant and both
    // messages can appear.
    double lo = points.rows ? points(0, j) : 0.0, hi = lo;
    for (int64_t i = 1; i < points.rows; ++i) {
      lo = std::min(lo, points(i, j));
      hi = std::max(hi, points(i, j));
    }
    if (hi - lo == 0.0) ++constant;
  }
  // Exactly one column may vary: 3 columns with 2 constant ones pass, while 3 with 1 constant one
  // are reported as having two non-constant columns.
  if (points.cols != constant + 1)
    message += (model::codegen::classicFormat(
                    "\n- Input data for %1% technique should contain exact one non-constant column (the "
                    "dataset given contain %2% constant and %3% non-constant columns)") %
                "BSPL" % constant % (points.cols - constant))
                   .str();
  if (points.rows < 2)
    message +=
        (model::codegen::classicFormat("\n- Input dataset size (%2%) is too small (at least %1% points required)\n") %
         2 % points.rows)
            .str();
  return message.empty();
}

TensorFactor* CubicSplineTensorFactor::load(vex::qx::IFile* file, bool secondNormalizer) {
  beginObjectLoad(file);
  // The read order must match the write order in save: regressors first, then the normalizer.
  std::shared_ptr<const CubicSplineRegressors> regressors(ObjectLoader<CubicSplineRegressors>::load(file));
  std::shared_ptr<const MinmaxDataNormalizer> normalizer(ObjectLoader<MinmaxDataNormalizer>::load(file));
  // Version 1 data holds one more normalizer. It is read only to move the file past it, and the
  // temporary pointer frees it at once.
  if (secondNormalizer) std::unique_ptr<MinmaxDataNormalizer>(ObjectLoader<MinmaxDataNormalizer>::load(file));
  try {
    return new CubicSplineTensorFactor(regressors, normalizer);
  } catch (const ex::WrongArgumentException&) {
    // Objects that were read but do not fit the constructor's conditions are reported as a read
    // error, since here the cause is the file and not an argument.
    QV_THROW(ex::IOStreamReadError() << ex::ErrMessage("Failed to load cubic spline function"));
  }
}

TensorFactor* CubicSplineTensorFactor::loadVersion1(vex::qx::IFile* file) { return load(file, true); }
TensorFactor* CubicSplineTensorFactor::loadVersion2(vex::qx::IFile* file) { return load(file, false); }

// The training information is not written, so a factor that is loaded again has none.
void CubicSplineTensorFactor::save(vex::qx::IFile* file) const {
  beginObjectSave(file, version2.signature);
  regressors_->save(file);
  normalizer_->save(file);
}

SomeFunction::VariableInfo CubicSplineTensorFactor::variableInfo(int64_t index) const {
  return normalizer_->variableInfo(SomeFunction::VariableCausality::Input, index, false, nullptr);
}

int64_t CubicSplineTensorFactor::sizeX() const { return normalizer_->size(); }
int64_t CubicSplineTensorFactor::regressorsCount() const { return regressors_->regressorsCount(); }

// Unfolds the values so that each row belongs to one point, solves for the coefficients of all
// columns together, and folds the result back with the regressor count in place of the point
// count.
linalg::FNDArray CubicSplineTensorFactor::calculateWeights(const linalg::FNDArray& values) const {
  const linalg::Matrix y = details::unfoldMode0(values);
  if (y.rows != regressors_->pointsCount())
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage("The number of values differs from the number of points of the cubic spline factor"));
  linalg::Matrix weights;
  if (!regressors_->calculateCoefficients(y, weights)) QV_THROW(ex::GeneralAlgorithmError());
  return details::foldMode0(values, regressors_->regressorsCount(), weights);
}

// Finds the nonzero terms for one point, for both the compact and the full calculation. Either
// output may be null; otherwise it must have room for four numbers, as the NaN and edge branches
// fill all four even when length is smaller.
inline void CubicSplineTensorFactor::window(const double* x, int64_t incX, int64_t& start, int64_t& length,
                                            double* values, double* derivatives) const {
  // With minimum 2, gain 0.5 and lower bound -1, an input of 3 becomes (3 - 2) * 0.5 - 1 = -0.5.
  const double u = (x[input_ * incX] - normalizer_->minimum()[input_]) * scale_ + normalizer_->lowerBound();
  const int64_t m = regressors_->regressorsCount();
  if (std::isnan(u)) {
    // No knot interval holds NaN: the window of the first regressors carries it, so that
    // the model's values and gradients come out NaN.
    start = 0;
    length = std::min<int64_t>(m, 4);
    for (int64_t k = 0; k < 4; ++k) {
      if (values) values[k] = std::numeric_limits<double>::quiet_NaN();
      if (derivatives) derivatives[k] = std::numeric_limits<double>::quiet_NaN();
    }
    return;
  }
  // The comparisons are strict, so a point exactly on an end is evaluated by the spline itself.
  // NaN must be handled before this, because it fails both tests and would pass as an inside
  // point.
  const Edge* edge = u < edges_[0].at ? &edges_[0] : u > edges_[1].at ? &edges_[1] : nullptr;
  if (edge) {
    start = edge->start;
    length = edge->length;
    // The offset is negative below the range and positive above it. A term with value 0.25 and
    // slope -0.5 at the upper end becomes 0.25 - 0.5 * 0.1 = 0.2 at an offset of 0.1.
    const double offset = u - edge->at;
    for (int64_t k = 0; k < 4; ++k) {
      if (values) values[k] = edge->values[k] + edge->derivatives[k] * offset;
      if (derivatives) derivatives[k] = edge->derivatives[k];
    }
    return;
  }
  const int64_t first = regressors_->calculateNonzeroRegressors(u, values, 1, derivatives, 1);
  start = std::max<int64_t>(first, 0);
  length = std::max<int64_t>(std::min(m, first + 4) - start, 0);
}

void CubicSplineTensorFactor::calculateCompactRegressors(const double* x, int64_t incX, int64_t& nonzeroStart,
                                                         int64_t& nonzeroLength, double* regressors,
                                                         int64_t incRegressors, double* gradient, int64_t ldGradient,
                                                         int gradientLayout) const {
  double values[4] = {0, 0, 0, 0}, derivatives[4] = {0, 0, 0, 0};
  // Derivatives are requested only when a gradient is wanted, which spares the spline that work.
  window(x, incX, nonzeroStart, nonzeroLength, values, gradient ? derivatives : nullptr);
  if (regressors)
    for (int64_t k = 0; k < nonzeroLength; ++k) regressors[k * incRegressors] = values[k];
  if (gradient) {
    const int64_t d = sizeX();
    // Only the rows of the nonzero terms are written, but each over all inputs, so the caller need
    // not clear them beforehand.
    for (int64_t k = 0; k < nonzeroLength; ++k)
      for (int64_t i = 0; i < d; ++i)
        details::factorGradientAt(gradient, ldGradient, gradientLayout, k, i) =
            i == input_ ? scale_ * derivatives[k] : 0.0;
  }
}

void CubicSplineTensorFactor::calculateRegressors(const double* x, int64_t incX, double* regressors,
                                                  int64_t incRegressors, double* gradient, int64_t ldGradient,
                                                  int gradientLayout) const {
  double values[4] = {0, 0, 0, 0}, derivatives[4] = {0, 0, 0, 0};
  int64_t start = 0, length = 0;
  window(x, incX, start, length, values, gradient ? derivatives : nullptr);
  const int64_t m = regressors_->regressorsCount(), d = sizeX();
  if (regressors) {
    // Everything is cleared first because window reports at most four terms; these are then placed
    // at their true positions in the full vector.
    for (int64_t j = 0; j < m; ++j) regressors[j * incRegressors] = 0.0;
    for (int64_t k = 0; k < length; ++k) regressors[(start + k) * incRegressors] = values[k];
  }
  if (gradient) {
    for (int64_t j = 0; j < m; ++j)
      for (int64_t i = 0; i < d; ++i) details::factorGradientAt(gradient, ldGradient, gradientLayout, j, i) = 0.0;
    // With a scale of 0 the spline coordinate does not depend on the input, and the cleared
    // gradient is already the result.
    if (scale_ != 0.0)
      for (int64_t k = 0; k < length; ++k)
        details::factorGradientAt(gradient, ldGradient, gradientLayout, start + k, input_) = scale_ * derivatives[k];
  }
}

void CubicSplineTensorFactor::smooth(const linalg::Vector& smoothing, linalg::Matrix& values, bool inPlace) {
  // Unless inPlace is set, the calculator works on a clone, which keeps the caller's matrix out of
  // its reach.
  const linalg::Matrix own = inPlace ? values : values.clone();
  const std::shared_ptr<const CubicSplineRegressors::Variability> variability(
      regressors_->createVariabilityCalculator(own, false, false));
  // Each wrapper created by the callback shares the one variability object, so its preparation
  // from the values is done once for the whole search.
  double g = calculateIsotropicSmoothingRegularization(
      smoothing, [variability](const linalg::Vector&) { return new VariabilityCalculatorWrapper(variability); }, false);
  // A search without a finite result leaves the factor with its earlier smoothing.
  if (!std::isfinite(g)) return;
  const double base = regressors_->baseRegularization();
  bool anyFactor = false;
  for (int64_t i = 0; i < smoothing.size; ++i) anyFactor = anyFactor || smoothing[i] != 0.0;
  // Smoothing was asked for but came out as 0. A step of 2^-52 relative to a nonzero base is just
  // enough to change the sum, so isSmoothed will report it.
  if (g == 0.0 && anyFactor) g = base * 0x1p-52;
  // Only the part of g that survives addition to the base is stored: with base 1, a g of 1e-17
  // becomes (1 + 1e-17) - 1 = 0.
  regressors_.reset(regressors_->withSmoothing((base + g) - base));
}

void CubicSplineTensorFactor::resample(int64_t count, const toolbox::options::OptionsMap& options) {
  regressors_.reset(regressors_->resample(count, options));
  // The new regressors may have other end values and slopes, so the cached edges must be rebuilt
  // before the next evaluation.
  updateEdges();
}

void CubicSplineTensorFactor::setBaseRegularization(double baseRegularization) {
  regressors_.reset(regressors_->withBaseRegularization(baseRegularization));
}

bool CubicSplineTensorFactor::isSmoothed() const {
  const double base = regressors_->baseRegularization();
  // The test is made in floating point: smoothing too small to change the base, such as 1e-20
  // beside 1, counts as none.
  return base + regressors_->smoothing() != base;
}

// The regressors are copied, while the normalizer and the training information are shared; both
// are held as constant objects, so neither factor can change them through its pointer.
TensorFactor* CubicSplineTensorFactor::clone() const {
  return new CubicSplineTensorFactor(std::make_shared<const CubicSplineRegressors>(*regressors_), normalizer_,
                                     trainInfo_);
}

// Writes the normalizer and the spline as nested functions first, because the body calls them by
// the names they return. The body then clamps the coordinate to the fitted range and adds the
// linear continuation, in matrix form for mode 1 or as a C routine.
std::string CubicSplineTensorFactor::writeHRF(HRFWriter& writer) const {
  writer.setFunctionDescription("calculate compact (i.e. non-zero only) cubic spline-based terms for normalized input");
  const MinmaxDataNormalizer& normalizer = *normalizer_;
  const BSpline::CubicSplineRegressors& regressors = *regressors_;
  const std::string N = writer.writeNestedFunction(
      "normalizeInput", [&normalizer](HRFWriter& w) { return normalizer.writeHRF(true, w); });
  const std::string S =
      writer.writeNestedFunction("cubicSplines", [&regressors](HRFWriter& w) { return regressors.writeHRF(w); });
  using A = HRFWriter::ArgumentType;
  model::codegen::CodeStream b;
  // The ends are written as literals, so the generated code switches to the straight lines at the
  // same points as window does.
  const std::string lo = writer.formatDouble(edges_[0].at, 0), hi = writer.formatDouble(edges_[1].at, 0);
  if (writer.mode == 1) {
    writer.declareFunctionArgument(HRFWriter::Output, "output", A::matrix(-1, -1), "");
    writer.declareFunctionArgument(HRFWriter::Input, "input", A::matrix(-1, -1), "");
    // The slopes of the regressors at the ends of the fitted range, one column each.
    model::codegen::CodeStream slopes;
    // Row numbers in the generated matrix code start at 1, hence the + 1: the first term of an
    // edge that starts at 6 goes to row 7.
    slopes << "  slopes = zeros(" << regressorsCount() << ", 2);\n";
    for (int k = 0; k < 2; ++k)
      for (int64_t j = 0; j < edges_[k].length; ++j)
        slopes << "  slopes(" << edges_[k].start + j + 1 << ", " << k + 1
               << ") = " << writer.formatDouble(edges_[k].derivatives[j], 0) << ";\n";
    // Each output column is one point. The NaN line has to come last, because min and max pass
    // over NaN and clamp such an input to an ordinary number, whose terms must then be
    // overwritten.
    b << "  normalizedInput = " << N << "(input);\n"
      << "  % beyond the fitted range the terms continue linearly from its nearer end\n"
      << "  edgeInput = min(max(normalizedInput, " << lo << "), " << hi << ");\n"
      << "  output = " << S << "(edgeInput);\n"
      << slopes.str() << "  below = normalizedInput < " << lo << ";\n  above = normalizedInput > " << hi << ";\n"
      << "  if any(below)\n    output(:, below) = output(:, below) + slopes(:, 1) * (reshape(normalizedInput(below), "
         "1, "
         "[]) - "
      << lo << ");\n  end\n"
      << "  if any(above)\n    output(:, above) = output(:, above) + slopes(:, 2) * (reshape(normalizedInput(above), "
         "1, "
         "[]) - "
      << hi << ");\n  end\n"
      << "  output(:, isnan(normalizedInput)) = NaN;\n";
  } else if (writer.isC99()) {
    const int64_t d = sizeX(), v = input_;
    const std::string s = writer.formatDouble(scale_, 0);
    details::declareFactorRoutineArguments(writer, d, "non-zero part of cubic spline terms (max. 4 elements)");
    // A NaN coordinate fails both comparisons in the generated clamp, so edgeX stays NaN and
    // reaches the spline.
    b << "  double normalizedX; /* normalized input for splines is always 1-dimensional */\n"
      << "  double edgeX, edgeGradF[4];\n  int k;\n\n"
      << "  " << N << "(X, incX, &normalizedX, 1);\n"
      << "  /* beyond the fitted range the terms continue linearly from its nearer end */\n"
      << "  edgeX = normalizedX < " << lo << " ? " << lo << " : (normalizedX > " << hi << " ? " << hi
      << " : normalizedX);\n\n"
      << "  if(0 == gradF) {\n"
      << "    " << S << "(edgeX, nonzeroStart, nonzeroLength, F, incF, 0, 0);\n\n"
      << "  } else {\n"
      << "    " << CCodeTemplates::declareOutputGradientStride("nextGradDF", "ldGradF", "options") << "\n";
    // With a single input the spline can write straight into gradF, and the generated loop only
    // applies the scale; for a scale of 1 the loop is left out.
    if (d < 2 && scale_ != 1.0) {
      b << "    int j;\n\n    " << S << "(edgeX, nonzeroStart, nonzeroLength, F, incF, gradF, nextGradDF);\n\n"
        << "    /* reverse apply normalization to derivative */\n"
        << "    for(j = 0; j < *nonzeroLength; ++ j) {\n      gradF[nextGradDF * j] *= " << s << ";\n    }\n";
    } else if (d < 2) {
      b << "    " << S << "(edgeX, nonzeroStart, nonzeroLength, F, incF, gradF, nextGradDF);\n";
    } else {
      // With several inputs the spline writes its slopes into the place of input v. The loop then
      // scales that one and sets the rest to zero, so the spline call must come first.
      b << "    " << CCodeTemplates::declareInputGradientStride("nextGradDX", "ldGradF", "options") << "\n"
        << "    int i, j;\n\n    " << S << "(edgeX, nonzeroStart, nonzeroLength, F, incF, gradF + nextGradDX * " << v
        << ", nextGradDF);\n\n"
        << "    for(i = 0; i < " << d << "; ++ i) {\n      if(" << v << " == i) {\n"
        << "        /* reverse apply normalization to derivative */\n"
        << "        for(j = 0; j < *nonzeroLength; ++ j) {\n          gradF[nextGradDF * j + nextGradDX * i] *= " << s
        << ";\n        }\n      } else {\n        /* set zero derivative for constant elements of X */\n"
        << "        for(j = 0; j < *nonzeroLength; ++ j) {\n          gradF[nextGradDF * j + nextGradDX * i] = 0.;\n"
        << "        }\n      }\n    }\n";
    }
    // The second spline call passes 0 for F and puts the slopes into the local edgeGradF, so the
    // terms and gradients already stored survive. The slopes do not depend on the offset, so gradF
    // needs no correction outside the range.
    b << "  }\n\n"
      << "  if(edgeX != normalizedX && 0 != F) {\n"
      << "    " << S << "(edgeX, nonzeroStart, nonzeroLength, 0, incF, edgeGradF, 1);\n"
      << "    for(k = 0; k < *nonzeroLength; ++ k) {\n      F[incF * k] += edgeGradF[k] * (normalizedX - edgeX);\n    "
         "}\n"
      << "  }\n";
  } else {
    QV_THROW(ex::NotImplementedException());
  }
  writer.setFunctionBody(b.str());
  return writer.finishFunction();
}

std::string CubicSplineTensorFactor::exportCalculateRegressors(AlienCodeGenerator& generator,
                                                               const std::string& name) const {
  if (generator.language() != AlienCodeGenerator::kCSharp)
    QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model supports export to C# only."));
  const int64_t v = input_;
  const double low = normalizer_->lowerBound(), min = normalizer_->minimum()[v];
  const auto number = [&generator](double x) { return generator.formatDouble(x); };
  std::string u;
  // With a scale of 0 the coordinate is the lower bound for any input, so the generated expression
  // is a constant and does not read X.
  if (scale_ == 0.0) {
    u = number(low);
  } else {
    const std::string x = "X[" + std::to_string(v) + "]";
    // Signs are folded into the operators and zero offsets dropped: scale 0.5, minimum -2 and
    // lower bound -1 on input 0 give 0.5 * (X[0] + 2) - 1.
    u = number(scale_) + " * " +
        (min < 0   ? "(" + x + " + " + number(-min) + ")"
         : min > 0 ? "(" + x + " - " + number(min) + ")"
                   : x);
    if (low < 0) u += " - " + number(-low);
    if (low > 0) u += " + " + number(low);
  }
  // The spline routine is exported before the body is built, because the body calls it by the
  // returned name K.
  const std::string K = regressors_->exportCalculateRegressors(generator, name + "BSpline");
  const std::string lo = number(edges_[0].at), hi = number(edges_[1].at);
  model::codegen::CodeStream b;
  // The short path serves points inside the range when no gradient is wanted. Otherwise slopes are
  // always computed, as either the continuation or the gradient needs them. dFdX is cleared first,
  // so only the column of the spline's own input becomes nonzero, and a factor of 1 is not written
  // out.
  b << "double z = " << u << ";\n"
    << "// beyond the fitted range the terms continue linearly from its nearer end\n"
    << "double edge = z < " << lo << " ? " << lo << " : (z > " << hi << " ? " << hi << " : z);\n"
    << "if (dFdX == null && edge == z) {\n  return " << K << "(z, out nonzeroStart, out nonzeroLength, F, null);\n}\n"
    << "double[] dFdZ = new double[4];\n"
    << "if (!" << K << "(edge, out nonzeroStart, out nonzeroLength, F, dFdZ)) {\n  return false;\n}\n"
    << "if (F != null && edge != z) {\n  for (int j = 0; j < nonzeroLength; ++ j) {\n"
    << "    F[j] += dFdZ[j] * (z - edge);\n  }\n}\n"
    << "if (dFdX != null) {\n"
    << "  BLASX.initialize(" << sizeX() << ", dFdX, 0.0);\n  for (int j = 0; j < nonzeroLength; ++ j) {\n    dFdX[j]["
    << v << "] = " << (scale_ == 1.0 ? std::string() : number(scale_) + " * ") << "dFdZ[j];\n  }\n}\n\nreturn true;\n";
  return details::defineFactorMethod(generator, name, b.str(), "find compact terms for the cubic spline");
}

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
