// The exported conversion of per-point output noise variances into point weights.

#include "anvil/QXApprox.h"
#include "anvil/approx/utilities/UtilityArguments.h"
#include "tarn/model/WeightedStatistics.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicStream.h"

#include <cstdint>
#include <limits>
#include <sstream>

namespace ex = qv::toolbox::exception;
namespace ut = qv::k4core::qxapprox::utilities;

// Strides here count doubles, not bytes, so with pointStride 3 and outputStride 1 the variance of
// point 2, output 1 is variances[7]. The call returns 1 on success and 0 on failure, when the
// error out-parameter, if given, receives the reason.
QX_API short QXApproxModelToleranceToWeights(uint64_t points, uint64_t outputs, const double* variances,
                                             uint64_t pointStride, uint64_t outputStride, double* weights,
                                             uint64_t weightsStride, QXErrorDescriptionImpl** error) {
  return ut::utilityFrame<short>(error, 0, [&]() -> short {
    // An empty problem succeeds before the pointers are looked at, so null arrays are accepted
    // when either count is 0.
    if (points == 0 || outputs == 0) return 1;
    if (!variances) ut::throwNullPointer("NULL pointer to the matrix of output noise variance.");
    if (!weights) ut::throwNullPointer("NULL pointer to the matrix of weights.");
    // The conversion takes signed 64-bit counts; a larger count would turn negative in the casts
    // below.
    const auto limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (points > limit || outputs > limit) throw std::bad_alloc();
    // A negative variance would give a negative or infinite weight: refused.
    for (uint64_t j = 0; j < points; ++j)
      for (uint64_t i = 0; i < outputs; ++i) {
        // The whole matrix is scanned before the conversion starts, so a refused call leaves the
        // weights as they were.
        const double v = variances[j * pointStride + i * outputStride];
        if (v < 0.0) {
          qv::toolbox::text::ClassicStringStream text;
          // Seventeen significant digits identify a double exactly: -0.1 is shown as
          // -0.10000000000000001.
          text.precision(17);
          text << "Negative output noise variance is given: " << v << " (point " << j << ", output " << i << ")";
          QV_THROW(ex::WrongDataException() << ex::ErrMessage(text.str()));
        }
      }
    qv::k4core::model::toleranceToWeights(static_cast<int64_t>(points), static_cast<int64_t>(outputs), variances,
                                          static_cast<int64_t>(pointStride), static_cast<int64_t>(outputStride),
                                          weights, static_cast<int64_t>(weightsStride));
    return 1;
  });
}
