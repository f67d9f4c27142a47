// Kernel band widths: the rule of thumb against its formula computed apart, the criterion
// against finite differences of the leave-one-out sum, the tuned widths' bounds and the
// refusals.

#include "tarn/spline/BandWidthCalculator.h"

#include "linalg/Exceptions.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/spline/TSplineTrainer.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using linalg::Vector;

Matrix matrix(int64_t rows, int64_t cols, const std::vector<double>& values) {
  Matrix m(rows, cols);
  for (int64_t i = 0; i < rows; ++i)
    for (int64_t j = 0; j < cols; ++j) m(i, j) = values[static_cast<std::size_t>(i * cols + j)];
  return m;
}

// A function of d inputs on [-1, 1] with m outputs: sin(2 x0 + k) + x_last.
class Wave : public SomeFunction {
 public:
  Wave(int64_t d, int64_t m) : d_(d), m_(m) {}
  VariableInfo variableInfo(VariableCausality c, int64_t i) const override { return VariableInfo::constant(c, i, 0); }
  int64_t sizeX() const override { return d_; }
  int64_t sizeF() const override { return m_; }
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double*, int64_t,
            GradientOutputOrder) const override {
    for (int64_t k = 0; k < m_; ++k) f[k * incF] = std::sin(2 * x[0] + static_cast<double>(k)) + x[(d_ - 1) * incX];
    return true;
  }
  void save(vex::qx::IFile*) const override {}
  SomeFunction* clone() const override { return nullptr; }
  std::string writeHRF(HRFWriter&) const override { return ""; }

 private:
  int64_t d_, m_;
};

// Sample standard deviations computed in two passes.
double deviation(const std::vector<double>& v) {
  double mean = 0;
  for (double a : v) mean += a;
  mean /= static_cast<double>(v.size());
  double ss = 0;
  for (double a : v) ss += (a - mean) * (a - mean);
  return std::sqrt(ss / static_cast<double>(v.size() - 1));
}

// Four inputs keep the rule of thumb: min(2, sqrt(a s_j)) with a = (4 / (6 N))^(1/4) sigma_Y,
// sigma_Y the deviation of all output values pooled.
TEST(BandWidthCalculator, FourInputsKeepTheRuleOfThumb) {
  const int64_t N = 6;
  const Matrix X = matrix(N, 4, {0, 1, 2, 30, 0.5, 1, 3, 10, 1, 2, 2, 0, 1.5, 0, 5, 20, 2, 1, 1, 40, 2.5, 3, 0, 5});
  const Matrix Y = matrix(N, 2, {1, 2, 0, 1, 3, -1, 2, 2, 0.5, 4, -2, 1});
  std::vector<double> pooled;
  for (int64_t i = 0; i < N; ++i)
    for (int64_t l = 0; l < 2; ++l) pooled.push_back(Y(i, l));
  // The pooled deviation divides by N - 1 and by m, not by N m - 1.
  const double sigma = deviation(pooled) * std::sqrt((2.0 * N - 1) / (N - 1) / 2);
  const double a = std::pow(4.0 / (6.0 * N), 2.0 / 8) * sigma;
  const Wave f(4, 2);
  BandWidthCalculator calculator(X, Y, &f);
  const Vector b = calculator.calculate({}, nullptr, nullptr);
  ASSERT_EQ(4, b.size);
  for (int64_t j = 0; j < 4; ++j) {
    std::vector<double> column;
    for (int64_t i = 0; i < N; ++i) column.push_back(X(i, j));
    EXPECT_NEAR(std::min(2.0, std::sqrt(a * deviation(column))), b[j], 1e-14) << j;
  }
  EXPECT_EQ(2.0, b[3]);  // the widest input is capped
}

// The slope quantity has the sign of the leave-one-out sum's slope, and the value is that
// sum.
TEST(BandWidthCalculator, CriterionFollowsTheLeaveOneOutSum) {
  const Matrix P = BandWidthCalculatorBase::fixedPoints(1);
  const int64_t K = P.rows;
  Matrix D(K, K, 0.0);
  for (int64_t i = 0; i < K; ++i)
    for (int64_t k = i + 1; k < K; ++k) D(i, k) = (P(i, 0) - P(k, 0)) * (P(i, 0) - P(k, 0));
  const Wave f(1, 2);
  const BandWidthCalculator calculator(matrix(2, 1, {0, 1}), matrix(2, 2, {0, 1, 1, 0}), &f);
  const BandWidthCalculatorBase::LOO loo(D, calculator.calcScaledVectors(P));
  for (double c : {0.05, 0.1, 0.2, 0.4}) {
    const auto [value, slope] = loo.criterion(c);
    EXPECT_NEAR(loo.sum(c), value, 1e-9 * value) << c;
    const double h = 1e-5 * c;
    const double difference = loo.sum(c + h) - loo.sum(c - h);
    EXPECT_EQ(difference > 0, slope > 0) << c;
  }
  EXPECT_THROW(BandWidthCalculatorBase::LOO(Matrix(3, 2), Matrix(3, 1)), linalg::UnconformedDimensions);
}

// Three points at 0, 1 and 3 (squared distances 1, 9 and 4; only the upper triangle is
// given) with two columns of values, window c = 2.5: the weights 1 - u / 6.25 of the
// others are 0.84 and 0 for the first point, 0.84 and 0.36 for the second, 0 and 0.36 for
// the third. Each residual is the value less the weighted mean of the others: -1, 0.1, 2
// in the first column, 2, -1.1, -1 in the second, whose squares add up to 11.22 (computed
// apart from the calculator, as the weighted means of the others).
TEST(BandWidthCalculator, LeaveOneOutSumOfThreePoints) {
  const Matrix D = matrix(3, 3, {0, 1, 9, 0, 0, 4, 0, 0, 0});
  const Matrix V = matrix(3, 2, {1, 3, 2, 1, 4, 0});
  const BandWidthCalculatorBase::LOO loo(D, V);
  EXPECT_NEAR(11.22, loo.sum(2.5), 1e-12);
  EXPECT_NEAR(11.22, loo.criterion(2.5).first, 1e-12);
  // A window of 10 covers every distance: the weights are 0.99, 0.91 and 0.96.
  EXPECT_NEAR(20.556693801929466, loo.sum(10.0), 1e-12);
  EXPECT_NEAR(20.556693801929466, loo.criterion(10.0).first, 1e-12);
}

TEST(BandWidthCalculator, FixedPointsStartWithTheirFirstRows) {
  const Matrix p1 = BandWidthCalculatorBase::fixedPoints(1), p3 = BandWidthCalculatorBase::fixedPoints(3);
  EXPECT_EQ(1000, p1.rows);
  EXPECT_EQ(-0.39683, p1(0, 0));
  EXPECT_EQ(-0.25631, p1(2, 0));
  EXPECT_EQ(0.99995, p3(2, 2));
  for (int64_t i = 0; i < 1000; ++i)
    for (int64_t j = 0; j < 3; ++j) {
      EXPECT_LE(-1.0, p3(i, j));
      EXPECT_GE(1.0, p3(i, j));
    }
}

// One input: the tuned width is a positive multiple of the rule of thumb's, never below the
// widest nearest-neighbour distance; constant outputs give 0.
TEST(BandWidthCalculator, TunesOneInput) {
  std::vector<double> x, y;
  for (int i = 0; i < 20; ++i) {
    x.push_back(i / 19.0);
    y.push_back(0.5 + 0.5 * std::sin(6 * i / 19.0));
  }
  const Matrix X = matrix(20, 1, x), Y = matrix(20, 1, y);
  const Wave f(1, 1);
  BandWidthCalculator calculator(X, Y, &f);
  calculator.calcGlobalBandWidth();
  const double global = calculator.bandWidths()[0];
  const Vector tuned = calculator.calculate({}, nullptr, nullptr);
  EXPECT_GT(tuned[0], 0.0);
  EXPECT_LT(tuned[0], 2.0 * global + 1e-12);
  BandWidthCalculator flat(X, Matrix(20, 1, 0.25), &f);
  EXPECT_EQ(0.0, flat.calculate({}, nullptr, nullptr)[0]);
}

TEST(BandWidthCalculator, RefusesWhatItCannotUse) {
  const Wave f(1, 1);
  EXPECT_THROW(BandWidthCalculator(Matrix(0, 1), Matrix(0, 1), &f), linalg::EmptyMatrixGiven);
  EXPECT_THROW(BandWidthCalculator(Matrix(2, 1), Matrix(3, 1), &f), linalg::UnconformedDimensions);
  EXPECT_THROW(BandWidthCalculator(Matrix(2, 1), Matrix(2, 1), nullptr), ex::NullPointerException);
  const BandWidthCalculator calculator(Matrix(2, 1, 0.0), Matrix(2, 1, 0.0), &f);
  EXPECT_THROW(calculator.calcScaledVectors(Matrix(3, 2)), linalg::UnconformedDimensions);
}

// The trainer's smoothed copies keep the nodes, values and tensions, take the factor and a
// band width scaled by the range of x; a straight line stays itself when smoothed.
TEST(BandWidthCalculator, TrainerSmoothsItsSplines) {
  using tspline::TSplineTrainer;
  std::vector<double> xs;
  Vector x(12), line(12), wave(12);
  for (int64_t i = 0; i < 12; ++i) {
    x[i] = 10 + 2.0 * static_cast<double>(i);
    line[i] = 3 * x[i] - 1;
    wave[i] = std::sin(x[i] / 3);
  }
  TSplineTrainer trainer(nullptr, nullptr);
  toolbox::options::OptionsMap info;
  const std::vector<Vector> y = {line, wave};
  const auto plain = trainer.train(x, y, info, 1, 2);
  const auto smooth = trainer.smoothFunctions(x, y, plain, 1, 2, 0.5);
  ASSERT_EQ(2u, smooth.size());
  EXPECT_GT(smooth[0]->bandwidth(), 0.0);
  EXPECT_EQ(smooth[0]->bandwidth(), smooth[1]->bandwidth());
  EXPECT_EQ(0.5, smooth[1]->smoothingFactor());
  EXPECT_EQ(2, smooth[1]->sizeX());
  EXPECT_EQ(plain[1]->tension()[3], smooth[1]->tension()[3]);
  for (double v : {9.0, 15.3, 31.0, 40.0}) {
    const double p[2] = {0, v};
    double f = 0;
    smooth[0]->calc(p, 1, &f, 1, nullptr, 1, GradientFMajor);
    EXPECT_NEAR(3 * v - 1, f, 1e-9) << v;
  }
  EXPECT_THROW(trainer.smoothFunctions(x, y, plain, 1, 2, 1.5), ex::WrongArgumentException);
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
