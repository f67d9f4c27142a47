#pragma once
// Construction of the level array of one near-orthogonal array job: the plain full
// factorial, the full factorial without the points already present, the one-factor design,
// and the general builder, which starts from nested full-factorial blocks (or from the
// job's initial points topped up to such blocks), fills the remaining rows of every column
// with balanced level counts in random order, separates repeated points, and then improves
// each factor in turn against the orthogonality criterion of its prefix: by trying every
// arrangement of its free rows when there are few, by steepest single swaps otherwise.
//
// Every search only exchanges levels between free rows of one column, so the level counts
// of each column never change once the starting array is built and fixed rows never move.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "anvil/doe/random/RandomDraws.h"
#include "anvil/doe/techniques/LevelArrays.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace noa {

// The search budget of one job.
struct SearchSettings {
  uint64_t iterations = 0;        // iteration limit of the swap optimisation of one column
  uint64_t rerollAttempts = 1;    // passes a separation of repeated points may spend
  uint64_t designsCount = 0;      // designs the technique builds for the job (lowered here)
  bool extendIterations = false;  // go on past the limit while every iteration improves
  bool extendRerolls = false;     // go on with an exhausted budget while passes improve
};

// What the construction reads of its technique. The log and observe calls of one
// construction are made one at a time (from worker threads only under a lock).
struct Context {
  std::vector<uint16_t> levels;                      // level count per factor
  bool hashSafe = true;                              // row codes identify rows (the level product fits 64 bits)
  std::function<void(int, const std::string&)> log;  // (level, message)
  std::function<bool(double)> observe;               // progress 0..1; false: stop
  std::size_t factors() const { return levels.size(); }
  void debug(const std::string& message) const {
    if (log) log(0, message);
  }
  bool proceed(double progress) const { return !observe || observe(progress); }
};

// N rows, row r holding the mixed-radix digits of r with factor 0 the fastest digit (rows
// past the product of the level counts repeat the full factorial).
LevelColumns fullFactorialArray(const Context& context, uint64_t runs);
// The points of the full factorial of fullSize points that are not rows of initialPart
// (distinct rows), in increasing order of their row code.
LevelColumns complementFullFactorial(const Context& context, const LevelColumns& initialPart, uint64_t fullSize);
// One factor: the new runs (runs minus the initial ones) that bring the level counts,
// initial runs included, closest to equal, in random order.
LevelColumns oneFactorDesign(const Context& context, uint64_t runs, Engine& engine, const LevelColumns& initialPart);
// The general builder of a job of N runs whose first rows are the initial part (levels,
// possibly empty). Lowers designsCount to at most 1 when no factor needed the swap
// optimisation.
LevelColumns buildNearOrthogonalArray(const Context& context, uint64_t runs, Engine& engine, SearchSettings& settings,
                                      const LevelColumns& initialPart);

// Steps of the builder, exposed for their own tests.
// Per factor the leading rows that the nested full-factorial blocks fill.
std::vector<uint64_t> fullFactorialBlockRows(const Context& context, uint64_t runs);
// The starting array and its fixed rows.
LevelColumns initialArray(const Context& context, uint64_t runs, const LevelColumns& initialPart, Engine& engine,
                          std::vector<uint64_t>& fixedRows);
// Completes rows [fromRow, toRow) of the factors 0 .. prefixLength - 1 to whole copies of
// their full factorial around the combinations in the rows above.
void completeFullFactorialBlocks(const Context& context, std::size_t prefixLength, uint64_t fromRow, uint64_t toRow,
                                 LevelColumns& array);
// Gives repeated rows other free levels where an unused combination exists.
void recodeDuplicateRows(const Context& context, LevelColumns& array, const std::vector<uint64_t>& fixedRows);

// Searches of one column (see NoaSearch.cpp).
// Tries every arrangement of the free rows of column i (2 to 10 of them) and keeps the one
// with the fewest repeated points, then the lowest criterion of its prefix. Always true.
bool bruteforceFactor(const Context& context, std::size_t column, LevelColumns& array,
                      const std::vector<uint64_t>& fixedRows, uint64_t target);
// Makes the rows distinct as far as the reroll budget allows; changes only free rows.
void approximateBalancedDesign(const Context& context, LevelColumns& array, Engine& engine,
                               const std::vector<uint64_t>& fixedRows, const SearchSettings& settings);
// Lowers the criterion of the prefix ending at column c (1 <= c < k) by steepest single
// swaps with restarts; false when the observer asked to stop. Column c ends in its best
// state either way.
bool optimizeFactor(const Context& context, std::size_t column, LevelColumns& array,
                    const std::vector<uint64_t>& fixedRows, Engine& engine, const SearchSettings& settings,
                    uint64_t target);
// One separation run over the columns of order; returns the number of non-distinct rows.
// budget is decreased by one per pass; progress (may be empty) receives the remaining
// budget and returns false to stop.
uint32_t separateDuplicatePoints(const Context& context, uint64_t& budget, const std::vector<std::size_t>& order,
                                 const std::vector<uint64_t>& fixedRows, LevelColumns& array,
                                 const SearchSettings& settings, const std::function<bool(uint64_t)>& progress);
// The change of the criterion of the prefix ending at column c when the levels of rows a
// and b of that column are exchanged is -2 G; returns G.
int64_t swapGain(const Context& context, std::size_t column, const LevelColumns& array, uint64_t a, uint64_t b);

}  // namespace noa
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
