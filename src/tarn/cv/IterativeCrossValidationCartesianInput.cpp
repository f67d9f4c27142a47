/*
 * Cross-validates models of a sample that lies on a grid by holding out whole levels of one factor
 * per session. Creation settles the factors and their techniques; setPartitioning must then come
 * before beginValidation, which builds the level grids and prepares the first session. The caller
 * trains on the working copies and hands each model to finishTrainingSession, which scores it,
 * stores a record or a result, and prepares the next session or moves to the next factor. Its
 * first false return ends the sequence, and finalizeValidation turns the stored records and
 * results into the final statistics.
 */
#include "tarn/cv/IterativeCrossValidationCartesianInput.h"

#include "tarn/common/training/DatasetSplitter.h"
#include "tarn/cv/IterativeCrossValidationSimple.h"
#include "tarn/model/Random.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/model/WeightedStatistics.h"
#include "tarn/statistics/ComponentwiseStatistics.h"
#include "tarn/statistics/ErrorCalculators.h"
#include "tarn/ta/training/TensorApproximatorFactory.h"
#include "tarn/ta/training/TensorFactorOptions.h"
#include "tarn/ta/training/TensorStructure.h"
#include "tarn/model/ModelError.h"
#include "tarn/train/framework/ApproximationProblemDefinition.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace qv {
namespace k4core {
namespace model {

namespace la = qv::k4core::linalg;
namespace st = qv::k4core::statistics;
namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
namespace to = training_options;
using T = TensorApproximationTechnique;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

la::IndexVector columnsOf(const std::vector<std::uint64_t>& v) {
  la::IndexVector out(static_cast<int64_t>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) out[static_cast<int64_t>(i)] = static_cast<int64_t>(v[i]);
  return out;
}

// Row a of m before row b over the columns: compared one by one while equal; a NaN stops
// the comparison and the last compared column decides.
bool levelLess(const double* a, const double* b, int64_t count) {
  // Columns decide from left to right: (1, 2) comes before (1, 3) on the second column, and before
  // (2, 0) on the first.
  for (int64_t j = 0; j < count; ++j) {
    if (std::isnan(a[j]) || std::isnan(b[j]) || a[j] != b[j]) return a[j] < b[j];
  }
  return false;
}

// Works in two passes, counting the rows and then copying them. Parts without rows are passed over
// with no check of their width, so sessions that stored no weights may be in the list.
la::Matrix stackRows(const std::vector<la::Matrix>& parts, int64_t cols) {
  int64_t rows = 0;
  for (const la::Matrix& p : parts)
    if (p.rows > 0) {
      if (p.cols != cols) QV_THROW(la::UnconformedDimensions());
      rows += p.rows;
    }
  la::Matrix out(rows, cols);
  int64_t r = 0;
  for (const la::Matrix& p : parts)
    for (int64_t i = 0; i < p.rows; ++i, ++r)
      for (int64_t j = 0; j < cols; ++j) out(r, j) = p(i, j);
  return out;
}

}  // namespace

std::unique_ptr<IterativeCrossValidationCartesianInput> IterativeCrossValidationCartesianInput::create(
    const la::Matrix& inputs, const la::Matrix& outputs, const opt::OptionsMap& options,
    const SupplementaryData* supplementary) {
  const SupplementaryData prepared = IterativeCrossValidationSimple::preprocessCreate(inputs, outputs, supplementary);
  const auto& option = to::tensorFactors();
  Factors factors = option.get(options);
  // Without given factors the structure is detected and each technique is left to be chosen below;
  // given factors are only checked against the inputs.
  if (factors.empty()) {
    std::vector<la::IndexVector> sets;
    if (!TA::detectTensorStructure(inputs, sets, options))
      QV_THROW(ex::WrongDataException() << ex::ErrMessage("The dataset given doesn't have tensor structure"));
    for (const la::IndexVector& s : sets) {
      std::vector<std::uint64_t> columns;
      for (int64_t k = 0; k < s.size; ++k) columns.push_back(static_cast<std::uint64_t>(s[k]));
      factors.push_back({columns, T::Auto});
    }
  } else {
    std::vector<la::IndexVector> sets;
    for (const auto& f : factors) sets.push_back(columnsOf(f.indices));
    bool valid = false;
    try {
      valid = TA::validateTensorStructure(inputs, sets, true, la::IndexVector()).first;
    } catch (const la::UnconformedDimensions&) {
      // Column sets that do not fit the inputs count as a wrong structure, so the caller gets the
      // same WrongDataException as for a failed check.
      valid = false;
    }
    if (!valid)
      QV_THROW(
          ex::WrongDataException() << ex::ErrMessage(
              (qv::toolbox::text::classicFormat("The dataset given doesn't have the proposed tensor structure %1%") %
               option.toString(factors))
                  .str()));
  }
  const int64_t n = inputs.rows;
  std::vector<int64_t> levels;
  int64_t product = 1;
  for (const auto& f : factors) {
    levels.push_back(TA::countUniqueElements(columnsOf(f.indices), inputs));
    // Multiplying stops once the product reaches n, which is all the test below needs and keeps
    // many factors from overflowing it.
    if (product < n) product *= levels.back();
  }
  // Fewer grid nodes than rows means that some node occurs more than once. Levels 3 and 4 give 12
  // nodes, so 15 rows must contain duplicates.
  const bool duplicates = product < n;
  for (std::size_t i = 0; i < factors.size(); ++i) {
    auto& f = factors[i];
    // A technique given by the user is kept only when there are no duplicates; with duplicates
    // every factor is settled anew.
    if (!duplicates && f.technique != T::Auto) continue;
    if (TA::TensorApproximatorFactory::isDiscreteFactor(columnsOf(f.indices), options))
      f.technique = T::DV;
    else
      f.technique =
          TA::selectFactorTechnique(T::Auto, levels[i], static_cast<int64_t>(f.indices.size()), options, duplicates);
  }
  // The constructor is private, so std::make_unique could not reach it.
  return std::unique_ptr<IterativeCrossValidationCartesianInput>(
      new IterativeCrossValidationCartesianInput(inputs, outputs, prepared, factors, options));
}

IterativeCrossValidationCartesianInput::IterativeCrossValidationCartesianInput(const la::Matrix& inputs,
                                                                               const la::Matrix& outputs,
                                                                               const SupplementaryData& prepared,
                                                                               Factors factors,
                                                                               const opt::OptionsMap& options)
    : IterativeCrossValidationBase(inputs, outputs, prepared), factors_(std::move(factors)) {
  maxValidationSubsetSize_ = ta_options::CrossValidationMaximalValidationSubsetSize.readAndValidate(options);
  maxSlowDown_ = ta_options::CrossValidationMaximalSlowDown.readAndValidate(options);
}

void IterativeCrossValidationCartesianInput::setPartitioning(unsigned int subsets, unsigned int sessions) {
  validateMode(INITIALIZATION);
  validatePartitioning(subsets, sessions);
  // One or two sessions are never cut. For more, the count is scaled by the allowed slowdown over
  // c, the number of factors not settled as DV, and rounded to the nearest integer: 10 sessions, a
  // limit of 5 and 8 factors give 6.25, so 6. The result never exceeds the request, so it stays
  // within the number of subsets.
  if (sessions > 2) {
    int64_t c = 0;
    for (const auto& f : factors_) c += f.technique != T::DV;
    if (maxSlowDown_ < static_cast<double>(c)) {
      sessions = static_cast<unsigned int>(std::floor(sessions * maxSlowDown_ / static_cast<double>(c) + 0.5));
      if (sessions < 3) sessions = 2;
    }
  }
  subsetCount = subsets;
  sessionCount = sessions;
}

void IterativeCrossValidationCartesianInput::prepareTrainingOptions(opt::OptionsMap& options) {
  IterativeCrossValidationBase::prepareTrainingOptions(options);
  // The working copies change with every session, but the same decomposition is written each time,
  // so all sessions train with the same factors and techniques.
  options[to::tensorFactors().name()] = opt::OptionValue(to::tensorFactors().toString(factors_));
}

void IterativeCrossValidationCartesianInput::beginValidation() {
  validateMode(INITIALIZATION);
  // Both counts start at zero, so a call without an earlier setPartitioning is refused here.
  validatePartitioning(subsetCount, sessionCount);
  factorGrids_.assign(factors_.size(), la::Matrix());
  for (std::size_t i = 0; i < factors_.size(); ++i) {
    // An empty grid is the sign by which selectNextFactor skips a factor, here one settled as DV
    // or one with a single level.
    if (factors_[i].technique == T::DV) continue;
    la::Matrix grid = TA::getTensorFactor(columnsOf(factors_[i].indices), inputs);
    if (grid.rows > 1) factorGrids_[i] = grid;
  }
  // One generator serves the whole run, so successive permutations differ while a nonzero seed
  // gives the same starting state each time.
  generator_.reset(new boost::random::mt19937(seed != 0 ? seed : randomSeed()));
  sessionResults_.clear();
  sessionRecords_.clear();
  currentFactor_ = 0;
  if (!selectNextFactor())
    QV_THROW(ex::WrongDataException() << ex::ErrMessage("Can not perform cross validation for the dataset given"));
}

bool IterativeCrossValidationCartesianInput::selectNextFactor() {
  // Setting 0 puts the object in the training state, even if no factor is left. finalizeValidation
  // relies on this, as it demands that state after the last session.
  session = 0;
  for (; currentFactor_ < factors_.size(); ++currentFactor_)
    if (factorGrids_[currentFactor_].rows > 0 && prepareFactorSession()) return true;
  return false;
}

// Chooses the held-out levels of the current factor, then rebuilds the working copies with the
// points of those levels first and sets the subset bounds to match.
bool IterativeCrossValidationCartesianInput::prepareFactorSession() {
  const la::Matrix& grid = factorGrids_[currentFactor_];
  const la::IndexVector columns = columnsOf(factors_[currentFactor_].indices);
  const int64_t L = grid.rows, S = subsetCount, p = columns.size, k = session;
  // H is L / S rounded up, but at least two levels must remain for training. With L = 10 and S = 4
  // it is min(3, 8) = 3; with L = 3 and S = 2 it is min(2, 1) = 1; with L = 2 it is 0 and the
  // factor is skipped.
  const int64_t H = std::min((L + S - 1) / S, L - 2);
  if (H <= 0) return false;
  std::vector<int64_t> order(static_cast<std::size_t>(L));
  if (H > static_cast<int64_t>(sessionCount)) {
    const la::IndexVector permutation = randomPermutation(L, *generator_);
    for (int64_t l = 0; l < L; ++l) order[static_cast<std::size_t>(l)] = permutation[l];
  } else {
    // Each session starts one level later: for L = 5 and k = 2 the order is 2, 3, 4, 0, 1. With H
    // = 2 neighbouring sessions therefore share a level.
    for (int64_t l = 0; l < L; ++l) order[static_cast<std::size_t>(l)] = (l + k) % L;
  }
  if (p == 1) {
    // Only the first H entries are held out and H is at most L - 2, so the two levels moved to the
    // end always stay in training. If levels 0 to 4 ascend, the order 2, 3, 4, 0, 1 becomes 2, 3,
    // 1, 0, 4.
    const auto moveToEnd = [&](bool largest) {
      int64_t best = 0;
      for (int64_t l = 1; l < L; ++l)
        if (largest ? grid(l, 0) > grid(best, 0) : grid(l, 0) < grid(best, 0)) best = l;
      const auto it = std::find(order.begin(), order.end(), best);
      order.erase(it);
      order.push_back(best);
    };
    moveToEnd(false);
    moveToEnd(true);
  }
  la::Matrix held(H, p);
  for (int64_t h = 0; h < H; ++h)
    for (int64_t j = 0; j < p; ++j) held(h, j) = grid(order[static_cast<std::size_t>(h)], j);
  std::vector<int64_t> rows(static_cast<std::size_t>(H));
  for (int64_t h = 0; h < H; ++h) rows[static_cast<std::size_t>(h)] = h;
  // The binary search below needs the held-out levels in levelLess order, so row numbers are
  // sorted and the levels copied in that order.
  std::sort(rows.begin(), rows.end(),
            [&](int64_t a, int64_t b) { return levelLess(held.rowPtr(a), held.rowPtr(b), p); });
  la::Matrix sorted(H, p);
  for (int64_t h = 0; h < H; ++h)
    for (int64_t j = 0; j < p; ++j) sorted(h, j) = held(rows[static_cast<std::size_t>(h)], j);
  const int64_t n = inputs.rows;
  workInputs = la::Matrix(n, inputs.cols);
  workOutputs = la::Matrix(n, outputs.cols);
  workNoise = noiseGiven() ? la::Matrix(n, supplementary.outputNoiseVariance.cols) : la::Matrix();
  workWeights = weightsGiven() ? la::Matrix(n, 1) : la::Matrix();
  // Held-out points fill the copies from the top, the others from the bottom, which reverses the
  // order of the latter. With 5 points of which 1 and 3 are held out, the rows become 1, 3, 4, 2,
  // 0.
  int64_t top = 0, bottom = n - 1;
  std::vector<double> point(static_cast<std::size_t>(p));
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j < p; ++j) point[static_cast<std::size_t>(j)] = inputs(i, columns[j]);
    // Finds the first held-out level that is not less than the point's level; lo == H means there
    // is none.
    int64_t lo = 0, hi = H;
    while (lo < hi) {
      const int64_t mid = (lo + hi) / 2;
      if (levelLess(sorted.rowPtr(mid), point.data(), p))
        lo = mid + 1;
      else
        hi = mid;
    }
    // Neither being less than the other means the levels are equal. The test is by value, so all
    // points of a held-out level, duplicates included, land in the top block.
    const bool out =
        lo < H && !levelLess(point.data(), sorted.rowPtr(lo), p) && !levelLess(sorted.rowPtr(lo), point.data(), p);
    const int64_t r = out ? top++ : bottom--;
    for (int64_t j = 0; j < inputs.cols; ++j) workInputs(r, j) = inputs(i, j);
    for (int64_t j = 0; j < outputs.cols; ++j) workOutputs(r, j) = outputs(i, j);
    // Noise and weights go to the same row r as the point, which keeps the working copies aligned.
    if (workNoise.rows > 0)
      for (int64_t j = 0; j < workNoise.cols; ++j) workNoise(r, j) = supplementary.outputNoiseVariance(i, j);
    if (workWeights.rows > 0) workWeights(r, 0) = supplementary.weights[i];
  }
  const int64_t h = top;
  int64_t t = n - h, remaining = S - 1;
  subsetBounds = la::IndexVector(S + 1);
  subsetBounds[0] = 0;
  // Entry k gets the width h and the other points are spread evenly over the other subsets. For n
  // = 20, S = 4, k = 1 and h = 6 the bounds are 0, 4, 10, 15, 20.
  for (int64_t l = 1; l < S; ++l) {
    if (l == k + 1) {
      subsetBounds[l] = subsetBounds[l - 1] + h;
    } else {
      const int64_t share = remaining > 0 ? t / remaining : 0;
      subsetBounds[l] = subsetBounds[l - 1] + share;
      t -= share;
      --remaining;
    }
  }
  subsetBounds[S] = n;
  return true;
}

bool IterativeCrossValidationCartesianInput::finishTrainingSession(const SomeFunction* model) {
  validateMode(TRAINING_SESSION);
  if (session >= static_cast<int>(sessionCount)) return false;
  // A null model skips the scoring but not the session: the counter still advances, and the final
  // statistics do without this session.
  if (model) {
    const int64_t s = subsetBounds[session + 1] - subsetBounds[session];
    validateApproximator(model);
    la::Matrix x = heldOutRows(workInputs, s), y = heldOutRows(workOutputs, s);
    la::Vector w;
    // Explicit weights take precedence; noise variances are turned into weights only when there
    // are none. With neither, w stays empty.
    if (weightsGiven()) {
      w = heldOutRows(workWeights, s).col(0).clone();
    } else if (noiseGiven()) {
      const la::Matrix noise = heldOutRows(workNoise, s);
      la::Matrix rows(s, 1);
      toleranceToWeights(s, noise.cols, noise.data, noise.ld, 1, rows.data, rows.ld);
      w = rows.col(0).clone();
    }
    // Z is the share of held-out points to keep. With a limit of 10000 and s = 40000 it is 0.25,
    // so the split uses a train ratio of 0.75 and its test part is scored. When Z times s rounds
    // to s, nothing is split.
    const double Z = std::min(static_cast<double>(maxValidationSubsetSize_) / static_cast<double>(s), 1.0);
    if (std::floor(Z * static_cast<double>(s) + 0.5) < static_cast<double>(s)) {
      opt::OptionsMap split;
      split[dataset_splitter_options::DatasetPartitioningType.name()] = opt::OptionValue(0);
      split[dataset_splitter_options::TrainRatio.name()] = opt::OptionValue(1.0 - Z);
      SupplementaryData data;
      data.weights = w;
      const SplittedDataset parts = splitDataset(x, y, data, split, emptyRandomGenerator(), nullptr, nullptr, nullptr);
      x = parts.testSample.inputs;
      y = parts.testSample.outputs;
      w = parts.testSample.supplementary.weights;
    }
    // The working copies still hold the marker, so it must become NaN before the model sees the
    // inputs.
    x = reconstructMissingValues(x);
    // Pooling needs the outputs and predictions of every session, so bit 2 is set for it even if
    // the caller did not ask to retain them.
    const int keep = (finalMode == POOLED ? 2 : 0) | retainedData;
    la::Matrix predictions;
    if (keep != 0) {
      predictions = la::Matrix(x.rows, outputs.cols, kNaN);
      predictPoints(*model, x, predictions);
      try {
        SessionRecord record;
        if (keep & 1) record.inputs = x.clone();
        if (keep & 2) {
          record.outputs = y.clone();
          record.predictions = predictions;
          record.weights = la::Matrix(w.size, w.size > 0 ? 1 : 0);
          for (int64_t i = 0; i < w.size; ++i) record.weights(i, 0) = w[i];
        }
        sessionRecords_.push_back(record);
      } catch (const std::bad_alloc&) {
        // Running out of memory costs the stored records but does not end the validation; the
        // predictions of this session can still be scored below.
        sessionRecords_.clear();
      }
    }
    if (finalMode != POOLED) {
      const auto& list = CrossValidation::defaultStatisticsCodes();
      std::vector<la::Vector> results;
      // Predictions made for the record are reused; otherwise the statistics code evaluates the
      // model itself.
      if (predictions.rows > 0) {
        st::calculateWeightedComponentwiseError(list, y, predictions, w, results, &aprioryStatistics);
      } else {
        Sample held;
        held.inputs = x;
        held.outputs = y;
        held.supplementary.weights = w;
        st::calculateModelComponentwiseError(list, model, held, results, &aprioryStatistics);
      }
      SessionResult r;
      double total = 0.0;
      for (int64_t i = 0; i < w.size; ++i) total += w[i];
      // A session counts by the sum of its point weights, or by its number of points if there are
      // none: weights 0.5, 1.5 and 2 give 4, three unweighted points give 3.
      r.weight = w.size > 0 ? total : static_cast<double>(x.rows);
      r.statistics = la::Matrix(static_cast<int64_t>(list.size()), outputs.cols, kNaN);
      for (std::size_t i = 0; i < results.size() && i < list.size(); ++i)
        for (int64_t j = 0; j < outputs.cols && j < results[i].size; ++j)
          r.statistics(static_cast<int64_t>(i), j) = results[i][j];
      sessionResults_.push_back(r);
    }
  }
  ++session;
  // The number of held-out levels does not depend on the session, so preparation that worked for
  // the first session of a factor works for the later ones. A factor gets at most as many sessions
  // as it has levels.
  if (session < static_cast<int>(sessionCount) && session < factorGrids_[currentFactor_].rows)
    return prepareFactorSession();
  ++currentFactor_;
  return selectNextFactor();
}

void IterativeCrossValidationCartesianInput::finalizeValidation(std::unique_ptr<ValidationResult>& result) {
  validateMode(TRAINING_SESSION);
  // Returns to the initialization state, so settings may change and beginValidation may run again;
  // the factor number goes back to its initial value.
  session = -1;
  currentFactor_ = 0xFFFFFFFFu;
  la::Matrix stackedInputs, stackedOutputs, stackedPredictions, stackedWeights;
  int mode = finalMode;
  if ((retainedData & 2) || mode == POOLED) {
    try {
      std::vector<la::Matrix> o, p, w;
      for (SessionRecord& r : sessionRecords_) {
        o.push_back(r.outputs);
        p.push_back(r.predictions);
        w.push_back(r.weights);
      }
      stackedOutputs = stackRows(o, outputs.cols);
      stackedPredictions = stackRows(p, outputs.cols);
      stackedWeights = stackRows(w, 1);
      // The parts are dropped once stacked to release memory early. The inputs stay, as they are
      // stacked separately below.
      for (SessionRecord& r : sessionRecords_) r.outputs = r.predictions = r.weights = la::Matrix();
    } catch (const std::bad_alloc&) {
      mode = SESSION_UPPER_QUARTILE;
      stackedOutputs = stackedPredictions = stackedWeights = la::Matrix();
    }
  }
  if (retainedData & 1) {
    try {
      std::vector<la::Matrix> in;
      for (SessionRecord& r : sessionRecords_) in.push_back(r.inputs);
      stackedInputs = stackRows(in, inputs.cols);
    } catch (const std::bad_alloc&) {
      stackedInputs = la::Matrix();
    }
  }
  const auto& list = CrossValidation::defaultStatisticsCodes();
  std::vector<la::Vector> values;
  // Pooling computes one set of errors over the held-out points of all sessions. A point may occur
  // several times, since each factor can hold it out in turn.
  if (mode == POOLED && stackedOutputs.rows > 0 && stackedPredictions.rows > 0) {
    const la::Vector weights = stackedWeights.rows > 0 ? stackedWeights.col(0) : la::Vector();
    st::calculateWeightedComponentwiseError(list, stackedOutputs, stackedPredictions, weights, values,
                                            &aprioryStatistics);
  } else if (!sessionResults_.empty()) {
    const int64_t K = static_cast<int64_t>(sessionResults_.size());
    la::Vector weights(K);
    for (int64_t k = 0; k < K; ++k) weights[k] = sessionResults_[static_cast<std::size_t>(k)].weight;
    const st::StatisticsType combined = mode == SESSION_MEDIAN ? st::Median : st::Q3;
    values.resize(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      // Each row holds one output and each column one session, so the median or upper quartile is
      // taken over the sessions, weighted by their totals.
      la::Matrix all(outputs.cols, K);
      for (int64_t k = 0; k < K; ++k)
        for (int64_t j = 0; j < outputs.cols; ++j)
          all(j, k) = sessionResults_[static_cast<std::size_t>(k)].statistics(static_cast<int64_t>(i), j);
      calculateStatistic(combined, all, weights, values[i], la::CblasColwise, nullptr);
    }
  } else {
    // No session left anything to score, for example because every model was null, so each
    // statistic gets its empty value.
    values.resize(list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
      values[i] = la::Vector(outputs.cols, CrossValidation::emptyStatisticValue(list[i]));
  }
  // Data stacked only for pooling has served its purpose by now and must not reach a caller who
  // did not ask for it.
  if (!(retainedData & 2)) stackedOutputs = stackedPredictions = stackedWeights = la::Matrix();
  // With noise variances given, the result carries no point weights; when no explicit weights
  // exist, the stacked ones were computed from the noise.
  if (noiseGiven()) stackedWeights = la::Matrix();
  ErrorStatistics errors;
  for (std::size_t i = 0; i < list.size(); ++i) errors.emplace_back(list[i], values[i]);
  ValidationData data;
  data.inputs = stackedInputs;
  data.validationOutputs = stackedOutputs;
  data.predictedOutputs = stackedPredictions;
  data.pointWeights = stackedWeights.rows > 0 ? stackedWeights.col(0) : la::Vector();
  result = CrossValidation::createValidationResult(errors, data);
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
