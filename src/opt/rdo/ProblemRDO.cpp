/*
 * Presents a user's problem under uncertainty as a problem in which each objective and constraint
 * is a statistic estimated from realizations. The constructor sorts the responses into expensive
 * and cheap ones, and the resulting view lists expensive first, then cheap, each group in the
 * user's order. An evaluation looks the design up in the archive. If it is absent, the cheap
 * responses are averaged on their own iterator, the design is inserted, and the expensive ones are
 * sampled under the budget. Concurrent samplings share the archive, the realization counter and
 * the evaluation counter, the two counters each behind a lock. reportOptimalSet turns archive
 * entries back into the user's order.
 */
#include "opt/rdo/ProblemRDO.h"

#include "opt/common/OptException.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>
#include <boost/thread/locks.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <sstream>

namespace qx {
namespace opt {
namespace {

// A bound of this magnitude or beyond counts as absent, while a response of exactly this magnitude
// is still defined.
const double kInfinity = 3.4028234663852886e38;
// Serves twice: as the distance up to which two designs count as the same, and as the smallest
// divisor in the error of a standard deviation.
const double kSameDesign = 2.220446049250313e-12;
// Floor of the requested cheap precision, so that a setting of 0 still leaves a positive stopping
// target.
const double kMinimalPrecision = 1.1920928955078125e-7;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

bool isDefined(double v) { return std::isfinite(v) && std::fabs(v) <= kInfinity; }

const char* typeName(const EnumWrapper<StochasticProblemTypeEnum>& type) { return type.toString(); }

bool isMeanVariance(const EnumWrapper<StochasticProblemTypeEnum>& type) {
  return static_cast<int>(type) == STOCHASTIC_PROBLEM_MEAN_VARIANCE;
}

// A NaN stays NaN here, because the comparison inside std::max is false for it.
void clampNegatives(std::vector<double>& v) {
  for (double& x : v) x = std::max(x, 0.0);
}

// An iterator over the user's realizations positioned at the realization of that index.
SampleIteratorPtr positioned(const SampleIteratorPtr& prototype, uint64_t index) {
  // Advances one step at a time, so the cost grows with index. Only the clone moves, and the
  // prototype keeps marking realization 0 for later calls.
  SampleIteratorPtr it = prototype->clone();
  for (uint64_t i = 0; i < index; ++i) it->advance();
  return it;
}

// Places view-ordered values (expensive first, then cheap) into the user's order.
void toUserOrder(const std::vector<int32_t>& isCheap, const Eigen::VectorXd& view, int expensiveCount,
                 std::vector<double>& out) {
  // Two cursors walk the two halves of the view. With flags {0, 1, 0}, two expensive values and a
  // view {a, b, c}, the result is {a, c, b}.
  out.assign(isCheap.size(), 0.0);
  Eigen::Index e = 0, c = expensiveCount;
  for (size_t i = 0; i < isCheap.size(); ++i) out[i] = view[isCheap[i] == 1 ? c++ : e++];
}

}  // namespace

// Order matters in this constructor: the type is settled before the objectives are paired, and the
// constraints are classified before the objectives because both feed hasExpensive. The constraint
// data and the archive come last, since they need the final counts. Invalid declarations end in
// InvalidProblem.
ProblemRDO::ProblemRDO(std::shared_ptr<OptionsList> options, LoggerPtr logger, LoggerDataPtr loggerData,
                       std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> progress,
                       const std::shared_ptr<Traits>& traits, EnumWrapper<StochasticProblemTypeEnum> type,
                       int maximalConcurrency, int querySize, int sampleSizeMinimal, int sampleSizeMaximal, int budget,
                       double regulatorInitial, double regulatorMinimal, double constraintsTolerance,
                       double cheapPrecision, std::shared_ptr<RDOArchive::Config> archiveConfig,
                       std::shared_ptr<RDOArchiveEntry::Config> archiveEntryConfig,
                       std::shared_ptr<OCBA::Config> ocbaConfig)
    : options_(std::move(options)),
      logger_(std::move(logger)),
      loggerData_(std::move(loggerData)),
      problem_(std::move(problem)),
      progress_(std::move(progress)),
      type_(type),
      concurrency_(std::max(1, maximalConcurrency)),
      querySize_(std::max(1, querySize)),
      sampleSizeMinimal_(sampleSizeMinimal),
      sampleSizeMaximal_(sampleSizeMaximal),
      budget_(budget),
      cheapPrecision_(std::max(cheapPrecision, kMinimalPrecision)),
      archiveConfig_(std::move(archiveConfig)),
      ocbaConfig_(std::move(ocbaConfig)) {
  // Must precede the first call through problem_. A problem without an initial sample iterator is
  // refused the same way, since nothing could be sampled from it.
  if (!problem_) throw InvalidProblem("Not an RDO problem on input");
  variablesCount_ = problem_->variablesCount();
  sampleIterator_ = problem_->initialSampleIterator();
  if (!sampleIterator_) throw InvalidProblem("Not an RDO problem on input");

  if (variablesCount_ > 0) {
    std::vector<int32_t> types(static_cast<size_t>(variablesCount_), 0);
    problem_->defineVariablesTypes(types.data());
    for (int32_t t : types) {
      if (t < CONTINUOUS || t > STEPPED) throw InvalidProblem("Illegal variable type");
    }
  }

  const int nO = problem_->objectivesCount();
  // Mean-variance objectives come in pairs, the mean at an even index and its spread at the next
  // one. An odd count or none at all cannot be paired, so the type falls back to the default
  // instead of failing.
  if (isMeanVariance(type_) && (nO == 0 || nO % 2 != 0)) {
    logError(logger_, loggerData_,
             qv::toolbox::text::classicFormat(
                 "%1% problem type is incompatible with %2% objectives (MUST have even number)") %
                 typeName(type_) % nO);
    // Changed between the two messages, so the first names the rejected type and the second the
    // one now in force.
    type_ = STOCHASTIC_PROBLEM_DEFAULT;
    logError(logger_, loggerData_,
             qv::toolbox::text::classicFormat("Problem type %1% had been ENFORCED!") % typeName(type_));
  }

  const int nC = problem_->constraintsCount();
  bool hasExpensive = false;
  std::vector<double> expensiveLower, expensiveUpper, expensiveThresholds, cheapLower, cheapUpper;
  if (nC >= 1) {
    const size_t n = static_cast<size_t>(nC);
    // Presets apply to entries the problem does not write: no bounds, generic linearity and a
    // threshold of -1, which means no chance constraint.
    std::vector<double> lower(n, -kInfinity), upper(n, kInfinity), thresholds(n, -1.0);
    std::vector<int32_t> costs(n, 0), linearity(n, LinearityTypeEnum::GENERIC), types(n, 0);
    problem_->defineConstraintsBounds(lower.data(), upper.data());
    problem_->defineConstraintsCosts(costs.data());
    constraintTolerances_.assign(n, 0.0);
    problem_->defineConstraintsTolerances(constraintTolerances_.data());
    clampNegatives(constraintTolerances_);
    problem_->defineConstraintsLinearity(linearity.data());
    problem_->defineConstraintsTypes(types.data(), thresholds.data());

    size_t expensiveCount = 0, cheapCount = 0;
    for (size_t j = 0; j < n; ++j) {
      // NaN bounds count as absent.
      if (!(lower[j] > -kInfinity) && !(upper[j] < kInfinity)) {
        throw InvalidProblem("Unbounded constraint - not supported");
      }
      // A comparison with NaN is false, so a NaN bound on one side becomes infinite here and later
      // code meets only numbers.
      lower[j] = lower[j] > -kInfinity ? lower[j] : -kInfinity;
      upper[j] = upper[j] < kInfinity ? upper[j] : kInfinity;
      // The threshold must lie strictly between 0 and 1, and NaN fails the test as well. The
      // declared cost is overridden with expensive, so a chance constraint gets its estimate from
      // the archived sample and not from the cheap averaging.
      if (types[j] == ExternalUserProblemEnums::CHANCE_CONSTRAINT) {
        if (!(thresholds[j] > 0.0 && thresholds[j] < 1.0)) throw InvalidProblem("Illegal chance threshold");
        costs[j] = ExternalUserProblemEnums::EXPENSIVE;
      } else if (types[j] == ExternalUserProblemEnums::EXPECTATION_CONSTRAINT) {
        // Discards whatever threshold the problem wrote, because the code below recognizes a
        // chance constraint by a positive threshold.
        thresholds[j] = -1.0;
      } else {
        throw InvalidProblem("Uknown constraint type");
      }
      if (costs[j] == ExternalUserProblemEnums::CHEAP) {
        ++cheapCount;
      } else if (costs[j] == ExternalUserProblemEnums::EXPENSIVE) {
        ++expensiveCount;
        hasExpensive = true;
      } else {
        throw InvalidProblem("Uknown constraint cost type");
      }
    }

    expensiveLower.resize(expensiveCount);
    expensiveUpper.resize(expensiveCount);
    expensiveThresholds.assign(expensiveCount, -1.0);
    cheapLower.resize(cheapCount);
    cheapUpper.resize(cheapCount);
    cheapConstraintLinearity_.resize(cheapCount);
    // The flags of traits are used only when there is one per user constraint. They are rewritten
    // from the user's order into the view's, expensive first.
    const bool masked = traits && traits->responseIndices.size() == n;
    std::vector<int> mask(masked ? n : 0, 0);
    constraintIsCheap_.assign(n, 0);
    // Positions within the two groups. For the costs cheap, expensive, cheap, user constraint 1
    // becomes view constraint 0, and user constraints 0 and 2 become 1 and 2.
    size_t e = 0, c = 0;
    for (size_t j = 0; j < n; ++j) {
      const bool flagged = masked && traits->responseIndices[j] != 0;
      if (costs[j] == ExternalUserProblemEnums::CHEAP) {
        constraintIsCheap_[j] = 1;
        cheapLower[c] = lower[j];
        cheapUpper[c] = upper[j];
        cheapConstraintLinearity_[c] = linearity[j];
        if (flagged) mask[expensiveCount + c] = 1;
        ++c;
      } else {
        expensiveLower[e] = lower[j];
        expensiveUpper[e] = upper[j];
        // A chance constraint keeps its threshold and drops its flag: only expectation constraints
        // are marked in the mask.
        if (thresholds[j] > 0) {
          expensiveThresholds[e] = thresholds[j];
        } else if (flagged) {
          mask[e] = 1;
        }
        ++e;
      }
    }
    // With no flag left, traits_ stays empty instead of holding a mask of zeros.
    if (masked && std::accumulate(mask.begin(), mask.end(), 0) > 0) {
      traits_ = std::make_shared<Traits>(mask, -1, traits->gpi);
    }
  }

  if (nO >= 1) {
    const size_t n = static_cast<size_t>(nO);
    std::vector<int32_t> costs(n, 0), linearity(n, LinearityTypeEnum::GENERIC);
    problem_->defineObjectivesCosts(costs.data());
    problem_->defineObjectivesLinearity(linearity.data());
    objectiveTolerances_.assign(n, 0.0);
    problem_->defineObjectivesTolerances(objectiveTolerances_.data());
    clampNegatives(objectiveTolerances_);
    // The spread is computed from the realizations of the mean, so both halves of a pair must fall
    // into the same cost group. This also keeps them adjacent in the view, which the parity tests
    // in evaluateCheapStatistics rely on. A spread is not linear even when its mean is.
    if (isMeanVariance(type_)) {
      for (size_t m = 1; m < n; m += 2) {
        costs[m] = costs[m - 1];
        linearity[m] = LinearityTypeEnum::GENERIC;
      }
    }
    objectiveIsCheap_.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
      if (costs[i] == ExternalUserProblemEnums::CHEAP) {
        objectiveIsCheap_[i] = 1;
        ++cheapObjectivesCount_;
        cheapObjectiveLinearity_.push_back(linearity[i]);
      } else if (costs[i] == ExternalUserProblemEnums::EXPENSIVE) {
        ++expensiveObjectivesCount_;
        hasExpensive = true;
      } else {
        throw InvalidProblem("Uknown objective cost type");
      }
    }
    // Without expensive responses nothing would be sampled into the archive, so all objectives are
    // moved to the expensive group. An expensive constraint found above is enough to prevent this.
    // Cheap constraints stay cheap, and the counts, flags and linearity must be reset together to
    // stay consistent.
    if (!hasExpensive) {
      logWarning(logger_, loggerData_, "---    Input problem has NO EXPENSIVE observables!     ---");
      logWarning(logger_, loggerData_, "---    This is BAD, think TWICE what are you doing!    ---");
      logWarning(logger_, loggerData_, "--- For now I'll consider ALL objectives as EXPENSIVE! ---");
      logWarning(logger_, loggerData_, "---    Seems that this is NOT what you wanted...       ---");
      expensiveObjectivesCount_ = nO;
      cheapObjectivesCount_ = 0;
      cheapObjectiveLinearity_.clear();
      std::fill(objectiveIsCheap_.begin(), objectiveIsCheap_.end(), 0);
    }
  }

  // The archive shares these two objects with this class, so bounds and thresholds are read from
  // one place. They are in view order.
  constraintsData_ = std::make_shared<RDOConstraintsData>(expensiveLower, expensiveUpper, constraintsTolerance,
                                                          expensiveThresholds, regulatorInitial, regulatorMinimal);
  cheapConstraintsData_ = std::make_shared<CheapConstraintsData>(cheapLower, cheapUpper, constraintsTolerance);
  archive_ = std::make_shared<RDOArchive>(variablesCount_, expensiveObjectivesCount_, cheapObjectivesCount_,
                                          isMeanVariance(type_), constraintsData_, cheapConstraintsData_,
                                          archiveEntryConfig);

  logInfo(logger_, loggerData_,
          qv::toolbox::text::classicFormat("RDO problem inited, type %1%, signature  %2%  %3%/%4%  %5%/%6%") %
              typeName(type_) % variablesCount_ % expensiveObjectivesCount_ % cheapObjectivesCount_ %
              expensiveConstraintsCount() % cheapConstraintsCount());
  if (logger_ && logger_->isEnabled(LoggingLevelEnum::Debug, loggerData_)) {
    qv::toolbox::text::ClassicStringStream text;
    text << "  Sample size:  minimal " << sampleSizeMinimal_ << "  maximal " << sampleSizeMaximal_ << "\n"
         << "  Regulator:    initial " << regulatorInitial << "  minimal " << regulatorMinimal << "\n"
         << "  Concurrency " << concurrency_ << "   cheap observables precision " << cheapPrecision_;
    logDebug(logger_, loggerData_, text.str());
  }
  if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_)) {
    // Generic over the three configuration types; an absent configuration is skipped rather than
    // printed.
    auto trace = [this](const auto& config) {
      if (!config) return;
      qv::toolbox::text::ClassicStringStream text;
      text << *config;
      logTrace(logger_, loggerData_, text.str());
    };
    trace(archiveConfig_);
    trace(archiveEntryConfig);
    trace(ocbaConfig_);
  }
}

ProblemRDO::~ProblemRDO() = default;

uint64_t ProblemRDO::samplesDrawn() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(samplesDrawnLock_);
  return samplesDrawn_;
}

int64_t ProblemRDO::evaluationsCount() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(evaluationsSpentLock_);
  return evaluationsSpent_;
}

// An atomic read without a lock. It counts the realizations that evaluateExpensive dropped because
// an expensive value was undefined.
int64_t ProblemRDO::undefinedRealizationsCount() const { return undefinedRealizations_.load(); }

// ---- the design space, forwarded ----

void ProblemRDO::defineVariablesTypes(int32_t* types) { problem_->defineVariablesTypes(types); }
bool ProblemRDO::isIntegerRelaxed() { return problem_->isIntegerRelaxed(); }
void ProblemRDO::defineVariablesResolution(double* resolution) { problem_->defineVariablesResolution(resolution); }
void ProblemRDO::defineVariablesTolerance(double* tolerance) { problem_->defineVariablesTolerance(tolerance); }
void ProblemRDO::defineBounds(double* lower, double* upper) { problem_->defineBounds(lower, upper); }
bool ProblemRDO::defineInitialGuess(double* x) { return problem_->defineInitialGuess(x); }
int32_t ProblemRDO::steppedLevelsCount(int32_t variable) { return problem_->steppedLevelsCount(variable); }
void ProblemRDO::defineSteppedLevels(int32_t variable, double* levels) {
  problem_->defineSteppedLevels(variable, levels);
}
bool ProblemRDO::querySupport() { return problem_->querySupport(); }

// Works in two calls: with a null x it returns the number of rows to provide, and with buffers it
// fills them and returns the rows written. Archived designs come first, the user's own guesses
// after them.
unsigned ProblemRDO::defineInitialGuesses(double* x, double* f, double* c) {
  const unsigned a = problem_->defineInitialGuesses(nullptr, nullptr, nullptr);
  if (!x) {
    const size_t b = archive_->size();
    std::lock_guard<std::mutex> lock(guessesLock_);
    // Remembered because the archive can change before the second call, and the caller sizes its
    // buffers by the number returned here.
    announcedGuesses_ = b;
    guessesAnnounced_ = true;
    return a + static_cast<unsigned>(b);
  }
  size_t limit;
  {
    std::lock_guard<std::mutex> lock(guessesLock_);
    // Caps the archived rows at the announced number. If 3 entries and 2 user guesses were
    // announced and the archive has since grown to 4, still 3 entries are written and the total
    // stays 5.
    limit = guessesAnnounced_ ? announcedGuesses_ : archive_->size();
  }
  const int n = variablesCount_;
  const int eo = expensiveObjectivesCount_, co = cheapObjectivesCount_;
  const int ec = expensiveConstraintsCount(), cc = cheapConstraintsCount();
  const int fw = eo + co, cw = ec + cc;
  size_t row = 0;
  // At most the rows announced; fewer when entries were removed since.
  const size_t b = archive_->accept(
      [&](const RDOArchive::EntryPtr& entry) {
        std::copy(entry->design().data(), entry->design().data() + n, x + row * n);
        // An entry without samples has no means yet, so only its design is written and its rows in
        // f and c are left as the caller passed them.
        if (entry->sampleSize() > 0) {
          const Eigen::VectorXd means = entry->sample()->means(false);
          if (f && fw > 0) {
            double* out = f + row * fw;
            // The sample's means hold the expensive objectives first and the expensive constraints
            // from position eo on. The cheap values are stored in the entry itself and complete
            // each row.
            std::copy(means.data(), means.data() + eo, out);
            std::copy(entry->cheapObjectives().data(), entry->cheapObjectives().data() + co, out + eo);
          }
          if (c && cw > 0) {
            double* out = c + row * cw;
            std::copy(means.data() + eo, means.data() + eo + ec, out);
            std::copy(entry->cheapConstraints().data(), entry->cheapConstraints().data() + cc, out + ec);
          }
        }
        ++row;
      },
      limit);
  if (a > 0) {
    // The user's values go into scratch arrays and are dropped; only the designs reach the caller.
    // They start at row b, the number of entries actually visited, so no gap remains when the
    // archive has shrunk.
    std::vector<double> fs(static_cast<size_t>(a) * static_cast<size_t>(std::max(0, objectivesCount())));
    std::vector<double> cs(static_cast<size_t>(a) * static_cast<size_t>(std::max(0, constraintsCount())));
    problem_->defineInitialGuesses(x + b * n, fs.empty() ? nullptr : fs.data(), cs.empty() ? nullptr : cs.data());
  }
  return a + static_cast<unsigned>(b);
}

// ---- objectives and constraints of the view ----

void ProblemRDO::defineObjectivesLinearity(int32_t* linearity) {
  // Statistics of the expensive group are declared generic whatever the user stated; only the
  // cheap group keeps the user's linearity.
  std::fill(linearity, linearity + objectivesCount(), static_cast<int32_t>(LinearityTypeEnum::GENERIC));
  std::copy(cheapObjectiveLinearity_.begin(), cheapObjectiveLinearity_.end(), linearity + expensiveObjectivesCount_);
}

void ProblemRDO::defineObjectivesCosts(int32_t* costs) {
  std::fill(costs, costs + expensiveObjectivesCount_, static_cast<int32_t>(ExternalUserProblemEnums::EXPENSIVE));
  std::fill(costs + expensiveObjectivesCount_, costs + objectivesCount(),
            static_cast<int32_t>(ExternalUserProblemEnums::CHEAP));
}

void ProblemRDO::defineObjectivesUncertainties(int32_t* uncertain) {
  std::fill(uncertain, uncertain + objectivesCount(), 1);
}

void ProblemRDO::defineConstraintsBounds(double* lower, double* upper) {
  // Expensive bounds fill the front and cheap ones follow, the same layout evaluateKind uses for
  // the values.
  const std::vector<double> el = constraintsData_->lowerBounds(), eu = constraintsData_->upperBounds();
  std::copy(el.begin(), el.end(), lower);
  std::copy(eu.begin(), eu.end(), upper);
  std::copy(cheapConstraintsData_->lower.begin(), cheapConstraintsData_->lower.end(), lower + el.size());
  std::copy(cheapConstraintsData_->upper.begin(), cheapConstraintsData_->upper.end(), upper + eu.size());
}

void ProblemRDO::defineConstraintsLinearity(int32_t* linearity) {
  std::fill(linearity, linearity + constraintsCount(), static_cast<int32_t>(LinearityTypeEnum::GENERIC));
  std::copy(cheapConstraintLinearity_.begin(), cheapConstraintLinearity_.end(),
            linearity + expensiveConstraintsCount());
}

void ProblemRDO::defineConstraintsCosts(int32_t* costs) {
  std::fill(costs, costs + expensiveConstraintsCount(), static_cast<int32_t>(ExternalUserProblemEnums::EXPENSIVE));
  std::fill(costs + expensiveConstraintsCount(), costs + constraintsCount(),
            static_cast<int32_t>(ExternalUserProblemEnums::CHEAP));
}

// ---- cheap statistics ----

ProblemRDO::CheapStatistics ProblemRDO::evaluateCheapStatistics(const double* x, bool objectives) const {
  // Masks and tolerances are in the user's order with R entries, while the results have one slot
  // per cheap response. The cursor c below links the two.
  const std::vector<int32_t>& mask = objectives ? objectiveIsCheap_ : constraintIsCheap_;
  const std::vector<double>& tolerances = objectives ? objectiveTolerances_ : constraintTolerances_;
  const int m = objectives ? cheapObjectivesCount_ : cheapConstraintsCount();
  const int R = static_cast<int>(mask.size());
  CheapStatistics result;
  if (m == 0) return result;
  const bool pairs = objectives && isMeanVariance(type_);
  // The batch size is the smaller of the minimal sample and the query limit, but at least 1.
  const int q = std::max(1, std::min(sampleSizeMinimal_, querySize_));
  // A fresh iterator, separate from the realization counter of the expensive samplings. Cheap
  // evaluations are not charged to the budget either.
  SampleIteratorPtr iterator = problem_->initialSampleIterator();

  std::vector<double> meanValue(m, 0.0), meanSquare(m, 0.0);
  std::vector<int> batches(m, 0);
  // Eigen stores columns contiguously, so realization i occupies column i, which starts at offset
  // i * R.
  Eigen::MatrixXd responses(R, q);
  std::vector<int32_t> offsets(static_cast<size_t>(q));
  for (int i = 0; i < q; ++i) offsets[i] = i * R;
  std::vector<double> spread(R), target(R);

  // The limit is checked before a batch, so the last one may pass it: with a maximum of 10 and
  // batches of 4, 12 realizations are drawn.
  for (int drawn = 0; drawn < sampleSizeMaximal_; drawn += q) {
    if (q == 1) {
      if (objectives) {
        problem_->evaluateObjectives(x, responses.data(), mask.data(), iterator);
      } else {
        problem_->evaluateConstraints(x, responses.data(), mask.data(), iterator);
      }
      iterator->advance();
    } else if (objectives) {
      problem_->evaluateObjectivesRepeated(x, responses.data(), offsets.data(), iterator, q, mask.data());
    } else {
      problem_->evaluateConstraintsRepeated(x, responses.data(), offsets.data(), iterator, q, mask.data());
    }
    std::fill(spread.begin(), spread.end(), 0.0);
    // With a spread of 0 and a target of 1, responses that are not cheap and the spread slots of
    // pairs pass the stopping test without being measured.
    std::fill(target.begin(), target.end(), 1.0);
    int c = 0;
    for (int k = 0; k < R; ++k) {
      if (mask[k] == 0) continue;
      // The second slot of a pair reads the row of its mean, k - 1, and collects third and fourth
      // powers where other slots collect first and second ones. Together the pair holds the four
      // moments needed for the deviation and its error.
      const bool pair = pairs && c % 2 == 1;
      const auto y = responses.row(pair ? k - 1 : k).array();
      const double s = pair ? y.cube().sum() / q : y.sum() / q;
      const double v = pair ? y.square().square().sum() / q : y.square().sum() / q;
      // A batch with an undefined sum is left out as a whole for this slot, so the slots can end
      // up with different batch counts.
      if (isDefined(s) && isDefined(v)) {
        const double n = batches[c];
        // Running mean over batches; equal weights are right because each batch holds q
        // realizations.
        meanValue[c] = (n * meanValue[c] + s) / (n + 1);
        meanSquare[c] = (n * meanSquare[c] + v) / (n + 1);
        if (!pair) {
          // Variance over the number of batches taken so far. With a mean of 2, a mean square of 5
          // and 4 batches, it is sqrt(1 / 4) = 0.5. Rounding can make the difference slightly
          // negative, hence the floor at 0.
          spread[k] = std::sqrt(std::max(0.0, meanSquare[c] - meanValue[c] * meanValue[c]) / (n + 1));
          // The precision is relative for means above 1 in magnitude and absolute below. At a
          // precision of 0.01 a mean of 50 may be off by 0.5 and a mean of 0.2 by 0.01, unless the
          // user's tolerance is larger.
          target[k] = std::max(tolerances[k], cheapPrecision_ * std::max(std::fabs(meanValue[c]), 1.0));
        }
        ++batches[c];
      } else {
        logWarning(logger_, loggerData_, "Got UNDEFINED values in CHEAP observables!");
      }
      ++c;
    }
    // Each cheap slot needs at least two usable batches, since a single one could show no spread
    // by chance.
    bool done = *std::min_element(batches.begin(), batches.end()) > 1;
    for (int k = 0; done && k < R; ++k) done = spread[k] <= target[k];
    if (done) break;
  }

  result.values = Eigen::VectorXd::Constant(m, kNaN);
  result.uncertainties = Eigen::VectorXd::Constant(m, kNaN);
  for (int c = m - 1; c >= 0; --c) {
    if (pairs && c % 2 == 1) {
      if (batches[c] > 0 && batches[c - 1] > 0) {
        const double a = meanValue[c - 1], b = meanSquare[c - 1], t = b - a * a;
        const double e3 = meanValue[c], e4 = meanSquare[c];
        // The value of a spread slot is the standard deviation, not the variance.
        result.values[c] = std::sqrt(std::max(0.0, t));
        // First-order error of the variance, the variance of y^2 - 2ay expressed by the four
        // moments. The next line divides by twice the deviation to carry it over to the square
        // root. For y equal to 0 or 2 with equal chance, a = 1, b = 2, t = 1, e3 = 4 and e4 = 8
        // give 8 - 4 + 4 - 8 = 0, as (y - 1)^2 is then constantly 1.
        const double u = std::max(0.0, e4 - b * b + 4 * a * a * t - 4 * a * (e3 - a * b)) / batches[c];
        result.uncertainties[c] = std::sqrt(u) * 0.5 / std::max(kSameDesign, result.values[c]);
      }
    } else if (batches[c] > 0) {
      result.values[c] = meanValue[c];
      result.uncertainties[c] =
          std::sqrt(std::max(0.0, meanSquare[c] - meanValue[c] * meanValue[c]) / batches[c]);
    } else {
      // The slot keeps its NaN value and NaN uncertainty, which tells the caller that no batch was
      // usable.
      logWarning(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("Cheap %1% [index %2%] is TOTALLY undefined!") %
                     (objectives ? "objective" : "constraint") % c);
    }
  }
  return result;
}

// ---- evaluation of the view ----

void ProblemRDO::evaluateKind(const double* x, double* out, const int32_t* mask, bool objectives,
                              bool uncertainties) {
  // Shared by the four evaluation methods. It fills E expensive values followed by M cheap ones,
  // either estimates or their errors.
  const int E = objectives ? expensiveObjectivesCount_ : expensiveConstraintsCount();
  const int M = objectives ? cheapObjectivesCount_ : cheapConstraintsCount();
  const int eo = expensiveObjectivesCount_;
  // Errors start at 0, so entries that are not computed below, such as masked ones, still hold a
  // number.
  if (uncertainties) std::fill(out, out + E + M, 0.0);
  const Eigen::Map<const Eigen::VectorXd> design(x, variablesCount_);

  auto copyExpensive = [&](const RDOArchiveEntry& entry) {
    const Eigen::VectorXd v =
        uncertainties ? entry.sample()->standardErrors(false) : entry.sample()->means(false);
    // The sample holds the expensive objectives first, then the expensive constraints.
    const Eigen::Index first = objectives ? 0 : eo;
    // A sample that holds no usable statistics yet is too short; the output is then left as it
    // was.
    if (v.size() < first + E) return;
    std::copy(v.data() + first, v.data() + first + E, out);
  };

  // An archived design is answered from its stored statistics without new sampling, and the mask
  // is not consulted.
  if (const auto entry = archive_->find(design)) {
    if (E > 0) copyExpensive(*entry);
    if (M > 0) {
      const Eigen::VectorXd& cheap =
          objectives ? (uncertainties ? entry->cheapObjectiveUncertainties() : entry->cheapObjectives())
                     : (uncertainties ? entry->cheapConstraintUncertainties() : entry->cheapConstraints());
      std::copy(cheap.data(), cheap.data() + std::min<Eigen::Index>(M, cheap.size()), out + E);
    }
    return;
  }

  const CheapStatistics s = evaluateCheapStatistics(x, objectives);
  if (M > 0) {
    const Eigen::VectorXd& v = uncertainties ? s.uncertainties : s.values;
    std::copy(v.data(), v.data() + M, out + E);
  }
  if (E == 0) return;
  // When the mask asks for no expensive value, the design is neither sampled nor archived, and the
  // expensive values of out are left unwritten. A null mask requests all of them.
  if (mask && std::accumulate(mask, mask + E, 0LL) <= 0) return;
  // An entry stores the cheap values of both kinds, so the other kind is estimated now. A later
  // request for it then finds everything in the archive.
  const CheapStatistics other = evaluateCheapStatistics(x, !objectives);
  const CheapStatistics& so = objectives ? s : other;
  const CheapStatistics& sc = objectives ? other : s;
  // Another thread may have archived the design since the lookup above, in which case its entry is
  // used.
  const auto entry =
      archive_->findOrInsert(design, so.values, so.uncertainties, sc.values, sc.uncertainties);
  if (sampleEntry(entry, -1)) {
    copyExpensive(*entry);
  } else {
    if (!uncertainties) std::fill(out, out + E, kNaN);
    // Without this an entry with no sample would stay behind, and later evaluations would find it
    // and return without sampling.
    archive_->remove(design);
  }
}

void ProblemRDO::evaluateObjectives(const double* x, double* out, const int32_t* mask, SampleIteratorPtr) {
  evaluateKind(x, out, mask, true, false);
}

void ProblemRDO::evaluateConstraints(const double* x, double* out, const int32_t* mask, SampleIteratorPtr) {
  evaluateKind(x, out, mask, false, false);
}

bool ProblemRDO::evaluateObjectivesUncertainty(const double* x, double* out, const int32_t* mask) {
  // With a null x nothing is computed, and the call only answers that uncertainties are available.
  if (x) evaluateKind(x, out, mask, true, true);
  return true;
}

bool ProblemRDO::evaluateConstraintsUncertainty(const double* x, double* out, const int32_t* mask) {
  if (x) evaluateKind(x, out, mask, false, true);
  return true;
}

// ---- expensive sampling ----

int ProblemRDO::chooseSampleCount(const RDOArchiveEntry& entry) const {
  // Gives a new design about as many realizations as its archived neighbours have, so that their
  // estimates are comparable. With no neighbour to go by it uses the minimal size.
  const auto nearest = archive_->lookup(entry.design(), true);
  if (!nearest.first) return sampleSizeMinimal_;
  // Twice the nearest distance keeps at least the nearest neighbour in range when the archive is
  // sparse around the design.
  const double radius = std::max(archive_->meanDistance(), 2.0 * nearest.second);
  std::vector<double> weights, counts;
  archive_->visitNeighbours(entry.design(), radius, [&](const RDOArchive::EntryPtr& other) {
    const double d2 = (other->design() - entry.design()).squaredNorm();
    // Leaves out the design itself and avoids dividing by a squared distance near 0 in the next
    // line.
    if (std::sqrt(d2) <= kSameDesign) return;
    weights.push_back(1.0 / d2);
    counts.push_back(other->sampleSize());
  });
  if (weights.empty()) return sampleSizeMinimal_;
  const double top = *std::max_element(weights.begin(), weights.end());
  double sw = 0.0, swn = 0.0;
  for (size_t i = 0; i < weights.size(); ++i) {
    // Scaled so that the largest weight is 1, which keeps the sums in range when a neighbour is
    // very close.
    const double w = weights[i] / top;
    sw += w;
    swn += w * counts[i];
  }
  const double target = std::nearbyint(swn / sw);
  // Neighbours at distances 1 and 2 with 100 and 20 samples weigh 1 and 0.25, so the target is 105
  // / 1.25 = 84, and an entry that has 30 gets 54 more. An entry already at its target gets the
  // minimal size.
  const int count = static_cast<int>(std::min<double>(target, sampleSizeMaximal_)) - entry.sampleSize();
  return count > 0 ? count : sampleSizeMinimal_;
}

bool ProblemRDO::sampleEntry(const std::shared_ptr<RDOArchiveEntry>& entry, int count) {
  // A count below 1 asks for the size to be derived from the neighbours.
  if (count < 1) count = chooseSampleCount(*entry);
  if (concurrency_ > 1) {
    // Rounds up to full rounds of the concurrency, then drops whole rounds until they fit the
    // budget. With a count of 10 and a concurrency of 4 this gives 12, or 8 when 9 evaluations
    // remain. When 3 remain, no round fits, the count stays 10 and is cut to 3 below.
    int64_t c2 = (static_cast<int64_t>(count) + concurrency_ - 1) / concurrency_ * concurrency_;
    if (budget_ > 0) {
      while (c2 > std::max<int64_t>(0, budget_ - evaluationsCount())) c2 -= concurrency_;
    }
    if (c2 > 0) count = static_cast<int>(c2);
  }
  if (budget_ > 0) count = static_cast<int>(std::min<int64_t>(count, budget_ - evaluationsCount()));
  // With the budget spent nothing is drawn, and the result tells whether the entry already has
  // samples to answer from.
  if (count < 1) return entry->sampleSize() > 0;

  Eigen::MatrixXd rows;
  evaluateExpensive(rows, entry->design().data(), count);
  const int eo = expensiveObjectivesCount_, ec = expensiveConstraintsCount();
  bool added = false;
  for (Eigen::Index r = 0; r < rows.rows(); ++r) {
    const Eigen::VectorXd row = rows.row(r).transpose();
    // Rows that evaluateExpensive could not fill are NaN and are skipped here, so they do not
    // enter the means.
    if (!std::all_of(row.data(), row.data() + row.size(), isDefined)) continue;
    entry->sample()->addSample(row.head(eo), row.tail(ec));
    added = true;
  }
  return added;
}

void ProblemRDO::evaluateExpensive(Eigen::MatrixXd& out, const double* x, int count) {
  const int nO = problem_->objectivesCount();
  const int nC = static_cast<int>(constraintIsCheap_.size());
  const int eo = expensiveObjectivesCount_, ec = expensiveConstraintsCount();
  // Undefined realizations are replaced by further draws, up to this many attempts. With a minimum
  // of 30 and a maximum of 1000, a count of 10 allows 30 attempts and a count of 100 allows 200.
  int64_t attemptLimit = std::min(std::max(2 * static_cast<int64_t>(count), static_cast<int64_t>(sampleSizeMinimal_)),
                                  static_cast<int64_t>(sampleSizeMaximal_));
  int64_t reserved = 0;
  if (budget_ > 0) {
    // The evaluations are reserved before any is made, so that concurrent samplings cannot
    // overrun the budget together; the unused part is given back afterwards.
    boost::unique_lock<qx::opt::SharedMutex> lock(evaluationsSpentLock_);
    reserved = std::max<int64_t>(0, std::min<int64_t>(attemptLimit, budget_ - evaluationsSpent_));
    evaluationsSpent_ += reserved;
    attemptLimit = reserved;
    // The requested rows shrink with the reservation. With 95 of 100 evaluations spent, a request
    // for 10 reserves 5 and returns 5 rows.
    count = static_cast<int>(std::min<int64_t>(count, reserved));
  }
  out = Eigen::MatrixXd::Zero(std::max(count, 0), eo + ec);
  const int batch = std::min(count, querySize_);
  // At least one column is allocated even for a count of 0. Realization i lies in column i, as in
  // the cheap averaging.
  Eigen::MatrixXd objectives(std::max(nO, 0), std::max(batch, 1)), constraints(std::max(nC, 0), std::max(batch, 1));
  std::vector<int32_t> objectiveOffsets(static_cast<size_t>(std::max(batch, 0))),
      constraintOffsets(objectiveOffsets.size());
  for (int i = 0; i < batch; ++i) {
    objectiveOffsets[i] = i * nO;
    constraintOffsets[i] = i * nC;
  }

  int produced = 0;
  int64_t attempts = 0;
  while (produced < count && attempts < attemptLimit) {
    // Bounded by the rows still missing, so produced cannot pass count, and by the attempts left.
    // After undefined realizations the later batches can be smaller than the first.
    const int b = static_cast<int>(std::min<int64_t>(std::min(batch, count - produced), attemptLimit - attempts));
    uint64_t start;
    {
      // Each batch owns its range of realizations; objectives and constraints of a batch are
      // evaluated at the same ones.
      boost::unique_lock<qx::opt::SharedMutex> lock(samplesDrawnLock_);
      start = samplesDrawn_;
      // The range is used up even if some of its realizations turn out undefined, so concurrent
      // batches do not overlap.
      samplesDrawn_ += static_cast<uint64_t>(b);
    }
    if (b == 1) {
      const SampleIteratorPtr it = positioned(sampleIterator_, start);
      if (nO > 0) problem_->evaluateObjectives(x, objectives.data(), nullptr, it);
      if (nC > 0) problem_->evaluateConstraints(x, constraints.data(), nullptr, it);
    } else {
      // Objectives and constraints each get their own iterator set to start, so the position after
      // the first call has no effect on the second.
      if (nO > 0) {
        problem_->evaluateObjectivesRepeated(x, objectives.data(), objectiveOffsets.data(),
                                             positioned(sampleIterator_, start), b, nullptr);
      }
      if (nC > 0) {
        problem_->evaluateConstraintsRepeated(x, constraints.data(), constraintOffsets.data(),
                                              positioned(sampleIterator_, start), b, nullptr);
      }
    }
    attempts += b;
    if (isMeanVariance(type_) && nO > 1) {
      // The user's answer for a spread is not used. Overwriting it with 0 also prevents an
      // undefined value there from discarding the realization.
      for (int i = 1; i < nO; i += 2) objectives.row(i).head(b).setZero();
    }
    // A realization joins the sample when every expensive value it answered is defined; the
    // others of its batch are kept, so that the estimates are the means of what the design
    // answered.
    int64_t undefined = 0;
    for (int r = 0; r < b; ++r) {
      bool defined = true;
      // Cheap responses are evaluated along with the rest but ignored: an undefined one does not
      // reject the realization.
      for (int i = 0; i < nO && defined; ++i) defined = objectiveIsCheap_[i] == 1 || isDefined(objectives(i, r));
      for (int j = 0; j < nC && defined; ++j) defined = constraintIsCheap_[j] == 1 || isDefined(constraints(j, r));
      if (!defined) {
        ++undefined;
        continue;
      }
      // Packs the expensive values into one row, objectives before constraints. sampleEntry splits
      // the row by the same layout.
      int col = 0;
      for (int i = 0; i < nO; ++i) {
        if (objectiveIsCheap_[i] != 1) out(produced, col++) = objectives(i, r);
      }
      for (int j = 0; j < nC; ++j) {
        if (constraintIsCheap_[j] != 1) out(produced, col++) = constraints(j, r);
      }
      ++produced;
    }
    if (undefined > 0) undefinedRealizations_ += undefined;
  }
  if (produced < count) {
    // Marks the rows that ran out of attempts, so that sampleEntry can tell them from real values.
    out.bottomRows(count - produced).setConstant(kNaN);
    logWarning(logger_, loggerData_, "Got UNDEFINED expensive observables!");
  }
  boost::unique_lock<qx::opt::SharedMutex> lock(evaluationsSpentLock_);
  // Returns the unused part of the reservation: 30 reserved and 12 attempted adds -18. Without a
  // budget nothing was reserved and the attempts are added in full. Undefined realizations count
  // as spent.
  evaluationsSpent_ += attempts - reserved;
}

// ---- the optimal set ----

void ProblemRDO::reportOptimalSet(int& status, const std::shared_ptr<RDOArchiveEntry>& answer, bool answerConverged) {
  // Sends the non-dominated archive entries to the user's progress object and may adjust status to
  // fit them. An answer outside that set is appended so that it is still reported.
  if (!progress_) return;
  RDOArchive::EntryList front;
  archive_->collectNonDominated(front);
  if (answer && std::find(front.begin(), front.end(), answer) == front.end()) front.push_back(answer);
  if (front.empty()) {
    // No design to report: the count is 0, the arrays are null and status is passed on unadjusted.
    progress_->reportIntermediateResults(status, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    return;
  }
  if (logger_ && logger_->isEnabled(LoggingLevelEnum::Debug, loggerData_)) {
    logDebug(logger_, loggerData_,
             qv::toolbox::text::classicFormat("Selected RDO optimal set (volume %1%):") % front.size());
    for (size_t i = 0; i < front.size(); ++i) {
      logDebug(logger_, loggerData_, qv::toolbox::text::classicFormat("- %1% ---------") % i);
      qv::toolbox::text::ClassicStringStream text;
      text << *front[i];
      logDebug(logger_, loggerData_, qv::toolbox::text::classicFormat("%1%") % text.str());
    }
  }
  const size_t count = front.size();
  const int nO = static_cast<int>(objectiveIsCheap_.size()), nC = static_cast<int>(constraintIsCheap_.size());
  std::vector<DesignStatus> statuses(count);
  std::vector<DesignVectorRef> xs(count), fs(count), cs(count), psis(count);
  // Storage of the records: designs, then per design its objective, constraint and violation
  // values and errors in the user's order.
  std::vector<std::vector<double>> store;
  store.reserve(count * 6);
  // The records point into these vectors. The pointers survive growth of store, because moving a
  // vector keeps its heap buffer. store must live until the report at the end has returned.
  auto keep = [&store](std::vector<double> v) -> const double* {
    store.push_back(std::move(v));
    return store.back().data();
  };
  bool possiblyFeasible = false;
  for (size_t i = 0; i < count; ++i) {
    const RDOArchiveEntry& entry = *front[i];
    // Infeasible where the estimate violates (a chance constraint: its violation frequency
    // above the threshold): a design is never offered as an answer on the strength of its
    // estimate's spread alone.
    const double v = entry.totalPsi(true);
    // Infeasibility is tested first, so even a converged answer is reported as infeasible when its
    // estimate violates a constraint.
    const int code = v > 0                                   ? DesignStatus::INFEASIBLE
                     : front[i] == answer && answerConverged ? DesignStatus::CONVERGED
                                                             : DesignStatus::NOT_DOMINATED;
    possiblyFeasible = possiblyFeasible || code != DesignStatus::INFEASIBLE;
    statuses[i].kind = code;
    statuses[i].origin = DesignStatus::EDUCATED;
    xs[i].size = variablesCount_;
    xs[i].values = keep(std::vector<double>(entry.design().data(), entry.design().data() + variablesCount_));
    std::vector<double> values, errors;
    if (nO > 0) {
      fs[i].size = nO;
      // values and errors are reused for the constraints below, so keep receives copies of them.
      toUserOrder(objectiveIsCheap_, entry.objectiveValues(), expensiveObjectivesCount_, values);
      toUserOrder(objectiveIsCheap_, entry.objectiveErrors(), expensiveObjectivesCount_, errors);
      fs[i].values = keep(values);
      fs[i].uncertainties = keep(errors);
    }
    if (nC > 0) {
      const int ec = expensiveConstraintsCount();
      cs[i].size = psis[i].size = nC;
      toUserOrder(constraintIsCheap_, entry.constraintValues(true), ec, values);
      toUserOrder(constraintIsCheap_, entry.constraintErrors(true), ec, errors);
      cs[i].values = keep(values);
      cs[i].uncertainties = keep(errors);
      toUserOrder(constraintIsCheap_, entry.psiValues(true), ec, values);
      toUserOrder(constraintIsCheap_, entry.psiUncertainties(true), ec, errors);
      psis[i].values = keep(values);
      psis[i].uncertainties = keep(errors);
    }
  }
  // Negative statuses are passed on unchanged. Otherwise the status must agree with the designs:
  // if all are infeasible, 0 becomes 3 and 5 stays 5, and a 3 becomes 1 when at least one design
  // is not infeasible.
  if (status >= 0) {
    if (status != 3 && !possiblyFeasible) status = std::max(status, 3);
    if (status == 3 && possiblyFeasible) status = 1;
  }
  // Every array has one (possibly empty) record per design: receivers index them all.
  progress_->reportIntermediateResults(status, static_cast<int32_t>(count), statuses.data(), xs.data(), fs.data(),
                                       cs.data(), psis.data());
}

void ProblemRDO::reportIntermediateResults(int32_t status, int32_t, const DesignStatus*, const DesignVectorRef*,
                                           const DesignVectorRef*, const DesignVectorRef*, const DesignVectorRef*) {
  // The reported arrays are ignored, since the archive supplies the designs. Only negative
  // statuses are forwarded; a non-negative one produces no report from here. The copy in s absorbs
  // changes to the status.
  if (status < 0) {
    int s = status;
    reportOptimalSet(s);
  }
}

bool ProblemRDO::watch(bool flag, bool force) { return progress_ ? progress_->watch(flag, force) : true; }

}  // namespace opt
}  // namespace qx
