// The exported choice of a finite value that stands for the missing entries of a matrix.

#include "anvil/QXApprox.h"
#include "anvil/approx/utilities/UtilityArguments.h"
#include "linalg/Matrix.h"
#include "tarn/gbrt/training/GBRTTrainDriver.h"
#include "toolbox/exception/Exception.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace ex = qv::toolbox::exception;
namespace ut = qv::k4core::qxapprox::utilities;
using qv::k4core::linalg::Matrix;

// Presents the caller's strided array as a matrix, without copying when one of its distances is a
// single element, and asks selectNanMarker for the value. The argument checks come first because
// the casts to signed sizes and the matrix views rely on them. Failures leave through
// utilityFrame, with NaN as the fallback result.
QX_API double QXApproxSelectNanMarker(uint64_t rows, uint64_t cols, const double* values, uint64_t rowDistance,
                                      uint64_t colDistance, QXErrorDescriptionImpl** error) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  return ut::utilityFrame<double>(error, nan, [&]() -> double {
    if (rows == 0 || cols == 0)
      ut::throwWrongArgument("Empty  (" + std::to_string(rows) + "-by-" + std::to_string(cols) +
                             " dimensional) matrix is given.");
    if (!values) ut::throwNullPointer("NULL pointer to the input buffer is given");
    const auto limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (rows > limit)
      ut::throwWrongArgument("Too many input vectors are given: " + std::to_string(static_cast<int64_t>(rows)) +
                             " (max " + std::to_string(limit) + " are allowed)");
    if (cols > limit)
      ut::throwWrongArgument("Invalid vector dimensionality is given: " + std::to_string(static_cast<int64_t>(cols)) +
                             " (max " + std::to_string(limit) + " are allowed)");
    // Both counts are at most the int64_t maximum after the two checks above, so these casts keep
    // their values.
    const auto r = static_cast<int64_t>(rows);
    const auto c = static_cast<int64_t>(cols);
    // The choice depends only on the set of values: view the caller's array, as it is or
    // transposed, whenever one of its distances is one element; copy it otherwise.
    double* data = const_cast<double*>(values);
    Matrix matrix;
    // Distances count elements, not bytes. With a single column, colDistance never enters an
    // address, so its value does not matter. A 3-by-2 array with rowDistance 1 and colDistance 3
    // takes the second branch and is seen as a 2-by-3 matrix with step 3.
    if (colDistance == 1 || cols == 1)
      matrix = Matrix(r, c, data, static_cast<int64_t>(rowDistance));
    else if (rowDistance == 1 || rows == 1)
      matrix = Matrix(c, r, data, static_cast<int64_t>(colDistance));
    else {
      matrix = Matrix(r, c);
      for (uint64_t i = 0; i < rows; ++i)
        for (uint64_t j = 0; j < cols; ++j)
          matrix(static_cast<int64_t>(i), static_cast<int64_t>(j)) = values[i * rowDistance + j * colDistance];
    }
    const double marker = qv::k4core::model::selectNanMarker(matrix, nan);
    // A marker that is not finite becomes an exception, so a successful call returns a finite
    // number and a NaN result means failure.
    if (!std::isfinite(marker))
      QV_THROW(ex::NanInfDataException() << ex::ErrMessage("The input given does not contain finite values."));
    return marker;
  });
}
