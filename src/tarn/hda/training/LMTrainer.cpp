// Log lines of the HP-algorithm phase results.

#include "tarn/hda/training/LMTrainer.h"

#include "linalg/Kernels.h"
#include "tarn/hda/BasicApproximator.h"
#include "tarn/hda/RBFCollection.h"
#include "tarn/hda/training/LinearRegressionTrainer.h"
#include "tarn/hda/training/RBFCollectionFactory.h"
#include "tarn/hda/training/TrainReports.h"
#include "tarn/hda/training/TrustRegion.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/train/framework/HDAOptions.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

namespace ex = ::qv::toolbox::exception;
namespace opt = ::qv::toolbox::options;
using linalg::Matrix;
using linalg::Vector;

// Alternates a trust-region step on the design's inner parameters with a linear fit of the output
// layer. Steps are accepted by training error, but the model kept is the one with the lowest
// validation error; it is put back after the loop, however the loop ended.
int LinearRegressionTrainer::trainHPAlgorithm(opt::OptionsMap& outputs) {
  namespace to = training_options;
  const opt::OptionsMap& options = problem_.options;
  const int maxIterations = hda_options::LMMaxIterations.readAndValidate(options);
  const int maxFailures = readLMMaxConsequentFailures(options);
  const double goal = scaleGoalError(hda_options::GoalError.readAndValidate(options), problem_);
  const int firstIteration = hda_options::LMFirstIterationNumber.readAndValidate(options);
  const std::string process = hda_options::LMTrainProcessName.readAndValidate(options);
  const double minStep = hda_options::HpMinDelta.readAndValidate(options);
  LearningSpeedMonitor monitor(hda_options::HpLearningSpeed.readAndValidate(options), 50);
  PhaseReporter reporter(problem_.progress, hda_options::LMProgressReportsTimeout.readAndValidate(options));
  vex::qx::ILog* log = problem_.progress ? problem_.progress->rootLog() : nullptr;
  // Reads the LMApplied entry of outputs, so that entry must be written before this is called.
  const auto closing = [&](int result, const std::string& failure, double finalError) {
    reporter.finish(failure, LMTrainer::ReportTrainResult(result, options, finalError));
    if (!log) return;
    const std::string text =
        opt::valueAs<bool>(outputs.at(to::LMApplied.name()))
            ? (qv::toolbox::text::classicFormat(
                   "HP-algorithm training complete | optimal RMSE/Std for the test dataset is %-15g") %
               finalError)
                  .str()
            : std::string("HP-algorithm training can't improve train error");
    log->log(vex::qx::ILog::Debug, text.c_str());
  };

  BasicApproximator& model = view();
  auto* inner = dynamic_cast<SomeFunctionTunableParameters*>(design_.get());
  // A design without tunable parameters leaves just the linear layer to fit; this counts as one
  // iteration and as not applied.
  if (!inner || inner->tunableParametersCount() == 0) {
    refit();
    const double finalError = reportedValidationError();
    outputs[to::LMTrainOptimalError.name()] = opt::OptionValue(finalError);
    outputs[to::LMTrainIterationsPerformed.name()] = opt::OptionValue(1);
    outputs[to::LMApplied.name()] = opt::OptionValue(false);
    closing(LMTrainer::NothingToTune, std::string(), finalError);
    return LMTrainer::NothingToTune;
  }
  if (log) log->log(vex::qx::ILog::Debug, "HP-algorithm optimization started");

  const int64_t n = inner->tunableParametersCount(), p = design_->sizeF();
  TargetErrorType bestType = targetErrorType_;
  double bestLevel = regularizationLevel_;
  // Taken before the try block, so that a failure in the first refit still leaves parameters to
  // restore.
  std::vector<double> best(static_cast<std::size_t>(model.tunableParametersCount()));
  model.readAllParameters(best.data(), 1);
  outputs[to::LMApplied.name()] = opt::OptionValue(false);
  int result = LMTrainer::InsufficientResources;
  int i = 1;
  std::string failure;
  try {
    Matrix Q;
    double eTrain = refit(true, &Q);
    // The starting point after the refit is the first candidate for the best model; without a
    // later improvement it is the one restored.
    model.readAllParameters(best.data(), 1);
    double bestError = calculateCurrentError(Validation);
    outputs[to::LMTrainIterationsPerformed.name()] = opt::OptionValue(0);
    outputs[to::LMTrainOptimalError.name()] = opt::OptionValue(bestError);
    const RBFCollection* rbf = findRBFCollection(design_.get());
    TrustRegion region(problem_, model);
    double radius = hda_options::TRDelta0.readAndValidate(problem_.options);
    const double ny = static_cast<double>(model.sizeF());
    Vector u(n), s;
    inner->readAllParameters(u.data, 1);
    int failures = 0;
    const Matrix none;
    // Writes u + s into the design, fits the layer at the current level and measures it.
    const auto trial = [&]() {
      // u is left alone here, so repeated trials with a shorter s start from the same point and a
      // rejected step can be undone.
      Vector theta(n);
      for (int64_t k = 0; k < n; ++k) theta[k] = u[k] + s[k];
      inner->writeAllParameters(theta.data, 1);
      initTrainRegressors();
      trainRegressors_->calc(regularizationLevel_, weights_, bias_);
      return calculateCurrentError(Training);
    };
    for (;; ++i) {
      if (i > maxIterations) {
        result = LMTrainer::IterationLimit;
        break;
      }
      // The level is a decimal exponent: -3 stands for a factor of 0.001.
      const bool conditioned = trainRegressors_->checkConditionality(std::pow(10.0, regularizationLevel_));
      // Q is handed over just when the fit is well conditioned and Q has one row more than the
      // design has outputs; otherwise an empty matrix takes its place.
      region.calculateHessian(conditioned && Q.rows == p + 1 ? Q : none, currentTrainValues());
      const bool restricted = region.calculateStep(radius, s);
      double E = trial();
      bool accepted = true;
      double current = 0;
      if (E > eTrain) {
        // Halves the step until the training error no longer exceeds the old one, at most 20
        // times, which leaves about a millionth of the step.
        for (int h = 0; h < 20 && E > eTrain; ++h) {
          for (int64_t k = 0; k < n; ++k) s[k] /= 2;
          E = trial();
        }
        // An error merely equal to the old one after halving is treated as a failure, although an
        // equal error on the first trial is accepted.
        if (E < eTrain) {
          // The radius falls to no less than 0.8 of itself, even when the accepted step is much
          // shorter.
          radius = std::max(0.8 * radius, linalg::cblas_dnrm2(s));
        } else {
          // The old inner parameters are written back and the layer is fitted again. Setting
          // current to bestError makes the comparison below count this iteration as a failure.
          accepted = false;
          radius *= 0.2;
          inner->writeAllParameters(u.data, 1);
          initTrainRegressors();
          trainRegressors_->calc(regularizationLevel_, weights_, bias_);
          current = bestError;
        }
      } else {
        const double predicted = region.predictedDecrease(s);
        // The product is the drop in squared error, eTrain² - E², times the output count. If it is
        // under a tenth of the predicted drop, the radius shrinks: with radius 1 and a step of
        // norm 1 it becomes (0.2 + 0.8) / 2 = 0.5. Otherwise it grows, provided that the radius
        // had restricted the step.
        if ((eTrain - E) * (eTrain + E) * ny / predicted < 0.1)
          radius = (0.2 * linalg::cblas_dnrm2(s) + 0.8 * radius) / 2;
        else if (restricted)
          radius *= 1.5;
      }
      double monitored = eTrain;
      if (accepted) {
        // The accepted point becomes the base of the next step, and the refit renews both the
        // training error and Q.
        inner->readAllParameters(u.data, 1);
        eTrain = refit(false, &Q);
        monitored = eTrain;
        if (rbf) {
          Vector widths = rbf->widths();
          // When the adjustment returns true, u and the fit are renewed so that the next step
          // starts from the adjusted design. The speed monitor still gets the error from before
          // it.
          if (RBFCollectionFactory::adjustKernelWidths(problem_.samples.trainSample.inputs, rbf->centres(), widths)) {
            inner->readAllParameters(u.data, 1);
            eTrain = refit(true, &Q);
          }
        }
        current = calculateCurrentError(Validation);
      }
      reporter.iteration(firstIteration + i, process, current, std::min(current, bestError));
      if (current < bestError) {
        // The level and error type are stored with the parameters, because a later refit may
        // change them.
        model.readAllParameters(best.data(), 1);
        bestError = current;
        outputs[to::LMApplied.name()] = opt::OptionValue(true);
        bestType = targetErrorType_;
        bestLevel = regularizationLevel_;
        if (bestError < goal) {
          result = LMTrainer::GoalReached;
          break;
        }
        // Failures must be consecutive to reach the limit, so an improvement starts the count
        // again.
        failures = 0;
      } else if (++failures >= maxFailures) {
        result = LMTrainer::FailureLimit;
        break;
      }
      if (!monitor.push(monitored)) {
        result = LMTrainer::SlowLearning;
        break;
      }
      // s is the step after any halving, so a step cut down many times can end the loop here.
      if (region.stepNorm(s) < minStep) {
        result = LMTrainer::SmallCorrection;
        break;
      }
      if (problem_.progress && !problem_.progress->watch(false)) {
        result = problem_.progress->interrupted() ? LMTrainer::StoppedByUser : LMTrainer::Timeout;
        break;
      }
    }
  } catch (const TrustRegion::RegularizationOverflow&) {
    // The failure text stays empty, so this ends as a regular stop with its own result line.
    result = LMTrainer::RegularizationOverflow;
  } catch (const std::bad_alloc&) {
    result = LMTrainer::InsufficientResources;
    failure = "Can't use HP-algorithm: low memory";
  } catch (const std::exception& e) {
    result = LMTrainer::InsufficientResources;
    failure = phaseFailure("Can't use HP-algorithm", e);
  }
  // Runs after a normal stop and after a caught exception alike; the error reported below
  // therefore belongs to the restored model.
  model.writeAllParameters(best.data(), 1);
  targetErrorType_ = bestType;
  regularizationLevel_ = bestLevel;
  const double finalError = reportedValidationError();
  outputs[to::LMTrainOptimalError.name()] = opt::OptionValue(finalError);
  outputs[to::LMTrainIterationsPerformed.name()] = opt::OptionValue(i);
  closing(result, failure, finalError);
  return result;
}

// Results 0 to 5 go to the shared reporter, and value is used just for them. The range test relies
// on StoppedByUser to NothingToTune staying contiguous in the enumeration, so a new result must
// not be inserted among them without extending that reporter.
std::string LMTrainer::ReportTrainResult(int result, const toolbox::options::OptionsMap& options, double value) {
  std::string text;
  if (result >= StoppedByUser && result <= NothingToTune) {
    reportCommonTrainResult(result, hda_options::LMMaxIterations.readAndValidate(options),
                            LinearRegressionTrainer::readLMMaxConsequentFailures(options),
                            hda_options::GoalError.readAndValidate(options), value, text);
    return text;
  }
  switch (result) {
    case Disabled:
      return "HP-algorithm has been disabled by user";
    case TooManyInputsAndOutputs:
      return (qv::toolbox::text::classicFormat(
                  "HP-algorithm hasn't been applied: the sum of the input and output vectors' dimension is above %d") %
              hda_options::LMMaxXYDimension.readAndValidate(options))
          .str();
    case ReducedHessianTooSmall:
      return "HP-algorithm hasn't been applied: the ratio of computational complexities of usual training algorithm "
             "and HP-algorithm is below the specified threshold";
    case InsufficientResources:
      return "HP-algorithm stopped: there are no sufficient computational resources";
    case SmallCorrection:
      return "HP-algorithm stopped: the norm of the function's parameters correction is below the specified threshold";
    case SlowLearning:
      return "HP-algorithm stopped: the average decrease of approximation error during the iterations is below the "
             "specified threshold";
    case NoSignificantGain:
      return "The usage of HP-algorithm during the selection of the complexity p does not give additional significant "
             "decrease of the approximation error";
    case TooManyParameters:
      return (qv::toolbox::text::classicFormat(
                  "HP-algorithm hasn't been applied: the number of internal procedure parameters is above %d") %
              hda_options::LMMaxParametersLength.readAndValidate(options))
          .str();
    case RegularizationOverflow:
      return "HP-algorithm stopped: the Hessian regularization factor overflow";
    default: {
      ex::UnknownEnumerator e;
      QV_THROW(e << ex::ErrName("LM model training phase result") << ex::ErrValue(std::to_string(result)));
    }
  }
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
