/*
 * Divides rows between training and test without a random draw, so equal data gives an equal
 * split. Samples of one or two rows are settled directly; larger ones are cut by a tree into
 * leaves, which are ranges of one shared order array. Each range is sorted in place by output
 * before test rows are marked by position, so the marks hold only for the sorted order. In small
 * leaves improveSplit then swaps marks as long as splitScore falls.
 */
#include "tarn/common/training/FastPartitioning.h"

#include "tarn/common/numerics/CART.h"
#include "tarn/common/training/SelectionPreparation.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <memory>

namespace qv {
namespace k4core {
namespace model {

namespace {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;

// Row i of the result is row rows[i] of a, so a partition built on the result counts rows by their
// position in the list.
Matrix rowsOf(const Matrix& a, const std::vector<int64_t>& rows) {
  Matrix m(static_cast<int64_t>(rows.size()), a.cols);
  for (std::size_t i = 0; i < rows.size(); ++i)
    std::copy(a.rowPtr(rows[i]), a.rowPtr(rows[i]) + a.cols, m.rowPtr(static_cast<int64_t>(i)));
  return m;
}

// Takes the first swap that lowers the score, not the best one, and leaves bits and score updated.
// A swap that does not help is undone. Since a test row always trades places with a training row,
// the number of test rows stays the same.
bool improveSplit(std::vector<bool>& bits, const Matrix& S, double& score) {
  const std::size_t d = bits.size();
  for (std::size_t b = 0; b + 1 < d; ++b)
    for (std::size_t i = b + 1; i < d; ++i) {
      if (bits[i] == bits[b]) continue;
      // The bits differ: swapping them flips both.
      bits[i].flip();
      bits[b].flip();
      const double h = details::splitScore(bits, S);
      // Scores are compared after rounding to a grid, so differences from floating-point noise
      // cause no swap. The rounded score falls strictly with each accepted swap, so no split can
      // recur and the caller's loop ends.
      if (std::floor(selectionGridFactor * h + 0.5) < std::floor(selectionGridFactor * score + 0.5)) {
        score = h;
        return true;
      }
      bits[i].flip();
      bits[b].flip();
    }
  return false;
}

}  // namespace

namespace details {

// A lower score is better: it means that similar rows lie on opposite sides of the split.
double splitScore(const std::vector<bool>& bits, const Matrix& S) {
  const int64_t d = static_cast<int64_t>(bits.size());
  const int64_t a = static_cast<int64_t>(std::count(bits.begin(), bits.end(), true));
  double within = 0.0, across = 0.0;
  for (int64_t i = 0; i < d; ++i)
    for (int64_t j = i + 1; j < d; ++j) (bits[i] == bits[j] ? within : across) += S(i, j);
  // With d = 5 and one test row there are 0 + 6 pairs within and 4 across, together the 10 pairs
  // of five rows. Without pairs within, as for two rows split one to one, 0/0 gives NaN;
  // comparisons with NaN are false, so improveSplit then changes nothing.
  const double pairsWithin = static_cast<double>(a * (a - 1) / 2 + (d - a) * (d - a - 1) / 2);
  const double pairsAcross = static_cast<double>(a * (d - a));
  return within / pairsWithin - across / pairsAcross;
}

}  // namespace details

void performFastPartitioning(const Matrix& X, const Matrix& Y, uint64_t offset, std::vector<uint64_t>& train,
                             std::vector<uint64_t>& test) {
  if (X.rows != Y.rows)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "The number of vectors in the input dataset %1$d doesn't match number of vectors in "
                      "the output dataset %2$d") %
                  X.rows % Y.rows)
                     .str()));
  if (X.rows == 0 || X.cols == 0 || Y.cols == 0)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Invalid training set length"));
  const int64_t n = X.rows;
  // Either part could receive up to n rows on top of what it already holds.
  test.reserve(test.size() + static_cast<std::size_t>(n));
  train.reserve(train.size() + static_cast<std::size_t>(n));
  if (n == 1) {
    train.push_back(offset);
    return;
  }
  if (n == 2) {
    test.push_back(offset + 1);
    train.push_back(offset);
    return;
  }

  // The tree grows over the leading principal components of the inputs and outputs side
  // by side, or over [X | Y] itself when they cannot be formed.
  Matrix P = projectOnPrincipalComponents(X, Y, 0);
  if (P.rows == 0) P = assembleSelectionMatrix(X, Y, false, FiniteRowsPartition());
  CartTreeBuilder::SETTINGS settings;
  settings.minLeafSize = 8;
  settings.maxLeaves = 0;
  std::unique_ptr<CartTreeBuilder::PARTITION> partition(CartTreeBuilder::buildPartition(P, P, settings));
  // Large leaves are cut again by their inputs alone.
  const std::size_t leaves = partition->leaves.size();
  for (std::size_t i = 0; i < leaves; ++i) {
    // Copies, not references: refineLeaf may change the list of leaves.
    const auto [begin, count] = partition->leaves[i];
    // Fewer than 16 rows cannot make two leaves of at least 8.
    if (count < 2 * static_cast<int64_t>(settings.minLeafSize)) continue;
    const std::vector<int64_t> rows(partition->order.begin() + begin, partition->order.begin() + begin + count);
    const Matrix leafX = rowsOf(X, rows);
    std::unique_ptr<CartTreeBuilder::PARTITION> sub(CartTreeBuilder::buildPartition(leafX, leafX, settings));
    if (sub->leaves.size() > 1) partition->refineLeaf(static_cast<int64_t>(i), *sub);
  }

  // Rows of a leaf in the order of their outputs (their norm for several outputs), ties
  // broken by the inputs and then by the row number.
  const LeafRowOrder before(Y, X);
  for (const auto& [begin, count] : partition->leaves) {
    const auto first = partition->order.begin() + begin;
    std::sort(first, first + count, before);
    const int64_t d = count;
    // From five rows on, the third of each five is a test row: positions 2, 7, 12 and so on.
    // Shorter leaves get one test row near the middle: position 1 of four or three rows, position
    // 0 of two or one.
    const int64_t q = std::min<int64_t>(d, 5), s = d >= 5 ? 3 : (d + 1) / 2;
    std::vector<bool> bits(static_cast<std::size_t>(d));
    for (int64_t i = 0; i < d; ++i) bits[i] = (i + q - s + 1) % q == 0;
    // Each trial swap sums over all pairs again, so the search is kept to small leaves; larger
    // ones keep the regular pattern.
    if (d <= 16) {
      // Similarity is the reciprocal of the scaled norm over the inputs. The small addend bounds
      // it at 1e10 where the norm is zero. Only the upper triangle is filled, which is all
      // splitScore reads.
      Matrix S(d, d, 0.0);
      for (int64_t i = 0; i < d; ++i)
        for (int64_t j = i + 1; j < d; ++j)
          S(i, j) = 1.0 / (scaledNorm(X.rowPtr(first[i]), X.rowPtr(first[j]), X.cols) + 1e-10);
      double score = details::splitScore(bits, S);
      // The body is empty because improveSplit itself updates bits and score.
      while (improveSplit(bits, S, score)) {
      }
    }
    // bits goes by sorted position and first[i] gives the row number, so rows are appended leaf by
    // leaf and not in ascending order.
    for (int64_t i = 0; i < d; ++i) (bits[i] ? test : train).push_back(offset + static_cast<uint64_t>(first[i]));
  }
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
