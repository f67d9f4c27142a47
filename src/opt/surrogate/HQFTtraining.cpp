// The hierarchical model's training: the driver, the level tuning, the level data and the
// merge of a new sample into the trained state.

#include "opt/common/LightDesignArchive.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptionsList.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "opt/surrogate/Coach.h"
#include "opt/surrogate/Correlator.h"
#include "opt/surrogate/FaureSequence.h"
#include "opt/surrogate/HQFTcoach.h"
#include "opt/surrogate/HQFTcoachProblem.h"
#include "opt/surrogate/HQFTparameters.h"
#include "opt/surrogate/HQFTpredictor.h"
#include "opt/surrogate/SurrogateParallel.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <sstream>
#include <vector>

namespace qx::opt {

namespace {

constexpr double kFltMax = 3.4028234663852886e38;
constexpr double kKernelThreshold = 1.1920928955078126e-11;
// Shared cut for values taken as zero: overlap entries, the norm of an output's uncertainties, and
// a tuned amplitude.
constexpr double kZero = 2.220446049250313e-12;

bool abnormal(const EnumWrapper<OptimizerStatusEnum>& status) { return abnormalTuningStatus(status); }

// Returns a column vector by value, so the result stays valid when the matrix is later resized or
// changed.
Eigen::VectorXd rowOf(const Eigen::MatrixXd& m, Eigen::Index i) { return m.row(i).transpose(); }

}  // namespace

// train calls this at its start and again on its failure paths, so state bound to one run's
// correlator does not outlive a failed run.
void HQFTcoach::clearRunData() {
  correlator_.reset();
  predictor_.reset();
  lowerBounds_.resize(0);
  upperBounds_.resize(0);
  parameterScales_.resize(0);
}

// Tunes the newest level of sigma, levels.back(), without writing to it; the caller stores the
// result. The point returned holds the M correlation parameters followed by the amplitude. It is
// empty when the length scale guess or the first solve fails or the user stops the first solve,
// and the caller tells failure by that size rather than by the status.
std::pair<EnumWrapper<OptimizerStatusEnum>, Eigen::VectorXd> HQFTcoach::trainLevel(
    std::shared_ptr<HQFTparameters> parameters, std::shared_ptr<HQFTparameters::Sigma> sigma,
    EnumWrapper<TrainModeEnum> mode) {
  using Result = std::pair<EnumWrapper<OptimizerStatusEnum>, Eigen::VectorXd>;
  const int M = correlator_->parametersCount();
  const Eigen::VectorXd& lo = lowerBounds_;
  const Eigen::VectorXd& hi = upperBounds_;
  // The guess below replaces only the first M entries; the amplitude after them starts from the
  // middle of its range and keeps its full bounds.
  Eigen::VectorXd x0 = (lo + hi) * 0.5;
  Eigen::VectorXd lower = lo, upper = hi;
  Eigen::VectorXd lowerGuess, upperGuess;
  const Eigen::VectorXd guess =
      guidedInitialGuess(parameters->inputs.get(), sigma->levels.back()->designs, &lowerGuess, &upperGuess);
  if (guess.size() != M) {
    logError(logger_, loggerData_, "Length scale estimation failed");
    return Result(INTERNAL_ERROR, Eigen::VectorXd());
  }
  x0.head(M) = guess;
  lower.head(M) = lowerGuess;
  upper.head(M) = upperGuess;
  // Clamps the guessed box into the global one. With global bounds [-2, 2] and a guess of [-3, 1],
  // the search runs over [-2, 1].
  lower = hi.cwiseMin(lo.cwiseMax(lower));
  upper = hi.cwiseMin(lo.cwiseMax(upper));
  auto problem = std::make_shared<HQFTcoachProblem>(parameters, sigma, correlator_, interruptor_, &lower, &upper, &x0,
                                                    &priorDistributionFactor_, mode.value() == TRAINING_FINE);
  const LoggerDataPtr child = loggerData_ ? LoggerData::create(loggerData_) : loggerData_;
  auto manager = std::make_shared<OptimizationManager>(options_, child, false, false);
  auto details = std::make_shared<OptimizationProblemDetails>(options_, loggerData_);
  details->setGlobalPhaseIntensity(0.0);
  details->setLocalSearchRequired(true);
  details->setBudgetMode(false);
  details->setStrictFeasibility(false);
  // The iteration limit is 10(M + 1) but at least 1000, then cut to 10000 and to the limit already
  // in the details. For M = 4 the wanted number is 1000, for M = 150 it is 1510.
  const long long wanted = std::max<long long>(10LL * (M + 1), 1000LL);
  details->setMaximalIterations(int(std::min<long long>({10000LL, (long long)details->maximalIterations(), wanted})));
  details->setProblemFlavor(OptimizationProblemFlavorEnum::QFT_INTERNAL_AUXILIARY_PROBLEM);
  details->setSmoothObjectives(true);
  details->setSmoothConstraints(true);
  OptimizationManager::ConvergenceStatus convergence = ConvergenceStatusEnum::NEED_TO_CONTINUE;
  // The first solve and the later restarts share this problem, manager and details; only the start
  // point changes between them.
  const auto solve = [&]() { return manager->solveProblem(problem, problem, details, &convergence, false, nullptr); };
  EnumWrapper<OptimizerStatusEnum> status = solve();
  const auto abnormalEnd = [&]() {
    logWarning(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Abnormal termination of HQFT internal task: %1% %2%") %
                   status.toString() % convergence.toString());
  };
  if (abnormal(status)) {
    abnormalEnd();
    return Result(status, Eigen::VectorXd());
  }
  if (status.value() == USER_TERMINATED) {
    logWarning(logger_, loggerData_, "Got user interrupt request");
    return Result(USER_TERMINATED, Eigen::VectorXd());
  }
  // From here x0 carries the first solve's best point, which also supplies the amplitude for the
  // restarts below.
  x0 = problem->bestPoint();
  if (mode.value() != TRAINING_CRUDE) return Result(status, x0);
  // Only crude training gets here. The number of extra starts grows with M up to a fixed cap: M =
  // 3 with a factor of 2 gives 6, unless the cap is lower.
  const int K = std::min(maximumPseudoRandomPoints_, int(std::nearbyint(double(M) * pseudoRandomFactor_)));
  Eigen::VectorXd best = x0;
  double bestValue = problem->bestValue();
  FaureSequence sequence(M, 0);
  bool interrupted = false;
  for (int k = 0; k < K; ++k) {
    Eigen::VectorXd u;
    sequence.nextPoint(u);
    // Spreads the starts over the narrowed box by scaling a quasi-random point of the unit cube.
    // The amplitude entry is not redrawn. x0 has to be written before restart() so that the new
    // solve can begin from it.
    x0.head(M) = (upper.head(M) - lower.head(M)).cwiseProduct(u) + lower.head(M);
    problem->restart();
    status = solve();
    if (abnormal(status)) {
      abnormalEnd();
      // A failed restart is only skipped, since a usable point from the first solve already
      // exists.
      continue;
    }
    if (status.value() == USER_TERMINATED) {
      logWarning(logger_, loggerData_, "Got user interrupt request");
      interrupted = true;
      break;
    }
    // Smaller is better, and a tie keeps the earlier point.
    if (bestValue > problem->bestValue()) {
      best = problem->bestPoint();
      bestValue = problem->bestValue();
    }
  }
  // An interrupt during the restarts still hands back the best point so far, so train logs the
  // status and goes on with it. An interrupt in the first solve returns no point and ends the
  // training.
  return Result(interrupted ? USER_TERMINATED : SUCCESS, best);
}

// Brings a level's derived data in line with its designs and the current sample. With keepKernel
// only the overlap is recomputed, which is enough when the sample has grown but the level's
// designs and parameters have not changed. Otherwise the kernel is factorized again, and the
// level's correlation parameters may be rescaled on the way. The parameters must be set and the
// designs must be valid sample columns. False means that the factorization failed.
bool HQFTcoach::updateLevelData(std::shared_ptr<HQFTparameters> parameters, std::shared_ptr<HQFTparametersLevel> level,
                                bool keepKernel) {
  const HQFTparameters& p = *parameters;
  HQFTparametersLevel& l = *level;
  const Eigen::MatrixXd& X = *p.inputs;
  const int n = p.sampleSize;
  const int m = int(l.designs.size());
  bool reduced = false;
  Eigen::MatrixXd G;
  for (;;) {
    G = Eigen::MatrixXd::Zero(n, m);
    const double* theta = l.correlationParameters.data();
    // One flat index runs over all pairs of sample point and design: with m = 3, index 7 is point
    // 2, design 1. Each index writes its own entry of G, so the workers need no lock.
    details::parallelFor((long long)n * m, int(X.rows()), [&](long long i) {
      const int point = int(i / m), j = int(i % m);
      G(point, j) = correlator_->evaluate(X.col(point).data(), X.col(l.designs[size_t(j)]).data(), theta);
    });
    if (keepKernel) break;
    Eigen::MatrixXd K(m, m);
    // The designs are themselves sample points, so the kernel rows are already in G and need no
    // new evaluations.
    for (int j = 0; j < m; ++j) K.row(j) = G.row(l.designs[size_t(j)]);
    const auto factor = factorizeKernel(K, logger_, loggerData_, kKernelThreshold, 10);
    if (!factor) {
      logError(logger_, loggerData_, "Failed to get next level kernel");
      return false;
    }
    l.transpositions = factor->transpositionsP();
    const Eigen::VectorXd D = factor->vectorD();
    l.inverseDiagonal = D.cwiseInverse();
    l.whitening = factor->matrixL().solve(Eigen::MatrixXd::Identity(m, m));
    // The ratio of the largest to the smallest pivot serves as the condition number.
    const double condition = D.maxCoeff() / D.minCoeff();
    if (!(condition > maximalConditioning_)) break;
    logDebug(logger_, loggerData_,
             qv::toolbox::text::classicFormat(
                 "Got too large condition number %1% of level kernel, attempting to ameliorate") %
                 condition);
    // The first remedy is tried once: shrink the correlation lengths in place and start over,
    // because G, the kernel and its factors all depend on them. If the scaling is refused or was
    // not enough, the pivots are limited instead.
    if (!reduced) {
      reduced = true;
      if (correlator_->scaleLengths(l.correlationParameters.data(), correlationLengthReductionFactor_)) continue;
    }
    // The smallest inverse pivot is 1/d_max, so this cap raises small pivots to d_max / limit.
    // With a limit of 100 and inverse pivots 1 and 1000, the second becomes 100 and the ratio
    // meets the limit.
    const double cap = l.inverseDiagonal.minCoeff() * maximalConditioning_;
    l.inverseDiagonal = l.inverseDiagonal.cwiseMin(cap);
    break;
  }
  // Tᵀ = K_ℓ⁻¹ Gᵀ = Pᵀ Wᵀ diag(d⁻¹) W P Gᵀ.
  Eigen::MatrixXd Tt = l.transpositions * G.transpose();
  // W is the inverse of a lower triangular factor and so lower triangular itself; the view skips
  // its zero half.
  Tt = l.whitening.triangularView<Eigen::Lower>() * Tt;
  Tt = l.inverseDiagonal.asDiagonal() * Tt;
  Tt = l.whitening.triangularView<Eigen::Lower>().transpose() * Tt;
  Tt = l.transpositions.transpose() * Tt;
  Eigen::SparseMatrix<double, Eigen::RowMajor, int> S(n, m);
  // Counting the kept entries per row first lets the sparse matrix reserve exact room. Both passes
  // must use the same cut, or the reservation would not match the insertions.
  std::vector<int> perRow(size_t(n), 0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < m; ++j) perRow[size_t(i)] += std::fabs(Tt(j, i)) > kZero ? 1 : 0;
  }
  S.reserve(perRow);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < m; ++j) {
      if (std::fabs(Tt(j, i)) > kZero) S.insert(i, j) = Tt(j, i);
    }
  }
  S.makeCompressed();
  l.overlap = std::move(S);
  return true;
}

// Merges a new sample into the trained state in place and appends to each output a level that is
// not tuned yet. Points already in the sample are matched by position and keep their stored
// outputs; the others are added as columns at the end. Returns the number of added points, or -1
// if level data or a total correlation matrix could not be rebuilt, by which time the state has
// already changed.
int HQFTcoach::updateSample(std::shared_ptr<HQFTparameters> parameters, std::shared_ptr<Eigen::MatrixXd> newInputs,
                            std::shared_ptr<Eigen::MatrixXd> newOutputs,
                            std::shared_ptr<Eigen::MatrixXd> newUncertainties) {
  HQFTparameters& p = *parameters;
  const int n0 = p.sampleSize;
  const int d = int(p.inputs->rows());
  const int outs = int(newOutputs->rows());
  LightDesignArchive archive(d, 100000, 1000);
  for (int i = 0; i < n0 && archive.size() < archive.capacity(); ++i) {
    // The sample index travels as the entry's single function value, so that a lookup by position
    // gives it back.
    DesignArchiveEntry entry(p.inputs->col(i), Eigen::VectorXd::Constant(1, double(i)), Eigen::VectorXd());
    archive.insert(entry);
  }
  // The two lists count differently: matched holds columns of the stored sample, fresh holds
  // columns of the new inputs.
  std::vector<int> matched, fresh;
  for (int j = 0; j < int(newInputs->cols()); ++j) {
    DesignArchiveEntry found;
    if (archive.findPoint(found, DesignArchiveEntry(newInputs->col(j))) && found.f.size() == 1) {
      const int index = int(std::nearbyint(found.f[0]));
      // Indices come from the stored doubles; one outside the sample is not a design.
      if (index >= 0 && index < n0) {
        matched.push_back(index);
        continue;
      }
      logWarning(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("Stored sample index %1% is out of range, skipped") % index);
      // Such a point goes into neither list, so it does not become part of the new level.
      continue;
    }
    fresh.push_back(j);
  }
  const int f = int(fresh.size());
  // Uncertainties that come only now: the earlier points had none.
  if (!p.uncertainties && newUncertainties)
    p.uncertainties = std::make_shared<Eigen::MatrixXd>(Eigen::MatrixXd::Zero(outs, n0));
  if (f > 0) {
    p.sampleSize = n0 + f;
    // The resize keeps the old columns where they are, so the design indices held by the levels
    // stay valid. The new columns have no defined content until the loop below fills them.
    p.inputs->conservativeResize(Eigen::NoChange, n0 + f);
    p.outputs->conservativeResize(Eigen::NoChange, n0 + f);
    if (p.uncertainties) p.uncertainties->conservativeResize(Eigen::NoChange, n0 + f);
    for (int i = 0; i < f; ++i) {
      const int j = fresh[size_t(i)];
      p.inputs->col(n0 + i) = newInputs->col(j);
      p.outputs->col(n0 + i) = newOutputs->col(j);
      if (p.uncertainties) {
        if (newUncertainties) {
          p.uncertainties->col(n0 + i) = newUncertainties->col(j);
        } else {
          // Once the state carries uncertainties, added points without any count as exact.
          p.uncertainties->col(n0 + i).setZero();
        }
      }
    }
  }
  for (int o = 0; o < outs; ++o) {
    auto& sigma = *p.sigmas[size_t(o)];
    // Older levels need overlap rows for the added points, but their designs are unchanged, so
    // their kernels are kept. With no added points there is nothing to extend.
    if (f > 0) {
      for (size_t g = 0; g < sigma.levels.size(); ++g) {
        if (!updateLevelData(parameters, sigma.levels[g], true)) {
          logError(logger_, loggerData_,
                   qv::toolbox::text::classicFormat("Failed to update data of level %1% for output index %2%") % g % o);
          return -1;
        }
      }
    }
    // The new level joins only after the loop above, because it has no correlation parameters to
    // evaluate with yet. It takes the matched points as well as the added ones: with 10 stored
    // points, a match at 4 and two new points, its designs are 4, 10 and 11.
    auto level = std::make_shared<HQFTparametersLevel>();
    level->designs = matched;
    for (int i = 0; i < f; ++i) level->designs.push_back(n0 + i);
    sigma.levels.push_back(level);
    Eigen::VectorXd s;
    // The vector stays empty when the output has no uncertainties or only negligible ones.
    if (p.uncertainties && p.uncertainties->row(o).norm() > kZero) s = rowOf(*p.uncertainties, o);
    if (!rebuildTotalCorrelation(parameters, o, rowOf(*p.outputs, o), s)) {
      logError(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Failed to update total correlation matrix for output index %1%") % o);
      return -1;
    }
  }
  return f;
}

// Without a previous state this trains the zero level on the given sample. With one, the sample is
// taken as new data: it is merged in, one level per output is tuned and kept or dissolved, and the
// total correlations are rebuilt. The previous object is then itself changed and returned. Null
// means failure, and a previous state may by then already hold the merged points.
std::shared_ptr<HQFTparameters> HQFTcoach::train(std::shared_ptr<Eigen::MatrixXd> inputs,
                                                 std::shared_ptr<Eigen::MatrixXd> outputs,
                                                 std::shared_ptr<Eigen::MatrixXd> uncertainties,
                                                 std::shared_ptr<HQFTparameters> previous,
                                                 EnumWrapper<TrainModeEnum> mode) {
  // Held for the whole run, since the correlator, predictor and bounds are replaced and then read
  // throughout.
  boost::unique_lock<qx::opt::SharedMutex> lock(mutex_);
  clearRunData();
  const int nIn = int(inputs->rows());
  const int nOut = int(outputs->rows());
  const std::string prefix = kPrefix;
  const auto propagator = PropagatorFactory::create(
      EnumWrapper<PropagatorFactory::PropagatorTypeEnum>(options_->getValue<std::string>(prefix + "propagator")));
  const auto distance = DistanceFactory::create(
      EnumWrapper<DistanceFactory::DistanceTypeEnum>(options_->getValue<std::string>(prefix + "distance")), nIn);
  if (!propagator || !distance) {
    logError(logger_, loggerData_, "Cannot allocate propagator/distance interfaces");
    clearRunData();
    return nullptr;
  }
  setCorrelator(std::make_shared<const Correlator>(options_, nIn, propagator, distance));
  const auto fail = [&](const char* message) {
    logError(logger_, loggerData_, message);
    clearRunData();
    return std::shared_ptr<HQFTparameters>();
  };
  logDebug(logger_, loggerData_,
           qv::toolbox::text::classicFormat("START HQFT model construction, correlator: %1%, traning mode: %2%") %
               correlator_->name() % mode.toString());
  logDebug(logger_, loggerData_,
           qv::toolbox::text::classicFormat("Output uncertainties present? %1%") % (uncertainties ? "YES" : "NO"));
  const auto dump = [&](const HQFTparameters& p) {
    // Returns early so that the large text is not built when debug output is off.
    if (!logger_ || !logger_->isEnabled(LoggingLevelEnum::Debug, loggerData_)) return;
    qv::toolbox::text::ClassicStringStream text;
    text << "\nHQFT parameters:\n" << p << "\n";
    logger_->debug(text.str(), loggerData_);
  };
  const auto done = [&]() {
    logDebug(logger_, loggerData_,
             qv::toolbox::text::classicFormat("DONE  HQFT model construction, correlator: %1%") % correlator_->name());
  };
  if (!previous) {
    auto result = trainZeroLevel(inputs, outputs, uncertainties, mode);
    if (!result) return fail("Zero level training FAILED");
    dump(*result);
    done();
    return result;
  }
  HQFTparameters& p = *previous;
  // After this call p.sampleSize is the merged size, and the k added points are its last k
  // columns.
  const int k = updateSample(previous, inputs, outputs, uncertainties);
  if (k < 0) return fail("Cannot augment parameters with additional level");
  const int M = correlator_->parametersCount();
  int failures = 0;
  for (int i = 0; i < nOut && failures == 0; ++i) {
    logDebug(logger_, loggerData_,
             qv::toolbox::text::classicFormat("====== START training HQFT for output index %1% ======") % i);
    const auto sigma = p.sigmas[size_t(i)];
    const auto level = sigma->levels.back();
    const auto [status, solution] = trainLevel(previous, sigma, mode);
    // An unusual status alone does not stop the training; the size check below decides whether
    // there is a point to use.
    if (status.value() != SUCCESS && status.value() != IMPROVED)
      logWarning(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("Abnormal optimization status %1%") % status.toString());
    if (solution.size() != M + 1) {
      logError(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Failed to train HQFT model at response index %1%") % i);
      ++failures;
      continue;
    }
    level->correlationParameters = solution.head(M);
    // Snapping to an exact zero makes the choice below clear-cut: a positive amplitude keeps the
    // level, anything else dissolves it.
    level->amplitude = Numerics::isClose(solution[M], 0.0, kZero) ? 0.0 : solution[M];
    if (level->amplitude > 0) {
      logDebug(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Effective level [amplitude %1%], reconstruct level data") %
                   level->amplitude);
      // The parameters are new, so the kernel has to be factorized along with the overlap.
      if (!updateLevelData(previous, level, false)) {
        logError(logger_, loggerData_, "Failed to update level data!");
        ++failures;
      }
    } else {
      logDebug(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Ineffective level, need to redistribute %1% points") % k);
      // Only the added points need a new home; matched ones were in the sample before. With 10
      // points and k = 3 these are columns 7, 8 and 9.
      for (int j = p.sampleSize - k; j < p.sampleSize && failures == 0; ++j) {
        const Eigen::VectorXd xj = p.inputs->col(j);
        // Searches from the newest older level down to the first, leaving out the level being
        // dissolved. The first whose hull contains the point takes it. A point outside all of them
        // stays in the sample without joining a level.
        for (int g = int(sigma->levels.size()) - 2; g >= 0; --g) {
          const auto& older = sigma->levels[size_t(g)];
          if (!insideConvexHull(previous, older, xj)) continue;
          logDebug(logger_, loggerData_,
                   qv::toolbox::text::classicFormat("Level %1% contains considered design - extend this level!") % g);
          older->designs.push_back(j);
          // The level has gained a design, so its kernel grows and must be factorized again before
          // the next point is handled.
          if (!updateLevelData(previous, older, false)) {
            logError(logger_, loggerData_, "Failed to update level data!");
            ++failures;
          }
          break;
        }
      }
      // Removed only now because the search above counts on the ineffective level still being
      // last.
      sigma->levels.pop_back();
    }
    if (failures == 0)
      logDebug(logger_, loggerData_,
               qv::toolbox::text::classicFormat("====== DONE  training HQFT for output index %1% ======") % i);
  }
  if (failures > 0) {
    clearRunData();
    return nullptr;
  }
  std::vector<bool> noisy(size_t(nOut), false);
  if (p.uncertainties) {
    for (int i = 0; i < nOut; ++i) noisy[size_t(i)] = !(std::fabs(p.uncertainties->row(i).norm()) <= kZero);
  }
  // The rebuild inside updateSample came before the tuning, so the totals are made again with the
  // final levels, and with the uncertainties where an output has them.
  for (int i = 0; i < nOut && failures == 0; ++i) {
    const Eigen::VectorXd s = noisy[size_t(i)] ? rowOf(*p.uncertainties, i) : Eigen::VectorXd();
    if (!rebuildTotalCorrelation(previous, i, rowOf(*p.outputs, i), s)) ++failures;
  }
  if (failures > 0) return fail("Failed to rebuild total correlation matrix");
  if (p.uncertainties) {
    logDebug(logger_, loggerData_, "====== Start switching to re-interpolation mode ======");
    // With uncertainties the model smooths the data instead of passing through it. The smoothed
    // values at the sample points are gathered here and then used as exact data, while the stored
    // outputs keep the observed values.
    Eigen::MatrixXd R(nOut, p.sampleSize);
    // All predictions are taken before any rebuild below, since a rebuild changes the state that
    // predict reads.
    for (int j = 0; j < p.sampleSize; ++j) {
      Eigen::VectorXd values, errors;
      if (!predictor_->predict(p.inputs->col(j), previous, values, errors, nullptr, nullptr))
        return fail("Failed to re-interpolate output values");
      R.col(j) = values;
    }
    for (int i = 0; i < nOut && failures == 0; ++i) {
      // The empty vector drops the uncertainties, so the model now interpolates its own smoothed
      // values. Outputs without noise already interpolate and are left as they are.
      if (noisy[size_t(i)] && !rebuildTotalCorrelation(previous, i, rowOf(R, i), Eigen::VectorXd())) ++failures;
    }
    if (failures > 0) return fail("Failed to rebuild total correlation matrix (re-interpolate)");
    logDebug(logger_, loggerData_, "====== Done  switching to re-interpolation mode ======");
  }
  dump(p);
  done();
  return previous;
}

}  // namespace qx::opt
