#include "opt/descent/ClpStatus.h"

#include "opt/adapter/AdapterTypes.h"

#include <coin/CoinPackedMatrix.hpp>
#include <coin/CoinPackedVector.hpp>
#include <coin/OsiClpSolverInterface.hpp>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qx::opt {
namespace {

struct Row {
  std::vector<int> columns;
  std::vector<double> values;
  double lower;
  double upper;
};

struct Column {
  double lower;
  double upper;
  double cost;
};

CoinPackedVector packed(const Row& row) {
  CoinPackedVector out;
  for (size_t k = 0; k < row.columns.size(); ++k) out.insert(row.columns[k], row.values[k]);
  return out;
}

std::vector<double> copy(const double* values, int count) { return std::vector<double>(values, values + count); }

// Everything of a model that its solve reads, row by row.
struct Model {
  std::vector<double> columnLower, columnUpper, cost, rowLower, rowUpper;
  std::vector<std::vector<std::pair<int, double>>> rows;
  bool operator==(const Model& other) const {
    return columnLower == other.columnLower && columnUpper == other.columnUpper && cost == other.cost &&
           rowLower == other.rowLower && rowUpper == other.rowUpper && rows == other.rows;
  }
};

Model modelOf(const OsiClpSolverInterface& solver) {
  Model m;
  const int n = solver.getNumCols(), r = solver.getNumRows();
  m.columnLower = copy(solver.getColLower(), n);
  m.columnUpper = copy(solver.getColUpper(), n);
  m.cost = copy(solver.getObjCoefficients(), n);
  m.rowLower = copy(solver.getRowLower(), r);
  m.rowUpper = copy(solver.getRowUpper(), r);
  const CoinPackedMatrix& byRow = *solver.getMatrixByRow();
  for (int i = 0; i < r; ++i) {
    const CoinShallowPackedVector row = byRow.getVector(i);
    std::vector<std::pair<int, double>> entries;
    for (int k = 0; k < row.getNumElements(); ++k) entries.emplace_back(row.getIndices()[k], row.getElements()[k]);
    m.rows.push_back(entries);
  }
  return m;
}

// A program handed over in one batch of columns and one of rows ends as the same model as
// the one built by single additions, and its solve gives the same solution to the last bit:
// free, one-sided, fixed and boxed columns and rows, stored zeros, rows with an extra entry
// after their own, and columns that no row uses.
TEST(ClpProgram, LoadsTheModelOfSingleAdditions) {
  const double inf = OsiClpSolverInterface().getInfinity();
  const std::vector<Column> columns = {{0.0, 3.0, 1.0},   {-inf, inf, 0.0}, {-1.0, 2.0, -0.5},
                                       {0.25, 0.25, 3.0}, {0.0, inf, 0.0},  {-4.0, 0.0, 2.0}};
  const std::vector<Row> rows = {{{0, 1, 2}, {1.0, -1.0, 0.5}, -inf, 4.0},
                                 {{1, 3}, {2.0, 0.0}, 1.0, inf},
                                 {{0, 2, 5}, {1.0, 1.0, 1.0}, 1.0, 1.0},
                                 {{}, {}, -inf, inf},
                                 {{2, 1, 0}, {3.0, 1e-3, -2.0}, -5.0, 5.0}};
  // Row 1 and row 4 take one more entry through the second form.
  const int extraColumn = 5;
  const std::vector<double> extra = {0.0, -1.0, 0.0, 0.0, 1.0};

  OsiClpSolverInterface single(pristineClpSolverWithoutPresolve());
  single.messageHandler()->setLogLevel(0);
  for (const Column& c : columns) single.addCol(CoinPackedVector(), c.lower, c.upper, c.cost);
  for (size_t i = 0; i < rows.size(); ++i) {
    CoinPackedVector row = packed(rows[i]);
    if (extra[i] != 0.0) row.insert(extraColumn, extra[i]);
    single.addRow(row, rows[i].lower, rows[i].upper);
  }

  ClpProgram program;
  for (size_t j = 0; j < columns.size(); ++j)
    EXPECT_EQ(program.addColumn(columns[j].lower, columns[j].upper, columns[j].cost), static_cast<int>(j));
  for (size_t i = 0; i < rows.size(); ++i) {
    if (extra[i] != 0.0) {
      program.addRow(packed(rows[i]), extraColumn, extra[i], rows[i].lower, rows[i].upper);
    } else {
      program.addRow(packed(rows[i]), rows[i].lower, rows[i].upper);
    }
  }
  EXPECT_EQ(program.columns(), static_cast<int>(columns.size()));
  EXPECT_EQ(program.rows(), static_cast<int>(rows.size()));
  OsiClpSolverInterface batch(pristineClpSolverWithoutPresolve());
  batch.messageHandler()->setLogLevel(0);
  program.loadInto(batch);

  const Model expected = modelOf(single);
  EXPECT_TRUE(modelOf(batch) == expected);
  // The row with the extra entry keeps its own entries first (row 4: columns 2, 1, 0, 5).
  ASSERT_EQ(expected.rows[4].size(), 4u);
  EXPECT_EQ(expected.rows[4][3].first, extraColumn);

  single.initialSolve();
  batch.initialSolve();
  ASSERT_TRUE(single.isProvenOptimal());
  ASSERT_TRUE(batch.isProvenOptimal());
  EXPECT_EQ(batch.getObjValue(), single.getObjValue());
  EXPECT_EQ(copy(batch.getColSolution(), batch.getNumCols()), copy(single.getColSolution(), single.getNumCols()));
  EXPECT_EQ(copy(batch.getRowPrice(), batch.getNumRows()), copy(single.getRowPrice(), single.getNumRows()));
}

TEST(ClpProgram, EmptyProgramsAndColumnEdits) {
  OsiClpSolverInterface solver(pristineClpSolverWithoutPresolve());
  solver.messageHandler()->setLogLevel(0);
  ClpProgram().loadInto(solver);
  EXPECT_EQ(solver.getNumCols(), 0);
  EXPECT_EQ(solver.getNumRows(), 0);

  // Columns alone, one lower bound changed after it was added.
  ClpProgram program;
  program.addColumn(-1.0, 1.0, 1.0);
  program.addColumn(-2.0, 2.0, -1.0);
  program.setColumnLower(0, 0.5);
  program.loadInto(solver);
  ASSERT_EQ(solver.getNumCols(), 2);
  EXPECT_EQ(solver.getNumRows(), 0);
  EXPECT_EQ(solver.getColLower()[0], 0.5);
  EXPECT_EQ(solver.getColLower()[1], -2.0);
  solver.initialSolve();
  ASSERT_TRUE(solver.isProvenOptimal());
  EXPECT_EQ(solver.getColSolution()[0], 0.5);
  EXPECT_EQ(solver.getColSolution()[1], 2.0);
  EXPECT_EQ(solver.getObjValue(), -1.5);
}

// min z over d in [-1, 1]² × [0, 1], z free, with 2 d0 + 2 d1 + e d2 - z <= 0 and
// d0 + d1 + 2 d2 <= 0: the optimum is z = -4 at d = (-1, -1, 0) for every small e. With
// e = 2^-49, a gradient entry left over from cancellation, Clp's scaled solve stops at once
// at z = 0 and calls it optimal (the unscaled program keeps a dual infeasibility); the
// check solves the program again without scaling. Without that entry one solve is enough.
TEST(ClpProgram, AnOptimumOnlyWhenScaledIsSolvedAgainUnscaled) {
  for (const double e : {1.7763568394002505e-15, 0.0}) {
    OsiClpSolverInterface solver(pristineClpSolverWithoutPresolve());
    solver.messageHandler()->setLogLevel(0);
    const double inf = solver.getInfinity();
    ClpProgram program;
    program.addColumn(-1.0, 1.0, 0.0);
    program.addColumn(-1.0, 1.0, 0.0);
    program.addColumn(0.0, 1.0, 0.0);
    program.addColumn(-inf, inf, 1.0);
    const int columns[3] = {0, 1, 2};
    const double gradient[3] = {2.0, 2.0, e}, constraint[3] = {1.0, 1.0, 2.0};
    program.addRow(3, columns, gradient, 3, -1.0, -inf, 0.0);
    program.addRow(3, columns, constraint, -inf, 0.0);
    program.loadInto(solver);
    solver.initialSolve();
    ASSERT_TRUE(provenOptimal(solver)) << e;
    EXPECT_EQ(solver.getColSolution()[3], -4.0) << e;
    EXPECT_EQ(solver.getColSolution()[0], -1.0) << e;
    EXPECT_EQ(solver.getColSolution()[1], -1.0) << e;
    EXPECT_EQ(solver.getColSolution()[2], 0.0) << e;
  }
}

// The rows a program takes from a sparse matrix are the matrix's stored entries in storage
// order, explicit zeros included, whether the matrix is compressed or still has the free
// room that entry-by-entry insertion leaves behind each row; the array forms with and
// without the extra entry build the same rows as the packed-vector forms.
TEST(ClpProgram, TakesTheStoredEntriesOfMatrixRows) {
  GradientMatrix loose(4, 5);
  loose.reserve(Eigen::VectorXi::Constant(4, 3));
  loose.insert(0, 3) = 2.0;
  loose.insert(0, 1) = -1.0;
  loose.insert(2, 0) = 0.0;  // an explicit zero stays
  loose.insert(2, 4) = 7.5;
  loose.insert(3, 2) = 1e-300;
  ASSERT_FALSE(loose.isCompressed());
  GradientMatrix tight = loose;
  tight.makeCompressed();
  const double inf = OsiClpSolverInterface().getInfinity();
  struct Case {
    const char* name;
    const GradientMatrix* matrix;
  };
  for (const Case& c : {Case{"uncompressed", &loose}, Case{"compressed", &tight}}) {
    const GradientMatrix& m = *c.matrix;
    ClpProgram program, packedProgram;
    for (int j = 0; j < 6; ++j) {
      program.addColumn(-1.0, 1.0, 1.0);
      packedProgram.addColumn(-1.0, 1.0, 1.0);
    }
    std::vector<std::vector<std::pair<int, double>>> expected;
    for (Eigen::Index r = 0; r < m.rows(); ++r) {
      CoinPackedVector row(false);
      std::vector<std::pair<int, double>> entries;
      for (GradientMatrix::InnerIterator it(m, r); it; ++it) {
        row.insert(static_cast<int>(it.col()), it.value());
        entries.emplace_back(static_cast<int>(it.col()), it.value());
      }
      const bool extra = r % 2 == 1;
      if (extra) {
        program.addRow(storedRow(m, r), 5, -1.0, -inf, 0.0);
        packedProgram.addRow(row, 5, -1.0, -inf, 0.0);
        entries.emplace_back(5, -1.0);
      } else {
        program.addRow(storedRow(m, r), 0.0, inf);
        packedProgram.addRow(row, 0.0, inf);
      }
      expected.push_back(entries);
    }
    OsiClpSolverInterface solver(pristineClpSolverWithoutPresolve()), packedSolver(pristineClpSolverWithoutPresolve());
    program.loadInto(solver);
    packedProgram.loadInto(packedSolver);
    const Model model = modelOf(solver);
    EXPECT_EQ(model.rows, expected) << c.name;
    EXPECT_TRUE(model == modelOf(packedSolver)) << c.name;
    EXPECT_EQ(model.rows[2], (std::vector<std::pair<int, double>>{{0, 0.0}, {4, 7.5}})) << c.name;
    EXPECT_EQ(model.rows[1], (std::vector<std::pair<int, double>>{{5, -1.0}})) << c.name;
  }
}

}  // namespace
}  // namespace qx::opt
