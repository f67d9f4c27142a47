#pragma once
// Dense symmetric indefinite factorization P A P^T = L D L^T with symmetric exchanges P,
// unit lower triangular L and block diagonal D of 1 x 1 and 2 x 2 blocks (bounded
// Bunch-Kaufman pivoting). Reports the inertia of A from the blocks of D, solves with the
// pseudo-inverse of D where D is singular, grows by one variable at the end (update) and
// removes any variable with a partial refactorization (downdate).
//
// The factorization runs in panels of pivots whose updates of the rest of the matrix are
// applied together at the end of the panel, a few columns at a time; every entry receives the
// same products, subtracted in the same order, as in a factorization that updates the
// whole remaining triangle after each pivot, so the factor does not depend on the panel.
//
// Only the lower triangle of the matrix given to compute() is read. Variables keep their
// input order across updates and downdates: the input index of a variable is its index in
// the matrix given to compute, then appended variables in their order of appending, with
// later variables moving down by one when one is removed.

#include <Eigen/Core>

#include <cstdint>
#include <utility>
#include <vector>

namespace qx {
namespace opt {

class BlockLDLT {
 public:
  struct Block {
    int64_t start = 0;
    int64_t size = 1;
    int64_t positiveCount = 0;
    int64_t negativeCount = 0;
    int64_t zeroCount = 0;
    // Inverse or pseudo-inverse of the block, valid in its lower triangle; for a block of
    // order 2 the entry above the diagonal holds the block's own off-diagonal value.
    Eigen::MatrixXd inverse;
  };

  BlockLDLT() = default;
  explicit BlockLDLT(const Eigen::MatrixXd& A) { compute(A); }
  // Factors A in its own storage, without a copy.
  explicit BlockLDLT(Eigen::MatrixXd&& A) { compute(std::move(A)); }

  BlockLDLT& compute(const Eigen::MatrixXd& A);
  BlockLDLT& compute(Eigen::MatrixXd&& A);
  // x with A x = b.
  Eigen::VectorXd solve(const Eigen::VectorXd& b) const;
  // Appends a variable: its couplings with the variables in input order, then its diagonal.
  void update(const Eigen::VectorXd& v);
  // Removes the variable of the given input index.
  void downdate(int64_t index);

  int64_t size() const { return static_cast<int64_t>(matrix_.rows()); }
  bool isComputed() const { return isComputed_; }
  const std::vector<Block>& blocks() const { return blocks_; }
  const std::vector<std::pair<int64_t, int64_t>>& transpositions() const { return transpositions_; }
  int64_t positiveCount() const;
  int64_t negativeCount() const;
  int64_t zeroCount() const;
  int64_t twoByTwoCount() const;

 private:
  struct Panel;
  void factorizeFrom(int64_t k0);
  void exchange(int64_t k, int64_t p);
  void line(Panel& panel, int64_t k, int64_t r) const;
  void freshen(Panel& panel, int64_t k, int64_t r);
  std::pair<int64_t, double> offDiagonalMaximum(Panel& panel, int64_t k, int64_t r) const;
  void choosePivot(Panel& panel, int64_t k, int64_t& size, int64_t& p1, int64_t& p2) const;
  void makeBlock(int64_t k, int64_t size);
  void eliminate(Panel& panel, int64_t k, int64_t order);
  void updateTrailing(Panel& panel, int64_t k);
  std::vector<int64_t> positions() const;
  void setTranspositions(const std::vector<int64_t>& position);
  void applyTranspositions(Eigen::VectorXd& x, bool reverse) const;
  void applyBlocks(Eigen::VectorXd& y) const;
  void requireComputed(const char* operation) const;

  Eigen::MatrixXd matrix_;
  std::vector<std::pair<int64_t, int64_t>> transpositions_;
  bool isComputed_ = false;
  std::vector<Block> blocks_;
};

}  // namespace opt
}  // namespace qx
