// The input bias search on models whose best bias is known: samples made by evaluating
// the model at shifted points, the number of initial guesses told by the progress lines,
// the biased model, and the argument checks made before any evaluation.

#include "tarn/common/numerics/InputBiasSearch.h"

#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/SomeFunction.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

using linalg::Matrix;
using linalg::Vector;
namespace ex = ::qv::toolbox::exception;

// f(x) = M x for a matrix M (outputs by inputs), counting its evaluations; safe to call
// from several threads.
class LinearMap : public SomeFunction {
 public:
  explicit LinearMap(std::vector<std::vector<double>> m) : m_(std::move(m)) {}
  mutable std::atomic<int> calls{0};
  VariableInfo variableInfo(VariableCausality c, int64_t i) const override {
    return {c, VariableVariability::Continuous, i, {}};
  }
  int64_t sizeX() const override { return static_cast<int64_t>(m_[0].size()); }
  int64_t sizeF() const override { return static_cast<int64_t>(m_.size()); }
  bool calc(const double* x, int64_t incx, double* f, int64_t incf, double* dfdx, int64_t ld,
            GradientOutputOrder order) const override {
    ++calls;
    for (std::size_t i = 0; i < m_.size(); ++i) {
      double s = 0;
      for (std::size_t j = 0; j < m_[i].size(); ++j) {
        s += m_[i][j] * x[static_cast<int64_t>(j) * incx];
        if (dfdx) (order == GradientFMajor ? dfdx[i * ld + j] : dfdx[j * ld + i]) = m_[i][j];
      }
      if (f) f[static_cast<int64_t>(i) * incf] = s;
    }
    return true;
  }
  void save(vex::qx::IFile*) const override {}
  SomeFunction* clone() const override { return new LinearMap(m_); }
  std::string writeHRF(HRFWriter&) const override { return {}; }

 private:
  std::vector<std::vector<double>> m_;
};

// A grid of points in [0, 1]^2 and the model's outputs at the points shifted by shift.
struct ShiftedSample {
  Matrix X, F;
  ShiftedSample(const SomeFunction& f, const std::vector<double>& shift, int side) {
    const int64_t n = f.sizeX();
    X = Matrix(side * side, n, 0.0);
    F = Matrix(side * side, f.sizeF());
    std::vector<double> x(static_cast<std::size_t>(n));
    for (int64_t p = 0; p < side * side; ++p) {
      X(p, 0) = static_cast<double>(p % side) / (side - 1);
      if (n > 1) X(p, 1) = static_cast<double>(p / side) / (side - 1);
      for (int64_t k = 0; k < n; ++k) x[k] = X(p, k) + shift[k];
      f.calc(x.data(), 1, F.rowPtr(p), 1, nullptr, 0, GradientFMajor);
    }
  }
};

// Keeps the lines it is given; the search logs from several threads at once.
class LockedLog : public testing::RecordingLog {
 public:
  void log(ELogLevel level, const char* text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    RecordingLog::log(level, text);
  }

 private:
  std::mutex mutex_;
};

int countLines(const testing::RecordingLog& log, const std::string& start) {
  int n = 0;
  for (const auto& l : log.lines) n += l.rfind(start, 0) == 0;
  return n;
}

TEST(InputBiasSearch, FindsTheShiftOfAnInvertibleModel) {
  const LinearMap f({{1, 1}, {1, -2}});
  const ShiftedSample s(f, {0.3, -0.2}, 4);
  LockedLog log;
  FindModelInputBiasParameters p;
  p.name = "low fidelity model";
  p.logger = vex::qx::PortableComPtr<vex::qx::ILog>(&log);
  p.seed = 1531;
  const Vector b = findModelInputBias(s.X, s.F, f, p);
  ASSERT_EQ(2, b.size);
  EXPECT_NEAR(0.3, b[0], 1e-3);
  EXPECT_NEAR(-0.2, b[1], 1e-3);
  // Two inputs: 5 n is raised to 50 guesses.
  EXPECT_EQ(50, countLines(log, "Searching bias using initial guess #"));
  EXPECT_EQ(1, countLines(log, "Searching bias using initial guess #50 of 50..."));
  EXPECT_GE(countLines(log, "New bias found: ["), 1);
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(0u, log.lines.back().find("The bias found is: [0.3"));

  // The biased model evaluates f(x + b).
  const std::unique_ptr<SomeFunction> biased(createInputBiasedModel(s.X, s.F, f, p));
  const double x[2] = {0.25, 0.75};
  double got[2];
  ASSERT_TRUE(biased->calc(x, 1, got, 1, nullptr, 0, GradientFMajor));
  EXPECT_NEAR(0.55 + 0.55, got[0], 5e-3);
  EXPECT_NEAR(0.55 - 1.1, got[1], 5e-3);
}

TEST(InputBiasSearch, BoundsDecideTheGuesses) {
  const LinearMap f({{1, 1}, {1, -2}});
  const ShiftedSample s(f, {0.1, 0.2}, 3);
  struct Case {
    std::vector<double> lower, upper;
    int guesses;
  };
  const Case cases[] = {
      {{-1}, {1}, 50},            // one value for both inputs
      {{1, 1}, {-1, -1}, 50},     // swapped
      {{0.1, -1}, {0.1, 1}, 50},  // one input fixed
      {{0, 0}, {0, 0}, 0},        // nothing free: only the refinement from zero
  };
  for (const Case& c : cases) {
    LockedLog log;
    FindModelInputBiasParameters p;
    p.logger = vex::qx::PortableComPtr<vex::qx::ILog>(&log);
    p.seed = 7;
    p.lowerBounds = Vector(static_cast<int64_t>(c.lower.size()));
    p.upperBounds = Vector(static_cast<int64_t>(c.upper.size()));
    for (std::size_t k = 0; k < c.lower.size(); ++k) p.lowerBounds[static_cast<int64_t>(k)] = c.lower[k];
    for (std::size_t k = 0; k < c.upper.size(); ++k) p.upperBounds[static_cast<int64_t>(k)] = c.upper[k];
    const Vector b = findModelInputBias(s.X, s.F, f, p);
    EXPECT_EQ(c.guesses, countLines(log, "Searching bias using initial guess #"));
    // The refinement is unbounded: the shift is found in every case.
    EXPECT_NEAR(0.1, b[0], 1e-3);
    EXPECT_NEAR(0.2, b[1], 1e-3);
  }
}

TEST(InputBiasSearch, ManyInputsGetAtMost500Guesses) {
  const LinearMap f({std::vector<double>(100, 0.01)});
  Matrix X(3, 100, 0.0), F(3, 1, 0.0);
  for (int64_t k = 0; k < 100; ++k) X(1, k) = 1, X(2, k) = 0.5;
  LockedLog log;
  FindModelInputBiasParameters p;
  p.logger = vex::qx::PortableComPtr<vex::qx::ILog>(&log);
  p.seed = 3;
  findModelInputBias(X, F, f, p);
  EXPECT_EQ(500, countLines(log, "Searching bias using initial guess #"));
}

TEST(InputBiasSearch, ArgumentsAreCheckedBeforeAnyEvaluation) {
  const LinearMap f({{1, 1}});
  const Matrix X(4, 2, 0.5), F(4, 1, 1.0);
  struct Case {
    Matrix X, F;
    int acceleration;
    Vector lower;
    const char* message;
  };
  const Case cases[] = {
      {Matrix(4, 3, 0.0), F, 1, Vector(),
       "Dimensionality of the input (X) learning sample (3) doesn't conform to the model input size (2)"},
      {X, Matrix(4, 2, 0.0), 1, Vector(),
       "Dimensionality of the output (F) learning sample (2) doesn't conform to the model output size (1)"},
      {X, Matrix(3, 1, 0.0), 1, Vector(),
       "The number of vectors in the input (X) and the output (F) samples are different: 4 != 3"},
      {X, F, 0, Vector(), "Invalid acceleration level given: 0 (valid acceleration range is [1, 5])"},
      {X, F, 6, Vector(), "Invalid acceleration level given: 6 (valid acceleration range is [1, 5])"},
      {X, F, 1, Vector(3, 0.0),
       "Dimensionality of the bias lower bounds vector (3) doesn't conform to the model input size (2)"},
      {Matrix(0, 2), Matrix(0, 1), 1, Vector(), "The learning sample holds no points"},
  };
  for (const Case& c : cases) {
    FindModelInputBiasParameters p;
    p.accelerationLevel = c.acceleration;
    p.lowerBounds = c.lower;
    f.calls = 0;
    try {
      findModelInputBias(c.X, c.F, f, p);
      ADD_FAILURE() << c.message;
    } catch (const ex::WrongArgumentException& e) {
      EXPECT_EQ(c.message, ex::attachedOrEmpty<ex::TagMessage>(e));
    }
    EXPECT_EQ(0, f.calls.load()) << c.message;
  }
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
