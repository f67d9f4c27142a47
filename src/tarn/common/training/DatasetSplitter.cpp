/*
 * Splits a sample into a training and a test part, and joins several samples into one. Both
 * splitDataset overloads check their data, let partitionRows choose the row order, gather the rows
 * into a new whole sample with the training rows first, and leave it to splitOf to cut out the two
 * parts. Because of that order the training count alone separates the parts, which are ranges of
 * the whole sample and not copies. The overload with normalizers also maps each row while
 * gathering it. mergeDatasets divides nothing: its result holds the same data as whole, training
 * and test sample.
 */
#include "tarn/common/training/DatasetSplitter.h"

#include "linalg/Exceptions.h"
#include "tarn/common/training/FastPartitioning.h"
#include "tarn/common/normalization/MinmaxDataNormalizer.h"
#include "tarn/common/training/RandomPartitioning.h"
#include "tarn/model/Random.h"
#include "tarn/model/SampleValidation.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cstdint>
#include <limits>
#include <new>
#include <string>

namespace qv {
namespace k4core {
namespace model {

namespace dataset_splitter_options {
// Fixed is the default, so a call without options gives a repeatable split and does not touch the
// generator.
const opt::OptionEnum<DatasetSplitterOptions::SplitType> DatasetPartitioningType(
    "/HDA/DatasetPartitioningType", DatasetSplitterOptions::Fixed,
    {{DatasetSplitterOptions::Random, "random"}, {DatasetSplitterOptions::Fixed, "fixed"}});
// Read only for the random type; the fixed partitioning has its own proportion.
const opt::OptionRanged<double, std::greater<double>, std::less<double>> TrainRatio({"/HDA/TrainRatio"}, 0.8, 0.0, 1.0);
}  // namespace dataset_splitter_options

namespace {

namespace ex = ::qv::toolbox::exception;
namespace so = dataset_splitter_options;
using linalg::IndexVector;
using linalg::Matrix;
using linalg::Vector;

// A matrix with no rows or no columns counts as no noise data.
bool hasNoise(const Sample& s) {
  return s.supplementary.outputNoiseVariance.rows != 0 && s.supplementary.outputNoiseVariance.cols != 0;
}
bool hasWeights(const Sample& s) { return s.supplementary.weights.size != 0; }

// Does not return, so callers need no branch after it.
void refuse(const char* message) { QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message)); }

// Rows of src into dst from row `at`.
void copyRows(const linalg::Matrix& src, linalg::Matrix& dst, int64_t at) {
  // The bounds of subarray are inclusive, so an empty source would ask for a range that ends
  // before it starts.
  if (src.rows == 0 || src.cols == 0) return;
  dst.subarray(at, at + src.rows - 1, 0, dst.cols - 1).inject(src);
}

// The sample of X, Y and the supplementary data, which is checked when there is any.
Sample checkedSample(const Matrix& X, const Matrix& Y, const SupplementaryData& supplementary) {
  Sample s;
  s.inputs = X;
  s.outputs = Y;
  s.supplementary = supplementary;
  // Without weights or noise there is nothing to validate, and the sample passes as it is.
  // Otherwise the reasons collected by the validation become the exception message.
  if (hasNoise(s) || hasWeights(s)) {
    std::string reasons;
    if (!validateSupplementaryData(X, Y, supplementary, reasons, false))
      QV_THROW(ex::WrongDataException() << ex::ErrMessage(reasons));
  }
  return s;
}

// The split of the rows of a sample as the options say, training rows first.
std::vector<int64_t> partitionRows(const Matrix& X, const Matrix& Y, const toolbox::options::OptionsMap& options,
                                   const std::shared_ptr<boost::random::mt19937>& generator, std::size_t& trainCount) {
  const DatasetSplitterOptions::SplitType type = so::DatasetPartitioningType.readAndValidate(options);
  std::vector<int64_t> rows;
  if (type == DatasetSplitterOptions::Fixed) {
    std::vector<uint64_t> train, test;
    // Offset 0 makes the returned numbers usable directly as row indices of X and Y.
    performFastPartitioning(X, Y, 0, train, test);
    rows.assign(train.begin(), train.end());
    // Test rows go behind the training rows, and trainCount marks the border. Everything
    // downstream relies on this layout.
    rows.insert(rows.end(), test.begin(), test.end());
    trainCount = train.size();
  } else if (type == DatasetSplitterOptions::Random) {
    // A given generator is advanced in place through the shared pointer, so successive calls with
    // it draw different splits. Without one, a new generator is seeded for this call alone.
    std::shared_ptr<boost::random::mt19937> own = generator;
    if (!own) own = std::make_shared<boost::random::mt19937>(randomSeed());
    const double ratio = so::TrainRatio.readAndValidate(options);
    std::vector<std::size_t> train, test;
    // Only the number of rows enters the random split; the values in X and Y play no part.
    performRandomPartitioning(static_cast<uint64_t>(X.rows), 0, ratio, *own, train, test);
    rows.assign(train.begin(), train.end());
    rows.insert(rows.end(), test.begin(), test.end());
    trainCount = train.size();
  } else {
    QV_THROW(ex::UnknownEnumerator() << ex::ErrName(so::DatasetPartitioningType.name())
                                     << ex::ErrValue(std::to_string(static_cast<int>(type))));
  }
  return rows;
}

// The whole sample and its two parts over the gathered rows.
SplittedDataset splitOf(const Sample& whole, int64_t trainCount) {
  SplittedDataset result;
  result.wholeSample = whole;
  const int64_t n = whole.inputs.rows, t = trainCount;
  // Bounds are inclusive on both ends. Noise and weights are cut only when the whole sample has
  // them, as they would otherwise be empty and have no such range.
  const auto part = [&](int64_t first, int64_t last) {
    Sample s;
    s.inputs = whole.inputs.subarray(first, last, 0, whole.inputs.cols - 1);
    s.outputs = whole.outputs.subarray(first, last, 0, whole.outputs.cols - 1);
    if (hasNoise(whole))
      s.supplementary.outputNoiseVariance =
          whole.supplementary.outputNoiseVariance.subarray(first, last, 0, whole.outputs.cols - 1);
    if (hasWeights(whole)) s.supplementary.weights = whole.supplementary.weights.subarray(first, last);
    return s;
  };
  // With n = 10 and t = 8 the parts are rows 0 to 7 and rows 8 to 9.
  result.trainSample = part(0, t - 1);
  result.testSample = part(t, n - 1);
  return result;
}

// Here last is exclusive, unlike the bounds of subarray, so first == last gives an empty list.
IndexVector listOf(const std::vector<int64_t>& rows, std::size_t first, std::size_t last) {
  IndexVector v(static_cast<int64_t>(last - first));
  for (std::size_t i = first; i < last; ++i) v[static_cast<int64_t>(i - first)] = rows[i];
  return v;
}

}  // namespace

SplittedDataset splitDataset(const Matrix& X, const Matrix& Y, const SupplementaryData& supplementary,
                             const toolbox::options::OptionsMap& options,
                             const std::shared_ptr<boost::random::mt19937>& generator,
                             const std::shared_ptr<ProgressCallback>&, IndexVector* trainRows, IndexVector* testRows) {
  // Comes first because everything after it relies on equal row counts and at least two rows.
  assertDatasetConformance(X, Y);
  const Sample source = checkedSample(X, Y, supplementary);
  std::size_t trainCount = 0;
  const std::vector<int64_t> rows = partitionRows(X, Y, options, generator, trainCount);
  // The lists hold row numbers of the caller's X and Y, in the order in which the rows appear in
  // the parts. Either pointer may be null.
  if (trainRows) *trainRows = listOf(rows, 0, trainCount);
  if (testRows) *testRows = listOf(rows, trainCount, rows.size());

  const int64_t n = static_cast<int64_t>(rows.size());
  Sample whole;
  whole.inputs = Matrix(n, X.cols);
  whole.outputs = Matrix(n, Y.cols);
  // Allocated only when the source has them, so hasNoise and hasWeights give splitOf the same
  // answer for the gathered sample.
  if (hasNoise(source)) whole.supplementary.outputNoiseVariance = Matrix(n, Y.cols);
  if (hasWeights(source)) whole.supplementary.weights = Vector(n);
  for (int64_t i = 0; i < n; ++i) {
    // Row i of the result comes from row r of the caller: with rows = {2, 0, 1} and trainCount =
    // 2, the training part holds rows 2 and 0, the test part row 1.
    const int64_t r = rows[static_cast<std::size_t>(i)];
    std::copy(X.rowPtr(r), X.rowPtr(r) + X.cols, whole.inputs.rowPtr(i));
    std::copy(Y.rowPtr(r), Y.rowPtr(r) + Y.cols, whole.outputs.rowPtr(i));
    if (hasNoise(source)) {
      const Matrix& noise = supplementary.outputNoiseVariance;
      std::copy(noise.rowPtr(r), noise.rowPtr(r) + Y.cols, whole.supplementary.outputNoiseVariance.rowPtr(i));
    }
    if (hasWeights(source)) whole.supplementary.weights[i] = supplementary.weights[r];
  }
  return splitOf(whole, static_cast<int64_t>(trainCount));
}

SplittedDataset splitDataset(const Matrix& X, const MinmaxDataNormalizer& inputNormalizer, const Matrix& Y,
                             const MinmaxDataNormalizer& outputNormalizer, const SupplementaryData& supplementary,
                             const toolbox::options::OptionsMap& options,
                             const std::shared_ptr<boost::random::mt19937>& generator,
                             const std::shared_ptr<ProgressCallback>&) {
  assertDatasetConformance(X, Y);
  // Compared with the full number of components, since the caller's data still has every column.
  // The results are sized by usedSize instead and can be narrower.
  if (X.cols != inputNormalizer.size() || Y.cols != outputNormalizer.size()) refuse("Inconsistent minmax normalizers");
  const Sample source = checkedSample(X, Y, supplementary);
  const int64_t n = X.rows, rx = inputNormalizer.usedSize(), rf = outputNormalizer.usedSize();
  const bool noise = hasNoise(source), weights = hasWeights(source);
  // Maps output column k of the result to column used[k] of the caller's outputs and noise.
  const IndexVector& used = outputNormalizer.usedComponents();
  // Row dst of the destination from row src of the caller's sample, normalized.
  const auto normalizeRow = [&](const Sample& into, int64_t dst, int64_t src) {
    inputNormalizer.apply(X.rowPtr(src), 1, into.inputs.rowPtr(dst), 1);
    outputNormalizer.apply(Y.rowPtr(src), 1, into.outputs.rowPtr(dst), 1);
    if (noise)
      for (int64_t k = 0; k < rf; ++k) {
        // Scaling an output by g scales its variance by g * g: gain 4 turns a variance of 0.5 into
        // 8.
        const double g = outputNormalizer.gain()[used[k]];
        into.supplementary.outputNoiseVariance(dst, k) = g * g * supplementary.outputNoiseVariance(src, used[k]);
      }
  };
  // Weights are left out here because they are not normalized; they are copied at the end, once
  // the row order is known.
  const auto fresh = [&]() {
    Sample s;
    s.inputs = Matrix(n, rx);
    s.outputs = Matrix(n, rf);
    if (noise) s.supplementary.outputNoiseVariance = Matrix(n, rf);
    return s;
  };
  // Work per row, counted as the number of values written, which the parallel plan uses together
  // with n.
  const int64_t cost = rx + rf + (noise ? rf : 0);
  const auto gather = [&](const Sample& into, const std::function<int64_t(int64_t)>& sourceRow) {
    toolbox::parallel::parallelFor(
        n,
        [&](int64_t first, int64_t last) {
          // Each index writes only its own destination row and the chunks do not overlap, so no
          // locking is needed.
          for (int64_t i = first; i < last; ++i) normalizeRow(into, i, sourceRow(i));
        },
        toolbox::parallel::planStaticParFor(n, cost));
  };

  std::size_t trainCount = 0;
  std::vector<int64_t> rows;
  if (so::DatasetPartitioningType.readAndValidate(options) == DatasetSplitterOptions::Fixed) {
    // The deterministic partitioning works on the normalized sample.
    const Sample normalized = fresh();
    // The identity keeps the source order, so the row numbers found on this temporary sample are
    // also valid for the caller's X and Y.
    gather(normalized, [](int64_t i) { return i; });
    rows = partitionRows(normalized.inputs, normalized.outputs, options, generator, trainCount);
  } else {
    // The random split looks only at the row count, so normalizing beforehand would be wasted
    // work.
    rows = partitionRows(X, Y, options, generator, trainCount);
  }
  Sample whole = fresh();
  // Every row is normalized from the caller's data into its final place; the temporary sample of
  // the fixed split is not reused.
  gather(whole, [&](int64_t i) { return rows[static_cast<std::size_t>(i)]; });
  // Weights follow the same row order but keep their values.
  if (weights) {
    whole.supplementary.weights = Vector(n);
    for (int64_t i = 0; i < n; ++i)
      whole.supplementary.weights[i] = supplementary.weights[rows[static_cast<std::size_t>(i)]];
  }
  return splitOf(whole, static_cast<int64_t>(trainCount));
}

void assertDatasetConformance(const linalg::Matrix& X, const linalg::Matrix& Y) {
  if (X.rows != Y.rows)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "The number of vectors in the input dataset %1$d doesn't match number of vectors in "
                      "the output dataset %2$d") %
                  X.rows % Y.rows)
                     .str()));
  // Two rows are the least that can give one to each part. The counts are known to be equal here,
  // so testing X is enough.
  if (X.rows < 2) refuse("Invalid training set length");
}

SplittedDataset mergeDatasets(const std::vector<Sample>& samples) {
  SplittedDataset result;
  if (samples.empty()) return result;
  // A single sample is handed back as it is, without the checks and the copying below.
  if (samples.size() == 1) {
    result.wholeSample = result.trainSample = result.testSample = samples.front();
    return result;
  }
  // Sets the column counts and the presence of weights and noise that the other samples have to
  // match.
  const Sample& first = samples.front();
  int64_t total = 0;
  for (const Sample& s : samples) {
    const int64_t n = s.inputs.rows;
    const linalg::Matrix& noise = s.supplementary.outputNoiseVariance;
    // Consistency within a sample is checked even when it has no rows; the comparison with the
    // first sample is made only for samples that have some.
    if (s.outputs.rows != n || (hasNoise(s) && (noise.rows != n || noise.cols != s.outputs.cols)) ||
        (hasWeights(s) && s.supplementary.weights.size != n))
      refuse("Invalid sample is given.");
    if (n > 0 && s.inputs.cols == 0) QV_THROW(linalg::UnconformedDimensions());
    if (n == 0) continue;
    if (s.inputs.cols != first.inputs.cols || s.outputs.cols != first.outputs.cols ||
        hasWeights(s) != hasWeights(first) || hasNoise(s) != hasNoise(first))
      refuse("Incompatible samples are given.");
    // Comparing with max - n detects the overflow without performing the addition. It is reported
    // like an allocation that cannot be met.
    if (total > std::numeric_limits<int64_t>::max() - n) throw std::bad_alloc();
    total += n;
  }
  // If no sample has rows, the result stays default constructed, as for an empty list.
  if (total == 0) return result;

  Sample merged;
  merged.inputs = linalg::Matrix(total, first.inputs.cols);
  merged.outputs = linalg::Matrix(total, first.outputs.cols);
  if (hasWeights(first)) merged.supplementary.weights = linalg::Vector(total);
  if (hasNoise(first)) merged.supplementary.outputNoiseVariance = linalg::Matrix(total, first.outputs.cols);
  // Next free row of the merged sample. Samples of 3, 0 and 2 rows fill rows 0 to 2 and 3 to 4, in
  // the order given.
  int64_t at = 0;
  for (const Sample& s : samples) {
    const int64_t n = s.inputs.rows;
    // An empty sample would make the inclusive weight range below end before it starts.
    if (n == 0) continue;
    copyRows(s.inputs, merged.inputs, at);
    copyRows(s.outputs, merged.outputs, at);
    if (hasWeights(first)) merged.supplementary.weights.subarray(at, at + n - 1).inject(s.supplementary.weights);
    if (hasNoise(first)) copyRows(s.supplementary.outputNoiseVariance, merged.supplementary.outputNoiseVariance, at);
    at += n;
  }
  // All three members get the merged data, as in the single-sample case, so no test rows are held
  // back.
  result.wholeSample = result.trainSample = result.testSample = merged;
  return result;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
