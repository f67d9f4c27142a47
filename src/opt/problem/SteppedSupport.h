#pragma once
// The levels of a problem's stepped variables (variables of type 2, which take only the
// values of a declared list) and the maps of continuous values onto them. A value lies on
// a level l when |x − l| ≤ (min(|l|, |x|) + 1) · 2.220446049250313e-12.
//
// Read-only after construction; any thread may use it.

#include "opt/common/UserProblemInterface.h"

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace qx {
namespace opt {

class SteppedSupport {
 public:
  using Levels = std::set<double>;

  // Reads and checks the levels of every stepped variable of the problem (its design-space
  // part); logs what it found on the "Adapters" facility when verbose. Throws
  // InvalidProblem for a problem without stepped variables or with unusable levels.
  SteppedSupport(ExternalUserProblemDesignSpaceInterface& problem, bool verbose);

  int32_t variablesCount() const { return nx_; }
  const std::vector<int32_t>& steppedIndices() const { return steppedIndices_; }
  // The levels of variable index; throws Exception for a variable that is not stepped.
  const Levels& levels(int32_t index) const;
  // x with every stepped coordinate on its nearest level (halfway goes up, outside the
  // range to the end level).
  std::vector<double> snap(const double* x) const;
  // Narrows the bounds of every stepped variable to its outermost levels.
  void clampBounds(double* lower, double* upper) const;
  // x with every stepped coordinate moved down to its level, and the spacing to the next
  // level up of each stepped variable (0 at or beyond the last level).
  std::pair<std::vector<double>, std::vector<double>> lowerLevelsAndSpacings(const double* x) const;
  // Whether x lies on a level of variable index; nearest (when given) receives x when it
  // does, else its nearest level.
  bool checkLevel(double x, int32_t index, double* nearest) const;

 private:
  int32_t nx_;
  std::map<int32_t, Levels> levelsByVariable_;
  std::vector<int32_t> steppedIndices_;
};

bool isOnLevel(double x, const SteppedSupport::Levels& levels);
// Clamps *x into the level range and returns the levels that bracket it ((last, last) at
// the last level).
std::pair<double, double> bracketLevels(double* x, const SteppedSupport::Levels& levels);
int32_t countSteppedVariables(ExternalUserProblemDesignSpaceInterface& problem);
// The natural logarithm of the number of points of a fully discrete design space (integer
// and stepped variables only, integers bounded), else −1.
double discreteSpaceLogSize(ExternalUserProblemDesignSpaceInterface& problem);

}  // namespace opt
}  // namespace qx
