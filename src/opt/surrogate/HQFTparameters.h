#pragma once
// The trained state of a hierarchical QFT model: the sample and, per output, the top-level
// correlation parameters and the factorized total correlation (Sigma) with its additional
// levels, each a low-rank correlation over a subset of the sample. For output o the total
// correlation is K(a, b) = k(a, b; θ_o) + Σ_ℓ α_ℓ k_ℓ(a)ᵀ K_ℓ⁻¹ k_ℓ(b), stored as the pivoted
// factorization K = Pᵀ L D Lᵀ P with W = L⁻¹; so is every level kernel K_ℓ. The records have
// no lock: one training thread fills them, then any number of predictions read them.

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <iosfwd>
#include <memory>
#include <vector>

namespace qx::opt {

// One level of one output (HQFTparameters::Level).
struct HQFTparametersLevel {
  using Transpositions = Eigen::Transpositions<Eigen::Dynamic, Eigen::Dynamic, int>;
  std::vector<int> designs;
  Eigen::VectorXd correlationParameters;
  double amplitude = 0.0;
  Transpositions transpositions;
  Eigen::VectorXd inverseDiagonal;
  Eigen::MatrixXd whitening;
  // Row i: (K_ℓ⁻¹ k_ℓ(x_i))ᵀ for sample point i.
  Eigen::SparseMatrix<double, Eigen::RowMajor, int> overlap;
};

struct HQFTparameters {
  using Transpositions = HQFTparametersLevel::Transpositions;
  using Level = HQFTparametersLevel;

  struct Sigma {
    std::vector<std::shared_ptr<Level>> levels;
    Transpositions transpositions;
    Eigen::VectorXd inverseDiagonal;
    Eigen::MatrixXd whitening;
    Eigen::VectorXd whitenedOnes;
    Eigen::VectorXd whitenedResiduals;
    double scaling = 0.0;
    double mean = 0.0;
  };

  explicit HQFTparameters(int outputsCount);
  // A copy that shares nothing with this record: matrices, Sigmas and levels are copied.
  std::shared_ptr<HQFTparameters> deepCopy() const;

  int sampleSize = 0;
  std::shared_ptr<Eigen::MatrixXd> inputs;
  std::shared_ptr<Eigen::MatrixXd> outputs;
  std::shared_ptr<Eigen::MatrixXd> uncertainties;
  std::vector<Eigen::VectorXd> correlationParameters;
  std::vector<std::shared_ptr<Sigma>> sigmas;
};

std::ostream& operator<<(std::ostream& out, const HQFTparameters& parameters);
std::ostream& operator<<(std::ostream& out, const HQFTparameters::Sigma& sigma);
std::ostream& operator<<(std::ostream& out, const HQFTparameters::Level& level);

}  // namespace qx::opt
