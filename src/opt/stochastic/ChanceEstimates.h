#pragma once
// The smoothed estimate of one chance side. A side's N sample distances z (positive where a
// sample violates the side) become a smooth, differentiable constraint value
//   psi = min over t >= 0 of  r · mean(S(t, z) · (rho · (z + s) + t)) − alpha · t,
// where S is the integrated biweight step over the band −h(t) <= z <= 0, h(t) = sqrt(t² + s²),
// rho the regulator and s = rho / 4 its offset. The minimum is found by a safeguarded Newton
// search on t; the same values give the side's smoothed violation probability and its
// empirical violation frequency.

#include "opt/common/Logger.h"

#include <vector>

namespace qx::opt {

// One sample distance of a chance side: its value, the index of its sample in the stream
// (for leaving it out) and its rank in the sorted vector.
struct SideSample {
  double value = 0.0;
  int sample = 0;
  int rank = 0;
};

// The smooth step and its derivatives at (t, z).
struct SmoothStep {
  double h = 0.0;    // bandwidth
  double S = 0.0;    // step
  double Sz = 0.0;   // dS/dz
  double St = 0.0;   // dS/dt
  double Stt = 0.0;  // d²S/dt²
  double Stz = 0.0;  // d²S/dtdz
};

// psi and its first two derivatives in t at one t, with the empirical violation frequency.
struct PsiValues {
  double psi = 0.0;
  double slope = 0.0;
  double curvature = 0.0;
  double frequency = 0.0;
};

// What the search leaves for one side.
struct ChanceSideState {
  double t = -1.0;  // negative: no t known yet
  double psi = 0.0;
  double estimate = 0.0;
  double frequency = 0.0;
  double slope = 0.0;
  double curvature = 0.0;
};

// The bandwidth h(t) for the offset s.
double chanceBandwidth(double t, double s);
// The step and its derivatives at (t, z) for the offset s.
SmoothStep smoothStep(double t, double z, double s);

// The smoothing of the chance sides of one problem: its regulator and where the search logs.
class ChanceSmoothing {
 public:
  ChanceSmoothing(double regulator, LoggerPtr logger, LoggerDataPtr loggerData);

  double regulator() const { return regulator_; }
  double offset() const { return offset_; }

  // psi, psi', psi'' at t and the violation frequency, over the samples (sorted by value)
  // except the one whose sample index is skipIndex (−1: none).
  PsiValues evaluatePsi(double t, double r, double alpha, const std::vector<SideSample>& samples, int skipIndex) const;
  // The side's minimum over t >= 0, starting from state.t (a crude guess when it is
  // negative); with fixedT set and state.t >= 0 the side is only evaluated at state.t.
  // Writes every field of state and returns psi. The search takes at most 200 steps of at
  // most 60 halvings each and keeps the best t met.
  double estimateSide(ChanceSideState& state, const std::vector<SideSample>& samples, double r, double alpha,
                      int skipIndex, bool fixedT) const;
  // The smoothed violation probability at t for psi: min(1, (alpha·t + psi)/max(eps, t)).
  static double probabilityEstimate(double t, double psi, double alpha);
  // A derivative of the summand at the side's t for the distance z: kind 1 in z, kind 2 in t
  // less b, kind 3 the mixed one; kinds 0 and 4 to 7 read t, the estimate, the frequency, the
  // slope and the curvature of the state. Any other kind throws std::runtime_error.
  double sideValue(int kind, double z, double b, double r, const ChanceSideState& state) const;

 private:
  // The candidate t with the smallest psi over all samples: the magnitudes of the negative
  // distances, every k-th of them.
  double crudeGuess(const std::vector<SideSample>& samples, double r, double alpha) const;
  void trace(const boost::format& message) const;
  bool tracing() const;

  double regulator_;
  double offset_;
  LoggerPtr logger_;
  LoggerDataPtr loggerData_;
};

// The transform of an estimated violation probability p that keeps the expensive chance
// constraints' values unbounded: log(p/(1 − p + eps) + eps) with eps = 2^-23; values that are
// not finite stay as they are.
double probabilityToTransform(double p);
// Its inverse.
double transformToProbability(double v);

}  // namespace qx::opt
