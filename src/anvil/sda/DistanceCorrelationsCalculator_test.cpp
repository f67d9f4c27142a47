/*
 * Checks the calculator against a slow reference that builds full n-by-n distance matrices,
 * centres them and correlates them directly. Sample owns the data and lends views to create,
 * centredMatrix and inner form the reference, and make and correlations wrap creation and a single
 * evaluation. The tests go from small hand-made pairs through larger, permuted and partial cases
 * to constant variables, refused input and bitwise equality across thread counts. Random data come
 * from fixed seeds, so a failure can be repeated.
 */
#include "anvil/sda/DistanceCorrelationsCalculator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

namespace qv {
namespace k4core {
namespace qxsda {
namespace {

// A row-major n-by-d sample.
struct Sample {
  int64_t n = 0, d = 0;
  std::vector<double> v;
  // All entries start at zero; rows and columns must be given before the cells are filled.
  Sample(int64_t rows, int64_t cols) : n(rows), d(cols), v(static_cast<std::size_t>(rows * cols)) {}
  double& operator()(int64_t i, int64_t k) { return v[static_cast<std::size_t>(i * d + k)]; }
  double operator()(int64_t i, int64_t k) const { return v[static_cast<std::size_t>(i * d + k)]; }
  // The view points into v and owns nothing, so the sample has to outlive its use and v must not
  // be reallocated meanwhile.
  InterlacedMatrixBase<double> view() {
    InterlacedMatrixBase<double> m;
    m.rows = n;
    m.columns = d;
    m.rowStride = d;
    m.columnStride = 1;
    m.data = v.data();
    return m;
  }
  // Copies one variable out of the row-major storage, as the reference functions expect contiguous
  // values.
  std::vector<double> column(int64_t k) const {
    std::vector<double> c;
    for (int64_t i = 0; i < n; ++i) c.push_back((*this)(i, k));
    return c;
  }
};

// The full n-by-n distance matrix of a sample (rows of d values), double-centred or
// (unbiased) U-centred with a zero diagonal.
std::vector<double> centredMatrix(const std::vector<double>& s, int64_t d, bool unbiased) {
  // The number of points follows from the length: 600 values with d = 2 are 300 points.
  const int64_t n = static_cast<int64_t>(s.size()) / d;
  std::vector<double> a(static_cast<std::size_t>(n * n));
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < n; ++j) {
      double q = 0;
      for (int64_t k = 0; k < d; ++k) {
        const double t = s[static_cast<std::size_t>(i * d + k)] - s[static_cast<std::size_t>(j * d + k)];
        q += t * t;
      }
      a[static_cast<std::size_t>(i * n + j)] = std::sqrt(q);
    }
  // Row sums are completed before the matrix is changed, because the centring below overwrites the
  // distances in place. The matrix is symmetric, so the same sums serve for the columns.
  std::vector<double> r(static_cast<std::size_t>(n), 0.0);
  double total = 0;
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j < n; ++j) r[static_cast<std::size_t>(i)] += a[static_cast<std::size_t>(i * n + j)];
    total += r[static_cast<std::size_t>(i)];
  }
  const double nn = static_cast<double>(n);
  // For n = 4 the divisors are 4 and 16 in the biased form and 2 and 6 in the unbiased one, which
  // therefore needs more than two points.
  const double rowDiv = unbiased ? nn - 2 : nn, totalDiv = unbiased ? (nn - 1) * (nn - 2) : nn * nn;
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < n; ++j) {
      double& e = a[static_cast<std::size_t>(i * n + j)];
      // Biased example with the points 0 and 1: both row sums are 1 and the total is 2, so the
      // diagonal becomes 0 - 0.5 - 0.5 + 0.5 = -0.5 and the other cells 1 - 0.5 - 0.5 + 0.5 = 0.5.
      e = (unbiased && i == j) ? 0.0
                               : e - r[static_cast<std::size_t>(i)] / rowDiv - r[static_cast<std::size_t>(j)] / rowDiv +
                                     total / totalDiv;
    }
  return a;
}

// A plain sum over all cells without a divisor; any common normalisation would cancel in the
// ratios formed from it.
double inner(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0;
  for (std::size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
  return s;
}

// The squared distance correlation from full matrices.
double directCorrelation(const std::vector<double>& x, int64_t dx, const std::vector<double>& y, int64_t dy,
                         bool unbiased) {
  const std::vector<double> A = centredMatrix(x, dx, unbiased), B = centredMatrix(y, dy, unbiased);
  return inner(A, B) / std::sqrt(inner(A, A) * inner(B, B));
}

// The partial distance correlation of x and y given z from full U-centred matrices: both
// projected off z's matrix, then correlated.
double directPartial(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& z,
                     int64_t dz) {
  // x and y are single variables here, while z may have dz columns that act as one variable.
  std::vector<double> A = centredMatrix(x, 1, true), B = centredMatrix(y, 1, true);
  const std::vector<double> C = centredMatrix(z, dz, true);
  // The coefficients of the projection on C. Subtracting ba * C makes the product of A with C zero
  // up to rounding, since inner(A, C) - ba * cc vanishes. C must not be a zero matrix.
  const double cc = inner(C, C), ba = inner(A, C) / cc, bb = inner(B, C) / cc;
  for (std::size_t k = 0; k < A.size(); ++k) {
    A[k] -= ba * C[k];
    B[k] -= bb * C[k];
  }
  return inner(A, B) / std::sqrt(inner(A, A) * inner(B, B));
}

// The seed alone determines the sample for a given size, so different seeds are used where samples
// should not repeat each other.
Sample randomSample(int64_t n, int64_t d, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-3.0, 3.0);
  Sample s(n, d);
  for (double& e : s.v) e = u(gen);
  return s;
}

// Outputs that depend on the inputs: a nonlinear function, a noisy one and pure noise.
Sample outputsOf(const Sample& x, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> noise(0.0, 0.3);
  // Two outputs built from three inputs, so x needs at least three columns: output 0 uses inputs 0
  // and 1, output 1 uses input 2.
  Sample y(x.n, 2);
  for (int64_t i = 0; i < x.n; ++i) {
    y(i, 0) = std::sin(x(i, 0)) + 0.5 * x(i, 1) * x(i, 1);
    y(i, 1) = x(i, 2) + noise(gen);
  }
  return y;
}

// A null y becomes an empty view, which means no outputs. Z is left empty in all cases; the
// partial tests call create themselves. The returned pointer takes over the object that create
// releases.
std::unique_ptr<DistanceCorrelationsCalculator> make(Sample& x, Sample* y, bool unbiased, bool dependentY = false) {
  InterlacedMatrixBase<double> none;
  return std::unique_ptr<DistanceCorrelationsCalculator>(
      DistanceCorrelationsCalculator::create(x.view(), y ? y->view() : none, none, unbiased, dependentY, 1e-5));
}

std::vector<double> correlations(const DistanceCorrelationsCalculator& c, const int* permutation = nullptr) {
  // Prefilled with -7, which no distance correlation can reach, so a cell that is never written
  // stands out.
  std::vector<double> r(static_cast<std::size_t>(c.correlationRows() * c.correlationColumns()), -7.0);
  // Column stride 1 and row stride K lay the matrix out densely: output j and input i are found at
  // j * K + i.
  c.calc(r.data(), 1, static_cast<int>(c.correlationColumns()), permutation, 1);
  return r;
}

// Within rel relative, or 1e-15 absolute for values that vanish up to rounding.
void expectNear(double actual, double expected, double rel) {
  // An expected 0.5 with rel 1e-12 allows 5e-13, while an expected 0 falls back to 1e-15. A NaN on
  // either side fails, so undefined values are tested with isnan instead.
  EXPECT_NEAR(actual, expected, std::max(rel * std::fabs(expected), 1e-15)) << actual << " vs " << expected;
}

TEST(DistanceCorrelationsCalculator, SmallPairsMatchTheDirectComputation) {
  struct Case {
    const char* name;
    std::vector<double> x, y;
    double exact;  // NaN: no closed form, the direct computation only
  };
  const double none = std::numeric_limits<double>::quiet_NaN();
  // The linear rows are y = 2x + 1 and y = -2x. Either way all distances double, the centred
  // matrices are proportional and the correlation is exactly 1, also for the decreasing one,
  // because distances ignore the sign.
  const std::vector<Case> cases = {
      {"linear", {0, 1, 2, 3, 4}, {1, 3, 5, 7, 9}, 1.0},
      {"decreasing linear", {0.5, 1.5, -2, 4, 7, 3}, {-1, -3, 4, -8, -14, -6}, 1.0},
      {"square", {-2, -1, 0, 1, 2, 3}, {4, 1, 0, 1, 4, 9}, none},
      {"uneven", {0, 0.1, 0.3, 2, 2.2, 5, 5.5}, {1, 0, 1, 0, 1, 0, 1}, none},
  };
  for (const Case& c : cases) {
    // Both forms are run on the same data, as they differ in the centring and in the divisors.
    for (bool unbiased : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (unbiased ? " unbiased" : " biased"));
      Sample x(static_cast<int64_t>(c.x.size()), 1), y(static_cast<int64_t>(c.y.size()), 1);
      // The values are replaced before make takes the views, since the assignment may move the
      // storage.
      x.v = c.x;
      y.v = c.y;
      auto calc = make(x, &y, unbiased);
      ASSERT_EQ(calc->correlationRows(), 1);
      const double r = correlations(*calc)[0];
      expectNear(r, directCorrelation(c.x, 1, c.y, 1, unbiased), 1e-12);
      // Where the exact value is known the bound is a hundred times tighter than against the
      // reference, which has rounding errors of its own.
      if (!std::isnan(c.exact)) expectNear(r, c.exact, 1e-14);
      EXPECT_FALSE(calc->isCorrelationConstant(0, 0));
    }
  }
}

TEST(DistanceCorrelationsCalculator, ManyTilesMatchTheDirectComputation) {
  for (int64_t n : {300, 600}) {
    // Three inputs and two outputs, so the result is 2-by-3 and an exchange of rows and columns
    // would show.
    Sample x = randomSample(n, 3, static_cast<unsigned>(n)), y = outputsOf(x, 7);
    for (bool unbiased : {false, true}) {
      SCOPED_TRACE(std::to_string(n) + (unbiased ? " unbiased" : " biased"));
      auto calc = make(x, &y, unbiased);
      ASSERT_EQ(calc->correlationRows(), 2);
      ASSERT_EQ(calc->correlationColumns(), 3);
      const std::vector<double> r = correlations(*calc);
      for (int64_t j = 0; j < 2; ++j)
        for (int64_t i = 0; i < 3; ++i)
          expectNear(r[static_cast<std::size_t>(j * 3 + i)],
                     directCorrelation(x.column(i), 1, y.column(j), 1, unbiased), 1e-12);

      // All of Y as one two-dimensional output variable.
      auto joint = make(x, &y, unbiased, true);
      ASSERT_EQ(joint->correlationRows(), 1);
      const std::vector<double> rj = correlations(*joint);
      for (int64_t i = 0; i < 3; ++i)
        expectNear(rj[static_cast<std::size_t>(i)], directCorrelation(x.column(i), 1, y.v, 2, unbiased), 1e-12);

      // An identity permutation (32-point tiles) gives the values of no permutation, and a
      // permutation the values of the inputs reordered by it.
      std::vector<int> identity(static_cast<std::size_t>(n)), reversed(static_cast<std::size_t>(n));
      // For n = 300 the reversal maps 0 to 299 and 299 to 0.
      for (int64_t k = 0; k < n; ++k) {
        identity[static_cast<std::size_t>(k)] = static_cast<int>(k);
        reversed[static_cast<std::size_t>(k)] = static_cast<int>(n - 1 - k);
      }
      const std::vector<double> ri = correlations(*calc, identity.data());
      // Compared within a tolerance and not bit by bit.
      for (std::size_t k = 0; k < r.size(); ++k) expectNear(ri[k], r[k], 1e-12);
      const std::vector<double> rr = correlations(*calc, reversed.data());
      // Covers the first output row only. The input is reversed and y is not, which shows that a
      // permutation moves the input side of a pair alone.
      for (int64_t i = 0; i < 3; ++i) {
        std::vector<double> xi = x.column(i);
        std::vector<double> xr(xi.rbegin(), xi.rend());
        expectNear(rr[static_cast<std::size_t>(i)], directCorrelation(xr, 1, y.column(0), 1, unbiased), 1e-12);
      }
    }
  }
}

TEST(DistanceCorrelationsCalculator, PartialCorrelationsMatchTheDirectComputation) {
  for (int64_t n : {40, 300}) {
    SCOPED_TRACE(n);
    Sample x = randomSample(n, 3, 21), z = randomSample(n, 2, 22), y(n, 1);
    std::mt19937 gen(23);
    std::normal_distribution<double> noise(0.0, 0.2);
    for (int64_t i = 0; i < n; ++i) {
      // After the projection little more than noise is left of this input, while input 0 stays
      // independent of Z and input 2 has no part in y.
      x(i, 1) = z(i, 0) + noise(gen);                      // explained by Z
      y(i, 0) = z(i, 0) * z(i, 1) + x(i, 0) + noise(gen);  // Z and the first input
    }
    InterlacedMatrixBase<double> none;
    std::unique_ptr<DistanceCorrelationsCalculator> calc(
        DistanceCorrelationsCalculator::create(x.view(), y.view(), z.view(), false, false, 1e-5));
    const std::vector<double> r = correlations(*calc);
    for (int64_t i = 0; i < 3; ++i)
      expectNear(r[static_cast<std::size_t>(i)], directPartial(x.column(i), y.column(0), z.v, 2), 1e-11);
    // Permuted batches through the 32-point tiles: the identity and a reversal.
    std::vector<int> perms(static_cast<std::size_t>(2 * n));
    for (int64_t k = 0; k < n; ++k) {
      perms[static_cast<std::size_t>(k)] = static_cast<int>(k);
      perms[static_cast<std::size_t>(n + k)] = static_cast<int>(n - 1 - k);
    }
    std::vector<double> batch(6);
    // Each matrix is 1-by-3, so matrix 1 starts at element 3. The last two arguments are the row
    // stride n and the column stride 1 of the permutations.
    calc->permuted_corr(2, batch.data(), 3, 1, 3, perms.data(), static_cast<int>(n), 1);
    for (int64_t i = 0; i < 3; ++i) {
      expectNear(batch[static_cast<std::size_t>(i)], r[static_cast<std::size_t>(i)], 1e-11);
      std::vector<double> xi = x.column(i), zr;
      std::vector<double> xr(xi.rbegin(), xi.rend());
      // The points of z are reversed as whole rows, so both coordinates of a point stay together.
      for (int64_t k = n - 1; k >= 0; --k) zr.insert(zr.end(), {z(k, 0), z(k, 1)});
      // The permutation moves the input and Z on the input's side only.
      std::vector<double> A = centredMatrix(xr, 1, true), B = centredMatrix(y.column(0), 1, true);
      const std::vector<double> Cx = centredMatrix(zr, 2, true), Cy = centredMatrix(z.v, 2, true);
      const std::vector<double> A0 = centredMatrix(xi, 1, true);
      // The coefficients come from the data in their order. They are not fitted again for a
      // permutation, just as the calculator computes them once when it is created.
      const double ba = inner(A0, Cy) / inner(Cy, Cy), bb = inner(B, Cy) / inner(Cy, Cy);
      // The input side subtracts the reversed Z matrix and the output side the one in order. Using
      // the same matrix on both sides would describe another statistic.
      for (std::size_t k = 0; k < A.size(); ++k) {
        A[k] -= ba * Cx[k];
        B[k] -= bb * Cy[k];
      }
      // The norm also comes from the unpermuted projection. Reordering rows and columns together
      // keeps the sum of squares, so one stored factor per pair serves all permutations.
      std::vector<double> P0 = A0;
      for (std::size_t k = 0; k < A0.size(); ++k) P0[k] -= ba * Cy[k];
      expectNear(batch[static_cast<std::size_t>(3 + i)], inner(A, B) / std::sqrt(inner(P0, P0) * inner(B, B)), 1e-11);
    }
  }
  // A constant Z is dropped: the unbiased correlations without Z.
  Sample x = randomSample(30, 2, 31), y = randomSample(30, 1, 32), z(30, 1);
  // All values equal makes the range zero, so the deviation of Z is zero and the projection is
  // skipped.
  for (double& v : z.v) v = 5;
  std::unique_ptr<DistanceCorrelationsCalculator> calc(
      DistanceCorrelationsCalculator::create(x.view(), y.view(), z.view(), false, false, 1e-5));
  const std::vector<double> r = correlations(*calc);
  // The reference is asked for the unbiased form although create was passed false, because the
  // presence of Z has already switched it.
  for (int64_t i = 0; i < 2; ++i)
    expectNear(r[static_cast<std::size_t>(i)], directCorrelation(x.column(i), 1, y.v, 1, true), 1e-12);
}

TEST(DistanceCorrelationsCalculator, WithoutOutputsTheMatrixIsSymmetricWithUnitDiagonal) {
  Sample x = randomSample(40, 3, 3);
  // Input 2 depends on the other two, so the cells off the diagonal are not all mere noise.
  for (int64_t i = 0; i < x.n; ++i) x(i, 2) = x(i, 0) * x(i, 0) + 0.1 * x(i, 1);
  auto calc = make(x, nullptr, false);
  ASSERT_EQ(calc->correlationRows(), 3);
  const std::vector<double> r = correlations(*calc);
  for (int64_t i = 0; i < 3; ++i) {
    // Cells 0, 4 and 8 are the diagonal of the 3-by-3 matrix. Exact equality is right because 1 is
    // written and not computed.
    EXPECT_EQ(r[static_cast<std::size_t>(i * 4)], 1.0);
    // The diagonal counts as constant because its scale is 0, although the input itself varies.
    EXPECT_TRUE(calc->isCorrelationConstant(static_cast<uint64_t>(i), static_cast<uint64_t>(i)));
    EXPECT_EQ(calc->auxiliaryInformation(static_cast<uint64_t>(i), static_cast<uint64_t>(i)), 1.0);
    for (int64_t j = 0; j < i; ++j) {
      // Both cells receive the same double, so they must agree exactly and not just closely.
      EXPECT_EQ(r[static_cast<std::size_t>(i * 3 + j)], r[static_cast<std::size_t>(j * 3 + i)]);
      expectNear(r[static_cast<std::size_t>(j * 3 + i)], directCorrelation(x.column(i), 1, x.column(j), 1, false),
                 1e-12);
    }
  }
  // Without Y, the joint output is all of X.
  auto joint = make(x, nullptr, false, true);
  ASSERT_EQ(joint->correlationRows(), 1);
  const std::vector<double> rj = correlations(*joint);
  for (int64_t i = 0; i < 3; ++i)
    expectNear(rj[static_cast<std::size_t>(i)], directCorrelation(x.column(i), 1, x.v, 3, false), 1e-12);
}

TEST(DistanceCorrelationsCalculator, ConstantVariables) {
  const double inf = std::numeric_limits<double>::infinity();
  Sample x = randomSample(20, 3, 5);
  Sample y(20, 2);
  for (int64_t i = 0; i < 20; ++i) {
    x(i, 1) = 2.5;          // constant
    // A multiple of input 0, so this pair must give 1.
    y(i, 0) = x(i, 0) * 3;  // varying
    y(i, 1) = -1;           // constant
  }
  // The range and the magnitude are both infinite, so the test reads 1e-5 * inf >= inf and holds.
  x(4, 2) = inf;  // an infinite entry makes its variable constant
  auto calc = make(x, &y, false);
  const std::vector<double> r = correlations(*calc);
  EXPECT_NEAR(r[0], 1.0, 1e-14);
  EXPECT_FALSE(calc->isCorrelationConstant(0, 0));
  // Inputs 1 and 2 are constant for different reasons and must behave alike. Cell i belongs to the
  // varying output 0 and cell 3 + i to the constant output 1.
  for (int64_t i : {1, 2}) {
    EXPECT_EQ(r[static_cast<std::size_t>(i)], 0.0);               // constant against varying
    EXPECT_TRUE(std::isnan(r[static_cast<std::size_t>(3 + i)]));  // both constant
    EXPECT_TRUE(calc->isCorrelationConstant(static_cast<uint64_t>(i), 0));
    EXPECT_TRUE(calc->isCorrelationConstant(static_cast<uint64_t>(i), 1));
    EXPECT_EQ(calc->auxiliaryInformation(static_cast<uint64_t>(i), 0), 0.0);
    EXPECT_TRUE(std::isnan(calc->auxiliaryInformation(static_cast<uint64_t>(i), 1)));
  }
  // The reverse case: a varying input against the constant output.
  EXPECT_EQ(r[3], 0.0);
  // For a varying pair, auxiliary times correlation is (n - 3) dCov^2 / (mean distance products).
  EXPECT_GT(calc->auxiliaryInformation(0, 0), 0.0);
}

TEST(DistanceCorrelationsCalculator, RefusesTooFewPointsAndMismatchedSamples) {
  namespace ex = qv::toolbox::exception;
  InterlacedMatrixBase<double> none;
  struct Case {
    int64_t n;
    bool unbiased;
    bool refused;
  };
  // The limit is four points in both forms. The exception is a single point in the biased form,
  // which is accepted as a constant sample.
  for (const Case& c : std::vector<Case>{{1, false, false},
                                         {2, false, true},
                                         {3, false, true},
                                         {4, false, false},
                                         {3, true, true},
                                         {4, true, false}}) {
    Sample x = randomSample(c.n, 2, 1);
    if (c.refused) {
      EXPECT_THROW(make(x, nullptr, c.unbiased), ex::WrongArgumentException) << c.n;
    } else {
      EXPECT_NO_THROW(make(x, nullptr, c.unbiased)) << c.n;
    }
  }
  // Ten points of X against nine of Y.
  Sample x = randomSample(10, 2, 1), y = randomSample(9, 1, 2);
  EXPECT_THROW(make(x, &y, false), ex::WrongArgumentException);
  // An empty X is answered with null and not with an exception, before the point count is looked
  // at.
  EXPECT_EQ(DistanceCorrelationsCalculator::create(none, none, none, false, false, 1e-5), nullptr);
  Sample ok = randomSample(10, 1, 3);
  auto calc = make(x, &ok, false);
  // The matrix has one output row and two input columns, and the input index comes first. So (0,
  // 1) asks for a second output and is refused, while (1, 0) is the second input.
  EXPECT_THROW(calc->validateCorrelationIndex(0, 1), ex::WrongArgumentException);
  EXPECT_NO_THROW(calc->validateCorrelationIndex(1, 0));
  std::vector<double> out(6);
  std::vector<int> perms(30, 0);
  // The two views stay unset: the count is compared with the three permutation rows before a
  // matrix is touched, so the call must throw without writing.
  std::vector<InterlacedMatrixBase<double>> two(2);
  InterlacedMatrixBase<int> three;
  three.rows = 3;
  three.columns = 10;
  three.rowStride = 10;
  three.columnStride = 1;
  three.data = perms.data();
  EXPECT_THROW(calc->evaluate(two, three), ex::WrongArgumentException);
}

TEST(DistanceCorrelationsCalculator, ThreadCountDoesNotChangeTheBits) {
  namespace par = qv::toolbox::parallel;
  Sample x = randomSample(700, 3, 11), y = outputsOf(x, 12), z = randomSample(700, 2, 13);
  InterlacedMatrixBase<double> none;
  // Eight permutations of 700 points, stored row by row.
  std::vector<int> perms(static_cast<std::size_t>(8 * 700));
  std::mt19937 gen(3);
  for (int p = 0; p < 8; ++p) {
    // Each block starts as the identity and is shuffled within its own bounds, so it remains a
    // valid permutation of 0 to 699.
    for (int k = 0; k < 700; ++k) perms[static_cast<std::size_t>(p * 700 + k)] = k;
    std::shuffle(perms.begin() + p * 700, perms.begin() + (p + 1) * 700, gen);
  }
  // The thread limit is shared with other tests, so the old value is kept and put back after the
  // loop.
  const int32_t before = par::maxThreads();
  std::vector<std::vector<double>> results;
  for (int32_t threads : {1, 3, 16}) {
    par::setMaxThreads(threads);
    // Unbiased, and partial off Z.
    std::vector<double> r;
    // The empty view gives the plain unbiased path and the second one the projection off Z, so
    // both go through the job lists.
    for (const InterlacedMatrixBase<double>& zv : {none, z.view()}) {
      std::unique_ptr<DistanceCorrelationsCalculator> calc(
          DistanceCorrelationsCalculator::create(x.view(), y.view(), zv, true, false, 1e-5));
      // A matrix has 2 * 3 = 6 cells, so the batch holds 48 values; with the plain matrix each
      // pass adds 54, and 108 are compared per thread count.
      std::vector<double> batch(8 * 6), plain = correlations(*calc);
      calc->permuted_corr(8, batch.data(), 6, 1, 3, perms.data(), 700, 1);
      r.insert(r.end(), plain.begin(), plain.end());
      r.insert(r.end(), batch.begin(), batch.end());
    }
    results.push_back(r);
  }
  par::setMaxThreads(before);
  // The run with one thread is the reference. Comparing bytes is stricter than comparing values,
  // as it also tells 0.0 from -0.0, so sums must be combined in an order that does not depend on
  // the threads.
  for (std::size_t k = 1; k < results.size(); ++k)
    EXPECT_EQ(0, std::memcmp(results[0].data(), results[k].data(), results[0].size() * sizeof(double)));
}

}  // namespace
}  // namespace qxsda
}  // namespace k4core
}  // namespace qv
