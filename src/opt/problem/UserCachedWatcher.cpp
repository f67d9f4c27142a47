/*
 * Wraps a user problem so that an evaluation refused for a discrete coordinate can still be
 * answered for linear responses. The constructor copies bounds, variable types and linearity, and
 * later calls read those copies. Value and gradient requests pass through guarded, which forwards
 * the call and, on IntegerSteppedValueException, lets recoverable decide between rethrowing and
 * repairing. Values are rebuilt by recoverAt from the point and steps of roundedDesign, while
 * gradients are taken at the rounded point itself. The uncertainty request has its own handler
 * with the same test.
 */
#include "opt/problem/UserCachedWatcher.h"

#include "opt/common/Numerics.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>

namespace qx {
namespace opt {

namespace {

constexpr double kBig = kOptimizerInfinity;

}  // namespace

UserCachedWatcher::UserCachedWatcher(std::shared_ptr<UserProblemInterface> problem, LoggerPtr logger,
                                     LoggerDataPtr loggerData)
    : ProblemWrapper(std::move(problem)), logger_(std::move(logger)), loggerData_(std::move(loggerData)) {
  UserProblemInterface& p = *wrappedProblem_;
  variablesCount_ = p.variablesCount();
  const size_t n = size_t(std::max(variablesCount_, 0));
  // These defaults describe an unbounded box and hold for entries the problem leaves untouched.
  // The flag vectors sized below also serve as the response counts, since objectivesCount() and
  // constraintsCount() answer from their sizes.
  lowerBounds_.assign(n, -kBig);
  upperBounds_.assign(n, kBig);
  objectives_.linear.assign(size_t(std::max(p.objectivesCount(), 0)), 0);
  constraints_.linear.assign(size_t(std::max(p.constraintsCount(), 0)), 0);
  p.defineBounds(lowerBounds_.data(), upperBounds_.data());
  std::vector<int32_t> types(n, 0);
  p.defineVariablesTypes(types.data());
  for (size_t i = 0; i < n; ++i) {
    if (types[i] == INTEGER) integerVariables_.push_back(int32_t(i));
  }
  if (countSteppedVariables(p) > 0) steppedSupport_ = std::make_shared<SteppedSupport>(p, false);
  hasDiscreteVariables_ = !integerVariables_.empty() || steppedSupport_;
  for (const bool objectives : {true, false}) {
    Kind& k = objectives ? objectives_ : constraints_;
    if (k.linear.empty()) continue;
    // Starting from GENERIC makes a response the problem says nothing about count as not linear,
    // so it blocks recovery instead of being extended along a false slope.
    std::vector<int32_t> buffer(k.linear.size(), ExternalUserProblemEnums::GENERIC);
    objectives ? p.defineObjectivesLinearity(buffer.data()) : p.defineConstraintsLinearity(buffer.data());
    for (size_t j = 0; j < buffer.size(); ++j) {
      k.linear[j] = buffer[j] == ExternalUserProblemEnums::LINEAR ? 1 : 0;
      (k.linear[j] ? k.linearList : k.otherList).push_back(int32_t(j));
    }
  }
}

void UserCachedWatcher::defineBounds(double* lower, double* upper) {
  std::copy(lowerBounds_.begin(), lowerBounds_.end(), lower);
  std::copy(upperBounds_.begin(), upperBounds_.end(), upper);
}

// Decides whether a refusal can be repaired. A null x gives no point to work from. A null mask
// requests every response, so a single non-linear one rules recovery out; with a mask, non-linear
// responses may exist as long as none of them is requested.
bool UserCachedWatcher::recoverable(bool objectives, const void* x, const int32_t* mask) const {
  const Kind& k = kind(objectives);
  if (!x || k.linearList.empty() || !hasDiscreteVariables_) return false;
  if (!mask) return k.otherList.empty();
  return std::none_of(k.otherList.begin(), k.otherList.end(), [mask](int32_t j) { return mask[j] != 0; });
}

// The order has to match the steps of roundedDesign, because recoverAt pairs the two by position.
std::vector<int32_t> UserCachedWatcher::discreteVariables() const {
  std::vector<int32_t> variables;
  if (steppedSupport_) variables = steppedSupport_->steppedIndices();
  variables.insert(variables.end(), integerVariables_.begin(), integerVariables_.end());
  return variables;
}

std::pair<std::vector<double>, std::vector<double>> UserCachedWatcher::roundedDesign(const double* x) const {
  std::pair<std::vector<double>, std::vector<double>> out;
  std::vector<double>& p = out.first;
  std::vector<double>& steps = out.second;
  if (steppedSupport_) {
    auto lowered = steppedSupport_->lowerLevelsAndSpacings(x);
    p = std::move(lowered.first);
    steps = std::move(lowered.second);
    const std::vector<int32_t>& indices = steppedSupport_->steppedIndices();
    for (size_t j = 0; j < indices.size(); ++j) {
      if (steps[j] != 0) continue;
      // At the top level: the step goes down to the level below (none for a single level).
      const SteppedSupport::Levels& levels = steppedSupport_->levels(indices[j]);
      // With levels {0, 1, 3} and x = 3 the step is 1 - 3 = -2, so the shifted point lands on
      // level 1.
      if (levels.size() >= 2) steps[j] = *std::next(levels.rbegin()) - *levels.rbegin();
    }
  } else {
    p.assign(x, x + variablesCount_);
  }
  for (int32_t i : integerVariables_) {
    const size_t k = size_t(i);
    // Rounding down could leave the box, hence the lower limit: with a lower bound of 0.5, x = 0.7
    // floors to 0 but becomes 1. With an upper bound of 10.5, x = 10.3 gives 10, and since 11 does
    // not fit the step is -1. If neither neighbour fits, the step is 0.
    const double v = std::max(std::floor(x[i]), std::ceil(lowerBounds_[k]));
    p[k] = v;
    steps.push_back(v + 1 <= upperBounds_[k] ? 1.0 : (v - 1 >= lowerBounds_[k] ? -1.0 : 0.0));
  }
  return out;
}

void UserCachedWatcher::recoverAt(bool objectives, const double* x, double* out, const SampleIteratorPtr& sample) {
  const Kind& k = kind(objectives);
  const size_t count = k.linear.size();
  auto rounded = roundedDesign(x);
  std::vector<double>& p = rounded.first;
  // The call names the base class, so a refusal at the rounded design propagates instead of
  // starting another recovery.
  const auto evaluate = [&](double* into) {
    ProblemWrapper::evaluateKind(objectives, p.data(), into, k.linear.data(), sample);
  };
  evaluate(out);
  const std::vector<double> base(out, out + count);
  std::vector<double> shifted(count, 0.0);
  const std::vector<int32_t> variables = discreteVariables();
  for (size_t j = 0; j < variables.size(); ++j) {
    const double step = rounded.second[j];
    if (step == 0) continue;  // a single admissible value: no slope to measure
    const size_t i = size_t(variables[j]);
    const double saved = p[i];
    p[i] = saved + step;
    evaluate(shifted.data());
    p[i] = saved;
    // The slope along one variable times the offset from the rounded point is added. For 2 x0 + 5
    // x1 + 1 at (2.5, 2) with levels {0, 1, 3}, the rounded point (2, 1) gives 10; moving x1 to 3
    // gives 20 and adds 10 * 0.5 = 5, moving x0 to 3 gives 12 and adds 2 * 0.5 = 1, in total 16.
    const double f = (x[i] - saved) / step;
    for (size_t r = 0; r < count; ++r) out[r] += (shifted[r] - base[r]) * f;
  }
}

// Runs call and turns to recover when a discrete coordinate is refused. recover runs inside the
// handler, so an exception it raises leaves this method before success is logged.
template <class Call, class Recover>
void UserCachedWatcher::guarded(bool objectives, const void* x, const int32_t* mask, Call call, Recover recover) {
  try {
    call();
  } catch (const IntegerSteppedValueException& e) {
    if (!recoverable(objectives, x, mask)) {
      logError(logger_, loggerData_, qv::toolbox::text::classicFormat("Unable to handle '%1%' exception") % e.what());
      throw;
    }
    logWarning(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Caught '%1%' exception, trying to recover") % e.what());
    recover();
    logWarning(logger_, loggerData_, "Recovered!");
  }
}

void UserCachedWatcher::evaluateKind(bool objectives, const double* x, double* out, const int32_t* mask,
                                     SampleIteratorPtr sample) {
  guarded(
      objectives, x, mask, [&] { ProblemWrapper::evaluateKind(objectives, x, out, mask, sample); },
      [&] { recoverAt(objectives, x, out, sample); });
}

void UserCachedWatcher::evaluateKindRepeated(bool objectives, const double* x, double* out, const int32_t* outOffsets,
                                             SampleIteratorPtr sample, int32_t count, const int32_t* mask) {
  guarded(
      objectives, x, mask,
      [&] { ProblemWrapper::evaluateKindRepeated(objectives, x, out, outOffsets, sample, count, mask); },
      [&] {
        // Every repetition is rebuilt at the same x, and the sample moves on after each one so
        // that the next block is evaluated with the following sample.
        for (int32_t r = 0; r < count; ++r) {
          recoverAt(objectives, x, out + outOffsets[r], sample);
          if (sample) sample->advance();
        }
      });
}

void UserCachedWatcher::evaluateKindBatch(bool objectives, const double* x, const int32_t* xOffsets, double* out,
                                          const int32_t* outOffsets, int32_t count, const int32_t* mask,
                                          SampleIteratorPtr sample) {
  guarded(
      objectives, x, mask,
      [&] { ProblemWrapper::evaluateKindBatch(objectives, x, xOffsets, out, outOffsets, count, mask, sample); },
      [&] {
        for (int32_t r = 0; r < count; ++r) recoverAt(objectives, x + xOffsets[r], out + outOffsets[r], sample);
      });
}

void UserCachedWatcher::evaluateKindGradients(bool objectives, const double* x, int32_t* nonZeros, int32_t* rows,
                                              int32_t* columns, double* values, const int32_t* mask,
                                              SampleIteratorPtr sample) {
  // Without values there is no gradient to repair, so x is hidden from recoverable and a refusal
  // is passed on. With values, a linear response has the same gradient everywhere, so the rounded
  // design gives the answer without shifted points.
  guarded(
      objectives, values ? x : nullptr, mask,
      [&] { ProblemWrapper::evaluateKindGradients(objectives, x, nonZeros, rows, columns, values, mask, sample); },
      [&] {
        const auto rounded = roundedDesign(x);
        ProblemWrapper::evaluateKindGradients(objectives, rounded.first.data(), nonZeros, rows, columns, values, mask,
                                              sample);
      });
}

bool UserCachedWatcher::evaluateKindUncertainty(bool objectives, const double* x, double* out, const int32_t* mask) {
  try {
    return ProblemWrapper::evaluateKindUncertainty(objectives, x, out, mask);
  } catch (const IntegerSteppedValueException&) {
    if (!recoverable(objectives, x, mask)) throw;
    // A call without an output array is answered with false. Otherwise the linear responses get
    // zero uncertainty and the other entries keep what the caller had in them.
    if (!out) return false;
    for (int32_t j : kind(objectives).linearList) out[j] = 0.0;
    return true;
  }
}

}  // namespace opt
}  // namespace qx
