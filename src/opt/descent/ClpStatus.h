#pragma once
// The Clp helpers of the descent machinery.

#include <coin/CoinPackedVectorBase.hpp>

#include <vector>

class OsiClpSolverInterface;

namespace qx::opt {

// The text that tells why a Clp model of the descent machinery was not solved to
// optimality: the first of abandoned, primal or dual infeasibility proven, primal or dual
// objective limit, iteration limit that the solver reports, else an unspecified reason.
const char* abandonedText(const OsiClpSolverInterface& solver);

// Whether the solver's last solve proved its program optimal. Clp solves a scaled copy of
// the model and may call it optimal although the unscaled program keeps primal or dual
// infeasibilities (a row with entries fifteen orders apart, such as a gradient entry left
// over from cancellation, is enough: the minimax descent program then stopped at z = 0
// beside a descent of -4). Such a solve is repeated from its basis without scaling, and the
// answer is that solve's; the model stays unscaled for any later re-solve.
bool provenOptimal(OsiClpSolverInterface& solver);

// A default-constructed solver kept per thread, never modified: each small program of the
// descent machinery starts from a copy of it. The copy is in the same state as a new
// solver (so every solve keeps its result) and costs a fraction of a construction, which
// builds the message tables entry by entry.
const OsiClpSolverInterface& pristineClpSolver();

// The same pristine solver told to skip the presolve of its first solve. On the programs
// that start from it (the squash programs of a few dense rows, each solved once, and the
// feasible-direction and minimax descent programs) the presolve copies the model back and
// forth and costs as much as the simplex itself or more: on a descent program of many
// sparse rows the presolve and the dual simplex of what it leaves took five times the
// instructions and more iterations than the dual simplex of the whole program. Programs
// whose solutions the presolve does change keep the other.
const OsiClpSolverInterface& pristineClpSolverWithoutPresolve();

// A small program collected whole, columns first and rows after them, and handed to its
// solver in one batch of each. A solver grows every array of its model on each single
// column or row it is given, which on the programs of the descent machinery cost more than
// their solve; the model it ends with is the one those single additions, in the same order,
// would have built.
// The stored entries of one row of a row-major sparse matrix, in their order, as the
// column and value arrays of a program row (explicit zeros included).
struct StoredRow {
  int count;
  const int* indices;
  const double* elements;
};
template <class RowMajorMatrix>
StoredRow storedRow(const RowMajorMatrix& m, long row) {
  const int start = m.outerIndexPtr()[row];
  const int count = m.isCompressed() ? m.outerIndexPtr()[row + 1] - start : m.innerNonZeroPtr()[row];
  return {count, m.innerIndexPtr() + start, m.valuePtr() + start};
}

class ClpProgram {
 public:
  // Returns the index of the new column.
  int addColumn(double lower, double upper, double cost);
  void setColumnLower(int column, double lower) { columnLower_[static_cast<size_t>(column)] = lower; }
  // Takes a copy of the row's entries, in their order.
  void addRow(const CoinPackedVectorBase& row, double lower, double upper);
  // The same row with one more entry after its own.
  void addRow(const CoinPackedVectorBase& row, int column, double value, double lower, double upper);
  // A row of count entries given by their columns and values, in that order; with a column
  // given, one more entry after them.
  void addRow(int count, const int* indices, const double* elements, double lower, double upper);
  void addRow(int count, const int* indices, const double* elements, int column, double value, double lower,
              double upper);
  void addRow(const StoredRow& row, double lower, double upper) {
    addRow(row.count, row.indices, row.elements, lower, upper);
  }
  void addRow(const StoredRow& row, int column, double value, double lower, double upper) {
    addRow(row.count, row.indices, row.elements, column, value, lower, upper);
  }
  int columns() const { return static_cast<int>(columnLower_.size()); }
  int rows() const { return static_cast<int>(rowLower_.size()); }
  // Adds the columns (without entries), then the rows, to the solver's model.
  void loadInto(OsiClpSolverInterface& solver) const;

 private:
  std::vector<double> columnLower_, columnUpper_, cost_;
  std::vector<int> rowStarts_{0};
  std::vector<int> rowIndices_;
  std::vector<double> rowElements_, rowLower_, rowUpper_;
};

}  // namespace qx::opt
