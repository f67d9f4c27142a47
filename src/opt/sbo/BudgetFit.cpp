#include "opt/common/LightDesignArchive.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/sbo/ProbabilityImprovement.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace qx::opt {

namespace {

// With b = 4 a value of 10 leaves r = 2 and becomes 12. For negative v the remainder is negative
// too, so v - r moves towards zero: -5 becomes -4.
int roundUpToMultiple(int64_t v, int b) {
  const int64_t r = v % b;
  return int(r == 0 ? v : r > 0 ? v + (b - r) : v - r);
}

}  // namespace

// When no split fits, InvalidProblem leaves I, R and S partly reduced but Q and T as the caller
// had them, since those two are assigned after the last throw.
void ProbabilityImprovement::fitBudget(std::shared_ptr<OptionsList> options, int& I, int& Q, int& R, int& S, int& T,
                                       int n, std::shared_ptr<LightDesignArchive> archive, int B, int b,
                                       bool allowIncrease, bool preferSearch) const {
  const auto debug = [this](const boost::format& message) { logDebug(logger_, loggerData_, message); };
  // Computed in 64 bits because S times R can exceed the range of int before the split has been
  // fitted.
  const auto total = [&] { return int64_t(I) + int64_t(S) * int64_t(R); };
  if (preferSearch) {
    // Growing only the search points must be able to reach the budget.
    S = std::max(1, S);
    R = std::max(0, R);
    I = std::max(0, I);
  }
  b = std::max(1, b);

  int A = 0;
  // An archive of another dimension leaves A at 0, so the whole initial sample must then be
  // evaluated anew.
  if (archive && archive->dimension() == n) {
    A = archive->size();
    debug(qv::toolbox::text::classicFormat("Got non-trivial initial set on input, volume %1%") % A);
  }
  const auto stateLine = [&] {
    debug(qv::toolbox::text::classicFormat(
              "Initial sample %1% [%2% in archive], search points %3%, designs per one search %4% => total %5% versus "
              "imposed %6% budget") %
          (int64_t(I) + A) % A % R % S % total() % B);
  };
  debug(qv::toolbox::text::classicFormat("Wanted training set volume %1% [%2% in archive]") % I % A);
  I = std::max(0, I - A);
  if (B < I) {
    logWarning(logger_, loggerData_,
               qv::toolbox::text::classicFormat(
                   "Too small allowed budget %1% (want %2% additional evaluations for initial training), "
                   "expect inaccuracies") %
                   B % I);
  }
  // Leaves at least one evaluation for the search when B is positive, so I = 50 against B = 20
  // starts at 19. The warning comes before this so that it can report the wanted 50.
  if (I >= B) I = std::max(0, B - 1);

  if (allowIncrease && total() < B) {
    debug(qv::toolbox::text::classicFormat("Imposed budget %1% is too large, increasing available evaluation count") %
          B);
    bool toggle = !preferSearch;
    while (total() < B) {
      const int64_t before = total();
      if (toggle) {
        ++I;
        toggle = false;
      } else if (preferSearch) {
        ++R;
      } else {
        if (int64_t(I) + int64_t(S) * (int64_t(R) + 1) <= B) ++R;
        toggle = true;
      }
      if (total() != before) stateLine();
    }
    debug(qv::toolbox::text::classicFormat(
              "Proposed values: total budget %1%, initial sample %2% [%3% in archive], search volume %4% of "
              "%5% points each") %
          B % (int64_t(I) + A) % A % R % S);
  }

  const double minimal = options->getValue<double>("/Algorithms/SBO/SampleSizeSelector/minimal_train_volume");
  const int M = int(std::nearbyint(minimal - A));

  if (B < total()) {
    debug(qv::toolbox::text::classicFormat("Imposed budget %1% is too restrictive, trying to fit it...") % B);
    bool shrinkDesigns = false;
    while (B < total()) {
      stateLine();
      const int64_t W = total();
      R = std::max(1, R - 1);
      I = std::max(0, I - 1);
      I = std::max(I, M);
      if (shrinkDesigns) S = std::max(1, S - 1);
      if (total() == W) {
        if (shrinkDesigns) {
          logError(logger_, loggerData_,
                   qv::toolbox::text::classicFormat(
                       "Cannot reduce computational burden, imposed budget %1% is TOO-O-O-O small") %
                       B);
          logError(logger_, loggerData_, qv::toolbox::text::classicFormat("Minimal sensible budget is %1%") % W);
          throw InvalidProblem("Budget " + std::to_string(B) +
                               " is too small for this problem setup, minimal required is " + std::to_string(W));
        }
        shrinkDesigns = true;
      }
    }
    debug(qv::toolbox::text::classicFormat(
              "Fitted values: total budget %1%, initial sample %2% [%3% in archive], search volume %4% of %5% "
              "points each") %
          B % (int64_t(I) + A) % A % R % S);
  }

  if (b > 1) {
    I = roundUpToMultiple(I, b);
    debug(qv::toolbox::text::classicFormat("Batch size %1% allows to boost initial sample size to %2%") % b %
          (int64_t(I) + A));
    S = std::max(b, S / b * b);
    debug(qv::toolbox::text::classicFormat("Batch size %1% allows to change number of points per one search to %2%") %
          b % S);
    if (B < total()) {
      debug(qv::toolbox::text::classicFormat("Boosted values go beyond imposed budget, trying to ameliorate..."));
      bool reduceSample = true;
      while (B < total()) {
        stateLine();
        const int P = I;
        const int64_t W = total();
        if (reduceSample) {
          I = std::max(std::max(b, P - b), M);
          if (I < P) {
            reduceSample = false;
          } else {
            I = P;
            R = std::max(1, R - 1);
          }
        } else {
          R = std::max(1, R - 1);
          reduceSample = true;
        }
        if (total() == W) {
          logError(logger_, loggerData_,
                   qv::toolbox::text::classicFormat(
                       "Cannot reduce computational burden at batch size %1%, imposed budget %2% is TOO small") %
                       b % B);
          logError(logger_, loggerData_, qv::toolbox::text::classicFormat("Minimal sensible budget is %1%") % W);
          throw InvalidProblem("Budget " + std::to_string(B) + " is TOO small at batch size " + std::to_string(b) +
                               ", minimal required is " + std::to_string(W));
        }
      }
    }
  }

  T = int(total());
  debug(qv::toolbox::text::classicFormat(
            "Final budget assignment: total %1%, initial sample %2% [%3% in archive], search volume %4% of %5% "
            "designs each") %
        B % (int64_t(I) + A) % A % R % S);
  I += A;

  double F = std::fabs(options_->getValue<double>(std::string(kPrefix) + "initial_sample_elasticity_factor"));
  if (std::isnan(F)) F = 0;
  const int64_t extra = int64_t(std::nearbyint(std::max(F, 0.0) * (n + 1)));
  // The sample may stretch by |F|·(n + 1) designs: n = 3, |F| = 2 and I = 30 give 38. The cap B +
  // A - 1 is applied before rounding to batches, so the rounded Q can lie above it.
  Q = int(std::min<int64_t>(extra + I, int64_t(B) + A - 1));
  Q = roundUpToMultiple(Q, b);
  I = std::min(Q, I);
}

}  // namespace qx::opt
