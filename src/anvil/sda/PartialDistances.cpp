/*
 * Computes norms and inner products of distance matrices projected off an explanatory variable,
 * one tile at a time, without storing a matrix. The create functions cut the pairs of points into
 * tiles and register a factory for each tile's job. A job's compute gathers the points and row
 * means of its tile, then recomputes every centred distance from them. The row means, grand means
 * and coefficients therefore have to be final before the jobs run. Norm tiles are merged by
 * combinePartialStats, while product tiles leave one result per permutation in products.
 */
#include "anvil/sda/PartialDistances.h"

#include <cmath>

namespace qv {
namespace k4core {
namespace qxsda {

namespace {

// The points [begin, end) of a record and their row means, copies times (once per
// permutation row when a permutations matrix is given, through that row).
struct Gathered {
  int64_t width = 0;
  int64_t rows = 0;
  std::vector<double> points;
  std::vector<double> means;

  // Copies lie one after another, so point i of copy p starts at (p * rows + i) * width: with 3
  // rows of width 2, point 2 of copy 1 starts at element 10. Without a permutations matrix every
  // copy would be the same, and the callers then need only one.
  void fill(const PointwiseDistanceData& record, int64_t begin, int64_t end, const InterlacedMatrixBase<int>* perms,
            int64_t copies) {
    width = record.dimension();
    rows = end - begin;
    points.assign(static_cast<std::size_t>(copies * rows * width), 0.0);
    means.assign(static_cast<std::size_t>(copies * rows), 0.0);
    for (int64_t p = 0; p < copies; ++p) {
      const int* row = perms ? perms->data + p * perms->rowStride : nullptr;
      record.copyRows(begin, end, points.data() + p * rows * width, width, means.data() + p * rows, row,
                      perms ? perms->columnStride : 0);
    }
  }
  const double* point(int64_t copy, int64_t i) const { return points.data() + (copy * rows + i) * width; }
  double mean(int64_t copy, int64_t i) const { return means[static_cast<std::size_t>(copy * rows + i)]; }
};

// The centred distance of the dot-product tiles, ((d + g) - m_i) - m_j.
inline double centredForProduct(const Gathered& a, int64_t ca, int64_t i, const Gathered& b, int64_t cb, int64_t j,
                                double g) {
  // The statistics tiles add the grand mean last instead. The two orders agree in exact arithmetic
  // but can round differently, so sharing one helper could change the last bits of results.
  return ((detail::distance(a.point(ca, i), b.point(cb, j), a.width) + g) - a.mean(ca, i)) - b.mean(cb, j);
}

}  // namespace

void PointwisePartialDistancesStat::compute() {
  const PointwiseDistanceData& v = *source;
  const PointwiseDistanceData& z = *explanatory;
  const bool diag = diagonal();
  Gathered vr, zr, vc, zc;
  vr.fill(v, rowBegin, rowEnd, nullptr, 1);
  zr.fill(z, rowBegin, rowEnd, nullptr, 1);
  // On a diagonal tile the columns are the rows, so the row scratch serves for both and the column
  // records stay empty.
  if (!diag) {
    vc.fill(v, columnBegin, columnEnd, nullptr, 1);
    zc.fill(z, columnBegin, columnEnd, nullptr, 1);
  }
  const Gathered& vcol = diag ? vr : vc;
  const Gathered& zcol = diag ? zr : zc;
  const int64_t h = rowEnd - rowBegin, w = columnEnd - columnBegin;
  norm = 0;
  // A diagonal tile visits only pairs with j < i: 4 points give 1 + 2 + 3 = 6 pairs. Starting at 1
  // also skips the row that has no pairs.
  for (int64_t i = diag ? 1 : 0; i < h; ++i) {
    const int64_t k = diag ? i : w;
    double m = 0;
    for (int64_t j = 0; j < k; ++j) {
      const double cv =
          ((detail::distance(vr.point(0, i), vcol.point(0, j), vr.width) - vr.mean(0, i)) - vcol.mean(0, j)) +
          v.grandMean;
      const double cz =
          ((detail::distance(zr.point(0, i), zcol.point(0, j), zr.width) - zr.mean(0, i)) - zcol.mean(0, j)) +
          z.grandMean;
      const double p = cv - cz * coefficient;
      // Running mean of the squares in this row: 4 then 8 gives 4, then 4 + (8 - 4) / 2 = 6, and k
      // * m = 12 restores their sum.
      m += (p * p - m) / static_cast<double>(j + 1);
    }
    // The 2 counts the mirrored pair (j, i) within a diagonal tile. Off the diagonal the factor is
    // 1 here, because the mirrored tile is accounted for by the job's weight.
    norm = normCombination(norm, std::sqrt((diag ? 2.0 : 1.0) * static_cast<double>(k) * m));
  }
  done = true;
}

void PointwisePartialDistancesDotProduct::compute() {
  const PointwiseDistanceData& f = *first;
  const PointwiseDistanceData& s = *second;
  const PointwiseDistanceData& z = *explanatory;
  const InterlacedMatrixBase<int>* perms = permuted() ? permutations : nullptr;
  const int64_t P = static_cast<int64_t>(products.size());
  const bool diag = diagonal();
  // Scratch, once per job: S and Z unpermuted, F and Z once per permutation row, for the
  // rows and (off the diagonal) the columns of the tile.
  Gathered sr, zsr, fr, zfr, sc, zsc, fc, zfc;
  // S keeps its own order and so does the Z projected out of it, hence a single copy of each.
  sr.fill(s, rowBegin, rowEnd, nullptr, 1);
  zsr.fill(z, rowBegin, rowEnd, nullptr, 1);
  fr.fill(f, rowBegin, rowEnd, perms, P);
  // Z follows the same permutation rows as F, so each permuted entry is an entry of F's original
  // projection and firstCoefficient stays valid for every permutation.
  zfr.fill(z, rowBegin, rowEnd, perms, P);
  if (!diag) {
    sc.fill(s, columnBegin, columnEnd, nullptr, 1);
    zsc.fill(z, columnBegin, columnEnd, nullptr, 1);
    fc.fill(f, columnBegin, columnEnd, perms, P);
    zfc.fill(z, columnBegin, columnEnd, perms, P);
  }
  const Gathered& scol = diag ? sr : sc;
  const Gathered& zscol = diag ? zsr : zsc;
  const Gathered& fcol = diag ? fr : fc;
  const Gathered& zfcol = diag ? zfr : zfc;
  const int64_t h = rowEnd - rowBegin, w = columnEnd - columnBegin;
  std::vector<double> acc(static_cast<std::size_t>(P), 0.0);
  for (int64_t i = diag ? 1 : 0; i < h; ++i) {
    const int64_t jEnd = diag ? i : w;
    for (int64_t j = 0; j < jEnd; ++j) {
      // Independent of the permutation, so it is computed once per pair and reused for all P
      // products.
      const double sv = centredForProduct(sr, 0, i, scol, 0, j, s.grandMean) -
                        secondCoefficient * centredForProduct(zsr, 0, i, zscol, 0, j, z.grandMean);
      for (int64_t p = 0; p < P; ++p) {
        const double fv = centredForProduct(fr, p, i, fcol, p, j, f.grandMean) -
                          firstCoefficient * centredForProduct(zfr, p, i, zfcol, p, j, z.grandMean);
        acc[static_cast<std::size_t>(p)] += sv * fv;
      }
    }
  }
  // Each pair was visited once, in diagonal and other tiles alike, so doubling adds its mirror
  // image; no tile weight is involved, unlike in the norms. The values replace whatever products
  // held.
  for (int64_t p = 0; p < P; ++p) products[static_cast<std::size_t>(p)] = acc[static_cast<std::size_t>(p)] * 2;
  done = true;
}

int64_t createPartialDotProductJobs(int64_t correlationIndex, const DistanceDataPtr& first,
                                    const DistanceDataPtr& second, const DistanceDataPtr& explanatory,
                                    double firstCoefficient, double secondCoefficient,
                                    const InterlacedMatrixBase<int>& permutations, bool unbiased,
                                    DotProductJobs& jobs) {
  // With nothing to project off, the partial product equals the plain one. The explanatory
  // record's stdDev must already be computed when this is called. A single zero coefficient still
  // takes the partial path, since the other variable is projected.
  if (!explanatory || explanatory->stdDev == 0 || (firstCoefficient == 0 && secondCoefficient == 0)) {
    createDotProductJobs(correlationIndex, first, second, permutations, unbiased, jobs);
    return 0;
  }
  const int64_t side = permutations.empty() ? kTileSide : kPermutedTileSide;
  // The factory keeps this pointer, not a copy of the view, so the caller's permutations object
  // must outlive the running of the jobs. The records are captured as shared pointers and stay
  // alive by themselves.
  const InterlacedMatrixBase<int>* perms = &permutations;
  jobs.add(first->points(), side,
           [=](int64_t rb, int64_t re, int64_t cb, int64_t ce) -> std::shared_ptr<PointwiseDistancesDotProduct> {
             return std::make_shared<PointwisePartialDistancesDotProduct>(correlationIndex, first, second, explanatory,
                                                                          firstCoefficient, secondCoefficient, perms,
                                                                          rb, re, cb, ce, unbiased);
           });
  return side;
}

void createPartialStatJobs(const DistanceDataPtr& target, const DistanceDataPtr& source,
                           const DistanceDataPtr& explanatory, double coefficient, PartialStatJobs& jobs) {
  if (!target || target->points() == 0 || target->dimension() == 0) return;
  jobs.add(target->points(), kTileSide, [=](int64_t rb, int64_t re, int64_t cb, int64_t ce) {
    // An off-diagonal tile stands for its mirror image too: the square root of 2 on a norm doubles
    // its square. Diagonal tiles have already doubled their pairs in compute.
    const double weight = rb == cb ? 1.0 : 1.4142135623730951;
    return std::make_shared<PointwisePartialDistancesStat>(target, source, explanatory, coefficient, rb, re, cb, ce,
                                                           weight);
  });
}

void combinePartialStats(PartialStatJobs& jobs) {
  detail::NormCombiner combiner;
  jobs.run([&](std::vector<std::shared_ptr<PointwisePartialDistancesStat>>& batch) { combiner.add(batch); });
  // Must follow the whole run, since the tiles of one target can be spread over several batches.
  combiner.finish();
}

}  // namespace qxsda
}  // namespace k4core
}  // namespace qv
