/*
 * Builds Latin hypercube designs: for n points each variable's range is cut into n cells, and the
 * points take the cells in a shuffled order, one each. Points are first made in cell units, a
 * coordinate being a cell index plus an offset within the cell, either 0.5 or a uniform draw.
 * getPoints gets them from getShuffle, moves integer variables onto whole values while still in
 * cell units, then scales to the bounds, looks up categories and hands the table to
 * keepUniquePoints. getSequential makes points in the same units, but one at a time, by distance
 * from those already placed. A single engine supplies the draws, so their order decides which
 * design a seed gives.
 */
#include "anvil/doe/techniques/LatinHypercube.h"

#include <algorithm>
#include <boost/format.hpp>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <string>

#include "anvil/doe/options/Options.h"
#include "anvil/doe/framework/RangeMap.h"
#include "anvil/doe/techniques/DesignInputs.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

namespace qv {
namespace k4core {
namespace qxdoe {

namespace ex = qv::toolbox::exception;
namespace par = qv::toolbox::parallel;

bool LHSDoe::anyVarying() const {
  for (const auto& b : bounds())
    if (!isFrozen(b.first, b.second)) return true;
  return false;
}

// The bounds with integerRange applied to integer variables that are neither categorical nor
// frozen. Variables past the end of the kinds list keep their plain bounds. fitIntegerVariables
// and mapToDesignSpace must work from this same box, since the first picks positions that the
// second's scaling turns into whole steps.
BoxDefinition LHSDoe::effectiveBounds() const {
  BoxDefinition box = bounds();
  const std::vector<VariableType> kinds = option::InternalVariablesType2.read(options());
  const CategoricalMap categories = option::InternalCategoricalVariables.readAndValidate(options());
  for (std::size_t k = 0; k < box.size() && k < kinds.size(); ++k) {
    if (kinds[k] != VariableType::Integer || categories.count(static_cast<int64_t>(k))) continue;
    if (isFrozen(box[k].first, box[k].second)) continue;
    box[k] = integerRange(box[k].first, box[k].second, k);
  }
  return box;
}

PointTablePtr LHSDoe::getPoints(IdleLoop* idle) {
  const uint64_t n = sampleSize();
  // With an idle loop only the point count is reported and no design is built. When every variable
  // is frozen all points would coincide, so the count is then at most 1.
  if (idle) {
    idle->nDoe = anyVarying() ? n : std::min<uint64_t>(n, 1);
    return nullptr;
  }
  // Any setting other than Off draws random offsets within the cells; Off puts points at cell
  // centres.
  const bool smooth = option::InternalLHS_smooth.readAndValidate(option::InternalLHS_smooth.readValue(options())) !=
                      toolbox::options::OptionAutoBool::Off;
  const uint32_t given = option::InternalSeed.readAndValidate(options());
  const uint32_t seed = seedOrRandom(given);
  log(0, (given != 0 ? "Initializing LHS DoE with custom seed " : "Initializing LHS DoE with random seed ") +
             std::to_string(seed));
  Engine engine(seed);
  log(1, "Generating raw points started");
  PointTablePtr design(new PointTable(getShuffle(engine, smooth)));
  // Must come before the mapping: it reads the coordinates as cell units from 0 to n.
  fitIntegerVariables(*design);
  mapToDesignSpace(*design, true);
  // Rounding and category lookup can make distinct points equal, so uniqueness is settled only
  // after the mapping.
  PointTablePtr result = keepUniquePoints(std::move(design), false);
  log(1, "LHS generation complete!");
  return result;
}

namespace {
// Designs of at least this many points are generated on the worker pool, the offsets in
// runs of kOffsetRows points.
constexpr std::size_t kParallelRows = std::size_t(1) << 16;
constexpr std::size_t kOffsetRows = 8192;
}  // namespace

// Returns n points in cell units, row by row. Both branches below use the engine's draws in the
// same order, all the shuffles first and then the offsets, so the size threshold changes speed and
// not the design. A change to the draws of one branch has to be made in the other.
PointTable LHSDoe::getShuffle(Engine& engine, bool smooth) {
  const uint64_t n = sampleSize();
  const std::size_t d = dimension();
  if (n == 0) QV_THROW(ex::InvalidProblem() << ex::ErrMessage("Not enough points for LHS design"));
  // The cell indices of every variable are kept column by column (the counts are 32-bit),
  // and go into the row-major table in one pass with the in-cell offsets, drawn point by
  // point, variable by variable.
  const std::size_t rows = static_cast<std::size_t>(n);
  // Written in full before it is read, so left unset.
  BlockArray<uint32_t> columns(rows * d);
  PointTable design(d);
  // No variables also goes this way, so the code below can rely on d being at least 1.
  if (rows < kParallelRows || d == 0) {
    std::vector<uint32_t> index(rows);
    std::iota(index.begin(), index.end(), uint32_t(0));
    for (std::size_t k = 0; k < d; ++k) {
      // The index is not reset between variables: each shuffle starts from the order the previous
      // one left. The parallel branch has to reproduce this chaining.
      shuffleInPlace(engine, index.data(), index.size());
      std::copy(index.begin(), index.end(), columns.get() + k * rows);
      stopUnless(observe(static_cast<double>(k + 1) / static_cast<double>(d)));
    }
    design.reserve(rows);
    for (std::size_t i = 0; i < rows; ++i) {
      double* p = design.appendRow();
      for (std::size_t k = 0; k < d; ++k)
        p[k] = static_cast<double>(columns[k * rows + i]) + (smooth ? uniform53(engine) : 0.5);
    }
    return design;
  }
  // The same draws on the worker pool. The engine's state at the start of every variable's
  // shuffle is found in order, passing over the draws without the shuffles; each variable
  // then shuffles the identity from its own state, and since a shuffle moves positions
  // whatever they hold, variable k's indices are variable k - 1's taken in the order of
  // its shuffled identity.
  std::vector<Engine> shuffleStarts;
  shuffleStarts.reserve(d);
  for (std::size_t k = 0; k < d; ++k) {
    shuffleStarts.push_back(engine);
    // Must consume exactly the draws shuffleInPlace would for this many rows; otherwise later
    // variables and the offsets would start from the wrong state.
    skipShuffle(engine, rows);
    stopUnless(observe(static_cast<double>(k + 1) / static_cast<double>(d)));
  }
  // Meanwhile the offsets' runs of rows get the engine's state at their first draw (two
  // draws per coordinate).
  const std::size_t runs = (rows + kOffsetRows - 1) / kOffsetRows;
  std::vector<Engine> runStarts;
  par::TaskList tasks;
  tasks.reserve(d + 1);
  if (smooth) {
    // The engine now stands at the first offset draw. This is the only task that touches it, as
    // the column tasks work on copies. For 70000 rows there are 9 runs, the last one of 70000 -
    // 65536 = 4464 rows, hence the min in the discard.
    tasks.emplace_back([&] {
      runStarts.reserve(runs);
      for (std::size_t r = 0; r < runs; ++r) {
        runStarts.push_back(engine);
        engine.discard(2ull * d * (std::min(rows, (r + 1) * kOffsetRows) - r * kOffsetRows));
      }
    });
  }
  for (std::size_t k = 0; k < d; ++k) {
    // k is captured by value because the tasks run only after this loop has ended.
    tasks.emplace_back([&, k] {
      uint32_t* column = columns.get() + k * rows;
      std::iota(column, column + rows, uint32_t(0));
      Engine own = shuffleStarts[k];
      shuffleInPlace(own, column, rows);
    });
  }
  par::invoke(par::Default, tasks);
  const auto count = static_cast<int64_t>(rows);
  // Variables go strictly in order, since column k needs column k - 1 already in its final form;
  // column 0 is final as shuffled. Within a column the rows are independent and can be split among
  // threads.
  for (std::size_t k = 1; k < d; ++k) {
    const uint32_t* previous = columns.get() + (k - 1) * rows;
    uint32_t* column = columns.get() + k * rows;
    par::parallelFor(
        count,
        [&](int64_t begin, int64_t end) {
          // With previous = {2, 0, 1} and a shuffled identity of {1, 2, 0}, the column becomes {0,
          // 1, 2}.
          for (int64_t i = begin; i < end; ++i) column[i] = previous[column[i]];
        },
        par::planChunkedParFor(count, 4, static_cast<int64_t>(kOffsetRows) * 8));
  }
  double* table = design.appendRows(rows);
  par::parallelFor(
      static_cast<int64_t>(runs),
      [&](int64_t begin, int64_t end) {
        for (auto r = static_cast<std::size_t>(begin); r < static_cast<std::size_t>(end); ++r) {
          const std::size_t stop = std::min(rows, (r + 1) * kOffsetRows);
          if (!smooth) {
            for (std::size_t i = r * kOffsetRows; i < stop; ++i)
              for (std::size_t k = 0; k < d; ++k) table[i * d + k] = static_cast<double>(columns[k * rows + i]) + 0.5;
            continue;
          }
          // The draws of kDrawRows rows at a time, two per coordinate.
          constexpr std::size_t kDrawRows = 32;
          // A copy of the state saved for this run, so runs can be filled in any order and still
          // get the draws the serial loop would give them.
          Engine own = runStarts[r];
          std::vector<uint32_t> draws(2 * d * kDrawRows);
          for (std::size_t i0 = r * kOffsetRows; i0 < stop; i0 += kDrawRows) {
            // The last block of a run may be shorter, and only its own draws are taken.
            const std::size_t m = std::min(kDrawRows, stop - i0);
            own.fill(draws.data(), 2 * d * m);
            for (std::size_t i = i0; i < i0 + m; ++i) {
              const uint32_t* u = draws.data() + 2 * d * (i - i0);
              for (std::size_t k = 0; k < d; ++k)
                table[i * d + k] = static_cast<double>(columns[k * rows + i]) + uniform53(u[2 * k], u[2 * k + 1]);
            }
          }
        }
      },
      par::planChunkedParFor(static_cast<int64_t>(runs), static_cast<int64_t>(kOffsetRows * d * 8), 1));
  return design;
}

// Moves each integer variable's cell-unit coordinate to a position that scaling will put a whole
// number L of units above the lower bound. L is chosen to lie in the point's own cell where cells
// are wider than a unit, and nearest the cell's middle where they are narrower. Such a position is
// L * n / r, with r the width of the range.
void LHSDoe::fitIntegerVariables(PointTable& design) const {
  const std::vector<VariableType> kinds = option::InternalVariablesType2.read(options());
  if (kinds.empty() || design.empty()) return;
  const BoxDefinition box = effectiveBounds();
  const double n = static_cast<double>(design.size());
  // Just under n, so that a point at the upper end, where L equals r, still lies inside the last
  // cell.
  const double top = n * (1.0 - std::ldexp(1.0, -52));
  for (std::size_t k = 0; k < kinds.size() && k < box.size(); ++k) {
    if (kinds[k] != VariableType::Integer) continue;
    const double r = box[k].second - box[k].first;
    // Catches a zero width, as for a frozen variable, and widths so small that r / n would not
    // exceed the smallest normal double. It also keeps the division by r below away from zero.
    if (n * std::ldexp(1.0, -1022) >= r) {
      for (auto p : design) p[k] = 0.0;
      continue;
    }
    // Cells this wide hold many whole values each; rounding after the mapping keeps a
    // value in its cell, and the products below could overflow.
    if (!(r <= std::numeric_limits<double>::max() / (2 * n))) continue;
    const double c = r / n;
    for (auto p : design) {
      const double x = p[k];
      // One unit per cell: the cell index is already the whole number, and L * n / r would be L
      // itself.
      if (c == 1.0) {
        p[k] = std::floor(x);
        continue;
      }
      const double g = std::floor(x);
      const double l = std::round(x * c);
      double L = l;
      // Cell g spans g * c to (g + 1) * c units, and rounding may leave it at either end. With n =
      // 4 and r = 10, c is 2.5; x = 1.9 gives 4.75, rounded to 5, which belongs to cell 2, so L
      // becomes 4 and the position 1.6, back in cell 1.
      if (c > 1.0) {
        if (g * c > l) L = l + 1;
        if (l >= (g + 1) * c) L = L - 1;
      } else {
        // The two tests compare the cell's middle with l + 0.5 and l - 0.5, so L is the whole
        // number nearest the middle, the lower one on a tie, wherever x lies in the cell. With n =
        // 10 and r = 4, c is 0.4; x = 1.1 gives 0.44 and l = 0, but 0.4 - 0 > 1 - 0.8, so L
        // becomes 1 and the position 2.5.
        if (g * c - l > l + 1 - (g + 1) * c) L = l + 1;
        if (l - (g + 1) * c >= g * c + 1 - l) L = L - 1;
      }
      p[k] = std::min(L * n / r, top);
    }
  }
}

// Turns cell units into design values in place. With scale false the coordinates are taken as
// already scaled, and only the category lookup and the integer rounding are done.
void LHSDoe::mapToDesignSpace(PointTable& design, bool scale) const {
  BoxDefinition box = effectiveBounds();
  const CategoricalMap categories = option::InternalCategoricalVariables.readAndValidate(options());
  const std::vector<VariableType> kinds = option::InternalVariablesType2.read(options());
  const std::size_t d = dimension();
  const uint64_t n = design.size();
  // A categorical variable is scaled to 0 .. m instead of its bounds, so that truncation later
  // gives an index into its m values. With fewer points than values some values cannot appear,
  // which is logged but not refused.
  for (const auto& entry : categories) {
    const std::size_t m = entry.second.size();
    if (n < m)
      log(2, "Number of points to generate is less than number of values for categorical variable with index " +
                 std::to_string(entry.first) + ".");
    if (entry.first >= 0 && static_cast<std::size_t>(entry.first) < box.size())
      box[static_cast<std::size_t>(entry.first)] = {0.0, static_cast<double>(m)};
  }
  if (scale && d >= 1) {
    std::vector<RangeMap> cells;
    cells.reserve(d);
    for (std::size_t k = 0; k < d; ++k) cells.emplace_back(box[k].first, box[k].second, static_cast<double>(n));
    // Coordinate by coordinate, so a large design is scaled on the worker pool.
    double* table = design.data();
    par::parallelFor(
        static_cast<int64_t>(n),
        [&](int64_t begin, int64_t end) {
          for (auto i = static_cast<std::size_t>(begin); i < static_cast<std::size_t>(end); ++i)
            for (std::size_t k = 0; k < d; ++k) table[i * d + k] = cells[k].at(table[i * d + k]);
        },
        par::planChunkedParFor(static_cast<int64_t>(n), static_cast<int64_t>(4 * d), 16384));
  }
  // Categorical variables are left out, since rounding would alter the category values just looked
  // up.
  std::vector<std::size_t> integers;
  for (std::size_t k = 0; k < kinds.size() && k < d; ++k)
    if (kinds[k] == VariableType::Integer && !categories.count(static_cast<int64_t>(k))) integers.push_back(k);
  constexpr std::size_t kBlock = 256;
  // Each value depends only on itself, so the block size does not affect the result.
  for (std::size_t start = 0; start < design.size(); start += kBlock) {
    const std::size_t end = std::min<std::size_t>(design.size(), start + kBlock);
    for (const auto& entry : categories) {
      const std::size_t k = static_cast<std::size_t>(entry.first);
      // A negative index becomes a huge unsigned number in the cast above and is skipped here too.
      if (k >= d) continue;
      const int64_t last = static_cast<int64_t>(entry.second.size()) - 1;
      for (std::size_t i = start; i < end; ++i) {
        // Truncation picks the value and the clamp covers the ends: with three values, 2.7 gives
        // index 2, and so does exactly 3.0.
        const int64_t cell = static_cast<int64_t>(design[i][k]);
        design[i][k] = entry.second[static_cast<std::size_t>(std::max<int64_t>(0, std::min(cell, last)))];
      }
    }
    for (std::size_t k : integers)
      for (std::size_t i = start; i < end; ++i) design[i][k] = std::round(design[i][k]);
  }
}

// Greedy construction in cell units. Point h takes cell h of the last variable; for the others, up
// to trials combinations of unused cells are tried and the one whose nearest placed point is
// farthest away is kept. Needs at least two variables and two points.
PointTable LHSDoe::getSequential(Engine& engine, unsigned trials, bool smooth) {
  const std::size_t d = dimension();
  const uint64_t n = sampleSize();
  if (d < 2) QV_THROW(ex::InvalidProblem() << ex::ErrMessage("Need 2 or more variables for LHS design"));
  if (n < 2) QV_THROW(ex::InvalidProblem() << ex::ErrMessage("Not enough points for LHS design"));
  const double period = static_cast<double>(n);
  std::vector<std::vector<uint64_t>> freeCells(d - 1, std::vector<uint64_t>(static_cast<std::size_t>(n)));
  for (auto& cells : freeCells) std::iota(cells.begin(), cells.end(), uint64_t(0));
  std::vector<double> offset(d, 0.5);
  PointTable design(d);
  design.reserve(static_cast<std::size_t>(n));
  std::vector<double> candidates;        // q rows of d coordinates
  std::vector<uint64_t> candidateCells;  // q rows of d - 1 cells
  std::vector<double> scores;
  for (uint64_t h = 0; h < n; ++h) {
    stopUnless(observe(static_cast<double>(h + 1) / period));
    // The number of cells still unused in every list of freeCells, as each step removes one from
    // each.
    const uint64_t f = n - h;
    uint64_t q = trials;
    // No more candidates than there are combinations, f^(d - 1). Comparing logarithms first means
    // the power is computed only when it is below trials and cannot overflow. With trials = 100, f
    // = 4 and d = 3, q becomes 16.
    if (std::log(static_cast<double>(trials)) > std::log(static_cast<double>(f)) * static_cast<double>(d - 1))
      q = static_cast<uint64_t>(std::pow(static_cast<double>(f), static_cast<double>(d - 1)));
    // The first point has nothing to be compared with, and zero trials must still yield one
    // candidate.
    if (h == 0 || q == 0) q = 1;
    // All candidates of a step share one offset, so they differ only in their cells.
    if (smooth)
      for (std::size_t k = 0; k < d; ++k) offset[k] = uniform53(engine);
    candidates.assign(static_cast<std::size_t>(q * d), 0.0);
    candidateCells.assign(static_cast<std::size_t>(q * (d - 1)), 0);
    for (uint64_t i = 0; i < q; ++i) {
      const uint64_t j = i % f;
      // Each group of f candidates uses every free cell of a variable at most once; a new shuffle
      // then gives new pairings. With f = 4 and q = 16 the shuffles come at i = 0, 4, 8 and 12.
      // With two variables q does not exceed f, so one shuffle is enough.
      if (j == 0 && (i == 0 || d > 2))
        for (auto& cells : freeCells) shuffleInPlace(engine, cells.data(), f);
      double* c = &candidates[static_cast<std::size_t>(i * d)];
      for (std::size_t k = 0; k + 1 < d; ++k) {
        const uint64_t cell = freeCells[k][static_cast<std::size_t>(j)];
        candidateCells[static_cast<std::size_t>(i * (d - 1) + k)] = cell;
        c[k] = static_cast<double>(cell) + offset[k];
      }
      c[d - 1] = static_cast<double>(h) + offset[d - 1];
    }
    uint64_t best = 0;
    if (q > 1) {
      scores.assign(static_cast<std::size_t>(q), 0.0);
      const int64_t cost = 4 * static_cast<int64_t>(design.size()) * static_cast<int64_t>(d);
      par::parallelFor(
          static_cast<int64_t>(q),
          [&](int64_t begin, int64_t end) {
            for (int64_t i = begin; i < end; ++i) {
              const double* c = &candidates[static_cast<std::size_t>(i) * d];
              double nearest = std::numeric_limits<double>::infinity();
              for (auto p : design) {
                double s = 0.0;
                for (std::size_t k = 0; k < d; ++k) {
                  const double delta = std::fabs(c[k] - p[k]);
                  // Distance wraps around, as if opposite faces of the cube touched: with n = 10,
                  // coordinates 0.5 and 9.5 are 1 apart, not 9.
                  const double wrap = std::min(delta, std::max(period - delta, 0.0));
                  s += wrap * wrap;
                }
                nearest = std::min(nearest, s);
              }
              // Each candidate writes only its own slot, so threads need no lock. Scores are
              // squared distances, which rank the same as distances.
              scores[static_cast<std::size_t>(i)] = nearest;
            }
          },
          par::planStaticParFor(static_cast<int64_t>(q), cost));
      // Picked serially with a strict comparison, so a tie goes to the earliest candidate
      // regardless of thread timing.
      for (uint64_t i = 1; i < q; ++i)
        if (scores[static_cast<std::size_t>(i)] > scores[static_cast<std::size_t>(best)]) best = i;
    }
    const double* chosen = &candidates[static_cast<std::size_t>(best * d)];
    design.appendRow(chosen);
    for (std::size_t k = 0; k + 1 < d; ++k) {
      auto& cells = freeCells[k];
      const uint64_t cell = candidateCells[static_cast<std::size_t>(best * (d - 1) + k)];
      // Found by value, since later shuffles may have moved the cell from where the candidate took
      // it. It is present, as shuffles only reorder the list. Removing it keeps each cell to one
      // point.
      cells.erase(std::find(cells.begin(), cells.end(), cell));
    }
  }
  return design;
}

namespace {
// The initializer runs during static initialization and adds the creator for TechniqueType::LHS to
// the factory; the constant itself is not read.
[[maybe_unused]] const bool kRegistered = TechniqueFactory::add(
    TechniqueType::LHS, [](const TechniqueArguments&) { return std::unique_ptr<Technique>(new LHSDoe()); });
}  // namespace

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
