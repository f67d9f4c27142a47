// The exported error statistics of predictions against reference outputs (per output
// component, optionally weighted), the log-loss of predicted class probabilities, and the
// names of the statistics in the order in which they are written.

#include "anvil/QXApprox.h"
#include "anvil/approx/utilities/UtilityArguments.h"
#include "anvil/qx/CBoundary.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/statistics/ClassificationError.h"
#include "tarn/statistics/ErrorCalculators.h"
#include "tarn/statistics/StatisticsType.h"
#include "tarn/statistics/ValidationResult.h"
#include "toolbox/exception/Exception.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace ex = qv::toolbox::exception;
namespace qx = qv::k4core::qx;
namespace st = qv::k4core::statistics;
namespace ut = qv::k4core::qxapprox::utilities;
using qv::k4core::linalg::IndexVector;
using qv::k4core::linalg::Matrix;
using qv::k4core::linalg::Vector;

namespace {

// Wraps the caller's strided arrays, hands them to the statistics library and writes the results
// back through the caller's strides. One shared list of statistic codes fixes both the rows of the
// error table and the order of the exported names, so row r of the table belongs to name r of the
// list. The unweighted call is the weighted one without weights, and the classification call
// yields a single number. A statistic that could not be obtained is reported as NaN and the call
// still succeeds, whereas bad arguments raise inside the common frame.
const std::vector<st::StatisticsType>& statisticsList() {
  return qv::k4core::model::CrossValidation::defaultStatisticsCodes();
}

// The optional point weights: none when the pointer is null or there are no points.
Vector pointWeights(uint64_t n, const double* weights, const uint64_t* stride) {
  // A null pointer returns before the stride is looked at, so a caller without weights may pass
  // null for both.
  if (!weights) return Vector();
  return ut::wrapVectorData(n, weights, stride, "weights");
}

// Marks a result that is not available, as distinct from an error of 0.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

QX_API short QXApproxCalculateWeightedErrorStatistics(uint64_t n, uint64_t outputs, const double* valid,
                                                      const uint64_t* validStrides, const double* predicted,
                                                      const uint64_t* predictedStrides, const double* weights,
                                                      const uint64_t* weightsStride, double* errors,
                                                      const uint64_t* errorsStrides, QXErrorDescriptionImpl** error) {
  return ut::utilityFrame<short>(error, 0, [&]() -> short {
    const std::vector<st::StatisticsType>& list = statisticsList();
    const Matrix reference = ut::wrapMatrixData(n, outputs, valid, validStrides, "valid data");
    const Matrix prediction = ut::wrapMatrixData(n, outputs, predicted, predictedStrides, "predicted data");
    const Vector w = pointWeights(n, weights, weightsStride);
    // The output needs one row per statistic and one column per output. It is checked before the
    // calculation, so a bad layout is reported before anything is computed or written.
    ut::validateMatrixData(list.size(), outputs, errors, errorsStrides, "errors");
    std::vector<Vector> values;
    st::calculateWeightedComponentwiseError(list, reference, prediction, w, values);
    // Strides are in bytes. A packed table with 4 outputs has strides 32 and 8, hence steps 4 and
    // 1, and row 2, output 1 lands at element 9.
    const uint64_t rowStep = errorsStrides[0] / sizeof(double);
    const uint64_t colStep = errorsStrides[1] / sizeof(double);
    // The loop runs over the list and not over the values returned, so each promised row is
    // filled: a statistic that is missing, or whose size differs from the number of outputs,
    // becomes a row of NaN.
    for (uint64_t r = 0; r < list.size(); ++r)
      for (uint64_t j = 0; j < outputs; ++j)
        errors[r * rowStep + j * colStep] = r < values.size() && static_cast<uint64_t>(values[r].size) == outputs
                                                ? values[r][static_cast<int64_t>(j)]
                                                : kNaN;
    return 1;
  });
}

QX_API short QXApproxCalculateErrorStatistics(uint64_t n, uint64_t outputs, const double* valid,
                                              const uint64_t* validStrides, const double* predicted,
                                              const uint64_t* predictedStrides, double* errors,
                                              const uint64_t* errorsStrides, QXErrorDescriptionImpl** error) {
  // The two null pointers stand for the weights and their stride; the remaining arguments, the
  // error slot included, pass through unchanged.
  return QXApproxCalculateWeightedErrorStatistics(n, outputs, valid, validStrides, predicted, predictedStrides, nullptr,
                                                  nullptr, errors, errorsStrides, error);
}

QX_API short QXApproxCalculateWeightedClassificationError(const uint64_t n, const uint64_t classes,
                                                          const double* trueClasses, const uint64_t* classesStride,
                                                          const double* probabilities,
                                                          const uint64_t* probabilitiesStrides, const double* weights,
                                                          const uint64_t* weightsStride, double* result,
                                                          QXErrorDescriptionImpl** error) {
  return ut::utilityFrame<short>(error, 0, [&]() -> short {
    // This check comes first because even the early return for zero classes writes to the result.
    if (!result) ut::throwNullPointer("NULL pointer to errors vector is given");
    // Without classes there is no log-loss: the call succeeds with NaN and does not look at the
    // other arrays.
    if (classes == 0) {
      *result = kNaN;
      return 1;
    }
    // The library takes a class count for each categorical output; here there is one output, so
    // the vector has one entry.
    IndexVector classCounts(1);
    classCounts[0] = static_cast<int64_t>(classes);
    Matrix labels;
    // With no points the labels stay an empty matrix and the pointer to the true classes is not
    // examined.
    if (n > 0) {
      const Vector v = ut::wrapVectorData(n, trueClasses, classesStride, "true classes");
      labels = Matrix(v.size, 1, v.data, v.stride);
    }
    const Matrix p = ut::wrapMatrixData(n, classes, probabilities, probabilitiesStrides, "predicted probabilities");
    const Vector w = pointWeights(n, weights, weightsStride);
    // The slot starts as NaN, and below anything but exactly one value in it is also reported as
    // NaN.
    std::vector<Vector> values(1, Vector(1, kNaN));
    st::calculateClassificationError(false, {st::StatisticsType::LogLoss}, classCounts, labels, p, w, values);
    *result = !values.empty() && values[0].size == 1 ? values[0][0] : kNaN;
    return 1;
  });
}

QX_API short QXApproxErrorStatisticsList(char* buffer, uint64_t* length, uint64_t* count,
                                         QXErrorDescriptionImpl** error) {
  return ut::utilityFrame<short>(error, 0, [&]() -> short {
    // At least one of the three destinations must be given, otherwise the call could deliver
    // nothing.
    if (!buffer && !length && !count) QV_THROW(ex::WrongUsageException() << ex::ErrMessage("Wrong usage."));
    const std::vector<st::StatisticsType>& list = statisticsList();
    if (count) *count = list.size();
    // A caller who wants just the number of statistics is done here, before the text is built.
    if (!buffer && !length) return 1;
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    writer.StartArray();
    // The names go out as a JSON array in list order, which lets a caller match them to the rows
    // of the error table by position.
    for (const st::StatisticsType code : list) writer.String(st::getStatisticsName(code, false).c_str());
    writer.EndArray();
    // The copy works on a size_t, so the caller's 64-bit length goes in through this local and
    // comes back from it. Without a length the copy receives a null size pointer.
    std::size_t size = length ? static_cast<std::size_t>(*length) : 0;
    const short copied =
        qx::copyOutText(std::string(text.GetString(), text.GetSize()), buffer, length ? &size : nullptr);
    // The length is stored before the outcome of the copy is tested, so the caller receives it
    // even when the call then fails.
    if (length) *length = size;
    if (!copied) QV_THROW(ex::Exception("Internal error."));
    return 1;
  });
}
