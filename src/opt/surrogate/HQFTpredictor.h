#pragma once
// Evaluates a trained hierarchical QFT model at a point: per output the value, the error
// estimate and, on request, their gradients; and the total correlation vector of a point
// with the sample. The predictor keeps only its correlator; the trained state is passed to
// every call, so any number of threads may predict at once.

#include <Eigen/Core>

#include <memory>

namespace qx::opt {

class Correlator;
struct HQFTparameters;

class HQFTpredictor {
 public:
  explicit HQFTpredictor(std::shared_ptr<const Correlator> correlator) : correlator_(std::move(correlator)) {}

  // False, nothing written, for an untrained state. Gradients (O × d) only when asked.
  bool predict(const Eigen::VectorXd& x, std::shared_ptr<const HQFTparameters> parameters, Eigen::VectorXd& values,
               Eigen::VectorXd& errors, Eigen::MatrixXd* valueGradients, Eigen::MatrixXd* errorGradients) const;
  // t_i(x) of the output for every sample point into out (n entries).
  bool totalCorrelations(const double* x, std::shared_ptr<const HQFTparameters> parameters, double* out,
                         int output) const;

  const std::shared_ptr<const Correlator>& correlator() const { return correlator_; }

 private:
  std::shared_ptr<const Correlator> correlator_;
};

}  // namespace qx::opt
