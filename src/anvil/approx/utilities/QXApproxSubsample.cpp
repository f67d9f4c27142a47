// The exported selection of a representative subsample of a sample of inputs and
// outputs: the indices chosen by the regression-tree selector, or a mask of the points
// chosen by the tree, DUPLEX or Kennard-Stone selector.

#include "anvil/QXApprox.h"
#include "anvil/approx/utilities/UtilityArguments.h"
#include "linalg/Matrix.h"
#include "tarn/common/training/SubsampleSelection.h"
#include "toolbox/exception/Exception.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace ex = qv::toolbox::exception;
namespace model = qv::k4core::model;
namespace ut = qv::k4core::qxapprox::utilities;
using qv::k4core::linalg::IndexVector;
using qv::k4core::linalg::Matrix;

namespace {

// The checks both selections share; false when nothing is to be selected.
bool checkSelection(uint64_t n, uint64_t m, uint64_t dx, uint64_t dy, const void* result, uint64_t stride) {
  // A request for no points is answered before the other checks, so it succeeds even with a null
  // buffer or zero dimensions.
  if (m == 0) return false;
  ut::checkRequestedCount(m, n);
  if (dx == 0 && dy == 0) ut::throwWrongArgument("Both, input and output vectors length is zero.");
  if (!result) ut::throwNullPointer("NULL pointer to the selected indices buffer is given");
  // With a zero stride, several results would land on the same element, so it is refused from two
  // points on.
  if (m > 1 && stride == 0)
    ut::throwWrongArgument("Zero distance between elements of the selected indices buffer is given");
  return true;
}

// The two matrices handed to a selector: a side without columns becomes a column of
// zeros, and without inputs the outputs take their place.
std::pair<Matrix, Matrix> selectorData(uint64_t n, uint64_t dx, const double* x, const uint64_t* xStrides, uint64_t dy,
                                       const double* y, const uint64_t* yStrides) {
  const auto rows = static_cast<int64_t>(n);
  // A column of zeros is the same for every point, so it tells the selector nothing while keeping
  // the row count at n. checkSelection has already ruled out that both sides lack columns.
  Matrix inputs = dx > 0 ? ut::wrapMatrixData(n, dx, x, xStrides, "input dataset") : Matrix(rows, 1, 0.0);
  Matrix outputs = dy > 0 ? ut::wrapMatrixData(n, dy, y, yStrides, "output dataset") : Matrix(rows, 1, 0.0);
  // Without inputs, the zero column sits in inputs at this point, and the swap moves the real data
  // to the front. With n = 5, dx = 0 and dy = 2 the pair is a 5-by-2 matrix of outputs followed by
  // a 5-by-1 column of zeros.
  if (dx == 0) std::swap(inputs, outputs);
  return {inputs, outputs};
}

}  // namespace

// Reports the selection as zero-based row numbers, in the order the selector returns them, with
// result j stored at indices[j * indicesStride].
QX_API short QXApproxUtilitiesSelectSubsample(uint64_t n, uint64_t dx, const double* x, const uint64_t* xStrides,
                                              uint64_t dy, const double* y, const uint64_t* yStrides, uint64_t m,
                                              uint64_t* indices, uint64_t indicesStride,
                                              QXErrorDescriptionImpl** error) {
  return ut::utilityFrame<short>(error, 0, [&]() -> short {
    if (!checkSelection(n, m, dx, dy, indices, indicesStride)) return 1;
    // Taking every point needs no selector, so the rows are listed in their own order and x and y
    // are not looked at.
    if (m == n) {
      for (uint64_t i = 0; i < n; ++i) indices[i * indicesStride] = i;
      return 1;
    }
    const auto data = selectorData(n, dx, x, xStrides, dy, y, yStrides);
    const IndexVector chosen = model::selectSubsampleCART(static_cast<int64_t>(m), data.first, data.second);
    // The loop is bounded by both m and the number of chosen points, so it neither writes past the
    // m requested results nor reads past the end of chosen.
    for (uint64_t j = 0; j < m && static_cast<int64_t>(j) < chosen.size; ++j)
      indices[j * indicesStride] = static_cast<uint64_t>(chosen[static_cast<int64_t>(j)]);
    return 1;
  });
}

// Reports the selection as n marks, 1 for a chosen point and 0 for the others, so the order of
// choice is not kept and a repeated index would count once.
QX_API short QXApproxUtilitiesSelectSubsampleCART(uint64_t n, uint64_t m, uint64_t dx, const double* x,
                                                  const uint64_t* xStrides, uint64_t dy, const double* y,
                                                  const uint64_t* yStrides, unsigned char* mask, uint64_t maskStride,
                                                  const char* method, QXErrorDescriptionImpl** error) {
  return ut::utilityFrame<short>(error, 0, [&]() -> short {
    if (!checkSelection(n, m, dx, dy, mask, maskStride)) return 1;
    if (m == n) {
      for (uint64_t i = 0; i < n; ++i) mask[i * maskStride] = 1;
      return 1;
    }
    const auto data = selectorData(n, dx, x, xStrides, dy, y, yStrides);
    const auto count = static_cast<int64_t>(m);
    IndexVector chosen;
    // The null test has to precede the dereference and the comparisons. Names are matched exactly
    // and in lower case, so "CART" ends in throwUnknownMethod, while a null or empty name means
    // the tree selector.
    if (!method || !*method || std::strcmp(method, "cart") == 0)
      chosen = model::selectSubsampleCART(count, data.first, data.second);
    else if (std::strcmp(method, "duplex") == 0)
      chosen = model::selectSubsampleDUPLEX(count, data.first, data.second);
    else if (std::strcmp(method, "ks") == 0)
      chosen = model::selectSubsampleKennardStone(count, data.first, data.second);
    else
      ut::throwUnknownMethod(method);
    // Clearing waits until the selector has returned, so an unknown method or a failed selection
    // leaves the mask unchanged. With n = 4, stride 2 and chosen points 1 and 3, bytes 0, 2, 4 and
    // 6 are cleared, then 2 and 6 are set. The bytes between them keep their contents.
    if (maskStride == 1)
      std::memset(mask, 0, n);
    else
      for (uint64_t i = 0; i < n; ++i) mask[i * maskStride] = 0;
    for (int64_t j = 0; j < chosen.size; ++j) {
      const int64_t index = chosen[j];
      // An index outside 0 to n - 1 is skipped, which keeps each write within the n marks.
      if (index >= 0 && static_cast<uint64_t>(index) < n) mask[static_cast<uint64_t>(index) * maskStride] = 1;
    }
    return 1;
  });
}
