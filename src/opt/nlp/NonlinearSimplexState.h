#pragma once
// The simplex of the nonlinear simplex (Nelder–Mead) solver over an NLP adapter: the start
// simplex around the adapter's current point, the ranking of its vertices and the
// reflection, expansion, contraction and shrink moves. Every value is the adapter's
// current objective value at a point the state sets (keeping the frame); every stored
// value is finite. The solver judges convergence and budget itself.

#include "opt/adapter/NLPAdapterInterface.h"

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace qx::opt {

class NonlinearSimplexState {
 public:
  // Probes each coordinate by max(resolution, step), downhill when a gradient is known,
  // halving until the value is finite; when the probe vanishes first, throws InvalidProblem
  // "Unable to get meaningful objective at starting point" where the start has no finite
  // value itself, else NaN_Inf_Problem "Unable to get meaningful objective around the
  // starting point" ("... around the best vertex of the simplex" from rebuild). At least one
  // variable.
  NonlinearSimplexState(std::shared_ptr<NLPAdapterInterface> adapter, double step);

  // A new simplex around the adapter's current point, built as the first one; the solve
  // rebuilds a simplex that claims convergence at a point that is not stationary.
  void rebuild(double step);
  // The edges from the best vertex, divided by the scales, span less than the space of the
  // variables that can move (bounds not equal, not among the given active bounds): their
  // smallest singular value there is below 1e-8 of the largest (or every edge vanishes).
  bool collapsed(const Eigen::VectorXd& scales, const ActiveBounds* active = nullptr) const;
  void rank();
  // Moves the worst vertex by factor × (centroid of the others − it), halving the move
  // while the value is not finite (false after 39 trials); accepted when it improves.
  bool tryVertex(double factor, double& value);
  // Every vertex halfway toward the best one, halving again while its value is not
  // finite; a vertex that finds no finite value that way becomes the best vertex.
  void shrink();
  // One iteration; false when a trial found no finite value.
  bool step();

  std::shared_ptr<NLPAdapterInterface> adapter;
  int dimension;
  std::vector<Eigen::VectorXd> vertices;
  std::vector<double> values;
  Eigen::VectorXd vertexSum;
  Eigen::VectorXd trialPoint;
  int best = 0;
  int worst = 0;
  int secondWorst = -1;

 private:
  void build(double step, bool rebuilding);
};

}  // namespace qx::opt
