/*
 * Checks the optional noise variances and point weights of a sample and reports each problem as
 * text. The validation functions return a flag and append to the caller's string, so they neither
 * throw for bad values nor clear what the string already holds. checkDatasetConformance sits above
 * them: it compares column and row counts first, then runs the validation when noise or weights
 * are present and turns a failure into an exception carrying the collected text.
 */
#include "tarn/train/SampleValidation.h"

#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <cmath>

namespace qv {
namespace k4core {
namespace model {

namespace la = linalg;
using namespace qv::toolbox::exception;

namespace {

// One zero dimension is enough to mean that no noise was given, so a 7-by-0 matrix counts as
// absent and its row count is not compared with the outputs.
bool hasNoise(const SupplementaryData& data) {
  return data.outputNoiseVariance.rows != 0 && data.outputNoiseVariance.cols != 0;
}

}  // namespace

bool validateSupplementaryData(const la::Matrix& outputs, const SupplementaryData& data, std::string& reasons,
                               bool nanWeightsAllowed) {
  // A noise failure is only remembered here, so the weights are still examined and one call can
  // report a problem of each kind.
  bool valid = true;
  const la::Matrix& noise = data.outputNoiseVariance;
  if (hasNoise(data)) {
    if (noise.rows != outputs.rows || noise.cols != outputs.cols) {
      reasons +=
          (boost::format("Variance of the output noise should be %1%-by-%2% matrix (%3%-by-%4% matrix given)\n") %
           outputs.rows % outputs.cols % noise.rows % noise.cols)
              .str();
      valid = false;
    } else {
      // A row is accepted with no NaN or with NaN in every column. With two columns, a count of 1
      // is the only failing one. The scan stops at the first bad row, so later ones are not named.
      for (int64_t i = 0; i < noise.rows; ++i) {
        int64_t nans = 0;
        for (int64_t j = 0; j < noise.cols; ++j) nans += std::isnan(noise(i, j)) ? 1 : 0;
        if (nans != 0 && nans != noise.cols) {
          reasons += (boost::format("The variance of the output noise matrix contains row (%1%) partially filled with "
                                    "nan values.\n") %
                      i)
                         .str();
          valid = false;
          break;
        }
      }
    }
  }
  const la::Vector& w = data.weights;
  if (w.size != 0 && w.size != outputs.rows) {
    reasons += (boost::format("The sample points weights should be an empty or %1%-dimensional vector "
                              "(%2%-dimensional vector given)\n") %
                outputs.rows % w.size)
                   .str();
    // The loop below reports positions of points, which have a meaning only when there is one
    // weight per output row.
    return false;
  }
  for (int64_t i = 0; i < w.size; ++i) {
    const double v = w[i];
    // Without the flag a NaN goes on to the finiteness test below and is reported as an ordinary
    // invalid value.
    if (std::isnan(v) && nanWeightsAllowed) continue;
    if (!std::isfinite(v) || v < 0) {
      reasons += (boost::format("Invalid value found in the weights of the sample points vector at 0-based position "
                                "(%2%): %1% (valid range is [0., +inf))\n") %
                  v % i)
                     .str();
      return false;
    }
    // Such a value passes the range test above: 1e-310 is finite and positive, yet below the
    // smallest normal double, about 2.2e-308.
    if (std::fpclassify(v) == FP_SUBNORMAL) {
      reasons += (boost::format("Invalid (subnormal) value found in the weights of the sample points vector at 0-based "
                                "position (%2%): %1%\n") %
                  v % i)
                     .str();
      return false;
    }
  }
  return valid;
}

bool validateSupplementaryData(const la::Matrix&, const la::Matrix& outputs, const SupplementaryData& data,
                               std::string& reasons, bool nanWeightsAllowed) {
  return validateSupplementaryData(outputs, data, reasons, nanWeightsAllowed);
}

void checkDatasetConformance(int64_t sizeX, int64_t sizeF, const Sample& sample, bool nanWeightsAllowed) {
  if (sample.inputs.cols != sizeX)
    QV_THROW(
        WrongArgumentException() << ErrMessage(
            (boost::format("Invalid input dataset dimensionality: %1% (%2% expected)") % sample.inputs.cols % sizeX)
                .str()));
  if (sample.outputs.cols != sizeF)
    QV_THROW(
        WrongArgumentException() << ErrMessage(
            (boost::format("Invalid output dataset dimensionality: %1% (%2% expected)") % sample.outputs.cols % sizeF)
                .str()));
  // Validation compares the supplementary data with the outputs alone, so this equality is what
  // ties the weights and variances to the input rows as well.
  if (sample.inputs.rows != sample.outputs.rows)
    QV_THROW(WrongArgumentException() << ErrMessage(
                 (boost::format("The number of vectors in the input and output datasets are different: %1% != %2%") %
                  sample.inputs.rows % sample.outputs.rows)
                     .str()));
  if (hasNoise(sample.supplementary) || sample.supplementary.weights.size != 0) {
    std::string reasons;
    if (!validateSupplementaryData(sample.inputs, sample.outputs, sample.supplementary, reasons, nanWeightsAllowed))
      QV_THROW(WrongDataException() << ErrMessage(reasons));
  }
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
