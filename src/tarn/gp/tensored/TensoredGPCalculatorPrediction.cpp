// Prediction of the tensored GP calculator: posterior means by contracting the weights with
// the factor cross covariances, predictive variances in the factor eigenbases, and the
// likelihood, its gradient and the training error, all by chunked sums in chunk order.

#include "tarn/gp/tensored/TensoredGPCalculator.h"

#include "linalg/Gamma.h"
#include "linalg/Kernels.h"
#include "tarn/gp/CovarianceExpARDCalculator.h"
#include "tarn/statistics/ComponentwiseStatistics.h"
#include "tarn/ta/TensorGrid.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cmath>
#include <map>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;
namespace par = ::qv::toolbox::parallel;
using linalg::IndexVector;
using linalg::Matrix;
using linalg::Vector;

namespace {

// ((s1 + s0) + s2) + s3 over the leading multiple of 4, then the tail in order.
double interleavedDot(int64_t n, const double* x, int64_t incX, const double* y, int64_t incY) {
  // Positions below L go to the four lanes, the remaining 0 to 3 to the tail. With n = 10 the
  // lanes cover 0 to 7 and the tail adds 8 and 9; with n below 4 the lanes stay zero and the tail
  // does the whole sum.
  const int64_t L = n - n % 4;
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  for (int64_t k = 0; k < L; k += 4) {
    s0 += x[k * incX] * y[k * incY];
    s1 += x[(k + 1) * incX] * y[(k + 1) * incY];
    s2 += x[(k + 2) * incX] * y[(k + 2) * incY];
    s3 += x[(k + 3) * incX] * y[(k + 3) * incY];
  }
  // The order of these additions is part of the result: floating-point sums depend on grouping,
  // and the generated routine sums its lanes in the same grouping.
  double s = ((s1 + s0) + s2) + s3;
  for (int64_t k = L; k < n; ++k) s += x[k * incX] * y[k * incY];
  return s;
}

// Overflow-safe hypot accumulation.
double hypotAdd(double r, double x) { return std::hypot(r, x); }

// Runs body(chunk, begin, end) for each chunk of the n points on the pool.
template <class Body>
int64_t forChunks(int64_t n, const Body& body) {
  // For n = 0 the chunk length is 0, and the test on the next line keeps that from becoming a
  // division by zero: no chunk is run and 0 is returned.
  const int64_t length = TensoredGPCalculator::chunkLength(n);
  const int64_t chunks = length > 0 ? (n + length - 1) / length : 0;
  par::parallelFor(
      chunks,
      [&](int64_t first, int64_t last) {
        // The body receives its chunk number so that it can write to a slot of its own; the chunks
        // may run at the same time and must not share sums. The last chunk is cut at n.
        for (int64_t c = first; c < last; ++c) body(c, c * length, std::min(n, (c + 1) * length));
      },
      par::planStaticParFor(chunks, 0));
  return chunks;
}

}  // namespace

// Divides n by 32 rounding up, then rounds up to a multiple of 8, so there are at most 32 chunks.
// For n = 1000 that gives 32 and then 32 again, for n = 100 it gives 4 and then 8.
int64_t TensoredGPCalculator::chunkLength(int64_t n) {
  // A fixed divisor, not the worker count, so that every pool size cuts the same chunks.
  const int64_t D = 32;
  const int64_t c = 8 * (((n + D - 1) / D + 7) / 8);
  // Fewer than one and a half chunks stay together. With c = 8, n = 11 stays whole because 22 <
  // 24, while n = 12 is cut into 8 and 4. Zero points give length 0, so callers that divide by the
  // length need a grid that is not empty.
  return 2 * n < 3 * c ? n : c;
}

// Runs the four-lane sum in the calling thread and honours the strides of both vectors. Different
// sizes throw before any element is read.
double TensoredGPCalculator::parallel_dot(const Vector& x, const Vector& y) {
  if (x.size != y.size)
    QV_THROW(
        ex::WrongArgumentException() << ex::ErrMessage(
            (qv::toolbox::text::classicFormat("The input vectors X and Y have different dimensionality: %1% != %2%") %
             x.size % y.size)
                .str()));
  return interleavedDot(x.size, x.data, x.stride, y.data, y.stride);
}

// Searches the factor lists for the input and gives its factor and its position in that factor's
// list. An input found nowhere gives factor 0 and position -1; the callers here use the position
// as a row or skip straight to the factor, so each input must be listed.
void TensoredGPCalculator::locateInput(int64_t input, std::size_t& factor, int64_t& position) const {
  for (std::size_t j = 0; j < cartesianFactorInputs.size(); ++j)
    for (int64_t q = 0; q < cartesianFactorInputs[j].size; ++q)
      if (cartesianFactorInputs[j][q] == input) {
        factor = j;
        position = q;
        return;
      }
  factor = 0;
  position = -1;
}

// For each factor this gathers the factor's inputs, then fills the covariances with its points in
// k, the derivatives in G with one row per input and one column per point, and the covariance of
// the point with itself in p. G and pGradient may be null and are then skipped.
void TensoredGPCalculator::calculateCrossCovariances(const double* X, int64_t incX, std::vector<Vector>& k,
                                                     std::vector<Matrix>* G, std::vector<double>& p,
                                                     std::vector<Vector>* pGradient) const {
  const std::size_t K = cartesianFactors.size();
  k.resize(K);
  p.resize(K);
  if (G) G->resize(K);
  if (pGradient) pGradient->resize(K);
  // One scratch vector serves all factors, as none has more inputs than the model. It keeps at
  // least one element so that its data can be passed even without inputs.
  Vector x(sizeX > 0 ? sizeX : 1);
  for (std::size_t j = 0; j < K; ++j) {
    const std::unique_ptr<CovarianceExpARDCalculator> covariance = createFactorCovariance(j);
    const IndexVector& inputs = cartesianFactorInputs[j];
    const Matrix& points = cartesianFactors[j];
    const int64_t d = inputs.size, n = points.rows;
    for (int64_t q = 0; q < d; ++q) x[q] = X[inputs[q] * incX];
    // An existing vector is kept only if its size fits and its elements are adjacent, because the
    // contraction later reads k[j].data with step 1.
    if (k[j].size != n || k[j].stride != 1) k[j] = Vector(n);
    if (G) {
      Matrix& g = (*G)[j];
      if (g.rows != d || g.cols != n) g = Matrix(d, n);
      for (int64_t s = 0; s < n; ++s) {
        k[j][s] = covariance->calc(x.data, 1, points.rowPtr(s), 1);
        // Starting at column s and stepping by the leading dimension puts the derivative by the
        // factor's input q into g(q, s), so each row can later serve as a weight vector for the
        // contraction.
        covariance->calcGradient(x.data, 1, points.rowPtr(s), 1, g.data + s, g.ld);
      }
    } else {
      for (int64_t s = 0; s < n; ++s) k[j][s] = covariance->calc(points.rowPtr(s), 1, x.data, 1);
    }
    p[j] = covariance->calc(x.data, 1, x.data, 1);
    if (pGradient) {
      (*pGradient)[j] = Vector(d);
      covariance->calcGradient(x.data, 1, x.data, 1, (*pGradient)[j].data, 1);
    }
  }
}

// Outputs with equal noise share the weights 1 / (eigenvalue + noise), so the grid walk need be
// done only once per group. The map compares the doubles exactly and sorts them: noises 0.2, 0.1,
// 0.2 give the groups {1} and {0, 2}.
void TensoredGPCalculator::groupOutputsByNoise(std::vector<IndexVector>& groups) const {
  groups.clear();
  std::map<double, std::vector<int64_t>> byNoise;
  for (int64_t i = 0; i < sizeF(); ++i) byNoise[totalNoise(i)].push_back(i);
  for (const auto& entry : byNoise) {
    IndexVector g(static_cast<int64_t>(entry.second.size()));
    for (std::size_t k = 0; k < entry.second.size(); ++k) g[static_cast<int64_t>(k)] = entry.second[k];
    groups.push_back(g);
  }
}

// Shared start of both predictions. The model is validated even if nothing is asked for; then two
// null outputs return false before X is looked at, so a null X throws only when there is something
// to calculate. G is filled only for a gradient.
bool TensoredGPCalculator::beginPrediction(const double* X, int64_t incX, const double* values, const double* gradient,
                                           std::vector<Vector>& k, std::vector<Matrix>& G,
                                           std::vector<double>& p) const {
  validateModel();
  if (!values && !gradient) return false;
  if (!X) QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("NULL pointer to the input vector X given"));
  calculateCrossCovariances(X, incX, k, gradient ? &G : nullptr, p, nullptr);
  return true;
}

// Contracts the weights of each output with one factor after another until a single number is
// left. The gradient repeats this for each input, with that input's factor using the derivative
// row in place of the covariances.
void TensoredGPCalculator::valuePrediction(const double* X, int64_t incX, double* F, int64_t incF, double* dFdX,
                                           int64_t incGradF, int64_t incGradX) const {
  std::vector<Vector> k;
  std::vector<Matrix> G;
  std::vector<double> p;
  if (!beginPrediction(X, incX, F, dFdX, k, G, p)) return;
  const std::size_t K = cartesianFactors.size();
  const int64_t N = gridSize();
  // Factor and position of every input, for the gradient rows.
  std::vector<std::size_t> factorOf(static_cast<std::size_t>(sizeX));
  std::vector<int64_t> positionOf(static_cast<std::size_t>(sizeX));
  for (int64_t q = 0; q < sizeX; ++q)
    locateInput(q, factorOf[static_cast<std::size_t>(q)], positionOf[static_cast<std::size_t>(q)]);
  // The first contraction leaves the longest intermediate result, so its length is enough for all
  // later ones. With counts 3, 4 and 5 the lengths are 20, 5 and 1, and the width is 20.
  const int64_t width = std::max<int64_t>(1, N / cartesianFactors[0].rows);
  Vector bufA(width), bufB(width);
  Matrix gradA(dFdX ? sizeX : 0, width), gradB(dFdX ? sizeX : 0, width);
  for (int64_t i = 0; i < sizeF(); ++i) {
    const double* alpha = posterior.posteriorAlpha.rowPtr(i);
    if (F) {
      const double* current = alpha;
      int64_t L = N;
      for (std::size_t j = 0; j < K; ++j) {
        const int64_t n = k[j].size, rows = L / n;
        // The two buffers take turns, so a step never writes into the values it is reading, which
        // matters because the rows run in parallel. The weights themselves are read only at the
        // first step and are not overwritten.
        double* next = (j % 2 == 0) ? bufA.data : bufB.data;
        const double* kj = k[j].data;
        par::parallelFor(
            rows,
            [&](int64_t b, int64_t e) {
              // The first remaining factor runs fastest, so its n values for one result lie side
              // by side and result t starts at t * n.
              for (int64_t t = b; t < e; ++t) next[t] = interleavedDot(n, current + t * n, 1, kj, 1);
            },
            par::planStaticParFor(rows, n));
        current = next;
        L = rows;
      }
      F[i * incF] = current[0];
    }
    if (dFdX) {
      int64_t L = N;
      for (std::size_t j = 0; j < K; ++j) {
        const int64_t n = k[j].size, rows = L / n;
        Matrix& next = (j % 2 == 0) ? gradA : gradB;
        const Matrix& prev = (j % 2 == 0) ? gradB : gradA;
        par::parallelFor(
            sizeX * rows,
            [&](int64_t b, int64_t e) {
              // One flat index covers input and result row, which lets the pool share both. With
              // 20 rows, index 45 means input 2 and row 5.
              for (int64_t at = b; at < e; ++at) {
                const int64_t q = at / rows, t = at % rows;
                const std::size_t fq = factorOf[static_cast<std::size_t>(q)];
                const double* w = fq == j ? G[j].rowPtr(positionOf[static_cast<std::size_t>(q)]) : k[j].data;
                // The first step has no earlier result, so each input starts from the same
                // weights; from then on each input reads its own row.
                const double* source = j == 0 ? alpha : prev.rowPtr(q);
                next(q, t) = interleavedDot(n, source + t * n, 1, w, 1);
              }
            },
            par::planStaticParFor(sizeX * rows, n));
        L = rows;
      }
      // The last step is number K - 1 and even steps write to gradA, so an odd number of factors
      // ends there and an even one in gradB.
      const Matrix& result = (K % 2 == 1) ? gradA : gradB;
      for (int64_t q = 0; q < sizeX; ++q) dFdX[i * incGradF + q * incGradX] = result(q, 0);
    }
  }
}

// Works in the eigenbasis of each factor, where the covariance of the grid is diagonal: the
// explained variance is a sum over grid points of the squared projection divided by eigenvalue
// plus noise. It is calculated per noise group and then scaled by each output's variance.
void TensoredGPCalculator::errorVariancePrediction(const double* X, int64_t incX, double* V, int64_t incV, double* dVdX,
                                                   int64_t incGradV, int64_t incGradX) const {
  std::vector<Vector> k;
  std::vector<Matrix> G;
  std::vector<double> p;
  if (!beginPrediction(X, incX, V, dVdX, k, G, p)) return;
  const std::size_t K = cartesianFactors.size();
  const int64_t N = gridSize();
  // The prior variance of the point is the product of the factors' own values, in units of the
  // output's variance.
  double P0 = 1.0;
  for (double pj : p) P0 *= pj;
  std::vector<Vector> s(K);
  std::vector<Matrix> H(dVdX ? K : 0);
  for (std::size_t j = 0; j < K; ++j) {
    const Matrix& E = posterior.factorEigenvectors[j];
    s[j] = Vector(E.rows);
    // The eigenvectors are the rows of E, so the plain product gives one projection per
    // eigenvector.
    linalg::cblas_dgemv(false, 1.0, E, k[j], 0.0, s[j]);
    if (dVdX) {
      // Row by row, as the projection of the cross covariances: E times each derivative row.
      H[j] = Matrix(G[j].rows, E.rows);
      for (int64_t q = 0; q < G[j].rows; ++q) {
        Vector h = H[j].row(q);
        linalg::cblas_dgemv(false, 1.0, E, G[j].row(q), 0.0, h);
      }
    }
  }
  std::vector<IndexVector> groups;
  groupOutputsByNoise(groups);
  const int64_t ng = static_cast<int64_t>(groups.size());
  Vector noise(ng);
  for (int64_t g = 0; g < ng; ++g) noise[g] = totalNoise(groups[static_cast<std::size_t>(g)][0]);
  // Per input q: the factor vectors of S with q's factor replaced by its row of H.
  std::vector<std::vector<Vector>> derivativeFactors;
  if (dVdX)
    for (int64_t q = 0; q < sizeX; ++q) {
      std::size_t f;
      int64_t pos;
      locateInput(q, f, pos);
      // An input changes one factor only, so its derivative grid is the grid of S with that
      // factor's vector exchanged. The iterators below can then walk it just as they walk S.
      std::vector<Vector> factors = s;
      factors[f] = H[f].row(pos);
      derivativeFactors.push_back(factors);
    }
  const int64_t length = chunkLength(N);
  const int64_t chunks = (N + length - 1) / length;
  // Each chunk has its own row of norms and its own gradient matrix, so the chunks share no sum
  // and the result does not depend on which finishes first.
  Matrix R(chunks, ng, 0.0);
  std::vector<Matrix> chunkGradients(dVdX ? static_cast<std::size_t>(chunks) : 0);
  forChunks(N, [&](int64_t c, int64_t begin, int64_t end) {
    // Iterators are made per chunk and moved to its first point. S, lambda and those in T must
    // each be stepped exactly once per point, or their grid positions drift apart.
    TA::TensorGridIterator S(s), lambda(posterior.factorEigenvalues);
    S.advance(begin);
    lambda.advance(begin);
    std::vector<TA::TensorGridIterator> T;
    Matrix gradient;
    if (dVdX) {
      for (const std::vector<Vector>& factors : derivativeFactors) {
        T.emplace_back(factors);
        T.back().advance(begin);
      }
      gradient = Matrix(ng, sizeX, 0.0);
    }
    std::vector<double> w(static_cast<std::size_t>(ng)), t(static_cast<std::size_t>(sizeX));
    for (int64_t point = begin; point < end; ++point) {
      const double Sk = S.next(), l = lambda.next();
      for (int64_t g = 0; g < ng; ++g) w[static_cast<std::size_t>(g)] = 1.0 / (l + noise[g]);
      // R holds a root of a sum of squares, so the weight goes in as its square root. The sum
      // never holds a squared value that could overflow by itself.
      if (V)
        for (int64_t g = 0; g < ng; ++g) R(c, g) = hypotAdd(R(c, g), std::sqrt(w[static_cast<std::size_t>(g)]) * Sk);
      if (dVdX) {
        for (int64_t q = 0; q < sizeX; ++q) t[static_cast<std::size_t>(q)] = T[static_cast<std::size_t>(q)].next();
        for (int64_t g = 0; g < ng; ++g)
          for (int64_t q = 0; q < sizeX; ++q)
            gradient(g, q) += t[static_cast<std::size_t>(q)] * Sk * w[static_cast<std::size_t>(g)];
      }
    }
    if (dVdX) chunkGradients[static_cast<std::size_t>(c)] = gradient;
  });
  for (int64_t g = 0; g < ng; ++g) {
    double Xg = 0.0;
    if (V) {
      // The norm over the chunk norms equals the norm over all grid points, and its square is the
      // explained variance: chunk norms 3 and 4 give 25.
      const double norm = linalg::cblas_dnrm2(R.col(g));
      Xg = norm * norm;
    }
    Vector Q;
    if (dVdX) {
      // The sum starts from a clone of the first chunk's row and adds the others in chunk order,
      // which fixes the rounding whatever the thread timing. At least one chunk must exist.
      Q = chunkGradients[0].row(g).clone();
      for (int64_t c = 1; c < chunks; ++c)
        for (int64_t q = 0; q < sizeX; ++q) Q[q] += chunkGradients[static_cast<std::size_t>(c)](g, q);
    }
    const IndexVector& members = groups[static_cast<std::size_t>(g)];
    for (int64_t at = 0; at < members.size; ++at) {
      const int64_t i = members[at];
      const double sigma2 = std::exp(2.0 * parameters.covarianceMagnitude[i]);
      if (V) {
        // A variance that rounding took below zero is zero; a NaN one (at a NaN or infinite
        // input) stays NaN.
        const double difference = P0 - Xg;
        // Noise is added after the limit at zero, so with a positive noise the variance stays
        // above zero. For P0 = 1, Xg = 0.75, noise 0.05 and sigma2 = 2 the result is 2 * (0.25 +
        // 0.05) = 0.6.
        V[i * incV] = sigma2 * ((difference < 0.0 ? 0.0 : difference) + noise[g]);
      }
      // There is no term for P0: the covariance of a point with itself is taken as constant in X,
      // and the noise is constant as well.
      if (dVdX)
        for (int64_t q = 0; q < sizeX; ++q) dVdX[i * incGradV + q * incGradX] = -2.0 * sigma2 * Q[q];
    }
  }
}

// Returns the negative logarithm, so smaller is better: half the sum over outputs of the data fit,
// the log determinant and the constant, plus the penalties of the priors. The gradient functions
// below differentiate this same expression and must change together with it.
double TensoredGPCalculator::calculateLikelihood() const {
  validateModel();
  static const double log2pi = std::log(2.0 * M_PI);
  const int64_t m = sizeF(), N = gridSize();
  const int64_t chunks = (N + chunkLength(N) - 1) / chunkLength(N);
  double S = 0.0;
  for (int64_t i = 0; i < m; ++i) {
    const double d = totalNoise(i);
    Vector Lc(chunks, 0.0), Qc(chunks, 0.0);
    const double* y = values.rowPtr(i);
    const double* alpha = posterior.posteriorAlpha.rowPtr(i);
    forChunks(N, [&](int64_t c, int64_t begin, int64_t end) {
      TA::TensorGridIterator lambda(posterior.factorEigenvalues);
      lambda.advance(begin);
      double L = 0.0, Q = 0.0;
      for (int64_t k = begin; k < end; ++k) {
        // The determinant of the grid covariance plus noise is the product of eigenvalue plus
        // noise, so its logarithm needs no matrix of grid size.
        L += std::log(lambda.next() + d);
        Q += y[k] * alpha[k];
      }
      Lc[c] = L;
      Qc[c] = Q;
    });
    double L = 0.0, Q = 0.0;
    // Chunk sums are added in their order after the parallel part, which keeps the result the same
    // for any number of workers.
    for (int64_t c = 0; c < chunks; ++c) {
      L += Lc[c];
      Q += Qc[c];
    }
    const double c2 = 2.0 * parameters.covarianceMagnitude[i];
    // The magnitude is factored out of the eigenvalues and the noise. It divides the data fit and
    // adds its logarithm c2 once for each of the N points.
    S = S + (Q / std::exp(c2) + L + (c2 + log2pi) * static_cast<double>(N));
  }
  const double a = parameters.variancePriorA, b = parameters.variancePriorB;
  double P = 0.0;
  for (int64_t q = 0; q < sizeX; ++q) {
    const double lower = parameters.lowerCovarianceVariance[q], upper = parameters.upperCovarianceVariance[q];
    // Maps the variance to its place between the bounds, 0 at the lower and 1 at the upper. With a
    // parameter of 0 the variance is 1, so bounds 0 and 4 give t = 0.25.
    const double t = (std::exp(2.0 * parameters.covarianceVariance[q]) - lower) / (upper - lower);
    // At or beyond a bound the logarithm would be infinite or undefined, so -150 stands for it and
    // the other one of the pair is 0. The penalty stays finite there, and with a = b = 1 it
    // vanishes.
    const double lnT = t <= 0.0 ? -150.0 : (t >= 1.0 ? 0.0 : std::log(t));
    const double lnU = t <= 0.0 ? 0.0 : (t >= 1.0 ? -150.0 : std::log(1.0 - t));
    P = P - ((a - 1.0) * lnT + (b - 1.0) * lnU);
  }
  // The logarithm of the Beta function, which normalises the prior and does not depend on the
  // covariance parameters.
  P = P + math::gammaln(b) + math::gammaln(a) - math::gammaln(a + b);
  double Gm = 0.0;
  if (parameters.hasMagnitudePrior()) {
    // Both settings are stored as logarithms. The added 1 keeps the shape above 1, and the
    // gradient uses shape - 1 as the plain exponential.
    const double shape = std::exp(parameters.magnitudePriorShape) + 1.0;
    const double rate = std::exp(parameters.magnitudePriorRate);
    double M2 = 0.0, ME = 0.0;
    for (int64_t i = 0; i < m; ++i) {
      const double c2 = 2.0 * parameters.covarianceMagnitude[i];
      // Running means of the log variance and of the variance: for 2 and 4 the mean goes from 2 to
      // 2 + (4 - 2) / 2 = 3. Multiplied by m below, they stand for sums over the outputs.
      M2 = M2 + (c2 - M2) / static_cast<double>(i + 1);
      ME = ME + (std::exp(c2) - ME) / static_cast<double>(i + 1);
    }
    // This is the sum over outputs of the negative logarithm of a Gamma density at each variance,
    // written with the two means instead of the single terms.
    Gm =
        static_cast<double>(m) * (math::gammaln(shape) + M2 - (M2 + parameters.magnitudePriorRate) * shape + rate * ME);
  }
  return 0.5 * S + P + Gm;
}

// Must run before the parts that follow, since they add to or subtract from what is here. The
// gradients of the two bounds are set to zero and no later step in the gradient changes them.
void TensoredGPCalculator::initializeGradient(ModelParameters& g) const {
  g.covarianceVariance = Vector(sizeX, 0.0);
  g.covarianceMagnitude = Vector(sizeF(), 0.0);
  g.regularization = Vector(parameters.regularization.size, 0.0);
  g.lowerCovarianceVariance = Vector(sizeX, 0.0);
  g.upperCovarianceVariance = Vector(sizeX, 0.0);
  g.magnitudePriorShape = 0.0;
  g.magnitudePriorRate = 0.0;
}

// The trace of the inverse covariance is the sum of 1 / (eigenvalue + noise). It is set against
// the squared norm of the weights divided by the output's variance.
void TensoredGPCalculator::addRegularizationGradient(ModelParameters& g) const {
  const int64_t N = gridSize();
  const int64_t chunks = (N + chunkLength(N) - 1) / chunkLength(N);
  for (int64_t i = 0; i < sizeF(); ++i) {
    const double d = totalNoise(i);
    Vector Tc(chunks, 0.0);
    forChunks(N, [&](int64_t c, int64_t begin, int64_t end) {
      TA::TensorGridIterator lambda(posterior.factorEigenvalues);
      lambda.advance(begin);
      double mean = 0.0;
      int64_t count = 0;
      for (int64_t k = begin; k < end; ++k) {
        ++count;
        mean = mean + (1.0 / (lambda.next() + d) - mean) / static_cast<double>(count);
      }
      // Mean times count turns the running mean back into the chunk's sum, so the parts can simply
      // be added.
      Tc[c] = static_cast<double>(count) * mean;
    });
    double T = 0.0;
    for (int64_t c = 0; c < chunks; ++c) T += Tc[c];
    const double h = linalg::cblas_dnrm2(posterior.posteriorAlpha.row(i));
    // Outputs take the regularization entries in turn. With a single entry each output adds to
    // entry 0; with one entry per output each has its own.
    const int64_t r = i % parameters.regularization.size;
    g.regularization[r] += regularizationNoise(i) * (T - h * h / std::exp(2.0 * parameters.covarianceMagnitude[i]));
  }
}

// Here the quadratic form of the weights with the covariance plus noise is needed. Rotated into
// the eigenbasis it is a sum of (eigenvalue + noise) times the squared weight, built up as a norm.
void TensoredGPCalculator::addMagnitudeGradient(ModelParameters& g, std::vector<Vector>& work) const {
  const int64_t N = gridSize();
  const int64_t chunks = (N + chunkLength(N) - 1) / chunkLength(N);
  if (work.size() < 2) work.resize(2);
  for (int64_t i = 0; i < sizeF(); ++i) {
    const double d = totalNoise(i);
    Vector& a = work[0];
    a = posterior.posteriorAlpha.row(i).clone();
    // The weights are cloned first because this product leaves its result in a, and the posterior
    // must keep its own. work[1] is passed as the scratch vector.
    TA::batchDirectionalTensorProduct(a, posterior.factorEigenvectors, linalg::CblasColMajor, work[1]);
    Vector Wc(chunks, 0.0);
    forChunks(N, [&](int64_t c, int64_t begin, int64_t end) {
      TA::TensorGridIterator lambda(posterior.factorEigenvalues);
      lambda.advance(begin);
      double r = 0.0;
      for (int64_t k = begin; k < end; ++k) r = hypotAdd(r, std::sqrt(lambda.next() + d) * a[k]);
      Wc[c] = r;
    });
    const double W = linalg::cblas_dnrm2(Wc);
    // The derivative of half of (W * W / exp(2c) + 2cN) by c is N - W * W / exp(2c).
    g.covarianceMagnitude[i] += static_cast<double>(N) - W * W / std::exp(2.0 * parameters.covarianceMagnitude[i]);
  }
}

// For each input the covariance derivative is again a Kronecker product, with only the factor of
// that input exchanged. Trace and quadratic form can both be had from the small factors, without a
// matrix of grid size.
void TensoredGPCalculator::addCovarianceVarianceGradient(ModelParameters& g, std::vector<Vector>& work) const {
  const int64_t N = gridSize();
  const std::size_t K = cartesianFactors.size();
  if (work.size() < 2) work.resize(2);
  for (int64_t q = 0; q < sizeX; ++q) {
    std::size_t f;
    int64_t pos;
    locateInput(q, f, pos);
    std::vector<Matrix> M = posterior.factorCovariances;
    M[f] = posterior.covarianceDerivatives[static_cast<std::size_t>(q)];
    std::vector<Vector> gl(K);
    for (std::size_t l = 0; l < K; ++l) {
      const Matrix& E = posterior.factorEigenvectors[l];
      const int64_t n = E.rows;
      gl[l] = Vector(n);
      par::parallelFor(
          n,
          [&](int64_t b, int64_t e) {
            // Each entry is the diagonal element of a factor matrix in the eigenbasis. The trace
            // needs no more than these, because the inverse it is multiplied with is diagonal
            // there.
            for (int64_t s = b; s < e; ++s) gl[l][s] = linalg::xtAx(M[l], E.row(s));
          },
          par::planStaticParFor(n, n * E.cols));
    }
    for (int64_t i = 0; i < sizeF(); ++i) {
      const double d = totalNoise(i);
      Vector u;
      // The vector is rebuilt for each output, as the division below overwrites it with that
      // output's noise.
      TA::tensorProduct(gl, u);
      par::parallelFor(
          N,
          [&](int64_t b, int64_t e) {
            TA::TensorGridIterator lambda(posterior.factorEigenvalues);
            lambda.advance(b);
            for (int64_t k = b; k < e; ++k) u[k] /= lambda.next() + d;
          },
          par::planStaticParFor(N, 0));
      // This is the mean over the grid; the factor N further down turns it into the trace.
      const double trace = calculateVectorStatistic(statistics::Mean, u, Vector()).first;
      Vector& v = work[0];
      const Vector alpha = posterior.posteriorAlpha.row(i);
      v = alpha.clone();
      TA::batchDirectionalTensorProduct(v, M, linalg::CblasColMajor, work[1]);
      // The cloned weights have been multiplied by the derivative matrix, so the dot product with
      // the untouched weights gives the quadratic form.
      const double J = parallel_dot(alpha, v);
      g.covarianceVariance[q] +=
          0.5 * static_cast<double>(N) * trace - J / (2.0 * std::exp(2.0 * parameters.covarianceMagnitude[i]));
    }
  }
}

// Differentiates calculateLikelihood by its parameters. The fields are reset first, then each part
// adds its share; the work vectors are handed from one part to the next to save allocations and
// carry no values between them.
void TensoredGPCalculator::calculateLikelihoodGradient(ModelParameters& g) const {
  validateModel();
  const int64_t m = sizeF();
  std::vector<Vector> work;
  initializeGradient(g);
  addRegularizationGradient(g);
  addMagnitudeGradient(g, work);
  if (parameters.hasMagnitudePrior()) {
    const double shape = std::exp(parameters.magnitudePriorShape) + 1.0;
    const double rate = std::exp(parameters.magnitudePriorRate);
    double M2 = 0.0, ME = 0.0;
    for (int64_t i = 0; i < m; ++i) {
      const double c2 = 2.0 * parameters.covarianceMagnitude[i];
      // The exponential of the stored shape is the shape less 1. The factor 2 comes from the
      // parameter being the logarithm of a deviation, while the prior is on the variance.
      g.covarianceMagnitude[i] -= 2.0 * (std::exp(parameters.magnitudePriorShape) - rate * std::exp(c2));
      M2 = M2 + (c2 - M2) / static_cast<double>(i + 1);
      ME = ME + (std::exp(c2) - ME) / static_cast<double>(i + 1);
    }
    // The stored shape is a logarithm, so the chain rule puts its exponential in front. The means
    // of the earlier loop must be complete at this point.
    g.magnitudePriorShape += static_cast<double>(m) * std::exp(parameters.magnitudePriorShape) *
                             (math::digamma(shape) - parameters.magnitudePriorRate - M2);
    g.magnitudePriorRate += static_cast<double>(m) * (ME * rate - shape);
  }
  addCovarianceVarianceGradient(g, work);
  const double a = parameters.variancePriorA, b = parameters.variancePriorB;
  for (int64_t q = 0; q < sizeX; ++q) {
    const double e = std::exp(-2.0 * parameters.covarianceVariance[q]);
    // Here e is one over the variance, and the formula holds strictly between the bounds. For a
    // variance of 1 and bounds 0 and 4 the two fractions are (a - 1) * 2 and (b - 1) * 2 / 3.
    g.covarianceVariance[q] -= (a - 1.0) * 2.0 / (1.0 - e * parameters.lowerCovarianceVariance[q]) -
                               (b - 1.0) * 2.0 / (e * parameters.upperCovarianceVariance[q] - 1.0);
  }
}

// Multiplies the weights by the factor covariances without the noise, which gives the fitted
// values on the grid, and averages their absolute distance from the training values.
double TensoredGPCalculator::calculateTrainingError() const {
  validateModel();
  const int64_t m = sizeF(), N = gridSize();
  Vector means(m), counts(m);
  Vector work;
  for (int64_t i = 0; i < m; ++i) {
    Vector a = posterior.posteriorAlpha.row(i).clone();
    TA::batchDirectionalTensorProduct(a, posterior.factorCovariances, linalg::CblasColMajor, work);
    for (int64_t k = 0; k < N; ++k) a[k] = std::fabs(a[k] - values(i, k));
    const std::pair<double, int64_t> r = calculateVectorStatistic(statistics::Mean, a, Vector());
    means[i] = r.first;
    counts[i] = static_cast<double>(r.second);
  }
  // The outputs' means are combined with the counts as weights, so an output counts in proportion
  // to the number of values its statistic reported.
  return calculateVectorStatistic(statistics::Mean, means, counts).first;
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
