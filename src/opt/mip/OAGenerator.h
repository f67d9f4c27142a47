#pragma once
// The cut sets of the outer approximation: sparse blocks of rows over the columns of the
// mixed-integer nonlinear solver's linear relaxation (n design columns, the objective
// epigraph column, the constraint-cut and the feasibility-pump-cut relaxation columns,
// then, in feasibility-pump sets, one distance column per free integer variable), each
// row tagged with the kind of cut it is.

#include "opt/common/Enumerations.h"

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <vector>

namespace qx::opt {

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
};

}  // namespace qx::opt
