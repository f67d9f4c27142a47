// The rotation onto the directions along which a model's outputs change: the eigenvectors
// of the weighted sum of the outer products of the model's gradients at sample points.
// The points are split into chunks that run on the worker pool, each summing into its own
// accumulator; the accumulators are added in chunk order afterwards, so the result
// depends on the thread count only through the chunk size.

#include "linalg/Kernels.h"
#include "linalg/lapack/EigenValues.h"
#include "tarn/common/input/ProjectedInputFunction.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/parallel/Topology.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
namespace par = ::qv::toolbox::parallel;

namespace {

// Points per chunk: about max(32, 2 T) chunks of a multiple of 8 points, T the pool's
// default worker count; a set that would make less than one and a half chunks stays whole.
int64_t chunkSize(int64_t points) {
  const int64_t workers = static_cast<int64_t>(par::defaultThreadsNumber() & 0x7FFFFFFF);
  const int64_t chunks = std::max<int64_t>(32, 2 * workers);
  const int64_t q = (points + chunks - 1) / chunks;
  const int64_t m8 = (q + 7) / 8 * 8;
  return 2 * points < 3 * m8 ? points : m8;
}

}  // namespace

linalg::Matrix ProjectedInputFunction::gradientsBasedRotationMatrix(const SomeFunction& model,
                                                                    const linalg::Matrix& points,
                                                                    const linalg::Vector& weights, double threshold) {
  const int64_t m = model.sizeX(), outputs = model.sizeF(), N = points.rows;
  if (points.cols != m) {
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat("Input dimensionality of the model given does not conform "
                                                   "dimensionality of the input dataset given: %1% != %2%.") %
                  m % points.cols)
                     .str()));
  }
  if (weights.size != 0 && weights.size != N) {
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat("The length of points weight vector does not conform the number of "
                                                   "points: %1% != %2%.") %
                  weights.size % N)
                     .str()));
  }
  if (N == 0 || m == 0) return linalg::Matrix(0, m);

  // Equal weights (a NaN never equals) weigh every point 1.
  bool weighted = false;
  for (int64_t i = 1; i < weights.size && !weighted; ++i) weighted = !(weights[i] == weights[0]);
  if (weights.size == 1) weighted = !(weights[0] == weights[0]);

  const int64_t size = chunkSize(N);
  const int64_t chunks = (N + size - 1) / size;
  std::vector<linalg::Matrix> sums(static_cast<std::size_t>(chunks));
  const auto body = [&](int64_t first, int64_t last) {
    for (int64_t c = first; c < last; ++c) {
      linalg::Matrix A(m, m, 0.0);
      linalg::Matrix G(outputs, m);
      const int64_t end = std::min(N, (c + 1) * size);
      for (int64_t i = c * size; i < end; ++i) {
        // A failed evaluation leaves no gradient to add.
        if (!model.calc(points.rowPtr(i), 1, nullptr, 1, G.data, G.ld, GradientFMajor)) continue;
        const double w = weighted ? weights[i] : 1.0;
        for (int64_t k = 0; k < outputs; ++k) linalg::cblas_dsyr(linalg::CblasLower, w, G.row(k), A);
      }
      sums[static_cast<std::size_t>(c)] = A;
    }
  };
  par::parallelFor(chunks, body, par::planStaticParFor(chunks, size * (outputs + 1) * m * m));

  linalg::Matrix S(m, m, 0.0);
  for (const linalg::Matrix& A : sums) S += A;
  linalg::copyLowerToUpper(m, S.data, S.ld);

  linalg::Matrix R;
  const linalg::Vector lambda = linalg::eigenValues(linalg::EigenvaluesSortOrder::Descending, S, &R, nullptr);
  int64_t kept = 0;
  for (int64_t i = 0; i < lambda.size; ++i)
    if (lambda[i] > threshold * lambda[0]) ++kept;
  if (kept < R.rows) return kept == 0 ? linalg::Matrix(0, m) : R.subarray(0, kept - 1, 0, m - 1);
  return R;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
