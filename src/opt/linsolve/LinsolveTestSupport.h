#pragma once
// Test helpers of the linear solvers: a dense operator with an optional preconditioner
// given by its inverse, conversions between dense and sparse vectors, and seeded random
// matrices.

#include "opt/common/CommonTestSupport.h"
#include "opt/common/LoggerManager.h"
#include "opt/linsolve/IterativeLinearSolverInterface.h"
#include "opt/linsolve/SparseVectors.h"

#include <Eigen/Core>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace qx {
namespace opt {
namespace testing {

using linsolve::denseOf;
using linsolve::sparseOf;

// A dense matrix seen as an operator; `inverse` (when not empty) is M^-1 of the given kind.
class DenseOperator : public IterativeLinearSolverInterface {
 public:
  explicit DenseOperator(Eigen::MatrixXd a, LSSolverEnums::MatrixTypeEnum type = LSSolverEnums::GENERIC,
                         LSSolverEnums::PreconditionerTypeEnum kind = LSSolverEnums::EMPTY_PRECONDITIONER,
                         Eigen::MatrixXd inverse = Eigen::MatrixXd())
      : a_(std::move(a)), type_(type), kind_(kind), inverse_(std::move(inverse)) {}
  int rows() const override { return static_cast<int>(a_.rows()); }
  int columns() const override { return static_cast<int>(a_.cols()); }
  EnumWrapper<LSSolverEnums::MatrixTypeEnum> matrixType() const override { return type_; }
  void multiply(SparseVector& out, const SparseVector& in) override {
    ++products;
    out = sparseOf(a_ * denseOf(in));
  }
  void multiplyTransposed(SparseVector& out, const SparseVector& in) override {
    out = sparseOf(a_.transpose() * denseOf(in));
  }
  EnumWrapper<LSSolverEnums::PreconditionerTypeEnum> preconditionerType() const override { return kind_; }
  void applyPreconditioner(SparseVector& out, const SparseVector& in) override {
    out = sparseOf(inverse_ * denseOf(in));
  }
  void applyPreconditionerTransposed(SparseVector& out, const SparseVector& in) override {
    out = sparseOf(inverse_.transpose() * denseOf(in));
  }
  const Eigen::MatrixXd& matrix() const { return a_; }
  int products = 0;

 private:
  Eigen::MatrixXd a_;
  LSSolverEnums::MatrixTypeEnum type_;
  LSSolverEnums::PreconditionerTypeEnum kind_;
  Eigen::MatrixXd inverse_;
};

// Records the Trace lines of one facility while it lives, then restores the logger.
class TraceCapture {
 public:
  explicit TraceCapture(LoggingFacilityEnum facility)
      : logger_(LoggerManager::getLogger(facility)), appender_(std::make_shared<RecordingAppender>()) {
    logger_->addAppender(appender_);
    logger_->setLevel(LoggingLevelEnum::Trace);
  }
  ~TraceCapture() {
    logger_->setLevel(LoggingLevelEnum::Info);
    logger_->clearAppenders();
  }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;
  std::vector<std::string> texts() const { return appender_->texts(); }
  // The number of lines that contain the text.
  long count(const std::string& text) const {
    const auto lines = texts();
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& t) { return t.find(text) != t.npos; });
  }

 private:
  LoggerPtr logger_;
  std::shared_ptr<RecordingAppender> appender_;
};

inline Eigen::MatrixXd randomMatrix(int rows, int cols, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Eigen::MatrixXd m(rows, cols);
  for (int j = 0; j < cols; ++j)
    for (int i = 0; i < rows; ++i) m(i, j) = u(gen);
  return m;
}

inline Eigen::MatrixXd randomSpd(int n, unsigned seed) {
  const Eigen::MatrixXd g = randomMatrix(n, n, seed);
  return g * g.transpose() + n * Eigen::MatrixXd::Identity(n, n);
}

// Symmetric with eigenvalues of both signs, none near zero.
inline Eigen::MatrixXd randomIndefinite(int n, unsigned seed) {
  const Eigen::MatrixXd g = randomMatrix(n, n, seed);
  Eigen::MatrixXd s = g + g.transpose();
  for (int i = 0; i < n; ++i) s(i, i) += (i % 2 == 0 ? 3.0 : -3.0);
  return s;
}

}  // namespace testing
}  // namespace opt
}  // namespace qx
