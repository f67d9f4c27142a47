/*
 * Computes the squared exponential covariance exp(-|G (x - y)|^2) with an upper triangular factor
 * G, which is built from d * d parameters or read back from a file. Value, gradient by x and
 * derivatives by parameter all rest on the row sums s = G (x - y) and on a norm accumulated by
 * hypotenuses. The batch derivative does the same work for a matrix of pairs, split into tiles
 * that run in parallel. The other methods store and reload G, or emit Octave, C or C# source that
 * repeats the calculation with the entries of G written in as constants.
 */
#include "tarn/codegen/CodeStream.h"
#include "tarn/gp/CovarianceExpMahalCalculator.h"

#include "core/RawIO.h"
#include "linalg/Exceptions.h"
#include "linalg/MatrixStorage.h"
#include "linalg/ScaledSquares.h"
#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/LinearTransforms.h"
#include "tarn/gp/CovarianceCodeSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;
namespace par = ::qv::toolbox::parallel;

namespace {

// Ties the stored signature to its loader. save writes this same signature, so a newly saved
// object comes back through loadVersion1; the deprecated one below is used for reading only.
const ObjectLoader<CovarianceCalculator> mahalRegistration(signatures::GP_CovarianceExpMahalCalculator_V1,
                                                           &CovarianceExpMahalCalculator::loadVersion1);
const ObjectLoader<CovarianceCalculator> mahalDeprecatedRegistration(
    signatures::GP_CovarianceExpMahalCalculator_DeprecatedV1, &CovarianceExpMahalCalculator::loadDeprecatedVersion1);

// One step of the norm by successive hypotenuses: sqrt(h^2 + b^2) without overflow.
inline double hypotStep(double h, double b) { return linalg::details::scaledHypot(std::fabs(h), std::fabs(b)); }

// Side of a square tile of result elements, the unit of work handed to the threads in
// batchDerivativeByParameter.
constexpr int64_t kTile = 8;

// s_r = sum over c >= r of G_rc (x_c - y_c).
inline double rowProduct(const linalg::Matrix& G, int64_t r, const double* x, int64_t incX, const double* y,
                         int64_t incY) {
  const double* g = G.rowPtr(r);
  double s = 0.0;
  // Starting at the diagonal means that entries below it are not read here, so G acts as upper
  // triangular.
  for (int64_t c = r; c < G.cols; ++c) s += g[c] * (x[c * incX] - y[c * incY]);
  return s;
}

}  // namespace

// theta is a row-major d by d table read with the given stride. A count of 0 gives an empty G
// whatever d is, and calc then returns exp(0) = 1.
CovarianceExpMahalCalculator::CovarianceExpMahalCalculator(int64_t d, int64_t count, const double* theta,
                                                           int64_t stride)
    : dimension(count > 0 ? d : 0) {
  if (dimension < 0 || count != dimension * dimension) QV_THROW(linalg::UnconformedDimensions());
  G = linalg::Matrix(dimension, dimension, 0.0);
  for (int64_t r = 0; r < dimension; ++r) {
    // The exponential keeps the diagonal positive for any finite theta, short of underflow, while
    // sinh below lets the other entries take either sign and maps 0 to 0. For d = 2, theta 0 and 3
    // set the diagonal, theta 1 sets G(0, 1) and theta 2 is not read.
    G(r, r) = std::exp(theta[(r * dimension + r) * stride]);
    for (int64_t c = r + 1; c < dimension; ++c) G(r, c) = std::sinh(theta[(r * dimension + c) * stride]);
  }
}

// Takes the finished factor as it is, with no exp or sinh applied. The dimension comes from the
// rows alone, so the caller must pass a square matrix.
CovarianceExpMahalCalculator::CovarianceExpMahalCalculator(const linalg::Matrix& factor)
    : dimension(factor.rows), G(factor) {}

double CovarianceExpMahalCalculator::calc(const double* x, int64_t incX, const double* y, int64_t incY) const {
  const int64_t d = dimension;
  double h = 0.0;
  // With G = [1 2; 0 1] and x - y = (1, 1), the row sums are 3 and 1, h ends at sqrt(10) and the
  // result is exp(-10).
  for (int64_t r = 0; r < d; ++r) h = hypotStep(h, rowProduct(G, r, x, incX, y, incY));
  return std::exp(-h * h);
}

void CovarianceExpMahalCalculator::calcGradient(const double* x, int64_t incX, const double* y, int64_t incY,
                                                double* gradient, int64_t incGradient) const {
  const int64_t d = dimension;
  double h = 0.0;
  for (int64_t r = 0; r < d; ++r) {
    const double s = rowProduct(G, r, x, incX, y, incY);
    // The output doubles as scratch space for the row sums, which saves an allocation; the second
    // loop then turns them into the gradient in place.
    gradient[r * incGradient] = s;
    h = hypotStep(h, s);
  }
  const double factor = -2.0 * std::exp(-h * h);
  // Descending order: component i needs s_0 .. s_i, still held below position i.
  for (int64_t i = d - 1; i >= 0; --i) {
    double sum = 0.0;
    // Component i is -2 k times the sum of G(r, i) s_r over r <= i. With G = [1 2; 0 1] and s =
    // (3, 1), component 1 is factor * 7 and has to be formed before component 0 overwrites the 3.
    for (int64_t r = 0; r <= i; ++r) sum += G(r, i) * gradient[r * incGradient];
    gradient[i * incGradient] = factor * sum;
  }
}

double CovarianceExpMahalCalculator::derivativeByParameter(int64_t a, const double* x, int64_t incX, const double* y,
                                                           int64_t incY) const {
  const int64_t d = dimension;
  // With d = 0 every index takes this branch, ahead of the division by d below.
  if (a < 0 || a >= d * d) refuseParameterIndex("Mahalanobis", a, d * d);
  // Parameters are numbered row by row, as in the constructor: for d = 3, a = 5 is row 1, column
  // 2.
  const int64_t r = a / d, c = a % d;
  // A parameter below the diagonal does not enter G, so k does not depend on it.
  if (c < r) return 0.0;
  const double k = calc(x, incX, y, incY);
  // Derivative of G(r, c) by its own theta, recovered from the stored entry: exp is its own
  // derivative, and cosh = sqrt(1 + sinh^2) serves the entries above the diagonal.
  const double g = c == r ? G(r, r) : std::sqrt(1.0 + G(r, c) * G(r, c));
  const double s = rowProduct(G, r, x, incX, y, incY);
  const double delta = x[c * incX] - y[c * incY];
  // Chain rule: only s_r depends on G(r, c), with slope delta, so dk = -k * 2 s_r * delta * g.
  return delta * (2.0 * s) * (-k * g);
}

void CovarianceExpMahalCalculator::batchDerivativeByParameter(int64_t a, linalg::CBLAS_STOREV storeX,
                                                              const linalg::Matrix& X, linalg::CBLAS_STOREV storeY,
                                                              const linalg::Matrix& Y, linalg::Matrix& result) const {
  const BatchLayout L = prepareBatch(storeX, X, storeY, Y, result);
  const int64_t d = dimension;
  if (a < 0 || a >= d * d) refuseParameterIndex("Mahalanobis", a, d * d);
  if (result.rows == 0 || result.cols == 0) return;
  const int64_t r = a / d, c = a % d;
  if (c < r) {
    result.fill(0.0);
    return;
  }
  const double g = c == r ? G(r, r) : std::sqrt(1.0 + G(r, c) * G(r, c));
  const double* xd = X.data;
  const double* yd = Y.data;
  double* out = result.data;
  const int64_t ld = result.ld;
  // Same formula and order of operations as derivativeByParameter for one pair. The differences
  // are formed once in the caller's buffer, and s_r is picked up during the norm's pass instead of
  // being summed again.
  const auto element = [&](std::vector<double>& delta, int64_t i, int64_t j) {
    const double* x = xd + i * L.strideX;
    const double* y = yd + j * L.strideY;
    for (int64_t m = 0; m < d; ++m) delta[static_cast<std::size_t>(m)] = x[m * L.incX] - y[m * L.incY];
    double h = 0.0, sr = 0.0;
    for (int64_t q = 0; q < d; ++q) {
      const double* gq = G.rowPtr(q);
      double s = 0.0;
      for (int64_t m = q; m < d; ++m) s += gq[m] * delta[static_cast<std::size_t>(m)];
      if (q == r) sr = s;
      h = hypotStep(h, s);
    }
    const double k = std::exp(-h * h);
    return delta[static_cast<std::size_t>(c)] * (2.0 * sr) * (-k * g);
  };
  const int64_t cost = evaluationCost() * 512;
  if (L.symmetric) {
    const int64_t n = L.nX;
    // Only tiles on or below the diagonal are computed. For n = 20 there are T = 3 tile rows and 6
    // tiles.
    const int64_t T = std::max<int64_t>(1, (n + kTile - 1) / kTile);
    const int64_t tiles = T * (T + 1) / 2;
    par::parallelFor(
        tiles,
        [&](int64_t begin, int64_t end) {
          // One buffer per range, created inside the job, so that threads do not share it.
          std::vector<double> delta(static_cast<std::size_t>(d));
          for (int64_t t = begin; t < end; ++t) {
            // Recovers tile row q and column p <= q from t = q (q + 1) / 2 + p. For t = 4 the root
            // gives about 2.37, so q = 2 and p = 4 - 3 = 1: rows 16 up to 24 or n, columns 8 to
            // 15.
            int64_t q = static_cast<int64_t>(std::floor(std::sqrt(2.0 * static_cast<double>(t) + 0.25) - 0.5));
            // Guard the rounding of the square root at tile-row boundaries.
            while (q * (q + 1) / 2 > t) --q;
            while ((q + 1) * (q + 2) / 2 <= t) ++q;
            const int64_t p = t - q * (q + 1) / 2;
            const int64_t i0 = kTile * q, i1 = std::min(i0 + kTile, n);
            const int64_t j0 = kTile * p, j1 = std::min(j0 + kTile, n);
            for (int64_t i = i0; i < i1; ++i)
              for (int64_t j = j0; j < j1; ++j) {
                // In a diagonal tile the elements right of the diagonal are mirrors of ones
                // computed in the same tile.
                if (p == q && j > i) break;
                const double v = element(delta, i, j);
                out[i * ld + j] = v;
                // Mirrors the value into the upper triangle. Each unordered pair belongs to
                // exactly one tile, so no two threads write the same element.
                if (i != j) out[j * ld + i] = v;
              }
          }
        },
        par::planStaticParFor(tiles, cost, par::AnyDomain));
    return;
  }
  const int64_t tileRows = std::max<int64_t>(1, (L.nX + kTile - 1) / kTile);
  const int64_t tileCols = std::max<int64_t>(1, (L.nY + kTile - 1) / kTile);
  par::parallelFor(
      tileRows * tileCols,
      [&](int64_t begin, int64_t end) {
        std::vector<double> delta(static_cast<std::size_t>(d));
        for (int64_t t = begin; t < end; ++t) {
          // Tiles are numbered row by row. With 10 by 20 points there are 2 by 3 tiles, and t = 4
          // covers rows 8 to 9 and columns 8 to 15.
          const int64_t i0 = kTile * (t / tileCols), j0 = kTile * (t % tileCols);
          const int64_t i1 = std::min(i0 + kTile, L.nX), j1 = std::min(j0 + kTile, L.nY);
          for (int64_t i = i0; i < i1; ++i)
            for (int64_t j = j0; j < j1; ++j) out[i * ld + j] = element(delta, i, j);
        }
      },
      par::planStaticParFor(tileRows * tileCols, cost, par::AnyDomain));
}

void CovarianceExpMahalCalculator::save(vex::qx::IFile* file) const {
  beginObjectSave(file, mahalRegistration.signature);
  // Stores G itself rather than theta, so loading must not apply exp and sinh again. What is
  // written here has to stay in step with what loadFactor reads.
  linalg::saveMatrix(file, G);
}

CovarianceCalculator* CovarianceExpMahalCalculator::loadFactor(vex::qx::IFile* file, bool withLeadingValue) {
  beginObjectLoad(file);
  // The deprecated layout holds one extra double before the matrix. It is not used, but must be
  // consumed for the matrix to be read from the right position.
  if (withLeadingValue) {
    double dropped = 0.0;
    vex::qx::ifile::raw_load<double>(file, 1, &dropped);
  }
  linalg::Matrix factor;
  linalg::loadMatrix(file, factor);
  // Needed because dimension is taken from the rows while rowProduct runs to the last column.
  if (factor.rows != factor.cols)
    QV_THROW(
        ex::IOStreamReadError() << ex::ErrMessage("The stored Mahalanobis covariance factor is not a square matrix."));
  // Allocated with new and returned as a raw pointer, so releasing it falls to the caller.
  return new CovarianceExpMahalCalculator(factor);
}

CovarianceCalculator* CovarianceExpMahalCalculator::loadVersion1(vex::qx::IFile* file) {
  return loadFactor(file, false);
}

CovarianceCalculator* CovarianceExpMahalCalculator::loadDeprecatedVersion1(vex::qx::IFile* file) {
  return loadFactor(file, true);
}

std::string CovarianceExpMahalCalculator::writeHRF(HRFWriter& writer) const {
  using details::fillTemplate;
  details::requireKnownMode(writer);
  const int64_t d = dimension;
  details::requireInputs(d);
  details::declarePointArguments(writer, d);
  writer.setFunctionDescription("squared exponential covariance function with Mahalanobis distance");
  const std::string g = writer.declareConstant("G", G, 0, nullptr);
  model::codegen::CodeStream body;
  details::setBodyFormat(body);
  if (writer.mode == 1) {
    details::declareOctaveOutput(writer);
    // The Octave form takes points as columns and returns the whole covariance matrix, using |a -
    // b|^2 = |a|^2 + |b|^2 - 2 a.b on the transformed points. The C form below handles a single
    // pair.
    body << "  assert(size(X,1) == size(Y,1));\n"
         << "  A = (" << g << " * X)';\n"
         << "  B = (" << g << " * Y)';\n"
         << "  sqA = repmat(sum(A .* A, 2), 1, size(Y, 2));\n"
         << "  sqB = repmat(sum(B .* B, 2), 1, size(X, 2));\n"
         << "  covarianceValue = exp(-(sqA + sqB' - 2. * A * B'));\n";
    writer.setFunctionBody(body.str());
    return writer.finishFunction();
  }
  details::declareCOutputs(writer, d);
  const CCodeTemplates::LoopUnwindMode automatic;
  // Asks once, with the same arguments as the loops below, whether they come out as real loops or
  // as unwound statements. Only a real loop needs the variable j, and only unwound statements
  // carry a numeric index that stoll can parse.
  const bool written = !CCodeTemplates::IncrementalLoop("j", 0, d, 1, automatic).unwound();
  const std::string ds = std::to_string(d);
  using Pass = std::function<void(const std::string&, const std::string&)>;
  const auto loop = [&](const Pass& pass) {
    CCodeTemplates::IncrementalLoop l("j", 0, d, 1, automatic);
    details::writeLoop(body, l, "  ", pass);
  };
  const auto lines = [&](const std::string& line) {
    loop([&](const std::string& prefix, const std::string& index) {
      body << prefix << fillTemplate(line, index) << "\n";
    });
  };
  body << "  double calculatedCovariance = 0.;\n  double s[" << d << "];\n";
  if (written) body << "  int j;\n";
  body << "\n  if(1 == incX && 1 == incY) {\n";
  lines("s[%1%] = X[%1%] - Y[%1%];");
  body << "  } else {\n";
  lines("s[%1%] = X[%1% * incX] - Y[%1% * incY];");
  body << "  }\n\n";
  // The emitted code overwrites the differences in s with the row sums. That works only in
  // ascending order: row i reads s[i] onwards, and the rows after it no longer need s[i].
  loop([&](const std::string& prefix, const std::string& index) {
    body << prefix << "s[" << index << "] = ";
    if (written) {
      body << fillTemplate("cblas_ddot(%2% - %1%, " + g + "[%1%] + %1%, 1, s + %1%, 1)", index, ds);
    } else {
      const int64_t i = std::stoll(index);
      body << CCodeTemplates::dotProduct(d - i, g + "[" + index + "]", index, "1", "s", index, "1", false, false);
    }
    body << ";\n";
  });
  body << "\n  calculatedCovariance = cblas_dnrm2(" << d << ", s, 1);\n"
       << "  calculatedCovariance = exp(-calculatedCovariance*calculatedCovariance);\n\n"
       << "  if(0 != covarianceDerivative) {\n";
  // The passes that follow only add to the output, so it has to start at zero.
  lines("covarianceDerivative[%1% * incCovarianceDerivative] = 0.;");
  body << "\n";
  // Builds the transposed product row by row: row i adds s[i] * G[i][k] to each component k >= i.
  // The sums stay in their own array s, so unlike calcGradient this needs no descending order.
  loop([&](const std::string& prefix, const std::string& index) {
    if (written) {
      body << prefix
           << fillTemplate("cblas_daxpy(%2% - %1%, s[%1%], " + g +
                               "[%1%] + %1%, 1, covarianceDerivative + %1% * incCovarianceDerivative, "
                               "incCovarianceDerivative);\n",
                           index, ds);
      return;
    }
    const int64_t i = std::stoll(index);
    for (int64_t k = i; k < d; ++k)
      body << prefix
           << fillTemplate("covarianceDerivative[%2%*incCovarianceDerivative] += s[%1%] * " + g + "[%1%][%2%];\n",
                           index, std::to_string(k));
  });
  body << "\n";
  lines("covarianceDerivative[%1% * incCovarianceDerivative] *= -2. * calculatedCovariance;");
  body << "  }\n\n  return calculatedCovariance;\n";
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

std::string CovarianceExpMahalCalculator::exportModel(AlienCodeGenerator& generator,
                                                      const std::string& functionName) const {
  requireCSharp(generator);
  const int64_t d = dimension;
  details::requireInputs(d);
  const auto fmt = [&](double v) { return generator.formatDouble(v); };
  generator.setDescription("Squared exponential covariance function with Mahalanobis distance");
  model::codegen::CodeStream body;
  // With one input the norm is just |Alpha|, so no arrays or library calls are emitted. For G(0,
  // 0) = 3 the derivative is -6 * Alpha * covXY.
  if (d == 1) {
    body << "double Alpha = " << fmt(G(0, 0)) << " * (X[0] - Y[0]);\n"
         << "double covXY = Math.Exp(-(Alpha * Alpha));\n"
         << "if (dCovXYdX != null) {\n"
         << "  dCovXYdX[0] = " << fmt(-2.0 * G(0, 0)) << " * Alpha * covXY;\n"
         << "}\n";
  } else {
    // Above the unwinding limit G becomes a member table and the code uses loops; otherwise its
    // entries are written straight into the statements. Rows of the table begin at the diagonal,
    // hence the index j - i in the emitted loops.
    const bool large = d > codegen::loopUnwindLimit();
    if (large)
      body << generator.declare("SqrtS", G, AlienCodeGenerator::Member, "Covariance matrix",
                                AlienCodeGenerator::UpperTriangular, "");
    body << codegen::arrayInitializer("double[] DeltaXY = ", ";\n", d, [](int64_t i) {
      return "X[" + std::to_string(i) + "] - Y[" + std::to_string(i) + "]";
    });
    body << "double[] XYSS = new double[" << d << "]; /* DeltaXY * SqrtS */\n\n";
    // One signed term of an inline sum; the first term carries its own sign.
    const auto terms = [&](std::ostream& out, const std::string& head, int64_t count,
                           const std::function<double(int64_t)>& coefficient,
                           const std::function<std::string(int64_t)>& operand, const std::string& tail) {
      bool first = true;
      for (int64_t q = 0; q < count; ++q) {
        const double v = coefficient(q);
        // Zero coefficients are left out: 2, 0, -3 gives "2 * a - 3 * c" in outline. If all are
        // zero nothing is written, not even head or tail, and the result is false.
        if (v == 0.0) continue;
        if (first) {
          out << head << fmt(v) << " * " << operand(q);
          first = false;
        } else {
          out << (v > 0.0 ? " + " : " - ") << fmt(std::fabs(v)) << " * " << operand(q);
        }
      }
      if (!first) out << tail;
      return !first;
    };
    if (large) {
      body << "for (int i = 0; i < " << d << "; ++ i) {\n"
           << "  double accum = 0.0;\n"
           << "  double[] SqrtS_i = SqrtS[i];\n"
           << "  for (int j = i; j < " << d << "; ++ j) {\n"
           << "    accum += DeltaXY[j] * SqrtS_i[j - i];\n"
           << "  }\n"
           << "  XYSS[i] = accum;\n"
           << "}\n";
    } else {
      // A row of zeros emits no statement; XYSS[i] then keeps the 0.0 that a new C# array starts
      // with.
      for (int64_t i = 0; i < d; ++i)
        terms(
            body, "XYSS[" + std::to_string(i) + "] = ", d - i, [&](int64_t q) { return G(i, i + q); },
            [&](int64_t q) { return "DeltaXY[" + std::to_string(i + q) + "]"; }, ";\n");
    }
    body << "\n";
    if (d == 2) {
      body << "double covXY = BLASX.Hypot(XYSS[0], XYSS[1]);\n";
    } else {
      body << "double covXY = BLASX.dnrm2(" << d << ", XYSS);\n";
    }
    body << "covXY = Math.Exp(-covXY*covXY);\n\nif (dCovXYdX != null) {\n";
    if (large) {
      body << "  BLASX.fill(dCovXYdX, 0.0);\n"
           << "  for (int i = 0; i < " << d << "; ++ i) {\n"
           << "    double[] SqrtS_i = SqrtS[i];\n"
           << "    for (int j = i; j < " << d << "; ++ j) {\n"
           << "      dCovXYdX[j] += XYSS[i] * SqrtS_i[j - i];\n"
           << "    }\n"
           << "  }\n\n"
           << "  BLASX.dscal(" << d << ", -2.0 * covXY, dCovXYdX);\n";
    } else {
      body << "  double dCovXYdXY = -2.0 * covXY;\n";
      // Column i of G has entries in rows 0 to i only, hence i + 1 terms. The caller's array may
      // hold old values, so unlike XYSS a column without terms needs an explicit assignment.
      for (int64_t i = 0; i < d; ++i) {
        const bool any = terms(
            body, "  dCovXYdX[" + std::to_string(i) + "] = dCovXYdXY * (", i + 1, [&](int64_t q) { return G(q, i); },
            [&](int64_t q) { return "XYSS[" + std::to_string(q) + "]"; }, ");\n");
        // A column without non-zero entries: the derivative is 0.
        if (!any) body << "  dCovXYdX[" << i << "] = 0.0;\n";
      }
    }
    body << "}\n";
  }
  body << "\nreturn covXY;\n";
  return defineCSharpMethod(generator, functionName, body.str());
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
