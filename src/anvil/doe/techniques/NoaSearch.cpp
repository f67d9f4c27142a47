// Searches that improve one column of a near-orthogonal array by exchanging levels between
// its free rows: the exhaustive search over every arrangement of a few free rows, the
// separation of repeated points, and the steepest-swap optimisation of the orthogonality
// criterion with random restarts. Texts logged from worker threads are built without
// streams.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>

#include "anvil/doe/techniques/NoaConstruction.h"
#include "toolbox/parallel/ThreadJobs.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace noa {

namespace {

constexpr uint32_t kAllOnes32 = ~uint32_t(0);

std::string str(uint64_t value) { return std::to_string(value); }

// Rows grouped by their contents: by row code when codes identify rows, else by code and
// levels. Counts give multiplicities; the number of non-distinct rows is kept up to date.
class RowGroups {
 public:
  // The context and the array are held by reference and must outlive the object. Levels changed
  // other than through swap leave codes and counts stale until rebuild is called.
  RowGroups(const Context& context, const LevelColumns& array) : context_(context), array_(array) { rebuild(); }

  void rebuild() {
    computeRowCodes(array_, context_.levels, codes_);
    counts_.clear();
    nonDistinct_ = 0;
    for (uint64_t r = 0; r < codes_.size(); ++r) add(keyOf(r));
  }

  struct Key {
    uint64_t code = 0;
    std::string levels;  // only when codes may collide
    bool operator==(const Key& other) const { return code == other.code && levels == other.levels; }
  };
  struct Hash {
    std::size_t operator()(const Key& key) const { return std::hash<uint64_t>()(key.code); }
  };

  // The key of row r as it is, or with the level of one column replaced.
  Key keyOf(uint64_t r) const { return keyOf(r, context_.factors(), 0); }
  // A column index past the last one means no replacement and takes the stored code. Otherwise the
  // code is built anew as a mixed-radix number: with levels {2, 3}, row (1, 2) has code 1 * 3 + 2
  // = 5, and level 0 in column 1 gives 3.
  Key keyOf(uint64_t r, std::size_t column, uint16_t level) const {
    Key key;
    const std::vector<uint16_t>& L = context_.levels;
    if (column >= array_.size()) {
      key.code = codes_[r];
    } else {
      uint64_t code = 0;
      for (std::size_t j = 0; j < array_.size(); ++j) code = code * L[j] + (j == column ? level : array_[j][r]);
      key.code = code;
    }
    if (!context_.hashSafe) {
      key.levels.resize(array_.size() * 2);
      for (std::size_t j = 0; j < array_.size(); ++j) {
        const uint16_t v = j == column ? level : array_[j][r];
        key.levels[2 * j] = static_cast<char>(v & 0xff);
        key.levels[2 * j + 1] = static_cast<char>(v >> 8);
      }
    }
    return key;
  }

  uint32_t count(const Key& key) const {
    const auto it = counts_.find(key);
    return it == counts_.end() ? 0 : it->second;
  }
  uint32_t multiplicity(uint64_t r) const { return count(keyOf(r)); }
  uint32_t nonDistinct() const { return nonDistinct_; }
  const std::vector<uint64_t>& codes() const { return codes_; }

  // The number of non-distinct rows if rows a and b of the column exchanged their levels.
  uint32_t nonDistinctAfterSwap(std::size_t column, uint64_t a, uint64_t b) const {
    // Only the groups of the two old and two new keys can change. With rows (0,0), (0,0), (1,1),
    // (1,1) all four are non-distinct; exchanging column 0 of rows 2 and 0 takes both groups from
    // 2 to 1 and adds two single rows, so the result is 4 - 2 - 2 = 0.
    const Key oldA = keyOf(a), oldB = keyOf(b);
    const Key newA = keyOf(a, column, array_[column][b]), newB = keyOf(b, column, array_[column][a]);
    std::vector<std::pair<const Key*, int64_t>> changes;
    auto change = [&](const Key& key, int64_t delta) {
      // Deltas of equal keys are merged before they are judged. If both old rows lie in one group
      // of 3, the net step from 3 to 1 removes 3 non-distinct rows, while two separate steps from
      // 3 to 2 would remove just 2.
      for (auto& c : changes)
        if (*c.first == key) {
          c.second += delta;
          return;
        }
      changes.emplace_back(&key, delta);
    };
    change(oldA, -1);
    change(oldB, -1);
    change(newA, 1);
    change(newB, 1);
    int64_t total = nonDistinct_;
    for (const auto& c : changes) {
      const int64_t before = count(*c.first);
      const int64_t after = before + c.second;
      total += (after >= 2 ? after : 0) - (before >= 2 ? before : 0);
    }
    return static_cast<uint32_t>(total);
  }

  // Exchanges the levels of rows a and b in the column and updates codes and counts.
  void swap(LevelColumns& array, std::size_t column, uint64_t a, uint64_t b) {
    // Both old keys are taken out before the levels move, as keyOf could no longer form them
    // afterwards.
    remove(keyOf(a));
    remove(keyOf(b));
    std::swap(array[column][a], array[column][b]);
    // The codes are refreshed before the calls of keyOf(a) and keyOf(b) below, which read the
    // stored codes.
    codes_[a] = keyOf(a, column, array[column][a]).code;
    codes_[b] = keyOf(b, column, array[column][b]).code;
    add(keyOf(a));
    add(keyOf(b));
  }

 private:
  // The second equal row makes the first one non-distinct as well, hence the step of 2; later ones
  // add 1 each.
  void add(const Key& key) {
    uint32_t& n = counts_[key];
    ++n;
    if (n == 2)
      nonDistinct_ += 2;
    else if (n > 2)
      ++nonDistinct_;
  }
  void remove(const Key& key) {
    const auto it = counts_.find(key);
    uint32_t& n = it->second;
    if (n == 2)
      nonDistinct_ -= 2;
    else if (n > 2)
      --nonDistinct_;
    if (--n == 0) counts_.erase(it);
  }

  const Context& context_;
  const LevelColumns& array_;
  std::vector<uint64_t> codes_;
  std::unordered_map<Key, uint32_t, Hash> counts_;
  uint32_t nonDistinct_ = 0;
};

// "succeeded", "  retrying" or "failed", as a separation ended.
const char* separationOutcome(uint32_t nonDistinct, uint64_t budget) {
  if (nonDistinct == 0) return "succeeded";
  return budget != 0 ? "  retrying" : "failed";
}

std::string distinctLine(const char* outcome, uint64_t rows, uint32_t nonDistinct) {
  return std::string("  ") + outcome + ": " + str(rows - nonDistinct) + " out of " + str(rows) +
         " distinct points encountered";
}

// Reorders the free rows for a restart and keeps the fixed rows and the level counts. The shuffle
// comes at restart 0 and each multiple of levels: for 3 levels, restarts 0, 3 and 6 shuffle and 1,
// 2, 4 and 5 rotate by one row.
void rotateOrShuffle(Engine& engine, Column& column, uint64_t firstFree, uint64_t restart, uint16_t levels) {
  if (firstFree >= column.size()) return;
  if (restart % levels != 0) {
    std::rotate(column.begin() + static_cast<std::ptrdiff_t>(firstFree),
                column.begin() + static_cast<std::ptrdiff_t>(firstFree) + 1, column.end());
  } else {
    shuffleInPlace(engine, column.data() + firstFree, column.size() - firstFree);
  }
}

// The best separating exchange partner of row a in the column: the first free row b above
// it with the fewest non-distinct rows after the exchange (at once when that is 0).
std::pair<uint32_t, uint64_t> bestSeparatingSwap(const RowGroups& groups, const LevelColumns& array, std::size_t column,
                                                 uint64_t a, uint64_t firstFree) {
  std::pair<uint32_t, uint64_t> best{kAllOnes32, 0};
  for (uint64_t b = firstFree; b < a; ++b) {
    if (array[column][b] == array[column][a]) continue;
    const uint32_t count = groups.nonDistinctAfterSwap(column, a, b);
    if (count < best.first) {
      best = {count, b};
      if (count == 0) break;
    }
  }
  return best;
}

// Makes at most one exchange per pass and returns the number of non-distinct rows left. A pass
// follows the given column order and takes the first repeated row whose best partner gives a
// strict improvement; then the next pass starts afresh. The budget is counted down in the caller's
// variable, so several calls can share it.
uint32_t separate(const Context& context, uint64_t& budget, const std::vector<std::size_t>& order,
                  const std::vector<uint64_t>& fixedRows, LevelColumns& array, RowGroups& groups,
                  const SearchSettings& settings, const std::function<bool(uint64_t)>& progress) {
  const uint64_t N = rowCount(array);
  uint32_t D = groups.nonDistinct();
  for (;;) {
    // With a budget of 0 one pass still runs, and the test keeps the unsigned value from wrapping.
    if (budget != 0) --budget;
    bool exchanged = false;
    for (std::size_t c : order) {
      for (uint64_t a = fixedRows[c] + 1; a < N && !exchanged; ++a) {
        if (groups.multiplicity(a) <= 1) continue;
        if (progress && !progress(budget)) return D;
        const auto best = bestSeparatingSwap(groups, array, c, a, fixedRows[c]);
        if (best.first < D) {
          groups.swap(array, c, a, best.second);
          D = groups.nonDistinct();
          exchanged = true;
        }
      }
      if (exchanged) break;
    }
    (void)context;
    // Each further pass needs an exchange that lowered D, so the loop ends even when extendRerolls
    // lets it run past the budget.
    if (!(D != 0 && exchanged && (budget != 0 || settings.extendRerolls))) return D;
  }
}

// Agreement weights over the factors before a column: P(r, s) = sum of Lj over the
// factors j < column on which rows r and s agree.
class Agreement {
 public:
  Agreement(const Context& context, const LevelColumns& array, std::size_t column)
      : context_(context), array_(array), column_(column) {}
  // With levels {3, 2, 4} and column 2, rows that agree on factor 0 only get 3, and rows that
  // agree on both earlier factors get 5, the value of self().
  int64_t operator()(uint64_t r, uint64_t s) const {
    int64_t p = 0;
    for (std::size_t j = 0; j < column_; ++j)
      if (array_[j][r] == array_[j][s]) p += context_.levels[j];
    return p;
  }
  int64_t self() const {
    int64_t p = 0;
    for (std::size_t j = 0; j < column_; ++j) p += context_.levels[j];
    return p;
  }

 private:
  const Context& context_;
  const LevelColumns& array_;
  std::size_t column_;
};

// Swap gains through per-row sums S(r, v) = sum of P(r, s) over the rows s whose level in
// the column is v: G(a, b) = Lc (S(a, ya) - S(a, yb) - S(b, ya) + S(b, yb) + 2 P(a, b) - 2 P(a, a)).
class GainTable {
 public:
  GainTable(const Context& context, const LevelColumns& array, std::size_t column)
      : agreement_(context, array, column), array_(array), column_(column), L_(context.levels[column]) {
    rebuild();
  }
  void rebuild() {
    const uint64_t N = rowCount(array_);
    sums_.assign(static_cast<std::size_t>(N * L_), 0);
    for (uint64_t r = 0; r < N; ++r)
      for (uint64_t s = 0; s < N; ++s) sums_[r * L_ + array_[column_][s]] += agreement_(r, s);
  }
  // Call after rows a and b exchanged their levels (a now holds va, b holds vb).
  void swapped(uint64_t a, uint64_t b) {
    const uint64_t N = rowCount(array_);
    const uint16_t va = array_[column_][a], vb = array_[column_][b];
    for (uint64_t r = 0; r < N; ++r) {
      // Row a used to add P(r, a) to the sum of vb and now adds it to that of va; row b moved the
      // other way. The other rows kept their levels, so two sums per row r suffice.
      const int64_t pa = agreement_(r, a), pb = agreement_(r, b);
      sums_[r * L_ + va] += pa - pb;
      sums_[r * L_ + vb] += pb - pa;
    }
  }
  int64_t gain(uint64_t a, uint64_t b) const {
    const uint16_t ya = array_[column_][a], yb = array_[column_][b];
    // Needed before the formula: with equal levels the four sums cancel, but the correction 2 P(a,
    // b) - 2 P(a, a) need not be 0.
    if (ya == yb) return 0;
    // The four sums also take in rows a and b themselves, each adding P(a, a) - P(a, b). swapGain
    // leaves both rows out, so twice that amount is subtracted here and the two functions agree.
    const int64_t g = S(a, ya) - S(a, yb) - S(b, ya) + S(b, yb) + 2 * agreement_(a, b) - 2 * agreement_.self();
    return static_cast<int64_t>(L_) * g;
  }

 private:
  int64_t S(uint64_t r, uint16_t v) const { return sums_[r * L_ + v]; }
  Agreement agreement_;
  const LevelColumns& array_;
  std::size_t column_;
  uint64_t L_;
  std::vector<int64_t> sums_;
};

// A default candidate, with involvement 0 and gain 0, means that no exchange was found, and
// optimizeFactor then restarts or stops.
struct Candidate {
  int involvement = 0;
  int64_t gain = 0;
  uint64_t encoding = 0;
  uint64_t a = 0, b = 0;
};

uint64_t distance(uint64_t x, uint64_t target) { return x > target ? x - target : target - x; }

bool nearer(const Candidate& x, const Candidate& y, uint64_t target) {
  const uint64_t dx = distance(x.encoding, target), dy = distance(y.encoding, target);
  // Equal distances are settled by the smaller encoding: for target 10, encoding 8 wins over 12.
  // Two different pairs therefore never tie.
  return dx != dy ? dx < dy : x.encoding < y.encoding;
}

// Whether candidate x beats y: more rows of it repeated; then, repeated rows involved,
// nearer the random target pair; with none involved, a larger positive gain, then nearer.
bool beats(const Candidate& x, const Candidate& y, uint64_t target) {
  if (x.involvement != y.involvement) return x.involvement > y.involvement;
  if (x.involvement != 0) return nearer(x, y, target);
  if (x.gain <= 0) return false;
  if (x.gain != y.gain) return x.gain > y.gain;
  return nearer(x, y, target);
}

// Examines all pairs of free rows in parallel; each range of rows keeps its own best, and these
// are merged under the mutex. As beats never ties two different usable pairs, the result does not
// depend on how the work is split.
Candidate swapScan(const Context& context, const LevelColumns& array, std::size_t column, uint64_t firstFree,
                   const RowGroups& groups, const GainTable& gains, uint64_t target) {
  const uint64_t N = rowCount(array);
  Candidate shared;
  if (N < firstFree + 2) return shared;
  std::mutex mutex;
  const uint64_t h = N - firstFree;
  const int64_t items = static_cast<int64_t>(h - 1);
  const int64_t cost = static_cast<int64_t>((column + 1) * ((h + 1) / 2) * N);
  toolbox::parallel::parallelFor(
      items,
      [&](int64_t begin, int64_t end) {
        Candidate best;
        for (int64_t t = begin; t < end; ++t) {
          const uint64_t a = firstFree + 1 + static_cast<uint64_t>(t);
          const bool aRepeated = groups.multiplicity(a) > 1;
          for (uint64_t b = firstFree; b < a; ++b) {
            if (array[column][a] == array[column][b]) continue;
            // Both new rows must be absent from the design, so an accepted exchange can never
            // raise the number of non-distinct rows.
            if (groups.count(groups.keyOf(a, column, array[column][b])) != 0) continue;
            if (groups.count(groups.keyOf(b, column, array[column][a])) != 0) continue;
            Candidate x;
            x.involvement = (aRepeated ? 1 : 0) + (groups.multiplicity(b) > 1 ? 1 : 0);
            // A loss is raised to 0, so such a pair can win only by involving a repeated row.
            x.gain = std::max<int64_t>(0, gains.gain(a, b));
            x.encoding = a * N + b;
            x.a = a;
            x.b = b;
            if (beats(x, best, target)) best = x;
          }
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (beats(best, shared, target)) shared = best;
      },
      toolbox::parallel::planGuidedParFor(items, cost));
  (void)context;
  return shared;
}

// Draws a pair, larger row first, in the encoding of swapScan: for N = 8, Y = 5 and Z = 2 give 42.
// Below two rows there is no pair, and the range 1 to N - 1 would be empty.
uint64_t drawTargetPair(Engine& engine, uint64_t N) {
  if (N <= 1) return 0;
  const uint64_t Y = std::uniform_int_distribution<uint64_t>(1, N - 1)(engine);
  const uint64_t Z = std::uniform_int_distribution<uint64_t>(0, Y - 1)(engine);
  return Y * N + Z;
}

std::string rightAligned(uint64_t value, std::size_t width) {
  std::string text = str(value);
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

}  // namespace

// Works out one gain directly from the rows, where GainTable keeps running sums. Rows a and b are
// left out because the exchange does not change whether they agree with each other.
int64_t swapGain(const Context& context, std::size_t column, const LevelColumns& array, uint64_t a, uint64_t b) {
  const Agreement P(context, array, column);
  const Column& y = array[column];
  int64_t sum = 0;
  for (uint64_t k = 0; k < rowCount(array); ++k) {
    if (k == a || k == b) continue;
    sum += (P(a, k) - P(b, k)) * ((y[a] == y[k] ? 1 : 0) - (y[b] == y[k] ? 1 : 0));
  }
  return static_cast<int64_t>(context.levels[column]) * sum;
}

// Tries all h! orders of the h free rows in parallel blocks and leaves the best in the column. The
// result is true also after an early stop.
bool bruteforceFactor(const Context& context, std::size_t column, LevelColumns& array,
                      const std::vector<uint64_t>& fixedRows, uint64_t target) {
  const std::vector<uint16_t>& L = context.levels;
  const std::size_t k = context.factors();
  const uint64_t N = rowCount(array);
  const uint64_t first = fixedRows[column];
  if (first + 2 > N) return true;
  const uint64_t h = N - first;
  const Column start(array[column].begin() + static_cast<std::ptrdiff_t>(first), array[column].end());
  uint64_t P = 1;
  // 20! is the largest factorial that fits 64 bits, so h must not exceed 20.
  for (uint64_t t = 2; t <= h; ++t) P *= t;
  const uint64_t base = prefixCriterion(array, L, column, 0, first);
  // For h = 8 there are 40320 arrangements, the block size stays 4096 and there are 10 blocks, the
  // last one shorter. Each is logged then, as (10 + 99) / 100 is 1.
  const uint64_t blockSize = std::max<uint64_t>(4096, P / ((uint64_t(1) << 63) - 1));
  const uint64_t blocks = (P + blockSize - 1) / blockSize;
  const uint64_t logEvery = std::max<uint64_t>(1, (blocks + 99) / 100);

  struct Best {
    uint32_t repeats = kAllOnes32;
    uint64_t criterion = kAllOnes;
    uint64_t number = 0;
    // Repeats weigh more than the criterion, and the smaller number settles ties, so the order in
    // which blocks end does not change the choice.
    bool operator<(const Best& o) const {
      if (repeats != o.repeats) return repeats < o.repeats;
      if (criterion != o.criterion) return criterion < o.criterion;
      return number < o.number;
    }
  };
  Best shared;
  std::mutex mutex;
  std::atomic<uint64_t> finished{0};
  std::atomic<bool> stop{false};

  // Reads q as mixed-radix digits, each q below h! giving its own arrangement; q = 0 gives back
  // the start. For h = 3 and q = 3 the slots are 0, 1, 0, which puts value 0 in row 0, value 1 in
  // row 2 and value 2 in row 1.
  auto arrange = [&](Column& target, uint64_t q) {
    // Value t goes into the (q mod (h - t))-th still-empty free row from the top.
    std::vector<char> filled(static_cast<std::size_t>(h), 0);
    for (uint64_t t = 0; t < h; ++t) {
      uint64_t slot = q % (h - t);
      q /= (h - t);
      for (uint64_t u = 0; u < h; ++u) {
        if (filled[u]) continue;
        if (slot-- == 0) {
          target[first + u] = start[t];
          filled[u] = 1;
          break;
        }
      }
    }
  };

  toolbox::parallel::iterateOver(static_cast<int64_t>(blocks), [&](int64_t blockIndex) {
    const uint64_t from = static_cast<uint64_t>(blockIndex) * blockSize;
    const uint64_t to = std::min(P, from + blockSize);
    if (stop.load()) return;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // A block is skipped only if the perfect arrangement found lies before it; earlier blocks
      // still run, because they may hold one with a smaller number.
      if (shared.repeats == 0 && shared.criterion == target && shared.number < from) return;
    }
    LevelColumns copy = array;
    std::vector<uint64_t> codes(static_cast<std::size_t>(N), 0);
    for (uint64_t r = 0; r < N; ++r) {
      uint64_t code = 0;
      for (std::size_t j = 0; j < k; ++j) code = code * L[j] + copy[j][r];
      codes[r] = code;
    }
    Best best;
    for (uint64_t q = from; q < to; ++q) {
      arrange(copy[column], q);
      for (uint64_t r = first; r < N; ++r) {
        uint64_t code = 0;
        for (std::size_t j = 0; j < k; ++j) code = code * L[j] + copy[j][r];
        codes[r] = code;
      }
      // Counts for each free row the other rows with its code: two equal free rows give 2, a free
      // row equal to one fixed row gives 1. Equal rows within the fixed part are left out, as no
      // arrangement can part them.
      uint32_t repeats = 0;
      for (uint64_t u = first; u < N; ++u)
        for (uint64_t r = 0; r < N; ++r)
          if (r != u && codes[r] == codes[u]) ++repeats;
      const uint64_t criterion = saturatingAdd(prefixCriterion(copy, L, column, first), base);
      const Best x{repeats, criterion, q};
      if (x < best) {
        best = x;
        if (criterion == target && repeats == 0) break;
      }
    }
    // Held to the end of the block, so the merge, the log line and the progress call come from one
    // thread at a time.
    std::lock_guard<std::mutex> lock(mutex);
    if (best < shared) shared = best;
    const uint64_t done = ++finished;
    if (done % logEvery == 0 || done == blocks) {
      std::string line =
          "  bruteforcing dim. " + str(column + 1) + "/" + str(k) + ", block " + str(done) + " of " + str(blocks);
      if (shared.repeats != 0)
        line += ", invalid design: " + str(N - shared.repeats) + " out of " + str(N) + " distinct points encountered";
      else if (shared.criterion == target)
        line += ", criterion converged to optima " + str(target);
      else
        line += ", criterion " + str(shared.criterion) + ", optima " + str(target);
      context.debug(line);
    }
    if (!stop.load() && !context.proceed(double(blockIndex + 1) / double(blocks))) stop.store(true);
  });
  // Number 0 is the default, so the column stays as it was if no block was merged.
  arrange(array[column], shared.number);
  return true;
}

uint32_t separateDuplicatePoints(const Context& context, uint64_t& budget, const std::vector<std::size_t>& order,
                                 const std::vector<uint64_t>& fixedRows, LevelColumns& array,
                                 const SearchSettings& settings, const std::function<bool(uint64_t)>& progress) {
  RowGroups groups(context, array);
  return separate(context, budget, order, fixedRows, array, groups, settings, progress);
}

void approximateBalancedDesign(const Context& context, LevelColumns& array, Engine& engine,
                               const std::vector<uint64_t>& fixedRows, const SearchSettings& settings) {
  const uint64_t N = rowCount(array);
  const std::size_t k = context.factors();
  bool movable = false;
  for (std::size_t j = 0; j < k; ++j) movable = movable || fixedRows[j] + 1 < N;
  if (!movable) return;
  context.debug("  approximating balanced near orthogonal " + str(N) + "-by-" + str(k) + " dimensional design...");
  std::vector<std::size_t> order(k);
  for (std::size_t j = 0; j < k; ++j) order[j] = j;
  const uint64_t attempts = std::max<uint64_t>(1, settings.rerollAttempts);
  uint64_t budget = attempts;
  const auto progress = [&](uint64_t left) {
    return context.proceed(0.5 * double(attempts - left) / double(attempts));
  };
  LevelColumns bestArray = array;
  uint32_t bestCount = kAllOnes32;
  // Each call of separate takes at least one unit of the budget, which ends the loop even if
  // repeats remain.
  for (;;) {
    const uint32_t D = separateDuplicatePoints(context, budget, order, fixedRows, array, settings, progress);
    context.debug(distinctLine(separationOutcome(D, budget), N, D));
    if (D == 0 || budget == 0) {
      // The last attempt may be worse than an earlier one, so the best array is put back in that
      // case.
      if (bestCount < D) array = bestArray;
      return;
    }
    if (D < bestCount) {
      bestArray = array;
      bestCount = D;
    }
    for (std::size_t j = 0; j < k; ++j)
      if (fixedRows[j] < N) shuffleInPlace(engine, array[j].data() + fixedRows[j], N - fixedRows[j]);
  }
}

// swapScan picks the best exchange, groups and gains follow it, and at a local minimum the free
// rows are reordered and the search goes on. False means that the progress callback refused; a
// target that was not reached still returns true.
bool optimizeFactor(const Context& context, std::size_t column, LevelColumns& array,
                    const std::vector<uint64_t>& fixedRows, Engine& engine, const SearchSettings& settings,
                    uint64_t target) {
  const std::vector<uint16_t>& L = context.levels;
  const std::size_t k = context.factors();
  const uint64_t N = rowCount(array);
  const uint64_t R = settings.iterations;
  const uint64_t firstFree = fixedRows[column];
  RowGroups groups(context, array);
  GainTable gains(context, array, column);
  uint32_t U = groups.nonDistinct();
  struct State {
    uint32_t repeats;
    uint64_t criterion;
    Column levels;
  } best{U, prefixCriterion(array, L, column), array[column]};
  uint64_t iteration = 0, sinceRestart = 0, restart = 0, E = 0;
  bool improved = false;
  // A column rewritten as a whole goes through here, since the counts, sums and U would otherwise
  // describe the old levels.
  auto restore = [&](const Column& levels) {
    array[column] = levels;
    groups.rebuild();
    gains.rebuild();
    U = groups.nonDistinct();
  };
  for (;;) {
    if (iteration >= R && !(improved && settings.extendIterations)) break;
    // Capped so that extra iterations do not run into the next column's share. Column 2 of 4 at
    // iteration 50 of 100 reports 0.5 + 0.5 * 2.5 / 4 = 0.8125.
    const uint64_t shown = R == 0 ? 0 : std::min(iteration, R - 1);
    const double progress = 0.5 + 0.5 * (double(column) + (R == 0 ? 0.0 : double(shown) / double(R))) / double(k);
    if (!context.proceed(progress)) {
      restore(best.levels);
      return false;
    }
    const Candidate chosen = swapScan(context, array, column, firstFree, groups, gains, E);
    if (chosen.involvement > 0 || chosen.gain > 0) {
      groups.swap(array, column, chosen.a, chosen.b);
      // Comes after the exchange, because swapped reads the new levels of both rows.
      gains.swapped(chosen.a, chosen.b);
      U = groups.nonDistinct();
    } else {
      if (R == 0 || iteration >= R - 1) {
        context.debug("  optimization stuck at local minimum");
        break;
      }
      context.debug("  optimization stuck at local minimum: restaring...");
      sinceRestart = 0;
      if (column + 1 != k) {
        E = drawTargetPair(engine, N);
        rotateOrShuffle(engine, array[column], firstFree, restart, L[column]);
        ++restart;
        // The column is assigned to itself here; what counts is the rebuild of groups and gains
        // after the reordering.
        restore(array[column]);
      } else {
        uint64_t budget = std::max<uint64_t>(1, settings.rerollAttempts);
        uint32_t fewest = kAllOnes32;
        Column remembered = array[column];
        const std::vector<std::size_t> order{column};
        const auto callable = [&](uint64_t) { return context.proceed(progress); };
        for (;;) {
          E = drawTargetPair(engine, N);
          rotateOrShuffle(engine, array[column], firstFree, restart, L[column]);
          // separate relies on counts that match the array; the gains can wait for restore after
          // the loop.
          groups.rebuild();
          U = separate(context, budget, order, fixedRows, array, groups, settings, callable);
          context.debug(distinctLine(separationOutcome(U, budget), N, U));
          ++restart;
          if (U == 0) break;
          if (U < fewest) {
            fewest = U;
            remembered = array[column];
          }
          if (budget == 0) {
            array[column] = remembered;
            break;
          }
        }
        restore(array[column]);
      }
    }
    const uint64_t criterion = U != 0 ? kAllOnes : prefixCriterion(array, L, column);
    if (sinceRestart % 10 == 0 || iteration + 1 >= R || (criterion == target && U == 0)) {
      std::string line =
          "  processing dim. " + str(column + 1) + "/" + str(k) + ", iter. " + rightAligned(iteration + 1, 3);
      if (!settings.extendIterations) line += "/" + str(R);
      if (U != 0)
        line += ", invalid design: " + str(N - U) + " out of " + str(N) + " distinct points encountered";
      else if (criterion != target)
        line += ", criterion " + str(criterion) + ", best " + str(std::min(best.criterion, criterion)) + ", optima " +
                str(target);
      else
        line += ", criterion converged to optima " + str(target);
      context.debug(line);
    }
    if (criterion == target && U == 0) return true;
    if (U < best.repeats || (U == best.repeats && criterion < best.criterion)) {
      best = State{U, criterion, array[column]};
      improved = true;
    } else {
      improved = false;
    }
    ++iteration;
    ++sinceRestart;
  }
  if (target < best.criterion)
    context.debug("  dim. " + str(column + 1) + "/" + str(k) + " failed to converge, the best criterion value " +
                  str(best.criterion) + ", optima " + str(target));
  array[column] = best.levels;
  return true;
}

}  // namespace noa
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
