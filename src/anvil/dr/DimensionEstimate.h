#pragma once
// The principal directions of a matrix of gradient samples and the recommended reduced
// dimension of feature extraction: the smallest number of leading directions whose
// subspace stays stable under bootstrap resampling of the gradients.

#include "anvil/qx/storage/LoggerInterface.h"
#include "anvil/qx/callback/WatcherInterface.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "toolbox/options/OptionValue.h"

#include <cstdint>

namespace qv {
namespace k4core {
namespace qxdr {

struct PrincipalDirections {
  linalg::Matrix vectors;  // n x n, column j the j-th eigenvector of G^T G
  linalg::Vector values;   // n eigenvalues, descending
};

// The eigen-decomposition of G^T G (G: one gradient sample per row, no division by the
// count), in descending order of eigenvalue.
PrincipalDirections computePrincipalDirections(const linalg::Matrix& gradients);

// The distance between the subspaces of the first k columns of two n x n direction
// matrices: the Frobenius norm of B_k^T (I - A_k A_k^T), summed with compensation.
double subspaceDistance(int64_t k, const linalg::Matrix& a, const linalg::Matrix& b);

// Status of the estimate: 0 reliable, 1 the bootstrap spread at the chosen dimension
// exceeds "/QXDR/FELevelOfVariance", 2 the share of the discarded eigenvalues exceeds
// "/QXDR/FEEigenValuesThreshold".
enum DimensionStatus : int { kDimensionReliable = 0, kDimensionUnstable = 1, kDimensionTailTooLarge = 2 };

// The recommended dimension (1 for one input, 1 or 2 for two, 1 .. n-1 otherwise) from
// bootstrapSamples replicates of the gradients' rows (replicate b drawn by a Mersenne
// Twister seeded with b + 1), writing the status; logs its working at Debug (logger may
// be null). A deterministic function of its arguments. The watcher (may be null) is asked
// before every replicate; a stop raises InterruptedException "Interrupted by user!".
uint64_t EstimateDimensionality(const toolbox::options::OptionsMap& options, qx::LoggerInterface* logger, int& status,
                                uint64_t bootstrapSamples, const PrincipalDirections& directions,
                                const linalg::Matrix& gradients, qx::WatcherInterface* watcher = nullptr);

}  // namespace qxdr
}  // namespace k4core
}  // namespace qv
