// Quantities shared by the code writers of the Gaussian-process calculator, and the code of
// a calculator whose outputs are all constant.

#include "tarn/gp/GPCalculatorCodeSupport.h"

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPCalculatorDetails.h"
#include "tarn/hda/ConstantFunction.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace details {

namespace ex = ::qv::toolbox::exception;
using linalg::Vector;

// The constructor of CodeShape tolerates missing normalizers and records D or M as 0, but
// constantModel dereferences both without a check, so this test has to come before the
// constant-output writers below.
void requireTrained(const GPCalculator& c) {
  if (!c.inputNormalizer || !c.outputNormalizer)
    QV_THROW(
        ex::GeneralAlgorithmError() << ex::ErrMessage("Object can't be exported because it's now in invalid state"));
}

// Members are initialized in their declaration order, which matters here: mixed reads trend and
// smoothing, and the vectors take their lengths from m and d, so these must stay declared ahead of
// them.
CodeShape::CodeShape(const GPCalculator& c)
    : n(c.trainPoints.rows),
      d(c.usedInputs()),
      m(c.usedOutputs()),
      r(c.trendFunction ? c.trendFunction->sizeF() : 0),
      D(c.inputNormalizer ? c.inputNormalizer->size() : 0),
      M(c.outputNormalizer ? c.outputNormalizer->size() : 0),
      trend(c.trendFunction != nullptr),
      smoothing(c.hasOutputwiseCovariance()),
      mixed(trend || smoothing),
      covarianceMagnitude(m),
      trendMagnitude(m),
      smoothingMagnitude(m),
      magnitudeScale(m),
      covarianceRegularization(m),
      predictedNoiseCutoff(m),
      trendDerivativeScale(d) {
  const auto& p = c.covarianceParameters;
  for (int64_t i = 0; i < m; ++i) {
    const double a = variance(p.logCovarianceMagnitude[i]);
    const double b = trend ? variance(p.logTrendMagnitude[i]) : 0.0;
    // The three shares of an output sum to 1, and the total a + b is kept apart in magnitudeScale.
    // With a = 3, b = 1 and s = 0.2 the covariance gets 3 * 0.8 / 4 = 0.6, the trend 0.2 and the
    // smoothing 0.2, at a scale of 4.
    const double s = c.smoothingShare(i);
    // The shares as the library's evaluation forms them (b = 0 without a trend).
    covarianceMagnitude[i] = a * (1.0 - s) / (a + b);
    trendMagnitude[i] = trend ? b * (1.0 - s) / (a + b) : 0.0;
    smoothingMagnitude[i] = s;
    magnitudeScale[i] = a + b;
    covarianceRegularization[i] = c.covarianceRegularization(i, nullptr);
    // The noise vector may be shorter than m. A missing entry is treated like a stored NaN and
    // ends as a cutoff of 0, while a known variance of 0.02 gives 0.2.
    const double known = i < c.maxKnownNoiseVariance.size ? c.maxKnownNoiseVariance[i] : kNaN;
    predictedNoiseCutoff[i] = std::isnan(known) ? 0.0 : 10.0 * known;
  }
  if (c.inputNormalizer) {
    const linalg::IndexVector& used = c.inputNormalizer->usedComponents();
    // j counts used inputs only, whereas the deviations are indexed by full component, hence the
    // step through used[j].
    for (int64_t j = 0; j < d; ++j)
      trendDerivativeScale[j] = c.trendCovarianceScale * c.inputNormalizer->deviation()[used[j]];
  }
}

// Inserted texts are not scanned again, so a value that itself contains "%1%" comes out unchanged.
// A number without a matching value stays as written: "%1%+%3%" filled with "a" and "b" gives
// "a+%3%".
std::string fillNumbered(const std::string& text, std::initializer_list<std::string> values) {
  const std::vector<std::string> v(values);
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] == '%') {
      std::size_t end = at + 1;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
      // At least one digit is required, so in "%%1%" the first percent sign is copied and the
      // second opens the placeholder, giving "%a" for the value "a".
      if (end > at + 1 && end < text.size() && text[end] == '%') {
        const std::size_t k = static_cast<std::size_t>(std::stoul(text.substr(at + 1, end - at - 1)));
        if (k >= 1 && k <= v.size()) {
          out += v[k - 1];
          at = end + 1;
          continue;
        }
      }
    }
    out += text[at++];
  }
  return out;
}

// An empty vector counts as zero and so does -0.0, but a NaN entry makes the result false.
bool allZero(const Vector& v) {
  for (int64_t i = 0; i < v.size; ++i)
    if (v[i] != 0.0) return false;
  return true;
}

// Inverts usedComponents: for three components of which 0 and 2 are used, the result is {0, -1,
// 1}.
std::vector<int64_t> effectiveIndices(const StdDataNormalizer& normalizer) {
  std::vector<int64_t> at(static_cast<std::size_t>(normalizer.size()), -1);
  const linalg::IndexVector& used = normalizer.usedComponents();
  for (int64_t i = 0; i < used.size; ++i) at[static_cast<std::size_t>(used[i])] = i;
  return at;
}

namespace {

// The constant function of a calculator without used outputs: the output means, with the
// output deviations as its accuracy estimates.
std::unique_ptr<SomeFunction> constantModel(const GPCalculator& c) {
  return std::unique_ptr<SomeFunction>(
      HDA2::ConstantFunction::create(c.inputNormalizer->size(), c.outputNormalizer->mean(),
                                     HDA2::ConstantFunction::NotSmoothable, c.outputNormalizer->deviation(), Sample()));
}

}  // namespace

std::string writeConstantOutputsHRF(const GPCalculator& c, HRFWriter& writer) {
  return constantModel(c)->writeHRF(writer);
}

void exportConstantOutputs(const GPCalculator& c, AlienCodeGenerator& generator) {
  const std::unique_ptr<SomeFunction> constant = constantModel(c);
  // This is a borrowed view of the object that constant owns, so constant must live until
  // exportModel returns.
  const auto* alienable = dynamic_cast<const AlienableFunction*>(constant.get());
  if (!alienable) QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model does not support export to C#."));
  alienable->exportModel(generator);
}

}  // namespace details
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
