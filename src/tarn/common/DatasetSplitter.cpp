/*
 * Checks the shapes of samples and stacks several of them into one. mergeDatasets goes over its
 * list twice: the first pass checks the samples and adds up their rows, the second copies the rows
 * into matrices allocated at the final size. The merged sample is allocated after the whole list
 * has passed, so a refused list costs no copying. The check for a splittable data set stands on
 * its own and takes no part in a merge.
 */
#include "tarn/common/DatasetSplitter.h"

#include "linalg/Exceptions.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <cstdint>
#include <limits>
#include <new>
#include <string>

namespace qv {
namespace k4core {
namespace model {

namespace {

namespace ex = ::qv::toolbox::exception;

// A matrix with either dimension zero counts as no noise data, so a 0-by-2 matrix is not held
// against the row count.
bool hasNoise(const Sample& s) {
  return s.supplementary.outputNoiseVariance.rows != 0 && s.supplementary.outputNoiseVariance.cols != 0;
}
bool hasWeights(const Sample& s) { return s.supplementary.weights.size != 0; }

void refuse(const char* message) { QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message)); }

// Rows of src into dst from row `at`.
void copyRows(const linalg::Matrix& src, linalg::Matrix& dst, int64_t at) {
  // The bounds below are inclusive: 3 rows at 4 fill rows 4 to 6, while an empty source would give
  // a last index before the first.
  if (src.rows == 0 || src.cols == 0) return;
  dst.subarray(at, at + src.rows - 1, 0, dst.cols - 1).inject(src);
}

}  // namespace

void assertDatasetConformance(const linalg::Matrix& X, const linalg::Matrix& Y) {
  if (X.rows != Y.rows)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (boost::format("The number of vectors in the input dataset %1$d doesn't match number of vectors in "
                                "the output dataset %2$d") %
                  X.rows % Y.rows)
                     .str()));
  if (X.rows < 2) refuse("Invalid training set length");
}

SplittedDataset mergeDatasets(const std::vector<Sample>& samples) {
  SplittedDataset result;
  if (samples.empty()) return result;
  if (samples.size() == 1) {
    result.wholeSample = result.trainSample = result.testSample = samples.front();
    return result;
  }
  // The reference for widths and supplementary data, even if it has no rows itself.
  const Sample& first = samples.front();
  int64_t total = 0;
  for (const Sample& s : samples) {
    const int64_t n = s.inputs.rows;
    const linalg::Matrix& noise = s.supplementary.outputNoiseVariance;
    if (s.outputs.rows != n || (hasNoise(s) && (noise.rows != n || noise.cols != s.outputs.cols)) ||
        (hasWeights(s) && s.supplementary.weights.size != n))
      refuse("Invalid sample is given.");
    if (n > 0 && s.inputs.cols == 0) QV_THROW(linalg::UnconformedDimensions());
    // An empty sample has passed its own checks above but need not match the first one.
    if (n == 0) continue;
    if (s.inputs.cols != first.inputs.cols || s.outputs.cols != first.outputs.cols ||
        hasWeights(s) != hasWeights(first) || hasNoise(s) != hasNoise(first))
      refuse("Incompatible samples are given.");
    // Tested by subtraction, since total + n itself could overflow.
    if (total > std::numeric_limits<int64_t>::max() - n) throw std::bad_alloc();
    total += n;
  }
  if (total == 0) return result;

  Sample merged;
  merged.inputs = linalg::Matrix(total, first.inputs.cols);
  merged.outputs = linalg::Matrix(total, first.outputs.cols);
  if (hasWeights(first)) merged.supplementary.weights = linalg::Vector(total);
  if (hasNoise(first)) merged.supplementary.outputNoiseVariance = linalg::Matrix(total, first.outputs.cols);
  // First target row of the current sample: samples of 3, 0 and 2 rows leave it at 3, 3 and 5.
  int64_t at = 0;
  for (const Sample& s : samples) {
    const int64_t n = s.inputs.rows;
    if (n == 0) continue;
    copyRows(s.inputs, merged.inputs, at);
    copyRows(s.outputs, merged.outputs, at);
    if (hasWeights(first)) merged.supplementary.weights.subarray(at, at + n - 1).inject(s.supplementary.weights);
    if (hasNoise(first)) copyRows(s.supplementary.outputNoiseVariance, merged.supplementary.outputNoiseVariance, at);
    at += n;
  }
  result.wholeSample = result.trainSample = result.testSample = merged;
  return result;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
