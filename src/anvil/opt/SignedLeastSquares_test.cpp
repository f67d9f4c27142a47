#include "anvil/opt/SignedLeastSquares.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "anvil/opt/Verdict.h"

namespace qxopt = qv::k4core::qxopt;
using qxopt::details::signedLeastSquares;
using qxopt::details::SparseColumns;

namespace {

struct Problem {
  Eigen::MatrixXd A;
  Eigen::VectorXd b;
  std::vector<bool> sign;
};

SparseColumns sparse(const Eigen::MatrixXd& A) {
  SparseColumns s;
  s.rows = std::size_t(A.rows());
  for (Eigen::Index j = 0; j < A.cols(); ++j) {
    for (Eigen::Index i = 0; i < A.rows(); ++i)
      if (A(i, j) != 0) s.add(std::size_t(i), A(i, j));
    s.endColumn();
  }
  return s;
}

Eigen::VectorXd solve(const Problem& p) {
  const std::vector<double> b(p.b.data(), p.b.data() + p.b.size());
  const std::vector<double> y = signedLeastSquares(sparse(p.A), b, p.sign);
  return Eigen::Map<const Eigen::VectorXd>(y.data(), Eigen::Index(y.size()));
}

// The optimum by enumeration: every passive set that holds the free columns, solved by a
// complete orthogonal decomposition (the least-norm solution on rank-deficient columns); the
// smallest residual among the solutions whose signed unknowns are not negative.
Eigen::VectorXd enumerated(const Problem& p) {
  const Eigen::Index m = p.A.cols();
  std::vector<Eigen::Index> signedColumns;
  for (Eigen::Index j = 0; j < m; ++j)
    if (p.sign[std::size_t(j)]) signedColumns.push_back(j);
  Eigen::VectorXd best = Eigen::VectorXd::Zero(m);
  double bestNorm = std::numeric_limits<double>::infinity();
  for (unsigned long mask = 0; mask < (1ul << signedColumns.size()); ++mask) {
    std::vector<Eigen::Index> cols;
    for (Eigen::Index j = 0; j < m; ++j) {
      const auto at = std::find(signedColumns.begin(), signedColumns.end(), j);
      if (at == signedColumns.end() || (mask >> (at - signedColumns.begin())) & 1ul) cols.push_back(j);
    }
    Eigen::VectorXd y = Eigen::VectorXd::Zero(m);
    if (!cols.empty()) {
      Eigen::MatrixXd P(p.A.rows(), Eigen::Index(cols.size()));
      for (std::size_t k = 0; k < cols.size(); ++k) P.col(Eigen::Index(k)) = p.A.col(cols[k]);
      const Eigen::VectorXd s = P.completeOrthogonalDecomposition().solve(-p.b);
      for (std::size_t k = 0; k < cols.size(); ++k) y[cols[k]] = s[Eigen::Index(k)];
    }
    bool feasible = true;
    for (const Eigen::Index j : signedColumns) feasible = feasible && y[j] >= -1e-12 * (1 + y.cwiseAbs().maxCoeff());
    if (!feasible) continue;
    const double norm = (p.b + p.A * y).norm();
    if (norm < bestNorm) {
      bestNorm = norm;
      best = y;
    }
  }
  return best;
}

// The dense active-set solve the factorization updates replace: every passive solve a new
// column-pivoted QR of the passive columns.
Eigen::VectorXd refactorized(const Problem& p) {
  const Eigen::MatrixXd& A = p.A;
  const Eigen::VectorXd& b = p.b;
  const Eigen::Index m = A.cols();
  Eigen::VectorXd y = Eigen::VectorXd::Zero(m);
  if (m == 0 || A.rows() == 0) return y;
  std::vector<bool> passive(std::size_t(m), false);
  for (Eigen::Index j = 0; j < m; ++j) passive[std::size_t(j)] = !p.sign[std::size_t(j)];
  const auto solvePassive = [&]() {
    std::vector<Eigen::Index> cols;
    for (Eigen::Index j = 0; j < m; ++j)
      if (passive[std::size_t(j)]) cols.push_back(j);
    Eigen::VectorXd z = Eigen::VectorXd::Zero(m);
    if (cols.empty()) return z;
    Eigen::MatrixXd P(A.rows(), Eigen::Index(cols.size()));
    for (std::size_t k = 0; k < cols.size(); ++k) P.col(Eigen::Index(k)) = A.col(cols[k]);
    const Eigen::VectorXd s = P.colPivHouseholderQr().solve(-b);
    for (std::size_t k = 0; k < cols.size(); ++k) z[cols[k]] = s[Eigen::Index(k)];
    return z;
  };
  y = solvePassive();
  const double scale = std::max(1.0, A.cwiseAbs().maxCoeff()) * std::max(1.0, b.cwiseAbs().maxCoeff());
  for (Eigen::Index outer = 0; outer < 3 * m + 3; ++outer) {
    const Eigen::VectorXd w = -(A.transpose() * (b + A * y));
    Eigen::Index pick = -1;
    double best = 1e-13 * scale;
    for (Eigen::Index j = 0; j < m; ++j)
      if (!passive[std::size_t(j)] && w[j] > best) {
        best = w[j];
        pick = j;
      }
    if (pick < 0) break;
    passive[std::size_t(pick)] = true;
    for (Eigen::Index inner = 0; inner <= m; ++inner) {
      const Eigen::VectorXd z = solvePassive();
      double alpha = 1.0;
      bool blocked = false;
      for (Eigen::Index j = 0; j < m; ++j)
        if (passive[std::size_t(j)] && p.sign[std::size_t(j)] && z[j] <= 0) {
          blocked = true;
          const double d = y[j] - z[j];
          if (d > 0) alpha = std::min(alpha, y[j] / d);
        }
      if (!blocked) {
        y = z;
        break;
      }
      y += alpha * (z - y);
      for (Eigen::Index j = 0; j < m; ++j)
        if (passive[std::size_t(j)] && p.sign[std::size_t(j)] && y[j] <= 0) {
          passive[std::size_t(j)] = false;
          y[j] = 0;
        }
    }
  }
  return y;
}

// Whether the columns, each taken to unit length, are well independent.
bool fullColumnRank(const Eigen::MatrixXd& A) {
  if (A.cols() == 0) return true;
  if (A.cols() > A.rows()) return false;
  Eigen::MatrixXd unit = A;
  for (Eigen::Index j = 0; j < A.cols(); ++j) {
    if (!(A.col(j).norm() > 0)) return false;
    unit.col(j) /= A.col(j).norm();
  }
  const Eigen::VectorXd s = Eigen::JacobiSVD<Eigen::MatrixXd>(unit).singularValues();
  return s[s.size() - 1] > 1e-6 * s[0];
}

// The solution is an optimum: signed unknowns not negative, the gradient of 1/2 |b + A y|^2
// nil on the free and positive ones and not negative on the signed ones at 0, and the residual
// that of the enumerated optimum (it is unique even where y is not).
void expectOptimal(const Problem& p, const Eigen::VectorXd& y, const std::string& label) {
  const Eigen::VectorXd r = p.b + p.A * y;
  const Eigen::VectorXd g = p.A.transpose() * r;
  const double size = 1 + p.b.norm() * (1 + p.A.norm());
  for (Eigen::Index j = 0; j < y.size(); ++j) {
    if (p.sign[std::size_t(j)]) {
      EXPECT_GE(y[j], 0.0) << label << " unknown " << j;
      if (y[j] == 0) {
        EXPECT_GE(g[j], -1e-9 * size) << label << " unknown " << j;
        continue;
      }
    }
    EXPECT_NEAR(g[j], 0.0, 1e-9 * size) << label << " unknown " << j;
  }
  if (p.A.cols() <= 14) {
    const Eigen::VectorXd best = enumerated(p);
    EXPECT_LE((r - (p.b + p.A * best)).norm(), 1e-9 * (1 + p.b.norm())) << label;
    if (fullColumnRank(p.A)) {
      EXPECT_LE((y - best).norm(), 1e-8 * (1 + best.norm())) << label;
    }
  }
}

Problem random(std::mt19937& random, int rows, int cols, double signedShare, double density) {
  std::uniform_real_distribution<double> u(-1.0, 1.0), share(0.0, 1.0);
  Problem p;
  p.A = Eigen::MatrixXd::Zero(rows, cols);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j)
      if (share(random) < density) p.A(i, j) = u(random);
  p.b = Eigen::VectorXd::NullaryExpr(rows, [&] { return 3 * u(random); });
  for (int j = 0; j < cols; ++j) p.sign.push_back(share(random) < signedShare);
  return p;
}

TEST(SignedLeastSquares, ReachesTheEnumeratedOptimumOnRandomProblems) {
  // Tall, square and wide matrices, dense and sparse, from all free to all signed: wide ones
  // make the active set drop columns it took.
  struct Shape {
    int rows, cols;
    double signedShare, density;
  };
  const Shape shapes[] = {{1, 1, 1.0, 1.0},  {3, 1, 1.0, 1.0}, {6, 4, 0.5, 1.0}, {8, 6, 1.0, 1.0},
                          {5, 5, 0.7, 1.0},  {4, 8, 1.0, 1.0}, {3, 9, 0.8, 1.0}, {10, 7, 1.0, 0.3},
                          {6, 10, 0.9, 0.4}, {7, 5, 0.0, 1.0}, {2, 12, 1.0, 1.0}};
  std::mt19937 generator(20240117u);
  for (const Shape& s : shapes)
    for (int trial = 0; trial < 60; ++trial) {
      const Problem p = random(generator, s.rows, s.cols, s.signedShare, s.density);
      expectOptimal(p, solve(p), std::to_string(s.rows) + "x" + std::to_string(s.cols) + " #" + std::to_string(trial));
    }
}

TEST(SignedLeastSquares, MatchesTheRefactorizingSolveOnLargerProblems) {
  // Beyond what enumeration reaches: the former dense solve as the oracle, on full-rank tall
  // matrices (unique solutions) of mixed signs and column scales from 1e-6 to 1e6.
  std::mt19937 generator(77u);
  std::uniform_real_distribution<double> exponent(-6.0, 6.0);
  for (int trial = 0; trial < 20; ++trial) {
    Problem p = random(generator, 60, 35, 0.8, trial % 2 == 0 ? 1.0 : 0.15);
    for (Eigen::Index j = 0; j < p.A.cols(); ++j) p.A.col(j) *= std::pow(10.0, exponent(generator));
    ASSERT_TRUE(fullColumnRank(p.A));
    const Eigen::VectorXd y = solve(p), oracle = refactorized(p);
    expectOptimal(p, y, "trial " + std::to_string(trial));
    for (Eigen::Index j = 0; j < y.size(); ++j)
      EXPECT_NEAR(y[j], oracle[j], 1e-9 * (std::fabs(oracle[j]) + 1e-6 * oracle.cwiseAbs().maxCoeff()))
          << "trial " << trial << " unknown " << j;
  }
}

TEST(SignedLeastSquares, AccurateOnNearlyParallelColumns) {
  // Columns a few 1e-5 apart (a condition number near 1e5, squared 1e10 in the normal
  // equations): the solution as accurate as a QR of the columns gives it.
  std::mt19937 generator(5u);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int trial = 0; trial < 10; ++trial) {
    Problem p;
    p.A = Eigen::MatrixXd::NullaryExpr(30, 4, [&] { return u(generator); });
    p.A.col(1) = p.A.col(0) + 1e-5 * Eigen::VectorXd::NullaryExpr(30, [&] { return u(generator); });
    p.A.col(3) = p.A.col(2) + 3e-5 * Eigen::VectorXd::NullaryExpr(30, [&] { return u(generator); });
    // Nearly in the columns' span: the residual small, where a QR is most accurate.
    p.b = p.A * Eigen::Vector4d(1, -2, 3, 1) + 1e-9 * Eigen::VectorXd::NullaryExpr(30, [&] { return u(generator); });
    p.sign.assign(4, false);
    const Eigen::VectorXd y = solve(p), oracle = p.A.colPivHouseholderQr().solve(-p.b);
    EXPECT_LE((y - oracle).norm(), 1e-9 * oracle.norm()) << "trial " << trial;
  }
}

TEST(SignedLeastSquares, DegenerateColumns) {
  struct Case {
    const char* name;
    Eigen::MatrixXd A;
    Eigen::VectorXd b;
    std::vector<bool> sign;
  };
  Eigen::MatrixXd twice(3, 3), zero(3, 3), combined(3, 4), wide(2, 5), freeTwice(3, 3), tiny(3, 2);
  twice << 1, 1, 0, 2, 2, 1, 0, 0, 1;
  zero << 1, 0, 0, 0, 0, 1, 1, 0, 1;
  combined << 1, 0, 1, 2, 0, 1, 1, -1, 1, 1, 2, 0;
  wide << 1, 0, 1, -1, 2, 0, 1, 1, 1, -3;
  freeTwice << 1, 2, 0, 1, 2, 1, 1, 2, 0;
  // Its second column is the first plus a part of 1e-14 of its size: rounding, not a column.
  tiny << 1, 1, 1, 1 + 1e-14, 1, 1;
  // Its second column leaves the first's span by about 3e-13 of its size: once the first is
  // in, enough correlation with the residual to be picked, too little to be more than rounding.
  Eigen::MatrixXd close(3, 2);
  close << 1, 1 - 5e-13, 1, 1, 0, 0;
  Eigen::VectorXd b3(3), b2(2);
  b3 << -1, -2, 1;
  b2 << -2, 1;
  const Case cases[] = {
      {"a column twice, signed", twice, b3, {true, true, true}},
      {"a zero column", zero, b3, {true, true, true}},
      {"a zero free column", zero, b3, {false, false, true}},
      {"a column the sum of two others", combined, b3, {true, true, true, true}},
      {"more columns than rows", wide, b2, {true, true, true, true, true}},
      {"more free columns than rows", wide, b2, {false, false, false, true, true}},
      {"a free column twice", freeTwice, b3, {false, false, true}},
      {"a free column twice, all free", freeTwice, b3, {false, false, false}},
      {"columns that differ by rounding", tiny, b3, {true, true}},
      {"a column picked but within rounding of the span", close, Eigen::Vector3d(-0.5, -3, 0), {true, true}},
      {"b already in the span", twice, -twice.col(2) - 0.5 * twice.col(0), {true, true, true}},
      {"b opposite every column", Eigen::MatrixXd::Identity(3, 3), Eigen::Vector3d(1, 2, 3), {true, true, true}},
      {"b zero", twice, Eigen::VectorXd::Zero(3), {true, false, true}},
  };
  for (const Case& c : cases) {
    const Problem p{c.A, c.b, c.sign};
    const Eigen::VectorXd y = solve(p);
    ASSERT_EQ(y.size(), c.A.cols()) << c.name;
    EXPECT_TRUE(y.allFinite()) << c.name;
    expectOptimal(p, y, c.name);
  }
}

TEST(SignedLeastSquares, ClosedForms) {
  // All free: the least-squares solution.
  Eigen::MatrixXd A(4, 2);
  A << 1, 0, 1, 1, 1, 2, 1, 3;
  const Eigen::Vector4d b(-6, -5, -7, -10);
  const Eigen::VectorXd free = solve({A, b, {false, false}});
  const Eigen::VectorXd expected = A.colPivHouseholderQr().solve(-b);
  EXPECT_NEAR(free[0], expected[0], 1e-12);
  EXPECT_NEAR(free[1], expected[1], 1e-12);
  EXPECT_NEAR(free[0], 4.9, 1e-12);
  EXPECT_NEAR(free[1], 1.4, 1e-12);
  // All signed: min |(-2, 3) + y| takes y = (2, 0), the sign holding y_1 at 0 (free, -3).
  Eigen::MatrixXd B(2, 2);
  B << 1, 0, 0, 1;
  const Eigen::VectorXd held = solve({B, Eigen::Vector2d(-2, 3), {true, true}});
  EXPECT_EQ(held[1], 0.0);
  EXPECT_NEAR(held[0], 2.0, 1e-15);
  // Many disjoint pairs (the shape of x_{2k} + x_{2k+1} <= 1): each unknown on its own,
  // -(a_k . b) / |a_k|^2, or 0 where that is negative and the unknown signed.
  const int pairs = 300;
  Problem p;
  p.A = Eigen::MatrixXd::Zero(2 * pairs, pairs);
  p.b.resize(2 * pairs);
  for (int k = 0; k < pairs; ++k) {
    const double s = 1 + k % 7;
    p.A(2 * k, k) = s;
    p.A(2 * k + 1, k) = 2 * s;
    p.b[2 * k] = k % 3 == 0 ? 1.0 : -1.0;
    p.b[2 * k + 1] = -0.5 * (k % 5);
    p.sign.push_back(k % 4 != 0);
  }
  const Eigen::VectorXd y = solve(p);
  for (int k = 0; k < pairs; ++k) {
    const double s = 1 + k % 7;
    const double free = -(s * p.b[2 * k] + 2 * s * p.b[2 * k + 1]) / (5 * s * s);
    EXPECT_NEAR(y[k], p.sign[std::size_t(k)] ? std::max(free, 0.0) : free, 1e-14) << k;
  }
}

TEST(SignedLeastSquares, TheSameInAnyUnitsOfTheColumnsAndTheRightHandSide) {
  // Disjoint pairs (x_2k + x_2k+1 <= 1 at x = 0.5 of sum (x_i - 1)^2): each unknown 0.5 / a of
  // signed columns a (1, 1) against b = -0.5 (1, 1); columns and right-hand side alike times
  // 1e-7 or 1e-12 (a problem given in small units) leave it where it is, and b alone times c
  // scales it by c.
  for (const double a : {1.0, 1e-7, 1e-12, 1e7})
    for (const double c : {1.0, 1e-7, 1e-12, 1e7}) {
      const int pairs = 3;
      Problem p;
      p.A = Eigen::MatrixXd::Zero(2 * pairs, pairs);
      p.b = Eigen::VectorXd::Constant(2 * pairs, -0.5 * c);
      for (int k = 0; k < pairs; ++k) {
        p.A(2 * k, k) = p.A(2 * k + 1, k) = a;
        p.sign.push_back(true);
      }
      const Eigen::VectorXd y = solve(p);
      for (int k = 0; k < pairs; ++k) EXPECT_NEAR(y[k] * a / c, 0.5, 1e-12) << "a " << a << ", c " << c << ", " << k;
    }
}

TEST(SignedLeastSquares, EmptyProblems) {
  SparseColumns none;
  none.rows = 3;
  EXPECT_TRUE(signedLeastSquares(none, {1, 2, 3}, {}).empty());
  SparseColumns noRows;
  noRows.endColumn();
  noRows.endColumn();
  EXPECT_EQ(signedLeastSquares(noRows, {}, {true, false}), (std::vector<double>{0, 0}));
  SparseColumns zeros;
  zeros.rows = 2;
  zeros.endColumn();
  EXPECT_EQ(signedLeastSquares(zeros, {1, -1}, {false}), (std::vector<double>{0}));
}

// The verdict's use of it: the Lagrangian's gradient at designs of
// sum_i (x_i - 1)^2 with x_{2k} + x_{2k+1} <= 1 (each active at x = 1/2, multiplier 1).
TEST(SignedLeastSquares, MultipliersOfManyActiveConstraints) {
  const std::size_t n = 400, m = n / 2;
  qxopt::details::StationarityInputs in;
  in.n = n;
  in.x.assign(n, 0.5);
  in.lower.assign(n, -std::numeric_limits<double>::infinity());
  in.upper.assign(n, std::numeric_limits<double>::infinity());
  in.scale.assign(n, 1.0);
  in.size.assign(n, 1.0);
  in.excluded.assign(n, false);
  in.constraintLower.assign(m, -std::numeric_limits<double>::infinity());
  in.constraintUpper.assign(m, 1.0);
  in.constraints.assign(m, 1.0);
  in.jacobian.assign(m * n, 0.0);
  for (std::size_t k = 0; k < m; ++k) in.jacobian[k * n + 2 * k] = in.jacobian[k * n + 2 * k + 1] = 1.0;
  in.gradient.assign(n, -1.0);
  in.gradientScale = 2.0;
  in.tolerance = 1e-5;
  EXPECT_TRUE(qxopt::details::judgeStationarity(in).converged);
  // Off the optimum along one constraint: (0.4, 0.6) has gradient (-1.2, -0.8), whose best
  // multiplier 1 leaves 0.2 in either entry.
  in.x[10] = 0.4;
  in.x[11] = 0.6;
  in.gradient[10] = -1.2;
  in.gradient[11] = -0.8;
  // The same in any unit of the constraints: that pair's and every other's.
  for (const double unit : {1.0, 1e8, 1e-8}) {
    qxopt::details::StationarityInputs scaled = in;
    for (std::size_t k = 0; k < m; ++k) {
      const double u = k == 5 || k % 3 == 0 ? unit : 1.0;
      scaled.constraintUpper[k] *= u;
      scaled.constraints[k] *= u;
      for (std::size_t i = 0; i < n; ++i) scaled.jacobian[k * n + i] *= u;
    }
    const qxopt::details::StationarityVerdict v = qxopt::details::judgeStationarity(scaled);
    EXPECT_FALSE(v.converged) << unit;
    EXPECT_NEAR(v.residual, 0.2, 1e-12) << unit;
    EXPECT_TRUE(v.variable == 10 || v.variable == 11) << unit;
  }
  // A gradient that pulls into the region: the sign keeps the multiplier at 0.
  in.gradient[10] = in.gradient[11] = 1.0;
  in.x[10] = in.x[11] = 0.5;
  const qxopt::details::StationarityVerdict w = qxopt::details::judgeStationarity(in);
  EXPECT_FALSE(w.converged);
  EXPECT_NEAR(w.residual, 1.0, 1e-12);
  // A bound that holds one entry of a pair leaves the other to the multiplier.
  in.gradient[10] = -1.0;
  in.gradient[11] = -3.0;
  in.upper[11] = 0.5;
  EXPECT_TRUE(qxopt::details::judgeStationarity(in).converged);
}

}  // namespace
