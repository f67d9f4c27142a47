#pragma once
// The chance sides of one stochastic problem, estimated per thread: for a design, every
// side's psi with its t, smoothed violation probability, violation frequency and the
// derivatives of psi in t, kept for repeated requests at the same point (values, then
// gradients), and the sliding statistics that the chance-constraint tuner reads. Also the
// probability transform of the expensive chance constraints.
//
// Any thread may estimate; sideValue and isSideExtremal read the estimates of the calling
// thread. The scalings are replaced under their own lock; a replacement invalidates every
// thread's stored estimates.

#include "opt/common/PerThreadValue.h"
#include "opt/stochastic/ChanceEstimates.h"
#include "opt/stochastic/ChanceTuning.h"
#include "opt/stochastic/StochasticLayout.h"

#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <vector>

namespace qx::opt {

class ChanceEstimator {
 public:
  // The thread's last estimates, one entry per side.
  struct Storage {
    std::vector<double> point;  // the first n coordinates of the last design
    std::vector<double> t, psi, estimates, frequencies, slopes, curvatures;
    uint64_t generation = 0;  // of the scalings used
  };
  struct TuningStatistics {
    int32_t count = 0;
    int32_t lastTuned = -1;
    double weight = 0.0;
    ChanceTuningData data;
    uint64_t generation = 0;  // of the clearing it follows
  };
  // The wanted outputs of estimate, nS values each; null: not wanted.
  struct Outputs {
    double* t = nullptr;
    double* psi = nullptr;
    double* estimates = nullptr;
    double* frequencies = nullptr;
    double* slopes = nullptr;
    double* curvatures = nullptr;
  };

  // The layout must outlive the estimator.
  ChanceEstimator(const StochasticLayout& layout, LoggerPtr logger, LoggerDataPtr loggerData);

  // Estimates every side at the reformulated point x (n' values) from its sorted sample
  // distances, leaving out the sample skipIndex (−1: none): below 10000 samples by a new
  // search, from 10000 on by taking its summand out of the full estimates. The thread keeps
  // the full estimates of its last point (which sideValue reads), never those without a sample. In mode REDUCED a side whose
  // psi entry given in outputs is positive may restart from the crude guess when
  // allowRestart is set. With updateStatistics the thread's tuning statistics move.
  void estimate(const double* x, const std::vector<std::vector<SideSample>>& samples, bool updateStatistics,
                int skipIndex, bool allowRestart, const Outputs& outputs);
  // A value of the thread's last estimate of side (see ChanceSmoothing::sideValue).
  double sideValue(double z, int side, double b, int kind);
  // The thread's last search for the side ended at a stationary t (never in mode EXTENDED).
  bool isSideExtremal(int side);

  // The expensive chance constraints' probabilities to and from their unbounded transform,
  // in place over m' values, for the entries the mask wants (null: all).
  void probabilitiesToTransform(double* values, const int32_t* mask) const;
  void probabilitiesFromTransform(double* values, const int32_t* mask) const;

  std::vector<double> rScalings() const;
  std::vector<double> cScalings() const;
  // Counts the replacements of the scalings: data built with older scalings are stale.
  uint64_t scalingsGeneration() const { return generation_.load(); }
  // Replaces the scalings (nS entries each).
  void setScalings(const std::vector<double>& r, const std::vector<double>& c);
  // The calling thread's tuning statistics.
  TuningStatistics& tuningStatistics();
  // Resets every thread's tuning statistics (each at its next access).
  void clearTuningStatistics() { tuningGeneration_.fetch_add(1); }
  const ChanceSmoothing& smoothing() const { return smoothing_; }

 private:
  // The outputs of a new search without sample skipIndex, started from the stored t.
  void searchWithout(const Storage& s, const std::vector<std::vector<SideSample>>& samples,
                     const std::vector<double>& r, int skipIndex, const Outputs& outputs) const;
  // The outputs of the stored full estimates with sample skipIndex taken out.
  void leaveOneOut(const Storage& s, const std::vector<std::vector<SideSample>>& samples,
                   const std::vector<double>& r, int skipIndex, const Outputs& outputs) const;
  void updateTuningStatistics(const Storage& s, const std::vector<std::vector<SideSample>>& samples,
                              const std::vector<double>& r, int skipIndex);
  template <class F>
  void transformExpensiveChances(double* values, const int32_t* mask, F&& f) const;

  const StochasticLayout& layout_;
  ChanceSmoothing smoothing_;
  mutable std::shared_mutex scalingsMutex_;
  std::vector<double> rScalings_, cScalings_;
  std::atomic<uint64_t> generation_{1};
  PerThreadValue<Storage> storage_;
  PerThreadValue<TuningStatistics> tuning_;
  std::atomic<uint64_t> tuningGeneration_{0};
};

}  // namespace qx::opt
