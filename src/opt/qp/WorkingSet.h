#pragma once
// The working set of the QP solver's primal path: the ordered rows the current iteration
// holds active (a linear constraint at a bound, a variable at a bound, or an artificial
// row that keeps the KKT system regular), kept in step with a factorised KKT system
//   [[H, A_Wᵀ], [A_W, 0]]·(p, μ) = (rhs, d),
// whose solver sees the QP through this object. A_W holds s·row per entry, s = +1 for a
// lower bound and −1 for an upper bound or both. Multipliers are numbered globally:
// constraint i at i, the bound of variable k at m + k, artificial row f at m + n + f.
// One object serves one solve attempt on one thread.

#include "opt/adapter/AdapterTypes.h"
#include "opt/common/Logger.h"
#include "opt/linsolve/KKTSolver.h"

#include <Eigen/Core>

#include <array>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qx::opt {

class NLPAdapterInterface;
class OptionsList;
struct HessianProducts;

enum class ActiveKindEnum { LINEAR = 0, BOX, FAKE };

template <>
struct EnumNames<ActiveKindEnum> {
  static constexpr const char* shortName = "ActiveKind";
  static constexpr std::array<const char*, 3> names = {"LINEAR", "BOX", "FAKE"};
};

class QPWorkingSet : public KKTSolverInterface {
 public:
  struct Entry {
    EnumWrapper<ActiveKindEnum> kind;
    int index = 0;
    EnumWrapper<ActiveConstraintTypeEnum> type;
  };
  // The measures of the traces.
  struct State {
    double violation = 0;
    int violationRow = -1;
    double extremality = 0;
    double feasibility = 0;
  };

  // What the working set reads of the QP (owned by the solver's attempt).
  int n = 0;
  int m = 0;
  std::vector<SparseVector> constraintRows;
  Eigen::VectorXd constraintsLower, constraintsUpper, lowerBounds, upperBounds;
  HessianProducts* products = nullptr;
  std::shared_ptr<Eigen::MatrixXd> hessianInverse;
  bool hessianInverseHeld = false;
  std::shared_ptr<NLPAdapterInterface> adapter;
  std::shared_ptr<OptionsList> options;
  LoggerPtr logger;
  LoggerDataPtr loggerData;
  bool fullDebug = false;

  // The working set and its bookkeeping.
  std::vector<Entry> entries;
  int nActive = 0, nActiveX = 0, nActiveF = 0;
  std::set<int> inactiveConstraints, inactiveVariables, excludedVariables;
  std::vector<SparseVector> fakeRows;
  int fakeRowsCount = 0;
  std::shared_ptr<KKTSolver> kktSolver;

  // Every constraint and variable inactive, no entry.
  void clear();

  // Appends an entry (a second single bound of a held row makes it BOTH); false, with an
  // Error line and nothing changed, when the request contradicts the set.
  bool add(ActiveKindEnum kind, int index, ActiveConstraintTypeEnum type, bool updateKkt, bool trace);
  // Removes the entry of that kind and index (the type is only printed); false, with an
  // Error line and nothing changed, when there is none.
  bool remove(ActiveKindEnum kind, int index, ActiveConstraintTypeEnum type, bool downdateKkt, bool trace);
  void print(const SparseVector& multipliers) const;

  // The entry's row s·row as a sparse n-vector, and its target value s·target.
  SparseVector signedRow(const Entry& e) const;
  double signedTarget(const Entry& e) const;
  int globalPosition(const Entry& e) const;

  // y = A_W·x (one value per entry); y = A_Wᵀ·z over the positions z holds.
  void multiply(Eigen::VectorXd& y, const Eigen::VectorXd& x) const;
  void multiplyTransposed(Eigen::VectorXd& y, const SparseVector& z) const;
  void multiplyTransposed(Eigen::VectorXd& y, const Eigen::VectorXd& z) const;

  // Solves the system with d zero but d[row] = value (row −1: none). On SUCCESS primal is
  // p and multipliers holds μ at the global positions; ratio (when given) the relative
  // residual of A_Wᵀ·μ against rhs. A primal solution of norm beyond 2¹⁰⁴ is refused as
  // ILL_CONDITIONED_MATRIX; any failure leaves primal 0 and no multipliers.
  KKTSolver::Status solve(Eigen::VectorXd& primal, SparseVector& multipliers, const SparseVector& rhs, int row,
                          double value, double tolerance, double* ratio = nullptr);
  KKTSolver::Status solve(Eigen::VectorXd& primal, SparseVector& multipliers, const Eigen::VectorXd& rhs, int row,
                          double value, double tolerance, double* ratio = nullptr);

  State measure(const Eigen::VectorXd& x, const SparseVector& multipliers, const Eigen::VectorXd& r) const;
  void trace(const std::string& label, const State& state) const;

  // The KKT solver's view.
  int variablesCount() const override { return n; }
  int constraintsCount() const override { return nActive + nActiveX + nActiveF; }
  void multiplyH(SparseVector& y, const SparseVector& x) override;
  bool hasApproximation() const override { return hessianInverseHeld; }
  void multiplyApproximateInverseH(SparseVector& y, const SparseVector& x) override;
  void multiplyB(SparseVector& y, const SparseVector& x) override;
  void multiplyBTransposed(SparseVector& y, const SparseVector& x) override;
  // H and A_W as dense blocks, each entry the one a product with a unit vector gives: a held Hessian and the
  // rows are copied, other Hessians are multiplied by dense unit vectors in the solver's order. False (the
  // solver then multiplies) when a row holds a value that is not finite, whose products spread NaN over it.
  bool denseBlocks(Eigen::MatrixXd& h, Eigen::MatrixXd& b) override;
};

}  // namespace qx::opt
