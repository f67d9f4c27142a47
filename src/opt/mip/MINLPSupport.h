#pragma once
// The options of the mixed-integer nonlinear solver under "/Algorithms/MINLPSolver/" and
// the configuration a solver holds after reading them once (some values clamped); the
// names of the coarse COIN-OR outcome, of the global status of a MINLP run and of its NLP
// sub-problem kinds; the integrality test and the integer distance.

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qx::opt {

class OptionsList;
class Registry;

// The 25 options in their fixed order, with their validators and descriptions.
void registerMINLPSolverOptions(Registry& registry);

struct MINLPConfiguration {
  double colTolerance = 0;
  double rowTolerance = 0;
  double intTolerance = 0;
  double roughIntTolerance = 0;  // never below intTolerance
  double decrementEpsilon = 0;
  bool solveRelaxedInitialNLP = true;
  bool feasibilityPump = true;
  bool outerApproximation = true;
  int maxLPPasses = 0;
  double pruneThreshold = 0;
  bool forbidStrongBranching = false;
  int maxRandomRestarts = 0;  // at least 0
  int maxFRPAttempts = 0;
  // The upper bound of the two relaxation columns: 1 − offset, within [0, 1 − 2^-23].
  double relaxationUpperBound = 0;
  double penaltyMin = 0;     // at least 10
  double penaltyMax = 0;     // within [penaltyMin, 1e10]
  double penaltyMargin = 0;  // within [10, 1e5]
  double penaltyFactor = 0;  // within [1, 1e3]
  double fpReductionFactor = 0;
  int fpMaxIterations = 0;  // max(1, |value|)
  int fpMaxSolutions = 0;   // max(1, |value|)
  bool fpCutsTransfer = true;
  int fpMonitorWindowMin = 0;
  int fpMonitorWindowMax = 0;  // never below fpMonitorWindowMin
  bool bbTypeIsLP = true;

  // The values of the options list, clamped as above.
  static MINLPConfiguration read(const OptionsList& options);
};

// The coarse outcome of a COIN-OR run.
enum class CoinStatusEnum { COIN_SUCCESS = 0, COIN_INFEASIBLE, COIN_UNBOUNDED, COIN_FATAL };
// The global status of a MINLP run; TERMINATED and FATAL_TERMINATED are final.
enum class MINLPStatusEnum {
  AWAITING = 0,
  GOOD_LUCK,
  NAN_INF_CONSTRAINTS,
  NAN_INF_OBJECTIVE,
  TERMINATED,
  FATAL_TERMINATED
};

// The enumerator's name; a value outside the enumeration throws Exception "Unknown COIN
// status" or "Unknown MINLP status".
std::string coinStatusName(CoinStatusEnum status);
std::string minlpStatusName(MINLPStatusEnum status);

// The kinds of NLP sub-problem of a MINLP run.
enum class NLPKindEnum { NLP = 0, FP_NLP, OA_NLP, OA_FRP };
// "FIXED_NLP", "RELAXED_NLP", "FIXED_FP_NLP", "RELAXED_FP_NLP" or "FIXED_FRP"; the
// outer-approximation kinds are always fixed. Another value throws Exception "Unknown NLP
// type".
std::string nlpKindName(NLPKindEnum kind, bool fixed);

// False for a null x; true without integer indices; else whether every x[i] of the indices
// is within tolerance of its nearest integer (ties to even).
bool isIntegral(const double* x, const std::vector<int>& integerIndices, double tolerance);
// Over the integer indices: the sum of |values[i] − rint(point[i])| and the square root of
// the sum of their squares.
std::pair<double, double> integerDistance(const double* values, const double* point,
                                          const std::vector<int>& integerIndices);

}  // namespace qx::opt
