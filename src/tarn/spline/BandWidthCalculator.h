#pragma once
// Kernel band widths of a sample, one per input: a rule of thumb from the spread of inputs
// and outputs, then one common scale of them tuned so that a Nadaraya-Watson smoother
// with the Epanechnikov weight of squared distances reproduces values at a fixed point set
// with the smallest leave-one-out error. BandWidthCalculator takes those values from a
// model function (for one to three inputs; more keep the rule of thumb).

#include "core/ILog.h"
#include "core/IProgress.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/model/SomeFunction.h"
#include "toolbox/options/OptionValue.h"

#include <memory>
#include <utility>

namespace qv {
namespace k4core {
namespace model {

class BandWidthCalculatorBase {
 public:
  // X is N x d, Y N x m, both shared. Empty matrices are EmptyMatrixGiven, unequal row
  // counts UnconformedDimensions.
  BandWidthCalculatorBase(const linalg::Matrix& X, const linalg::Matrix& Y);
  virtual ~BandWidthCalculatorBase();

  // The d band widths. The stage messages go, when given, to the watcher's status and to
  // the log at the training log level of the options.
  linalg::Vector calculate(const toolbox::options::OptionsMap& options, vex::qx::ILog* log,
                           vex::qx::IProgress* watcher);

  // The values to reproduce at the rows of P (K x d) as a K x m matrix.
  virtual linalg::Matrix calcScaledVectors(const linalg::Matrix& P) const = 0;

  // The rule of thumb alone.
  void calcGlobalBandWidth();
  // The tuned scale of the rule-of-thumb widths.
  void calcOptimalBandWidth();
  const linalg::Vector& bandWidths() const { return bandWidths_; }

  // The fixed point set of d inputs in [-1, 1] (1000 rows; d of 1, 2 or 3).
  static linalg::Matrix fixedPoints(int64_t d);

  // The leave-one-out criterion over a point set: squared distances D (only the upper
  // triangle is read) and values V at the points.
  class LOO {
   public:
    LOO(const linalg::Matrix& D, const linalg::Matrix& V);
    // The sum of squared leave-one-out residuals for the window c.
    double sum(double c) const;
    // The same sum and a quantity of the sign of its slope in c.
    std::pair<double, double> criterion(double c) const;

   private:
    linalg::Matrix D_, V_;
  };

 protected:
  linalg::Matrix X_, Y_;
  linalg::Vector bandWidths_;
};

class BandWidthCalculator : public BandWidthCalculatorBase {
 public:
  // The function (not owned) must outlive the calculator; null is NullPointerException.
  BandWidthCalculator(const linalg::Matrix& X, const linalg::Matrix& Y, const SomeFunction* function);
  // Evaluates the function at every row of P, rows in parallel; P must have as many
  // columns as the function has inputs.
  linalg::Matrix calcScaledVectors(const linalg::Matrix& P) const override;

 private:
  const SomeFunction* function_;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
