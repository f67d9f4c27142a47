#pragma once
// Updates of inverse Cholesky factors: for a symmetric positive definite K held as a
// lower-triangular Λ with Λ K Λᵀ = I, updateInverseCholesky makes Λ the inverse factor of
// K + a·I + b·D without refactorizing K. Only the lower triangle of Λ (diagonal included)
// is read or written; what the matrix stores above its diagonal is left alone.

#include "opt/common/Logger.h"

#include <Eigen/Cholesky>
#include <Eigen/Core>

namespace qx::opt {

// D is V when V is square, else diag of V's first column. False, Λ unchanged, when
// K + a·I + b·D is not numerically positive definite.
bool updateInverseCholesky(Eigen::MatrixXd& lambda, double a, double b, const Eigen::MatrixXd& V,
                           const LoggerPtr& logger, const LoggerDataPtr& loggerData);

// M (lower triangle read as a symmetric matrix) becomes the lower Cholesky factor of I + M,
// zeros above the diagonal; false, M unchanged, on failure. Above 1000 rows a row-parallel
// fixed-point iteration is tried first.
bool choleskyOfIdentityPlus(Eigen::MatrixXd& M, const LoggerPtr& logger, const LoggerDataPtr& loggerData);

// H = A⁻¹ from A's factorization, the very numbers of ldlt.solve(Identity) (pivots that are
// not above the smallest normal number give zero rows, as there). The lower solve on the
// permuted identity is the costly half: each of its columns is zero above the row of its
// one, and zeros take no part in the rows below, so the columns whose one lies in the
// triangular solver's last depth block are solved per panel from that panel on; the others
// go through the solve of the whole size. lowerInverse is work space.
void inverseFromFactorization(const Eigen::LDLT<Eigen::MatrixXd>& ldlt, Eigen::MatrixXd& H,
                              Eigen::MatrixXd& lowerInverse);

}  // namespace qx::opt
