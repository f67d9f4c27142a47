/*
 * Builds level arrays column by column, as whole designs or as a start that the column searches
 * improve. The general path makes a starting array together with fixedRows, the number of leading
 * rows per factor that later steps must leave alone, then separates repeated rows and improves
 * factors 1 to k - 1 in turn. fixedRows never increases from one factor to the next, so the free
 * factors of a row form a suffix of the factor order. Two digit orders are in use: generated full
 * factorials run factor 0 fastest, while row codes run the last factor fastest, and mixing them up
 * would decode a code into the wrong row.
 */
#include "anvil/doe/techniques/NoaConstruction.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "toolbox/parallel/ThreadJobs.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace noa {

namespace {

// Rounds the requested capacity up to a multiple of four entries, so 5 rows ask for 8; the
// column's size does not change.
void reservePadded(Column& column, uint64_t rows) { column.reserve(static_cast<std::size_t>((rows + 3) / 4 * 4)); }

LevelColumns emptyColumns(const Context& context, uint64_t rows) {
  LevelColumns array(context.factors());
  for (Column& column : array) {
    reservePadded(column, rows);
    column.resize(static_cast<std::size_t>(rows), 0);
  }
  return array;
}

// Permutes only the entries from the given row on, which keeps both the fixed rows and the level
// counts. A start at or past the end does nothing.
void shuffleRows(Engine& engine, Column& column, uint64_t from) {
  if (from < column.size()) shuffleInPlace(engine, column.data() + from, column.size() - from);
}

}  // namespace

LevelColumns fullFactorialArray(const Context& context, uint64_t runs) {
  LevelColumns array = emptyColumns(context, runs);
  if (array.empty() || runs == 0) return array;
  const std::vector<uint16_t>& L = context.levels;
  const int64_t n = static_cast<int64_t>(runs);
  // Every row is computed from its own index alone, so the worker ranges write disjoint elements
  // and need no lock. With levels 2 and 3, row 5 gives 5 % 2 = 1, then 2 % 3 = 2.
  toolbox::parallel::parallelFor(
      n,
      [&](int64_t begin, int64_t end) {
        for (int64_t r = begin; r < end; ++r) {
          uint64_t rest = static_cast<uint64_t>(r);
          for (std::size_t j = 0; j < array.size(); ++j) {
            array[j][static_cast<std::size_t>(r)] = static_cast<uint16_t>(rest % L[j]);
            rest /= L[j];
          }
        }
      },
      toolbox::parallel::planStaticParFor(n, 1));
  return array;
}

LevelColumns complementFullFactorial(const Context& context, const LevelColumns& initialPart, uint64_t fullSize) {
  const std::size_t k = context.factors();
  const uint64_t present = rowCount(initialPart);
  std::vector<uint64_t> codes;
  computeRowCodes(initialPart, context.levels, codes);
  // Sorting lets a single cursor follow the increasing code below, instead of a lookup for each
  // candidate.
  std::sort(codes.begin(), codes.end());
  // This count is exact only when the initial rows are distinct: a repeated row would be
  // subtracted twice but skip just one code, and the result would come out short.
  const uint64_t wanted = fullSize > present ? fullSize - present : 0;
  LevelColumns array(k);
  for (Column& column : array) reservePadded(column, wanted);
  std::size_t next = 0;
  for (uint64_t code = 0, written = 0; written < wanted; ++code) {
    if (next < codes.size() && codes[next] == code) {
      while (next < codes.size() && codes[next] == code) ++next;
      continue;
    }
    // Decodes with the last factor as the fastest digit, to match the row codes. With levels 2 and
    // 3, code 4 becomes level 1 of the second factor and level 1 of the first.
    uint64_t rest = code;
    for (std::size_t j = k; j-- > 0;) {
      array[j].push_back(static_cast<uint16_t>(rest % context.levels[j]));
      rest /= context.levels[j];
    }
    ++written;
  }
  return array;
}

LevelColumns oneFactorDesign(const Context& context, uint64_t runs, Engine& engine, const LevelColumns& initialPart) {
  const uint64_t present = rowCount(initialPart);
  uint64_t remaining = runs > present ? runs - present : 0;
  const uint16_t L0 = context.levels.at(0);
  LevelColumns array(1);
  Column& column = array[0];
  reservePadded(column, remaining);
  if (present != 0) {
    std::vector<uint64_t> count(L0, 0);
    for (uint16_t level : initialPart[0]) ++count[level];
    std::vector<uint16_t> order(L0);
    for (uint16_t v = 0; v < L0; ++v) order[v] = v;
    // Rarest level first; the stable sort settles ties by level number, so the outcome is
    // reproducible.
    std::stable_sort(order.begin(), order.end(), [&](uint16_t a, uint16_t b) { return count[a] < count[b]; });
    // Levels the rarest ones up to the count of the next level in the order.
    for (std::size_t i = 1; i < order.size() && remaining > 0; ++i) {
      // Raises all rarer levels to this count before moving on. Counts 5, 1, 3 are visited as 1,
      // 3, 5: level 1 first gains 2, then levels 1 and 2 gain 2 each, leaving all at 5 if enough
      // runs remain.
      const uint64_t h = count[order[i]];
      for (std::size_t e = 0; e < i && remaining > 0; ++e) {
        const uint16_t level = order[e];
        const uint64_t add = std::min(h > count[level] ? h - count[level] : 0, remaining);
        column.insert(column.end(), static_cast<std::size_t>(add), level);
        count[level] += add;
        remaining -= add;
      }
    }
  }
  for (uint16_t v = 0; v < L0 && remaining > 0; ++v) {
    // Dividing by the number of levels still to serve uses up the remainder exactly, since the
    // last level divides by 1. Seven runs over three levels give 2, 2 and 3.
    const uint64_t add = remaining / (L0 - v);
    column.insert(column.end(), static_cast<std::size_t>(add), v);
    remaining -= add;
  }
  shuffleRows(engine, column, 0);
  return array;
}

// Repeatedly takes the longest prefix of factors whose full factorial still fits, books as many
// copies as possible, and goes on with a shorter prefix in the rows left. Levels 2 and 3 with 14
// runs first book 12 rows for both factors, then 2 more for factor 0, giving 14 and 12.
std::vector<uint64_t> fullFactorialBlockRows(const Context& context, uint64_t runs) {
  const std::vector<uint16_t>& L = context.levels;
  const std::size_t k = L.size();
  std::vector<uint64_t> fixed(k, 0);
  if (k == 0) return fixed;
  std::size_t p = k;
  while (p > 1) {
    // The longest prefix whose every sub-prefix still fits a block into its free rows.
    std::size_t i = 0;
    uint64_t product = 1;
    for (std::size_t t = 0; t < p; ++t) {
      // Comparing by division keeps the product at or below runs, so the multiplication cannot
      // overflow.
      if (product > runs / L[t]) break;
      product *= L[t];
      if (runs - fixed[t] < product) break;
      i = t + 1;
    }
    if (i == 0) break;
    uint64_t block = 1;
    for (std::size_t t = 0; t < i; ++t) block *= L[t];
    // After this fewer than one block of rows is free for these factors, so the next pass finds a
    // shorter prefix and the loop ends.
    for (std::size_t t = 0; t < i; ++t) fixed[t] += (runs - fixed[t]) / block * block;
    p = i;
  }
  if (p == 1) fixed[0] += (runs - fixed[0]) / L[0] * L[0];
  return fixed;
}

// Lifts every combination to the count of the most frequent one, then adds further copies up to
// toRow. Two two-level factors with 00, 01, 00 above have counts 2, 1, 0, 0 and need 5 more rows
// to make two whole copies. The result is whole only if toRow is a multiple of the block size with
// room for the lift.
void completeFullFactorialBlocks(const Context& context, std::size_t prefixLength, uint64_t fromRow, uint64_t toRow,
                                 LevelColumns& array) {
  const std::vector<uint16_t>& L = context.levels;
  toRow = std::min(toRow, rowCount(array));
  uint64_t n = 1;
  for (std::size_t j = 0; j < prefixLength; ++j) n *= L[j];
  const std::vector<uint64_t> counts = levelCombinationCounts(prefixLength, fromRow, array, L);
  const uint64_t top = counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
  uint64_t row = fromRow;
  for (uint64_t code = 0; code < counts.size() && row < toRow; ++code) {
    for (uint64_t copy = counts[code]; copy < top && row < toRow; ++copy, ++row) {
      uint64_t rest = code;
      for (std::size_t j = prefixLength; j-- > 0;) {
        array[j][row] = static_cast<uint16_t>(rest % L[j]);
        rest /= L[j];
      }
    }
  }
  if (toRow / n == top) return;
  // The lift ended on a multiple of n, so row % n starts a new copy at its first combination.
  for (; row < toRow; ++row) {
    uint64_t rest = row % n;
    for (std::size_t j = 0; j < prefixLength; ++j) {
      array[j][row] = static_cast<uint16_t>(rest % L[j]);
      rest /= L[j];
    }
  }
}

LevelColumns initialArray(const Context& context, uint64_t runs, const LevelColumns& initialPart, Engine& engine,
                          std::vector<uint64_t>& fixedRows) {
  const std::vector<uint16_t>& L = context.levels;
  const std::size_t k = L.size();
  const uint64_t M = rowCount(initialPart);
  if (M == 0) {
    fixedRows = fullFactorialBlockRows(context, runs);
    LevelColumns array = fullFactorialArray(context, runs);
    for (std::size_t j = 0; j < k; ++j) {
      Column& column = array[j];
      // This factor has no block although the one before it has. With 7 runs and two three-level
      // factors the stride is 6, so levels 0 1 2 0 1 2 0 go to rows 0 6 5 4 3 2 1. The column is
      // not shuffled, and all its rows stay free for the search.
      if (fixedRows[j] == 0 && j > 0 && fixedRows[j - 1] != 0) {
        // Stride placement: level t mod Lj goes to the next free row after a stride of the
        // previous factor's block rows.
        std::vector<char> used(static_cast<std::size_t>(runs), 0);
        uint64_t f = 0;
        for (uint64_t t = 0; t < runs; ++t) {
          while (used[f]) f = (f + 1) % runs;
          column[f] = static_cast<uint16_t>(t % L[j]);
          used[f] = 1;
          f = (f + fixedRows[j - 1]) % runs;
        }
        continue;
      }
      // The fixed row count is a multiple of Lj, so the tail starts at level 0 and the level
      // counts differ by at most one.
      for (uint64_t r = fixedRows[j]; r < runs; ++r) column[r] = static_cast<uint16_t>(r % L[j]);
      shuffleRows(engine, column, fixedRows[j]);
    }
    return array;
  }

  // Initial rows are fixed for every factor; blocks found below can only raise these values. The
  // number of runs must be at least M, or the resize would cut initial rows off.
  fixedRows.assign(k, M);
  LevelColumns array(k);
  // Block record per prefix length: (copies, block size); copies 0 when there is none.
  std::vector<std::pair<uint64_t, uint64_t>> blocks(k + 1, {0, 0});
  for (std::size_t j = 0; j < k; ++j) {
    Column& column = array[j];
    reservePadded(column, runs);
    column.assign(initialPart[j].begin(), initialPart[j].end());
    column.resize(static_cast<std::size_t>(runs), 0);
    const uint16_t Lj = L[j];
    std::vector<uint64_t> hist(Lj, 0);
    for (uint64_t r = 0; r < M; ++r) ++hist[initialPart[j][r]];
    // Rounding up makes the first demand at least as large as the number of free rows, so the loop
    // below only has to take away. For 8 runs, three levels and initial counts 2, 0, 0, the needs
    // 1, 3, 3 shrink to 0, 3, 3 to fill 6 free rows.
    const uint64_t B = (runs + Lj - 1) / Lj;
    std::vector<uint64_t> need(Lj);
    uint64_t total = 0;
    for (uint16_t v = 0; v < Lj; ++v) {
      need[v] = B - std::min(hist[v], B);
      total += need[v];
    }
    const uint64_t free = runs - M;
    for (uint16_t v = 0; total > free; v = static_cast<uint16_t>((v + 1) % Lj)) {
      if (need[v] == 0) continue;
      --need[v];
      --total;
    }
    uint64_t G = kAllOnes;
    // The smallest final level count is the number of whole copies of the level set the column can
    // hold.
    for (uint16_t v = 0; v < Lj; ++v) G = std::min(G, need[v] + hist[v]);
    const uint64_t largestHist = *std::max_element(hist.begin(), hist.end());
    if (j == 0) {
      // The initial rows must fit into the G copies of the block.
      if (fixedRows[0] < Lj * G && largestHist <= G) {
        blocks[1] = {G, Lj};
        fixedRows[0] = Lj * G;
        // The block rows supply G of each level, so only the surplus is left for the free tail.
        for (uint16_t v = 0; v < Lj; ++v) need[v] = need[v] + hist[v] - G;
      }
    } else {
      const auto previous = blocks[j];
      const uint64_t s = previous.second;
      // A factor can have a block only if the previous one does, which keeps the blocks nested and
      // fixedRows non-increasing.
      if (previous.first != 0 && fixedRows[j] < Lj * (G - G % s)) {
        const std::vector<uint64_t> combos = levelCombinationCounts(j + 1, M, array, L);
        const uint64_t sNext = s * Lj;
        // Regroups the rows of the previous blocks into larger ones: 4 copies of size 2 with a
        // three-level factor give 8 / 6 = 1 copy of size 6, in which each level appears twice.
        const uint64_t mNext = previous.first * s / sNext;
        const uint64_t perLevel = mNext * sNext / Lj;
        // An initial combination occurring more than mNext times could not be part of mNext whole
        // copies. The bound also guarantees that the block covers all M initial rows.
        bool fits = mNext != 0 && *std::max_element(combos.begin(), combos.end()) <= mNext;
        for (uint16_t v = 0; v < Lj && fits; ++v) fits = hist[v] <= perLevel && need[v] + hist[v] >= perLevel;
        if (fits) {
          blocks[j + 1] = {mNext, sNext};
          fixedRows[j] = mNext * sNext;
          for (uint16_t v = 0; v < Lj; ++v) need[v] = need[v] + hist[v] - perLevel;
        }
      }
    }
    if (fixedRows[j] < runs) {
      // Rows from M up to the fixed count still hold the placeholder 0 here; the completion loop
      // at the end fills them.
      uint64_t r = fixedRows[j];
      for (uint16_t v = 0; v < Lj; ++v)
        for (uint64_t c = 0; c < need[v] && r < runs; ++c) column[r++] = v;
      shuffleRows(engine, column, fixedRows[j]);
    }
  }
  uint64_t from = M;
  // Longest prefix first: it has the fewest block rows, and each shorter prefix continues below
  // them, counting the rows already completed.
  for (std::size_t p = k; p >= 1; --p) {
    const uint64_t to = fixedRows[p - 1];
    if (from < to) {
      completeFullFactorialBlocks(context, p, from, to, array);
      from = to;
    }
  }
  return array;
}

// Moves a repeated row to the next unused code that differs only in its free factors. Levels are
// assigned here, not exchanged, so the level counts of a column can shift.
void recodeDuplicateRows(const Context& context, LevelColumns& array, const std::vector<uint64_t>& fixedRows) {
  const std::vector<uint16_t>& L = context.levels;
  const std::size_t k = L.size();
  const uint64_t N = rowCount(array);
  if (k == 0 || N == 0) return;
  std::vector<uint64_t> codes;
  computeRowCodes(array, L, codes);
  std::vector<uint32_t> multiplicity = pointMultiplicities(codes, context.hashSafe ? nullptr : &array);
  if (std::all_of(multiplicity.begin(), multiplicity.end(), [](uint32_t m) { return m == 1; })) return;
  std::set<uint64_t> used(codes.begin(), codes.end());
  const uint64_t cap = (uint64_t(1) << 63) - 1;
  // Above this row every factor is fixed, so nothing there could be changed.
  const uint64_t firstRow = *std::min_element(fixedRows.begin(), fixedRows.end());
  for (uint64_t i = firstRow; i < N; ++i) {
    if (multiplicity[i] == 1) continue;
    // The free factors of the row form a suffix of the factor order: the low digits.
    uint64_t l = 1;
    std::size_t firstFree = k;
    for (std::size_t j = k; j-- > 0;) {
      if (fixedRows[j] > i) break;
      firstFree = j;
      if (l >= cap / L[j]) {
        l = cap;
        break;
      }
      l *= L[j];
    }
    const uint64_t start = codes[i];
    uint64_t code = start;
    bool found = false;
    for (;;) {
      // Steps cyclically through the free low digits while the fixed high part stays: with l = 6,
      // code 17 is followed by 12. Returning to the start means no combination is unused, and the
      // row stays repeated; a row without free factors has l = 1 and ends at once.
      code = (code + 1) % l + code - code % l;
      if (code == start) break;
      if (used.count(code)) continue;
      found = true;
      break;
    }
    if (!found) continue;
    // The former twins lose one copy each, so the last of a group drops to 1 and keeps its levels.
    // Without hashSafe, equal codes may belong to different rows, hence the comparison of levels.
    for (uint64_t r = 0; r < N; ++r) {
      if (r == i || codes[r] != start) continue;
      bool same = true;
      if (!context.hashSafe)
        for (std::size_t j = 0; j < k && same; ++j) same = array[j][r] == array[j][i];
      if (same) --multiplicity[r];
    }
    multiplicity[i] = 1;
    used.insert(code);
    codes[i] = code;
    uint64_t w = code % l;
    for (std::size_t j = k; j-- > firstFree;) {
      array[j][i] = static_cast<uint16_t>(w % L[j]);
      w /= L[j];
    }
  }
}

LevelColumns buildNearOrthogonalArray(const Context& context, uint64_t runs, Engine& engine, SearchSettings& settings,
                                      const LevelColumns& initialPart) {
  std::vector<uint64_t> fixedRows;
  LevelColumns array = initialArray(context, runs, initialPart, engine, fixedRows);
  approximateBalancedDesign(context, array, engine, fixedRows, settings);
  if (rowCount(initialPart) != 0) recodeDuplicateRows(context, array, fixedRows);
  for (Column& column : array) reservePadded(column, column.size());
  const std::size_t k = context.factors();
  const std::vector<uint64_t> bounds = orthogonalityBounds(context.levels, runs);
  // Limits the exhaustive search to at most 10 free rows, as its arrangements grow factorially.
  // 100 iterations give 2 ln 100 = 9.2, so up to 9 rows; 0 or 1 iterations send every factor to
  // the swap search.
  const double logLimit = settings.iterations == 0 ? 0.0 : std::min(2.0 * std::log(double(settings.iterations)), 10.0);
  const uint64_t threshold = logLimit > 0 ? static_cast<uint64_t>(logLimit) : 0;
  bool optimized = false;
  for (std::size_t i = 1; i < k; ++i) {
    const uint64_t h = runs - fixedRows[i];
    // With fewer than two free rows there is nothing to exchange.
    if (h < 2) continue;
    uint64_t excess = 0;
    if (i >= 2) {
      const uint64_t achieved = prefixCriterion(array, context.levels, i - 1);
      // What the earlier factors missed of their bound is added to this factor's target. A bound
      // of 10 reached only at 13 turns a next bound of 20 into a target of 23.
      excess = achieved == kAllOnes ? kAllOnes : (achieved > bounds[i - 1] ? achieved - bounds[i - 1] : 0);
    }
    const uint64_t target = saturatingAdd(bounds[i], excess);
    if (h > threshold || bounds[i] == kAllOnes) {
      optimized = true;
      // On a stop request the array is still complete; the later factors merely keep their
      // starting arrangement, and designsCount is left as it was.
      if (!optimizeFactor(context, i, array, fixedRows, engine, settings, target)) return array;
    } else {
      bruteforceFactor(context, i, array, fixedRows, target);
    }
  }
  if (!optimized) settings.designsCount = std::min<uint64_t>(settings.designsCount, 1);
  return array;
}

}  // namespace noa
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
