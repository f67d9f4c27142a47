/*
 * Draws random Latin hypercube designs, keeps the one that scores best, and stores index vectors
 * as option values. One random engine runs through the first design and then each candidate, so
 * the result depends on the seed and on the exact order of the draws. Scoring splits the rows over
 * parallel chunks that meet only in one atomic minimum.
 */
#include "tarn/common/numerics/AssortedUtilities.h"

#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
namespace par = ::qv::toolbox::parallel;

namespace {

// One engine output times 2^-32, drawn again should it not be below 1.
double uniform(std::mt19937& engine) {
  for (;;) {
    // The largest 32-bit output, 2^32 - 1, gives 1 - 2^-32, which a double holds exactly; 0 is a
    // possible result.
    const double u = static_cast<double>(engine()) * 0x1p-32;
    if (u < 1.0) return u;
  }
}

// Larger is better: the smallest inner product of two different points (criterion 1).
double scoreLHS(const linalg::Matrix& design, const LHSDesignOptions& options) {
  switch (options.criterion) {
    case 0:
      return 0.0;
    case 1:
      break;
    case 2:
      QV_THROW(ex::NotImplementedException() << ex::ErrName("\"correlation\" LHS design criterion"));
    default:
      QV_THROW(ex::UnknownEnumerator() << ex::ErrName("LHS design criterion"));
  }
  const int64_t n = design.rows;
  const int64_t d = design.cols;
  std::atomic<double> smallest(std::numeric_limits<double>::infinity());
  // Without a pair the score stays +infinity, which no candidate can exceed, so the first design
  // is kept.
  if (n < 2) return smallest.load();
  const auto body = [&](int64_t begin, int64_t end) { minRowDotProductBody(&smallest, design, begin, end); };
  // Row 0 has no row before it, hence n - 1 indices; later rows cost more, as row k is paired with
  // k others.
  par::parallelFor(n - 1, body, par::planGuidedParFor(n - 1, n * d));
  return smallest.load();
}

}  // namespace

void minRowDotProductBody(std::atomic<double>* shared, const linalg::Matrix& design, int64_t first, int64_t last) {
  const int64_t d = design.cols;
  double local = std::numeric_limits<double>::infinity();
  // The bound is inclusive because index t means row t + 1: the chunk [2, 5) handles rows 3, 4 and
  // 5. The lower limit of 1 skips row 0.
  for (int64_t k = std::max<int64_t>(first + 1, 1); k <= last; ++k) {
    const double* a = design.rowPtr(k);
    for (int64_t i = 0; i < k; ++i) {
      const double* b = design.rowPtr(i);
      double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
      int64_t j = 0;
      for (; j + 4 <= d; j += 4) {
        s0 += a[j] * b[j];
        s1 += a[j + 1] * b[j + 1];
        s2 += a[j + 2] * b[j + 2];
        s3 += a[j + 3] * b[j + 3];
      }
      // The order of these additions fixes the rounding and so can decide which candidate wins.
      // With d = 6, columns 4 and 5 are added after this sum.
      double s = ((s1 + s0) + s2) + s3;
      for (; j < d; ++j) s += a[j] * b[j];
      local = std::min(local, s);
    }
  }
  double current = shared->load();
  // A failed exchange reloads current, so the loop ends as soon as another chunk has published a
  // value at least as small.
  while (local < current && !shared->compare_exchange_weak(current, local)) {
  }
}

void fillLatinHypercube(linalg::Matrix& design, bool randomize, std::mt19937& engine) {
  const int64_t n = design.rows;
  std::vector<std::pair<double, int64_t>> cells(static_cast<std::size_t>(n));
  for (int64_t col = 0; col < design.cols; ++col) {
    for (int64_t i = 0; i < n; ++i) cells[static_cast<std::size_t>(i)] = {uniform(engine), i + 1};
    // Sorting by the draws shuffles the cell numbers: draws 0.7, 0.2, 0.5 give the cells 2, 3, 1,
    // whose centres for n = 3 are 0.5, 0.833 and 0.167.
    std::sort(cells.begin(), cells.end());
    for (int64_t j = 0; j < n; ++j) {
      // Drawn only on request, so the setting also changes which engine outputs the later columns
      // receive.
      const double r = randomize ? uniform(engine) : 0.5;
      design(j, col) = (static_cast<double>(cells[static_cast<std::size_t>(j)].second) - r) / static_cast<double>(n);
    }
  }
}

void writeIndexVectorOption(const linalg::IndexVector& indices, const toolbox::options::OptionVector<int>& option,
                            toolbox::options::OptionsMap& map) {
  std::vector<int> values(static_cast<std::size_t>(indices.size));
  for (int64_t i = 0; i < indices.size; ++i)
    values[static_cast<std::size_t>(i)] = static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(indices[i])));
  map[option.name()] = option.formatValue(values);
}

void writeIndexVectorOption(const linalg::IndexVector& indices,
                            const toolbox::options::OptionVector<std::uint64_t>& option,
                            toolbox::options::OptionsMap& map) {
  std::vector<std::uint64_t> values(static_cast<std::size_t>(indices.size));
  // A negative index wraps around: -1 is stored as 2^64 - 1.
  for (int64_t i = 0; i < indices.size; ++i) values[static_cast<std::size_t>(i)] = static_cast<uint64_t>(indices[i]);
  map[option.name()] = option.formatValue(values);
}

linalg::Matrix generateLHS(int64_t n, int64_t d, const LHSDesignOptions* options) {
  if (n <= 0 || d <= 0) return linalg::Matrix();
  const LHSDesignOptions o = options ? *options : LHSDesignOptions();
  uint32_t seed = 0;
  if (o.seed > 0) {
    // Only the low 32 bits count, so the seeds 5 and 2^32 + 5 give the same design.
    seed = static_cast<uint32_t>(o.seed);
  } else {
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch());
    seed = static_cast<uint32_t>(static_cast<uint64_t>(us.count()) % 4294967295ULL);
  }
  std::mt19937 engine(seed);
  linalg::Matrix best(n, d);
  fillLatinHypercube(best, o.randomize, engine);
  // Returning before any scoring means that an unsupported criterion throws only when iterations
  // is positive.
  if (o.criterion == 0 || o.iterations <= 0) return best;
  double bestScore = scoreLHS(best, o);
  for (int64_t k = 0; k < o.iterations; ++k) {
    linalg::Matrix candidate(n, d);
    fillLatinHypercube(candidate, o.randomize, engine);
    const double score = scoreLHS(candidate, o);
    // The strict comparison keeps the earlier design on a tie.
    if (score > bestScore) {
      bestScore = score;
      best = candidate;
    }
  }
  return best;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
