/*
 * Turns the gradients at an adapter's current point into search directions picked by index.
 * computeTangent takes the calling thread's record, lets updateLocalGeometry refresh it and fill
 * the dense rows of the active constraints, then works from the stored eigenvectors and those
 * rows. Raising b from 0 walks through the directions in order of increasing eigenvalue until
 * found comes back false. Directions along the front come first; those leaving the active set are
 * tried only when the front has none at all.
 */
#include "opt/local/TangentDirection.h"

#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/descent/Squash.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <Eigen/Eigenvalues>
#include <boost/format.hpp>

#include <cmath>
#include <sstream>

namespace qx::opt {

namespace {

// Absolute floor under which an eigenvalue counts as zero. kSmall is used relative to the largest
// front eigenvalue, and also as the tolerance on negative eigenvector entries.
constexpr double kZero = 2.220446049250313e-12;
constexpr double kSmall = 1.1920928955078125e-07;
constexpr double kPseudoInverseZero = 1.4210854715202004e-14;

// Inverts eigenvalues for W⁺, mapping near-zero ones to 0 so that linearly dependent active rows
// do not produce huge multipliers. Two identical unit rows give W = [[1,1],[1,1]] with eigenvalues
// 0 and 2, which become 0 and 0.5.
Eigen::VectorXd pseudoInverted(const Eigen::VectorXd& eigenvalues) {
  Eigen::VectorXd inv(eigenvalues.size());
  for (Eigen::Index i = 0; i < eigenvalues.size(); ++i)
    inv[i] = std::abs(eigenvalues[i]) <= kPseudoInverseZero ? 0.0 : 1.0 / eigenvalues[i];
  return inv;
}

// The text becomes part of the format string, so it must not contain percent signs.
boost::format activeCounts(const char* text, size_t nActive, size_t nActiveX) {
  return qv::toolbox::text::classicFormat(std::string(text) + " [Nactive %1%, NactiveX %2%]") % nActive % nActiveX;
}

}  // namespace

// The trace level is sampled once here; a later change of level does not switch the front normal
// text in computeTangent on or off.
TangentDirection::TangentDirection(const std::shared_ptr<OptionsList>& /*options*/)
    : logger_(LoggerManager::getLogger(LoggingFacilityEnum::TangentDirection)),
      traceEnabled_(logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, std::make_shared<LoggerData>())) {}

TangentDirection::~TangentDirection() = default;

bool TangentDirection::updateLocalGeometry(const std::shared_ptr<MOPAdapterInterface>& adapter,
                                           const LoggerDataPtr& data, const GradientMatrix& G, const GradientMatrix& Gc,
                                           Eigen::MatrixXd& activeRows, double tolerance, LocalGeometry& geometry) {
  const Eigen::Index n = adapter->dimension();
  const Eigen::Index m = adapter->objectivesNumber();
  const int c = adapter->constraintsNumber();
  const Eigen::VectorXd x = *adapter->currentPoint();

  ActiveSet constraints;
  if (c > 0) {
    if (const auto active = adapter->currentActiveConstraints(5.0 * tolerance)) constraints = *active;
  }
  const GradientTypeEnum kind = gradientType(adapter.get(), nullptr);
  ActiveSet bounds;
  // A null list counts as no active bounds, as it does for the constraints above. The frame's
  // trust is passed only for FRAMED gradients.
  if (const auto active = adapter->currentActiveBounds(kind == FRAMED ? adapter->frameTrust() : -1.0)) bounds = *active;

  const Eigen::Index nActive = Eigen::Index(constraints.size());
  const Eigen::Index nActiveX = Eigen::Index(bounds.size());
  const Eigen::Index N = nActive + nActiveX;
  // Filled on every call, even when the record is reused: the record does not hold these rows, and
  // computeTangent needs them to build a direction.
  activeRows.setZero(nActive, n);
  for (Eigen::Index k = 0; k < nActive; ++k) {
    const int32_t row = constraints[size_t(k)].first;
    if (row < 0 || row >= Gc.rows()) throw Exception("TangentDirection: active constraint out of range");
    // Walks one outer vector of the sparse matrix, so it relies on GradientMatrix being stored by
    // rows. Entries not stored keep the zero set above.
    for (GradientMatrix::InnerIterator it(Gc, row); it; ++it) activeRows(k, it.col()) = it.value();
  }

  const Eigen::MatrixXd Gd = Eigen::MatrixXd(G);
  // Squashed and plain gradients may differ at one point: the geometry is reused only for
  // the gradients it was built from.
  const bool reusable = geometry.geometryAdapter == adapter && geometry.frontEigenvalues.size() == m &&
                        geometry.objectiveGradients.rows() == Gd.rows() &&
                        geometry.objectiveGradients.cols() == Gd.cols() && geometry.objectiveGradients == Gd &&
                        geometry.frontEigenvectors.cols() == m && geometry.point.size() == n &&
                        (n == 0 || geometry.point == x) && geometry.activeConstraintsSet == constraints &&
                        geometry.activeBoundsSet == bounds && geometry.activeGramEigenvectors.rows() == N;
  if (reusable) {
    logDebug(logger_, data, activeCounts("Using cached local geometry", size_t(nActive), size_t(nActiveX)));
    return true;
  }

  geometry.geometryAdapter = adapter;
  geometry.activeConstraintsSet = constraints;
  geometry.activeBoundsSet = bounds;
  geometry.point = x;
  geometry.objectiveGradients = Gd;
  // Emptied before anything below can throw. If the bound check fails midway, the keys above are
  // already new while the front eigenvalues are old; the row count of 0 then differs from N and
  // keeps the record from being reused.
  geometry.activeGramEigenvalues.resize(0);
  geometry.activeGramEigenvectors.resize(0, 0);
  geometry.activeObjectivesCoupling.resize(0, 0);

  Eigen::MatrixXd M = Gd * Gd.transpose();
  if (N >= 1) {
    Eigen::MatrixXd W = Eigen::MatrixXd::Zero(N, N);
    W.topLeftCorner(nActive, nActive) = activeRows * activeRows.transpose();
    // Unit rows of different variables are orthonormal, hence the identity. This holds only while
    // each variable appears at most once in the bounds.
    W.bottomRightCorner(nActiveX, nActiveX).setIdentity();
    Eigen::MatrixXd F = Eigen::MatrixXd::Zero(N, m);
    F.topRows(nActive) = activeRows * Gd.transpose();
    for (Eigen::Index j = 0; j < nActiveX; ++j) {
      const int32_t v = bounds[size_t(j)].first;
      if (v < 0 || v >= n) throw Exception("TangentDirection: active bound out of range");
      // Multiplying by the unit row of variable v just picks entry v, so the mixed blocks of W and
      // the bound rows of F are copied rather than computed.
      for (Eigen::Index k = 0; k < nActive; ++k) W(k, nActive + j) = W(nActive + j, k) = activeRows(k, v);
      F.row(nActive + j) = Gd.col(v).transpose();
    }
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> active(W);
    const Eigen::MatrixXd& U = active.eigenvectors();
    const Eigen::MatrixXd Wplus = U * pseudoInverted(active.eigenvalues()).asDiagonal() * U.transpose();
    // Removes the part of the objective gradients spanned by the active rows. With G the 2 × 2
    // identity and variable 0 at a bound, W = [1], F = [1, 0] and M = diag(0, 1): the first
    // objective can no longer change to first order.
    M -= F.transpose() * Wplus * F;
    geometry.activeGramEigenvalues = active.eigenvalues();
    geometry.activeGramEigenvectors = U;
    geometry.activeObjectivesCoupling = F;
  }
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> front(M);
  geometry.frontEigenvalues = front.eigenvalues();
  geometry.frontEigenvectors = front.eigenvectors();
  logDebug(logger_, data, activeCounts("Rebuild local geometry", size_t(nActive), size_t(nActiveX)));
  return false;
}

TangentDirection::Result TangentDirection::computeTangent(Result& out,
                                                          const std::shared_ptr<MOPAdapterInterface>& adapter,
                                                          const LoggerDataPtr& data, const GradientMatrix* G,
                                                          const GradientMatrix* Gc, double tolerance, int b,
                                                          Eigen::VectorXd& direction, Eigen::VectorXd* normal) {
  out = Result();
  // Cleared before the early return for m == 0, so that no earlier normal survives it.
  if (normal) normal->resize(0);
  LocalGeometry& geometry = localGeometry();

  const GradientMatrix gradients = G ? *G : *adapter->objectivesGradients();
  GradientMatrix constraintGradients;
  if (adapter->constraintsNumber() > 0) constraintGradients = Gc ? *Gc : *adapter->constraintsGradients();
  Eigen::MatrixXd B;
  // The return value is not needed, since B and the record are current either way.
  updateLocalGeometry(adapter, data, gradients, constraintGradients, B, tolerance, geometry);

  const Eigen::VectorXd& lambda = geometry.frontEigenvalues;
  const Eigen::Index m = lambda.size();
  const Eigen::Index n = adapter->dimension();
  const size_t nActive = geometry.activeConstraintsSet.size();
  const size_t nActiveX = geometry.activeBoundsSet.size();
  const Eigen::Index N = Eigen::Index(nActive + nActiveX);
  if (m == 0) return out;
  Eigen::Index jn = 0;
  lambda.minCoeff(&jn);
  const double D = std::abs(lambda.maxCoeff());

  if (normal) {
    Eigen::VectorXd v = geometry.frontEigenvectors.col(jn);
    Eigen::Index largest = 0;
    v.cwiseAbs().maxCoeff(&largest);
    // An eigenvector's sign is arbitrary, so the entry of largest magnitude is made positive
    // before negatives are clipped. For example (-0.8, 0.6) becomes (0.8, -0.6), then (0.8, 0).
    // The result is not normalized again.
    if (v[largest] < 0) v = -v;
    const double mn = v.minCoeff();
    v = v.cwiseMax(0.0);
    if (traceEnabled_) {
      qv::toolbox::text::ClassicStringStream text;
      if (mn < 0 && std::abs(mn) > kSmall) text << "CORRECTED front normal [former min coeff " << mn << "]\n";
      text << "Local optimality " << std::abs(lambda[jn]) << ", front normal:  ";
      printVectorSummary(text, v, false);
      logTrace(logger_, data, text.str());
    }
    *normal = v;
  }

  // μ = W⁺ F v and the direction Gᵀ v − Aᵀ μ.
  const auto subtractActive = [&](const Eigen::VectorXd& mu, Eigen::VectorXd& d) {
    for (size_t k = 0; k < nActive; ++k) d -= mu[Eigen::Index(k)] * B.row(Eigen::Index(k)).transpose();
    for (size_t j = 0; j < nActiveX; ++j) d[geometry.activeBoundsSet[j].first] -= mu[Eigen::Index(nActive + j)];
  };

  int candidates = 0;
  if (D > kZero) {
    for (Eigen::Index j = 0; j < m; ++j) {
      // Skips the normal's own eigenvector and eigenvalues negligible beside the largest. With
      // eigenvalues 0, 1e-9, 0.5 and 2 the cutoff is about 2.4e-7, so b = 0 takes 0.5, b = 1 takes
      // 2 and b = 2 finds nothing.
      if (j == jn || !(lambda[j] > D * kSmall) || !(std::abs(lambda[j]) > kZero)) continue;
      if (candidates++ != b) continue;
      // The squared length of P Gᵀ v is vᵀ M v = λ, so dividing by √λ yields a unit tangent.
      const Eigen::VectorXd v = geometry.frontEigenvectors.col(j) / std::sqrt(lambda[j]);
      Eigen::VectorXd d = Eigen::MatrixXd(gradients).transpose() * v;
      if (N > 0) {
        const Eigen::MatrixXd& U = geometry.activeGramEigenvectors;
        // Uses the same pseudo-inverse as M did, so the direction agrees with the eigenvalue it
        // was scaled by. The parentheses keep the work to matrix-vector products.
        const Eigen::VectorXd mu = U * pseudoInverted(geometry.activeGramEigenvalues).asDiagonal() *
                                   (U.transpose() * (geometry.activeObjectivesCoupling * v));
        subtractActive(mu, d);
      }
      direction = d;
      direction.conservativeResize(n);
      logTrace(logger_, data, activeCounts("Got proper tangent", nActive, nActiveX));
      out.found = out.alongFront = true;
      return out;
    }
  }
  // A front with at least one tangent ends the search here, so one geometry never yields both
  // front tangents and escape directions.
  if (candidates > 0) {
    logTrace(logger_, data, activeCounts("Front dimensionality exhausted", nActive, nActiveX));
    return out;
  }
  if (N == 0) {
    logTrace(logger_, data, activeCounts("Terrible front geometry, no more tangents", nActive, nActiveX));
    return out;
  }
  int count = 0;
  for (Eigen::Index j = 0; j < N; ++j) {
    const double mu = geometry.activeGramEigenvalues[j];
    if (std::abs(mu) <= kZero) continue;
    Eigen::VectorXd u = geometry.activeGramEigenvectors.col(j);
    // Only eigenvectors whose entries share one sign are kept, so that no active row is pushed the
    // wrong way. (-0.6, -0.8) is flipped and accepted; (0.7, -0.7) still has a negative entry
    // after the flip and is skipped without using up an index.
    if (u.minCoeff() < -kSmall) u = -u;
    if (u.minCoeff() < -kSmall) continue;
    if (count++ != b) continue;
    // Aᵀ u has length √μ, so this scales it to one; the signs and skipped rows below can still
    // alter the final length.
    u /= std::sqrt(mu);
    direction.setZero(n);
    for (size_t k = 0; k < nActive; ++k) {
      const auto type = geometry.activeConstraintsSet[k].second.value();
      if (type == ACTIVE_CONSTRAINT_BOTH) continue;
      // Leaving a lower limit means moving along the row's gradient, leaving an upper one means
      // moving against it. Rows active on both sides add nothing, as neither way leads inside.
      const double sign = type == ACTIVE_CONSTRAINT_LOWER ? 1.0 : -1.0;
      direction += sign * u[Eigen::Index(k)] * B.row(Eigen::Index(k)).transpose();
    }
    for (size_t j2 = 0; j2 < nActiveX; ++j2) {
      const auto type = geometry.activeBoundsSet[j2].second.value();
      if (type == ACTIVE_CONSTRAINT_BOTH) continue;
      const double sign = type == ACTIVE_CONSTRAINT_LOWER ? 1.0 : -1.0;
      direction[geometry.activeBoundsSet[j2].first] += sign * u[Eigen::Index(nActive + j2)];
    }
    logTrace(logger_, data, activeCounts("Escaping active set", nActive, nActiveX));
    // alongFront stays false, which is how the caller tells this direction from a front tangent.
    out.found = true;
    return out;
  }
  logTrace(logger_, data, activeCounts("Cannot escape active set, no more tangents", nActive, nActiveX));
  return out;
}

}  // namespace qx::opt
