// The exported validation of a model against test data (the error statistics per output,
// the model's values from one batch evaluation), the names of those statistics, and the
// check of input points for values a model cannot take.

#include "anvil/QXApprox.h"
#include "anvil/approx/model/ModelCFrame.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "tarn/common/surgery/ModelStructure.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/Sample.h"
#include "tarn/statistics/StatisticsType.h"
#include "tarn/statistics/ValidationResult.h"
#include "tarn/model/ModelError.h"
#include "toolbox/exception/Exception.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace qx = qv::k4core::qx;
namespace ex = qv::toolbox::exception;
namespace m = qv::k4core::model;
namespace st = qv::k4core::statistics;
namespace qa = qv::k4core::qxapprox;
using qa::modelCall;
using qv::k4core::linalg::Matrix;
using qv::k4core::linalg::Vector;

// Wraps the caller's arrays as a sample, evaluates the model over it, and lets the statistics
// routines fill one vector per statistic before copying them to result. Null weights are allowed
// and leave the sample unweighted; a null model, x, f or result is turned away before any work.
QX_API short QXApproxModelValidateWeighted(const QXApproxModelImpl* model, uint64_t sampleSize, const double* x,
                                           uint64_t ldx, const double* f, uint64_t ldf, const double* weights,
                                           uint64_t weightsStride, double* result, uint64_t ldResult,
                                           QXErrorDescriptionImpl** error) {
  if (!model || !x || !f || !result) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] {
    if (!model->function)
      QV_THROW(ex::WrongUsageException() << ex::ErrMessage(
                   "Failed to validate model because the required \"model\" section is absent."));
    const auto n = static_cast<int64_t>(sampleSize);
    const auto sizeX = static_cast<int64_t>(model->getSizeX());
    const auto sizeF = static_cast<int64_t>(model->getSizeF());
    m::Sample sample;
    // The evaluator below finds a row number from the distance between px and x, so these inputs
    // must stay on the caller's memory. Replacing them with a copy would break that lookup.
    sample.inputs = Matrix(n, sizeX, const_cast<double*>(x), static_cast<int64_t>(ldx));
    sample.outputs = Matrix(n, sizeF, const_cast<double*>(f), static_cast<int64_t>(ldf));
    if (weights)
      sample.supplementary.weights = Vector(n, const_cast<double*>(weights), static_cast<int64_t>(weightsStride));
    std::vector<st::StatisticsType> codes = m::CrossValidation::defaultStatisticsCodes();
    // A short ldResult cuts the list to its first ldResult statistics, so the writes for one
    // output cannot run into those of the next. With ldResult 0 nothing is computed or written.
    if (ldResult < codes.size()) codes.resize(static_cast<std::size_t>(ldResult));
    if (codes.empty()) return;
    std::vector<Vector> values(codes.size());
    // The values at every point by one batch evaluation (a Gaussian process sets the batch
    // up once), the bits of the point calls; a batch that fails gives way to the point
    // calls, which name the first point that cannot be evaluated.
    Matrix predicted(n, sizeF);
    bool batched = n > 0 && sizeF > 0;
    if (batched) {
      // The exception is dropped on purpose: clearing batched sends every later request to calcF,
      // and an error raised there is the one that reaches the caller.
      try {
        model->calcFBatch(sampleSize, x, ldx, 1, predicted.data, static_cast<uint64_t>(predicted.ld), 1);
      } catch (...) {
        batched = false;
      }
    }
    // With ldx 5, px equal to x + 10 gives row 2 of predicted. An ldx of 0 means all rows are the
    // same point, so row 0 serves and the division is avoided. The lambda holds references to
    // locals and must not outlive this call.
    const st::EvaluationFunction evaluate = [&](const double* px, int64_t incX, double* pf, int64_t incF) {
      if (!batched) {
        model->calcF(px, static_cast<uint64_t>(incX), pf, static_cast<uint64_t>(incF));
        return;
      }
      // The statistics hand over the rows of sample.inputs, which are x's rows.
      const int64_t row = ldx == 0 ? 0 : (px - x) / static_cast<int64_t>(ldx);
      for (int64_t j = 0; j < sizeF; ++j) pf[j * incF] = predicted(row, j);
    };
    st::calculateModelComponentwiseError(codes, evaluate, sizeX, sizeF, sample, values);
    // The cast yields null when the model's function is not probabilistic.
    st::calculateModelClassificationError(
        true, codes, dynamic_cast<const m::ProbabilisticFunction*>(model->function.get()), sample, values);
    // Each output owns a run of ldResult slots: with ldResult 5, statistic 1 of output 2 lands in
    // result[11]. Slots past the last statistic in a run keep what the caller had there.
    for (std::size_t i = 0; i < codes.size(); ++i)
      for (int64_t j = 0; j < sizeF; ++j) result[static_cast<uint64_t>(j) * ldResult + i] = values[i][j];
  });
}

// The stride of 0 is never read, because the weights pointer is null.
QX_API short QXApproxModelValidate(const QXApproxModelImpl* model, uint64_t sampleSize, const double* x, uint64_t ldx,
                                   const double* f, uint64_t ldf, double* result, uint64_t ldResult,
                                   QXErrorDescriptionImpl** error) {
  return QXApproxModelValidateWeighted(model, sampleSize, x, ldx, f, ldf, nullptr, 0, result, ldResult, error);
}

// Writes the names as a JSON array in the order of the default codes, which is also the
// validation's order, so name i labels slot i of each output's run in result.
QX_API short QXApproxModelValidationErrorsList(const void* /*model*/, char* buffer, size_t* size,
                                               QXErrorDescriptionImpl** error) {
  if (!size) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] {
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> w(text);
    w.StartArray();
    for (const st::StatisticsType code : m::CrossValidation::defaultStatisticsCodes())
      w.String(st::getStatisticsName(code, false).c_str());
    w.EndArray();
    qa::copyTextToBuffer(std::string(text.GetString(), text.GetSize()), buffer, size);
  });
}

// The null model check sits inside modelCall, so it is raised as an exception. A count of 0 passes
// before x is looked at, so x may then be null.
QX_API short QXApproxModelValidateInput(const QXApproxModelImpl* model, uint64_t count, const double* x, uint64_t ld,
                                        uint64_t inc, QXErrorDescriptionImpl** error) {
  return modelCall(error, [&] {
    if (!model) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the model is given."));
    if (count == 0) return;
    if (!x) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the input buffer is given"));
    const uint64_t limit = 9223372036854775807ull;
    if (count > limit)
      QV_THROW(ex::WrongArgumentException()
               << ex::ErrMessage("Too many input vectors are given: " + std::to_string(count) + " (max " +
                                 std::to_string(limit) + " are allowed)"));
    const uint64_t sizeX = model->getSizeX();
    uint64_t nans = 0, infs = 0;
    // Both strides count doubles, so either layout works: four points stored by column have ld 1
    // and inc 4, and component 1 of point 2 is x[6]. The scan does not stop at the first hit,
    // since the message depends on both totals.
    for (uint64_t p = 0; p < count; ++p)
      for (uint64_t k = 0; k < sizeX; ++k) {
        const double v = x[p * ld + k * inc];
        if (std::isnan(v))
          ++nans;
        else if (std::isinf(v))
          ++infs;
      }
    // NaN is accepted for a model with an XGBoost function, but Inf still is not. Clearing the
    // count before the message is built keeps NaN out of it: three NaNs and one Inf report "Inf
    // value."
    if (nans != 0 && m::hasXGBoostFunction(model->function.get())) nans = 0;
    if (nans == 0 && infs == 0) return;
    std::string message = "The input contains ";
    message += nans && infs ? "NaN and Inf" : nans ? "NaN" : "Inf";
    message += nans + infs > 1 ? " values." : " value.";
    if (nans) message += " Note this model does not support NaN input.";
    QV_THROW(ex::NanInfDataException() << ex::ErrMessage(message));
  });
}
