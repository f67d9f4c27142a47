#pragma once
// The termination test of a constraint-satisfaction solve: the solve offers every point it
// evaluates (with its constraint values) to checkPoint and may stop once it answers true;
// its owner reads the point that ended it through result. reset cancels the test: from
// then on it records and reports nothing. regulator is the weight the feasibility
// formulations give their regularisation term.

#include <Eigen/Core>

namespace qx::opt {

class CSPTerminatorInterface {
 public:
  virtual ~CSPTerminatorInterface() = default;
  virtual bool checkPoint(const Eigen::VectorXd& x, const Eigen::VectorXd& c) = 0;
  virtual void reset() = 0;
  virtual double regulator() = 0;
  // Copies the recorded point and its constraint values (resizing x and c); false, with x
  // and c untouched, when nothing is recorded or the test was cancelled.
  virtual bool result(Eigen::VectorXd& x, Eigen::VectorXd& c) = 0;
};

}  // namespace qx::opt
