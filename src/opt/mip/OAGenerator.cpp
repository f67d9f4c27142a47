#include "opt/mip/OAGenerator.h"

#include "opt/common/OptException.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qx::opt {

namespace {
constexpr double kFltMax = 3.4028234663852886e38;
constexpr double kTiny = 2.220446049250313e-12;
using Triplets = std::vector<Eigen::Triplet<double>>;

bool isClose(double a, double b) { return std::abs(a - b) <= (std::min(std::abs(a), std::abs(b)) + 1) * kTiny; }
bool absentLower(double v) { return v <= -kFltMax || isClose(v, -kFltMax); }
bool absentUpper(double v) { return v >= kFltMax || isClose(v, kFltMax); }
// A variable bound that is no bound on either side.
bool openBound(double v) { return absentLower(v) || absentUpper(v); }

void addEntries(Triplets& entries, const Eigen::SparseMatrix<double, Eigen::RowMajor>& m, int rowOffset) {
  for (int r = 0; r < m.outerSize(); ++r)
    for (Eigen::SparseMatrix<double, Eigen::RowMajor>::InnerIterator it(m, r); it; ++it)
      entries.emplace_back(rowOffset + r, int(it.col()), it.value());
}
}  // namespace

bool OAGenerator::pruneCoefficient(double a, double lo, double hi, double& lower, double& upper, double threshold) {
  if (std::abs(a) <= kTiny) return true;
  if (std::abs(a) > threshold) return false;
  const double xHi = a >= 0 ? hi : lo, xLo = a >= 0 ? lo : hi;
  const bool lowerAbsent = absentLower(lower), upperAbsent = absentUpper(upper);
  double l = lower, u = upper;
  bool changed = false;
  if (!upperAbsent && !openBound(xHi) && (lowerAbsent || !openBound(xLo))) {
    u = upper - a * xHi;
    changed = true;
  }
  if (!lowerAbsent && !openBound(xLo) && (upperAbsent || !openBound(xHi))) {
    l = lower - a * xLo;
    changed = true;
  }
  if (!changed || l >= u) return false;
  lower = l;
  upper = u;
  return true;
}

OAGenerator::OALP::OALP(int rows, int columns)
    : matrix(rows, columns),
      lower(Eigen::VectorXd::Constant(rows, -kFltMax)),
      upper(Eigen::VectorXd::Constant(rows, kFltMax)),
      types(static_cast<size_t>(rows), AUXILIARY_ROW) {
  matrix.makeCompressed();
}

void OAGenerator::OALP::appendRows(const OALP& other) {
  if (other.matrix.cols() > matrix.cols()) throw Exception("Cut set has fewer columns than the rows appended");
  const auto own = matrix.rows(), added = other.matrix.rows();
  Triplets entries;
  entries.reserve(size_t(matrix.nonZeros() + other.matrix.nonZeros()));
  addEntries(entries, matrix, 0);
  addEntries(entries, other.matrix, int(own));
  Eigen::SparseMatrix<double, Eigen::RowMajor> joined(own + added, matrix.cols());
  joined.setFromTriplets(entries.begin(), entries.end());
  joined.makeCompressed();
  matrix = std::move(joined);
  lower.conservativeResize(own + added);
  upper.conservativeResize(own + added);
  lower.tail(added) = other.lower;
  upper.tail(added) = other.upper;
  types.insert(types.end(), other.types.begin(), other.types.end());
}

void OAGenerator::OALP::removeRows(const int* rows, int count) {
  const int n = int(matrix.rows());
  if (count <= 0) return;
  std::vector<char> removed(static_cast<size_t>(n), 0);
  for (int k = 0; k < count; ++k) {
    const int r = rows[k];
    if (r < 0 || r >= n || removed[size_t(r)]) throw Exception("Bad rows to remove from a cut set");
    removed[size_t(r)] = 1;
  }
  // order[p]: the row now at position p.
  std::vector<int> order(static_cast<size_t>(n));
  for (int p = 0; p < n; ++p) order[size_t(p)] = p;
  int candidate = n - 1;
  while (candidate >= 0 && removed[size_t(candidate)]) --candidate;
  for (int p = candidate - 1; p >= 0; --p)
    if (removed[size_t(p)]) {
      std::swap(order[size_t(p)], order[size_t(candidate)]);
      --candidate;
    }
  const int kept = n - count;
  std::vector<int> positionOf(static_cast<size_t>(n));
  for (int p = 0; p < n; ++p) positionOf[size_t(order[size_t(p)])] = p;
  Triplets entries;
  for (int r = 0; r < n; ++r)
    for (Eigen::SparseMatrix<double, Eigen::RowMajor>::InnerIterator it(matrix, r); it; ++it)
      if (positionOf[size_t(r)] < kept) entries.emplace_back(positionOf[size_t(r)], int(it.col()), it.value());
  Eigen::SparseMatrix<double, Eigen::RowMajor> rest(kept, matrix.cols());
  rest.setFromTriplets(entries.begin(), entries.end());
  rest.makeCompressed();
  Eigen::VectorXd lo(kept), up(kept);
  std::vector<CutTypeEnum> ty(static_cast<size_t>(kept));
  for (int p = 0; p < kept; ++p) {
    const int r = order[size_t(p)];
    lo[p] = lower[r];
    up[p] = upper[r];
    ty[size_t(p)] = types[size_t(r)];
  }
  matrix = std::move(rest);
  lower = std::move(lo);
  upper = std::move(up);
  types = std::move(ty);
}

}  // namespace qx::opt
