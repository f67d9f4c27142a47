#pragma once
// Directions along the Pareto front of a multi-objective adapter at its current point. The
// local geometry of the front is the eigen-decomposition of the objectives' Gram matrix
// projected on the tangent space of the active set, M = G P Gᵀ (P = I − Aᵀ W⁺ A, W = A Aᵀ,
// A the rows of the active constraints and the unit rows of the active bounds), together
// with the eigen-decomposition of W. From it come the front normal (the eigenvector of the
// smallest eigenvalue of M, made non-negative), the tangents along the front (P Gᵀ v for the
// other eigenvectors v, of unit length) and, when the front offers none, directions that
// leave the active set.
//
// Each calling thread keeps the geometry of its last point, rebuilt only when the adapter,
// the point or one of the active lists changed, so that several tangents at one point cost
// one decomposition. P is never formed: a direction is Gᵀ v minus a combination of the N
// active rows.

#include "opt/adapter/MOPAdapterInterface.h"
#include "opt/common/Logger.h"
#include "opt/common/PerThreadValue.h"

#include <Eigen/Core>

#include <memory>

namespace qx::opt {

class OptionsList;

class TangentDirection {
 public:
  // The geometry at one point; matrices are dense, eigenvalues increasing, eigenvectors by
  // column.
  struct LocalGeometry {
    std::shared_ptr<MOPAdapterInterface> geometryAdapter;
    ActiveSet activeConstraintsSet;
    ActiveSet activeBoundsSet;
    Eigen::VectorXd point;
    // The objective gradients the geometry was built from.
    Eigen::MatrixXd objectiveGradients;
    // Of W (N × N); empty without active rows.
    Eigen::VectorXd activeGramEigenvalues;
    Eigen::MatrixXd activeGramEigenvectors;
    // F = A Gᵀ (N × m); empty without active rows.
    Eigen::MatrixXd activeObjectivesCoupling;
    // Of M (m × m).
    Eigen::VectorXd frontEigenvalues;
    Eigen::MatrixXd frontEigenvectors;
  };

  struct Result {
    bool found = false;
    // A tangent of the front rather than a direction out of the active set.
    bool alongFront = false;
  };

  // The options are not kept.
  explicit TangentDirection(const std::shared_ptr<OptionsList>& options);
  ~TangentDirection();
  TangentDirection(const TangentDirection&) = delete;
  TangentDirection& operator=(const TangentDirection&) = delete;

  // Fills activeRows with the gradient rows of the constraints active at the current point
  // (tolerance 5 × tolerance; Gc holds all c constraint rows, empty when c = 0), then
  // reuses the record when it was built for this adapter at exactly this point with the
  // same active lists and the same objective gradients (true), else rebuilds it (false).
  bool updateLocalGeometry(const std::shared_ptr<MOPAdapterInterface>& adapter, const LoggerDataPtr& data,
                           const GradientMatrix& G, const GradientMatrix& Gc, Eigen::MatrixXd& activeRows,
                           double tolerance, LocalGeometry& geometry);

  // The tangent of index b at the current point into direction (n entries; untouched when
  // none is found) and, when asked, the front normal (m entries, always filled). G and Gc
  // default to the adapter's gradients. The result is also stored in out.
  Result computeTangent(Result& out, const std::shared_ptr<MOPAdapterInterface>& adapter, const LoggerDataPtr& data,
                        const GradientMatrix* G, const GradientMatrix* Gc, double tolerance, int b,
                        Eigen::VectorXd& direction, Eigen::VectorXd* normal);

  // The calling thread's record, made empty on first use.
  LocalGeometry& localGeometry() { return records_.local(); }

 private:
  LoggerPtr logger_;
  bool traceEnabled_;
  PerThreadValue<LocalGeometry> records_;
};

}  // namespace qx::opt
