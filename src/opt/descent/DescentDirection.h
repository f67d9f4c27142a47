#pragma once
// The descent-direction engine of the gradient-based solvers: at the current point of an
// adapter it computes a first-order descent direction and its magnitude from a small
// linear program (the largest directional derivative of the live objectives, minimised
// under the linearised constraints and the step boxes), reduces degenerate answers, runs
// the adaptive differentiation scheme, and on request refines the direction by a
// quasi-Newton sub-problem solved by a nested manager. Infeasible linearisations may be
// relaxed (trust, linear and quadratic relaxations). It also corrects trial steps back
// onto the active constraints (the second-order correction).
//
// The local geometry and the last direction are kept per calling thread, so that one
// engine serves a solver running in several threads; a call with unchanged geometry
// returns the cached direction without solving anything.

#include "opt/adapter/MOPAdapterInterface.h"
#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/common/EnumWrapper.h"
#include "opt/common/Logger.h"
#include "opt/common/PerThreadValue.h"
#include "opt/descent/Squash.h"

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace qx::opt {

class OptionsList;
class Registry;
class OptimalSolutionValidator;

class DescentDirection {
 public:
  // SUCCESS, INFEASIBLE and RELAXATION deliver a direction; TERMINATED reports a user's
  // stop, FAILED a failure.
  enum DescentStatusEnum { SUCCESS = 0, INFEASIBLE, RELAXATION, TERMINATED, FAILED };
  using DescentStatus = EnumWrapper<DescentStatusEnum>;
  struct DescentResult {
    DescentStatus status = SUCCESS;
    double magnitude = 0.0;
  };
  enum LocalGeometryState { COMPLETE = 0, REBUILT, PARTIAL, PARTIAL_TRUST };

  // The inputs and the answer of the last linear descent problem solved in a thread.
  struct LinearDescentRecord;
  struct ThreadData {
    bool quasiNewton = false;
    double trust = -1.0;
    bool zeroLimits = false;
    bool regularized = false;
    bool boxed = true;
    bool activeOnly = false;
    std::shared_ptr<Squash> squash;
    Eigen::VectorXd direction;
    double magnitude = 0.0;
    std::vector<int> liveObjectives;
    std::vector<int> liveConstraints;
    // Orthonormal basis of the dead space (n × q); null when there is none.
    std::shared_ptr<const Eigen::MatrixXd> basis;
    // A later request whose linear problem comes out the same (the same adapter, point,
    // gradients, active lists, step boxes, limits and settings; the box flag itself may
    // differ when the boxes it gives are the same) takes this answer instead of solving.
    std::shared_ptr<const LinearDescentRecord> lastLinear;
  };

  // Reads the adapters' "second_order_scale_factor", the archive's
  // "frame_second_order_threshold", the eight options under "/Algorithms/DescentDirection/"
  // and "/Algorithms/OptimalDescent/minimal_cgrad_norm".
  DescentDirection(std::shared_ptr<OptionsList> options, bool mode);
  ~DescentDirection();
  DescentDirection(const DescentDirection&) = delete;
  DescentDirection& operator=(const DescentDirection&) = delete;

  static void registerOptions(Registry& registry);

  // The direction (resized to the dimension) and its magnitude at the current point of
  // mop, else nlp. *quasiNewtonFlag asks for a quasi-Newton direction and tells whether
  // the direction is one. NaN_Inf_Problem for undefined gradients and UnsupportedProblem
  // from the nested solves pass through.
  DescentResult compute(const std::shared_ptr<MOPAdapterInterface>& mop,
                        const std::shared_ptr<NLPAdapterInterface>& nlp, const LoggerDataPtr& loggerData,
                        double feasibilityTolerance, bool relaxationsAllowed, double zeroTolerance, double trustRadius,
                        bool zeroLimits, bool regularized, bool boxed, bool activeOnly, bool* quasiNewtonFlag,
                        Eigen::VectorXd* direction, bool reductionForced, OptimalSolutionValidator* solveContext);

  // compute on the single-objective adapter alone, without a solve context, for the
  // feasible-directions solver: the flags are compute's relaxationsAllowed, zeroLimits,
  // regularized, boxed and activeOnly, precision its zeroTolerance, trust its trustRadius and
  // reductionForced its last flag.
  DescentResult computeForAdapter(const std::shared_ptr<NLPAdapterInterface>& adapter, const LoggerDataPtr& loggerData,
                                  double activeTolerance, bool relaxationsAllowed, bool zeroLimits, bool regularized,
                                  bool boxed, bool activeOnly, Eigen::VectorXd& direction, bool& quasiNewtonFlag,
                                  double precision, double trust, bool reductionForced);
  // True when the calling thread's squash holds a record and that record is squashed.
  bool isSquashedDescent();
  // The KKT residual of the calling thread's squash record: false (value untouched) without
  // a squash, without a record or in plain mode.
  bool squashedKKTResidual(double& value);

  // Drops the calling thread's cached direction and squash data (its topology and history
  // too when full, and the record of its last linear problem); the flags, the trust, the
  // live lists and the basis stay.
  void reset(bool full);
  ThreadData& threadData();

  // v ↦ v − Q(Qᵀv) on every row with the calling thread's dead-space basis Q.
  void projectOutBasis(GradientMatrix& rows);
  // v ↦ v − Q(Qᵀv) with the calling thread's dead-space basis Q; v unchanged without one.
  void projectOutDeadSpace(Eigen::VectorXd& v);

  // The first r columns of the Q factor of the listed objective and constraint rows (r the
  // numerical rank at the tolerance); null when nothing is listed or the rank is 0.
  static std::shared_ptr<const Eigen::MatrixXd> deadSpaceBasis(const GradientMatrix& G, const GradientMatrix& J,
                                                               const std::vector<int>& objectives,
                                                               const std::vector<int>& constraints, double tolerance);
  static bool hasPositiveHessianModel(MOPAdapterInterface& mop, const std::vector<int>& objectives);
  static bool hasPositiveHessianModel(NLPAdapterInterface& nlp);
  // A limit moved inward by t: absolutely while the moved limit stays in [−1, 1] (and for
  // t ≥ 1), relatively otherwise.
  static double tightenLowerLimit(double b, double t);
  static double tightenUpperLimit(double b, double t);
  // The gradient tolerance of the quasi-Newton sub-problem for a magnitude.
  static double quasiNewtonGradientTolerance(double magnitude, double precisionFactor);
  // The relaxation weight from the sub-problem's least-infeasibility records; −1 when they
  // give none.
  static double relaxationWeightEstimate(double smallestViolation, double objectiveAtSmallestViolation);

  // The largest directional derivative (G·d)_i over the listed objectives;
  // −3.4028234663852886e38 for an empty list.
  static double worstSlope(const GradientMatrix& G, const Eigen::VectorXd& d, const std::vector<int>& objectives);

  // The stages, for the solvers and tests that drive them directly.
  int checkLocalGeometry(const std::shared_ptr<MOPAdapterInterface>& mop,
                         const std::shared_ptr<NLPAdapterInterface>& nlp, AdapterInterface& adapter,
                         const LoggerDataPtr& loggerData, bool quasiNewtonRequested, double trust, bool zeroLimits,
                         bool regularized, bool boxed, bool activeOnly, const ActiveList& activeConstraints,
                         const ActiveList& activeBounds, ThreadData& td);
  DescentStatus solveLinearDescent(const std::shared_ptr<MOPAdapterInterface>& mop,
                                   const std::shared_ptr<NLPAdapterInterface>& nlp,
                                   const std::shared_ptr<AdapterInterface>& adapter, const LoggerDataPtr& loggerData,
                                   const GradientMatrix& objectiveGradients, const GradientMatrix& constraintGradients,
                                   double feasibilityTolerance, bool relaxationsAllowed, double zeroTolerance,
                                   ThreadData& td, bool reductionForced);
  // The step boxes (n) and constraint limits (one per constraint) of the linear problems;
  // returns the trust window min(W, √n · maximal_trust_factor).
  double imposeBoxesAndLimits(AdapterInterface& adapter, const LoggerDataPtr& loggerData,
                              const GradientMatrix& constraintGradients, const ActiveList& limitedConstraints,
                              const ActiveList& imposedBounds, bool boxed, Eigen::VectorXd& lowerBoxes,
                              Eigen::VectorXd& upperBoxes, Eigen::VectorXd& lowerLimits, Eigen::VectorXd& upperLimits);
  EnumWrapper<OptimizerStatusEnum> solveTrustRelaxation(AdapterInterface& adapter, const LoggerDataPtr& loggerData,
                                                        const GradientMatrix& constraintGradients,
                                                        const ActiveList& limitedConstraints,
                                                        const ActiveList& imposedBounds, bool boxed, bool activeOnly,
                                                        double& window, Eigen::VectorXd& direction);
  // 0: accepted (direction and value written), 1: rejected, −1: infeasible.
  int solveQuasiNewtonProblem(const std::shared_ptr<NLPAdapterInterface>& problem, const LoggerDataPtr& loggerData,
                              Eigen::VectorXd& direction, double& value, bool& interrupted, bool quasiNewton,
                              OptimalSolutionValidator* solveContext);
  EnumWrapper<OptimizerStatusEnum> solveRelaxationProblem(
      const std::shared_ptr<MOPAdapterInterface>& mop, const std::shared_ptr<NLPAdapterInterface>& nlp,
      const std::shared_ptr<AdapterInterface>& adapter, const LoggerDataPtr& loggerData, const GradientMatrix& G,
      const GradientMatrix& J, const std::vector<int>& objectives, const std::vector<int>& constraints,
      std::shared_ptr<const Eigen::MatrixXd> basis, bool quadratic, double trust, bool zeroLimits, bool regularized,
      bool boxed, bool activeOnly, double feasibilityTolerance, double weight, Eigen::VectorXd& direction);

  // A correction δ of the trial point (the current point plus step, clipped to the box)
  // back onto the active constraints: the minimum-norm solution of the linearised system,
  // kept out of the thread's dead space; with *reduced the variables on active bounds
  // stay. False (the correction untouched) without constraints or their gradients, and
  // (a zero correction) when the linear solve fails.
  bool secondOrderCorrection(const std::shared_ptr<AdapterInterface>& adapter, const LoggerDataPtr& loggerData,
                             const GradientMatrix* constraintGradients, double activeTolerance, bool secondOrder,
                             const Eigen::VectorXd* step, bool* reduced, Eigen::VectorXd& correction);

  double precisionFactor() const { return precisionFactor_; }
  double relaxationObjectiveFactor() const { return relaxationObjectiveFactor_; }
  double relaxationObjectiveMaxFactor() const { return relaxationObjectiveMaxFactor_; }
  double maximalTrustFactor() const { return maximalTrustFactor_; }

 private:
  DescentResult estimateDescent(const std::shared_ptr<MOPAdapterInterface>& mop,
                                const std::shared_ptr<NLPAdapterInterface>& nlp,
                                const std::shared_ptr<AdapterInterface>& adapter, const LoggerDataPtr& loggerData,
                                double feasibilityTolerance, bool relaxationsAllowed, double zeroTolerance,
                                double trustRadius, bool zeroLimits, bool regularized, bool boxed, bool activeOnly,
                                bool* quasiNewtonFlag, Eigen::VectorXd& direction, bool reductionForced,
                                OptimalSolutionValidator* solveContext);

  // The quasi-Newton stage after the linear problem; true when it gives the call's result
  // itself, false when the final stage goes on with the thread's record (status and
  // infeasible updated).
  bool quasiNewtonStage(const std::shared_ptr<MOPAdapterInterface>& mop,
                        const std::shared_ptr<NLPAdapterInterface>& nlp,
                        const std::shared_ptr<AdapterInterface>& adapter, const LoggerDataPtr& loggerData,
                        const GradientMatrix& G, const GradientMatrix& J, double feasibilityTolerance,
                        bool relaxationsAllowed, double zeroTolerance, double trustRadius, bool zeroLimits,
                        bool regularized, bool boxed, bool activeOnly, int state, ThreadData& td, DescentStatus& status,
                        bool& infeasible, Eigen::VectorXd& direction, bool reductionForced,
                        OptimalSolutionValidator* solveContext, bool* quasiNewtonFlag, DescentResult& result);

  std::shared_ptr<OptionsList> options_;
  bool mode_;
  LoggerPtr logger_;
  bool traceEnabled_;
  double secondOrderScaleFactor_;
  double frameSecondOrderThreshold_;
  double precisionFactor_;
  double relaxationObjectiveFactor_;
  double relaxationObjectiveMaxFactor_;
  bool allowTrustRelaxation_;
  double maximalTrustFactor_;
  bool relaxationIsGood_;
  bool fullDebug_;
  double minimalCgradNorm_;
  bool linearDescentReduction_;
  PerThreadValue<ThreadData> threadData_;
};

template <>
struct EnumNames<DescentDirection::DescentStatusEnum> {
  static constexpr const char* shortName = "DescentStatus";
  static constexpr std::array<const char*, 5> names = {"SUCCESS", "INFEASIBLE", "RELAXATION", "TERMINATED", "FAILED"};
};

// printVectorSummary of the vector a shared pointer holds (nothing for a null one).
void printVectorSummary(std::ostream& out, const std::shared_ptr<const Eigen::VectorXd>& values, bool newline);

}  // namespace qx::opt
