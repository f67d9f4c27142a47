// The HDA train driver and its complexity estimation.

#include "tarn/hda/training/ApproximationTrainDriver.h"

#include "tarn/common/input/EncodingOptions.h"
#include "tarn/common/normalization/MinmaxApplicator.h"
#include "tarn/common/normalization/MinmaxDataNormalizer.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/common/training/DatasetSplitter.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/hda/training/BasicApproximatorFactory.h"
#include "tarn/hda/training/BoostingTrainDriver.h"
#include "tarn/hda/training/KernelCounting.h"
#include "tarn/hda/training/MultistartBagging.h"
#include "tarn/hda/training/ResponseSurfaceTrainer.h"
#include "tarn/statistics/AprioryStatistics.h"
#include "tarn/statistics/ComponentwiseStatistics.h"
#include "tarn/model/ModelError.h"
#include "tarn/train/framework/HDAOptions.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/Registry.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cmath>
#include <limits>
#include <map>
#include <mutex>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

namespace ex = ::qv::toolbox::exception;
namespace opt = ::qv::toolbox::options;
namespace to = training_options;
using linalg::Matrix;
using linalg::Vector;

namespace {

// Linear functions count here, unlike in someNonlinearKernel. When this is false, train fits only
// the mean model and skips both bagging and boosting.
bool someKernel(const opt::OptionsMap& o) {
  return hda_options::UseLinearFunctions.readAndValidate(o) || hda_options::UseRBF.readAndValidate(o) ||
         hda_options::Sigmoids.readAndValidate(o) != hda_options::SigmoidsType::Disable;
}

// Leaves linear functions out because the complexity p only sets the numbers of sigmoids and RBFs.
// It therefore decides whether a complexity search and boosting are worth running.
bool someNonlinearKernel(const opt::OptionsMap& o) {
  return hda_options::UseRBF.readAndValidate(o) ||
         hda_options::Sigmoids.readAndValidate(o) != hda_options::SigmoidsType::Disable;
}

// The noise variances relative to (3 s_j)^2 of the non-constant outputs; missing or infinite
// entries take the column median (at least 2^-52), constant outputs none.
Matrix rescaledNoise(const Matrix& noise, const StdDataNormalizer& outputs) {
  Vector medians;
  calculateStatistic(statistics::Median, noise, Vector(), medians, linalg::CblasRowwise, nullptr);
  Matrix r = noise.clone();
  std::vector<bool> used(static_cast<std::size_t>(noise.cols), false);
  for (int64_t k = 0; k < outputs.usedComponents().size; ++k)
    used[static_cast<std::size_t>(outputs.usedComponents()[k])] = true;
  for (int64_t j = 0; j < noise.cols; ++j) {
    const double d = medians[j];
    // A column whose median is not finite has no usable fill value, so it is treated like a
    // constant output and becomes all zeros.
    const bool scaled = used[static_cast<std::size_t>(j)] && std::isfinite(d);
    // Variances scale with the square of the output unit, hence (3s)^2: with s = 2, q is 36 and a
    // variance of 9 becomes 0.25.
    const double q = 9.0 * outputs.deviation()[j] * outputs.deviation()[j];
    const double fill = scaled ? std::max(d / q, 2.220446049250313e-16) : 0.0;
    for (int64_t i = 0; i < noise.rows; ++i) {
      double v = 0.0;
      if (scaled) {
        const double e = noise(i, j);
        v = std::isfinite(e) ? e / q : fill;
        // Subnormal quotients, and any that overflowed to infinity, are flushed to exactly 0.
        if (v == 0.0 || !std::isnormal(v)) v = 0.0;
      }
      r(i, j) = v;
    }
  }
  return r;
}

}  // namespace

// Each enabled kernel kind gets the full p; it is not shared out between them. The sigmoid count
// is always written, as 0 when sigmoids are disabled, while the RBF count keeps its old value when
// RBFs are off. Callers must therefore switch UseRBF before calling this, not after.
void applyComplexity(int p, opt::OptionsMap& options) {
  options[hda_options::NumberOfSimpleSigmoids.name()] =
      opt::OptionValue(hda_options::Sigmoids.readAndValidate(options) != hda_options::SigmoidsType::Disable ? p : 0);
  if (hda_options::UseRBF.readAndValidate(options)) options[hda_options::NumberOfRBF.name()] = opt::OptionValue(p);
}

// Fills hops with at most count ascending complexities from lower to upper, replacing what was
// there. One hop gives the midpoint, two give the ends, and more are spaced geometrically, so
// small complexities are sampled more densely. Throws when count is not positive, upper is
// negative or the range is reversed.
void ApproximationTrainDriver::generateComplexityEstimationHops(int lower, int upper, int count,
                                                                std::vector<int>& hops) {
  if (count <= 0 || upper < lower || upper < 0) QV_THROW(ex::WrongArgumentException());
  hops.clear();
  hops.reserve(static_cast<std::size_t>(count));
  if (lower == upper) {
    hops.push_back(lower);
  } else if (count == 1) {
    hops.push_back((lower + upper) / 2);
  } else if (count == 2) {
    hops = {lower, upper};
  } else {
    int first = 1;
    // Zero cannot be part of a geometric series, so it is added by hand and takes the place of the
    // first term. For 0 to 100 with count 3 the result is {0, 10, 100}.
    if (lower == 0) {
      hops.push_back(0);
      first = 2;
    }
    // The base is at least 1, which keeps the ratio below from dividing by zero.
    const double b = std::max(lower, 1);
    const double r = std::pow(static_cast<double>(upper) / b, 1.0 / static_cast<double>(count - 1));
    for (int i = first; i <= count; ++i) {
      const int v = static_cast<int>(std::floor(std::pow(r, i - 1) * b + 0.5));
      // Rounding makes neighbouring terms coincide in narrow ranges, so repeats are dropped: 1 to
      // 3 with count 5 yields 1, 1, 2, 2, 3 and leaves {1, 2, 3}.
      if (hops.empty() || hops.back() != v) hops.push_back(v);
    }
  }
}

// Trains one model per candidate complexity and keeps the one with the lowest error on the test
// sample. A coarse pass covers the whole range, then a finer pass looks around the coarse winner
// unless it already meets the goal. On success problem.options and problem.results describe the
// winner, which train relies on when it goes on to bagging and boosting. Returns null when no
// candidate produced a model.
std::shared_ptr<SomeFunction> ApproximationTrainDriver::estimateComplexity(int pMin, int pMax,
                                                                           ApproximationProblemDefinition& problem) {
  const opt::OptionsMap& options = problem.options;
  const double goal = hda_options::GoalError.readAndValidate(options);
  const int coarse = hda_options::CoarseEstimationHops.readAndValidate(options);
  const int accurate = hda_options::AccurateEstimationHops.readAndValidate(options);
  const int cutoff = hda_options::MaximalComplexityLowerCutoff.readAndValidate(options);
  const vex::qx::ILog::ELogLevel level = encoding_options::trainingLogLevel().readAndValidate(options);
  const int seed = to::SeedValue.readAndValidate(options);
  vex::qx::ILog* log = progress ? progress->rootLog() : nullptr;
  vex::qx::IProgress* sink = progress ? progress->rootProgress() : nullptr;
  const auto line = [&](const std::string& text) {
    if (log) log->log(level, text.c_str());
  };

  const Sample& whole = problem.samples.wholeSample;
  const int64_t N = whole.inputs.rows, n = whole.inputs.cols, T = problem.samples.trainSample.inputs.rows;
  // The lower bound may not exceed the training sample size minus two, and tiny samples give 0
  // instead of a negative limit.
  const int t = static_cast<int>(std::max<int64_t>(T - 2, 0));
  const int lower = std::min(pMin, t);
  // A size-based limit that grows with the sample and shrinks with the input dimension. For N =
  // 1000 and n = 2 the factor is 2.6, so w = round(1000 / (2.6 * 3)) = 128. From n = 6 on the
  // factor stays at 1.
  const int w = static_cast<int>(
      std::floor(static_cast<double>(N) / (std::max(3.4 - 0.4 * static_cast<double>(n), 1.0) * (n + 1.0)) + 0.5));
  // The cutoff can lift the limit when w is small, but pMax always wins. With pMin <= pMax this
  // gives lower <= upper, which generateComplexityEstimationHops requires.
  const int upper = std::min(std::max(lower, std::max(std::min(cutoff, t), std::min(w, pMax))), pMax);
  if (lower != pMin || upper != pMax)
    line((qv::toolbox::text::classicFormat("Complexity range updated to [%d, %d]") % lower % upper).str());

  // Computed once on the whole sample and shared by all hops, so that their errors are measured
  // against the same statistics and can be compared.
  statistics::AprioryStatistics reference;
  const Vector& weights = whole.supplementary.weights;
  statistics::calculateAprioryStatistics(reference, whole.outputs, weights.size > 0 ? &weights : nullptr);

  // Ascending error; equal errors by the order the hops were handed out.
  struct Key {
    double error;
    int order;
    bool operator<(const Key& o) const { return error < o.error || (error == o.error && order < o.order); }
  };
  struct Entry {
    int complexity;
    // Index into the list passed to the evaluate call that made this entry. The refinement below
    // uses it as an index into the coarse list, so it must be read before the second pass adds
    // entries.
    int hop;
    std::shared_ptr<SomeFunction> model;
    std::shared_ptr<opt::OptionsMap> results;
  };
  // Sorted by Key, so begin() is the best model so far and the next element the runner-up. The
  // unique order in the key lets two models with equal error coexist and makes ties independent of
  // which thread finished first.
  std::map<Key, Entry> found;
  std::mutex mutex;
  int counter = 0;

  // Trains the complexities not yet in found and adds their models. A hop that gave no model is
  // not recorded, so a later pass may try it again.
  const auto evaluate = [&](const std::vector<int>& hops) {
    std::vector<std::pair<int, int>> fresh;  // complexity, hop index
    for (std::size_t h = 0; h < hops.size(); ++h) {
      bool known = false;
      for (const auto& [key, entry] : found) known = known || entry.complexity == hops[h];
      if (!known) fresh.emplace_back(hops[h], static_cast<int>(h));
    }
    // Order numbers are reserved here, before the jobs start, so counter itself needs no lock.
    const int base = counter;
    counter += static_cast<int>(fresh.size());
    if (fresh.empty()) return;
    if (sink) {
      std::string text =
          (qv::toolbox::text::classicFormat("Estimating the complexity: p=%1%...") % fresh.front().first).str();
      for (std::size_t k = 1; k < fresh.size(); ++k) text += ", p=" + std::to_string(fresh[k].first);
      sink->setStatus(text.c_str());
    }
    // Jobs may overlap, so found is changed only under the mutex. The code after evaluate reads
    // found without locking and thus depends on all jobs having finished when this call returns.
    toolbox::parallel::iterateOver(
        static_cast<int64_t>(fresh.size()),
        [&](int64_t i) {
          if (problem.progress && !problem.progress->watch(true)) return;
          const int p = fresh[static_cast<std::size_t>(i)].first;
          // Each hop has its own problem definition and is given neither the generator nor the
          // matrix cache of the outer problem.
          ApproximationProblemDefinition hop(problem.samples, problem.options, nullptr, problem.progress, nullptr);
          line((qv::toolbox::text::classicFormat("Estimating the complexity: p=%1%...") % p).str());
          hop.options[hda_options::CurrentBoostingStageIndex.name()] = opt::OptionValue(base + static_cast<int>(i));
          applyComplexity(p, hop.options);
          // With a non-zero seed every hop starts from the same random state, whatever order the
          // jobs run in.
          if (seed != 0) hop.generator = std::make_shared<random_generator>(static_cast<uint32_t>(seed));
          std::shared_ptr<SomeFunction> model(trainBasicApproximator(hop));
          if (!model) return;
          const double error = calculateModelError(*model, hop.samples.testSample, &reference);
          auto results = std::make_shared<opt::OptionsMap>(hop.results);
          // Taken only after training and error calculation, so the slow work is not serialised.
          // It also covers the log line, which reads the current best.
          std::lock_guard<std::mutex> lock(mutex);
          found.emplace(Key{error, base + static_cast<int>(i)},
                        Entry{p, fresh[static_cast<std::size_t>(i)].second, model, results});
          // The verdict is provisional: it compares with the hops finished so far, and a model
          // reported as ACCEPTED can still be overtaken by a later one.
          line((qv::toolbox::text::classicFormat(
                    "RMSE/Std with complexity p=%1$d for the selected test dataset is %2$g - %3$s") %
                p % error % (found.begin()->second.complexity == p ? "ACCEPTED" : "REJECTED"))
                   .str());
        },
        2);
  };

  std::vector<int> hops;
  generateComplexityEstimationHops(lower, upper, coarse, hops);
  evaluate(hops);
  // Two models are needed because the refinement looks at neighbouring hops and at the runner-up.
  // This also guarantees that H has at least two elements.
  if (found.size() >= 2 && found.begin()->first.error > goal) {
    const std::vector<int> H = hops;
    const int b = found.begin()->second.hop, a = accurate;
    // Half the spacing of a equal parts of the gap, rounded to nearest, used to move off hops
    // already trained. For a gap from 10 to 30 and a = 5 it is (20 + 5) / 10 = 2, giving 12 to 28.
    // It divides by a, so a must not be zero.
    const auto step = [a](int x, int y) { return (y - x + a) / (2 * a); };
    const auto mid = [](int x, int y) { return (x + y + 1) / 2; };
    int lo = 0, hi = 0;
    bool narrow = true;
    const int last = static_cast<int>(H.size()) - 1;
    // The winner is the smallest hop, so only the gap above it is searched. Adjacent hops such as
    // 1 and 2 leave nothing between them (lo = 2, hi = 1), and the second pass is skipped.
    if (b == 0) {
      lo = H[0] + 1;
      hi = H[1] - 1;
      narrow = lo <= hi;
    } else if (b == last) {
      lo = H[b - 1] + step(H[b - 1], H[b]);
      hi = H[b] - step(H[b - 1], H[b]);
    } else {
      // The runner-up tells which side is more promising: that gap is searched almost entirely,
      // the other only in its half next to the winner. With H = {1, 10, 100}, a = 5 and 10 as
      // winner, runner-up 100 gives 6 to 91 and runner-up 1 gives 2 to 55. If the runner-up is not
      // a neighbour, both halves are used, 6 to 55.
      const int s = std::next(found.begin())->second.hop;
      if (s == b + 1) {
        lo = std::max(lower, mid(H[b - 1], H[b]));
        hi = H[b + 1] - step(H[b], H[b + 1]);
      } else if (s == b - 1) {
        lo = H[b - 1] + step(H[b - 1], H[b]);
        hi = std::min(upper, mid(H[b], H[b + 1]));
      } else {
        lo = std::max(lower, mid(H[b - 1], H[b]));
        hi = std::min(upper, mid(H[b], H[b + 1]));
      }
    }
    if (narrow) {
      // Rounding in step can cross the bounds: for hops 1 and 2 with a = 1 and 2 as winner, lo is
      // 2 and hi is 1. Collapsing to one point keeps the generator from throwing.
      if (hi < lo) hi = lo;
      generateComplexityEstimationHops(lo, hi, a, hops);
      evaluate(hops);
    }
  }
  if (found.empty()) return nullptr;
  const Entry& best = found.begin()->second;
  copyResults(*best.results, problem.results);
  problem.results[to::EstimatedComplexity.name()] = opt::OptionValue(best.complexity);
  applyComplexity(best.complexity, problem.options);
  // The hops used stage indices 0 to counter - 1, so later stages continue with the next free one.
  problem.options[hda_options::CurrentBoostingStageIndex.name()] = opt::OptionValue(counter);
  return best.model;
}

// Normalises the data, trains in normalised units and wraps the model so that it works in the
// caller's units. Constant outputs or inputs end early with a constant function. Otherwise the
// data is split, a first model comes from the complexity search or a fixed complexity, and bagging
// and boosting may then build on it. The caller owns the returned pointer, which is null if
// training was interrupted before a model existed. The progress, generator and normalizer members
// are changed along the way.
SomeFunction* ApproximationTrainDriver::train(const Matrix& X, const Matrix& Y, const SupplementaryData& given,
                                              opt::OptionsMap& results) {
  opt::Registry::instance()->validate(options);
  const vex::qx::ILog::ELogLevel level = encoding_options::trainingLogLevel().readAndValidate(options);
  // Later code calls progress without checking it; the log and sink obtained from it may still be
  // null and are checked at each use.
  if (!progress) progress = std::make_shared<ProgressCallback>(nullptr, nullptr);
  progress->readOptions(options);
  vex::qx::ILog* log = progress->rootLog();
  vex::qx::IProgress* sink = progress->rootProgress();
  const auto line = [&](vex::qx::ILog::ELogLevel l, const std::string& text) {
    if (log) log->log(l, text.c_str());
  };
  // Closes the progress stage on every way out of train, including the early returns and
  // exceptions.
  struct StageEnd {
    vex::qx::IProgress* sink;
    ~StageEnd() {
      if (sink) sink->endStage();
    }
  };
  line(
      level,
      (qv::toolbox::text::classicFormat("Start training HDA on dataset [%d, %d+%d]") % X.rows % X.cols % Y.cols).str());
  if (Y.rows != X.rows)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "The number of vectors in the input dataset %1$d doesn't match number of vectors in "
                      "the output dataset %2$d") %
                  X.rows % Y.rows)
                     .str()));
  const Vector& weights = given.weights;
  std::unique_ptr<StdDataNormalizer> outputStatistics(StdDataNormalizer::create(Y, weights, Vector(), {}));
  SupplementaryData supplementary = given;
  const Matrix& noise = given.outputNoiseVariance;
  if (noise.rows > 0 && noise.cols > 0) supplementary.outputNoiseVariance = rescaledNoise(noise, *outputStatistics);
  if (sink) {
    sink->beginStage("Evaluating input dataset...");
    sink->setStatus("Evaluating input dataset...");
  }
  StageEnd stageEnd{sink};
  line(level, "Evaluating input dataset...");
  // Keeps X and Y in the caller's units, so that OptimalError describes the finished model and not
  // the normalised one.
  const Sample callerSample{X, Y, supplementary};

  if (hda_options::DontNormalizeOutput.readAndValidate(options)) {
    outputNormalizer_.reset(createIdentityMinmaxNormalizer(Y.cols));
  } else {
    if (outputStatistics->usedSize() != Y.cols) line(vex::qx::ILog::Info, "Input data has constant column(s)");
    Vector low(Y.cols), high(Y.cols);
    // The range comes from the mean and deviation instead of the observed extremes, so a single
    // outlier does not fix the scale. Mean 10 and deviation 2 give 4 to 16.
    for (int64_t j = 0; j < Y.cols; ++j) {
      const double m = outputStatistics->mean()[j], s = outputStatistics->deviation()[j];
      low[j] = m - 3 * s;
      high[j] = m + 3 * s;
    }
    outputNormalizer_ = std::make_shared<MinmaxDataNormalizer>(-1.0, 2.0);
    outputNormalizer_->initialize(low, high, hda_options::RemoveConstantColumnsY.readAndValidate(options));
  }
  if (outputNormalizer_->usedSize() == 0) {
    line(vex::qx::ILog::Warn, "All output columns are constants");
    Vector first(Y.cols);
    // All columns are constant here, so the first row stands for every row and point weights make
    // no difference.
    for (int64_t j = 0; j < Y.cols; ++j) first[j] = Y(0, j);
    std::unique_ptr<SomeFunction> model(
        ConstantFunction::create(X.cols, first, ConstantFunction::Smoothable, Vector(), Sample{X, Y, given}));
    results[to::OptimalError.name()] = opt::OptionValue(calculateModelError(*model, callerSample));
    results[to::SupplementaryDataUsed.name()] = opt::OptionValue(std::string("NoSupplementaryData"));
    return model.release();
  }
  inputNormalizer_.reset(
      MinmaxDataNormalizer::create(hda_options::RemoveConstantColumnsX.readAndValidate(options), X, weights, {}));
  if (inputNormalizer_->usedSize() < X.cols) line(vex::qx::ILog::Info, "Input data has constant column(s)");
  if (inputNormalizer_->usedSize() == 0) {
    line(vex::qx::ILog::Warn, "All input columns are constants");
    // Without varying inputs there is nothing to depend on, so the model is the mean of the
    // outputs, with their deviation passed along. Weights enter both, hence the PointsWeight
    // entry.
    std::vector<Vector> st;
    statistics::calculateComponentwiseStatistics({statistics::Mean, statistics::Std}, Y, weights, st,
                                                 linalg::CblasRowwise, nullptr);
    if (weights.size > 0) results[to::SupplementaryDataUsed.name()] = opt::OptionValue(std::string("PointsWeight"));
    std::unique_ptr<SomeFunction> model(
        ConstantFunction::create(X.cols, st[0], ConstantFunction::Smoothable, st[1], Sample{X, Y, given}));
    results[to::OptimalError.name()] = opt::OptionValue(calculateModelError(*model, callerSample));
    return model.release();
  }

  opt::OptionsMap settings = options;
  const int seed = to::SeedValue.readAndValidate(settings);
  SplittedDataset split =
      splitDataset(X, *inputNormalizer_, Y, *outputNormalizer_, supplementary, settings, generator, progress);
  // Reseeding after the split makes training start from the same state however many random numbers
  // the split used.
  if (seed != 0) generator = std::make_shared<random_generator>(static_cast<uint32_t>(seed));
  if (!progress->watch(true)) {
    results[to::TrainExplicitlyAbortedByUser.name()] = opt::OptionValue(progress->interrupted());
    return nullptr;
  }
  ApproximationProblemDefinition problem(split, settings, generator, progress, makeMatrixCache());
  const int pMin = hda_options::MinComplexity.readAndValidate(problem.options);
  const int pMax = hda_options::MaxComplexity.readAndValidate(problem.options);
  bool bagged = false;
  std::shared_ptr<SomeFunction> model;
  const auto reseed = [&]() {
    if (seed != 0) problem.generator = std::make_shared<random_generator>(static_cast<uint32_t>(seed));
  };
  // A search needs both a range and a kernel whose size depends on p. In every other case,
  // including linear-only training with pMin below pMax, the model is built once with pMin.
  if (pMin != pMax && someNonlinearKernel(problem.options)) {
    model = estimateComplexity(pMin, pMax, problem);
    copyResults(problem.results, results);
  } else {
    line(level, (qv::toolbox::text::classicFormat("Training approximator with complexity %1%...") % pMin).str());
    applyComplexity(pMin, problem.options);
    reseed();
    if (!someKernel(problem.options)) {
      model.reset(createMeanBFC(problem));
    } else if (pMax == 0) {
      // A maximum of 0 leaves no room for sigmoids or RBFs, so a linear model is trained even if
      // those kernels are enabled.
      model.reset(trainLinearApproximator(problem));
    } else if (baggingApplies(problem.options)) {
      model.reset(createBaggedApproximator(problem, nullptr, true));
      bagged = true;
    } else {
      model.reset(trainBasicApproximator(problem));
    }
    copyResults(problem.results, results);
    if (model)
      line(level, (qv::toolbox::text::classicFormat("RMSE/Std of approximator for the whole dataset is %1$.8g") %
                   calculateModelError(*model, problem.samples.wholeSample))
                      .str());
  }
  if (model && progress->watch(true)) {
    // In effect this follows a complexity search, since the fixed-complexity branch has already
    // bagged where it applies. The model found is the starting point and is kept if bagging
    // returns null.
    if (!bagged && someKernel(problem.options) && pMax > 0 && baggingApplies(problem.options)) {
      std::shared_ptr<SomeFunction> baggedModel(createBaggedApproximator(problem, model, true));
      if (baggedModel) model = baggedModel;
      bagged = true;
    }
    reseed();
    std::map<KernelType, std::size_t> counts;
    countKernels(model.get(), counts);
    std::size_t total = 0;
    for (const auto& [kind, count] : counts) total += count;
    const auto g = counts.find(KernelType::Gaussian);
    // If Gaussians make up too small a share of the model, boosting goes on without RBFs: 3 of 40
    // kernels is 0.075, below a minimum of 0.1. Testing for a missing entry first avoids dividing
    // by a zero total when there are no kernels. This must precede the check below, because
    // dropping RBFs may leave no nonlinear kernel to boost.
    if (g == counts.end() || static_cast<double>(g->second) / static_cast<double>(total) <
                                 hda_options::MinGaussContent.readAndValidate(problem.options)) {
      problem.options[hda_options::UseRBF.name()] = opt::OptionValue(false);
      problem.options[hda_options::NumberOfRBF.name()] = opt::OptionValue(0);
    }
    if (someNonlinearKernel(problem.options)) {
      model.reset(createBasicApproximatorWithBoosting(problem, model, bagged));
      copyResults(problem.results, results);
    }
  }
  if (!model || !progress->watch(true)) line(vex::qx::ILog::Warn, progress->stopMessage());
  // Having no model is an expected outcome only after an interruption; otherwise the data is
  // reported as unusable.
  if (!model) {
    if (sink && sink->isInterrupted()) return nullptr;
    QV_THROW(ex::WrongDataException() << ex::ErrMessage(
                 "The HDA technique cannot build approximation based on the data given."));
  }
  std::unique_ptr<SomeFunction> result(MinmaxApplicator::create(model, inputNormalizer_, outputNormalizer_));
  results[to::OptimalError.name()] = opt::OptionValue(calculateModelError(*result, callerSample));
  // An interruption after the first model still returns that model, and this entry tells the
  // caller that training was cut short.
  if (sink && sink->isInterrupted())
    results[to::TrainExplicitlyAbortedByUser.name()] = opt::OptionValue(progress->interrupted());
  return result.release();
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
