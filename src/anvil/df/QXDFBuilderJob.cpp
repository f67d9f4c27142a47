/*
 * Trains a data-fusion model from samples ordered by increasing fidelity, optionally adding a
 * lowest level by evaluating a blackbox over a generated design. run() fills a job with the high
 * fidelity sample, the low fidelity levels and the seed, drops redundant levels, settles the
 * technique and calls createModel(), which passes control to one trainer. The trainers and helpers
 * share the job's fields, so the samples and the technique must be final before createModel()
 * starts. Internal validation leaves its values in ivResults, which createModel() attaches to the
 * finished model.
 */
#include "anvil/df/QXDFBuilderJob.h"

#include "anvil/df/QXDFModelInfo.h"

#include "anvil/approx/builder/QXApproxBuilderDriverImpl.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/approx/options/Options.h"
#include "anvil/df/model/QXDFModelImpl.h"
#include "anvil/df/model/QXDFSomeFunctionWrapper.h"
#include "tarn/cv/IterativeCrossValidationSimple.h"
#include "tarn/statistics/ValidationResult.h"
#include "anvil/doe/techniques/LatinHypercube.h"
#include "anvil/doe/techniques/OptimisedLatinHypercube.h"
#include "anvil/qx/callback/LoggerWatcherAdapter.h"
#include "tarn/common/numerics/InputBiasSearch.h"
#include "tarn/model/SomeFunction.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/OptionBase.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <random>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

namespace qv {
namespace k4core {
namespace qxdf {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
using linalg::Matrix;
using linalg::Vector;
using qxapprox::SampleData;
using DupMode = qxapprox::DuplicatePointsFilteringMode;

namespace {

const char* const kIllFormulated = "The problem given is ill formulated.";
const int kInfo = 1;
const int kWarn = 2;

[[noreturn]] void illFormulated(const std::string& message) {
  QV_THROW(ex::InvalidProblem(kIllFormulated) << ex::ErrMessage(message));
}

[[noreturn]] void wrongOption(const std::string& message) {
  QV_THROW(ex::WrongOptionException() << ex::ErrMessage(message));
}

bool hasWeights(const SampleData& s) { return s.supplementaryData.weights.size > 0; }
bool hasNoise(const SampleData& s) {
  return s.supplementaryData.outputNoiseVariance.rows > 0 && s.supplementaryData.outputNoiseVariance.cols > 0;
}

// Absent noise variance counts as usable, because there is nothing to drop. One value that is not
// NaN is enough to keep the whole matrix, so only a matrix made entirely of NaN is rejected.
bool isOutputNoiseVarianceUsable(const SampleData& s) {
  const Matrix& v = s.supplementaryData.outputNoiseVariance;
  if (v.rows == 0 || v.cols == 0) return true;
  for (int64_t i = 0; i < v.rows; ++i)
    for (int64_t j = 0; j < v.cols; ++j)
      if (!std::isnan(v(i, j))) return true;
  return false;
}

// Passing false replaces the whole supplementary data with an empty one, so point weights go
// together with the noise variance.
SampleData remake(const SampleData& s, bool withSupplementary) {
  return SampleData::create(s.inputs, s.outputs, withSupplementary ? s.supplementaryData : model::SupplementaryData(),
                            DupMode::ForceWeights);
}

// Exact equality of whole rows; a NaN coordinate equals nothing.
struct RowRef {
  // Points into a matrix row without owning it: the matrix buffer has to outlive any set or map
  // that holds the reference, and the row must not change while it is stored there.
  const double* p;
};
struct RowHash {
  int64_t n;
  // Hashes a row by its length and the angles to its axes, both rounded, so that nearby rows may
  // share a hash and RowEqual decides between them. For the row (3, 4) the length is 5, h starts
  // at floor(80.5) = 80, and acos(3/5) is 53.13 degrees, which gives c = 53. With one column the
  // loop does not run, so 3 and -3 collide and are told apart only by RowEqual.
  std::size_t operator()(const RowRef& r) const {
    double a = 0.0;
    for (int64_t j = 0; j < n; ++j) a += r.p[j] * r.p[j];
    a = std::sqrt(a);
    // Written as a negated comparison so that a NaN length also ends here. Rows of almost zero
    // length share hash 0, which avoids dividing by zero below.
    if (!(a >= std::ldexp(1.0, -52))) return 0;
    uint64_t h = static_cast<uint64_t>(std::floor(16.0 * a + 0.5));
    for (int64_t j = 1; j < n; ++j) {
      const uint64_t c = static_cast<uint64_t>(std::floor(std::acos(r.p[j - 1] / a) / M_PI * 180.0 + 0.5));
      // The test is <= rather than < or a sign-bit check, so 0.0 and -0.0 hash alike; they compare
      // equal in RowEqual, and equal rows must have equal hashes.
      const uint64_t d = c + ((r.p[j] <= 0.0 || std::isnan(r.p[j])) ? 180u : 0u) + 0x9e3779b9ull + h;
      const uint64_t e = ((d >> 32) ^ d) * 0xe9846af9b1a615dull;
      h = ((e >> 32) ^ e) * 0xe9846af9b1a615dull;
      h ^= h >> 28;
    }
    return static_cast<std::size_t>(h);
  }
};
struct RowEqual {
  int64_t n;
  bool operator()(const RowRef& a, const RowRef& b) const {
    // The negated == makes a NaN coordinate fail the comparison, so a row holding a NaN is never
    // found in a set, not even when looked up by itself.
    for (int64_t j = 0; j < n; ++j)
      if (!(a.p[j] == b.p[j])) return false;
    return true;
  }
};
using PointSet = std::unordered_set<RowRef, RowHash, RowEqual>;

// The first k rows, sharing the buffer; no rows (the columns kept) for k = 0.
Matrix topRows(const Matrix& m, int64_t k) {
  // subarray() takes inclusive last indices, so k rows end at k - 1. Zero rows cannot be written
  // that way and need this separate return.
  if (k <= 0 || m.cols == 0) return Matrix(0, m.cols);
  return m.subarray(0, k - 1, 0, m.cols - 1);
}

// Repeated rows collapse, so size() of the result is the number of distinct points, NaN rows
// aside. The entries refer to the rows of m, which therefore has to stay alive and unchanged as
// long as the set is used.
PointSet makePointSet(const Matrix& m) {
  PointSet set(8, RowHash{m.cols}, RowEqual{m.cols});
  set.max_load_factor(1.0f);
  for (int64_t i = 0; i < m.rows; ++i) set.insert(RowRef{m.rowPtr(i)});
  return set;
}

// The number of points a two-level technique needs per sample: 2 (outputs + inputs).
uint64_t sizeThreshold(const SampleData& s, bool componentwise) {
  // Dimensions of zero are lifted to 1, so the result is at least 4. With 3 effective inputs and 2
  // effective outputs it is 2 * (2 + 3) = 10, and in componentwise mode, where each output is
  // modelled alone, 2 * (1 + 3) = 8.
  const uint64_t out = componentwise ? 1 : std::max<uint64_t>(1, s.effectiveOutputDimension);
  const uint64_t in = std::max<uint64_t>(1, s.effectiveInputDimension);
  return 2 * (out + in);
}

// A size equal to the minimum passes. Callers that need strictly more than sizeThreshold()
// therefore add 1 to it themselves.
void validateSampleSize(uint64_t size, uint64_t minimum, const char* label) {
  if (size < minimum)
    QV_THROW(
        ex::WrongDataException("Invalid data is given.") << ex::ErrMessage(
            (qv::toolbox::text::classicFormat("%3% sample is too small (%1% < %2%)!") % size % minimum % label).str()));
}

}  // namespace

// Hands out the next points in shuffled order and moves the cursor, so no pool entry is returned
// twice. When fewer than count remain it returns what is left: with 20 points, the cursor at 16
// and count 6, the result has 4 rows. An exhausted pool gives zero rows, which is how the loop in
// run() knows to stop.
Matrix LowFidelityDesignPool::takeNext(std::size_t count) {
  // The cursor is clamped before the subtraction, because the values are unsigned and a cursor
  // past the end would wrap to a huge remainder.
  const std::size_t n = std::min(count, order.size() - std::min(cursor, order.size()));
  if (n == 0 || points.empty()) return Matrix(0, points.empty() ? 0 : static_cast<int64_t>(points[0].size()));
  Matrix m(static_cast<int64_t>(n), static_cast<int64_t>(points[0].size()));
  for (std::size_t i = 0; i < n; ++i) {
    const std::vector<double>& p = points[order[cursor + i]];
    for (std::size_t j = 0; j < p.size(); ++j) m(static_cast<int64_t>(i), static_cast<int64_t>(j)) = p[j];
  }
  cursor += n;
  return m;
}

// Refills the pool with n points inside the box, replacing whatever it held and resetting the
// cursor. The bounds must be ordered per input, which run() checks beforehand. The same seed
// drives both the design and the shuffle.
void generateLowFidelityDesign(LowFidelityDesignPool& pool, std::size_t n, uint32_t seed, const Vector& lower,
                               const Vector& upper) {
  // The optimised design is used up to 1000 points and the plain one above that. run() asks for
  // twice the points it needs, so the switch comes once it wants more than 500.
  std::unique_ptr<qxdoe::LHSDoe> technique(n > 1000 ? new qxdoe::LHSDoe() : new qxdoe::RndOLHS());
  technique->setOption("/QXDOE/Seed", std::to_string(seed));
  qxdoe::BoxDefinition box;
  for (int64_t i = 0; i < lower.size; ++i) box.emplace_back(lower[i], upper[i]);
  technique->setBounds(box);
  technique->setSampleSize(static_cast<uint32_t>(n));
  const qxdoe::PointTablePtr points = technique->generate();
  pool.points.clear();
  for (std::size_t i = 0; i < points->rows(); ++i)
    pool.points.emplace_back((*points)[i], (*points)[i] + points->dimension());
  pool.order.resize(pool.points.size());
  for (std::size_t i = 0; i < pool.order.size(); ++i) pool.order[i] = i;
  // The order is shuffled because run() first takes only half of the points: the part taken is
  // then a random selection from the whole design rather than its leading rows.
  std::mt19937 generator(seed);
  std::shuffle(pool.order.begin(), pool.order.end(), generator);
  pool.cursor = 0;
}

// Drops each row with a NaN or infinite response from both matrices, keeping them aligned, and
// returns the number of rows left. The matrices must have the same number of rows. Rows are
// compacted in place, so the contents of the original buffers change even though only the two
// matrix headers are shortened.
int64_t removeNonFiniteResponses(Matrix& inputs, Matrix& responses, qx::LoggerInterface* logger) {
  if (inputs.rows == 0 || inputs.cols == 0 || responses.rows == 0 || responses.cols == 0) {
    inputs = Matrix(0, inputs.cols);
    responses = Matrix(0, responses.cols);
    return 0;
  }
  const int64_t before = responses.rows;
  int64_t kept = 0;
  for (int64_t i = 0; i < before; ++i) {
    bool bad = false;
    for (int64_t j = 0; j < responses.cols; ++j) {
      double& v = responses(i, j);
      // One bad output discards the whole point, including its finite outputs. Subnormal values
      // are kept as plain zeros.
      if (!std::isfinite(v))
        bad = true;
      else if (std::fpclassify(v) == FP_SUBNORMAL)
        v = 0.0;
    }
    if (bad) continue;
    // kept never exceeds i, so a row is only copied over one already examined. With 5 rows and row
    // 1 bad, rows 2, 3 and 4 move to 1, 2 and 3.
    if (kept != i) {
      std::copy(inputs.rowPtr(i), inputs.rowPtr(i) + inputs.cols, inputs.rowPtr(kept));
      std::copy(responses.rowPtr(i), responses.rowPtr(i) + responses.cols, responses.rowPtr(kept));
    }
    ++kept;
  }
  if (kept != before) {
    inputs = topRows(inputs, kept);
    responses = topRows(responses, kept);
    if (logger)
      logger->log(kWarn, (qv::toolbox::text::classicFormat(
                              "Ignoring %1% out of %2% blackbox responses due to NaN and/or Infinite values found.") %
                          (before - kept) % before)
                             .str());
  }
  return kept;
}

// Both matrices need the same number of columns. When one is empty the other is returned as it is,
// without building a new matrix.
Matrix stackRows(const Matrix& top, const Matrix& bottom) {
  if (top.rows == 0 || top.cols == 0) return bottom;
  if (bottom.rows == 0 || bottom.cols == 0) return top;
  Matrix m(top.rows + bottom.rows, top.cols);
  m.subarray(0, top.rows - 1, 0, top.cols - 1).inject(top);
  m.subarray(top.rows, m.rows - 1, 0, top.cols - 1).inject(bottom);
  return m;
}

opt::OptionAutoBool::AutoBoolValue readAutoBool(const opt::OptionAutoBool& option, const opt::OptionsMap& map) {
  return option.readAndValidate(option.readValue(map));
}

// Either part may be null, as a driver can fail without leaving an error text; two nulls give an
// empty string.
std::string formatFailureMessage(const char* text, const char* detail) {
  if (text && detail) return std::string(text) + ": " + detail;
  if (text) return text;
  if (detail) return detail;
  return std::string();
}

void QXDFBuilderJob::log(int level, const std::string& text) const {
  if (logger) logger->log(level, text);
}

// Combines two options that overlap. An explicit Componentwise value wins, so On gives true even
// when the outputs are declared dependent. With Componentwise on Auto only DependentOutputs=On
// gives false. Switching both off is contradictory, as outputs would be neither dependent nor
// modelled separately, and throws.
bool QXDFBuilderJob::componentwiseMode(const opt::OptionsMap& options) {
  using AB = opt::OptionAutoBool;
  const AB::AutoBoolValue c = readAutoBool(option::Componentwise, options);
  const AB::AutoBoolValue d = readAutoBool(option::DependentOutputs, options);
  if (d == AB::Off && c == AB::Off)
    wrongOption((qv::toolbox::text::classicFormat("Controversy options values: %1%=%2% while %3%=%4%") %
                 option::DependentOutputs.name() %
                 option::DependentOutputs.toString(option::DependentOutputs.readValue(options)) %
                 option::Componentwise.name() %
                 option::Componentwise.toString(option::Componentwise.readValue(options)))
                    .str());
  if (c == AB::On) return true;
  if (c == AB::Off) return false;
  return d != AB::On;  // Auto: componentwise unless the outputs are declared dependent
}

// Whole path from raw samples to finished model. The last sample is the high fidelity one and the
// rest are ordered from lowest upwards. The blackbox, logger and watcher are borrowed for the
// duration of the call and may be null. Invalid input or options end in an exception; the returned
// model belongs to the caller.
std::unique_ptr<QXDFModelImpl> QXDFBuilderJob::run(const std::vector<SampleData>& samples, qx::Blackbox* blackbox,
                                                   const opt::OptionsMap& options, qx::LoggerInterface* logger,
                                                   qx::WatcherInterface* watcher) {
  if (samples.empty()) illFormulated("No datasets are given.");
  const SampleData& last = samples.back();
  // Each sample is compared with the last one, which is enough to make all of them agree. Later
  // code copies rows between levels using one column count and depends on this.
  for (const SampleData& s : samples)
    if (s.inputs.cols != last.inputs.cols || s.outputs.cols != last.outputs.cols)
      illFormulated("Datasets with different fidelity have different dimensionality of input and/or output parts.");

  QXDFBuilderJob job;
  job.options = options;
  job.logger = logger;
  job.watcher = watcher;
  job.blackbox = blackbox;
  job.technique = option::Technique.readAndValidate(options);
  const bool componentwise = componentwiseMode(options);

  // The count covers the supplied samples only, as a level generated from the blackbox is not
  // added until later.
  if (job.technique == Technique::Auto && samples.size() > 2) {
    const uint64_t a = componentwise ? 1 : std::max<uint64_t>(1, last.effectiveOutputDimension);
    const uint64_t b = std::max<uint64_t>(1, last.effectiveInputDimension);
    const uint64_t threshold = 2 * (a + b);
    if (static_cast<uint64_t>(last.size()) >= threshold)
      job.technique = Technique::MFGP;
    else
      job.log(kWarn, (qv::toolbox::text::classicFormat(
                          "Although multiply low fidelity datasets are given, the high fidelity sample size "
                          "is too small for the %3% technique") %
                      last.size() % threshold % "MFGP")
                         .str());
  }

  // The seed is settled once here. It drives the low fidelity design and is also passed to the
  // approximation builder, which is set to deterministic mode, so even a run without a fixed seed
  // uses a single drawn value in these places.
  if (option::Deterministic.readAndValidate(options)) {
    job.seed = option::Seed.readAndValidate(options);
  } else {
    std::random_device device;
    std::uniform_int_distribution<uint32_t> draw(1u, 2147483647u);
    job.seed = draw(device);
  }

  const bool hfNoiseUsable = isOutputNoiseVarianceUsable(last);
  if (!hfNoiseUsable)
    job.log(kWarn, "Ignoring output noise variance of the high fidelity sample because it contains NaN values only.");
  job.highFidelity = remake(last, hfNoiseUsable);
  job.inputSize = static_cast<uint64_t>(job.highFidelity.inputs.cols);
  job.outputSize = static_cast<uint64_t>(job.highFidelity.outputs.cols);

  // A separate list, because a generated design may be put in front of it while the caller's
  // samples stay as they are. It still includes the high fidelity sample as its last entry.
  std::vector<SampleData> working = samples;
  bool designMade = false;
  SampleData design;
  // HFA uses the high fidelity sample alone, so for an explicit HFA request the blackbox is not
  // queried and the low fidelity samples are not prepared.
  if (job.technique != Technique::HFA) {
    if (blackbox) {
      const uint32_t variables = blackbox->defineNumberOfVariables();
      // Both dimension checks have to come before the first bounds or response query: the arrays
      // the blackbox writes to are sized from the high fidelity sample, and a larger blackbox
      // would write past them.
      if (variables != job.inputSize)
        illFormulated((qv::toolbox::text::classicFormat(
                           "The blackbox given have %1% variables while input part of the high fidelity "
                           "dataset is %2%-dimensional") %
                       variables % job.inputSize)
                          .str());
      const uint32_t functions = blackbox->defineNumberOfFunctions();
      if (functions != job.outputSize)
        illFormulated((qv::toolbox::text::classicFormat(
                           "The blackbox given have %1% responses while output part of the high fidelity "
                           "dataset is %2%-dimensional") %
                       functions % job.outputSize)
                          .str());
      const uint64_t n = static_cast<uint64_t>(job.highFidelity.size());
      // Starts from one and a half times the high fidelity size, rounded up: 15 points give (45 +
      // 1) / 2 = 23. When n is below the minimum, the design is also capped at the gap between
      // them, but never falls under the lower limit option. With n = 20, a minimum of 45 and a
      // lower limit of 10, size goes from 30 to min(30, 25) = 25, and max(10, 25) leaves 25.
      uint64_t size = (3 * n + 1) / 2;
      const uint64_t minimum = option::MinSampleSizeForDA.readAndValidate(options);
      if (n < minimum)
        size = std::max<uint64_t>(option::MinLowFidelityPointsNumber.readAndValidate(options),
                                  std::min(size, minimum - n));

      Vector lower(static_cast<int64_t>(job.inputSize)), upper(static_cast<int64_t>(job.inputSize));
      blackbox->defineVariablesBounds(lower.data, upper.data);
      for (uint64_t i = 0; i < job.inputSize; ++i) {
        // Equal bounds are accepted, which fixes that input to one value; only inverted ones are
        // refused.
        if (lower[i] > upper[i])
          illFormulated((qv::toolbox::text::classicFormat("The blackbox bounds of input %1% are inverted: %2% > %3%.") %
                         (i + 1) % lower[i] % upper[i])
                            .str());
      }
      // Narrows the box to where high fidelity data exists: for each input, an interval as wide as
      // the observed range but centred on the mean, cut to the blackbox bounds. Values 0, 1 and 5
      // have mean 2 and range 5, giving [-0.5, 4.5], and blackbox bounds of [0, 10] turn that into
      // [0, 4.5].
      const Matrix& x = job.highFidelity.inputs;
      for (int64_t i = 0; i < x.cols && x.rows > 0; ++i) {
        double lo = x(0, i), hi = x(0, i), sum = 0.0;
        for (int64_t r = 0; r < x.rows; ++r) {
          lo = std::min(lo, x(r, i));
          hi = std::max(hi, x(r, i));
          sum += x(r, i);
        }
        const double mean = sum / static_cast<double>(x.rows);
        const double range = hi - lo;
        const double clippedLower = std::max(lower[i], mean - 0.5 * range);
        const double clippedUpper = std::min(upper[i], mean + 0.5 * range);
        // The interval and the bounds do not overlap. With bounds [0, 1] and values 3 and 4 the
        // clipped ends are 3 and 1, an inverted interval, so this input keeps the full blackbox
        // bounds instead.
        if (clippedLower > clippedUpper) {
          job.log(kWarn, (qv::toolbox::text::classicFormat(
                              "The high fidelity inputs of input %1% lie outside the blackbox bounds; the "
                              "low fidelity design uses the blackbox bounds [%2%, %3%] for it.") %
                          (i + 1) % lower[i] % upper[i])
                             .str());
          continue;
        }
        lower[i] = clippedLower;
        upper[i] = clippedUpper;
      }
      job.log(
          kInfo,
          (qv::toolbox::text::classicFormat("\nGenerating %1% points DoE for the low fidelity model...") % size).str());
      LowFidelityDesignPool pool;
      // Twice the points needed are generated so that the spare half can replace points whose
      // responses turn out to be unusable.
      generateLowFidelityDesign(pool, static_cast<std::size_t>(2 * size), job.seed, lower, upper);
      // Takes the points by value, since removing bad responses also shortens the list of points.
      // The returned pair always has matching row counts, possibly zero.
      auto evaluate = [&](Matrix points) {
        Matrix responses(points.rows, static_cast<int64_t>(job.outputSize));
        if (points.rows > 0)
          blackbox->defineFunctions(static_cast<uint64_t>(points.rows), points.data, static_cast<uint64_t>(points.ld),
                                    responses.data, static_cast<uint64_t>(responses.ld));
        removeNonFiniteResponses(points, responses, job.logger);
        return std::make_pair(points, responses);
      };
      auto first = evaluate(pool.takeNext(static_cast<std::size_t>(size)));
      Matrix inputs = first.first, responses = first.second;
      uint64_t kept = static_cast<uint64_t>(inputs.rows);
      // Each pass asks only for the points still missing: if 4 of 30 responses were bad, the next
      // query has 4 points. The loop ends when enough responses are kept or the pool runs dry, so
      // the number of evaluated points is bounded by the pool size. A shorter design than
      // requested is accepted as long as it is not empty.
      while (kept < size) {
        Matrix next = pool.takeNext(static_cast<std::size_t>(size - kept));
        if (next.rows == 0) break;
        auto more = evaluate(next);
        if (more.first.rows > 0) {
          inputs = stackRows(inputs, more.first);
          responses = stackRows(responses, more.second);
          kept += static_cast<uint64_t>(more.first.rows);
        }
      }
      if (kept == 0)
        illFormulated(
            "All blackbox responses are either NaN or Inf, please consider using another blackbox or data fusion "
            "mode.");
      design = SampleData::create(inputs, responses, model::SupplementaryData(), DupMode::ForceWeights);
      designMade = true;
      // The front is the lowest fidelity position, so the design ranks below every supplied
      // sample.
      working.insert(working.begin(), design);
    }
    // Techniques named explicitly, apart from MFGP, train on a single low fidelity sample, so
    // several samples are merged into one. Auto and MFGP keep the levels apart, as
    // selectTechnique() and the MFGP trainer work with the list.
    if (job.technique != Technique::Auto && job.technique != Technique::MFGP && working.size() > 2) {
      job.lowFidelity.push_back(joinLowFidelitySamples(working, job.logger));
    } else {
      // Stops before the last entry, which is the high fidelity sample already held in
      // job.highFidelity.
      for (std::size_t k = 0; k + 1 < working.size(); ++k) {
        const bool usable = isOutputNoiseVarianceUsable(working[k]);
        if (!usable)
          job.log(kWarn, (qv::toolbox::text::classicFormat(
                              "Ignoring output noise variance of the low fidelity sample%1% because it contains NaN "
                              "values only.") %
                          (working.size() < 3 ? std::string() : " #" + std::to_string(k + 1)))
                             .str());
        job.lowFidelity.push_back(remake(working[k], usable));
      }
    }
  }
  // Policy 1 applies when a two-level technique was named explicitly and there is at most one low
  // fidelity sample. A redundant sample then causes only a warning, because removing it would
  // override the requested technique with HFA. Policy 0 removes redundant samples.
  const int policy =
      (job.lowFidelity.size() <= 1 && job.technique != Technique::Auto && job.technique != Technique::MFGP) ? 1 : 0;
  // Has to run before selectTechnique(), which bases its choice on the number and sizes of the
  // levels that remain.
  if (job.technique != Technique::HFA) job.removeUslessSamples(policy);
  job.selectTechnique();
  // The model records the samples as supplied, with the generated design in front, and not the
  // merged or reduced list used for training.
  std::vector<SampleData> modelSamples;
  if (designMade) modelSamples.push_back(design);
  modelSamples.insert(modelSamples.end(), samples.begin(), samples.end());
  return job.createModel(modelSamples);
}

// Merges levels into one sample, walking from the highest fidelity down, so where a point occurs
// in several levels the version with the highest fidelity stays. Weights must be present in all
// samples or in none, and cannot be mixed with noise variance. Noise variance may be present in
// only some of them.
SampleData QXDFBuilderJob::joinLowFidelitySamples(const std::vector<SampleData>& samples, qx::LoggerInterface* logger) {
  std::size_t w = 0, v = 0;
  int64_t total = 0;
  for (const SampleData& s : samples) {
    if (hasWeights(s)) ++w;
    if (hasNoise(s)) ++v;
    total += s.size();
  }
  if (w > 0 && v > 0)
    illFormulated((qv::toolbox::text::classicFormat(
                       "The low fidelity samples contains both points weights (%1%) and output noise variance (%2%).") %
                   w % v)
                      .str());
  if (w > 0 && w != samples.size())
    illFormulated(
        (qv::toolbox::text::classicFormat("Only %1% out of %2% low fidelity samples contains points weights.") % w %
         samples.size())
            .str());
  const int64_t inputs = samples.front().inputs.cols, outputs = samples.front().outputs.cols;
  // Sized for the case where nothing is dropped; the unused tail is cut off at the end.
  Matrix x(total, inputs), y(total, outputs), noise;
  Vector weights;
  if (w > 0) weights = Vector(total);
  if (v > 0) {
    noise = Matrix(total, outputs);
    // Rows from samples without noise variance keep this NaN, which marks their variance as
    // unknown.
    noise.fill(std::numeric_limits<double>::quiet_NaN());
  }
  // The set refers to rows of x, not of the source samples. This works because x is allocated once
  // at full size; growing it inside the loop would leave the stored pointers dangling.
  PointSet accepted(8, RowHash{inputs}, RowEqual{inputs});
  accepted.max_load_factor(1.0f);
  int64_t j = 0, removed = 0;
  for (std::size_t k = samples.size(); k-- > 0;) {
    const SampleData& s = samples[k];
    const int64_t start = j;
    for (int64_t i = 0; i < s.size(); ++i) {
      // A match here always comes from a level walked earlier, that is one with higher fidelity. A
      // row with a NaN coordinate never matches and is kept.
      if (accepted.count(RowRef{s.inputs.rowPtr(i)})) {
        ++removed;
        continue;
      }
      std::copy(s.inputs.rowPtr(i), s.inputs.rowPtr(i) + inputs, x.rowPtr(j));
      std::copy(s.outputs.rowPtr(i), s.outputs.rowPtr(i) + outputs, y.rowPtr(j));
      if (w > 0) weights[j] = s.supplementaryData.weights[i];
      if (v > 0 && hasNoise(s))
        std::copy(s.supplementaryData.outputNoiseVariance.rowPtr(i),
                  s.supplementaryData.outputNoiseVariance.rowPtr(i) + outputs, noise.rowPtr(j));
      ++j;
    }
    // The accepted points of a level join the set once the level is walked, so that
    // points repeated inside one level are all kept.
    for (int64_t r = start; r < j; ++r) accepted.insert(RowRef{x.rowPtr(r)});
  }
  if (logger && removed > 0)
    logger->log(kWarn, (qv::toolbox::text::classicFormat(
                            "%1% out of %2% low fidelity vectors are removed because they duplicates vectors "
                            "with higher fidelity.") %
                        removed % total)
                           .str());
  const int64_t rows = inputs == 0 ? 0 : j;
  model::SupplementaryData supplementary;
  if (w > 0)
    supplementary.weights = weights.subarray(0, rows - 1);
  else if (v > 0)
    supplementary.outputNoiseVariance = topRows(noise, rows);
  return SampleData::create(topRows(x, rows), topRows(y, rows), supplementary, DupMode::ForceWeights);
}

// Finds low fidelity samples whose points all occur in a single higher level and, depending on the
// policy, removes them or only warns. If nothing is left the technique becomes HFA, which
// selectTechnique() then returns unchanged.
void QXDFBuilderJob::removeUslessSamples(int policy) {
  if (technique == Technique::HFA || lowFidelity.empty()) return;
  std::size_t walk = 1;
  while (walk < lowFidelity.size() && lowFidelity[walk].size() < lowFidelity[walk - 1].size()) ++walk;
  if (lowFidelity[walk - 1].size() < highFidelity.size()) return;
  std::vector<bool> kept(lowFidelity.size(), false);
  // One set for the high fidelity inputs and one for each lower level found not to be covered. The
  // sets refer to the matrices of highFidelity and lowFidelity, so lowFidelity must not be changed
  // until the last lookup is done.
  std::vector<PointSet> sets;
  sets.push_back(makePointSet(highFidelity.inputs));
  const bool single = lowFidelity.size() == 1;
  // Walks from the highest low fidelity level to the lowest, so each sample is tested only against
  // levels above it.
  for (std::size_t k = lowFidelity.size(); k-- > 0;) {
    const Matrix& x = lowFidelity[k].inputs;
    bool covered = false;
    // All points have to be found in the same set. A sample whose points are spread over two
    // higher levels, half in each, is not treated as covered.
    for (const PointSet& set : sets) {
      if (set.size() < static_cast<std::size_t>(x.rows)) continue;
      bool all = true;
      for (int64_t i = 0; i < x.rows && all; ++i) all = set.count(RowRef{x.rowPtr(i)}) != 0;
      if (all) {
        covered = true;
        break;
      }
    }
    const std::string name =
        single ? std::string("low fidelity sample") : "low fidelity sample #" + std::to_string(k + 1);
    // An uncovered sample becomes a reference for the levels below it. A covered one adds no set
    // of its own, because its points are already in the set that covers it.
    if (!covered) {
      sets.push_back(makePointSet(x));
      kept[k] = true;
    } else if (policy == 0) {
      log(kWarn, "The training data is redundant: each input point in the " + name +
                     " coincides with some input point in the higher fidelity sample.");
    } else {
      log(kWarn, "The training data is redundant: each input point in the " + name +
                     " coincides with some input point in the high-fidelity sample. Trained model should be evaluated "
                     "using a low-fidelity blackbox, otherwise it may appear to be less accurate. If the low-fidelity "
                     "blackbox is not available, it is recommended to manually select the HFA training technique with "
                     "this data.");
      kept[k] = true;
    }
  }
  if (std::all_of(kept.begin(), kept.end(), [](bool b) { return b; })) return;
  std::vector<SampleData> left;
  for (std::size_t k = 0; k < lowFidelity.size(); ++k)
    if (kept[k]) left.push_back(lowFidelity[k]);
  lowFidelity.swap(left);
  if (lowFidelity.empty()) {
    log(kWarn, "All low fidelity samples have been excluded, so approximation technique is switched to HFA");
    technique = Technique::HFA;
  }
}

// Also stores the subset and session counts in the job. createModel() calls it before training for
// that purpose and ignores the result, while beginHighFidelityValidation() calls it again and uses
// the returned values.
qx::IVCommonOptions QXDFBuilderJob::readIVCommonOptions(uint64_t n) {
  const qx::IVCommonOptions common = qx::readIVOptions(n, options, option::IVSubsetCount, option::IVSubsetSize,
                                                       option::IVTrainingCount, option::IVSavePredictions);
  ivSubsetCount = static_cast<uint32_t>(common.subsetCount);
  ivSessionCount = static_cast<uint32_t>(common.trainingCount);
  return common;
}

// Counts the columns that vary over all low fidelity samples taken together. A column that is 5
// throughout one sample and 7 throughout another is constant in each but still counts, as the
// joint range is 2. The accessor chooses between inputs and outputs.
uint64_t QXDFBuilderJob::countVaryingColumns(const std::function<const Matrix&(const SampleData&)>& accessor) const {
  if (lowFidelity.empty()) return 0;
  if (!accessor) throw std::bad_function_call();
  const int64_t c = accessor(lowFidelity.front()).cols;
  std::vector<double> lo(static_cast<std::size_t>(c), std::numeric_limits<double>::infinity());
  std::vector<double> hi(static_cast<std::size_t>(c), -std::numeric_limits<double>::infinity());
  for (const SampleData& s : lowFidelity) {
    const Matrix& m = accessor(s);
    for (int64_t i = 0; i < m.rows; ++i)
      for (int64_t j = 0; j < c && j < m.cols; ++j) {
        // The running value has to stay the first argument: std::min and std::max then return it
        // when the new value is NaN, so NaN entries are skipped.
        lo[j] = std::min(lo[j], m(i, j));
        hi[j] = std::max(hi[j], m(i, j));
      }
  }
  uint64_t count = 0;
  // The range must exceed rounding error relative to the largest magnitude in the column. A column
  // with no usable values still has lo at infinity and hi at minus infinity, and fails the test.
  for (int64_t j = 0; j < c; ++j)
    if (hi[j] - lo[j] > std::max(std::fabs(lo[j]), std::fabs(hi[j])) * std::ldexp(1.0, -52)) ++count;
  return count;
}

// Settles the technique and stores it in the job. The size check at the top applies to explicitly
// chosen techniques too; everything after it only concerns Auto. The choice depends on the number
// of low fidelity levels, on the sizes compared with the thresholds and on whether a blackbox is
// present, and each reason is logged.
QXDFBuilderJob::Technique QXDFBuilderJob::selectTechnique() {
  const bool cw = componentwiseMode(options);
  const uint64_t nHf = static_cast<uint64_t>(highFidelity.size());
  const uint64_t tHf = std::max<uint64_t>(1, sizeThreshold(highFidelity, cw));
  const bool accuracyEvaluation = option::AccuracyEvaluation.readAndValidate(options);
  const bool exactFit = option::ExactFitRequired.readAndValidate(options);
  // A size equal to the threshold is still too small, hence the + 1 in the message: a threshold of
  // 8 asks for at least 9 points.
  if (nHf <= tHf && (accuracyEvaluation || exactFit)) {
    // The message names the requirements that are set.
    const char* const requirements = accuracyEvaluation && exactFit
                                         ? "the Exact Fit and Accuracy Evaluation requirements"
                                     : exactFit ? "the Exact Fit requirement"
                                                : "the Accuracy Evaluation requirement";
    wrongOption((qv::toolbox::text::classicFormat("The high fidelity sample is too small for %1% (%2% < %3%)") %
                 requirements % nHf % (tHf + 1))
                    .str());
  }
  if (technique != Technique::Auto) return technique;
  log(kInfo, "\nChoosing technique...");
  const uint64_t M = option::MinSampleSizeForDA.readAndValidate(options);
  const std::size_t L = lowFidelity.size();
  const char* const lessThan = "less than";
  const char* const atLeast = "greater than or equal to";
  // HFA is the fallback: the branches below that log a reason without setting chosen all end up
  // with it.
  Technique chosen = Technique::HFA;
  if (L == 0) {
    log(kInfo, "- no low fidelity data presented");
  } else if (L == 1) {
    const SampleData& lf = lowFidelity.front();
    const uint64_t nLf = static_cast<uint64_t>(lf.size());
    const uint64_t tLf = std::max<uint64_t>(1, sizeThreshold(lf, cw));
    // Few high fidelity points rule out the Gaussian process variants here, leaving DA_BB with a
    // blackbox, DA when the low fidelity sample is the larger one, and HFA otherwise.
    if (nHf <= tHf) {
      if (blackbox) {
        log(kInfo, "- blackbox is presented");
        chosen = Technique::DA_BB;
      } else if (nLf > nHf) {
        chosen = Technique::DA;
      } else {
        log(kInfo,
            (qv::toolbox::text::classicFormat("- size of the low fidelity sample is too small for DA (%1%)") % nLf)
                .str());
      }
    } else if (blackbox) {
      log(kInfo, "- blackbox is presented");
      log(kInfo,
          (qv::toolbox::text::classicFormat("- size of the high fidelity sample is %2% the threshold value %1%") % M %
           (nHf < M ? lessThan : atLeast))
              .str());
      // With a blackbox and enough high fidelity points the size of the low fidelity sample does
      // not matter; only nHf against M decides.
      chosen = nHf < M ? Technique::VFGP_BB : Technique::DA_BB;
    } else if (nLf <= tLf) {
      log(kInfo, (qv::toolbox::text::classicFormat(
                      "- size of the low fidelity sample is too small for it's dimensionality (%1% <= %2%)") %
                  nLf % tLf)
                     .str());
    } else {
      const double r = static_cast<double>(nLf) / static_cast<double>(nHf);
      const auto ratio = [&](const char* relation) {
        log(kInfo, (qv::toolbox::text::classicFormat(
                        "- the low fidelity to high fidelity samples' size ratio (%1%) is %2% %3%") %
                    r % relation % 1.2)
                       .str());
      };
      // Low fidelity data has to outnumber high fidelity data clearly to be worth using. Against
      // 50 high fidelity points, 59 low fidelity ones give a ratio of 1.18 and HFA, while 60 give
      // 1.2 and go on to the next test.
      if (r < 1.2) {
        ratio(lessThan);
      } else if (nLf < M && nHf < M) {
        ratio(atLeast);
        log(kInfo, (qv::toolbox::text::classicFormat(
                        "- size of the low and high fidelity samples is less than the threshold value %1%") %
                    M)
                       .str());
        chosen = Technique::VFGP;
      } else {
        ratio(atLeast);
        log(kInfo, (qv::toolbox::text::classicFormat(
                        "- size of either the low (%2%) or high (%3%) fidelity sample is greater then or "
                        "equal to the threshold value %1%.") %
                    M % nLf % nHf)
                       .str());
        if (option::AccuracyEvaluation.readAndValidate(options)) {
          log(kInfo, "- accuracy evaluation requested");
          chosen = Technique::SVFGP;
        } else {
          log(kInfo, "- accuracy evaluation not requested");
          chosen = Technique::DA;
        }
      }
    }
  } else {
    // Several levels are judged by their total size, which has to be larger than the high fidelity
    // sample and reach a threshold based on the columns that vary across all levels. With 3
    // varying inputs, 2 varying outputs and no componentwise mode that threshold is 2 * (3 + 2) =
    // 10.
    uint64_t S = 0;
    for (const SampleData& s : lowFidelity) S += static_cast<uint64_t>(s.size());
    const uint64_t inU = countVaryingColumns([](const SampleData& s) -> const Matrix& { return s.inputs; });
    const uint64_t outU = countVaryingColumns([](const SampleData& s) -> const Matrix& { return s.outputs; });
    const uint64_t threshold = 2 * (inU + (cw ? 1 : outU));
    if (S <= nHf) {
      log(kInfo, (qv::toolbox::text::classicFormat(
                      "- total size of the low fidelity samples is too small for %3% (%1% <= %2%)") %
                  S % nHf % "MFGP")
                     .str());
    } else if (S < threshold) {
      log(kInfo, (qv::toolbox::text::classicFormat("- total size of the samples is too small for %3% (%1% <= %2%)") %
                  S % threshold % "MFGP")
                     .str());
    } else {
      log(kInfo, (qv::toolbox::text::classicFormat("- %1% low fidelity samples presented") % L).str());
      chosen = Technique::MFGP;
    }
  }
  log(kInfo, (qv::toolbox::text::classicFormat("Technique %1% is selected") % techniqueName(chosen)).str());
  technique = chosen;
  return technique;
}

// Translates the data-fusion options into options for the approximation builder. Both parameters
// may be the same map, as in the HFA and DA trainers, which want the approximation options and the
// passed-through ones together; the other callers can keep them apart.
void QXDFBuilderJob::prepareApproximationOptions(opt::OptionsMap& approximation, opt::OptionsMap& passThrough) const {
  struct Row {
    const opt::OptionBase& source;
    const char* target;
  };
  const Row rows[] = {
      {option::MaxParallel, "QXApprox/MaxParallel"},
      {option::MaxNestedParallel, "/QXApprox/MaxNestedParallel"},
      {option::Accelerator, "QXApprox/Accelerator"},
      {option::AccuracyEvaluation, "QXApprox/AccuracyEvaluation"},
      {option::ExactFitRequired, "QXApprox/ExactFitRequired"},
      {option::LogLevel, "QXApprox/LogLevel"},
      {option::Componentwise, "QXApprox/Componentwise"},
      {option::DependentOutputs, "QXApprox/DependentOutputs"},
      {option::TimeLimit, "/QXApprox/TimeLimit"},
      {option::MinimumWorkingInterval, "/QXApprox/MinimumWorkingInterval"},
      {option::StoreLogIntoModel, "/QXApprox/StoreLogIntoModel"},
  };
  for (const Row& row : rows) {
    // Only options that were set are copied, so the approximation builder applies its own default
    // to the rest.
    const auto it = options.find(row.source.name());
    if (it != options.end()) approximation[row.target] = it->second;
  }
  // The random choice was already made when run() drew the seed, so the approximation is always
  // told to be deterministic with that seed.
  approximation["QXApprox/Deterministic"] = opt::OptionValue(true);
  approximation["QXApprox/Seed"] = opt::OptionValue(static_cast<unsigned int>(seed));
  // Runs after the assignments above, so a forwarded option with the same key replaces the value
  // set there. The prefix is matched without regard to case and cut off by length, which leaves
  // the rest of the name as the user wrote it. Names without a leading '/' are not looked at.
  const std::string forwarded = internalOptionName("Approx/");
  for (const auto& entry : options) {
    const std::string& name = entry.first;
    if (name.empty() || name[0] != '/') continue;
    if (boost::algorithm::istarts_with(name, forwarded))
      approximation["QXApprox/" + name.substr(forwarded.size())] = entry.second;
    else if (!boost::algorithm::istarts_with(name, internalOptionName("")))
      passThrough[name] = entry.second;
  }
}

// Tries to shift the inputs of the low fidelity model so that it fits the high fidelity data
// better, and replaces the model's function on success. This is an optional improvement: a missing
// result or an exception becomes a warning, and the build goes on with the model as it was.
void QXDFBuilderJob::unbiasLowFidelityModel(QXApproxModelImpl& model) const {
  if (!model.function) return;
  try {
    model::FindModelInputBiasParameters parameters;
    parameters.name = "low fidelity model";
    vex::qx::ILog* log = nullptr;
    qxapprox::LoggerWatcherAdapter::create(logger, static_cast<int>(option::LogLevel.readAndValidate(options)), watcher,
                                           &log);
    parameters.logger.attach(log);
    parameters.accelerationLevel = 1;
    // A constant, so the search for the shift does not depend on the seed of the job.
    parameters.seed = 1531;
    const SampleData& lf = lowFidelity.front();
    // Without low fidelity points there is no range to derive limits from, and the bounds keep
    // their defaults.
    if (lf.size() > 0 && lf.inputs.cols > 0) {
      const int64_t n = highFidelity.inputs.cols;
      parameters.lowerBounds = Vector(n);
      parameters.upperBounds = Vector(n);
      for (int64_t i = 0; i < n; ++i) {
        double lfMin = lf.inputs(0, i), lfMax = lfMin;
        for (int64_t r = 0; r < lf.inputs.rows; ++r) {
          lfMin = std::min(lfMin, lf.inputs(r, i));
          lfMax = std::max(lfMax, lf.inputs(r, i));
        }
        double hfMin = std::numeric_limits<double>::infinity(), hfMax = -hfMin;
        for (int64_t r = 0; r < highFidelity.inputs.rows; ++r) {
          hfMin = std::min(hfMin, highFidelity.inputs(r, i));
          hfMax = std::max(hfMax, highFidelity.inputs(r, i));
        }
        // Bounds the shift by the smallest and largest difference between a low and a high
        // fidelity coordinate. With low fidelity values in [0, 10] and high fidelity values in [2,
        // 5] the limits are 0 - 5 = -5 and 10 - 2 = 8; a larger move would separate the two ranges
        // completely.
        double lower = lfMin - hfMax, upper = lfMax - hfMin;
        // The order is only wrong when there are no high fidelity values: hfMin and hfMax are then
        // still infinite, and the swap turns the pair into an unbounded interval.
        if (lower > upper) std::swap(lower, upper);
        parameters.lowerBounds[i] = lower;
        parameters.upperBounds[i] = upper;
      }
    }
    // The search works on a clone, so the original function stays in place until a shifted one is
    // ready to replace it.
    std::unique_ptr<model::SomeFunction> copy(model.function->clone());
    std::unique_ptr<model::SomeFunction> shifted(
        model::createInputBiasedModel(highFidelity.inputs, highFidelity.outputs, *copy, parameters));
    if (shifted)
      model.setFunction(shifted.release(), nullptr, true);
    else
      this->log(kWarn, "The model based on the low fidelity data can't be unbiased: no particular reason given");
  } catch (const std::exception& e) {
    this->log(kWarn, std::string("The model based on the low fidelity data cannot be unbiased: ") + e.what());
  }
}

// Returns low fidelity values at the given points, one row per point in the same order. Points
// that occur exactly in lowInputs take their stored outputs, and the remaining ones go to the
// blackbox. When a coarse model is given it fills in NaN responses and even a failed blackbox
// call; without one, NaN stays in the result and the exception reaches the caller.
Matrix QXDFBuilderJob::calculateLowFidelityResponses(const Matrix& points, const Matrix& lowInputs,
                                                     const Matrix& lowOutputs,
                                                     const model::SomeFunction* coarse) const {
  const int64_t outputs = static_cast<int64_t>(outputSize);
  if (points.rows == 0 || points.cols == 0) return Matrix(0, outputs);
  Matrix result(points.rows, outputs);
  if (lowInputs.rows > 0 && lowOutputs.rows > 0 && lowInputs.rows == lowOutputs.rows) {
    std::unordered_map<RowRef, int64_t, RowHash, RowEqual> index(
        static_cast<std::size_t>(std::min<int64_t>(256, lowInputs.rows / 2 + 1)), RowHash{points.cols},
        RowEqual{points.cols});
    // emplace() does not overwrite, so for repeated inputs the first row supplies the outputs.
    for (int64_t i = 0; i < lowInputs.rows; ++i) index.emplace(RowRef{lowInputs.rowPtr(i)}, i);
    std::vector<int64_t> found(static_cast<std::size_t>(points.rows), -1);
    std::vector<int64_t> missing;
    for (int64_t i = 0; i < points.rows; ++i) {
      const auto it = index.find(RowRef{points.rowPtr(i)});
      if (it != index.end())
        found[static_cast<std::size_t>(i)] = it->second;
      else
        missing.push_back(i);
    }
    // Entered when at least one point was found. If none was, all points go straight to the
    // blackbox call below, with no need to gather them first.
    if (missing.size() != static_cast<std::size_t>(points.rows)) {
      Matrix rest;
      if (!missing.empty()) {
        Matrix gathered(static_cast<int64_t>(missing.size()), points.cols);
        for (std::size_t k = 0; k < missing.size(); ++k)
          std::copy(points.rowPtr(missing[k]), points.rowPtr(missing[k]) + points.cols,
                    gathered.rowPtr(static_cast<int64_t>(k)));
        // The empty matrices make the inner call skip the lookup, so the recursion is one level
        // deep. It brings the blackbox query and the repair of NaN values with it.
        rest = calculateLowFidelityResponses(gathered, Matrix(), Matrix(), coarse);
      }
      // The rows of rest follow the order of missing, so a single running index matches them up.
      // If only point 1 of 4 was found, rows 0, 1 and 2 of rest belong to points 0, 2 and 3. When
      // all points were found, rest is empty and is never read.
      std::size_t next = 0;
      for (int64_t i = 0; i < points.rows; ++i) {
        const int64_t f = found[static_cast<std::size_t>(i)];
        const double* source = f >= 0 ? lowOutputs.rowPtr(f) : rest.rowPtr(static_cast<int64_t>(next++));
        std::copy(source, source + outputs, result.rowPtr(i));
      }
      return result;
    }
  }
  try {
    blackbox->defineFunctions(static_cast<uint64_t>(points.rows), points.data, static_cast<uint64_t>(points.ld),
                              result.data, static_cast<uint64_t>(result.ld));
  } catch (...) {
    if (!coarse) throw;
    // Clears anything written before the failure, so the loop below replaces every value with the
    // coarse model's.
    result.fill(std::numeric_limits<double>::quiet_NaN());
  }
  if (coarse) {
    int64_t repaired = 0;
    std::vector<double> values(static_cast<std::size_t>(outputs));
    for (int64_t i = 0; i < points.rows; ++i) {
      double* row = result.rowPtr(i);
      // Only NaN triggers a repair; an infinite response is left as it is. Within a repaired row
      // just the NaN entries are replaced, and the other blackbox values stay.
      if (std::none_of(row, row + outputs, [](double v) { return std::isnan(v); })) continue;
      coarse->calc(points.rowPtr(i), 1, values.data(), 1, nullptr, 0, model::GradientFMajor);
      for (int64_t j = 0; j < outputs; ++j)
        if (std::isnan(row[j])) row[j] = values[static_cast<std::size_t>(j)];
      ++repaired;
    }
    if (repaired > 0)
      log(kWarn, (qv::toolbox::text::classicFormat(
                      "The blackbox returned NaN responses for %1% input vector%2%: internal coarse model "
                      "was used to fill gaps.") %
                  repaired % (repaired >= 2 ? "s" : ""))
                     .str());
  }
  return result;
}

namespace {

// An exact fit reproduces every high-fidelity value within 1e-10 of the largest magnitude
// of its output; a model that misses further is refused, naming the deviation, rather
// than returned as an exact fit. Values that are not finite (set aside by a NaN mode) are
// not compared. The blackbox-based models are left out: their values at the points come
// from the blackbox they are evaluated with.
void requireExactFit(const QXDFModelImpl& model, const SampleData& high, const std::string& technique) {
  const Matrix& X = high.inputs;
  const Matrix& Y = high.outputs;
  // scale holds the largest finite magnitude of each output, so outputs of different size are
  // judged alike. If an output reaches 200, a miss of 1e-8 counts as 5e-11 and is accepted.
  std::vector<double> scale(static_cast<std::size_t>(Y.cols), 0.0), f(static_cast<std::size_t>(Y.cols));
  for (int64_t i = 0; i < Y.rows; ++i)
    for (int64_t j = 0; j < Y.cols; ++j)
      if (std::isfinite(Y(i, j))) scale[j] = std::max(scale[j], std::fabs(Y(i, j)));
  double worst = 0.0;
  for (int64_t i = 0; i < X.rows; ++i) {
    model.calcF(nullptr, X.rowPtr(i), 1, f.data(), 1);
    for (int64_t j = 0; j < Y.cols; ++j) {
      if (!std::isfinite(Y(i, j))) continue;  // a value the training set aside
      const double deviation = std::fabs(f[j] - Y(i, j));
      // An output that is zero at all points has no magnitude to divide by, so its absolute
      // deviation is used.
      const double relative = scale[j] > 0.0 ? deviation / scale[j] : deviation;
      // The negated comparison also lets a NaN prediction through, which is then recorded as
      // infinity. A plain > would ignore it and let the model pass.
      if (!(relative <= worst)) worst = std::isnan(relative) ? std::numeric_limits<double>::infinity() : relative;
    }
  }
  if (worst <= 1e-10) return;
  QV_THROW(ex::InapplicableTechniqueException("The technique requested is incompatible with the problem given.")
           << ex::ErrMessage((qv::toolbox::text::classicFormat(
                                  "The %1% model cannot meet the 'exact fit' requirement on this sample: it "
                                  "misses the high fidelity values by %2% of their magnitude.") %
                              technique % worst)
                                 .str()));
}

}  // namespace

// Checks that the settled technique can run, trains it and completes the model. The option and
// sample checks come first so that an impossible request fails before any training time is spent.
// After training come the exact fit test, the validation results, the model info and the record of
// the training data and options.
std::unique_ptr<QXDFModelImpl> QXDFBuilderJob::createModel(const std::vector<SampleData>& modelSamples) {
  const bool cw = componentwiseMode(options);
  const std::string name = techniqueName(technique);
  if (!blackbox && (technique == Technique::DA_BB || technique == Technique::VFGP_BB))
    wrongOption((qv::toolbox::text::classicFormat("The %1% technique requires blackbox.") % name).str());
  if (lowFidelity.empty() && technique != Technique::HFA && technique != Technique::DA_BB &&
      technique != Technique::VFGP_BB)
    illFormulated((qv::toolbox::text::classicFormat(
                       "Cannot use %1% technique: the low fidelity sample is either missing or degenerated.") %
                   name)
                      .str());
  if (option::InternalValidation.readAndValidate(options)) {
    if (highFidelity.size() < 2)
      wrongOption((qv::toolbox::text::classicFormat(
                       "The training sample size (%1%) is not sufficient to perform internal validation.") %
                   highFidelity.size())
                      .str());
    // Called for the counts it stores in the job; the returned options are not needed here.
    readIVCommonOptions(static_cast<uint64_t>(highFidelity.size()));
  }
  const int code = static_cast<int>(technique);
  // The default branch of the switch trains MFGP, so a value outside the known range has to be
  // stopped before it gets there.
  if (code < 1 || code > 7)
    QV_THROW(ex::InapplicableTechniqueException("The technique requested is incompatible with the problem given."));
  std::unique_ptr<QXDFModelImpl> model;
  opt::OptionsMap trainingDetails;
  const uint64_t nHf = static_cast<uint64_t>(highFidelity.size());
  switch (technique) {
    // An approximation of a single point has no spread to scale by: two points at least,
    // said as such before any training.
    case Technique::DA:
    case Technique::DA_BB:
      validateSampleSize(nHf, 2, "High fidelity");
      // DA_BB passes the earlier check even without a low fidelity sample, so an empty list is
      // counted as size 0 here instead of calling front() on it.
      validateSampleSize(lowFidelity.empty() ? 0 : static_cast<uint64_t>(lowFidelity.front().size()), 2,
                         "Low fidelity");
      model.reset(createModelDA(technique == Technique::DA_BB));
      break;
    case Technique::HFA:
      validateSampleSize(nHf, 2, "High fidelity");
      model.reset(createModelHFA());
      break;
    case Technique::VFGP:
    case Technique::VFGP_BB:
      // Needs one point more than the threshold, in line with selectTechnique(), which treats a
      // size equal to it as too small.
      validateSampleSize(nHf, sizeThreshold(highFidelity, cw) + 1, "High fidelity");
      model.reset(createModelVFGP(trainingDetails, technique == Technique::VFGP_BB));
      break;
    case Technique::SVFGP:
      validateSampleSize(nHf, sizeThreshold(highFidelity, cw) + 1, "High fidelity");
      model.reset(createModelSVFGP(trainingDetails));
      break;
    default:
      validateSampleSize(nHf, sizeThreshold(highFidelity, cw) + 1, "High fidelity");
      model.reset(createModelMFGP(trainingDetails));
  }
  if (option::ExactFitRequired.readAndValidate(options) && technique != Technique::DA_BB &&
      technique != Technique::VFGP_BB)
    requireExactFit(*model, highFidelity, name);
  // ivResults is empty when validation was not requested or failed, and the model is then returned
  // without validation results.
  if (!ivResults.empty()) model->setValidationResults(0, &ivResults, false);
  writeModelInfo(*this, *model, trainingDetails);
  writeTrainingSampleDetails(*model, modelSamples);
  model->trainingDatasetDetails.samples.clear();
  // Samples are stored only for an explicit On; Auto counts as no. They are detached copies of the
  // supplied samples and the generated design.
  if (readAutoBool(option::StoreTrainingSample, options) == opt::OptionAutoBool::On)
    for (const SampleData& s : modelSamples)
      model->trainingDatasetDetails.samples.push_back(qxapprox::detachSample(s.sample()));
  model->trainingDatasetDetails.techniqueName = name;
  model->trainingDatasetDetails.options = std::make_shared<opt::OptionsMap>(options);
  return model;
}

namespace {

// An approximation builder driver set up from the map, with the job's logger and watcher.
void configure(qxapprox::QXApproxBuilderDriverImpl& driver, const opt::OptionsMap& map, qx::LoggerInterface* logger,
               int level, qx::WatcherInterface* watcher) {
  driver.setLogger(logger, level);
  driver.setWatcher(watcher);
  for (const auto& entry : map) driver.setOption(entry.first, entry.second);
}

}  // namespace

// Always throws. The watcher is asked first, because a build stopped by the user also ends without
// a model and should be reported as an interruption rather than as a training error.
void QXDFBuilderJob::failTraining(const std::string& text) const {
  if (watcher && !watcher->watch())
    QV_THROW(ex::InterruptedException("Interrupted by user or an error encountered in the user-provided callback "
                                      "function.")
             << ex::ErrMessage("Interrupted by user!"));
  QV_THROW(ex::Exception(text));
}

// Passes the high fidelity sample to the approximation builder and wraps the result, leaving low
// fidelity data unused. Internal validation is done by that builder as well, so its options are
// passed on and the results are read back from details.
QXDFModelImpl* QXDFBuilderJob::createModelHFA() {
  requireFiniteData(highFidelity, "high fidelity dataset");
  opt::OptionsMap map;
  // Set before prepareApproximationOptions(), so a forwarded option with the same key takes
  // precedence over it.
  map["QXApprox/Technique"] = opt::OptionValue(
      option::HFA_SurrogateModelType.getEnumeratorName(option::HFA_SurrogateModelType.readAndValidate(options)));
  prepareApproximationOptions(map, map);
  if (option::InternalValidation.readAndValidate(options)) {
    namespace ao = qxapprox::option;
    map[ao::InternalValidation.name()] = opt::OptionValue(true);
    map[ao::IVSeed.name()] = opt::OptionValue(option::IVSeed.readAndValidate(options));
    map[ao::IVDeterministic.name()] = opt::OptionValue(option::IVDeterministic.readAndValidate(options));
    map[ao::IVSubsetCount.name()] = opt::OptionValue(option::IVSubsetCount.readAndValidate(options));
    map[ao::IVSubsetSize.name()] = opt::OptionValue(option::IVSubsetSize.readAndValidate(options));
    map[ao::IVTrainingCount.name()] = opt::OptionValue(option::IVTrainingCount.readAndValidate(options));
    map[ao::IVSavePredictions.name()] = option::IVSavePredictions.readValue(options);
  }
  qxapprox::QXApproxBuilderDriverImpl driver;
  driver.setLogger(logger, static_cast<int>(option::LogLevel.readAndValidate(options)));
  driver.setWatcher(watcher);
  for (const auto& entry : map) driver.setOptionFromText(entry.first, opt::valueToString(entry.second));
  qxapprox::ModelInfo details;
  std::shared_ptr<QXApproxModelImpl> approximation(driver.build(highFidelity, nullptr, &details));
  if (!approximation)
    failTraining((qv::toolbox::text::classicFormat("Unable to build approximation: %s") %
                  (driver.lastErrorText() ? driver.lastErrorText() : "unknown error"))
                     .str());
  // Moves the builder's validation results into the job fields that the DA trainer fills through
  // performInternalValidation(), so createModel() can treat both alike.
  if (details.internalValidation) {
    ivResults = details.ivAccuracy;
    ivSubsetCount = static_cast<uint32_t>(details.ivSubsetCount);
    ivSessionCount = static_cast<uint32_t>(details.ivTrainingCount);
    ivSeed = static_cast<uint32_t>(details.ivRandomSeed);
  }
  const uint64_t x = approximation->getSizeX(), f = approximation->getSizeF();
  return new QXDFModelImpl(static_cast<int32_t>(Technique::HFA), x, f, {approximation}, true);
}

// Trains two approximations: one of the low fidelity sample and one of the difference between the
// high fidelity outputs and the low fidelity values at the same points. DA takes those values from
// the first approximation, and DA_BB from stored outputs and the blackbox. Where the high fidelity
// output is 10 and the low fidelity value 8, the second model learns 2.
QXDFModelImpl* QXDFBuilderJob::createModelDA(bool blackboxBased) {
  // The approximation builder would refuse a value that is not finite without naming the
  // sample or the point.
  if (!blackboxBased) requireFiniteData(lowFidelity.front(), lowFidelityName(0, 1));
  requireFiniteData(highFidelity, "high fidelity dataset");
  const int level = static_cast<int>(option::LogLevel.readAndValidate(options));
  opt::OptionsMap map;
  prepareApproximationOptions(map, map);
  // One driver trains both approximations in turn, so its error text has to be read right after
  // the build it belongs to.
  qxapprox::QXApproxBuilderDriverImpl driver;
  configure(driver, map, logger, level, watcher);
  log(kInfo, "Training low fidelity approximation...");
  std::shared_ptr<QXApproxModelImpl> low(driver.build(lowFidelity.front(), nullptr, nullptr));
  if (!low && watcher && !watcher->watch()) failTraining(std::string());
  if (!low)
    QV_THROW(ex::GeneralAlgorithmError("An unexpected algorithmic error occurred in the core algorithms module.")
             << ex::ErrMessage(formatFailureMessage("Training of the low fidelity approximation has failed",
                                                    driver.lastErrorText())));
  // Must happen before the differences are computed: in DA they are taken against this model, and
  // training them on the unshifted version would not match the model that is returned.
  if (readAutoBool(option::UnbiasLowFidelityModel, options) == opt::OptionAutoBool::On) unbiasLowFidelityModel(*low);
  qxapprox::ModelInfo details;
  const Matrix& x = highFidelity.inputs;
  const Matrix& y = highFidelity.outputs;
  SampleData difference;
  if (!blackboxBased) {
    log(kInfo, "Training difference approximation...");
    difference = createDifferenceSample(*low, x, y, highFidelity.supplementaryData);
  } else {
    log(kInfo, "Evaluating external blackbox at the high fidelity points ...");
    // The low fidelity approximation serves as the coarse model that fills NaN responses, and the
    // stored low fidelity outputs save blackbox calls at points that coincide.
    const Matrix l =
        calculateLowFidelityResponses(x, lowFidelity.front().inputs, lowFidelity.front().outputs, low->function.get());
    Matrix d(y.rows, y.cols);
    for (int64_t i = 0; i < y.rows; ++i)
      for (int64_t j = 0; j < y.cols; ++j) d(i, j) = y(i, j) - l(i, j);
    log(kInfo, "Training difference approximation...");
    difference = SampleData::create(x, d, highFidelity.supplementaryData, DupMode::ForceWeights);
  }
  std::shared_ptr<QXApproxModelImpl> diff(driver.build(difference, nullptr, &details));
  if (!diff)
    failTraining(formatFailureMessage("Training of the difference approximation has failed", driver.lastErrorText()));
  const Technique t = blackboxBased ? Technique::DA_BB : Technique::DA;
  // Needs the details of the difference build, because the sessions reuse the options and the
  // technique recorded there.
  if (option::InternalValidation.readAndValidate(options)) performInternalValidation(t, low, diff, difference, details);
  // The low fidelity model comes first and the difference second, the same order as in the session
  // models of performInternalValidation().
  return new QXDFModelImpl(static_cast<int32_t>(t), inputSize, outputSize, {low, diff}, true);
}

// Builds the training sample for a difference model: the same inputs, with y minus the prediction
// of low as outputs. It serves the full training in DA and each validation session. x and y must
// have the same number of rows.
SampleData createDifferenceSample(const QXApproxModelImpl& low, const Matrix& x, const Matrix& y,
                                  const model::SupplementaryData& supplementary) {
  Matrix d(y.rows, y.cols);
  toolbox::parallel::iterateOver(
      x.rows,
      [&](int64_t i) {
        // The prediction is written to the result row and then replaced by the difference, so no
        // temporary is needed. Each iteration touches only its own row, which is what allows them
        // to run in parallel.
        low.calcF(x.rowPtr(i), 1, d.rowPtr(i), 1);
        for (int64_t j = 0; j < y.cols; ++j) d(i, j) = y(i, j) - d(i, j);
      },
      toolbox::parallel::AnyDomain);
  return SampleData::create(x, d, supplementary, DupMode::SumWeights);
}

// Tells the user which supplementary data a technique leaves unused. A sample gets at most one
// warning, with weights named before noise variance. low may be null when only the high fidelity
// sample is of interest.
void QXDFBuilderJob::warnIgnoredSupplementaryData(const SampleData* low) const {
  const std::string name = techniqueName(technique);
  if (hasWeights(highFidelity))
    log(kWarn,
        (qv::toolbox::text::classicFormat("The %1% technique ignores high fidelity dataset points weights.") % name)
            .str());
  else if (hasNoise(highFidelity))
    log(kWarn,
        (qv::toolbox::text::classicFormat("The %1% technique ignores high fidelity dataset output noise variance.") %
         name)
            .str());
  if (!low) return;
  if (hasWeights(*low))
    log(kWarn,
        (qv::toolbox::text::classicFormat("The %1% technique ignores low fidelity dataset points weights.") % name)
            .str());
  else if (hasNoise(*low))
    log(kWarn,
        (qv::toolbox::text::classicFormat("The %1% technique ignores low fidelity dataset output noise variance.") %
         name)
            .str());
}

// Chooses the seed for the validation sessions, logs the settings and stores the seed in ivSeed.
// In deterministic mode it comes from the options; otherwise it is drawn from the random device
// for difference models and from the clock for the other kind.
uint32_t QXDFBuilderJob::beginValidationSessions(const qx::IVCommonOptions& common, Validator validator) {
  const bool deterministic = option::IVDeterministic.readAndValidate(options);
  uint32_t sessionSeed = option::IVSeed.readAndValidate(options);
  if (!deterministic && validator == Validator::Difference) {
    std::random_device device;
    sessionSeed = std::uniform_int_distribution<uint32_t>(1u, 2147483647u)(device);
  } else if (!deterministic) {
    // The low 32 bits of the local time of day in microseconds.
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    const int64_t micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    const int64_t daySeconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    // Computed in 64 bits, since a day has 86.4 billion microseconds and 32 bits hold about 4.29
    // billion. At 02:00:00 exactly, 7200000000 is reduced to 2905032704.
    sessionSeed = static_cast<uint32_t>(static_cast<uint64_t>(daySeconds * 1000000 + micros) & 0xFFFFFFFFu);
  }
  log(kInfo, "Parameters:");
  log(kInfo, (qv::toolbox::text::classicFormat("Subset count: %1%") % common.subsetCount).str());
  log(kInfo,
      (qv::toolbox::text::classicFormat(validator == Validator::CoKriging ? "Validation sessions: %1%"
                                                                          : "Validation sessions requested: %1%") %
       common.trainingCount)
          .str());
  log(kInfo, (qv::toolbox::text::classicFormat("Deterministic: %1%") % (deterministic ? "true" : "false")).str());
  log(kInfo, (qv::toolbox::text::classicFormat("Random seed: %1%") % sessionSeed).str());
  ivSeed = sessionSeed;
  return sessionSeed;
}

// Cross-validates the difference model: each session trains a new one on part of the high fidelity
// points and joins it with the given low fidelity model, which is not retrained. The results end
// up in ivResults through runInternalValidation().
void QXDFBuilderJob::performInternalValidation(Technique t, const std::shared_ptr<QXApproxModelImpl>& low,
                                               const std::shared_ptr<QXApproxModelImpl>& difference,
                                               const SampleData& differenceSample, const qxapprox::ModelInfo& details) {
  runInternalValidation([&]() -> std::unique_ptr<model::ValidationResult> {
    opt::OptionsMap sessionOptions = details.options;
    // The technique is fixed to the one used in the final build, since a session with fewer points
    // might otherwise pick another one and validate a different kind of model. Validation is
    // switched off so that sessions do not start validations of their own.
    sessionOptions[qxapprox::option::Technique.name()] = opt::OptionValue(details.technique);
    sessionOptions[qxapprox::option::InternalValidation.name()] = opt::OptionValue(false);
    std::unique_ptr<model::IterativeCrossValidationSimple> validator =
        beginHighFidelityValidation(&highFidelity.supplementaryData, Validator::Difference);
    validator->prepareTrainingOptions(sessionOptions);
    // Raises the level to at least the warning level, so the informational output of every
    // session's training does not flood the log.
    const int level = std::max(kWarn, static_cast<int>(option::LogLevel.readAndValidate(options)));
    std::unique_ptr<model::SomeFunction> wrapper;
    for (int session = 1;; ++session) {
      log(kInfo, (qv::toolbox::text::classicFormat("Performing validation session #%1%...") % session).str());
      // Cleared before each session, so a failed one cannot hand in the model of the session
      // before it.
      wrapper.reset();
      try {
        const model::Sample part = readSessionSample(*validator);
        qxapprox::QXApproxBuilderDriverImpl driver;
        driver.setLogger(logger, level);
        driver.setWatcher(watcher);
        for (const auto& entry : sessionOptions) driver.setOption(entry.first, entry.second);
        const SampleData sessionSample = createDifferenceSample(*low, part.inputs, part.outputs, part.supplementary);
        std::shared_ptr<QXApproxModelImpl> sessionDifference(
            driver.buildSubsample(differenceSample, sessionSample, nullptr));
        // A failed session does not end the validation. It is logged, and a null model is handed
        // to the validator, which decides whether to go on.
        if (!sessionDifference) {
          log(kWarn, formatFailureMessage("Validation session failed", driver.lastErrorText()));
        } else {
          auto sessionModel = std::make_shared<const QXDFModelImpl>(
              static_cast<int32_t>(t), inputSize, outputSize,
              std::vector<std::shared_ptr<QXApproxModelImpl>>{low, sessionDifference}, false);
          wrapper.reset(new QXDFSomeFunctionWrapper(sessionModel));
        }
      } catch (const std::exception& e) {
        log(kWarn, std::string("Validation session failed: ") + e.what());
        wrapper.reset();
      }
      // The only way out of the loop: the validator, not the session counter, decides when enough
      // sessions have been run.
      if (!validator->finishTrainingSession(wrapper.get())) break;
    }
    std::unique_ptr<model::ValidationResult> results;
    validator->finalizeValidation(results);
    return results;
  });
  (void)difference;
}

// Creates a validator over the high fidelity sample and starts it. The seed, the partitioning and
// the retained data are set before beginValidation(), so the sessions start from complete
// settings. The caller owns the result and then alternates between reading a learning part and
// finishing the session.
std::unique_ptr<model::IterativeCrossValidationSimple> QXDFBuilderJob::beginHighFidelityValidation(
    const model::SupplementaryData* supplementary, Validator kind) {
  std::unique_ptr<model::IterativeCrossValidationSimple> validator =
      model::IterativeCrossValidationSimple::create(highFidelity.inputs, highFidelity.outputs, supplementary);
  const qx::IVCommonOptions common = readIVCommonOptions(static_cast<uint64_t>(highFidelity.size()));
  validator->setRandomSeed(beginValidationSessions(common, kind));
  validator->setPartitioning(static_cast<unsigned int>(common.subsetCount),
                             static_cast<unsigned int>(common.trainingCount));
  validator->setRetainedData(common.savePredictions ? 3 : 0);
  validator->beginValidation();
  return validator;
}

model::Sample QXDFBuilderJob::readSessionSample(model::IterativeCrossValidationSimple& validator) {
  using CV = model::IterativeCrossValidation;
  model::Sample part;
  validator.readLearningData(CV::LEARNING_INPUTS, part.inputs);
  validator.readLearningData(CV::LEARNING_OUTPUTS, part.outputs);
  Matrix noise, weights;
  // Noise variance and weights are copied only when the validator reports that it has them, so the
  // sample otherwise keeps empty supplementary data. Weights arrive as a matrix, and its first
  // column is used.
  if (validator.readLearningData(CV::LEARNING_NOISE_VARIANCES, noise)) part.supplementary.outputNoiseVariance = noise;
  if (validator.readLearningData(CV::LEARNING_WEIGHTS, weights)) part.supplementary.weights = weights.col(0);
  return part;
}

// Runs a validation and stores its results in ivResults. An exception from it becomes a warning,
// because the final model is already trained and is worth returning without validation data. If
// the run returns nothing, ivResults is reset to empty values.
void QXDFBuilderJob::runInternalValidation(const std::function<std::unique_ptr<ValidationValues>()>& run) {
  try {
    log(kInfo, "\n\nPerforming Internal Validation...");
    const std::unique_ptr<model::ValidationResult> results = run();
    log(kInfo,
        "Validation Result: " + (results ? model::CrossValidation::formatReport(*results, false) : std::string()));
    ivResults = results ? *results : ValidationValues();
  } catch (const std::exception& e) {
    const char* what = e.what();
    log(kWarn, std::string("Failed to perform internal validation: ") +
                   (what && *what ? what : "no particular reasons was given."));
  }
}

}  // namespace qxdf
}  // namespace k4core
}  // namespace qv
