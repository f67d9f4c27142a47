#pragma once
// The kernels of Gaussian-process evaluation over many points: the exponential of the
// library's own, the training points packed four to a vector register, and the covariance
// row of a prediction point against every packed training point for the weighted L_p
// kind. Each kernel has a 4-wide path (taken only when the operating system has enabled
// the AVX state) and a portable path that performs the same operations in the same order
// on every element, so results never depend on the path, the tiling or the thread count;
// and the cache of a calculator's packed training points.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace details {

// exp(x) within 1 ulp of the C library's: x = n ln2 + r with |r| <= ln2 / 2, a Taylor
// polynomial of degree 13 in r, and 2^n applied in two exact halves (a subnormal result
// is rounded once). Below -746 the result is 0, above 710 infinity; NaN stays NaN.
double exponential(double x);
// v[i] = exponential(v[i]) for i < n.
void exponentials(int64_t n, double* v);
// The same on the chosen path: vector takes the 4-wide one (only where vectorPathAvailable()).
void exponentials(int64_t n, double* v, bool vector);
// The operating system has enabled the AVX state.
bool vectorPathAvailable();

// The languages of exponentialCode.
enum class CodeLanguage { C99, CSharp, Octave };
// The body of a generated routine of one argument x that returns exponential(x) (C99, C#)
// or sets value to it element by element (Octave): the same operations in the same order,
// so that code compiled without contraction into fused multiply-adds gets its bits.
std::string exponentialCode(CodeLanguage language);

// Points of dimension d packed by tiles of four: component i of point 4t + u at
// data[(t * d + i) * 4 + u]. The last tile repeats its last point in the empty places.
struct PackedPoints {
  int64_t count = 0;
  int64_t dimension = 0;
  int64_t tiles = 0;
  std::vector<double> data;
  // Rows of a row-major count x dimension array with row stride ld.
  void pack(int64_t n, int64_t d, const double* rows, int64_t ld);
  // count rounded up to whole tiles: the length of a covariance row.
  int64_t paddedCount() const { return 4 * tiles; }
};

// A packing of a calculator's training points (moved by a factor first where there is
// one) with the rows and the factor it was made from.
struct PackedTraining {
  std::vector<double> rows;    // n x d, contiguous
  std::vector<double> factor;  // d x d, contiguous; empty: not moved
  PackedPoints packed;
};

// The weighted L_p covariance of the normalized point z (stride 1) with the packed points
// t_j, for tiles [tileBegin, tileEnd): row[j] = exp(-sum_i term_i) with the terms added in
// order i = 0 .. d - 1 from 0, term_i = w_i (delta_i delta_i) for p = 2, w_i |delta_i|
// for p = 1 and |delta_i|^p w_i otherwise, delta_i = z_i - t_ji.
void wlpCovarianceRow(const PackedPoints& points, const double* weights, double power, const double* z,
                      int64_t tileBegin, int64_t tileEnd, double* row);
void wlpCovarianceRow(const PackedPoints& points, const double* weights, double power, const double* z,
                      int64_t tileBegin, int64_t tileEnd, double* row, bool vector);
// The same on a chosen path: lanes 1 element by element, 4 the 4-wide unit, 8 the 512-bit
// one (only where the unit is there); every path gives the same bits.
void wlpCovarianceRowWith(int lanes, const PackedPoints& points, const double* weights, double power, const double* z,
                          int64_t tileBegin, int64_t tileEnd, double* row);

// The periodic covariance of z (stride 1) with the packed points for tiles [tileBegin,
// tileEnd): row[j] = exp(-2 S), S the sum from 0 in order i = 0 .. d - 1 of w_i (s_i s_i),
// s_i = sin(h_i (z_i - t_ji) / 2) by the C library, h the effective frequencies. The
// paths differ only in the exponentials, which have the same bits on both.
void periodicCovarianceRow(const PackedPoints& points, const double* weights, const double* frequencies,
                           const double* z, int64_t tileBegin, int64_t tileEnd, double* row);
void periodicCovarianceRow(const PackedPoints& points, const double* weights, const double* frequencies,
                           const double* z, int64_t tileBegin, int64_t tileEnd, double* row, bool vector);
// sums[i] = sum over the packed points j < count, in order of j, of c_j sin(h_i (z_i -
// t_ji)): with c_j = a_j row_j the derivative of sum_j a_j row_j by z_i is -w_i h_i sums[i].
void periodicGradientSums(const PackedPoints& points, const double* frequencies, const double* z, const double* c,
                          double* sums);

// The sums behind the gradient of a weighted L_p covariance row by the point z (stride 1):
// sums[i] = sum over the packed points j < count, in order of j, of c_j g(z_i - t_ji) with
// g(delta) = delta for p = 2, sign(delta) for p = 1 and |delta|^(p - 1) sign(delta)
// otherwise (0 at delta = 0). With c_j = a_j row_j, the derivative of sum_j a_j row_j by
// z_i is -p w_i sums[i].
void wlpGradientSums(const PackedPoints& points, double power, const double* z, const double* c, double* sums);

}  // namespace details

// The last packing a calculator made, taken again while the rows and the factor in use
// have the same bits; any change of them, in place or by new storage, makes a new one.
// Calls on several threads at once share it.
class PackingCache {
 public:
  // The packing of the n x d rows (row stride ld) moved by the d x d factor (row stride
  // factorLd; null: not moved); move(rows, moved) forms the moved n x d rows.
  template <class Move>
  std::shared_ptr<const details::PackedTraining> packing(int64_t n, int64_t d, const double* rows, int64_t ld,
                                                         const double* factor, int64_t factorLd, const Move& move) {
    if (std::shared_ptr<const details::PackedTraining> last = lastPacking())
      if (matches(*last, n, d, rows, ld, factor, factorLd)) return last;
    auto made = std::make_shared<details::PackedTraining>();
    made->rows.resize(static_cast<std::size_t>(n * d));
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < d; ++i) made->rows[static_cast<std::size_t>(j * d + i)] = rows[j * ld + i];
    if (factor) {
      made->factor.resize(static_cast<std::size_t>(d * d));
      for (int64_t r = 0; r < d; ++r)
        for (int64_t c = 0; c < d; ++c) made->factor[static_cast<std::size_t>(r * d + c)] = factor[r * factorLd + c];
      std::vector<double> moved(made->rows.size());
      move(made->rows.data(), moved.data());
      made->packed.pack(n, d, moved.data(), d);
    } else {
      made->packed.pack(n, d, made->rows.data(), d);
    }
    store(made);
    return made;
  }

 private:
  std::shared_ptr<const details::PackedTraining> lastPacking() const;
  void store(std::shared_ptr<const details::PackedTraining> packing);
  static bool matches(const details::PackedTraining& p, int64_t n, int64_t d, const double* rows, int64_t ld,
                      const double* factor, int64_t factorLd);

  mutable std::mutex mutex_;
  std::shared_ptr<const details::PackedTraining> last_;
};

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
