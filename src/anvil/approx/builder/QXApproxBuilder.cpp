// The builder functions of the C interface: thin frames over the builder object.

#include "anvil/QXApprox.h"
#include "anvil/approx/builder/BuilderReaders.h"
#include "anvil/approx/builder/QXApproxBuilderAPI.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/approx/options/Options.h"
#include "anvil/qx/CBoundary.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

namespace ex = qv::toolbox::exception;
namespace qx = qv::k4core::qx;
namespace qxapprox = qv::k4core::qxapprox;
namespace linalg = qv::k4core::linalg;

namespace {

const char* const kUsage = "The library cannot solve the problem given by the method requested.";

// Pairs the general text with the specific message. Being noreturn, it lets the checks below go on
// without an else branch.
[[noreturn]] void usage(const char* message) { QV_THROW(ex::WrongUsageException(kUsage) << ex::ErrMessage(message)); }

// Row i of x, y, the noise variance and the weights describes the same point, so rows have to be
// removed from these together.
struct Arrays {
  linalg::Matrix x, y, restricted;
  qv::k4core::model::SupplementaryData supplementary;
};

// Whether a row holds a value that is not a normal number or zero (infinite, NaN or
// subnormal), the values the build refuses.
bool badRow(const linalg::Matrix& m, int64_t row) {
  // Testing the class of each number also catches subnormal values: 1e-310 is refused although it
  // is finite, while 0.0 passes.
  for (int64_t j = 0; j < m.cols; ++j) {
    const int c = std::fpclassify(m(row, j));
    if (c != FP_NORMAL && c != FP_ZERO) return true;
  }
  return false;
}

// The points of the sample without those that hold such a value in their inputs (when
// inputs is set) or in their outputs (when outputs is set): the training sample of the
// "ignore" modes, and of "predict", where the model predicts the missing outputs. The
// arrays are copied only when a point goes.
void dropNonFinitePoints(Arrays& a, bool inputs, bool outputs) {
  // Collects the indexes of the points to keep in ascending order, and the arrays are then picked
  // with this one list, so they stay aligned and in order. With point 1 of four refused, the list
  // is 0, 2, 3 and new row 1 comes from old row 2.
  std::vector<int64_t> rows;
  for (int64_t i = 0; i < a.x.rows; ++i)
    if (!(inputs && badRow(a.x, i)) && !(outputs && badRow(a.y, i))) rows.push_back(i);
  // Nothing to drop, so the arrays stay as they were handed in.
  if (static_cast<int64_t>(rows.size()) == a.x.rows) return;
  const auto n = static_cast<int64_t>(rows.size());
  const auto pick = [&](const linalg::Matrix& m) {
    linalg::Matrix out;
    // The shape is set before the early return, so a sample that loses all its points still has
    // its number of columns.
    out.rows = n;
    out.cols = m.cols;
    if (n == 0 || m.cols == 0) return out;
    out = linalg::Matrix(n, m.cols);
    for (int64_t r = 0; r < n; ++r)
      for (int64_t j = 0; j < m.cols; ++j) out(r, j) = m(rows[static_cast<std::size_t>(r)], j);
    return out;
  };
  a.x = pick(a.x);
  a.y = pick(a.y);
  linalg::Matrix& noise = a.supplementary.outputNoiseVariance;
  // Absent noise must stay absent. Picking from an empty matrix would give one with n rows and no
  // columns.
  if (noise.rows != 0 && noise.cols != 0) noise = pick(noise);
  linalg::Vector& w = a.supplementary.weights;
  // Without weights there is nothing to index, so the loop must not run.
  if (w.size != 0) {
    // The picked weights go into a new vector, because w may be a view of the caller's constant
    // array and must not be written through.
    linalg::Vector picked(n);
    for (int64_t r = 0; r < n; ++r) picked[r] = w[rows[static_cast<std::size_t>(r)]];
    w = picked;
  }
}

// The caller's arrays as the training sample and the restricted points; with the "ignore"
// or "predict" modes the points they leave out are dropped.
qxapprox::SampleData readSample(QXApproxBuilderAPI* builder, uint64_t count, uint64_t inputSize, uint64_t outputSize,
                                const double* x, uint64_t xRowStride, uint64_t xColumnStride, const double* y,
                                uint64_t yRowStride, uint64_t yColumnStride, const double* noise,
                                uint64_t noiseRowStride, uint64_t noiseColumnStride, const double* weights,
                                uint64_t weightsStride, uint64_t restrictedCount, const double* restricted,
                                uint64_t restrictedRowStride, uint64_t restrictedColumnStride, bool copy,
                                linalg::Matrix& restrictedPoints) {
  // The builder is checked here for both Build and Submit, which call this function before they
  // use the pointer.
  if (!builder) usage("NULL pointer to the QX Approx Builder API is given.");
  if (inputSize == 0 || outputSize == 0)
    usage((qv::toolbox::text::classicFormat(
               "The training sample must have at least one input and one output (%1% inputs and %2% "
               "outputs given).") %
           inputSize % outputSize)
              .str()
              .c_str());
  // A sample carries either a noise variance per output or a weight per point, so giving both is
  // refused before any array is read.
  if (noise && weights)
    usage(
        "Both output noise variance and points weights are given. Please specify either weights or output noise "
        "variance.");
  const linalg::Matrix inputs = qx::readSparseMatrix(count, inputSize, x, xRowStride, xColumnStride, "X", copy);
  const linalg::Matrix outputs = qx::readSparseMatrix(count, outputSize, y, yRowStride, yColumnStride, "Y", copy);
  qv::k4core::model::SupplementaryData supplementary;
  if (noise)
    supplementary.outputNoiseVariance = qx::readSparseMatrix(count, outputSize, noise, noiseRowStride,
                                                             noiseColumnStride, "output noise variance", copy);
  // Restricted points have the width of the inputs. With a count of zero the caller's matrix is
  // left untouched, that is, empty.
  if (restrictedCount != 0)
    restrictedPoints = qx::readSparseMatrix(restrictedCount, inputSize, restricted, restrictedRowStride,
                                            restrictedColumnStride, "restricted X points", copy);
  if (weights && count != 0) {
    // The cast is needed because Vector takes a mutable pointer; nothing here writes through it.
    // Without copy the result still refers to the caller's weights, which must then stay alive and
    // unchanged while the sample is used.
    linalg::Vector view(static_cast<int64_t>(count), const_cast<double*>(weights), static_cast<int64_t>(weightsStride));
    supplementary.weights = copy ? view.clone() : view;
  }
  // One snapshot serves the three modes below, so they come from the same state of the options.
  const qv::toolbox::options::OptionsMap options = builder->optionsManager.snapshot();
  const qxapprox::DuplicatePointsFilteringMode mode =
      qxapprox::option::Service_DuplicatePointsFilteringMode.readAndValidate(options);
  // Despite its name, this flag being true means that points with refused input values are
  // dropped.
  const bool inputsKept =
      qxapprox::option::InputNanMode.readAndValidate(options) == qxapprox::Options::InputNanMode::Ignore;
  // For the outputs each mode other than Raise drops the points, which covers both "ignore" and
  // "predict".
  const bool outputsKept =
      qxapprox::option::OutputNanMode.readAndValidate(options) != qxapprox::Options::OutputNanMode::Raise;
  if (inputsKept || outputsKept) {
    // Points are dropped before the sample is created, so the duplicate filtering mode is applied
    // to the remaining points only.
    Arrays kept{inputs, outputs, linalg::Matrix(), supplementary};
    dropNonFinitePoints(kept, inputsKept, outputsKept);
    return qxapprox::SampleData::create(kept.x, kept.y, kept.supplementary, mode);
  }
  return qxapprox::SampleData::create(inputs, outputs, supplementary, mode);
}

}  // namespace

extern "C" {

// Runs in a frame with a null pointer as the fallback, since an exception must not reach a C
// caller. The caller owns the builder and gives it back through QXApproxBuilderAPIFree.
QX_API QXApproxBuilderAPI* QXApproxBuilderAPINew(QXApproxBuilderCallbackEnter enter,
                                                 QXApproxBuilderCallbackLeave leave) {
  return qx::catchAllFrame<QXApproxBuilderAPI*>(nullptr, [&] { return new QXApproxBuilderAPI(enter, leave); });
}

// Returns 0 and keeps the builder while its running count is not zero, so the caller has to check
// the result and call again later. No other thread may use the pointer during this call, because
// it is invalid after a result of 1.
QX_API short QXApproxBuilderAPIFree(QXApproxBuilderAPI* builder) {
  if (!builder || builder->runningCount.load() != 0) return 0;
  delete builder;
  return 1;
}

// Hands out a pointer to a member of the builder. It must not be freed on its own and becomes
// invalid together with the builder.
QX_API short QXApproxBuilderAPIGetOptionsManager(QXApproxBuilderAPI* builder, QXOptionsManagerImpl** manager) {
  if (!builder || !manager) return 0;
  *manager = &builder->optionsManager;
  return 1;
}

// The change is passed as an action to replaceWhenIdle along with the builder's mutex and running
// count. Its answer is returned, so the caller should check it before relying on the new logger.
QX_API short QXApproxBuilderAPISetLogger(QXApproxBuilderAPI* builder, QXApproxBuilderLogger logger, void* userData) {
  if (!builder) return 0;
  return qx::replaceWhenIdle(builder->mutex, builder->runningCount,
                             [&] { builder->logger = qx::hookedLogger(builder, logger, userData); });
}

// Works as the logger setter does, with the same mutex and running count, so the result needs the
// same check.
QX_API short QXApproxBuilderAPISetWatcher(QXApproxBuilderAPI* builder, QXApproxBuilderWatcher watcher, void* userData) {
  if (!builder) return 0;
  return qx::replaceWhenIdle(builder->mutex, builder->runningCount,
                             [&] { builder->watcher = qx::hookedWatcher<short>(builder, watcher, userData); });
}

// The arrays are read without asking for a copy, so they have to stay valid and unchanged
// throughout the call. The returned model belongs to the caller.
QX_API QXApproxModelImpl* QXApproxBuilderAPIBuild(
    QXApproxBuilderAPI* builder, uint64_t count, uint64_t inputSize, uint64_t outputSize, const double* x,
    uint64_t xRowStride, uint64_t xColumnStride, const double* y, uint64_t yRowStride, uint64_t yColumnStride,
    const double* noise, uint64_t noiseRowStride, uint64_t noiseColumnStride, const double* weights,
    uint64_t weightsStride, const QXApproxModelImpl* initialModel, uint64_t restrictedCount, const double* restricted,
    uint64_t restrictedRowStride, uint64_t restrictedColumnStride, const char* name, const char* comment,
    QXErrorDescriptionImpl** error) {
  return qx::standardFrame<QXApproxModelImpl*>(error, nullptr, [&]() -> QXApproxModelImpl* {
    linalg::Matrix restrictedPoints;
    const qxapprox::SampleData sample =
        readSample(builder, count, inputSize, outputSize, x, xRowStride, xColumnStride, y, yRowStride, yColumnStride,
                   noise, noiseRowStride, noiseColumnStride, weights, weightsStride, restrictedCount, restricted,
                   restrictedRowStride, restrictedColumnStride, false, restrictedPoints);
    // The smart pointer holds the model until the end, so it is freed if storing the comment
    // throws.
    std::unique_ptr<QXApproxModelImpl> model(
        builder->build(sample, initialModel, restrictedPoints, name ? std::string(name) : std::string()));
    // A missing model is turned into an exception, so that the frame handles it like any other
    // failed build.
    if (!model) QV_THROW(ex::Exception("Internal error."));
    // A null or empty comment leaves the model's own comment as it is.
    if (comment && *comment) model->comment = std::make_shared<const std::string>(comment);
    return model.release();
  });
}

QX_API unsigned int QXApproxBuilderAPISubmit(QXApproxBuilderAPI* builder, uint64_t count, uint64_t inputSize,
                                             uint64_t outputSize, const double* x, uint64_t xRowStride,
                                             uint64_t xColumnStride, const double* y, uint64_t yRowStride,
                                             uint64_t yColumnStride, const double* noise, uint64_t noiseRowStride,
                                             uint64_t noiseColumnStride, const double* weights, uint64_t weightsStride,
                                             const QXApproxModelImpl* initialModel, uint64_t restrictedCount,
                                             const double* restricted, uint64_t restrictedRowStride,
                                             uint64_t restrictedColumnStride, const char* name, short flags,
                                             QXErrorDescriptionImpl** error) {
  // Saved before the frame runs, because the frame receives the same pointer and may write to it.
  // The value is read here, so a caller that passes error must have initialised what it points to.
  QXErrorDescriptionImpl* kept = error ? *error : nullptr;
  const unsigned int id = qx::standardFrame<unsigned int>(error, 0u, [&]() -> unsigned int {
    linalg::Matrix restrictedPoints;
    // Bit 1 of flags asks for copies of the arrays. Without it the sample may still refer to the
    // caller's memory, which then has to outlive the job and not only this call.
    const qxapprox::SampleData sample =
        readSample(builder, count, inputSize, outputSize, x, xRowStride, xColumnStride, y, yRowStride, yColumnStride,
                   noise, noiseRowStride, noiseColumnStride, weights, weightsStride, restrictedCount, restricted,
                   restrictedRowStride, restrictedColumnStride, (flags & 1) != 0, restrictedPoints);
    // Bit 2 of flags clears the last argument. With flags 3 the arrays are copied and submit
    // receives false; with flags 0 neither applies.
    return builder->submit(sample, initialModel, restrictedPoints, name ? std::string(name) : std::string(),
                           (flags & 2) == 0);
  });
  // On success the error out-parameter is left as it was.
  if (id != 0 && error) *error = kept;
  // Zero is the failure value of the frame, so a valid job id is never 0.
  return id;
}

// There is no error parameter, so 0 can mean a null builder, a refused action or an exception.
QX_API short QXApproxBuilderAPISubmitTransaction(QXApproxBuilderAPI* builder, int action) {
  if (!builder) return 0;
  return qx::catchAllFrame<short>(0, [&]() -> short { return builder->submitTransaction(action) ? 1 : 0; });
}

// The pointer checks stand inside the frame, so a null builder or callback is reported through
// error, unlike in the functions that just return 0.
QX_API short QXApproxBuilderAPIPull(QXApproxBuilderAPI* builder, QXApproxBuilderModelsReturn modelsReturn,
                                    QXErrorDescriptionImpl** error) {
  return qx::standardFrame<short>(error, 0, [&]() -> short {
    if (!builder) usage("NULL pointer to the QX Approx Builder API is given.");
    if (!modelsReturn) usage("NULL pointer to the models return callback is given.");
    // Wraps the C callback in the type that pull expects. The function pointer is captured by
    // value, so the wrapper does not depend on this call's parameter.
    const QXApproxBuilderAPI::ModelsReturn callback = [modelsReturn](QXApproxModelImpl* model, unsigned int id) {
      return modelsReturn(model, id);
    };
    return builder->pull(callback, error) ? 1 : 0;
  });
}

// Returns 1 once purge has finished, and 0 for a null builder or when purge throws.
QX_API short QXApproxBuilderAPIPurge(QXApproxBuilderAPI* builder) {
  if (!builder) return 0;
  return qx::catchAllFrame<short>(0, [&]() -> short {
    builder->purge();
    return 1;
  });
}

}  // extern "C"
