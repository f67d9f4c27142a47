#pragma once
// The tuning of the SQP solver: the options under "/Algorithms/SQPSolver/" and the values
// one solve reads from its options list. Names with a slash ("Linesearch/…", "Filter/…")
// are single option names.

#include <memory>
#include <string>

namespace qx::opt {

class OptionsList;
class Registry;

struct SQPOptions {
  static const std::string kPrefix;

  int maxNullSteps = 5;
  int maxInfeasibleSteps = 10;
  int maxStuck = 5;
  bool allowQPRescaling = true;
  double precisionFactor = 0.01;
  double maximalStartingLambda = 8388608.0;
  double armijoCoefficient = 1e-4;
  double alphaChangeParameter = 0.1;
  int secondOrderCorrections = 4;
  bool multipleSOCTrials = true;
  bool filterLineSearch = true;
  bool lambdaBasedBarrier = true;
  double barrierParameter = 0.5;
  double delta = 1.0;
  double sTheta = 1.1;
  double sF = 2.3;
  double gammaF = 1e-8;
  double gammaTheta = 0.99999;
  double gammaAlpha = 0.05;
  double thetaMax = 10000.0;
  double filterThetaMax = 10000.0;
  double thetaMin = 1e-4;
  double kappaSOC = 0.99;
  double alphaReduceFactor = 0.5;
  int matrixHessianMaxSize = 100;
  int hessianMemoryLength = 25;
  bool checkFunctionInTerminator = true;
  int forceProofInfeasibility = 50;
  bool notFatalOnQPNaNInf = true;
  double qpPenaltyFactor = 100000.0;

  // Declares the thirty options, in this order, with their defaults, ranges and texts.
  static void registerOptions(Registry& registry);
  // The values set on the list, or the declared defaults.
  static SQPOptions read(const OptionsList& options);
};

}  // namespace qx::opt
