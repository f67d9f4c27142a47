#pragma once
// What a chance-constraint tuner sees of a stochastic problem: the sliding statistics of the
// chance sides, and the interface through which it proposes new R- and C-scalings.

#include <iosfwd>
#include <vector>

namespace qx::opt {

// Sliding averages per chance side, over the tuner's window.
struct ChanceTuningData {
  std::vector<double> dispersions;    // of the side distances
  std::vector<double> unfoldedMeans;  // of psi
  std::vector<double> probabilities;  // empirical violation frequencies
  std::vector<double> estimates;      // smoothed violation probabilities
};

// "Chance Tuning Data:" and the four vectors, one per line.
std::ostream& operator<<(std::ostream& out, const ChanceTuningData& data);

class ChanceTuningInterface {
 public:
  virtual ~ChanceTuningInterface() = default;
  // The configured window over which the statistics are averaged.
  virtual int windowLength() = 0;
  // Inspects the statistics and may rewrite the scalings in place; true asks to interrupt
  // the inner solve.
  virtual bool tuningHook(const ChanceTuningData& data, int sampleSize, double regulator,
                          const std::vector<double>& alpha, std::vector<double>& rScalings,
                          std::vector<double>& cScalings) = 0;
  // The scalings of the last interruption; false (outputs untouched) when there are none.
  virtual bool newScalings(std::vector<double>& rScalings, std::vector<double>& cScalings) {
    (void)rScalings;
    (void)cScalings;
    return false;
  }
};

}  // namespace qx::opt
