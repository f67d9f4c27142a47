#include "opt/descent/ClpStatus.h"

#include <coin/CoinPackedMatrix.hpp>
#include <coin/CoinPackedVector.hpp>
#include <coin/OsiClpSolverInterface.hpp>
#include <gtest/gtest.h>

#include <string>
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
  const std::vector<Column> columns = {
      {0.0, 3.0, 1.0}, {-inf, inf, 0.0}, {-1.0, 2.0, -0.5}, {0.25, 0.25, 3.0}, {0.0, inf, 0.0}, {-4.0, 0.0, 2.0}};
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

}  // namespace
}  // namespace qx::opt
