/*
 * Answers requests for objectives, constraints and their uncertainties at points with fractional
 * integer variables by weighting evaluations made at other points. Construction runs
 * setupRelaxation once, which reads the linearity codes and creates support_ only when few enough
 * integers exist. Each public evaluate method then goes through evaluateRelaxed, which clears the
 * output and hands over to evaluateSmooth or evaluateRough. Both build a list of points with
 * weights, have evaluateBase compute the responses, and add the weighted results into the caller's
 * rows. The linearity vectors steer the smooth path and also decide whether gradients are offered.
 */
#include "opt/problem/UserInterfaceIntWrapper.h"

#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <map>

namespace qx {
namespace opt {

namespace {

// Written over the base's resolution and tolerance of each integer variable.
constexpr double kEpsilon = 1.1920928955078125e-7;
// Closeness used both for merging grid points and for deciding that a coordinate is already
// integral.
constexpr double kClose = 2.220446049250313e-12;

// Points equal within the closeness tolerance share one entry; keys are stored exactly and
// a new point is first matched against its neighbours in the order.
struct CollectedPoint {
  // Coordinates as first seen; later points that match are evaluated here and not at their own
  // coordinates.
  std::vector<double> x;
  // Pairs of the caller's point index and the weight with which this point's responses enter that
  // caller's row.
  std::vector<std::pair<int32_t, double>> contributions;
};

// Compares coordinate by coordinate, so b must be at least as long as a. Closeness is not
// transitive: which entry a point joins can depend on the order of arrival.
bool samePoint(const std::vector<double>& a, const std::vector<double>& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    if (!Numerics::isClose(a[i], b[i], kClose)) return false;
  }
  return true;
}

}  // namespace

UserInterfaceIntWrapper::UserInterfaceIntWrapper(std::shared_ptr<UserProblemInterface> problem,
                                                 std::shared_ptr<UserProgressInterface> progress,
                                                 int32_t maxRelaxedIntegers, double constraintsTolerance,
                                                 OptimizationManagerInterface* manager, LoggerDataPtr loggerData,
                                                 int32_t querySize, const EnumWrapper<OptimalSelectionEnum>& selection,
                                                 double selectionAngle)
    : UserInterface(std::move(problem), std::move(progress), constraintsTolerance, manager, std::move(loggerData),
                    querySize, selection, selectionAngle) {
  // Runs after the base constructor because it reads the integer variables, bounds and types that
  // the base holds.
  setupRelaxation(maxRelaxedIntegers);
}

// Checks that the wrapper applies, picks smooth or rough relaxation, and stores the linearity
// codes. It throws InvalidProblem when there are no integer variables or when the problem already
// accepts relaxed ones.
void UserInterfaceIntWrapper::setupRelaxation(int32_t limit) {
  const size_t integers = integerVariables_.size();
  if (integers == 0) throw InvalidProblem("No integer variables found");
  if (integerRelaxed_) throw InvalidProblem("Int wrapper is redundant: problem already supports integer relaxation");
  // A negative limit selects the rough relaxation whatever the number of integers. The sign is
  // tested first because the cast to unsigned would turn -1 into a huge limit.
  if (limit >= 0 && uint64_t(integers) <= uint64_t(limit)) {
    const Eigen::VectorXd lower = Eigen::Map<const Eigen::VectorXd>(lowerBounds_.data(), variablesCount_);
    const Eigen::VectorXd upper = Eigen::Map<const Eigen::VectorXd>(upperBounds_.data(), variablesCount_);
    Eigen::VectorXi types(variablesCount_);
    for (int32_t i = 0; i < variablesCount_; ++i) types[i] = variablesTypes_[size_t(i)];
    support_ = std::make_shared<IntRelaxationSupport>(lower, upper, types, true);
    // The smaller of 100000 and 2^(integers + 1), computed through logarithms so that many
    // integers cannot overflow. 3 integers give 16, 15 give 65536, and 16 would give 131072 and
    // are cut to 100000. Rounding removes the error of exp.
    integerGridCapacity_ =
        uint64_t(std::llround(std::exp(std::min(std::log(100000.0), std::log(2.0) * double(integers + 1)))));
  }
  // Asks the user's problem directly, since this class's own linearity methods return the very
  // vectors being filled here.
  const auto read = [this](bool objectives, std::vector<int32_t>& linearity, bool& generic) {
    const int32_t count = objectives ? objectivesCount_ : constraintsCount_;
    // Leaves the vector empty and the flag false, which later lets the all-linear tests pass for a
    // kind without responses.
    if (count <= 0) return;
    // Preset so that a response the user's callback does not write counts as generic.
    linearity.assign(size_t(count), ExternalUserProblemEnums::GENERIC);
    objectives ? userProblem_->defineObjectivesLinearity(linearity.data())
               : userProblem_->defineConstraintsLinearity(linearity.data());
    // With stepped variables no response is treated as linear, whatever the user declares.
    if (steppedVariables_) std::fill(linearity.begin(), linearity.end(), int32_t(ExternalUserProblemEnums::GENERIC));
    for (int32_t& l : linearity) {
      // The flag is taken before the folding on the next line. A code that is neither GENERIC nor
      // LINEAR is therefore stored as GENERIC but leaves the flag false, and the flag alone
      // decides whether uncertainties are evaluated.
      if (l == ExternalUserProblemEnums::GENERIC) generic = true;
      if (l != ExternalUserProblemEnums::LINEAR) l = ExternalUserProblemEnums::GENERIC;
    }
  };
  read(true, objectivesLinearity_, objectivesGeneric_);
  read(false, constraintsLinearity_, constraintsGeneric_);
}

// The existence of support_ is the only record of the choice made at construction; evaluateRelaxed
// branches on the same pointer.
EnumWrapper<IntegerRelaxationTypeEnum> UserInterfaceIntWrapper::integerRelaxationType() {
  return support_ ? INTEGER_RELAXATION_SMOOTH : INTEGER_RELAXATION_ROUGH;
}

void UserInterfaceIntWrapper::defineVariablesResolution(double* out) {
  // The base fills all variables first; the loop then overwrites the integer ones, so the order
  // matters.
  UserInterface::defineVariablesResolution(out);
  for (int32_t i : integerVariables_) out[i] = kEpsilon;
}

void UserInterfaceIntWrapper::defineVariablesTolerance(double* out) {
  UserInterface::defineVariablesTolerance(out);
  for (int32_t i : integerVariables_) out[i] = kEpsilon;
}

// Returns the folded codes, so a caller sees only LINEAR or GENERIC. out must have room for one
// code per objective.
void UserInterfaceIntWrapper::defineObjectivesLinearity(int32_t* out) {
  std::copy(objectivesLinearity_.begin(), objectivesLinearity_.end(), out);
}

void UserInterfaceIntWrapper::defineConstraintsLinearity(int32_t* out) {
  std::copy(constraintsLinearity_.begin(), constraintsLinearity_.end(), out);
}

// A single generic objective withdraws the gradients of all objectives. With no objectives the
// test over the empty vector is true and the base's answer stands.
bool UserInterfaceIntWrapper::hasObjectivesGradients() {
  return UserInterface::hasObjectivesGradients() &&
         std::all_of(objectivesLinearity_.begin(), objectivesLinearity_.end(),
                     [](int32_t l) { return l == ExternalUserProblemEnums::LINEAR; });
}

bool UserInterfaceIntWrapper::hasConstraintsGradients() {
  return UserInterface::hasConstraintsGradients() &&
         std::all_of(constraintsLinearity_.begin(), constraintsLinearity_.end(),
                     [](int32_t l) { return l == ExternalUserProblemEnums::LINEAR; });
}

void UserInterfaceIntWrapper::objectivesGradientsSparsity(const double* x, int32_t* count, int32_t* rows, int32_t* cols,
                                                          double* values) {
  if (!hasObjectivesGradients()) {
    // Reports an empty pattern and leaves rows, cols and values untouched, so the base is not
    // asked for gradients that hasObjectivesGradients denies.
    if (count) *count = 0;
    return;
  }
  UserInterface::objectivesGradientsSparsity(x, count, rows, cols, values);
}

void UserInterfaceIntWrapper::constraintsGradientsSparsity(const double* x, int32_t* count, int32_t* rows,
                                                           int32_t* cols, double* values) {
  // Same rule as for the objectives, decided separately: generic constraints do not withdraw the
  // gradients of linear objectives.
  if (!hasConstraintsGradients()) {
    if (count) *count = 0;
    return;
  }
  UserInterface::constraintsGradientsSparsity(x, count, rows, cols, values);
}

// Points lie one after another, variablesCount_ numbers each, and responses come back in the same
// order. The calls name UserInterface explicitly, because virtual dispatch would come back to the
// overrides below and recurse without end.
void UserInterfaceIntWrapper::evaluateBase(const std::vector<double>& points, std::vector<double>& values, size_t count,
                                           int32_t chunk, bool objectives, bool isValues) {
  const size_t nx = size_t(variablesCount_);
  const size_t nr = size_t(objectives ? objectivesCount_ : constraintsCount_);
  values.assign(count * nr, 0.0);
  // A chunk below one counts as one, which keeps the loop advancing.
  const size_t step = size_t(std::max(chunk, 1));
  for (size_t start = 0; start < count; start += step) {
    // The last chunk takes what is left: 10 points in chunks of 4 go out as 4, 4 and 2.
    const size_t size = std::min(step, count - start);
    const double* at = points.data() + start * nx;
    double* into = values.data() + start * nr;
    // A lone point uses the single-point call, including a remainder of one at the end of a larger
    // list.
    if (size == 1) {
      objectives ? (isValues ? UserInterface::evaluateObjectives(at, into)
                             : UserInterface::evaluateObjectivesUncertainty(at, into))
                 : (isValues ? UserInterface::evaluateConstraints(at, into)
                             : UserInterface::evaluateConstraintsUncertainty(at, into));
    } else {
      objectives ? (isValues ? UserInterface::evaluateObjectivesBatch(at, into, int32_t(size))
                             : UserInterface::evaluateObjectivesUncertaintyBatch(at, into, int32_t(size)))
                 : (isValues ? UserInterface::evaluateConstraintsBatch(at, into, int32_t(size))
                             : UserInterface::evaluateConstraintsUncertaintyBatch(at, into, int32_t(size)));
    }
  }
}

// Common entry of the eight evaluate methods. objectives picks the kind of response, and values
// picks values over uncertainties.
void UserInterfaceIntWrapper::evaluateRelaxed(const double* points, double* out, int32_t n, bool objectives,
                                              bool values) {
  if (n <= 0) return;
  const size_t nr = size_t(objectives ? objectivesCount_ : constraintsCount_);
  // Both relaxations only add to the rows, so they must start from zero.
  std::fill(out, out + size_t(n) * nr, 0.0);
  // Uncertainties are evaluated only for a kind flagged generic; otherwise the zeros just written
  // are the answer.
  if (!values && !(objectives ? objectivesGeneric_ : constraintsGeneric_)) return;
  support_ ? evaluateSmooth(points, out, n, objectives, values) : evaluateRough(points, out, n, objectives, values);
}

// Collects the grid points of the whole batch, merges equal ones so that each is evaluated once
// per pass, and spreads the results back by weight.
void UserInterfaceIntWrapper::evaluateSmooth(const double* points, double* out, int32_t n, bool objectives,
                                             bool values) {
  const int32_t nr = objectives ? objectivesCount_ : constraintsCount_;
  const int32_t nx = variablesCount_;
  const size_t nint = integerVariables_.size();
  // In 64 bits: the support of a batch must stay addressable.
  if (std::log(double(std::max<int64_t>(std::max(nr, nx), 1)) * double(n)) + double(nint) * std::log(2.0) >
      std::log(1073741823.5)) {
    throw Exception((qv::toolbox::text::classicFormat(
                         "Overflow detected: Nx %1%, Nr %2%, Nint %3%, Nbatch %4%, someone is too large") %
                     nx % nr % nint % n)
                        .str());
  }
  const std::vector<int32_t>& linearity = objectives ? objectivesLinearity_ : constraintsLinearity_;
  const bool anyGeneric =
      std::any_of(linearity.begin(), linearity.end(), [](int32_t l) { return l == ExternalUserProblemEnums::GENERIC; });
  const bool anyLinear =
      std::any_of(linearity.begin(), linearity.end(), [](int32_t l) { return l == ExternalUserProblemEnums::LINEAR; });
  // Pass 0 serves generic responses and pass 1 linear ones, since the two kinds use different
  // grids. Uncertainties take part in pass 0 only, so linear responses keep zero there.
  for (int pass = 0; pass < 2; ++pass) {
    const bool linearPass = pass == 1;
    if (!linearPass && !(values ? anyGeneric : (objectives ? objectivesGeneric_ : constraintsGeneric_))) continue;
    if (linearPass && (!values || !anyLinear)) continue;
    // Exact order of the points, with a neighbour scan for "the same point".
    std::multimap<double, size_t> byFirst;
    std::vector<CollectedPoint> collected;
    for (int32_t j = 0; j < n; ++j) {
      const Eigen::Map<const Eigen::VectorXd> x(points + size_t(j) * size_t(nx), nx);
      const IntRelaxationSupport::Grid grid = support_->enumerateIntegerGrid(x, linearPass);
      for (Eigen::Index k = 0; k < grid.points.cols(); ++k) {
        std::vector<double> z(grid.points.col(k).data(), grid.points.col(k).data() + nx);
        const double key = z.empty() ? 0.0 : z[0];
        // Widens the search window with the size of the key; for a key of 3 it is 8 · kClose on
        // each side. The window only preselects, and samePoint decides.
        const double reach = (std::fabs(key) + 1) * kClose * 2;
        size_t found = collected.size();
        for (auto it = byFirst.lower_bound(key - reach); it != byFirst.end() && it->first <= key + reach; ++it) {
          if (samePoint(collected[it->second].x, z)) {
            found = it->second;
            break;
          }
        }
        // The index is stored before the push, so it equals the position the new entry is about to
        // take and found stays valid.
        if (found == collected.size()) {
          byFirst.emplace(key, collected.size());
          collected.push_back({std::move(z), {}});
        }
        collected[found].contributions.emplace_back(j, grid.weights[k]);
      }
    }
    std::vector<double> flat(collected.size() * size_t(nx));
    for (size_t p = 0; p < collected.size(); ++p) {
      std::copy(collected[p].x.begin(), collected[p].x.end(), flat.begin() + long(p * size_t(nx)));
    }
    std::vector<double> evaluated;
    // The caller's batch size is the chunk, so the user's problem does not get larger batches than
    // this layer was asked for.
    evaluateBase(flat, evaluated, collected.size(), n, objectives, values);
    for (size_t p = 0; p < collected.size(); ++p) {
      double* v = evaluated.data() + p * size_t(nr);
      for (int32_t r = 0; r < nr; ++r) {
        const bool isLinear = linearity[size_t(r)] == ExternalUserProblemEnums::LINEAR;
        // The base returns responses of both kinds, but those of the other kind belong to the
        // other pass. They are overwritten before weighting, so even a NaN among them does not
        // reach the sum.
        if (isLinear != linearPass) v[r] = 0.0;
      }
      for (const auto& contribution : collected[p].contributions) {
        double* row = out + size_t(contribution.first) * size_t(nr);
        for (int32_t r = 0; r < nr; ++r) row[r] += contribution.second * v[r];
      }
    }
  }
}

// Extends linearly from the rounded point: f(r) plus, for each integer variable, |delta| times the
// change towards the neighbour on the side of x. For x = 2.3 this gives 0.7 · f(2) + 0.3 · f(3).
// Unlike the smooth path it does not merge equal points of a batch.
void UserInterfaceIntWrapper::evaluateRough(const double* points, double* out, int32_t n, bool objectives,
                                            bool values) {
  const int32_t nr = objectives ? objectivesCount_ : constraintsCount_;
  const size_t nx = size_t(variablesCount_);
  std::vector<double> recorded;
  // Parallel to recorded: entry p tells which caller's point the p-th recorded point serves, and
  // with what weight.
  std::vector<std::pair<int32_t, double>> owners;
  for (int32_t j = 0; j < n; ++j) {
    const double* x = points + size_t(j) * nx;
    std::vector<double> r(x, x + nx);
    // In the default rounding mode ties go to the even number: 2.5 becomes 2, and the neighbour 3
    // then gets weight 0.5.
    for (int32_t i : integerVariables_) r[size_t(i)] = std::nearbyint(x[i]);
    // Kept as an index because adding to owners may move its elements.
    const size_t rounded = owners.size();
    recorded.insert(recorded.end(), r.begin(), r.end());
    owners.emplace_back(j, 1.0);
    for (int32_t i : integerVariables_) {
      const double delta = x[i] - r[size_t(i)];
      // An integral coordinate needs no neighbour, so a fully integral point costs one evaluation,
      // and otherwise at most one more per integer variable.
      if (std::fabs(delta) <= kClose) continue;
      std::vector<double> neighbour = r;
      neighbour[size_t(i)] += delta > 0 ? 1 : -1;
      recorded.insert(recorded.end(), neighbour.begin(), neighbour.end());
      owners.emplace_back(j, std::fabs(delta));
      // Keeps the weights of a point summing to one. For (2.3, 4.6) the rounded point (2, 5) keeps
      // 0.3, with 0.3 on (3, 5) and 0.4 on (2, 4). The rounded weight can drop below zero: three
      // deltas of 0.4 leave -0.2.
      owners[rounded].second -= std::fabs(delta);
    }
  }
  std::vector<double> evaluated;
  evaluateBase(recorded, evaluated, owners.size(), n, objectives, values);
  for (size_t p = 0; p < owners.size(); ++p) {
    double* row = out + size_t(owners[p].first) * size_t(nr);
    for (int32_t r = 0; r < nr; ++r) row[r] += owners[p].second * evaluated[p * size_t(nr) + size_t(r)];
  }
}

// The overrides differ only in the two flags and in the count, which is 1 for the single-point
// forms.
void UserInterfaceIntWrapper::evaluateObjectivesBatch(const double* points, double* out, int32_t n) {
  evaluateRelaxed(points, out, n, true, true);
}
void UserInterfaceIntWrapper::evaluateObjectives(const double* x, double* out) {
  evaluateRelaxed(x, out, 1, true, true);
}
void UserInterfaceIntWrapper::evaluateObjectivesUncertaintyBatch(const double* points, double* out, int32_t n) {
  evaluateRelaxed(points, out, n, true, false);
}
void UserInterfaceIntWrapper::evaluateObjectivesUncertainty(const double* x, double* out) {
  evaluateRelaxed(x, out, 1, true, false);
}
void UserInterfaceIntWrapper::evaluateConstraintsBatch(const double* points, double* out, int32_t n) {
  evaluateRelaxed(points, out, n, false, true);
}
void UserInterfaceIntWrapper::evaluateConstraints(const double* x, double* out) {
  evaluateRelaxed(x, out, 1, false, true);
}
void UserInterfaceIntWrapper::evaluateConstraintsUncertaintyBatch(const double* points, double* out, int32_t n) {
  evaluateRelaxed(points, out, n, false, false);
}
void UserInterfaceIntWrapper::evaluateConstraintsUncertainty(const double* x, double* out) {
  evaluateRelaxed(x, out, 1, false, false);
}

}  // namespace opt
}  // namespace qx
