/*
 * Presents a problem in internal coordinates in which the widths of its variables' ranges are
 * closer to each other. The constructor queries and checks the wrapped problem once and derives
 * one factor per variable, with user = internal · factor. After that, points going to the problem
 * are multiplied and clamped to the user's box, while bounds, guesses, resolutions and levels
 * coming back are divided. Gradient values are multiplied by the factor of their column, which
 * needs the sparsity pattern to be recorded first. When no variable needs a factor, scales_ is
 * empty and may not be indexed, so code checks rescaled_ before using it.
 */
#include "opt/problem/CoordinatesRescalingWrapper.h"

#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/problem/UserCachedProblem.h"

#include <boost/thread/locks.hpp>

#include <algorithm>
#include <cmath>

namespace qx {
namespace opt {

namespace {

constexpr double kBig = kOptimizerInfinity;
constexpr double kEpsilon = 1.1920928955078125e-7;
constexpr double kClose = 2.220446049250313e-12;

// The tolerance is relative to v, but the added 1 keeps it from vanishing for small v, and the cap
// at kBig keeps it from growing without limit.
bool nearBig(double v, double big) { return std::fabs(v - big) <= (std::min(std::fabs(v), kBig) + 1) * kClose; }

std::vector<int32_t> readLinearity(int32_t count, bool objectives, UserProblemInterface& p) {
  // Prefilled with GENERIC, so an element the problem leaves unwritten still passes the range
  // check.
  std::vector<int32_t> l(size_t(std::max(count, 0)), ExternalUserProblemEnums::GENERIC);
  if (count <= 0) return l;
  objectives ? p.defineObjectivesLinearity(l.data()) : p.defineConstraintsLinearity(l.data());
  for (int32_t v : l) {
    if (v < 0 || v > 2)
      throw InvalidProblem(objectives ? "Illegal functions linearity" : "Illegal constraints linearity");
  }
  return l;
}

}  // namespace

CoordinatesRescalingWrapper::CoordinatesRescalingWrapper(double maxRatio, std::shared_ptr<UserProblemInterface> problem,
                                                         std::shared_ptr<UserProgressInterface> progress,
                                                         bool linearExpensive, bool quadraticExpensive,
                                                         bool genericExpensive)
    : ProblemWrapper(std::move(problem)),
      maxRatio_(maxRatio),
      progress_(std::move(progress)),
      linearExpensive_(linearExpensive),
      quadraticExpensive_(quadraticExpensive),
      genericExpensive_(genericExpensive) {
  // The parameter has been moved into the base class, so the member is tested, and this must
  // happen before the first call through it.
  if (!wrappedProblem_) throw InvalidProblem("Empty problem on input");
  nativeRelaxation_ = wrappedProblem_->isIntegerRelaxed();
  n_ = wrappedProblem_->variablesCount();
  if (n_ < 1) throw InvalidProblem("Illegal problem dimensionality");
  const size_t n = size_t(n_);
  // Variables whose bounds the problem does not write count as unbounded.
  lowerBounds_.assign(n, -kBig);
  upperBounds_.assign(n, kBig);
  wrappedProblem_->defineBounds(lowerBounds_.data(), upperBounds_.data());
  variablesTypes_.assign(n, 0);
  wrappedProblem_->defineVariablesTypes(variablesTypes_.data());
  for (int32_t t : variablesTypes_) {
    if (t < 0 || t > 2) throw InvalidProblem("Illegal variables types");
    hasIntegers_ = hasIntegers_ || t == INTEGER;
  }
  objectivesLinearity_ = readLinearity(wrappedProblem_->objectivesCount(), true, *wrappedProblem_);
  constraintsLinearity_ = readLinearity(wrappedProblem_->constraintsCount(), false, *wrappedProblem_);
  // Sums the logarithms of the range widths for their geometric mean. Fixed variables and those
  // with an infinite bound have no usable width and are left out.
  double sum = 0;
  int32_t k = 0;
  std::vector<char> rescalable(n, 0);
  for (size_t i = 0; i < n; ++i) {
    const double l = lowerBounds_[i], u = upperBounds_[i];
    if (l > u) throw InvalidProblem("Illegal variables bounds");
    const bool counted = std::fabs(l - u) > (std::min(std::fabs(l), std::fabs(u)) + 1) * kEpsilon &&
                         !nearBig(l, -kBig) && !nearBig(u, kBig);
    if (!counted) continue;
    sum += std::log(u - l);
    ++k;
    // An integer variable's width enters the mean, but its factor stays 1, since scaling would
    // move its values off the integers.
    if (variablesTypes_[i] != INTEGER) rescalable[i] = 1;
  }
  // No variable has a usable width: the coordinates stay as they are and lengthScale_ keeps its
  // initial value.
  if (k == 0) return;
  const double g = std::exp(sum / k);
  scales_.assign(n, 1.0);
  for (size_t i = 0; i < n; ++i) {
    if (!rescalable[i]) continue;
    // w is the width relative to the mean. Widths 1 and 100 have the mean 10, so w is 0.1 and 10;
    // with maxRatio_ 5 both lie outside [0.2, 5] and become factors, and both internal widths are
    // then 10.
    const double w = (upperBounds_[i] - lowerBounds_[i]) / g;
    if (w < 1 / maxRatio_ || w > maxRatio_) {
      rescaled_ = true;
      // The limits are reciprocal, kEpsilon · 8388608 = 1, so shrinking and stretching are bounded
      // alike.
      scales_[i] = std::min(std::max(w, kEpsilon), 8388608.0);
    }
  }
  if (rescaled_) {
    double logs = 0;
    for (double s : scales_) logs += std::log(s);
    // Divides the mean width by the geometric mean of the n_ factors. Widths 1, 1 and 1000 with
    // maxRatio_ 20 give g = 10 and factors 1, 1 and 100, so the result is 10 / 4.64 = 2.15, which
    // is the geometric mean of the internal widths 1, 1 and 10.
    lengthScale_ = g / std::exp(logs / n_);
  } else {
    scales_.clear();
    lengthScale_ = g;
  }
}

bool CoordinatesRescalingWrapper::toUser(const double* internal, double* user) const {
  return mapToUser(internal, user, false);
}

// Works in place: each coordinate is read before it is overwritten, and none depends on another.
bool CoordinatesRescalingWrapper::toUserScale(double* x) const { return mapToUser(x, x, true); }

bool CoordinatesRescalingWrapper::mapToUser(const double* internal, double* user, bool keepNaN) const {
  bool inside = true;
  for (int32_t i = 0; i < n_; ++i) {
    const size_t k = size_t(i);
    const double v = rescaled_ ? internal[i] * scales_[k] : internal[i];
    // Without keepNaN a NaN becomes the lower bound, because the comparison inside std::max is
    // false for it.
    user[i] = keepNaN && std::isnan(v) ? v : std::min(upperBounds_[k], std::max(lowerBounds_[k], v));
    // False as soon as clamping changed a coordinate; a NaN also gives false, as it never equals
    // itself.
    inside = inside && user[i] == v;
  }
  return inside;
}

// A pure division without offset or clamping, so it serves lengths such as resolutions and
// tolerances as well as points, and it may be used in place.
void CoordinatesRescalingWrapper::toInternal(const double* user, double* internal) const {
  for (int32_t i = 0; i < n_; ++i) internal[i] = rescaled_ ? user[i] / scales_[size_t(i)] : user[i];
}

// Whether clamping moved the point is dropped here: a point slightly outside the box through
// rounding is evaluated at the nearest point of the box.
std::vector<double> CoordinatesRescalingWrapper::userPoint(const double* x) const {
  std::vector<double> u(static_cast<size_t>(n_));
  toUser(x, u.data());
  return u;
}

std::vector<double> CoordinatesRescalingWrapper::userPoints(const double* x, const int32_t* xOffsets, int32_t count,
                                                            std::vector<int32_t>& offsets) const {
  std::vector<double> points(size_t(std::max(count, 0)) * size_t(n_));
  offsets.resize(size_t(std::max(count, 0)));
  for (int32_t i = 0; i < count; ++i) {
    // The mapped points are packed without gaps, so the caller's offsets no longer apply. With n_
    // = 3 and xOffsets {6, 0} the new offsets are {0, 3}.
    offsets[size_t(i)] = i * n_;
    toUser(x + xOffsets[i], points.data() + offsets[size_t(i)]);
  }
  return points;
}

void CoordinatesRescalingWrapper::defineVariablesTypes(int32_t* types) {
  std::copy(variablesTypes_.begin(), variablesTypes_.end(), types);
}

void CoordinatesRescalingWrapper::defineVariablesResolution(double* resolution) {
  wrappedProblem_->defineVariablesResolution(resolution);
  if (rescaled_) toInternal(resolution, resolution);
  // Runs last, so for integer variables it replaces whatever the problem reported: a full unit, or
  // nearly continuous when the problem itself relaxes integers.
  for (int32_t i = 0; i < n_; ++i) {
    if (variablesTypes_[size_t(i)] == INTEGER) resolution[i] = nativeRelaxation_ ? kEpsilon : 1.0;
  }
}

void CoordinatesRescalingWrapper::defineVariablesTolerance(double* tolerance) {
  wrappedProblem_->defineVariablesTolerance(tolerance);
  if (rescaled_) toInternal(tolerance, tolerance);
  for (int32_t i = 0; i < n_; ++i) {
    if (variablesTypes_[size_t(i)] == INTEGER) tolerance[i] = nativeRelaxation_ ? kEpsilon : 0.25;
  }
}

void CoordinatesRescalingWrapper::defineBounds(double* lower, double* upper) {
  if (rescaled_) {
    toInternal(lowerBounds_.data(), lower);
    toInternal(upperBounds_.data(), upper);
  } else {
    wrappedProblem_->defineBounds(lower, upper);
  }
  if (!hasIntegers_) return;
  for (int32_t i = 0; i < n_; ++i) {
    if (variablesTypes_[size_t(i)] != INTEGER) continue;
    // Rounds inward, so that no integer outside the range is admitted: a lower bound 0.5 becomes
    // 1, an upper bound 2.7 becomes 2. A bound within tolerance of an integer snaps to it first;
    // otherwise a lower bound 2.00000001 would become 3.
    const auto integral = [](double b, bool up) {
      const double r = std::nearbyint(b);
      if (std::fabs(b - r) <= (std::min(std::fabs(b), std::fabs(r)) + 1) * kEpsilon) return r;
      return up ? std::ceil(b) : std::floor(b);
    };
    if (!nearBig(lower[i], -kBig)) lower[i] = integral(lower[i], true);
    if (!nearBig(upper[i], kBig)) upper[i] = integral(upper[i], false);
    // Reached when the range holds no integer: [0.2, 0.8] turns into lower 1 and upper 0.
    if (upper[i] < lower[i]) throw InvalidProblem("Illegal integer variables bounds");
  }
}

bool CoordinatesRescalingWrapper::defineInitialGuess(double* x) {
  if (!wrappedProblem_->defineInitialGuess(x)) return false;
  if (rescaled_) {
    for (int32_t i = 0; i < n_; ++i) {
      const size_t k = size_t(i);
      // Clamped in user units before dividing, since the bounds kept here are the user's. Without
      // rescaling the guess is passed on unclamped.
      x[i] = std::min(upperBounds_[k], std::max(lowerBounds_[k], x[i])) / scales_[k];
    }
  }
  return true;
}

unsigned CoordinatesRescalingWrapper::defineInitialGuesses(double* x, double* f, double* c) {
  const unsigned count = wrappedProblem_->defineInitialGuesses(x, f, c);
  // A null x is the count call and has nothing to convert. Responses do not depend on the
  // coordinates, so f and c stay as written.
  if (x && rescaled_) {
    for (unsigned r = 0; r < count; ++r) toInternal(x + size_t(r) * size_t(n_), x + size_t(r) * size_t(n_));
  }
  return count;
}

void CoordinatesRescalingWrapper::defineSteppedLevels(int32_t variable, double* levels) {
  wrappedProblem_->defineSteppedLevels(variable, levels);
  if (!rescaled_) return;
  const int32_t count = wrappedProblem_->steppedLevelsCount(variable);
  // Levels 0, 50 and 100 with the factor 10 become 0, 5 and 10.
  for (int32_t j = 0; j < count; ++j) levels[j] /= scales_[size_t(variable)];
}

// Answers from the copy checked in the constructor, which adjustCosts also relies on for its size.
void CoordinatesRescalingWrapper::defineObjectivesLinearity(int32_t* l) {
  std::copy(objectivesLinearity_.begin(), objectivesLinearity_.end(), l);
}

void CoordinatesRescalingWrapper::defineConstraintsLinearity(int32_t* l) {
  std::copy(constraintsLinearity_.begin(), constraintsLinearity_.end(), l);
}

// Only ever raises a cost to EXPENSIVE, for the linearity classes chosen at construction, and only
// when there are integer variables that the problem does not relax. It must run after the problem
// has written its own costs.
void CoordinatesRescalingWrapper::adjustCosts(int32_t* costs, const std::vector<int32_t>& linearity) const {
  if (!hasIntegers_ || nativeRelaxation_) return;
  for (size_t j = 0; j < linearity.size(); ++j) {
    const int32_t l = linearity[j];
    if ((l == ExternalUserProblemEnums::LINEAR && linearExpensive_) ||
        (l == ExternalUserProblemEnums::QUADRATIC && quadraticExpensive_) ||
        (l == ExternalUserProblemEnums::GENERIC && genericExpensive_)) {
      costs[j] = ExternalUserProblemEnums::EXPENSIVE;
    }
  }
}

void CoordinatesRescalingWrapper::defineObjectivesCosts(int32_t* c) {
  wrappedProblem_->defineObjectivesCosts(c);
  adjustCosts(c, objectivesLinearity_);
}

void CoordinatesRescalingWrapper::defineConstraintsCosts(int32_t* c) {
  wrappedProblem_->defineConstraintsCosts(c);
  adjustCosts(c, constraintsLinearity_);
}

bool CoordinatesRescalingWrapper::evaluateKindUncertainty(bool objectives, const double* x, double* out,
                                                          const int32_t* mask) {
  if (!rescaled_ || !x) return ProblemWrapper::evaluateKindUncertainty(objectives, x, out, mask);
  // The temporary vector lives until the end of the full expression, so its pointer stays valid
  // throughout the call.
  return ProblemWrapper::evaluateKindUncertainty(objectives, userPoint(x).data(), out, mask);
}

void CoordinatesRescalingWrapper::evaluateKind(bool objectives, const double* x, double* out, const int32_t* mask,
                                               SampleIteratorPtr sample) {
  if (!rescaled_) return ProblemWrapper::evaluateKind(objectives, x, out, mask, sample);
  ProblemWrapper::evaluateKind(objectives, userPoint(x).data(), out, mask, sample);
}

void CoordinatesRescalingWrapper::evaluateKindRepeated(bool objectives, const double* x, double* out,
                                                       const int32_t* outOffsets, SampleIteratorPtr sample,
                                                       int32_t count, const int32_t* mask) {
  if (!rescaled_) return ProblemWrapper::evaluateKindRepeated(objectives, x, out, outOffsets, sample, count, mask);
  ProblemWrapper::evaluateKindRepeated(objectives, userPoint(x).data(), out, outOffsets, sample, count, mask);
}

void CoordinatesRescalingWrapper::evaluateKindBatch(bool objectives, const double* x, const int32_t* xOffsets,
                                                    double* out, const int32_t* outOffsets, int32_t count,
                                                    const int32_t* mask, SampleIteratorPtr sample) {
  if (!rescaled_)
    return ProblemWrapper::evaluateKindBatch(objectives, x, xOffsets, out, outOffsets, count, mask, sample);
  std::vector<int32_t> offsets;
  const std::vector<double> points = userPoints(x, xOffsets, count, offsets);
  ProblemWrapper::evaluateKindBatch(objectives, points.data(), offsets.data(), out, outOffsets, count, mask, sample);
}

void CoordinatesRescalingWrapper::evaluateKindGradients(bool objectives, const double* x, int32_t* nonZeros,
                                                        int32_t* rows, int32_t* columns, double* values,
                                                        const int32_t* mask, SampleIteratorPtr sample) {
  const auto call = [&](const double* at) {
    ProblemWrapper::evaluateKindGradients(objectives, at, nonZeros, rows, columns, values, mask, sample);
  };
  // Objectives and constraints have separate patterns, but one mutex guards both records.
  ColumnRecord& record = objectives ? objectiveColumns_ : constraintColumns_;
  const int32_t responses = objectives ? int32_t(objectivesLinearity_.size()) : int32_t(constraintsLinearity_.size());
  const auto recordColumns = [&](int32_t count, const int32_t* patternRows, const int32_t* patternColumns) {
    if (!isValidSparsityPattern(responses, n_, count, patternRows, patternColumns)) {
      throw InvalidProblem(objectives ? "Invalid indices of gradient matrix"
                                      : "Invalid indices of constraints gradient matrix");
    }
    boost::unique_lock<qx::opt::SharedMutex> lock(columnsMutex_);
    // The first recorded pattern stays; one that another thread fetched in the meantime does not
    // replace it.
    if (!record.known) {
      record.columns.assign(patternColumns, patternColumns + count);
      record.known = true;
    }
  };
  if (values && rescaled_) {
    // The block ends the shared lock before recordColumns takes the exclusive one on the same
    // mutex; holding both would deadlock.
    bool known;
    {
      boost::shared_lock<qx::opt::SharedMutex> lock(columnsMutex_);
      known = record.known;
    }
    if (!known) {
      // Values asked before any pattern: the pattern is fetched first.
      int32_t count = 0;
      ProblemWrapper::evaluateKindGradients(objectives, nullptr, &count, nullptr, nullptr, nullptr, mask, sample);
      std::vector<int32_t> patternRows(size_t(std::max(count, 0))), patternColumns(size_t(std::max(count, 0)));
      ProblemWrapper::evaluateKindGradients(objectives, nullptr, &count, patternRows.data(), patternColumns.data(),
                                            nullptr, mask, sample);
      recordColumns(count, patternRows.data(), patternColumns.data());
    }
    // Held through the evaluation and the scaling, so the columns cannot be written while they are
    // read.
    boost::shared_lock<qx::opt::SharedMutex> lock(columnsMutex_);
    call(x ? userPoint(x).data() : nullptr);
    const int32_t count = std::min<int32_t>(nonZeros ? *nonZeros : 0, int32_t(record.columns.size()));
    // The chain rule: user = internal · factor, so a user derivative of 3 in a column with factor
    // 100 is 300 internally. The values form carries no columns, hence the record.
    for (int32_t i = 0; i < count; ++i) values[i] *= scales_[size_t(record.columns[size_t(i)])];
    return;
  }
  call(x);
  if (rescaled_ && rows && columns) recordColumns(*nonZeros, rows, columns);
}

void CoordinatesRescalingWrapper::reportIntermediateResults(int32_t status, int32_t count, const DesignStatus* statuses,
                                                            const DesignVectorRef* xs, const DesignVectorRef* fs,
                                                            const DesignVectorRef* cs, const DesignVectorRef* psis) {
  if (!progress_) return;
  if (!rescaled_ || count <= 0 || !xs) {
    progress_->reportIntermediateResults(status, count, statuses, xs, fs, cs, psis);
    return;
  }
  // Sized in full before any pointer is taken, so the addresses put into mapped stay valid until
  // the report returns.
  std::vector<std::vector<double>> values(static_cast<size_t>(count)), uncertainties(static_cast<size_t>(count));
  // Starts as a copy of the references, so sizes and null pointers carry over and only the
  // pointers to converted arrays are replaced.
  std::vector<DesignVectorRef> mapped(xs, xs + count);
  for (int32_t i = 0; i < count; ++i) {
    const DesignVectorRef& ref = xs[i];
    // Elements beyond n_ have no factor and are copied unchanged.
    const int32_t size = std::min(ref.size, n_);
    if (ref.values) {
      values[size_t(i)].assign(ref.values, ref.values + ref.size);
      for (int32_t j = 0; j < size; ++j) values[size_t(i)][size_t(j)] *= scales_[size_t(j)];
      mapped[size_t(i)].values = values[size_t(i)].data();
    }
    if (ref.uncertainties) {
      uncertainties[size_t(i)].assign(ref.uncertainties, ref.uncertainties + ref.size);
      // An uncertainty is a length along the variable, so it takes the same factor as the value.
      for (int32_t j = 0; j < size; ++j) uncertainties[size_t(i)][size_t(j)] *= scales_[size_t(j)];
      mapped[size_t(i)].uncertainties = uncertainties[size_t(i)].data();
    }
  }
  progress_->reportIntermediateResults(status, count, statuses, mapped.data(), fs, cs, psis);
}

bool CoordinatesRescalingWrapper::watch(bool flag, bool force) {
  return progress_ ? progress_->watch(flag, force) : true;
}

}  // namespace opt
}  // namespace qx
