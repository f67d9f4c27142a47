/*
 * Runs k-fold validation of models trained elsewhere, by keeping private shuffled copies of the
 * sample in which the rows now held out sit on top. beginValidation shuffles, cuts the subsets and
 * allocates the result buffers. Each finishTrainingSession then evaluates the lent model on the
 * top rows, stores what it finds at that session's place and swaps the next subset up.
 * finalizeValidation reduces the pool or the per-session columns to the final statistics. The
 * subset bounds and the session counter tie these steps together, so the calls must come in that
 * order.
 */
#include "tarn/cv/IterativeCrossValidationSimple.h"

#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/model/WeightedStatistics.h"
#include "tarn/statistics/ClassificationError.h"
#include "tarn/statistics/ComponentwiseStatistics.h"
#include "tarn/statistics/ErrorCalculators.h"
#include "tarn/model/ModelError.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>
#include <boost/random/mersenne_twister.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <new>
#include <string>

namespace qv {
namespace k4core {
namespace model {

namespace la = qv::k4core::linalg;
namespace st = qv::k4core::statistics;
using namespace qv::toolbox::exception;

namespace {

[[noreturn]] void refuse(const std::string& message) { QV_THROW(WrongArgumentException() << ErrMessage(message)); }

// Marks cells that no session has filled yet, in the pool as well as in the session statistics.
// Weights start from zero instead.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The low 32 bits of the local time of day in microseconds.
uint32_t timeOfDaySeed() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
  const uint64_t seconds = (static_cast<uint64_t>(local.tm_hour) * 60 + local.tm_min) * 60 + local.tm_sec;
  // The cast keeps the value modulo 2^32. A day has 86400000000 microseconds, so the seed wraps
  // about every 72 minutes.
  return static_cast<uint32_t>(seconds * 1000000 + static_cast<uint64_t>(micros));
}

// A uniform index in [0, k) from 32-bit outputs: the remainder of one output, drawn again
// when it falls into the incomplete top range.
uint64_t uniformBelow(uint64_t k, boost::random::mt19937& generator) {
  const uint64_t span = 0xFFFFFFFFull;
  for (;;) {
    const uint64_t r = generator();
    // Taking the remainder of every output would favour the small indices. For k = 10 the last
    // full block ends at 4294967289, so the outputs 4294967290 to 4294967295 are drawn again. For
    // k = 4 the remainder of span is 3 = k - 1, the top block is complete and nothing is redrawn.
    if (r / k < span / k || span % k == k - 1) return r % k;
  }
}

// Rows compared by their inputs, then by their outputs, component by component; NaN comes
// after every number and equals NaN, so that the order is total.
struct RowOrder {
  const la::Matrix& inputs;
  const la::Matrix& outputs;
  // Returns -1, 0 or 1 from the first column that differs. Plain < on NaN would make it equivalent
  // to every number, which breaks the strict weak ordering std::sort requires. For example (1,
  // NaN) comes after (1, 2), and two rows (1, NaN) go on to the next column or compare equal.
  static int compare(const la::Matrix& m, int64_t a, int64_t b) {
    for (int64_t c = 0; c < m.cols; ++c) {
      const double u = m(a, c), v = m(b, c);
      const bool nu = std::isnan(u), nv = std::isnan(v);
      if (nu && nv) continue;
      if (nu) return 1;
      if (nv) return -1;
      if (u < v) return -1;
      if (v < u) return 1;
    }
    return 0;
  }
  // Outputs decide only between rows with equal inputs. Weights and noise variances take no part
  // in the order.
  bool operator()(int64_t a, int64_t b) const {
    const int byInputs = compare(inputs, a, b);
    if (byInputs != 0) return byInputs < 0;
    return compare(outputs, a, b) < 0;
  }
};

// Rows [first, first + count) of m, sharing its buffer.
la::Matrix rowsOf(const la::Matrix& m, int64_t first, int64_t count) {
  if (m.rows == 0 || m.cols == 0) return la::Matrix();
  // The bounds of subarray are inclusive, hence the - 1 on both ends. Because the buffer is
  // shared, injecting into the result writes straight into m, which is how the sessions fill the
  // pool.
  return m.subarray(first, first + count - 1, 0, m.cols - 1);
}

}  // namespace

SupplementaryData IterativeCrossValidationSimple::preprocessCreate(const la::Matrix& inputs, const la::Matrix& outputs,
                                                                   const SupplementaryData* supplementary) {
  if (inputs.rows != outputs.rows)
    refuse((qv::toolbox::text::classicFormat(
                "Different number of points in the input and output parts of the learning sample given: "
                "%1% != %2%") %
            inputs.rows % outputs.rows)
               .str());
  // The inputs and outputs have been compared by now, so their row counts are checked even when
  // there is no supplementary data.
  if (!supplementary) return SupplementaryData();
  const la::Matrix& noise = supplementary->outputNoiseVariance;
  if (noise.rows > 0 && noise.cols > 0) {
    if (noise.rows != outputs.rows)
      refuse((qv::toolbox::text::classicFormat(
                  "Different number of points in the output part of the learning sample and output noise "
                  "variances given: %1% != %2%") %
              outputs.rows % noise.rows)
                 .str());
    // One column serves all outputs, otherwise there must be one per output: with 3 outputs, 1 or
    // 3 columns pass and 2 are refused.
    if (noise.cols != 1 && noise.cols != outputs.cols)
      refuse((qv::toolbox::text::classicFormat(
                  "The output noise variance should be 1-dimensional or has the same dimensionality as "
                  "output learning sample has: %1% != %2%") %
              noise.cols % outputs.cols)
                 .str());
  }
  if (supplementary->weights.size > 0 && supplementary->weights.size != outputs.rows)
    refuse((qv::toolbox::text::classicFormat(
                "The number of learning sample points weights differ from the number of learning sample "
                "points: %1% != %2%") %
            supplementary->weights.size % outputs.rows)
               .str());
  return *supplementary;
}

std::unique_ptr<IterativeCrossValidationSimple> IterativeCrossValidationSimple::create(
    const la::Matrix& inputs, const la::Matrix& outputs, const SupplementaryData* supplementary) {
  // The checks run before the object exists. The constructor of this class adds none of its own,
  // so a caller that bypasses create has to run preprocessCreate first.
  const SupplementaryData prepared = preprocessCreate(inputs, outputs, supplementary);
  return std::make_unique<IterativeCrossValidationSimple>(inputs, outputs, prepared);
}

IterativeCrossValidationSimple::IterativeCrossValidationSimple(const la::Matrix& inputs, const la::Matrix& outputs,
                                                               const SupplementaryData& prepared)
    : IterativeCrossValidationBase(inputs, outputs, prepared) {}

void IterativeCrossValidationSimple::setPartitioning(unsigned int subsets, unsigned int sessions) {
  validateMode(INITIALIZATION);
  // Both validations precede the assignments, so an exception from them leaves the previous counts
  // in place.
  validatePartitioning(subsets, sessions);
  subsetCount = subsets;
  sessionCount = sessions;
}

// With 5 subsets and 4 sessions this gives 4, and the points of the last subset stay in training
// throughout.
int64_t IterativeCrossValidationSimple::sessionsToRun() const { return std::min(subsetCount, sessionCount); }

IterativeCrossValidationSimple::Partition IterativeCrossValidationSimple::makeRandomPartition(unsigned int subsets) {
  const int64_t n = inputs.rows;
  Partition p;
  p.permutation = la::IndexVector(n);
  for (int64_t i = 0; i < n; ++i) p.permutation[i] = i;
  boost::random::mt19937 generator;
  if (seed != 0) {
    // Sorting first makes the shuffle start from the same order however the caller arranged the
    // rows, so a given seed yields the same subsets of points. With seed 0 the result differs from
    // run to run anyway and the sort is skipped.
    std::sort(p.permutation.data, p.permutation.data + n, RowOrder{inputs, outputs});
    generator.seed(seed);
  } else {
    generator.seed(timeOfDaySeed());
  }
  for (int64_t t = 1; t < n; ++t) {
    // Fisher-Yates shuffle growing from the front: position t is exchanged with a uniform position
    // in [0, t], t included. Leaving t out would make some permutations impossible.
    const auto j = static_cast<int64_t>(uniformBelow(static_cast<uint64_t>(t) + 1, generator));
    if (j != t) std::swap(p.permutation[t], p.permutation[j]);
  }
  p.bounds = la::IndexVector(static_cast<int64_t>(subsets) + 1);
  p.bounds[subsets] = n;
  uint32_t w = static_cast<uint32_t>(n);
  // Walks the bounds from the back, giving each subset the rounded-down share of what remains. For
  // n = 10 and 3 subsets, w goes 10, 7, 4, 0 and the bounds are 0, 4, 7, 10, that is sizes 4, 3,
  // 3. That the first subset is never smaller than a later one matters for the swaps in
  // finishTrainingSession.
  for (uint32_t v = subsets; v >= 1; --v) {
    w -= w / v;
    p.bounds[v - 1] = w;
  }
  return p;
}

la::Matrix IterativeCrossValidationSimple::pickRows(const la::IndexVector& rows, const la::Matrix& m) {
  if (m.rows == 0 || m.cols == 0) return la::Matrix();
  la::Matrix r(rows.size, m.cols);
  for (int64_t i = 0; i < rows.size; ++i) std::copy(m.rowPtr(rows[i]), m.rowPtr(rows[i]) + m.cols, r.rowPtr(i));
  return r;
}

void IterativeCrossValidationSimple::swapRanges(int64_t first, int64_t second, int64_t length, la::Matrix& matrix) {
  if (matrix.rows == 0 || matrix.cols == 0 || first == second) return;
  if (first < 0 || first + length > matrix.rows)
    refuse((qv::toolbox::text::classicFormat(
                "The first subset range [%1%, %2%) is out of the %3%-dimensional dataset bounds") %
            first % (first + length) % matrix.rows)
               .str());
  if (second < 0 || second + length > matrix.rows)
    refuse((qv::toolbox::text::classicFormat(
                "The second subset range [%1%, %2%) is out of the %3%-dimensional dataset bounds") %
            second % (second + length) % matrix.rows)
               .str());
  // Since first differs from second, each pair consists of two different rows, as std::swap_ranges
  // needs. Overlapping ranges are not refused here; the pairs are simply exchanged in turn.
  for (int64_t i = 0; i < length; ++i)
    std::swap_ranges(matrix.rowPtr(first + i), matrix.rowPtr(first + i) + matrix.cols, matrix.rowPtr(second + i));
}

// Leaves pooledInputs alone, because those are kept under their own flag, RETAIN_INPUTS.
void IterativeCrossValidationSimple::releasePool() {
  pooledOutputs = la::Matrix();
  pooledPredictions = la::Matrix();
  pooledWeights = la::Matrix();
  pooledProbabilities = la::Matrix();
  probabilitySizes = la::IndexVector();
}

void IterativeCrossValidationSimple::beginValidation() {
  validateMode(INITIALIZATION);
  validatePartitioning(subsetCount, sessionCount);
  const Partition partition = makeRandomPartition(subsetCount);
  subsetBounds = partition.bounds;
  // pickRows makes new matrices, so the later swaps do not disturb the caller's sample. Inputs,
  // outputs, noise and weights all follow the same permutation and must stay aligned row by row.
  workInputs = pickRows(partition.permutation, inputs);
  workOutputs = pickRows(partition.permutation, outputs);
  workNoise = noiseGiven() ? pickRows(partition.permutation, supplementary.outputNoiseVariance) : la::Matrix();
  workWeights = la::Matrix();
  if (weightsGiven()) {
    workWeights = la::Matrix(inputs.rows, 1);
    for (int64_t i = 0; i < inputs.rows; ++i) workWeights(i, 0) = supplementary.weights[partition.permutation[i]];
  }
  // The pool only covers the subsets that will be held out: with bounds 0, 4, 7, 10 and 2 sessions
  // it has 7 rows.
  const int64_t pooled = subsetBounds[sessionsToRun()];
  pooledInputs = (retainedData & RETAIN_INPUTS) ? la::Matrix(pooled, inputs.cols, kNaN) : la::Matrix();
  releasePool();
  if (finalMode == POOLED || (retainedData & RETAIN_POOL)) {
    try {
      pooledOutputs = la::Matrix(pooled, outputs.cols, kNaN);
      pooledPredictions = la::Matrix(pooled, outputs.cols, kNaN);
      if (weightsGiven() || noiseGiven()) pooledWeights = la::Matrix(pooled, 1, 0.0);
    } catch (const std::bad_alloc&) {
      // Without RETAIN_POOL this branch is entered only in the pooled mode, so the fallback never
      // overrides a session mode that was chosen. releasePool drops the matrices that were
      // allocated before the failure.
      if (retainedData & RETAIN_POOL) throw;
      finalMode = SESSION_UPPER_QUARTILE;
      releasePool();
    } catch (const OutOfMemoryException&) {
      if (retainedData & RETAIN_POOL) throw;
      finalMode = SESSION_UPPER_QUARTILE;
      releasePool();
    }
  }
  sessionStatistics.clear();
  sessionWeights = la::Vector();
  // Tested after the allocation above, so that a fallback from the pooled mode also gets its
  // statistics buffers. Each matrix has a row per output and a column per session.
  if (finalMode != POOLED) {
    sessionStatistics.resize(CrossValidation::defaultStatisticsCodes().size());
    for (la::Matrix& m : sessionStatistics) m = la::Matrix(outputs.cols, sessionsToRun(), kNaN);
    sessionWeights = la::Vector(sessionsToRun(), 0.0);
  }
  // Set last, so an exception on the way leaves the session counter unchanged.
  session = 0;
}

bool IterativeCrossValidationSimple::finishTrainingSession(const SomeFunction* model) {
  validateMode(TRAINING_SESSION);
  if (session >= sessionsToRun()) return false;
  // A null model skips the evaluation but still advances the session. Its pool rows stay NaN, with
  // zero weight where weights are pooled, and its session weight stays 0.
  if (model) {
    const int64_t s = heldOutCount(), first = subsetBounds[session];
    validateApproximator(model);
    la::Matrix x = heldOutRows(workInputs, s);
    const la::Matrix y = heldOutRows(workOutputs, s);
    const auto* probabilistic = dynamic_cast<const ProbabilisticFunction*>(model);
    if (probabilistic && probabilistic->totalSizeP() <= 0) probabilistic = nullptr;
    if (probabilistic) {
      // The number of probability columns is known only from a model, so this buffer is created at
      // the first probabilistic one and not in beginValidation.
      if (pooledProbabilities.rows == 0 || pooledProbabilities.cols == 0)
        pooledProbabilities = la::Matrix(pooledPredictions.rows, probabilistic->totalSizeP(), kNaN);
      if (probabilitySizes.size == 0) {
        probabilitySizes = la::IndexVector(outputs.cols);
        for (int64_t i = 0; i < outputs.cols; ++i) probabilitySizes[i] = probabilistic->sizeP(i);
      }
    }
    // Done before the inputs are pooled and before any prediction, so the retained inputs are the
    // ones the model was evaluated on.
    x = reconstructMissingValues(x);
    if (pooledInputs.rows > 0) rowsOf(pooledInputs, first, s).inject(x);
    la::Vector weights;
    if (pooledWeights.rows > 0) {
      la::Matrix rows = rowsOf(pooledWeights, first, s);
      // Point weights take precedence; the noise variances are turned into weights only when no
      // point weights were given.
      if (weightsGiven()) {
        rows.inject(heldOutRows(workWeights, s));
      } else {
        const la::Matrix noise = heldOutRows(workNoise, s);
        toleranceToWeights(s, noise.cols, noise.data, noise.ld, 1, rows.data, rows.ld);
      }
      weights = rows.col(0);
    }
    const bool pooled = pooledOutputs.rows > 0 && pooledPredictions.rows > 0;
    la::Matrix predictions, probabilities;
    if (pooled) {
      rowsOf(pooledOutputs, first, s).inject(y);
      // The predictions are a view of the pool, so predictPoints fills the pool directly and the
      // session statistics below can reuse them without evaluating the model again.
      predictions = rowsOf(pooledPredictions, first, s);
      predictPoints(*model, x, predictions);
      if (probabilistic && pooledProbabilities.rows > 0 && probabilitySizes.size > 0) {
        probabilities = rowsOf(pooledProbabilities, first, s);
        predictProbabilities(*probabilistic, x, probabilities);
      }
    }
    if ((finalMode != POOLED || !pooled) && !sessionStatistics.empty()) {
      const auto& list = CrossValidation::defaultStatisticsCodes();
      std::vector<la::Vector> results;
      if (pooled) {
        st::calculateWeightedComponentwiseError(list, rowsOf(pooledOutputs, first, s), predictions, weights, results,
                                                &aprioryStatistics);
        if (probabilities.rows > 0)
          st::calculateClassificationError(true, list, probabilitySizes, rowsOf(pooledOutputs, first, s), probabilities,
                                           weights, results);
      } else {
        Sample held;
        held.inputs = x;
        held.outputs = y;
        held.supplementary.weights = weights;
        st::calculateModelComponentwiseError(list, model, held, results, &aprioryStatistics);
        if (probabilistic) st::calculateModelClassificationError(true, list, probabilistic, held, results);
      }
      for (std::size_t i = 0; i < results.size() && i < sessionStatistics.size(); ++i)
        for (int64_t j = 0; j < outputs.cols && j < results[i].size; ++j)
          sessionStatistics[i](j, session) = results[i][j];
    }
    if (sessionWeights.size > 0) {
      if (weights.size > 0) {
        // With weights, the session counts by their mean times the number returned along with it;
        // otherwise it counts by its held-out points.
        const auto mean = calculateVectorStatistic(st::Mean, weights, la::Vector());
        sessionWeights[session] = mean.first * static_cast<double>(mean.second);
      } else {
        sessionWeights[session] = static_cast<double>(s);
      }
    }
  }
  ++session;
  if (session >= sessionsToRun()) return false;
  const int64_t next = subsetBounds[session + 1] - subsetBounds[session];
  // Subset k still lies at its original bounds until its turn. With bounds 0, 4, 7, 10, session 1
  // exchanges rows 0-2 with 4-6 and session 2 rows 0-2 with 7-9. As no subset is larger than the
  // first, the two ranges never overlap. All four matrices move together; the empty ones are
  // skipped by swapRanges.
  for (la::Matrix* m : {&workInputs, &workOutputs, &workNoise, &workWeights})
    swapRanges(0, subsetBounds[session], next, *m);
  return true;
}

void IterativeCrossValidationSimple::finalizeValidation(std::unique_ptr<ValidationResult>& result) {
  validateMode(TRAINING_SESSION);
  session = -1;
  const auto& list = CrossValidation::defaultStatisticsCodes();
  std::vector<la::Vector> values;
  if (finalMode == POOLED) {
    const la::Vector weights = pooledWeights.rows > 0 ? pooledWeights.col(0) : la::Vector();
    st::calculateWeightedComponentwiseError(list, pooledOutputs, pooledPredictions, weights, values,
                                            &aprioryStatistics);
    if (pooledProbabilities.rows > 0 && pooledProbabilities.cols > 0 && probabilitySizes.size > 0)
      st::calculateClassificationError(true, list, probabilitySizes, pooledOutputs, pooledProbabilities, weights,
                                       values);
  } else {
    // Every session mode other than SESSION_MEDIAN ends in the upper quartile, including the
    // fallback set by beginValidation.
    const st::StatisticsType combined = finalMode == SESSION_MEDIAN ? st::Median : st::Q3;
    values.resize(list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
      calculateStatistic(combined, sessionStatistics[i], sessionWeights, values[i], la::CblasColwise, nullptr);
  }
  // The statistics must be computed before this point, since they read the pool. Without
  // RETAIN_POOL the result then carries empty matrices for outputs, predictions and probabilities.
  if (!(retainedData & RETAIN_POOL)) releasePool();
  // When noise variances were given, the result carries no point weights, even with the pool
  // retained.
  if (noiseGiven()) pooledWeights = la::Matrix();
  ErrorStatistics errors;
  errors.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) errors.emplace_back(list[i], values[i]);
  ValidationData data;
  data.inputs = pooledInputs;
  data.validationOutputs = pooledOutputs;
  data.predictedOutputs = pooledPredictions;
  data.pointWeights = pooledWeights.rows > 0 ? pooledWeights.col(0) : la::Vector();
  data.predictedProbabilities = pooledProbabilities;
  result = CrossValidation::createValidationResult(errors, data);
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
