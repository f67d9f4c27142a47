#pragma once
// Distance statistics of samples computed without any n-by-n matrix. Per sample only the
// mean distance of every point, the grand mean distance and the distance standard
// deviation are kept (PointwiseDistanceData). The pairwise work is cut into square tiles of
// point indices, the diagonal and the lower triangle only; each tile is a job that runs on
// the worker pool. Jobs are made a batch at a time as they run, and the combine operations
// merge the jobs' results on the calling thread in list order, so that results do not
// depend on the number of threads and no memory grows with the number of tiles.
//
// Notation: a_ij is the Euclidean distance between points i and j, m_i the mean distance
// of point i, g the grand mean; the centred distance is ((g - m_i) - m_j) + a_ij.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "anvil/sda/InterlacedMatrix.h"

namespace qv {
namespace k4core {
namespace qxsda {

// Tile side of statistics without permutations, and of dot products over permutations.
constexpr int64_t kTileSide = 256;
constexpr int64_t kPermutedTileSide = 32;

// The record of one variable (a sample of n points with d coordinates).
struct PointwiseDistanceData {
  InterlacedMatrixBase<double> sample;  // rows = points, columns = coordinates
  std::vector<double> rowMeans;         // biased r_i / n, unbiased r_i / (n - 2)
  double stdDev = 0;                    // exactly 0 for a constant sample
  double grandMean = 0;                 // biased S / n^2, unbiased S / ((n - 1)(n - 2))
  // A power of two that brings the sample's largest magnitude into [1, 2): every value is
  // multiplied by it before a distance is taken, so that the statistics neither overflow
  // nor underflow whatever the units, and the correlations (ratios of statistics in the
  // same units) come out exactly as without it.
  double scale = 1;

  int64_t points() const { return sample.rows; }
  int64_t dimension() const { return sample.columns; }

  // Copies the elements (i, k), i in [rowFirst, rowLast], k in [columnFirst, columnLast]
  // (inclusive bounds) to destination[(i - rowFirst) * leadingDimension + k - columnFirst].
  void copyBlock(int64_t rowFirst, int64_t rowLast, int64_t columnFirst, int64_t columnLast, double* destination,
                 int64_t leadingDimension) const;
  // Fills scratch rows for the points rowBegin <= i < rowEnd: row t receives point
  // rowBegin + t, or permutationRow[(rowBegin + t) * permutationStride] when a permutation
  // row is given, and meansDestination[t] that point's row mean. Coordinates beyond the
  // sample's dimension (up to leadingDimension) are set to zero.
  void copyRows(int64_t rowBegin, int64_t rowEnd, double* destination, int64_t leadingDimension,
                double* meansDestination, const int* permutationRow, int64_t permutationStride) const;
};

using DistanceDataPtr = std::shared_ptr<PointwiseDistanceData>;

// The tile of a job: two half-open ranges of point indices. A tile is diagonal when both
// ranges start at the same point (they are then equal); any other tile lies strictly below
// the diagonal and also stands for its mirror image.
struct PointwiseDistancesJob {
  DistanceDataPtr data;
  int64_t rowBegin = 0;
  int64_t rowEnd = 0;
  int64_t columnBegin = 0;
  int64_t columnEnd = 0;
  bool done = false;

  PointwiseDistancesJob(DistanceDataPtr d, int64_t rb, int64_t re, int64_t cb, int64_t ce)
      : data(std::move(d)), rowBegin(rb), rowEnd(re), columnBegin(cb), columnEnd(ce) {}
  bool diagonal() const { return rowBegin == columnBegin; }
};

// Sums of distances of one tile: per row point, per column point (off the diagonal) and
// in all (both triangles of a diagonal tile; twice the tile off the diagonal).
struct PointwiseDistancesMean final : PointwiseDistancesJob {
  std::vector<double> rowSums;
  std::vector<double> columnSums;
  double total = 0;

  PointwiseDistancesMean(DistanceDataPtr d, int64_t rb, int64_t re, int64_t cb, int64_t ce);
  virtual void compute();
};

// The root of the sum of squared centred distances of one tile (the diagonal entries
// included in the biased form); weight sqrt(2) counts the mirror of an off-diagonal tile.
struct PointwiseDistancesStdDev final : PointwiseDistancesJob {
  double norm = 0;
  double weight = 1;
  bool unbiased = false;

  PointwiseDistancesStdDev(DistanceDataPtr d, int64_t rb, int64_t re, int64_t cb, int64_t ce, double w, bool u)
      : PointwiseDistancesJob(std::move(d), rb, re, cb, ce), weight(w), unbiased(u) {}
  virtual void compute();
};

// The sums of products of centred distances of two samples over one tile, for every
// permutation of the first sample's points (one row of the permutations matrix each; the
// identity when the matrix is empty).
struct PointwiseDistancesDotProduct {
  DistanceDataPtr first;
  DistanceDataPtr second;
  int64_t rowBegin = 0;
  int64_t rowEnd = 0;
  int64_t columnBegin = 0;
  int64_t columnEnd = 0;
  const InterlacedMatrixBase<int>* permutations = nullptr;  // not owned; outlives the job
  std::vector<double> products;
  int64_t correlationIndex = 0;
  bool unbiased = false;
  bool done = false;

  PointwiseDistancesDotProduct(int64_t index, DistanceDataPtr x, DistanceDataPtr y,
                               const InterlacedMatrixBase<int>* perms, int64_t rb, int64_t re, int64_t cb, int64_t ce,
                               bool u);
  virtual ~PointwiseDistancesDotProduct() = default;
  bool diagonal() const { return rowBegin == columnBegin; }
  bool permuted() const { return permutations && !permutations->empty(); }
  virtual void compute();
};

// The number of jobs made, run and combined at a time: a job list holds the recipe of its
// tiles, and its jobs exist only while their batch runs, so that memory stays linear in
// the number of points however many tiles a sample has.
constexpr std::size_t kJobsPerBatch = 256;

// Walks the tiles of n points with side t: row band by row band, the diagonal tile first,
// then the tiles to its left in order.
struct TileCursor {
  int64_t n = 0;
  int64_t side = 1;
  int64_t row = 0;
  int64_t column = -1;  // -1: the band's diagonal tile comes next

  bool next(int64_t& rb, int64_t& re, int64_t& cb, int64_t& ce) {
    if (row >= n) return false;
    rb = row;
    re = std::min(n, row + side);
    if (column < 0) {
      cb = row;
      ce = re;
      column = 0;
    } else {
      cb = column;
      ce = std::min(n, column + side);
      column += side;
    }
    if (column >= row) {
      row += side;
      column = -1;
    }
    return true;
  }
};

// The jobs of one or more samples, made on demand in the order their tiles were added.
template <class Job>
class JobList {
 public:
  using Make = std::function<std::shared_ptr<Job>(int64_t, int64_t, int64_t, int64_t)>;

  // Adds the tiles of n points with side t, each job made by make(rb, re, cb, ce).
  void add(int64_t n, int64_t side, Make make) { sources_.push_back(Source{n, side, std::move(make)}); }
  bool empty() const { return sources_.empty(); }
  void clear() { sources_.clear(); }

  // Makes the jobs kJobsPerBatch at a time, runs each batch on the worker pool and hands
  // it to consume (calling thread, list order); the list is empty afterwards.
  template <class Consume>
  void run(Consume&& consume);

 private:
  struct Source {
    int64_t n, side;
    Make make;
  };
  std::vector<Source> sources_;
};

using MeanJobs = JobList<PointwiseDistancesMean>;
using StdDevJobs = JobList<PointwiseDistancesStdDev>;
using DotProductJobs = JobList<PointwiseDistancesDotProduct>;
using DotProducts = std::map<int64_t, std::vector<double>>;

// Job factories: they add the tiles of the sample (row band by row band, the diagonal
// tile first, then the tiles to its left in order).
void createMeanJobs(const DistanceDataPtr& data, MeanJobs& jobs);
void createStdDevJobs(const DistanceDataPtr& data, bool unbiased, StdDevJobs& jobs);
// Nothing when either standard deviation is exactly 0.
void createDotProductJobs(int64_t correlationIndex, const DistanceDataPtr& first, const DistanceDataPtr& second,
                          const InterlacedMatrixBase<int>& permutations, bool unbiased, DotProductJobs& jobs);

// The combine operations: they run the list's jobs and merge their results on the
// calling thread in list order.
void combineMeans(MeanJobs& jobs, bool unbiased);
void combineStdDevs(StdDevJobs& jobs);
// result[index] = (1 / (n (n - 3))) times the sum of the products of the index's jobs.
void collectDotProducts(DotProducts& result, DotProductJobs& jobs);

// Runs compute() of every job of a batch on the worker pool, one job per chunk.
template <class Job>
void runJobs(std::vector<std::shared_ptr<Job>>& jobs);

// The scaled norm of two non-negative values, sqrt(x^2 + y^2) without overflow.
double normCombination(double x, double y);

// The square root of the double machine epsilon: the floor of a standard deviation.
constexpr double kStdDevFloor = 1.4901161193847656e-8;

namespace detail {

// Euclidean distance of two scratch rows of d coordinates: the absolute difference for
// one coordinate, else the hypot chain in coordinate order.
inline double distance(const double* a, const double* b, int64_t d) {
  if (d == 1) return std::fabs(a[0] - b[0]);
  double h = 0;
  for (int64_t k = 0; k < d; ++k) h = std::hypot(h, a[k] - b[k]);
  return h;
}

// Joins the weighted tile norms of each job's record, batch after batch in list order,
// into its standard deviation: the norm over sqrt(n) sqrt(n - 3), exactly 0 below the
// floor.
class NormCombiner {
 public:
  template <class Jobs>
  void add(Jobs& jobs) {
    for (auto& job : jobs) {
      if (!job) continue;
      const double c = job->weight * job->norm;
      PointwiseDistanceData* data = job->data.get();
      auto found = stored_.find(data);
      if (found == stored_.end()) {
        stored_.emplace(data, c);
        met_.push_back(data);
      } else {
        found->second = normCombination(std::fabs(found->second), std::fabs(c));
      }
    }
  }
  void finish() {
    for (PointwiseDistanceData* data : met_) {
      const double n = static_cast<double>(data->points());
      const double s = (stored_[data] / std::sqrt(n)) / std::sqrt(n - 3);
      data->stdDev = s < kStdDevFloor ? 0.0 : s;
    }
  }

 private:
  std::map<PointwiseDistanceData*, double> stored_;
  std::vector<PointwiseDistanceData*> met_;
};

}  // namespace detail

template <class Job>
template <class Consume>
void JobList<Job>::run(Consume&& consume) {
  std::vector<std::shared_ptr<Job>> batch;
  batch.reserve(kJobsPerBatch);
  for (Source& source : sources_) {
    TileCursor tiles{source.n, source.side};
    int64_t rb = 0, re = 0, cb = 0, ce = 0;
    bool more = true;
    while (more) {
      while (batch.size() < kJobsPerBatch && (more = tiles.next(rb, re, cb, ce))) batch.push_back(source.make(rb, re, cb, ce));
      if (batch.size() == kJobsPerBatch) {
        runJobs(batch);
        consume(batch);
        batch.clear();
      }
    }
  }
  if (!batch.empty()) {
    runJobs(batch);
    consume(batch);
  }
  sources_.clear();
}
}  // namespace qxsda
}  // namespace k4core
}  // namespace qv
