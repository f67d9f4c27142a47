// The default batch evaluation of model functions and error predictors: each point gets
// the point call's results in the caller's layout on any pool size, nothing else is
// written, an invalid point makes the batch invalid and a failing point's exception
// reaches the caller.

#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/SomeFunction.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

// Two inputs, three outputs: f_i = sin(x0 + i) * x1; invalid where x1 < 0 and a failure
// where x0 is 99.
class Wave : public SomeFunction {
 public:
  VariableInfo variableInfo(VariableCausality, int64_t) const override { return VariableInfo(); }
  int64_t sizeX() const override { return 2; }
  int64_t sizeF() const override { return 3; }
  // Values and gradients are both optional. An invalid point still gets its results written and
  // only the return value tells, so the batch tests can compare buffers at invalid points too.
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t ld,
            GradientOutputOrder order) const override {
    // Thrown before any output is written.
    if (x[0] == 99.0) throw std::runtime_error("no value at 99");
    for (int64_t i = 0; i < 3; ++i) {
      const double a = x[0] + static_cast<double>(i);
      if (f) f[i * incF] = std::sin(a) * x[incX];
      if (!dfdx) continue;
      const double g[2] = {std::cos(a) * x[incX], std::sin(a)};
      // The leading dimension steps over outputs in one order and over inputs in the other. The
      // derivative of f1 by x1 lands at 1 * 3 + 1 = 4 for GradientFMajor with ld 3, and at 1 * 5 +
      // 1 = 6 for GradientXMajor with ld 5.
      for (int64_t j = 0; j < 2; ++j) dfdx[order == GradientFMajor ? i * ld + j : j * ld + i] = g[j];
    }
    return x[incX] >= 0.0;
  }
  void save(vex::qx::IFile*) const override {}
  SomeFunction* clone() const override { return new Wave(); }
  std::string writeHRF(HRFWriter&) const override { return std::string(); }
};

// Three errors exp(i * x0) + x1 with their exact gradients. Unlike Wave it has no validity to
// report.
class WaveError : public SomeErrorPredictor {
 public:
  // The batch calls need no predictor info, so a request for it would fail the test.
  const ErrorPredictorInfo& info() const override { throw std::logic_error("not asked"); }
  int64_t sizeX() const override { return 2; }
  int64_t sizeF() const override { return 3; }
  void calc(const double* x, int64_t incx, double* errors, int64_t incErrors, double* gradients, int64_t ld,
            GradientOutputOrder order) const override {
    for (int64_t i = 0; i < 3; ++i) {
      const double e = std::exp(x[0] * static_cast<double>(i));
      if (errors) errors[i * incErrors] = e + x[incx];
      if (!gradients) continue;
      const double g[2] = {static_cast<double>(i) * e, 1.0};
      for (int64_t j = 0; j < 2; ++j) gradients[order == GradientFMajor ? i * ld + j : j * ld + i] = g[j];
    }
  }
};

// Point calls fill the expected buffers, and the batch must reproduce them exactly on 1, 3 and 8
// threads. The 203 points divide evenly by neither 3 nor 8.
TEST(BatchEvaluation, DefaultGivesEveryPointItsPointResultsOnAnyPoolSize) {
  const Wave wave;
  const WaveError error;
  // Inputs at stride 2 in rows of 5, outputs at stride 2 in rows of 7.
  const int64_t count = 203, ldX = 5, ldF = 7;
  std::vector<double> x(static_cast<std::size_t>(count * ldX), 0.0);
  // The inputs sit at offsets 0 and 2 of each row. The second one is 1, 1.5 or 2, never negative,
  // so the whole batch is valid.
  for (int64_t p = 0; p < count; ++p) {
    x[p * ldX] = 0.01 * static_cast<double>(p);
    x[p * ldX + 2] = 1.0 + 0.5 * static_cast<double>(p % 3);
  }
  // Neither function can give -7 for these inputs, so the value marks untouched cells. Outputs go
  // to offsets 0, 2 and 4 of a row of 7, and comparing whole buffers also shows that offsets 1, 3,
  // 5 and 6 were not written.
  std::vector<double> want(static_cast<std::size_t>(count * ldF), -7.0), wantE(want.size(), -7.0);
  for (int64_t p = 0; p < count; ++p) {
    wave.calc(&x[p * ldX], 2, &want[p * ldF], 2, nullptr, 0, GradientFMajor);
    error.calc(&x[p * ldX], 2, &wantE[p * ldF], 2, nullptr, 0, GradientFMajor);
  }
  for (int threads : {1, 3, 8}) {
    ::qv::toolbox::parallel::setMaxThreads(threads);
    std::vector<double> f(want.size(), -7.0), e(want.size(), -7.0);
    EXPECT_TRUE(wave.calcBatch(count, x.data(), ldX, 2, f.data(), ldF, 2));
    error.calcBatch(count, x.data(), ldX, 2, e.data(), ldF, 2);
    EXPECT_EQ(f, want) << threads;
    EXPECT_EQ(e, wantE) << threads;
    // An empty batch touches nothing, with or without buffers.
    EXPECT_TRUE(wave.calcBatch(0, nullptr, ldX, 2, nullptr, ldF, 2));
    error.calcBatch(0, nullptr, ldX, 2, nullptr, ldF, 2);
  }
  ::qv::toolbox::parallel::setMaxThreads(-1);
}

TEST(BatchEvaluation, DefaultGradientsGiveEveryPointItsPointResults) {
  const Wave wave;
  const WaveError error;
  const int64_t count = 97, ldX = 3, ldF = 4;
  std::vector<double> x(static_cast<std::size_t>(count * ldX), 0.0);
  for (int64_t p = 0; p < count; ++p) {
    x[p * ldX] = 0.02 * static_cast<double>(p);
    // The second input runs through -1, 0, 1, 2, 3, so every fifth point, starting with the first,
    // is invalid.
    x[p * ldX + 1] = static_cast<double>(p % 5) - 1.0;
  }
  // Six derivatives are written per point in either order. GradientFMajor leaves offsets 2, 5 and
  // 8 of 9 untouched, GradientXMajor leaves 3, 4, 8 and 9 of 10.
  for (GradientOutputOrder order : {GradientFMajor, GradientXMajor}) {
    // Padded rows: three of 3 inputs + 1, or two of 3 outputs + 2.
    const int64_t ld = order == GradientFMajor ? 3 : 5, ldD = order == GradientFMajor ? 9 : 10;
    std::vector<double> want(static_cast<std::size_t>(count * ldF), -7.0), wantE(want.size(), -7.0);
    std::vector<double> wantD(static_cast<std::size_t>(count * ldD), -7.0), wantDE(wantD.size(), -7.0);
    bool valid = true;
    for (int64_t p = 0; p < count; ++p) {
      // The call stands left of && so that it runs for every point; the other way round, the first
      // invalid point would stop the filling of the expected buffers.
      valid = wave.calc(&x[p * ldX], 1, &want[p * ldF], 1, &wantD[p * ldD], ld, order) && valid;
      error.calc(&x[p * ldX], 1, &wantE[p * ldF], 1, &wantDE[p * ldD], ld, order);
    }
    // Makes sure that the sample does contain an invalid point, so the comparison of the flags
    // below means something.
    EXPECT_FALSE(valid);
    for (int threads : {1, 3, 8}) {
      ::qv::toolbox::parallel::setMaxThreads(threads);
      std::vector<double> f(want.size(), -7.0), e(want.size(), -7.0), d(wantD.size(), -7.0), dE(d.size(), -7.0);
      EXPECT_EQ(valid, wave.calcGradientBatch(count, x.data(), ldX, 1, f.data(), ldF, 1, d.data(), ldD, ld, order));
      error.calcGradientBatch(count, x.data(), ldX, 1, e.data(), ldF, 1, dE.data(), ldD, ld, order);
      EXPECT_EQ(f, want) << threads;
      EXPECT_EQ(d, wantD) << threads;
      EXPECT_EQ(e, wantE) << threads;
      EXPECT_EQ(dE, wantDE) << threads;
      // Without values only the gradients are written.
      std::vector<double> alone(wantD.size(), -7.0);
      // A null value buffer may come with zero strides, since no value address is formed from
      // them.
      wave.calcGradientBatch(count, x.data(), ldX, 1, nullptr, 0, 0, alone.data(), ldD, ld, order);
      EXPECT_EQ(alone, wantD) << threads;
    }
    ::qv::toolbox::parallel::setMaxThreads(-1);
  }
}

TEST(BatchEvaluation, InvalidPointAndFailingPoint) {
  const Wave wave;
  // Three points in rows of 2: (0.1, 1), (0.2, -1) and (0.3, 2). The middle one alone makes the
  // batch invalid.
  std::vector<double> x = {0.1, 1.0, 0.2, -1.0, 0.3, 2.0};
  std::vector<double> f(9);
  EXPECT_FALSE(wave.calcBatch(3, x.data(), 2, 1, f.data(), 3, 1));
  // Index 3 is the second input of the middle point, and index 4 below is the first input of the
  // last point, which then makes Wave throw.
  x[3] = 1.0;
  EXPECT_TRUE(wave.calcBatch(3, x.data(), 2, 1, f.data(), 3, 1));
  x[4] = 99.0;
  for (int threads : {1, 4}) {
    ::qv::toolbox::parallel::setMaxThreads(threads);
    // The exception must reach the caller with its type and text intact, with one thread as well
    // as with four.
    try {
      wave.calcBatch(3, x.data(), 2, 1, f.data(), 3, 1);
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& failure) {
      EXPECT_STREQ(failure.what(), "no value at 99");
    }
  }
  ::qv::toolbox::parallel::setMaxThreads(-1);
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
