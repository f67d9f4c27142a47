#pragma once
// The cut sets of the outer approximation: sparse blocks of rows over the columns of the
// mixed-integer nonlinear solver's linear relaxation (n design columns, the objective
// epigraph column, the constraint-cut and the feasibility-pump-cut relaxation columns,
// then, in feasibility-pump sets, one distance column per free integer variable), each
// row tagged with the kind of cut it is.

#include "opt/common/Enumerations.h"
#include "opt/common/Logger.h"

#include <Eigen/Core>
#include <Eigen/SparseCore>
#include "opt/common/SharedMutex.h"

#include <memory>
#include <vector>

namespace qx::opt {

class NLPAdapterInterface;
class NLPreplicaAdapter;
class OptimalDescent;
class OptionsList;

// Linearizations of the objective and the constraints of an adapter at design points
// (outer approximation), the feasibility pump's cuts and distance rows, as cut sets. The
// data of each point is evaluated once (a point met again within 2.22e-12 is served from
// the cache). Returned cut sets carry ±1.7976931348623157e308 for absent row bounds.
class OAGenerator {
 public:
  enum CutTypeEnum { OBJECTIVE_CUT = 0, CONSTRAINT_CUT, INTEGER_CUT, FP_CUT, KEPT_FP_CUT, AUXILIARY_ROW };

  // Whether the coefficient a of a variable in [lo, hi] is left out of the row
  // lower ≤ … ≤ upper: a zero one always; one of magnitude up to threshold when the row,
  // its bounds tightened by the largest and smallest a·y over the variable's range, still
  // implies the row with it (the bounds are then updated). Bounds within 2.22e-12 of
  // ∓3.4028234663852886e38 count as absent.
  static bool pruneCoefficient(double a, double lo, double hi, double& lower, double& upper, double threshold);

  // One cut set: lower, upper and types hold one entry per matrix row.
  struct OALP {
    Eigen::SparseMatrix<double, Eigen::RowMajor> matrix;
    Eigen::VectorXd lower, upper;
    std::vector<CutTypeEnum> types;

    // rows empty rows over the columns: bounds ∓3.4028234663852886e38, type AUXILIARY_ROW.
    OALP(int rows, int columns);

    // Appends the rows of other below these (entries at one position summed); other may not
    // use more columns than this set: Exception "Cut set has fewer columns than the rows
    // appended" otherwise.
    void appendRows(const OALP& other);
    // Removes the count listed rows (distinct, in range: Exception "Bad rows to remove from
    // a cut set" otherwise); the kept rows fill the freed positions from the end, so their
    // order is not kept.
    void removeRows(const int* rows, int count);
  };
  using OALPPtr = std::shared_ptr<OALP>;

  // Throws NaN_Inf_Problem "OAgen: invalid input adapter state" for an invalid state,
  // UnsupportedProblem "OAgen: input MUST have gradient" / "OAgen: input MUST have
  // constraints gradients" without the gradients, Exception "Logic error: ALL integers are
  // frozen" when every integer variable is fixed by its bounds.
  OAGenerator(std::shared_ptr<OptionsList> options, std::shared_ptr<NLPAdapterInterface> adapter, double pruneThreshold,
              LoggerPtr logger, LoggerDataPtr loggerData);
  ~OAGenerator();

  // Outer-approximation cuts at x (constraints, then objective, then the no-good cut when
  // tryIntegerCut and x is integral over binaries); empty when nothing was produced.
  // withLinears / withNonlinears admit LINEAR / other responses, activeOnly keeps only the
  // nonlinear constraints active at x. dataReused: the point's data was already cached.
  OALPPtr oaCuts(const Eigen::VectorXd& x, bool withLinears, bool withNonlinears, bool activeOnly, bool tryIntegerCut,
                 bool& dataReused);
  // The cut set of one feasibility-pump iteration over n + 3 + k columns: 2k distance rows
  // around x, the cuts of oaCuts and, with a reference, the pump cut (or the no-good cut
  // when x already is the rounded reference). Never empty.
  OALPPtr fpCuts(const Eigen::VectorXd& x, const Eigen::VectorXd* reference, bool withLinears, bool withNonlinears,
                 bool activeOnly, bool& dataReused);
  // Appends "sum of the distance columns ≤ maxDistance"; nothing for an empty set.
  void addL1Cut(OALPPtr& cuts, double maxDistance) const;
  // Removes the auxiliary rows (and with dropFpCuts the FP_CUT rows), with
  // dropDistanceColumns also the distance columns; the set becomes empty when no row stays.
  void stripFpRows(OALPPtr& cuts, bool dropDistanceColumns, bool dropFpCuts) const;

  const std::vector<int>& freeIntegers() const { return freeIntegers_; }
  bool allFreeIntegersBinary() const { return allFreeIntegersBinary_; }

 private:
  struct PointData {
    Eigen::VectorXd point;
    Eigen::VectorXd objValue, objGradient, conValues;
    Eigen::SparseMatrix<double, Eigen::RowMajor, int32_t> conJacobian;
  };
  // The record of the point clipped into the box (from the cache when there), and whether
  // it held complete constraint or objective data.
  PointData lookUp(const Eigen::VectorXd& x, bool& reused);
  void store(const PointData& record);
  OALPPtr linearizeConstraints(PointData& d, bool withLinears, bool withNonlinears, bool activeOnly, bool& evaluated);
  OALPPtr linearizeObjective(PointData& d, bool withLinears, bool withNonlinears, bool& evaluated);
  OALPPtr fpCut(const Eigen::VectorXd& x, const Eigen::VectorXd& r) const;
  OALPPtr integerCut(const Eigen::VectorXd& r) const;
  // Whether the free integers of x equal rint(r) within 1.19e-7.
  bool matchesRounded(const Eigen::VectorXd& x, const Eigen::VectorXd& r) const;
  static void openAbsentBounds(OALP& cuts);
  // The sign of the multiplier of an equality-like constraint i at x (0 when it cannot be
  // told): from the descent estimate's active set, else from the objective's descent along
  // the constraint's gradient row.
  int multiplierSign(PointData& d, int i, const Eigen::VectorXd& row, bool& evaluated);

  std::shared_ptr<OptionsList> options_;
  std::shared_ptr<NLPAdapterInterface> adapter_;
  double pruneThreshold_;
  LoggerPtr logger_;
  LoggerDataPtr loggerData_;
  int n_ = 0, m_ = 0;
  Eigen::VectorXd lower_, upper_;
  std::vector<int> freeIntegers_;
  bool allFreeIntegersBinary_ = false;
  bool equalityLike_ = false;
  // Made only when construction found equality-like nonlinear constraints.
  std::shared_ptr<OptimalDescent> descent_;
  std::shared_ptr<NLPreplicaAdapter> replica_;
  std::vector<PointData> cache_;
  qx::opt::SharedMutex cacheMutex_;
};

}  // namespace qx::opt
