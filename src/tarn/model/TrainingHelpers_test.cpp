/*
 * These tests drive the batch evaluation of a model, the intersection of named values and the log
 * lines around a model's creation. A small stub model with two inputs and three linear outputs
 * stands in for a real one: each value it returns can be predicted exactly, its call counter shows
 * whether it was reached at all, and one chosen input makes it throw. The logging test collects
 * lines and levels in a recording log and compares both lists in order.
 */
#include "tarn/model/TrainingHelpers.h"

#include "linalg/Exceptions.h"
#include "tarn/model/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace qv::k4core::model;
using qv::k4core::model::testing::RecordingLog;
namespace la = qv::k4core::linalg;
using qv::toolbox::options::OptionValue;

// f_k(x) = (k + 1) * x_0 - x_1 for k < 3; throws at x_0 == -13.
class Linear : public SomeFunction {
 public:
  // Mutable because calc is const, and atomic so that the count stays right even if calc is
  // entered from several threads at once.
  mutable std::atomic<int> calls{0};
  VariableInfo variableInfo(VariableCausality, int64_t) const override { return {}; }
  int64_t sizeX() const override { return 2; }
  int64_t sizeF() const override { return 3; }
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t,
            GradientOutputOrder) const override {
    ++calls;
    // Only values are wanted here, so being handed a gradient buffer fails the test.
    EXPECT_EQ(nullptr, dfdx);
    if (x[0] == -13) throw std::runtime_error("unlucky point");
    // The strides let one loop serve points stored as rows or as columns: incX leads from x_0 to
    // x_1, incF from one output to the next. The point (0.5, 1) gives -0.5, 0 and 0.5.
    for (int64_t k = 0; k < 3; ++k) f[k * incF] = double(k + 1) * x[0] - x[incX];
    return true;
  }
  void save(vex::qx::IFile*) const override {}
  SomeFunction* clone() const override { return nullptr; }
  std::string writeHRF(HRFWriter&) const override { return {}; }
};

// Multiples of one half and small integers are exact in a double, so the tests may compare with
// plain equality. No x_0 is negative, so the stub throws only where a test writes -13 itself.
la::Matrix points(int64_t n) {
  la::Matrix x(n, 2);
  for (int64_t i = 0; i < n; ++i) {
    x(i, 0) = 0.5 * double(i);
    x(i, 1) = double(i % 7);
  }
  return x;
}

TEST(CalculateFunctionValues, RowsOrColumnsPerPoint) {
  const Linear model;
  for (const int64_t n : {int64_t(5), int64_t(3000)}) {
    const la::Matrix x = points(n);
    la::Matrix byRow, byColumn;
    calculateFunctionValues(model, x, false, byRow);
    calculateFunctionValues(model, x, true, byColumn);
    ASSERT_EQ(n, byRow.rows);
    ASSERT_EQ(3, byRow.cols);
    ASSERT_EQ(3, byColumn.rows);
    ASSERT_EQ(n, byColumn.cols);
    for (int64_t i = 0; i < n; ++i)
      for (int64_t k = 0; k < 3; ++k) {
        const double expected = double(k + 1) * x(i, 0) - x(i, 1);
        ASSERT_EQ(expected, byRow(i, k));
        ASSERT_EQ(expected, byColumn(k, i));
      }
    // A result of the right shape keeps its buffer.
    const double* buffer = byColumn.data;
    calculateFunctionValues(model, x, true, byColumn);
    EXPECT_EQ(buffer, byColumn.data);
  }
}

TEST(CalculateFunctionValues, WrongInputsAndFailingPoints) {
  const Linear model;
  la::Matrix y(2, 2, 7.0);
  const double* buffer = y.data;
  // Three columns do not fit the model's two inputs. The refusal has to come before y is resized
  // or the model is called, which the unchanged buffer, the old 7.0 and the zero count confirm.
  EXPECT_THROW(calculateFunctionValues(model, la::Matrix(4, 3), false, y), la::UnconformedDimensions);
  EXPECT_EQ(buffer, y.data);
  EXPECT_EQ(7.0, y(1, 1));
  EXPECT_EQ(0, model.calls.load());
  la::Matrix x = points(40);
  // A single bad point out of 40 is enough: its exception must reach the caller.
  x(29, 0) = -13;
  EXPECT_THROW(calculateFunctionValues(model, x, false, y), std::runtime_error);
}

TEST(IntersectNamedValues, KeepsWhatBothHoldAlike) {
  const double NaN = std::numeric_limits<double>::quiet_NaN();
  NamedValues a = {{"A", OptionValue(1)},    {"B", OptionValue(std::string("x"))},
                   {"C", OptionValue(2.0)},  {"D", OptionValue(NaN)},
                   {"E", OptionValue(true)}, {"Z", OptionValue(3u)}};
  const NamedValues b = {{"B", OptionValue(std::string("x"))},
                         {"C", OptionValue(2)},
                         {"D", OptionValue(NaN)},
                         {"E", OptionValue(true)},
                         {"F", OptionValue(1)}};
  // The result replaces a, while b stays whole. A, Z and F are each held by one side only, C pairs
  // a double with an int, and a NaN never equals itself, so B and E remain.
  intersectNamedValues(a, b);
  ASSERT_EQ(2u, a.size());
  EXPECT_EQ(std::string("x"), std::get<std::string>(a.at("B")));
  EXPECT_TRUE(std::get<bool>(a.at("E")));
  EXPECT_EQ(5u, b.size());
}

TEST(LogCreation, AnnouncementAndResult) {
  RecordingLog log;
  qv::k4core::logCreationStart(&log, vex::qx::ILog::Info, "GBRT approximator");
  qv::k4core::logCreationResult(&log, vex::qx::ILog::Info, "GBRT approximator", true);
  qv::k4core::logCreationResult(&log, vex::qx::ILog::Warn, "componentwise GBRT approximator", true);
  qv::k4core::logCreationResult(&log, vex::qx::ILog::Error, "componentwise GBRT approximator", false);
  qv::k4core::logCreationStart(&log, vex::qx::ILog::Info, "");
  qv::k4core::logCreationResult(&log, vex::qx::ILog::Info, "", true);
  qv::k4core::logCreationStart(nullptr, vex::qx::ILog::Info, "x");
  qv::k4core::logCreationResult(nullptr, vex::qx::ILog::Info, "x", false);
  // Eight calls leave four lines, because an empty name or a null log writes nothing. The first
  // letter is raised only where the name opens the sentence.
  EXPECT_EQ((std::vector<std::string>{"Creating GBRT approximator...", "GBRT approximator successfully created",
                                      "Componentwise GBRT approximator successfully created",
                                      "Failed to create componentwise GBRT approximator"}),
            log.lines);
  EXPECT_EQ((std::vector<vex::qx::ILog::ELogLevel>{vex::qx::ILog::Info, vex::qx::ILog::Info, vex::qx::ILog::Warn,
                                                   vex::qx::ILog::Error}),
            log.levels);
}

}  // namespace
