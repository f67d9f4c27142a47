#pragma once
// The row rewrite that every gradient of a surrogate model goes through: a caller's
// Jacobian may have more rows and columns than the model; the model's rows are rebuilt
// densely over its columns (every entry stored) followed by their entries beyond them, and
// the other rows keep theirs.

#include <Eigen/Core>
#include <Eigen/SparseCore>

namespace qx::opt::details {

using SurrogateJacobian = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;

// The first D.rows() × D.cols() block of J becomes D, densely; J is at least that large.
void rebuildJacobianRows(SurrogateJacobian& J, const Eigen::MatrixXd& D);
// That block of J, missing entries 0.
Eigen::MatrixXd denseJacobianBlock(const SurrogateJacobian& J, int rows, int columns);

}  // namespace qx::opt::details
