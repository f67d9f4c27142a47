// The tensored GP model function: the checks of its parts, evaluation of values, gradients
// and accuracy estimates class by class, the smoothed and reduced copies, and its record.

#include "tarn/gp/tensored/TensoredGPFunction.h"

#include "core/IFile.h"
#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "linalg/Kernels.h"
#include "tarn/common/layers/FunctionWrappers.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/tensored/DiscreteClassSelector.h"
#include "tarn/gp/tensored/TensoredGPCalculator.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "tarn/model/VariableInfo.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;
using linalg::IndexVector;
using linalg::Matrix;
using linalg::Vector;

namespace {

// Both registrations lead to loadVersionX, with the layout number as the difference. Layout 2 adds
// the flags at the end of the record; save writes layout 2, so layout 1 is kept for reading older
// records.
const FunctionLoader version1(signatures::GP_TensoredGPFunction_V1,
                              &loadLayout<SomeFunction, &TensoredGPFunction::loadVersionX, 1>);
const FunctionLoader version2(signatures::GP_TensoredGPFunction_V2,
                              &loadLayout<SomeFunction, &TensoredGPFunction::loadVersionX, 2>);

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The exception type matters: loadVersionX catches WrongArgumentException from create and turns it
// into a read error.
[[noreturn]] void refuse(const std::string& text) { QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(text)); }

// The function with the layers its flags leave, smoothing innermost.
class Bare : public TensoredGPFunction {
 public:
  template <class... Args>
  explicit Bare(Args... args) : TensoredGPFunction(args...) {}
};
using Smoothable = StaticallySmoothableFunctionWrapper<Bare>;
using WithErrors = SomeFunctionWithSingleErrorPredictorWrapper<Bare>;
using SmoothableWithErrors = SomeFunctionWithSingleErrorPredictorWrapper<Smoothable>;

// The gradient of a caller as a matrix: one row per output (F-major) or per input.
Matrix gradientView(double* dfdx, int64_t ld, int64_t sizeX, int64_t sizeF, GradientOutputOrder order) {
  // The matrix lies over the caller's buffer, so writing to it fills dfdx. The derivative of
  // output 1 by input 2 sits at 1 * ld + 2 in F-major order and at 2 * ld + 1 otherwise.
  return order == GradientFMajor ? Matrix(sizeF, sizeX, dfdx, ld) : Matrix(sizeX, sizeF, dfdx, ld);
}

void fillStrided(double* v, int64_t n, int64_t inc, double value) {
  for (int64_t i = 0; i < n; ++i) v[i * inc] = value;
}

// Calculator copies carrying the flags, made only where the flags differ.
TensoredGPFunction::Calculators withFlags(const TensoredGPFunction::Calculators& given, int flags) {
  // Other functions may share a calculator, so its flags are not changed in place. Null entries,
  // which constant classes may have, keep their position because the index into the vector is the
  // class number.
  TensoredGPFunction::Calculators out;
  for (const std::shared_ptr<TensoredGPCalculator>& c : given) {
    if (!c || c->flags == static_cast<uint32_t>(flags)) {
      out.push_back(c);
      continue;
    }
    std::shared_ptr<TensoredGPCalculator> copy(c->clone());
    copy->flags = static_cast<uint32_t>(flags);
    out.push_back(copy);
  }
  return out;
}

}  // namespace

TensoredGPFunction::TensoredGPFunction(std::shared_ptr<TA::DiscreteClassSelector> selector, Calculators calculators,
                                       std::shared_ptr<StdDataNormalizer> inputNormalizer,
                                       Normalizers outputNormalizers, int flags)
    : selector_(std::move(selector)),
      calculators_(std::move(calculators)),
      inputNormalizer_(std::move(inputNormalizer)),
      outputNormalizers_(std::move(outputNormalizers)),
      flags_(flags) {}

// Checks the counts first, then the categorical inputs, then class by class. These checks are what
// lets calc, save and the code writers index by class and dereference calculators without testing
// again; clone, loading and the smoothed and reduced copies come through here too.
SomeFunction* TensoredGPFunction::create(const std::shared_ptr<TA::DiscreteClassSelector>& selector,
                                         const Calculators& calculators,
                                         const std::shared_ptr<StdDataNormalizer>& inputNormalizer,
                                         const Normalizers& outputNormalizers, int flags) {
  if (!selector || !inputNormalizer) QV_THROW(ex::NullPointerException());
  const uint64_t K = selector->discreteClassesCount();
  if (calculators.size() != K)
    refuse((qv::toolbox::text::classicFormat(
                "The number of categories does not conform to the number of tensored GP models: %1% != %2%") %
            K % calculators.size())
               .str());
  if (outputNormalizers.size() != K)
    refuse(
        (qv::toolbox::text::classicFormat(
             "The number of categories does not conform to the number of tensored GP output normalizers: %1% != %2%") %
         K % outputNormalizers.size())
            .str());
  for (const std::shared_ptr<StdDataNormalizer>& n : outputNormalizers)
    if (!n) QV_THROW(ex::NullPointerException());
  // The categorical inputs are distinct inputs that the continuous part ignores.
  const IndexVector categorical = selector->discreteInputIndices();
  // Input i must be in range, not yet seen, and constant in the input normalizer. The range tests
  // stand first because seen and deviation are indexed by i. With indices {1, 1} the second pass
  // finds seen[1] set and refuses.
  std::vector<char> seen(static_cast<std::size_t>(inputNormalizer->size()), 0);
  for (int64_t k = 0; k < categorical.size; ++k) {
    const int64_t i = categorical[k];
    if (i < 0 || i >= inputNormalizer->size() || seen[static_cast<std::size_t>(i)] ||
        inputNormalizer->deviation()[i] != 0.0)
      refuse((qv::toolbox::text::classicFormat(
                  "The categorical input %1% is not a distinct constant input of the input normalizer") %
              i)
                 .str());
    seen[static_cast<std::size_t>(i)] = 1;
  }
  const int64_t n = inputNormalizer->usedSize();
  for (uint64_t d = 0; d < K; ++d) {
    const StdDataNormalizer& out = *outputNormalizers[d];
    if (out.size() != outputNormalizers[0]->size())
      refuse((qv::toolbox::text::classicFormat(
                  "The output size of the categoria #%1% does not conform to output size of the fist categoria: %2% != "
                  "%3%") %
              d % out.size() % outputNormalizers[0]->size())
                 .str());
    // A class whose outputs are all constant has no process, so its calculator may be null and is
    // not looked at.
    if (out.usedSize() == 0) continue;
    const std::shared_ptr<TensoredGPCalculator>& c = calculators[d];
    if (!c) refuse("NULL pointer to the tensored GP model given!");
    if (!c->initialized()) refuse("The tensored GP model given is not valid!");
    // Calculators work on the components the normalizers keep: with 5 inputs of which 2 are
    // constant, usedSize is 3 and the calculator must take 3. The output check below follows the
    // same rule with the class's own normalizer.
    if (c->sizeX != n)
      refuse((qv::toolbox::text::classicFormat(
                  "The tensored GP model input dimensionality does not conform to the input normalizer: %1% "
                  "!= %2%") %
              c->sizeX % n)
                 .str());
    if (c->sizeF() != out.usedSize())
      refuse((qv::toolbox::text::classicFormat(
                  "The tensored GP model output dimensionality does not conform to the output normalizer: "
                  "%1% != %2%") %
              c->sizeF() % out.usedSize())
                 .str());
  }
  const Calculators stored = withFlags(calculators, flags);
  // Estimates are offered only when every output of every class has one; the flags are
  // kept as given, so that the record saves what it was made with.
  const bool errors = (flags & 2) == 0 && estimatesEveryOutput(outputNormalizers), smoothing = (flags & 4) == 0;
  // When the outputs allow estimates, flags 0 give both layers, 2 leaves smoothing, 4 leaves
  // estimates and 6 leaves neither.
  if (errors && smoothing) return new SmoothableWithErrors(selector, stored, inputNormalizer, outputNormalizers, flags);
  if (smoothing) return new Smoothable(selector, stored, inputNormalizer, outputNormalizers, flags);
  if (errors) return new WithErrors(selector, stored, inputNormalizer, outputNormalizers, flags);
  return new Bare(selector, stored, inputNormalizer, outputNormalizers, flags);
}

// One output constant in one class is enough to withdraw the estimates for the whole function.
// create uses this to choose the layers, writeHRF to choose the code.
bool TensoredGPFunction::estimatesEveryOutput(const Normalizers& outputNormalizers) {
  for (const std::shared_ptr<StdDataNormalizer>& out : outputNormalizers)
    if (out->usedSize() != out->size()) return false;
  return true;
}

int64_t TensoredGPFunction::sizeX() const { return inputNormalizer_->size(); }
// Class 0 answers for the others because create refuses differing output sizes.
int64_t TensoredGPFunction::sizeF() const { return outputNormalizers_[0]->size(); }

void TensoredGPFunction::validateInputParameters(const double* x, const double* dfdx, GradientOutputOrder order) {
  if (!x) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the input vector given"));
  if (dfdx && order != GradientFMajor && order != GradientXMajor)
    refuse("Invalid or unknown gradient matrix order given");
}

// A result not below the class count means no class; calc and errorPrediction compare it with
// calculators_.size() before indexing by it.
uint64_t TensoredGPFunction::classOf(const double* x, int64_t incX) const {
  return selector_->discreteClassIndex(x, static_cast<uint64_t>(incX));
}

// Overwrites entries that the callers have already filled, so it has to run last. With categorical
// input 2, F-major order and ld 4, output 1 gets NaN at 1 * 4 + 2 = 6.
void TensoredGPFunction::markCategoricalDerivatives(double* dfdx, int64_t ld, GradientOutputOrder order) const {
  const IndexVector categorical = selector_->discreteInputIndices();
  const int64_t m = sizeF();
  for (int64_t k = 0; k < categorical.size; ++k)
    for (int64_t i = 0; i < m; ++i) {
      const int64_t P = categorical[k];
      (order == GradientFMajor ? dfdx[i * ld + P] : dfdx[P * ld + i]) = kNaN;
    }
}

// Picks the class from the raw x, normalizes x, lets the class's calculator work in normalized
// coordinates, and maps values and gradient back with that class's output normalizer. Either
// output pointer may be null and is then skipped.
bool TensoredGPFunction::calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
                              GradientOutputOrder order) const {
  validateInputParameters(x, dfdx, order);
  const uint64_t N = classOf(x, incX);
  const int64_t nX = sizeX(), nF = sizeF();
  if (N >= calculators_.size()) {
    if (f) fillStrided(f, nF, incF, kNaN);
    if (dfdx) gradientView(dfdx, lddfdx, nX, nF, order).fill(kNaN);
    return false;
  }
  // With both buffers null the call still answers whether x belongs to a class.
  if (!f && !dfdx) return true;
  const StdDataNormalizer& out = *outputNormalizers_[N];
  const int64_t m = out.usedSize(), n = inputNormalizer_->usedSize();
  if (m > 0) {
    Vector z(std::max<int64_t>(n, 1)), values(std::max<int64_t>(m, 1));
    Matrix gradient(dfdx ? m : 0, std::max<int64_t>(n, 1));
    inputNormalizer_->apply(x, incX, z.data, 1);
    calculators_[N]->valuePrediction(z.data, 1, f ? values.data : nullptr, 1, dfdx ? gradient.data : nullptr,
                                     gradient.ld, 1);
    if (f) out.reverse(values.data, 1, f, incF);
    if (dfdx) {
      Matrix view = gradientView(dfdx, lddfdx, nX, nF, order);
      // The m by n gradient over the kept components is spread over the full nF by nX view in the
      // caller's order; the chain rule needs the deviations of both normalizers.
      StdDataNormalizer::reverseDerivative(*inputNormalizer_, out, gradient.subarray(0, m - 1, 0, n - 1),
                                           GradientFMajor, view, order);
    }
  } else {
    if (f) out.reverse(nullptr, 0, f, incF);
    if (dfdx) gradientView(dfdx, lddfdx, nX, nF, order).fill(0.0);
  }
  if (dfdx) markCategoricalDerivatives(dfdx, lddfdx, order);
  return true;
}

// Follows the path of calc with variances: the calculator gives normalized ones, reverseVariance
// takes them to the caller's units, and the root gives the standard deviation. There is no return
// value, so NaN is the sign of a point of no class; a constant class gets NaN too.
void TensoredGPFunction::errorPrediction(const double* x, int64_t incX, double* ae, int64_t incAE, double* daedx,
                                         int64_t ld, GradientOutputOrder order) const {
  validateInputParameters(x, daedx, order);
  const uint64_t N = classOf(x, incX);
  const int64_t nX = sizeX(), nF = sizeF();
  if (N >= calculators_.size() || outputNormalizers_[N]->usedSize() == 0) {
    if (ae) fillStrided(ae, nF, incAE, kNaN);
    if (daedx) gradientView(daedx, ld, nX, nF, order).fill(kNaN);
    return;
  }
  if (!ae && !daedx) return;
  const StdDataNormalizer& out = *outputNormalizers_[N];
  const int64_t m = out.usedSize(), n = inputNormalizer_->usedSize();
  Vector z(std::max<int64_t>(n, 1)), variances(m);
  Matrix gradient(daedx ? m : 0, std::max<int64_t>(n, 1));
  inputNormalizer_->apply(x, incX, z.data, 1);
  calculators_[N]->errorVariancePrediction(z.data, 1, variances.data, 1, daedx ? gradient.data : nullptr, gradient.ld,
                                           1);
  // The gradient needs the deviation as divisor, so when the caller wants the gradient alone the
  // deviations go to a local buffer with stride 1.
  Vector scratch(ae ? 0 : nF);
  double* e = ae ? ae : scratch.data;
  const int64_t incE = ae ? incAE : 1;
  out.reverseVariance(variances.data, 1, e, incE);
  for (int64_t o = 0; o < nF; ++o) e[o * incE] = std::sqrt(e[o * incE]);
  if (daedx) {
    Matrix view = gradientView(daedx, ld, nX, nF, order);
    StdDataNormalizer::reverseAEDerivative(*inputNormalizer_, out, gradient.subarray(0, m - 1, 0, n - 1),
                                           GradientFMajor, view, order);
    for (int64_t o = 0; o < nF; ++o) {
      const double eo = e[o * incE];
      const int kind = std::fpclassify(eo);
      // The root's derivative is the variance's derivative times 0.5 / e: variance 4 and slope 3
      // give e = 2 and 3 * 0.25 = 0.75. Zero, subnormal and NaN deviations make no usable divisor
      // and give NaN; an infinite one is let through, with a factor of 0.
      const bool usable = kind == FP_NORMAL || kind == FP_INFINITE;
      for (int64_t q = 0; q < nX; ++q) {
        double& g = order == GradientFMajor ? view(o, q) : view(q, o);
        g = usable ? g * (0.5 / eo) : kNaN;
      }
    }
    markCategoricalDerivatives(daedx, ld, order);
  }
}

SomeFunction::VariableInfo TensoredGPFunction::variableInfo(VariableCausality causality, int64_t index) const {
  validateVariableInfoParameters(causality, index, sizeX(), sizeF());
  if (causality == VariableCausality::Input) {
    const std::vector<IndexVector>& inputs = selector_->inputs();
    for (std::size_t f = 0; f < inputs.size(); ++f)
      for (int64_t j = 0; j < inputs[f].size; ++j)
        if (inputs[f][j] == index) {
          // inputs()[f] and the columns of levels()[f] run in parallel, so column j holds the
          // levels of this input. A value can recur when a row spans several inputs: a column 3,
          // 1, 3 becomes the enumeration 1, 3.
          const Matrix& levels = selector_->levels()[f];
          std::vector<double> v;
          for (int64_t r = 0; r < levels.rows; ++r) v.push_back(levels(r, j));
          std::sort(v.begin(), v.end());
          v.erase(std::unique(v.begin(), v.end()), v.end());
          Vector values(static_cast<int64_t>(v.size()));
          for (std::size_t k = 0; k < v.size(); ++k) values[static_cast<int64_t>(k)] = v[k];
          return VariableInfo::enumeration(causality, index, values);
        }
    VariableInfo info;
    info.causality = causality;
    info.index = index;
    info.variability =
        inputNormalizer_->deviation()[index] == 0.0 ? VariableVariability::Neglected : VariableVariability::Continuous;
    return info;
  }
  VariableInfo result;
  result.causality = causality;
  result.index = index;
  // An output may be constant in one class and vary in another, so the classes are merged. The
  // loop ends once the result is Continuous; a constant output contributes its mean.
  result.variability = VariableVariability::Neglected;
  for (const std::shared_ptr<StdDataNormalizer>& out : outputNormalizers_) {
    if (result.variability == VariableVariability::Continuous) break;
    VariableInfo own;
    if (out->deviation()[index] == 0.0) {
      own = VariableInfo::constant(causality, index, out->mean()[index]);
    } else {
      own.causality = causality;
      own.index = index;
      own.variability = VariableVariability::Continuous;
    }
    result = unionVariableInfo(result, own);
  }
  return result;
}

// The order is a contract with loadVersionX: each output normalizer goes before its calculator
// because its usedSize tells the reader whether a calculator follows. create has made sure that a
// class with usedSize above 0 has one.
void TensoredGPFunction::save(vex::qx::IFile* file) const {
  beginObjectSave(file, version2.signature);
  inputNormalizer_->save(file);
  selector_->save(file);
  for (std::size_t d = 0; d < outputNormalizers_.size(); ++d) {
    outputNormalizers_[d]->save(file);
    if (outputNormalizers_[d]->usedSize() > 0) calculators_[d]->save(file);
  }
  vex::qx::ifile::raw_save<int>(file, 1, &flags_);
}

SomeFunction* TensoredGPFunction::loadVersionX(vex::qx::IFile* file, int version) {
  beginObjectLoad(file);
  std::shared_ptr<StdDataNormalizer> input(ObjectLoader<StdDataNormalizer>::load(file));
  std::shared_ptr<TA::DiscreteClassSelector> selector(ObjectLoader<TA::DiscreteClassSelector>::load(file));
  const uint64_t K = selector->discreteClassesCount();
  Calculators calculators;
  Normalizers outputs;
  // Each class is read before the next is made: the count is trusted only as far as the
  // records it announces are there.
  for (uint64_t d = 0; d < K; ++d) {
    outputs.emplace_back(ObjectLoader<StdDataNormalizer>::load(file));
    // A null keeps the place of a constant class, so that calculators and outputs stay aligned by
    // class number.
    calculators.emplace_back(outputs.back()->usedSize() > 0 ? ObjectLoader<TensoredGPCalculator>::load(file) : nullptr);
  }
  // Version 1 records hold no flags; 0 leaves smoothing on, and estimates too where the outputs
  // allow them.
  int flags = 0;
  if (version >= 2) vex::qx::ifile::raw_load<int>(file, 1, &flags);
  // An inconsistency found here comes from the record, so it is reported as a read error with the
  // text of the check.
  try {
    return create(selector, calculators, input, outputs, flags);
  } catch (const ex::WrongArgumentException& e) {
    QV_THROW(ex::IOStreamReadError() << ex::ErrMessage(e.what()));
  }
}

SomeFunction* TensoredGPFunction::clone() const {
  return create(selector_, calculators_, inputNormalizer_, outputNormalizers_, flags_);
}

// Factors are cut down to the components the calculators know: columns once, as the input
// normalizer is common, and rows class by class, as the constant outputs can differ between
// classes.
SomeFunction* TensoredGPFunction::createSmoothClone(const Matrix& factors, bool outputMajor) const {
  Matrix M = factors;
  if (!outputMajor) {
    M = Matrix(factors.cols, factors.rows);
    linalg::transpose(factors, M);
  }
  const int64_t nX = sizeX(), nF = sizeF();
  // Columns are picked when there is one per input; another count passes unchanged. With 3 inputs
  // and used components {0, 2} the row a, b, c becomes a, c.
  if (M.cols == nX && !inputNormalizer_->isReplicator()) {
    const IndexVector& used = inputNormalizer_->usedComponents();
    Matrix kept(M.rows, std::max<int64_t>(used.size, 1), 0.0);
    for (int64_t r = 0; r < M.rows; ++r)
      for (int64_t k = 0; k < used.size; ++k) kept(r, k) = M(r, used[k]);
    M = kept;
  }
  Calculators smoothed;
  for (std::size_t d = 0; d < calculators_.size(); ++d) {
    if (!calculators_[d]) {
      smoothed.push_back(nullptr);
      continue;
    }
    const StdDataNormalizer& out = *outputNormalizers_[d];
    Matrix classFactors = M;
    if (M.rows == nF && !out.isReplicator()) {
      const IndexVector& used = out.usedComponents();
      classFactors = Matrix(used.size, M.cols);
      for (int64_t k = 0; k < used.size; ++k)
        for (int64_t c = 0; c < M.cols; ++c) classFactors(k, c) = M(used[k], c);
    }
    std::shared_ptr<TensoredGPCalculator> s(calculators_[d]->createSmoothClone(classFactors));
    // If one calculator yields no smoothed copy the whole request ends with null; the copies made
    // so far are freed by their shared_ptrs.
    if (!s) return nullptr;
    smoothed.push_back(s);
  }
  return create(selector_, smoothed, inputNormalizer_, outputNormalizers_, flags_);
}

bool TensoredGPFunction::isSmoothed() const {
  for (const std::shared_ptr<TensoredGPCalculator>& c : calculators_)
    if (c)
      for (int64_t i = 0; i < c->smoothingRegularization.size; ++i)
        if (c->smoothingRegularization[i] != 0.0) return true;
  return false;
}

// Setting bit 4 makes create leave out the smoothing layer, while the calculators are cloned as
// they are. Flags 0 become 4, and 2 becomes 6.
SomeFunction* TensoredGPFunction::stripSmoothingInterface() const {
  Calculators copies;
  for (const std::shared_ptr<TensoredGPCalculator>& c : calculators_) copies.emplace_back(c ? c->clone() : nullptr);
  return create(selector_, copies, inputNormalizer_, outputNormalizers_, flags_ | 4);
}

// Two steps work together: the calculators are replaced by copies without error prediction, and
// bit 2 makes create leave out the estimate layer.
SomeFunction* TensoredGPFunction::removeErrorPrediction() const {
  Calculators copies;
  for (const std::shared_ptr<TensoredGPCalculator>& c : calculators_)
    copies.emplace_back(c ? c->cloneWithoutErrorPrediction() : nullptr);
  return create(selector_, copies, inputNormalizer_, outputNormalizers_, flags_ | 2);
}

const std::string& TensoredGPFunction::errorPredictorName() const {
  static const std::string name = "STD";
  return name;
}

const std::string& TensoredGPFunction::errorPredictorDescription() const {
  static const std::string text =
      "Standard deviation (std) of the approximation from the mean value of the response function at this point.";
  return text;
}

int TensoredGPFunction::errorPredictorFlags() const { return 5; }

// The wrapper layers chosen by create are not rebuilt here; the new flags act on the generated
// code, the record and the functions made from this one later.
void TensoredGPFunction::setExportedCodeReductionFlags(int flags) {
  flags_ = flags;
  calculators_ = withFlags(calculators_, flags);
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
