// The basic approximator factory: the initial pool, its pruning and the training of the
// selected model.

#include "tarn/hda/training/BasicApproximatorFactory.h"

#include "tarn/common/output/ConcatenatedFunction.h"
#include "tarn/hda/BasicApproximator.h"
#include "tarn/hda/BasicSigmoidsCollection.h"
#include "tarn/hda/LinearFunctionsCollection.h"
#include "tarn/hda/RBFCollection.h"
#include "tarn/hda/training/LMTrainer.h"
#include "tarn/hda/training/LinearRegressionTrainer.h"
#include "tarn/hda/training/RBFCollectionFactory.h"
#include "tarn/hda/training/RPROPTrainer.h"
#include "tarn/hda/training/RegressorsMatrix.h"
#include "tarn/hda/training/ResponseSurfaceTrainer.h"
#include "tarn/model/Random.h"
#include "tarn/train/framework/HDAOptions.h"
#include "tarn/train/framework/RSMOptions.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cmath>
#include <limits>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

namespace opt = ::qv::toolbox::options;
namespace to = training_options;

namespace {

// Builds an approximator by tuning a pool of kernel collections, pruning their outputs and fitting
// a model over the survivors. The factory's state is pool_ and selection_, which holds one flag
// per output of the pool members, laid end to end in pool order; steps that change one must keep
// the other in line. trainBasicApproximator sets the order: createInitialPool, optimizePool,
// trainSelectedModel. A stop in the first step skips pruning and further inner tuning, and a model
// is still fitted over what the pool has selected.
void debugLine(const ApproximationProblemDefinition& problem, const std::string& text) {
  vex::qx::ILog* log = problem.progress ? problem.progress->rootLog() : nullptr;
  if (log) log->log(vex::qx::ILog::Debug, text.c_str());
}

// These LMTrainer codes are also tested against RPROP results, so both trainers must share their
// values. Reaching the goal error ends training just as a user's stop or a timeout does.
bool endsTraining(int result) {
  return result == LMTrainer::StoppedByUser || result == LMTrainer::Timeout || result == LMTrainer::GoalReached;
}

const char* tagOf(const SomeFunction& f) {
  if (dynamic_cast<const BasicSigmoidsCollection*>(&f)) return "SBF";
  if (dynamic_cast<const RBFCollection*>(&f)) return "RBF";
  if (dynamic_cast<const LinearFunctionsCollection*>(&f)) return "LBF";
  return "?";
}

// The problem's whole sample as its training part too.
ApproximationProblemDefinition wholeAsTraining(const ApproximationProblemDefinition& problem) {
  SplittedDataset s = problem.samples;
  s.trainSample = s.wholeSample;
  return ApproximationProblemDefinition(s, problem.options, problem.generator, problem.progress, problem.matrixCache);
}

Sample withoutSupplementary(const Sample& s) { return Sample{s.inputs, s.outputs, {}}; }

}  // namespace

// Tunes with RPROP first and the HP algorithm second. True means that the whole training should
// end, false that the caller may go on. The error comes from RPROP and is replaced only if the
// second phase reports that it was applied.
bool tunePhases(LinearRegressionTrainer& trainer, const ApproximationProblemDefinition& problem, const std::string& tag,
                double& error) {
  opt::OptionsMap outputs;
  const int r1 = trainer.trainRPROP(0, outputs);
  error = opt::valueAs<double>(outputs.at(to::RPROPTrainOptimalError.name()));
  if (endsTraining(r1)) return true;
  if (r1 == RPROPTrainer::NothingToTune) return false;
  int32_t code = 0;
  // An inapplicable second phase is not a stop: the reason is logged, and the RPROP result and its
  // error stand.
  if (!trainer.checkHPAlgorithmApplicability(code)) {
    debugLine(problem, LMTrainer::ReportTrainResult(code, trainer.options(), error));
    return false;
  }
  // This is a reference to the trainer's own options, so the entries set here reach
  // trainHPAlgorithm. Iteration numbers carry on from RPROP: after 30 iterations the value passed
  // is 30.
  opt::OptionsMap& options = trainer.options();
  options[hda_options::LMTrainProcessName.name()] = opt::OptionValue(
      tag.empty() ? std::string("(HP)") : (qv::toolbox::text::classicFormat("(%s,%s)") % tag % "HP").str());
  options[hda_options::LMFirstIterationNumber.name()] = outputs.at(to::RPROPTrainIterationsPerformed.name());
  const int r2 = trainer.trainHPAlgorithm(outputs);
  if (opt::valueAs<bool>(outputs.at(to::LMApplied.name())))
    error = opt::valueAs<double>(outputs.at(to::LMTrainOptimalError.name()));
  return endsTraining(r2);
}

BasicApproximatorFactory::BasicApproximatorFactory(ApproximationProblemDefinition& problem)
    : problem_(problem), bestError_(std::numeric_limits<double>::infinity()) {}

// Keeps the flags of the best member alone set, so the selection is usable even if pruning is
// skipped. With errors 0.4, 0.2 and 0.3 in turn, the second member clears the first one's flags
// and sets its own, and the third is appended unselected. A tie keeps the earlier member, and a
// NaN error does not win.
void BasicApproximatorFactory::addToPool(const std::shared_ptr<SomeFunction>& function, double error) {
  if (!function) return;
  pool_.push_back(function);
  const bool best = error < bestError_;
  if (best) {
    bestError_ = error;
    std::fill(selection_.begin(), selection_.end(), false);
  }
  selection_.insert(selection_.end(), static_cast<std::size_t>(function->sizeF()), best);
}

// Selects every output, because the functions passed in come from a model that was already pruned.
// bestError_ is left as it was.
void BasicApproximatorFactory::resetPool(const std::vector<std::shared_ptr<SomeFunction>>& functions) {
  pool_ = functions;
  std::size_t outputs = 0;
  for (const auto& f : pool_) outputs += static_cast<std::size_t>(f->sizeF());
  selection_.assign(outputs, true);
}

// Tunes each enabled kind separately. False covers a stop, a reached goal and a collection or
// approximator that could not be made; members added before that stay in the pool. With no kind
// enabled the result is true and the pool is empty.
bool BasicApproximatorFactory::createInitialPool(ApproximationProblemDefinition& problem) {
  const opt::OptionsMap& options = problem.options;
  struct Kind {
    const char* tag;
    const char* word;
    bool enabled;
  };
  const int sigmoids = hda_options::NumberOfSimpleSigmoids.readAndValidate(options);
  const int rbf = hda_options::NumberOfRBF.readAndValidate(options);
  const Kind kinds[] = {{"SBF", "sigmoid", sigmoids > 0},
                        {"RBF", "RBF", rbf > 0},
                        {"LBF", "linear", hda_options::UseLinearFunctions.readAndValidate(options)}};
  for (const Kind& kind : kinds) {
    if (!kind.enabled) continue;
    debugLine(problem, (qv::toolbox::text::classicFormat("Selecting %s kernels for initial pool") % kind.word).str());
    ApproximationProblemDefinition copy(problem);
    const Sample& train = copy.samples.trainSample;
    std::shared_ptr<SomeFunction> collection;
    if (kind.tag[0] == 'S')
      collection.reset(BasicSigmoidsCollection::createInitialSigmoids(train.inputs, sigmoids, copy.generator.get()));
    else if (kind.tag[0] == 'R')
      collection.reset(RBFCollectionFactory::create(copy, rbf));
    else
      collection.reset(LinearFunctionsCollection::create(train.inputs.cols));
    if (!collection) return false;
    copy.options[hda_options::RPROPTrainProcessName.name()] =
        opt::OptionValue((qv::toolbox::text::classicFormat("(%s)") % kind.tag).str());
    LinearRegressionTrainer trainer(copy, collection, false);
    double error = std::numeric_limits<double>::quiet_NaN();
    const bool stop = tunePhases(trainer, copy, kind.tag, error);
    std::unique_ptr<BasicApproximator> trained(trainer.createApproximator());
    if (!trained) return false;
    // The member is added before the stop is acted on, so its tuning is not lost. Its output layer
    // is dropped, since trainSelectedModel fits a new one over the selected outputs.
    addToPool(trained->regressors(), error);
    if (stop) return false;
  }
  return true;
}

void BasicApproximatorFactory::optimizePool(ApproximationProblemDefinition& problem, bool noValidation) {
  if (hda_options::DontOptimizeInitialModel.readAndValidate(problem.options)) {
    // Without pruning all members take part, so the flags that addToPool left on the best member
    // alone must be overwritten.
    selection_.assign(selection_.size(), true);
    return;
  }
  debugLine(problem, "Optimizing kernels pool");
  // Joining the members in pool order makes output k of the joined function correspond to flag k
  // of selection_.
  const std::unique_ptr<SomeFunction> joined(ConcatenatedFunction::create(pool_));
  const int64_t count = static_cast<int64_t>(selection_.size());
  if (noValidation) {
    RegressorsMatrix statistics(problem.samples.wholeSample, count, *problem.matrixCache, problem.options,
                                problem.generator);
    statistics.init(RegressorsMatrix::Centered, *joined, nullptr);
    statistics.optimizeModel(selection_, nullptr, problem.progress);
  } else {
    RegressorsMatrix train(problem.samples.trainSample, count, *problem.matrixCache, problem.options,
                           problem.generator);
    RegressorsMatrix test(problem.samples.testSample, count, *problem.matrixCache, problem.options, problem.generator);
    train.init(RegressorsMatrix::Centered, *joined, nullptr);
    // The test matrix is initialised from the training one, so train.init has to come first.
    test.init(RegressorsMatrix::Centered, *joined, &train);
    train.optimizeModel(selection_, &test, problem.progress);
  }
  std::string line = "Optimal model: ";
  std::size_t index = 0;
  // index is not reset between members because the flags lie end to end. Keeping 3 sigmoids, 1
  // radial function and 2 linear ones logs "Optimal model: SBF 3/RBF 1/LBF 2".
  for (std::size_t m = 0; m < pool_.size(); ++m) {
    int64_t kept = 0;
    for (int64_t o = 0; o < pool_[m]->sizeF(); ++o, ++index) kept += selection_[index] ? 1 : 0;
    line += (qv::toolbox::text::classicFormat("%s%s %d") % (m ? "/" : "") % tagOf(*pool_[m]) % kept).str();
  }
  debugLine(problem, line);
}

// Trains on the problem passed in but reports the surface type, error and regularization to
// problem_, the one given at construction; the two differ for the linear and unweighted copies. An
// empty selection yields a constant model.
SomeFunction* BasicApproximatorFactory::trainSelectedModel(ApproximationProblemDefinition& problem, bool trainInner,
                                                           bool smooth) {
  const std::shared_ptr<SomeFunction> selected(applyOptimalModel(pool_, selection_));
  if (!selected) {
    problem_.results[rsm_options::SurfaceType.name()] = opt::OptionValue(std::string("constant"));
    return createMeanBFC(problem_);
  }
  reportSurfaceType(*selected, problem_.results);
  double err = std::numeric_limits<double>::quiet_NaN();
  std::unique_ptr<BasicApproximator> model;
  if (trainInner) {
    LinearRegressionTrainer trainer(problem, selected, false);
    tunePhases(trainer, problem, std::string(), err);
    // The trainer keeps the level as a decimal exponent: -3 is reported as 0.001.
    problem.results[to::BasicApproximatorRegularization.name()] =
        opt::OptionValue(std::pow(10.0, trainer.regularizationLevel()));
    model.reset(trainer.createApproximator());
  } else {
    model.reset(trainOutputLayer(problem, selected, &err));
  }
  problem_.results[to::OptimalError.name()] = opt::OptionValue(err);
  const auto it = problem.results.find(to::BasicApproximatorRegularization.name());
  problem_.results[to::BasicApproximatorRegularization.name()] =
      it != problem.results.end() ? it->second : opt::OptionValue(0.0);
  if (!smooth) return model.release();
  return withStaticSmoothing(problem, std::move(model));
}

SomeFunction* trainBasicApproximator(ApproximationProblemDefinition& problem) {
  const bool weighted = problem.samples.wholeSample.supplementary.weights.size > 0;
  std::unique_ptr<ApproximationProblemDefinition> unweighted;
  if (weighted) {
    SplittedDataset s = problem.samples;
    // Only the training and test parts lose their weights; the whole sample keeps them. The copy
    // gets its own generator, seeded by one draw from the problem's, so a weighted run takes one
    // more draw before the pool is built.
    s.trainSample = withoutSupplementary(s.trainSample);
    s.testSample = withoutSupplementary(s.testSample);
    uint32_t seed = (*problem.generator)();
    if (seed == 0) seed = randomSeed();
    unweighted.reset(new ApproximationProblemDefinition(s, problem.options, std::make_shared<random_generator>(seed),
                                                        problem.progress, problem.matrixCache));
  }
  BasicApproximatorFactory factory(problem);
  const bool stopped = !factory.createInitialPool(weighted ? *unweighted : problem);
  bool allLinear = !factory.pool().empty();
  for (const auto& f : factory.pool()) allLinear = allLinear && dynamic_cast<const LinearFunctionsCollection*>(f.get());
  std::unique_ptr<ApproximationProblemDefinition> linear;
  if (!stopped && !factory.pool().empty()) {
    if (allLinear) {
      // Linear functions have no inner parameters to tune, so pruning and the output layer use the
      // whole sample and no rows are held back.
      linear.reset(new ApproximationProblemDefinition(wholeAsTraining(problem)));
      factory.optimizePool(*linear, true);
    } else {
      factory.optimizePool(problem, false);
    }
  }
  std::unique_ptr<SomeFunction> model;
  if (linear) {
    linear->options[hda_options::RoughEstimateRegularization.name()] = opt::OptionValue(false);
    model.reset(factory.trainSelectedModel(*linear, false, true));
    // This must follow trainSelectedModel, which has just stored its own error in the same entry
    // through the factory's reference to problem.
    problem.results[to::OptimalError.name()] =
        opt::OptionValue(calculateRelativeError(*model, problem.samples.testSample, problem) *
                         hda_options::ReportErrorScale.readAndValidate(linear->options));
    const auto it = linear->results.find(to::BasicApproximatorRegularization.name());
    if (it != linear->results.end()) problem.results[to::BasicApproximatorRegularization.name()] = it->second;
  } else {
    bool preTrained = false;
    if (weighted && !stopped) {
      // With weights, the inner parameters are tuned on the unweighted parts and only the output
      // layer is then fitted with weights. The pool takes shared ownership of the tuned
      // regressors, so they outlive pre. If pre is not a BasicApproximator, the pool stays and the
      // weighted call below tunes it.
      std::unique_ptr<SomeFunction> pre(factory.trainSelectedModel(*unweighted, true, false));
      if (const auto* basic = dynamic_cast<const BasicApproximator*>(pre.get())) {
        const std::shared_ptr<SomeFunction>& regressors = basic->regressors();
        if (const auto* joined = dynamic_cast<const ConcatenatedFunction*>(regressors.get()))
          factory.resetPool(joined->components());
        else
          factory.resetPool({regressors});
        preTrained = true;
      }
    }
    // Inner tuning runs here for an unstopped training without pre-trained regressors; after a
    // stop or a pre-training just the output layer is fitted.
    model.reset(factory.trainSelectedModel(problem, !stopped && !preTrained, true));
  }
  reportPointsWeight((linear ? *linear : problem).samples.trainSample, problem.results);
  return model.release();
}

SomeFunction* trainLinearApproximator(ApproximationProblemDefinition& problem) {
  const Sample& whole = problem.samples.wholeSample;
  // Everything is fitted on the unsplit sample, with no pool, pruning or smoothing. Q is a local
  // problem, so the error and the weight report are written to the caller's results explicitly.
  ApproximationProblemDefinition Q(unsplitDataset(whole), problem.options, problem.generator, problem.progress,
                                   problem.matrixCache);
  const std::shared_ptr<SomeFunction> collection(LinearFunctionsCollection::create(whole.inputs.cols));
  double err = std::numeric_limits<double>::quiet_NaN();
  std::unique_ptr<SomeFunction> model(trainOutputLayer(Q, collection, &err));
  problem.results[to::OptimalError.name()] = opt::OptionValue(err);
  reportPointsWeight(whole, problem.results);
  return model.release();
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
