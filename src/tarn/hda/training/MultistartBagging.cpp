// Multistart bagging of basic approximators.

#include "tarn/hda/training/MultistartBagging.h"

#include "tarn/hda/WeightedAccumulator.h"
#include "tarn/hda/training/BasicApproximatorFactory.h"
#include "tarn/hda/training/ResponseSurfaceTrainer.h"
#include "tarn/model/Random.h"
#include "tarn/model/ModelError.h"
#include "tarn/train/framework/HDAOptions.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "tarn/common/input/EncodingOptions.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>
#include <boost/random/uniform_int_distribution.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

namespace opt = ::qv::toolbox::options;
namespace to = training_options;

namespace {

// Sets the multistart iteration to 0 and the count to N, and both to 0 when it ends.
class MultistartIterationGuard {
 public:
  // Only a reference is kept, so the problem has to outlive the guard. Both options are
  // overwritten without saving what they held before.
  MultistartIterationGuard(ApproximationProblemDefinition& problem, int count) : problem_(problem) {
    problem_.options[hda_options::CurrentMultistartIteration.name()] = opt::OptionValue(0);
    problem_.options[hda_options::MaxMultistartIterations.name()] = opt::OptionValue(count);
  }
  // Being a destructor, this also runs on early returns and exceptions, so no later training sees
  // a leftover iteration number.
  ~MultistartIterationGuard() {
    problem_.options[hda_options::CurrentMultistartIteration.name()] = opt::OptionValue(0);
    problem_.options[hda_options::MaxMultistartIterations.name()] = opt::OptionValue(0);
  }

 private:
  ApproximationProblemDefinition& problem_;
};

// The copy of a problem a worker trains on: its own generator and matrix cache.
ApproximationProblemDefinition workerCopy(const ApproximationProblemDefinition& problem) {
  // The generator is left null here; trainApproximator puts a seeded one in before it trains. The
  // progress object is shared with the source, which lets a stop request reach each worker.
  return ApproximationProblemDefinition(problem.samples, problem.options, nullptr, problem.progress, nullptr);
}

// Trains approximators from different seeds, keeps them in a pool sorted by error and averages the
// best few. A first batch is trained in parallel; after that the pool grows by one approximator at
// a time, and the average is rebuilt after each, until the goal, the maximum, a stop or too small
// a gain ends it.
class MultistartBagging {
 public:
  MultistartBagging(ApproximationProblemDefinition& problem, const std::shared_ptr<SomeFunction>& initial)
      : problem_(problem),
        scale_(hda_options::ReportErrorScale.readAndValidate(problem.options)),
        level_(encoding_options::trainingLogLevel().readAndValidate(problem.options)),
        max_(hda_options::MultistartMax.readAndValidate(problem.options)),
        min_(hda_options::MultistartMin.readAndValidate(problem.options)),
        phase_(hda_options::CurrentBoostingStageIndex.readAndValidate(problem.options)),
        log_(problem.progress ? problem.progress->rootLog() : nullptr),
        sink_(problem.progress ? problem.progress->rootProgress() : nullptr) {
    // A given initial approximator takes number 0, so train starts the parallel batch at number 1.
    // Its error needs scale_, which the initialiser list has set by now.
    if (initial) {
      const double e = scaledError(*initial, problem_);
      pool_.emplace(Key{e, 0}, initial);
      memberLine(1, e);
    }
  }

  // The caller owns the returned function. The result is null when no training produced an
  // approximator.
  SomeFunction* train(opt::OptionsMap& results, bool applySeedValue) {
    const double goal = hda_options::GoalError.readAndValidate(problem_.options);
    // An initial approximator that already meets the goal is cloned at once, before any seed is
    // drawn, so the problem's generator does not advance.
    if (!pool_.empty() && goal >= pool_.begin()->first.error) {
      line((qv::toolbox::text::classicFormat(
                "RMSE/Std for the test dataset %g is less than or equal to the goal error %g") %
            pool_.begin()->first.error % goal)
               .str());
      return pool_.begin()->second->clone();
    }
    boost::random::uniform_int_distribution<int> draw(5489, 2147483647);
    seeds_.resize(static_cast<std::size_t>(max_));
    // All seeds are drawn up front on one thread, so the seed of an approximator depends on its
    // number alone and not on thread timing. The range excludes 0, which trainApproximator would
    // replace by a random seed.
    for (int& s : seeds_) s = draw(*problem_.generator);
    const int seed = to::SeedValue.readAndValidate(problem_.options);
    // The user's seed goes to number 0 only, so it has an effect only when no initial approximator
    // holds that number.
    if (applySeedValue && seed != 0) seeds_[0] = seed;

    // When the maximum allows more than the minimum, one extra approximator is trained along with
    // the batch, in case it is needed. With minimum 3, maximum 10 and an initial one, t = 1 and x
    // = 1, so count = 3 and numbers 1, 2 and 3 are trained, number 3 being the extra.
    const int t = static_cast<int>(pool_.size()), x = min_ < max_ ? 1 : 0;
    const int count = min_ + x - t;
    if (count > 0)
      toolbox::parallel::iterateOver(
          count, [&](int64_t j) { trainPoolMember(t + static_cast<int>(j), goal); }, 2);

    status("Building optimal tuple of approximators...");
    // The guard writes to the shared options, so it is created only after the parallel batch,
    // whose workers copy those options.
    MultistartIterationGuard guard(problem_, max_);
    double E = 0.0;
    std::unique_ptr<WeightedAccumulator> tuple(buildOptimalTuple(E, goal));
    if (!tuple) return nullptr;
    double best = E;
    // k is the number of the next approximator to add; it starts at min_, the number of the extra
    // one.
    int k = min_;
    for (;;) {
      status((qv::toolbox::text::classicFormat(
                  "RMSE/Std of tuple of %d bagged approximators for the whole training dataset: %g") %
              tuple->terms().size() % E)
                 .str());
      if (E <= goal || stop_) break;
      // A stop request leaves the loop with the tuple built so far, which is still returned.
      if (problem_.progress && !problem_.progress->watch(true)) break;
      // The extra approximator joins the pool first, without new training. If it was skipped or
      // failed, number k is trained below instead.
      if (speculative_) {
        pool_.emplace(speculative_->first, speculative_->second);
        memberLine(speculative_->first.index + 1, speculative_->first.error);
        speculative_.reset();
      } else {
        if (k >= max_) break;
        problem_.options[hda_options::CurrentMultistartIteration.name()] = opt::OptionValue(k);
        reportStage(k + 1);
        opt::OptionsMap scratch;
        std::shared_ptr<SomeFunction> f(trainApproximator(problem_, scratch, seeds_[static_cast<std::size_t>(k)]));
        if (f) {
          const double e = scaledError(*f, problem_);
          pool_.emplace(Key{e, k}, f);
          memberLine(k + 1, e);
        }
      }
      ++k;
      double next = 0.0;
      std::unique_ptr<WeightedAccumulator> candidate(buildOptimalTuple(next, goal));
      // The gain has to beat a factor: at 1.05 a best error of 0.21 requires a new one below 0.2.
      // A candidate that falls short is dropped and the previous tuple stays. A failed training
      // leaves the pool unchanged and the error equal, which ends the loop for a factor of 1 or
      // more.
      if (!candidate || best <= next * hda_options::MinMultiImprove.readAndValidate(problem_.options)) break;
      tuple = std::move(candidate);
      E = next;
      best = next;
    }
    const int n = static_cast<int>(tuple->terms().size());
    line((qv::toolbox::text::classicFormat("Optimal bagged approximators tuple size is %d") % n).str());
    if (goal >= best)
      line((qv::toolbox::text::classicFormat(
                "RMSE/Std for the test dataset %g is less than or equal to the goal error %g") %
            best % goal)
               .str());
    results[to::MultistartTupleSize.name()] = opt::OptionValue(n);
    results[to::OptimalError.name()] = opt::OptionValue(best);
    // An average of one is unwrapped, so the caller gets a copy of the plain approximator.
    if (n == 1) return tuple->getElementFunction(0).clone();
    return tuple.release();
  }

 private:
  // Ascending error; equal errors by the approximator number.
  struct Key {
    double error;
    int index;
    // Without the number as tie-breaker the map would treat two approximators of equal error as
    // one key and drop the second.
    bool operator<(const Key& o) const { return error < o.error || (error == o.error && index < o.index); }
  };

  // The scale puts errors in the units in which the goal is compared, so unscaled values must not
  // be mixed with pool keys.
  double scaledError(const SomeFunction& f, const ApproximationProblemDefinition& p) const {
    return calculateModelError(f, p.samples.wholeSample) * scale_;
  }

  static SomeFunction* trainApproximator(const ApproximationProblemDefinition& source, opt::OptionsMap& results,
                                         int seed) {
    ApproximationProblemDefinition copy = workerCopy(source);
    // The source stays untouched: generator and results belong to the local copy, and a seed of 0
    // asks for a fresh random one.
    copy.generator = std::make_shared<random_generator>(seed != 0 ? static_cast<uint32_t>(seed) : randomSeed());
    SomeFunction* f = trainBasicApproximator(copy);
    copyResults(copy.results, results);
    return f;
  }

  void trainPoolMember(int i, double goal) {
    const bool speculative = min_ < max_ && i == min_;
    // The extra approximator is not needed once a member meets the goal, since that member alone
    // then forms the tuple and ends the loop in train.
    if (stop_ || (speculative && goalReached_)) return;
    ApproximationProblemDefinition P = workerCopy(problem_);
    MultistartIterationGuard guard(P, max_);
    P.options[hda_options::CurrentMultistartIteration.name()] = opt::OptionValue(i);
    reportStage(i + 1);
    opt::OptionsMap scratch;
    std::shared_ptr<SomeFunction> f(trainApproximator(P, scratch, seeds_[static_cast<std::size_t>(i)]));
    if (f) {
      const double e = scaledError(*f, P);
      if (e <= goal) goalReached_ = true;
      if (speculative) {
        // No lock is taken because only the call with i == min_ writes here, and train reads it
        // after the batch.
        speculative_.emplace(Key{e, i}, f);
      } else {
        std::lock_guard<std::mutex> lock(mutex_);
        pool_.emplace(Key{e, i}, f);
      }
      memberLine(i + 1, e);
    }
    // The stop is polled after the member is stored, so finished work is kept; members not yet
    // started then return at once.
    if (P.progress && !P.progress->watch(true)) stop_ = true;
  }

  // Greedy search: averages the best one, two, three and so on in order of error and stops at the
  // first that gains too little. With errors 0.10, 0.12 and 0.20 and a factor of 1, the pair is
  // kept only if its average scores below 0.10; otherwise the third is never tried.
  WeightedAccumulator* buildOptimalTuple(double& tupleError, double goal) const {
    if (pool_.empty()) return nullptr;
    const double m1 = hda_options::MinSetImprove.readAndValidate(problem_.options);
    auto it = pool_.begin();
    WeightedAccumulator::Models list{it->second};
    std::unique_ptr<WeightedAccumulator> result(WeightedAccumulator::createAverage(list));
    tupleError = it->first.error;
    for (++it; it != pool_.end() && goal < tupleError; ++it) {
      list.push_back(it->second);
      std::unique_ptr<WeightedAccumulator> T(WeightedAccumulator::createAverage(list));
      const double e = calculateModelError(*T, problem_.samples.wholeSample);
      // The model error is unscaled while tupleError is scaled, hence the product with scale_
      // before both are compared.
      if (tupleError <= e * scale_ * m1) break;
      tupleError = e * scale_;
      result = std::move(T);
    }
    return result.release();
  }

  void reportStage(int number) {
    // With minimum 3 and maximum 10, number 2 is reported as "#2 of 3...10" and number 4 as "#4
    // (max 10)".
    if (log_)
      log_->log(
          level_,
          (min_ < number ? (qv::toolbox::text::classicFormat("Bagging stage: training approximator #%1% (max %2%)") %
                            number % max_)
                         : (qv::toolbox::text::classicFormat("Bagging stage: training approximator #%1% of %2%...%3%") %
                            number % min_ % max_))
              .str()
              .c_str());
    if (sink_) {
      const std::string text =
          phase_ < 0
              ? (qv::toolbox::text::classicFormat("Training approximator #%d") % number).str()
              : (qv::toolbox::text::classicFormat("Training approximator #%d of phase #%d") % number % phase_).str();
      sink_->setStatus(text.c_str());
    }
  }

  void memberLine(int number, double error) {
    line((qv::toolbox::text::classicFormat("RMSE/Std of approximator #%1$d for the whole dataset is %2$.8g") % number %
          error)
             .str());
  }
  void line(const std::string& text) {
    if (log_) log_->log(level_, text.c_str());
  }
  void status(const std::string& text) {
    line(text);
    if (sink_) sink_->setStatus(text.c_str());
  }

  ApproximationProblemDefinition& problem_;
  const double scale_;
  const vex::qx::ILog::ELogLevel level_;
  const int max_, min_, phase_;
  vex::qx::ILog* log_;
  vex::qx::IProgress* sink_;
  std::map<Key, std::shared_ptr<SomeFunction>> pool_;
  std::optional<std::pair<Key, std::shared_ptr<SomeFunction>>> speculative_;
  std::vector<int> seeds_;
  std::mutex mutex_;
  // Workers set and read both flags without holding the mutex, so they have to be atomic.
  std::atomic<bool> stop_{false};
  std::atomic<bool> goalReached_{false};
};

}  // namespace

bool baggingApplies(const opt::OptionsMap& options) {
  // Bagging needs at least one sigmoid or radial-basis function and a maximum above 1, which also
  // ensures that seeds_ has an element 0.
  return hda_options::NumberOfSimpleSigmoids.readAndValidate(options) +
                 hda_options::NumberOfRBF.readAndValidate(options) !=
             0 &&
         hda_options::MultistartMax.readAndValidate(options) > 1;
}

// The caller owns the result on each path. Without bagging an initial approximator is cloned
// rather than trained again, and only without one is a single approximator trained on the problem
// itself.
SomeFunction* createBaggedApproximator(ApproximationProblemDefinition& problem,
                                       const std::shared_ptr<SomeFunction>& initial, bool applySeedValue) {
  if (baggingApplies(problem.options)) {
    MultistartBagging bagging(problem, initial);
    return bagging.train(problem.results, applySeedValue);
  }
  if (initial) return initial->clone();
  return trainBasicApproximator(problem);
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
