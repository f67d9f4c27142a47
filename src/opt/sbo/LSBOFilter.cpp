/*
 * Scores designs by a pair (f, psi), the objective measure and the summed relative constraint
 * violation, and keeps the pairs that no stored one dominates. An archive entry comes in through
 * visit, gets its pair from designMeasures, where model outputs may replace measured values, and
 * goes on to add, which compares it with the tree and stores it with margins. During an insertion
 * the tree hands nodes to the handler, which keeps the nearest one for the caller. The remaining
 * functions do not touch the filter: they size boxes, test points against box faces, and handle
 * plain values and statuses.
 */
#include "opt/sbo/LSBOFilter.h"

#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/solverapi/SBOCriterionInterface.h"
#include "opt/surrogate/SurrogateModelInterface.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace qx::opt {

namespace {

// 2^-23, the spacing of single precision numbers at 1. It is the least margin, the least psi limit
// and the least distance of the factor below 1.
constexpr double kEpsilon = 1.1920928955078125e-7;
constexpr double kFltMax = 3.4028234663852886e38;

// Magnitudes beyond the single precision range count as not finite: 3.5e38 is refused although a
// double can hold it.
bool isFiniteValue(double v) { return std::isfinite(v) && std::fabs(v) <= kFltMax; }

// The model's predictions at the entry; empty without a model or when it does not predict.
Eigen::VectorXd predictions(const DesignArchiveEntry& entry, const std::shared_ptr<SurrogateModelInterface>& model) {
  if (!model || model->outputSize() < 1) return Eigen::VectorXd();
  Eigen::VectorXd outputs = Eigen::VectorXd::Zero(Eigen::Index(model->outputSize()));
  // An empty result ends the loop of replaceModelled at once, so after a failed prediction the
  // entry's own values stay in place.
  if (model->predict(entry, outputs) != SurrogateModelInterface::SUCCESS) return Eigen::VectorXd();
  return outputs;
}

// Replaces the values whose mask entry is 1 by the outputs from index next on, in order.
void replaceModelled(Eigen::VectorXd& values, const std::vector<int32_t>& mask, const Eigen::VectorXd& outputs,
                     Eigen::Index next) {
  // Stops at the shortest of the three lengths. With mask {0, 1}, outputs {10, 1500, 99} and next
  // = 1, values[1] becomes 1500 and 99 stays unused.
  for (Eigen::Index i = 0; i < values.size() && size_t(i) < mask.size() && next < outputs.size(); ++i) {
    if (mask[size_t(i)] == 1) values[i] = outputs[next++];
  }
}

// The outputs for modelled objectives come first, so their count is also the index of the first
// constraint output.
Eigen::Index modelledCount(const std::vector<int32_t>& mask) {
  return Eigen::Index(std::count(mask.begin(), mask.end(), 1));
}

}  // namespace

// Keeps a running minimum over the nodes handed to one handler and overwrites the outputs whenever
// a nearer node arrives. A handler therefore serves one insertion; a second one would start from
// the old minimum.
void ProbabilityImprovement::LSBO_Filter::Handler::handle(const DecisionTree::Node* node) {
  if (!pairOut_ && !designOut_) return;
  const Eigen::Index n = entry_.x.size();
  double distance = 0;
  if (n > 0) {
    const Eigen::Index common = std::min(n, Eigen::Index(node->x.size()));
    distance = (Eigen::Map<const Eigen::VectorXd>(node->x.data(), common) - entry_.x.head(common)).norm();
  }
  // The comparison includes equality, so a later node at the same distance does not displace the
  // earlier one.
  if (best_ <= distance) return;
  best_ = distance;
  if (pairOut_) {
    pairOut_->resize(2);
    for (Eigen::Index i = 0; i < 2; ++i) (*pairOut_)[i] = size_t(i) < node->f.size() ? node->f[size_t(i)] : 0.0;
  }
  if (designOut_) {
    designOut_->resize(n);
    for (Eigen::Index i = 0; i < n; ++i) (*designOut_)[i] = size_t(i) < node->x.size() ? node->x[size_t(i)] : 0.0;
  }
}

// The explicit NaN tests are needed because std::max and std::min would return the limit here: a
// comparison with NaN is false, and the limit is the first argument. A NaN margin would silently
// become 2^-23.
ProbabilityImprovement::LSBO_Filter::LSBO_Filter(int32_t dimension, double fMargin, double psiFactor)
    : psiMaximal_(kFltMax),
      fMargin_(std::isnan(fMargin) ? fMargin : std::max(kEpsilon, fMargin)),
      psiFactor_(std::isnan(psiFactor) ? psiFactor : std::max(0.0, std::min(1.0 - kEpsilon, psiFactor))),
      tree_(std::make_shared<DecisionTree>(2, dimension, 0, -1.0)) {}

// Tests the pair as given against the stored pairs, which carry their margins, and stores it with
// its own margins if asked. Both measures are better when smaller. A refused pair returns before
// the outputs are touched, so they keep their old content; so does a mere query without insert.
bool ProbabilityImprovement::LSBO_Filter::add(double f, double psi, const DesignArchiveEntry& entry,
                                              Eigen::VectorXd* pairOut, Eigen::VectorXd* designOut, bool insert) {
  // A NaN psi passes this comparison and is caught by the next test.
  if (psi >= psiMaximal_) return false;
  // Non-finite measures are refused even by an empty filter: a stored NaN pair would make
  // every later comparison meaningless.
  if (!isFiniteValue(f) || !isFiniteValue(psi)) return false;
  // The insertion below gets the design as a bare pointer without a length, so the length has to
  // be checked first.
  if (entry.x.size() != Eigen::Index(tree_->dimension())) throw Exception("Design has a wrong dimension");
  const double pair[2] = {f, psi};
  if (tree_->size() > 0) {
    bool dominated = false;
    const DecisionTree::Node* equal = nullptr;
    // With margin 0.01 and factor 0.5 the pair (1, 0.5) is stored as (0.99, 0.25). An offer of
    // (0.995, 0.3) is then dominated, while (0.98, 0.3) passes by its f.
    tree_->classify(dominated, equal, pair, tree_->root(), -1.0);
    if (dominated) return false;
  }
  if (!insert) return true;
  // The stored pair is slightly better than the design's own, which keeps the same design from
  // entering twice. A psi of 0 stays 0, so among feasible designs the margin on f decides.
  const double stored[2] = {f - fMargin_, psi * psiFactor_};
  DesignStatus status;
  status.kind = 1;
  status.origin = 1;
  // The handler fills the outputs when a node is handed over; clearing them first makes an empty
  // output mean that nothing was replaced.
  if (pairOut) pairOut->resize(0);
  if (designOut) designOut->resize(0);
  Handler handler(entry, pairOut, designOut);
  tree_->insert(stored, entry.x.data(), nullptr, status, false, pairOut || designOut ? &handler : nullptr);
  return true;
}

// The floor matters because add refuses a psi equal to the limit: a limit of 0 would shut out even
// designs with psi 0.
void ProbabilityImprovement::LSBO_Filter::lowerPsiMaximal(double psi) {
  if (isFiniteValue(psi)) psiMaximal_ = std::min(psiMaximal_, std::max(psi, kEpsilon));
}

// At least one objective is expected, so with a count of 0 an entry must still carry one objective
// value to be visited.
ProbabilityImprovement::LSBO_Filter_Updater::LSBO_Filter_Updater(
    std::shared_ptr<LSBO_Filter> filter, int32_t objectives, int32_t constraints, bool useModel,
    std::shared_ptr<SBOCriterionInterface> criterion, std::shared_ptr<SurrogateModelInterface> model,
    const std::vector<int32_t>& objectiveMask, const std::vector<int32_t>& constraintMask, const Eigen::VectorXd& lower,
    const Eigen::VectorXd& upper, double tolerance)
    : filter_(std::move(filter)),
      objectives_(std::max(1, objectives)),
      constraints_(constraints),
      useModel_(useModel),
      criterion_(std::move(criterion)),
      model_(std::move(model)),
      objectiveMask_(objectiveMask),
      constraintMask_(constraintMask),
      lower_(lower),
      upper_(upper),
      tolerance_(tolerance) {}

void ProbabilityImprovement::LSBO_Filter_Updater::visit(const DesignArchiveEntry& entry) {
  if (entry.f.size() != Eigen::Index(objectives_) || entry.c.size() != Eigen::Index(constraints_)) return;
  const Eigen::VectorXd m =
      designMeasures(entry, useModel_, criterion_, model_, objectiveMask_, constraintMask_, lower_, upper_, tolerance_);
  // The result is ignored on purpose of the mean below: it covers refused entries too.
  filter_->add(m[0], m[1], entry, nullptr, nullptr, true);
  // Psi 0.5 and then 0 give (0 · 0 + 0.5) / 1 = 0.5 and (1 · 0.5 + 0) / 2 = 0.25.
  meanPsi_ = (visited_ * meanPsi_ + m[1]) / (visited_ + 1);
  visited_ += 1;
}

// Returns f at index 0 and psi at index 1. An empty objective mask switches off the criterion, the
// model and the constraints together, which leaves the first objective and psi 0.
Eigen::VectorXd ProbabilityImprovement::designMeasures(const DesignArchiveEntry& entry, bool useModel,
                                                       const std::shared_ptr<SBOCriterionInterface>& criterion,
                                                       const std::shared_ptr<SurrogateModelInterface>& model,
                                                       const std::vector<int32_t>& objectiveMask,
                                                       const std::vector<int32_t>& constraintMask,
                                                       const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
                                                       double tolerance) {
  Eigen::VectorXd result = Eigen::VectorXd::Zero(2);
  const bool objectives = !objectiveMask.empty();
  const std::shared_ptr<SurrogateModelInterface> none;
  const auto& used = objectives && useModel ? model : none;
  result[0] = objectiveMeasure(entry, objectives ? criterion : nullptr, used, objectiveMask);
  if (objectives) result[1] = constraintMeasure(entry, used, objectiveMask, constraintMask, lower, upper, tolerance);
  return result;
}

double ProbabilityImprovement::objectiveMeasure(const DesignArchiveEntry& entry,
                                                const std::shared_ptr<SBOCriterionInterface>& criterion,
                                                const std::shared_ptr<SurrogateModelInterface>& model,
                                                const std::vector<int32_t>& objectiveMask) {
  Eigen::VectorXd values = entry.f;
  if (values.size() == 0) return 0.0;
  replaceModelled(values, objectiveMask, predictions(entry, model), 0);
  return criterion ? criterion->mean(values, nullptr) : values[0];
}

double ProbabilityImprovement::constraintMeasure(const DesignArchiveEntry& entry,
                                                 const std::shared_ptr<SurrogateModelInterface>& model,
                                                 const std::vector<int32_t>& objectiveMask,
                                                 const std::vector<int32_t>& constraintMask,
                                                 const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
                                                 double tolerance) {
  Eigen::VectorXd c = entry.c;
  if (c.size() == 0) return 0.0;
  if (lower.size() != c.size() || upper.size() != c.size()) throw Exception("Constraint bounds have a wrong length");
  // Skips the outputs that belong to objectives: with objective mask {1, 0} the first modelled
  // constraint takes output 1.
  replaceModelled(c, constraintMask, predictions(entry, model), modelledCount(objectiveMask));
  // An undefined constraint is no satisfied one.
  if (c.hasNaN()) return std::numeric_limits<double>::quiet_NaN();
  // The tolerance decides whether psi is 0, but is not subtracted afterwards: beyond it, the full
  // violation counts.
  if (!(Numerics::constraintsViolation(c, lower, upper, &tolerance) > 0)) return 0.0;
  double psi = 0;
  for (Eigen::Index i = 0; i < c.size(); ++i) {
    // Each violation is relative to its bound, or absolute for bounds below 1 in magnitude. Values
    // {-3, 2500} within [-1, 1] and [0, 1000] give 2/1 + 1500/1000 = 3.5.
    psi += std::max({0.0, (c[i] - upper[i]) / std::max(1.0, std::fabs(upper[i])),
                     (lower[i] - c[i]) / std::max(1.0, std::fabs(lower[i]))});
  }
  return psi;
}

std::string ProbabilityImprovement::boxPolicyName(int policy) {
  // Indexed by the policy value, so the order must follow the enumeration.
  static const char* const names[] = {"INTACT", "REDUCE", "MAXIMAL_REDUCE", "ENLARGE", "MAXIMAL_ENLARGE"};
  return policy >= 0 && policy <= MAXIMAL_ENLARGE ? names[policy] : "";
}

double ProbabilityImprovement::lsboBoxSize(int policy, double size) const {
  const Settings& s = settings_;
  switch (policy) {
    case INTACT:
      return size;
    case REDUCE:
      return std::max(size * s.lsboBoxReductionFactor, s.lsboBoxMinimalSize);
    case MAXIMAL_REDUCE:
      return std::max(size * s.lsboBoxReductionFactor * s.lsboBoxReductionFactor, s.lsboBoxMinimalSize);
    case ENLARGE:
      return std::min(size * s.lsboBoxEnhancementFactor, s.lsboBoxMaximalSize);
    case MAXIMAL_ENLARGE:
      return std::min(size * s.lsboBoxEnhancementFactor * s.lsboBoxEnhancementFactor, s.lsboBoxMaximalSize);
    default:
      throw Exception("Unknown box treatment policy: " + boxPolicyName(policy));
  }
}

// Falls linearly from 1 at k = 0 to h at half of n, then to r at n; both branches give h at the
// joint. With h = 0.8, r = 0.5 and N = 10, k = 5 gives 0.8 and k = 10 gives 0.5. Taking n as at
// least 4 also rules out a division by zero.
double ProbabilityImprovement::boxReductionSchedule(int k, int N) const {
  const double r = settings_.boxReductionFactor;
  const double h = settings_.boxHalfHistoryReductionFactor;
  const double n = std::max(4, N);
  const double c = std::min(n, std::max(0.0, double(k)));
  return 2 * c <= n ? 1 - 2 * (1 - h) * c / n : h - (h - r) * (2 * c / n - 1);
}

bool ProbabilityImprovement::boxActivity(const Eigen::VectorXd& x, const Eigen::VectorXd& innerLower,
                                         const Eigen::VectorXd& innerUpper, const Eigen::VectorXd& outerLower,
                                         const Eigen::VectorXd& outerUpper, double tolerance, LoggerPtr logger,
                                         LoggerDataPtr loggerData) {
  const Eigen::Index n = x.size();
  if (innerLower.size() != n || innerUpper.size() != n || outerLower.size() != n || outerUpper.size() != n)
    throw Exception("Box bounds have a wrong length");
  int inner = 0, outer = 0, differ = 0;
  bool active = false;
  for (Eigen::Index i = 0; i < n; ++i) {
    const double w = std::fabs(innerUpper[i] - innerLower[i]) * tolerance;
    // Also true beyond a face, where the smaller distance is negative. The outer test uses the
    // same width w, taken from the inner box.
    const bool in = w >= std::min(innerUpper[i] - x[i], x[i] - innerLower[i]);
    const bool out = w >= std::min(outerUpper[i] - x[i], x[i] - outerLower[i]);
    inner += in;
    outer += out;
    differ += in != out;
    // Active means held by an inner face in some coordinate where the outer box leaves room. The
    // loop runs on after the first hit because the trace reports full counts.
    active = active || (in && !out);
  }
  if (logger) {
    logTrace(logger, loggerData,
             qv::toolbox::text::classicFormat("Box activity: inner %1%, outer %2%, differ in %3% components") % inner %
                 outer % differ);
  }
  return active;
}

// Packs the selected values into out from index start; out needs room for start plus the number of
// nonzero mask entries, or may be null for a mere check. Unselected values are not checked.
bool ProbabilityImprovement::extractMaskedValues(int count, const double* values, const unsigned* mask, double* out,
                                                 int start) {
  bool ok = true;
  int j = start;
  for (int i = 0; i < count; ++i) {
    if (!mask[i]) continue;
    if (!isFiniteValue(values[i]))
      ok = false;
    else if (out)
      out[j] = values[i];
    // Advances past a bad value too, so the later ones keep their positions and the slot keeps its
    // old content.
    ++j;
  }
  return ok;
}

// For a positive a between multiples: 10 with batch 4 gives 8 down and 12 up, and 3 down gives 4,
// since rounding down stops at one full batch. A batch size below 1 counts as 1.
int ProbabilityImprovement::roundToBatch(int a, int b, bool down) {
  b = std::max(1, b);
  if (a % b == 0) return a;
  const int64_t q = a / b;
  return int(down ? std::max<int64_t>(b, b * q) : b * (q + 1));
}

// Statuses not listed count as not terminal, so a new one that should end the work must be added
// here.
bool isTerminalStatus(const EnumWrapper<OptimizerStatusEnum>& status) {
  switch (status.value()) {
    case INVALID_PROBLEM:
    case INTERNAL_ERROR:
    case INVALID_OPTION:
    case USER_TERMINATED:
    case UNSUPPORTED_PROBLEM:
      return true;
    default:
      return false;
  }
}

}  // namespace qx::opt
