/*
 * Scores how well an optimizer suits a problem type from one constant table: suitability turns the
 * two enumeration values into a row and a column, and suitableTypesCount calls it for one
 * optimizer type after another and counts the positive scores.
 */
#include "opt/solverapi/OptimizerTypes.h"

#include "opt/common/OptException.h"

#include <string>

namespace qx::opt {

namespace {

// Rows: optimizer types in value order; columns: UNLP, NLP, CSP, lMOP, gMOP.
constexpr int kSuitability[17][5] = {
    {0, 6, 0, 0, 0},  // QPsolver
    {0, 6, 0, 0, 0},  // SQPSolver
    {0, 6, 0, 0, 0},  // SQ2P
    {6, 6, 0, 0, 0},  // FeasibleDirections
    {0, 6, 0, 0, 0},  // MethodOfMultipliers
    {6, 0, 0, 0, 0},  // NonlinearCG
    {5, 0, 0, 0, 0},  // Powell
    {4, 0, 0, 0, 0},  // NonlinearSimplex
    {0, 0, 4, 0, 0},  // CSPviaNLP
    {0, 0, 4, 0, 0},  // CSPviaUNLP
    {5, 0, 0, 0, 0},  // IntSA
    {0, 0, 0, 6, 0},  // MOPDescent
    {0, 0, 0, 0, 6},  // MOPOptimizer
    {6, 6, 4, 0, 0},  // MultiStartPI
    {3, 5, 0, 0, 0},  // RandomLinkage
    {6, 6, 4, 0, 0},  // MINLPSolver
    {6, 6, 4, 0, 0},  // MILPSolver
};

}  // namespace

int OptimizerFactoryTypes::suitability(const EnumWrapper<OptimizerTypeEnum>& optimizer,
                                       const EnumWrapper<OptimizationProblemTypeEnum>& problem) {
  const int column = static_cast<int>(problem.value());
  // An enumeration variable can hold a value cast from any integer, so each index is checked
  // before the table is read.
  if (column < 0 || column >= 5)
    throw Exception("Invalid type (" + std::string(problem.toString()) + ") of optimization problem");
  const int row = static_cast<int>(optimizer.value());
  if (row < 0 || row >= 17) throw Exception("Invalid type (" + std::string(optimizer.toString()) + ") of optimizer");
  // For example, Powell has value 6 and UNLP is column 0, so the score is 5.
  return kSuitability[row][column];
}

int OptimizerFactoryTypes::suitableTypesCount(const EnumWrapper<OptimizationProblemTypeEnum>& problem) {
  int count = 0;
  // The bound comes from the wrapper, not from the table: a new optimizer type needs its own row,
  // or suitability throws here.
  for (int type = 0; type < static_cast<int>(EnumWrapper<OptimizerTypeEnum>::size()); ++type)
    if (suitability(static_cast<OptimizerTypeEnum>(type), problem) > 0) ++count;
  return count;
}

}  // namespace qx::opt
