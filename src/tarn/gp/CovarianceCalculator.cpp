/*
 * Evaluates a covariance function, or its derivative by one parameter, over the pairs of two point
 * sets on the worker pool, and gives derived kinds shared helpers for C# export and for refusing a
 * parameter index. Both batch operations first go through prepareBatch, which checks the inputs,
 * sizes the result and reduces either storage scheme to strides. They then hand fillBatch a
 * callback into the virtual calc or derivativeByParameter. Workers write disjoint elements of the
 * result, so the loops need no locking.
 */
#include "tarn/codegen/CodeStream.h"
#include "tarn/gp/CovarianceCalculator.h"

#include "linalg/Kernels.h"
#include "tarn/codegen/AlienCodeGenerator.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <boost/format.hpp>

#include <algorithm>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;
namespace par = ::qv::toolbox::parallel;

namespace {

constexpr int64_t kTile = 8;

bool knownScheme(linalg::CBLAS_STOREV scheme) {
  return scheme == linalg::CblasRowwise || scheme == linalg::CblasColwise;
}

// The message prints the shape as stored: a 4-by-3 matrix read by columns with d = 3 gives "4-by-3
// (3-by-N expected)". A 0-by-3 matrix read by rows passes as an empty set, while a 0-by-0 one is
// refused.
void checkDimension(const char* name, linalg::CBLAS_STOREV scheme, const linalg::Matrix& m, int64_t d) {
  const int64_t dimension = scheme == linalg::CblasColwise ? m.rows : m.cols;
  if (dimension == d) return;
  const std::string ds = std::to_string(d);
  const bool rowwise = scheme == linalg::CblasRowwise;
  const std::string message =
      (model::codegen::classicFormat("Invalid dimensionality of matrix %1%: %2%-by-%3% (%4%-by-%5% expected)") % name %
       m.rows % m.cols % (rowwise ? "N" : ds) % (rowwise ? ds : "N"))
          .str();
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

// Fills result(i, j) = element(X_i, Y_j) over the layout: the lower triangle by rows and a
// mirrored copy in the symmetric case, 8 x 8 tiles otherwise.
template <class Element>
void fillBatch(const CovarianceCalculator::BatchLayout& layout, const linalg::Matrix& X, const linalg::Matrix& Y,
               linalg::Matrix& result, int64_t rowCost, int64_t tileCost, const Element& element) {
  const double* x = X.data;
  const double* y = Y.data;
  double* r = result.data;
  const int64_t ld = result.ld;
  // Must come before the symmetric branch, which divides by n.
  if (layout.nX == 0 || layout.nY == 0) return;
  if (layout.symmetric) {
    const int64_t n = layout.nX;
    // rowCost covers a full row of n elements, so dividing by n gives the cost of one element.
    forLowerTriangleRows(n, rowCost / n, [&](int64_t i) {
      for (int64_t j = 0; j <= i; ++j)
        r[i * ld + j] = element(x + i * layout.strideX, layout.incX, y + j * layout.strideY, layout.incY);
    });
    // Reads rows that other workers filled, so it has to follow the loop. Copying instead of
    // evaluating relies on element(x, y) and element(y, x) being equal.
    linalg::copyLowerToUpper(n, r, ld);
    return;
  }
  // Rounds up so that a partial tile at the edge counts: 37 by 20 points give 5 by 3 tiles.
  const int64_t tileRows = std::max<int64_t>(1, (layout.nX + kTile - 1) / kTile);
  const int64_t tileCols = std::max<int64_t>(1, (layout.nY + kTile - 1) / kTile);
  par::parallelFor(
      tileRows * tileCols,
      [&](int64_t begin, int64_t end) {
        for (int64_t t = begin; t < end; ++t) {
          // Tiles are numbered row by row. With 37 by 20 points, t = 14 starts at i0 = 32, j0 =
          // 16, and the limits below cut it to 5 by 4 elements.
          const int64_t i0 = kTile * (t / tileCols), j0 = kTile * (t % tileCols);
          const int64_t i1 = std::min(i0 + kTile, layout.nX), j1 = std::min(j0 + kTile, layout.nY);
          for (int64_t i = i0; i < i1; ++i)
            for (int64_t j = j0; j < j1; ++j)
              r[i * ld + j] = element(x + i * layout.strideX, layout.incX, y + j * layout.strideY, layout.incY);
        }
      },
      par::planStaticParFor(tileRows * tileCols, tileCost, par::AnyDomain));
}

}  // namespace

void forLowerTriangleRows(int64_t n, int64_t elementCost, const std::function<void(int64_t)>& row) {
  // Rows of a triangle hold (n + 1) / 2 elements on average, which is the per-row cost given to
  // the planner; the cost of an element is kept at 1 or more.
  linalg::details::parallelForDealt(n, row,
                                    linalg::details::planStatic(n, (n + 1) / 2 * std::max<int64_t>(elementCost, 1)));
}

CovarianceCalculator::BatchLayout CovarianceCalculator::prepareBatch(linalg::CBLAS_STOREV storeX,
                                                                     const linalg::Matrix& X,
                                                                     linalg::CBLAS_STOREV storeY,
                                                                     const linalg::Matrix& Y,
                                                                     linalg::Matrix& result) const {
  // Both schemes are checked before anything else uses them: checkDimension reads a scheme other
  // than columns as rows, while the layout below reads one other than rows as columns.
  if (!knownScheme(storeX))
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage("Unknown enumerator for samples storing scheme of matrix X"));
  if (!knownScheme(storeY))
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage("Unknown enumerator for samples storing scheme of matrix Y"));
  const int64_t d = sizeX();
  checkDimension("X", storeX, X, d);
  checkDimension("Y", storeY, Y, d);
  BatchLayout layout;
  const bool rowX = storeX == linalg::CblasRowwise, rowY = storeY == linalg::CblasRowwise;
  layout.nX = rowX ? X.rows : X.cols;
  layout.nY = rowY ? Y.rows : Y.cols;
  // Component c of point i lies at data[i * stride + c * inc], so the two schemes differ only in
  // which of the two is the row distance ld.
  layout.strideX = rowX ? X.ld : 1;
  layout.incX = rowX ? 1 : X.ld;
  layout.strideY = rowY ? Y.ld : 1;
  layout.incY = rowY ? 1 : Y.ld;
  // Equal data alone is not enough: a 3-by-3 matrix passed by rows as X and by columns as Y has
  // strides ld and 1, and takes the tiled path unless ld is 1.
  layout.symmetric =
      X.data == Y.data && layout.nX == layout.nY && layout.strideX == layout.strideY && layout.incX == layout.incY;
  // Resized only after every check has passed, so a refused call leaves the caller's result as it
  // was.
  result.resize(layout.nX, layout.nY);
  return layout;
}

void CovarianceCalculator::batchCalc(linalg::CBLAS_STOREV storeX, const linalg::Matrix& X, linalg::CBLAS_STOREV storeY,
                                     const linalg::Matrix& Y, linalg::Matrix& result) const {
  const BatchLayout layout = prepareBatch(storeX, X, storeY, Y, result);
  const int64_t cost = evaluationCost();
  // Costs count 8 units per unit of evaluationCost: nX elements for a row, 64 elements for a tile,
  // hence 512.
  fillBatch(layout, X, Y, result, layout.nX * cost * 8, cost * 512,
            [this](const double* x, int64_t incX, const double* y, int64_t incY) { return calc(x, incX, y, incY); });
}

void CovarianceCalculator::batchDerivativeByParameter(int64_t parameter, linalg::CBLAS_STOREV storeX,
                                                      const linalg::Matrix& X, linalg::CBLAS_STOREV storeY,
                                                      const linalg::Matrix& Y, linalg::Matrix& result) const {
  const BatchLayout layout = prepareBatch(storeX, X, storeY, Y, result);
  const int64_t cost = evaluationCost();
  fillBatch(layout, X, Y, result, layout.nX * sizeX() * cost * 8, cost * 512,
            [this, parameter](const double* x, int64_t incX, const double* y, int64_t incY) {
              // The index is passed on unexamined for each pair, so a refusal from here comes
              // after the result has been resized.
              return derivativeByParameter(parameter, x, incX, y, incY);
            });
}

void CovarianceCalculator::requireCSharp(const AlienCodeGenerator& generator) {
  if (generator.language() != AlienCodeGenerator::kCSharp)
    QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model supports export to C# only."));
}

std::string CovarianceCalculator::defineCSharpMethod(AlienCodeGenerator& generator, const std::string& functionName,
                                                     const std::string& body) {
  // The body has to use the argument names X, Y and dCovXYdX declared here, and to allow for
  // dCovXYdX being optional.
  const AlienCodeGenerator::MethodArgument result{"double", functionName, "", "Cov(X, Y)"};
  const std::vector<AlienCodeGenerator::MethodArgument> arguments = {
      {"double[]", "X", "", "first test point"},
      {"double[]", "Y", "", "second test point"},
      {"double[]", "dCovXYdX", "", "optional partial derivative of Cov(X, Y) w.r.t X"}};
  return generator.defineMethod(result, arguments, body, "Calculates covariance", false);
}

// Makes no range test itself: the caller decides, and each call throws. The count in the message
// is one more than the largest valid index.
void CovarianceCalculator::refuseParameterIndex(const char* kind, int64_t parameter, int64_t count) {
  const std::string message =
      (model::codegen::classicFormat(
           "Invalid index of the %1% covariance function parameter: %2% (the total number of parameters "
           "is %3%)") %
       kind % parameter % count)
          .str();
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
