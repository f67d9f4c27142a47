/*
 * Turns samples into mean distances, distance standard deviations and sums of products of centred
 * distances, one tile of point pairs at a time. The three stages depend on each other:
 * combineMeans fills the row and grand means, combineStdDevs reads them to centre the distances,
 * and collectDotProducts reads the means again, while createDotProductJobs already needs the
 * standard deviations. Within a stage each job copies its points into private scratch, computes,
 * and writes only its own members. The shared records change only in the combiners, which take the
 * finished batches one after another.
 */
#include "anvil/sda/PointwiseDistances.h"

#include "anvil/sda/PartialDistances.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "toolbox/parallel/ThreadJobs.h"

namespace qv {
namespace k4core {
namespace qxsda {

double normCombination(double x, double y) {
  if (x == 0) return y;
  if (x > y) {
    const double r = y / x;
    return x * std::sqrt(1 + r * r);
  }
  const double r = x / y;
  return y * std::sqrt(1 + r * r);
}

void PointwiseDistanceData::copyBlock(int64_t rowFirst, int64_t rowLast, int64_t columnFirst, int64_t columnLast,
                                      double* destination, int64_t leadingDimension) const {
  // Both column bounds are inclusive, hence the + 1: columns 0 to d - 1 give a width of d.
  const int64_t width = columnLast - columnFirst + 1;
  for (int64_t i = rowFirst; i <= rowLast; ++i) {
    double* out = destination + (i - rowFirst) * leadingDimension;
    const double* in = sample.data + i * sample.rowStride + columnFirst * sample.columnStride;
    // A raw copy is right only when the coordinates are adjacent in memory and need no scaling;
    // every other layout is gathered element by element.
    if (sample.columnStride == 1 && scale == 1) {
      std::memcpy(out, in, static_cast<std::size_t>(width) * sizeof(double));
    } else {
      for (int64_t k = 0; k < width; ++k) out[k] = in[k * sample.columnStride] * scale;
    }
  }
}

void PointwiseDistanceData::copyRows(int64_t rowBegin, int64_t rowEnd, double* destination, int64_t leadingDimension,
                                     double* meansDestination, const int* permutationRow,
                                     int64_t permutationStride) const {
  const int64_t d = sample.columns;
  if (d < leadingDimension) std::fill(destination, destination + (rowEnd - rowBegin) * leadingDimension, 0.0);
  for (int64_t t = 0; t < rowEnd - rowBegin; ++t) {
    // The same index s selects both the coordinates and the row mean, so a permuted point keeps
    // its own mean. With the permutation 2, 0, 1 and rowBegin = 1, row 0 of the scratch receives
    // point 0 and its mean.
    const int64_t s = permutationRow ? permutationRow[(rowBegin + t) * permutationStride] : rowBegin + t;
    double* out = destination + t * leadingDimension;
    const double* in = sample.data + s * sample.rowStride;
    for (int64_t k = 0; k < d; ++k) out[k] = in[k * sample.columnStride] * scale;
    meansDestination[t] = rowMeans[static_cast<std::size_t>(s)];
  }
}

PointwiseDistancesMean::PointwiseDistancesMean(DistanceDataPtr d, int64_t rb, int64_t re, int64_t cb, int64_t ce)
    : PointwiseDistancesJob(std::move(d), rb, re, cb, ce),
      rowSums(static_cast<std::size_t>(re - rb), 0.0),
      columnSums(static_cast<std::size_t>(ce - cb), 0.0) {}

// On a diagonal tile only the pairs j < i are measured, and each distance is credited to point i
// in rowSums and to point j in columnSums. For points 0, 1 and 3 on a line, rowSums become 0, 1, 5
// and columnSums 4, 2, 0; the total is 12, and folding them together gives the full row sums 4, 3,
// 5. The zero distance of a point to itself is skipped here but still counted as a term by
// MeanCombiner.
void PointwiseDistancesMean::compute() {
  const int64_t d = data->dimension(), h = rowEnd - rowBegin, w = columnEnd - columnBegin;
  const bool diag = diagonal();
  std::vector<double> rows(static_cast<std::size_t>(h * d)), columns;
  data->copyBlock(rowBegin, rowEnd - 1, 0, d - 1, rows.data(), d);
  const double* cols = rows.data();
  // A diagonal tile has equal row and column ranges, so one copy of the points serves both sides.
  if (!diag) {
    columns.resize(static_cast<std::size_t>(w * d));
    data->copyBlock(columnBegin, columnEnd - 1, 0, d - 1, columns.data(), d);
    cols = columns.data();
  }
  for (int64_t i = diag ? 1 : 0; i < h; ++i) {
    const int64_t jEnd = diag ? i : w;
    double rowSum = 0;
    for (int64_t j = 0; j < jEnd; ++j) {
      const double a = detail::distance(rows.data() + i * d, cols + j * d, d);
      rowSum += a;
      columnSums[static_cast<std::size_t>(j)] += a;
    }
    rowSums[static_cast<std::size_t>(i)] += rowSum;
  }
  double rowTotal = 0, columnTotal = 0;
  for (double v : rowSums) rowTotal += v;
  for (double v : columnSums) columnTotal += v;
  // Each measured distance sits once in the row sums and once in the column sums, so adding both
  // totals counts the pair and its mirror.
  total = rowTotal + columnTotal;
  if (diag) {
    for (std::size_t i = 0; i < rowSums.size(); ++i) rowSums[i] += columnSums[i];
    std::fill(columnSums.begin(), columnSums.end(), 0.0);
  }
  done = true;
}

// Needs the final row means and grand mean, so combineMeans must have finished for this record,
// with the same choice of biased or unbiased form. Squares are averaged within a row and the rows
// joined through normCombination, which avoids one large running sum of squares.
void PointwiseDistancesStdDev::compute() {
  const int64_t d = data->dimension(), h = rowEnd - rowBegin, w = columnEnd - columnBegin;
  const bool diag = diagonal();
  const double g = data->grandMean;
  std::vector<double> rows(static_cast<std::size_t>(h * d)), rowMeans(static_cast<std::size_t>(h)), columns,
      columnMeans;
  data->copyRows(rowBegin, rowEnd, rows.data(), d, rowMeans.data(), nullptr, 0);
  const double* cols = rows.data();
  const double* colMeans = rowMeans.data();
  if (!diag) {
    columns.resize(static_cast<std::size_t>(w * d));
    columnMeans.resize(static_cast<std::size_t>(w));
    data->copyRows(columnBegin, columnEnd, columns.data(), d, columnMeans.data(), nullptr, 0);
    cols = columns.data();
    colMeans = columnMeans.data();
  }
  norm = 0;
  for (int64_t i = diag ? 1 : 0; i < h; ++i) {
    const int64_t jEnd = diag ? i : w;
    const double gi = g - rowMeans[static_cast<std::size_t>(i)];
    double q = 0;
    for (int64_t j = 0; j < jEnd; ++j) {
      const double v = (gi - colMeans[j]) + detail::distance(rows.data() + i * d, cols + j * d, d);
      // q is the running mean of the squares. For v = 1 and then 3 it goes from 1 to 1 + (9 - 1) /
      // 2 = 5, and multiplying by the two terms restores the sum 10.
      q += (v * v - q) / static_cast<double>(j + 1);
    }
    // On a diagonal tile the factor 2 stands for the mirrored pairs above the diagonal. Off the
    // diagonal it stays 1, because there the job's weight accounts for the mirror.
    norm = normCombination(norm, std::sqrt((diag ? 2.0 : 1.0) * static_cast<double>(jEnd) * q));
  }
  // A point is at distance 0 from itself, so its centred value is g - 2 m_i. These entries have no
  // mirror and enter once, and only in the biased form.
  if (diag && !unbiased) {
    for (int64_t i = 0; i < h; ++i)
      norm = normCombination(norm, std::fabs(g - 2 * rowMeans[static_cast<std::size_t>(i)]));
  }
  done = true;
}

// Reserves one sum per permutation, or a single sum when there is no permutation matrix, so the
// size of products later tells compute how many passes to make.
PointwiseDistancesDotProduct::PointwiseDistancesDotProduct(int64_t index, DistanceDataPtr x, DistanceDataPtr y,
                                                           const InterlacedMatrixBase<int>* perms, int64_t rb,
                                                           int64_t re, int64_t cb, int64_t ce, bool u)
    : first(std::move(x)),
      second(std::move(y)),
      rowBegin(rb),
      rowEnd(re),
      columnBegin(cb),
      columnEnd(ce),
      permutations(perms),
      products(static_cast<std::size_t>(perms && !perms->empty() ? perms->rows : 1), 0.0),
      correlationIndex(index),
      unbiased(u) {}

// Only the first sample is permuted; the second stays in its own order. Reordering points does not
// change any point's mean distance, so the stored means are moved along with the points instead of
// being computed again for each permutation.
void PointwiseDistancesDotProduct::compute() {
  const int64_t P = static_cast<int64_t>(products.size());
  const int64_t dX = first->dimension(), dY = second->dimension();
  const int64_t h = rowEnd - rowBegin, w = columnEnd - columnBegin;
  const bool diag = diagonal();
  const double gX = first->grandMean, gY = second->grandMean;
  const bool perm = permuted();
  auto permutationRow = [&](int64_t p) -> const int* {
    return perm ? permutations->data + p * permutations->rowStride : nullptr;
  };
  const int64_t pStride = perm ? permutations->columnStride : 0;

  // Scratch, allocated once per job: the permuted copies of X's points and means, Y's
  // points and means, for the row range and (off the diagonal) the column range.
  const int64_t cw = diag ? 0 : w;
  // The copies of the first sample lie permutation after permutation: point i of copy p starts at
  // (p * h + i) * dX, and its mean is at p * h + i. The column buffers use w in place of h and
  // stay empty on a diagonal tile.
  std::vector<double> xr(static_cast<std::size_t>(P * h * dX)), mxr(static_cast<std::size_t>(P * h)),
      yr(static_cast<std::size_t>(h * dY)), myr(static_cast<std::size_t>(h)), xc(static_cast<std::size_t>(P * cw * dX)),
      mxc(static_cast<std::size_t>(P * cw)), yc(static_cast<std::size_t>(cw * dY)), myc(static_cast<std::size_t>(cw)),
      acc(static_cast<std::size_t>(P), 0.0);
  for (int64_t p = 0; p < P; ++p)
    first->copyRows(rowBegin, rowEnd, xr.data() + p * h * dX, dX, mxr.data() + p * h, permutationRow(p), pStride);
  second->copyRows(rowBegin, rowEnd, yr.data(), dY, myr.data(), nullptr, 0);
  const double *xcp = xr.data(), *mxcp = mxr.data(), *ycp = yr.data(), *mycp = myr.data();
  int64_t colBlock = h;  // distance between the copies of consecutive permutations
  if (!diag) {
    for (int64_t p = 0; p < P; ++p)
      first->copyRows(columnBegin, columnEnd, xc.data() + p * w * dX, dX, mxc.data() + p * w, permutationRow(p),
                      pStride);
    second->copyRows(columnBegin, columnEnd, yc.data(), dY, myc.data(), nullptr, 0);
    xcp = xc.data();
    mxcp = mxc.data();
    ycp = yc.data();
    mycp = myc.data();
    colBlock = w;
  }

  // Per row: the second's centred values of the row's pairs once, then each permutation's
  // pass over them. Four permutations go side by side; every accumulator still receives
  // its terms in pair order, so the sums do not depend on the grouping.
  std::vector<double> byRow(static_cast<std::size_t>(std::max(h, w)));
  for (int64_t i = diag ? 1 : 0; i < h; ++i) {
    const int64_t jEnd = diag ? i : w;
    const double* yi = yr.data() + i * dY;
    const double gyi = gY - myr[static_cast<std::size_t>(i)];
    for (int64_t j = 0; j < jEnd; ++j)
      byRow[static_cast<std::size_t>(j)] = (gyi - mycp[j]) + detail::distance(yi, ycp + j * dY, dY);
    int64_t p = 0;
    // With 10 permutations this loop handles 0 to 3 and 4 to 7, and the loop after it takes 8 and
    // 9 one by one.
    for (; p + 4 <= P; p += 4) {
      const double* xi[4];
      const double* xc[4];
      const double* mc[4];
      double gi[4], a[4];
      for (int q = 0; q < 4; ++q) {
        xi[q] = xr.data() + ((p + q) * h + i) * dX;
        xc[q] = xcp + (p + q) * colBlock * dX;
        mc[q] = mxcp + (p + q) * colBlock;
        gi[q] = gX - mxr[static_cast<std::size_t>((p + q) * h + i)];
        a[q] = acc[static_cast<std::size_t>(p + q)];
      }
      // For a single coordinate the distance is just the absolute difference, the same value
      // detail::distance returns, so both branches give the same sums.
      if (dX == 1) {
        for (int64_t j = 0; j < jEnd; ++j) {
          const double by = byRow[static_cast<std::size_t>(j)];
          for (int q = 0; q < 4; ++q) a[q] += ((gi[q] - mc[q][j]) + std::fabs(xi[q][0] - xc[q][j])) * by;
        }
      } else {
        for (int64_t j = 0; j < jEnd; ++j) {
          const double by = byRow[static_cast<std::size_t>(j)];
          for (int q = 0; q < 4; ++q) a[q] += ((gi[q] - mc[q][j]) + detail::distance(xi[q], xc[q] + j * dX, dX)) * by;
        }
      }
      for (int q = 0; q < 4; ++q) acc[static_cast<std::size_t>(p + q)] = a[q];
    }
    for (; p < P; ++p) {
      const double* xi = xr.data() + (p * h + i) * dX;
      const double* xc = xcp + p * colBlock * dX;
      const double* mc = mxcp + p * colBlock;
      const double gi = gX - mxr[static_cast<std::size_t>(p * h + i)];
      double a = acc[static_cast<std::size_t>(p)];
      for (int64_t j = 0; j < jEnd; ++j)
        a += ((gi - mc[j]) + detail::distance(xi, xc + j * dX, dX)) * byRow[static_cast<std::size_t>(j)];
      acc[static_cast<std::size_t>(p)] = a;
    }
  }
  if (diag && !unbiased) {
    for (int64_t i = 0; i < h; ++i) {
      // The diagonal products belong in the sum once, but every accumulator is doubled at the end;
      // the factor 0.5 cancels that doubling.
      const double by = (gY - 2 * myr[static_cast<std::size_t>(i)]) * 0.5;
      for (int64_t p = 0; p < P; ++p)
        acc[static_cast<std::size_t>(p)] += (gX - 2 * mxr[static_cast<std::size_t>(p * h + i)]) * by;
    }
  }
  // Only one triangle was visited, so doubling adds the mirrored pairs.
  for (int64_t p = 0; p < P; ++p) products[static_cast<std::size_t>(p)] = 2 * acc[static_cast<std::size_t>(p)];
  done = true;
}

void createMeanJobs(const DistanceDataPtr& data, MeanJobs& jobs) {
  if (!data || data->points() == 0 || data->dimension() == 0) return;
  // The lambda holds the record by shared pointer, which keeps it alive until the list has run or
  // been cleared.
  jobs.add(data->points(), kTileSide, [data](int64_t rb, int64_t re, int64_t cb, int64_t ce) {
    return std::make_shared<PointwiseDistancesMean>(data, rb, re, cb, ce);
  });
}

void createStdDevJobs(const DistanceDataPtr& data, bool unbiased, StdDevJobs& jobs) {
  if (!data || data->points() == 0 || data->dimension() == 0) return;
  jobs.add(data->points(), kTileSide, [data, unbiased](int64_t rb, int64_t re, int64_t cb, int64_t ce) {
    // The weight multiplies a norm, not a sum of squares, so sqrt(2) is what doubles the squared
    // contribution of an off-diagonal tile.
    const double weight = rb == cb ? 1.0 : 1.4142135623730951;
    return std::make_shared<PointwiseDistancesStdDev>(data, rb, re, cb, ce, weight, unbiased);
  });
}

// Both records must be non-null and already have their standard deviations: the field starts at 0,
// and a record still holding 0 gets no jobs and therefore no entry in the collected result.
void createDotProductJobs(int64_t correlationIndex, const DistanceDataPtr& first, const DistanceDataPtr& second,
                          const InterlacedMatrixBase<int>& permutations, bool unbiased, DotProductJobs& jobs) {
  if (first->stdDev == 0 || second->stdDev == 0) return;
  // Scratch grows with the permutation count times the tile side, so permuted runs use smaller
  // tiles. For 500 points that means 16 bands and 136 tiles instead of 2 bands and 3 tiles.
  const int64_t side = permutations.empty() ? kTileSide : kPermutedTileSide;
  // Only the address is captured, so the caller's matrix must stay alive and unchanged until the
  // list has been run.
  const InterlacedMatrixBase<int>* perms = &permutations;
  jobs.add(first->points(), side,
           [correlationIndex, first, second, perms, unbiased](int64_t rb, int64_t re, int64_t cb, int64_t ce) {
             return std::make_shared<PointwiseDistancesDotProduct>(correlationIndex, first, second, perms, rb, re, cb,
                                                                   ce, unbiased);
           });
}

namespace {

// The running row means and grand mean of each record, batch after batch in list order.
class MeanCombiner {
 public:
  // Merges each tile into running means, using a count of the terms seen so far per point. The
  // rowMeans vector must already hold one element per point.
  void add(std::vector<std::shared_ptr<PointwiseDistancesMean>>& jobs) {
    for (auto& job : jobs) {
      if (!job) continue;
      PointwiseDistanceData* data = job->data.get();
      const int64_t n = data->points();
      auto found = counters_.find(data);
      if (found == counters_.end()) {
        // The extra last element counts the terms of the grand mean.
        found = counters_.emplace(data, std::vector<int64_t>(static_cast<std::size_t>(n + 1), 0)).first;
        met_.push_back(data);
      }
      std::vector<int64_t>& c = found->second;
      std::vector<double>& m = data->rowMeans;
      const int64_t w = job->columnEnd - job->columnBegin, h = job->rowEnd - job->rowBegin;
      for (int64_t i = job->rowBegin; i < job->rowEnd; ++i) {
        const auto k = static_cast<std::size_t>(i);
        c[k] += w;
        // Adds a group of w terms to a mean in one step. A mean of 2 over 4 terms, joined by 4
        // terms summing to 18, becomes 2 + (18 - 8) / 8 = 3.25, which is 26 / 8.
        m[k] += (job->rowSums[static_cast<std::size_t>(i - job->rowBegin)] - m[k] * static_cast<double>(w)) /
                static_cast<double>(c[k]);
      }
      if (!job->diagonal()) {
        for (int64_t j = job->columnBegin; j < job->columnEnd; ++j) {
          const auto k = static_cast<std::size_t>(j);
          c[k] += h;
          m[k] += (job->columnSums[static_cast<std::size_t>(j - job->columnBegin)] - m[k] * static_cast<double>(h)) /
                  static_cast<double>(c[k]);
        }
      }
      // The count must match job->total, which covers a diagonal tile once in full and an
      // off-diagonal tile twice.
      const int64_t count = job->diagonal() ? w * h : 2 * w * h;
      int64_t& grand = c[static_cast<std::size_t>(n)];
      grand += count;
      data->grandMean += (job->total - data->grandMean * static_cast<double>(count)) / static_cast<double>(grand);
    }
  }
  void finish(bool unbiased) {
    if (!unbiased) return;
    for (PointwiseDistanceData* data : met_) {
      const double n = static_cast<double>(data->points());
      // Turns r_i / n into r_i / (n - 2), and the grand mean S / n^2 into S / ((n - 1)(n - 2)).
      // For n = 5 the grand mean is multiplied by 5/3 * 5/4 = 25/12, giving S / 12.
      const double scale = n / (n - 2);
      for (double& v : data->rowMeans) v *= scale;
      data->grandMean *= scale * (n / (n - 1));
    }
  }

 private:
  std::map<PointwiseDistanceData*, std::vector<int64_t>> counters_;
  std::vector<PointwiseDistanceData*> met_;
};

}  // namespace

// The rescaling in finish must wait for the last batch, because the running update in add relies
// on the plain biased means.
void combineMeans(MeanJobs& jobs, bool unbiased) {
  MeanCombiner combiner;
  jobs.run([&](std::vector<std::shared_ptr<PointwiseDistancesMean>>& batch) { combiner.add(batch); });
  combiner.finish(unbiased);
}

void combineStdDevs(StdDevJobs& jobs) {
  detail::NormCombiner combiner;
  jobs.run([&](std::vector<std::shared_ptr<PointwiseDistancesStdDev>>& batch) { combiner.add(batch); });
  combiner.finish();
}

void collectDotProducts(DotProducts& result, DotProductJobs& jobs) {
  jobs.run([&](std::vector<std::shared_ptr<PointwiseDistancesDotProduct>>& batch) {
    for (auto& job : batch) {
      if (!job) continue;
      const double n = static_cast<double>(job->first->points());
      // This is the square of the factor NormCombiner applies to a norm, so covariances and
      // standard deviations share one normalisation and it cancels in their ratio.
      const double x = (1 / n) / (n - 3);
      auto found = result.find(job->correlationIndex);
      if (found == result.end()) {
        std::vector<double> v(job->products);
        for (double& e : v) e *= x;
        result.emplace(job->correlationIndex, std::move(v));
      } else {
        // Adds to whatever the map already holds for the index, so the jobs of one index must have
        // equally many products, and a fresh result needs a map without that index.
        for (std::size_t p = 0; p < job->products.size(); ++p) found->second[p] += x * job->products[p];
      }
    }
  });
}

template <class Job>
void runJobs(std::vector<std::shared_ptr<Job>>& jobs) {
  namespace par = qv::toolbox::parallel;
  const auto count = static_cast<int64_t>(jobs.size());
  if (count == 0) return;
  par::parallelFor(
      count,
      [&jobs](int64_t begin, int64_t end) {
        // No locking is needed between jobs, since compute reads the shared records and writes
        // only to the job itself.
        for (int64_t k = begin; k < end; ++k) {
          auto& job = jobs[static_cast<std::size_t>(k)];
          if (job) job->compute();
        }
      },
      par::planStaticParFor(count, 0, 0));
}

// The body of runJobs is visible only here, while JobList::run in the header calls it, so each job
// type needs its own instantiation in this list or its users fail to link.
template void runJobs(std::vector<std::shared_ptr<PointwiseDistancesMean>>&);
template void runJobs(std::vector<std::shared_ptr<PointwiseDistancesStdDev>>&);
template void runJobs(std::vector<std::shared_ptr<PointwiseDistancesDotProduct>>&);
template void runJobs(std::vector<std::shared_ptr<PointwisePartialDistancesStat>>&);

}  // namespace qxsda
}  // namespace k4core
}  // namespace qv
