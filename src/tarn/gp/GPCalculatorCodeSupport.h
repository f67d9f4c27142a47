#pragma once
// Quantities shared by the C99/Octave and the C# writers of a Gaussian-process calculator:
// the sizes, the variants and the small per-output vectors that the generated code holds
// as constants; the numbered-placeholder filling of the code templates; and the code of a
// calculator without used outputs.

#include "linalg/Vector.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class HRFWriter;
class AlienCodeGenerator;
class StdDataNormalizer;

namespace GP {

class GPCalculator;

namespace details {

// Refuses to write the code of a calculator without normalizers (not trained).
void requireTrained(const GPCalculator& c);

struct CodeShape {
  int64_t n, d, m, r, D, M;
  bool trend;      // a trend function is set
  bool smoothing;  // outputs have their own covariance (smoothing or extra regularization)
  bool mixed;      // trend or smoothing
  // Per used output: the shares of the covariance and the trend in the prior covariance,
  // the smoothing shares (zeros when none are stored), sigma2 + tau2, the regularization
  // and the cap of the predicted noise (10 times the largest known noise, 0 when none).
  linalg::Vector covarianceMagnitude, trendMagnitude, smoothingMagnitude, magnitudeScale, covarianceRegularization,
      predictedNoiseCutoff;
  // Per used input: the trend scale times the input deviation.
  linalg::Vector trendDerivativeScale;

  explicit CodeShape(const GPCalculator& c);
};

// Every "%N%" (N = 1 ..) of the template replaced by the N-th text, in one pass.
std::string fillNumbered(const std::string& text, std::initializer_list<std::string> values);

bool allZero(const linalg::Vector& v);

// Per full component: its position among the used ones, -1 for a constant one.
std::vector<int64_t> effectiveIndices(const StdDataNormalizer& normalizer);

// The code of a calculator without used outputs: that of the constant function of its
// output means, whose accuracy estimates are the output deviations.
std::string writeConstantOutputsHRF(const GPCalculator& c, HRFWriter& writer);
void exportConstantOutputs(const GPCalculator& c, AlienCodeGenerator& generator);

}  // namespace details
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
