// The data-fusion builder functions of the C interface: thin frames over the builder
// object, the readers of the caller's samples and the blackbox adapter.

#include "anvil/QXDF.h"
#include "anvil/approx/builder/BuilderReaders.h"
#include "anvil/df/QXDFBuilderAPI.h"
#include "anvil/df/model/QXDFModelImpl.h"
#include "anvil/qx/CBoundary.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ex = qv::toolbox::exception;
namespace qx = qv::k4core::qx;
namespace qxapprox = qv::k4core::qxapprox;
namespace linalg = qv::k4core::linalg;

namespace {

// Headlines given to the exception constructors; the specific cause is attached separately as the
// ErrMessage.
const char* const kUsage = "The library cannot solve the problem given by the method requested.";
const char* const kArgument = "Invalid argument is given";

[[noreturn]] void usage(const char* message) { QV_THROW(ex::WrongUsageException(kUsage) << ex::ErrMessage(message)); }
[[noreturn]] void argument(const char* message) {
  QV_THROW(ex::WrongArgumentException(kArgument) << ex::ErrMessage(message));
}
[[noreturn]] void wrongData(const std::string& message) {
  QV_THROW(ex::InvalidProblem("The problem given is ill formulated.") << ex::ErrMessage(message));
}

// Valid weights are normal finite numbers or zero.
bool validWeight(double w) {
  // Infinities, NaN and subnormal numbers fall outside both kinds, so 1e-310 is refused although
  // it is finite and not zero.
  const int kind = std::fpclassify(w);
  return kind == FP_NORMAL || kind == FP_ZERO;
}

// Reads one caller record into a SampleData, checking it on the way. The name is woven into the
// messages, so that a caller passing several datasets can tell which one was refused.
qxapprox::SampleData readDataset(uint64_t inputSize, uint64_t outputSize, const _QXDFSample& record,
                                 const std::string& name) {
  // Only the pointers are compared, so giving both is refused whatever the arrays hold, and the
  // supplementary data below carries at most one of the two.
  if (record.weights && record.noiseVariance)
    wrongData((qv::toolbox::text::classicFormat(
                   "Wrong data in %1%: output noise variance is not compatible with point weighting.") %
               name)
                  .str());
  const linalg::Matrix inputs = qx::readSparseMatrix(record.size, inputSize, record.inputs, record.inputsRowStride,
                                                     record.inputsColumnStride, "input (X) part of the " + name, false);
  const linalg::Matrix outputs =
      qx::readSparseMatrix(record.size, outputSize, record.outputs, record.outputsRowStride, record.outputsColumnStride,
                           "output (F) part of the " + name, false);
  qv::k4core::model::SupplementaryData supplementary;
  if (record.weights) {
    // Bad weights are counted rather than refused at the first, because the message reports their
    // total: weights 1, NaN, 1e-310 give "2 invalid value(s)".
    uint64_t invalid = 0;
    bool allZero = true;
    for (uint64_t i = 0; i < record.size; ++i) {
      // The weights stride counts doubles: with a stride of 2, point 3 has its weight at index 6.
      const double w = record.weights[i * record.weightsStride];
      if (!validWeight(w)) ++invalid;
      if (w != 0.0) allZero = false;
    }
    if (invalid != 0)
      wrongData((qv::toolbox::text::classicFormat("Wrong data in %1%: points weights contains %2% invalid value(s).") %
                 name % invalid)
                    .str());
    // Tested after the invalid values, so this message speaks only of weights that passed
    // validWeight.
    if (allZero)
      wrongData((qv::toolbox::text::classicFormat("Wrong data in %1%: all points weights are zero.") % name).str());
    // The vector is built over the caller's own array, with the const_cast serving the
    // constructor's non-const pointer.
    if (record.size != 0)
      supplementary.weights = linalg::Vector(static_cast<int64_t>(record.size), const_cast<double*>(record.weights),
                                             static_cast<int64_t>(record.weightsStride));
  } else if (record.noiseVariance) {
    // The noise matrix has the shape of the outputs, one variance per point and output component,
    // but its own pair of strides.
    supplementary.outputNoiseVariance =
        qx::readSparseMatrix(record.size, outputSize, record.noiseVariance, record.noiseVarianceRowStride,
                             record.noiseVarianceColumnStride, "output noise variance of the " + name, false);
  }
  return qxapprox::SampleData::create(inputs, outputs, supplementary, qxapprox::DuplicatePointsFilteringMode::Ignore);
}

// Both build functions call this first, so a missing builder or a zero size is reported before
// anything is said about the samples.
void checkSizes(QXDFBuilderAPI* builder, uint64_t inputSize, uint64_t outputSize) {
  if (!builder) usage("NULL pointer to the QXDF API is given.");
  if (inputSize == 0) argument("Zero-dimensional input is not allowed.");
  if (outputSize == 0) argument("Zero-dimensional output is not allowed.");
}

// Takes ownership of the built model at once: if making either string throws, the model is deleted
// instead of leaking, and release passes it to the caller only when both are set. A null text
// leaves the model's own field as the build made it. The model must not be null when a text is
// given.
QXDFModelImpl* finish(QXDFModelImpl* built, const char* comment, const char* annotations) {
  std::unique_ptr<QXDFModelImpl> model(built);
  if (comment) model->comment = std::make_shared<const std::string>(comment);
  if (annotations) model->annotations = std::make_shared<const std::string>(annotations);
  return model.release();
}

}  // namespace

extern "C" {

QX_API QXDFBuilderAPI* QXDFBuilderAPINew(QXDFBuilderCallbackEnter enter, QXDFBuilderCallbackLeave leave) {
  return qx::catchAllFrame<QXDFBuilderAPI*>(nullptr, [&] { return new QXDFBuilderAPI(enter, leave); });
}

QX_API short QXDFBuilderAPIGetOptionsManager(QXDFBuilderAPI* builder, QXOptionsManagerImpl** manager) {
  // The manager handed out is a member of the builder, not a separate object: it lives exactly as
  // long as the builder and must not be freed or used on its own afterwards.
  if (!builder || !manager) return 0;
  *manager = &builder->optionsManager;
  return 1;
}

QX_API short QXDFBuilderAPISetLogger(QXDFBuilderAPI* builder, QXDFBuilderLogger logger, void* userData) {
  if (!builder) return 0;
  // The assignment is passed as a lambda with the builder's mutex and activeBuilds, which leaves
  // it to the helper whether and when it runs. Assigning the logger directly would bypass that
  // coordination with running builds.
  return qx::replaceWhenIdle(builder->mutex, builder->activeBuilds,
                             [&] { builder->logger = qx::hookedLogger(builder, logger, userData); });
}

QX_API short QXDFBuilderAPISetWatcher(QXDFBuilderAPI* builder, QXDFBuilderWatcher watcher, void* userData) {
  if (!builder) return 0;
  // Follows the same route as the logger, so a change to how one callback is replaced should be
  // made to both.
  return qx::replaceWhenIdle(builder->mutex, builder->activeBuilds,
                             [&] { builder->watcher = qx::hookedWatcher<short>(builder, watcher, userData); });
}

QX_API QXDFModelImpl* QXDFBuilderAPIBuildBySample(QXDFBuilderAPI* builder, uint64_t inputSize, uint64_t outputSize,
                                                  uint64_t sampleCount, const _QXDFSample* samples, const char* comment,
                                                  const char* annotations, QXErrorDescriptionImpl** error) {
  return qx::standardFrame<QXDFModelImpl*>(error, nullptr, [&]() -> QXDFModelImpl* {
    checkSizes(builder, inputSize, outputSize);
    // The count is tested before the pointer, so a call with no datasets gets the message about
    // the count even when the pointer is null too.
    if (sampleCount == 0) argument("No training datasets is given.");
    if (!samples) argument("NULL pointer to the training datasets is given.");
    std::vector<qxapprox::SampleData> list;
    for (uint64_t k = 0; k < sampleCount; ++k) {
      std::string name;
      // The samples must come with the high fidelity one last. Testing for the last position first
      // also makes a single sample the high fidelity one. Three samples are named "low fidelity
      // dataset #1", "low fidelity dataset #2" and "high fidelity dataset"; with two, the low one
      // needs no number.
      if (k + 1 == sampleCount)
        name = "high fidelity dataset";
      else if (sampleCount == 2)
        name = "low fidelity dataset";
      else
        name = "low fidelity dataset #" + std::to_string(k + 1);
      // A refused dataset throws out of the loop, so later ones are not examined and no build
      // starts.
      list.push_back(readDataset(inputSize, outputSize, samples[k], name));
    }
    // The null second argument means there is no blackbox: this build rests on the samples alone.
    return finish(builder->build(list, nullptr), comment, annotations);
  });
}

QX_API QXDFModelImpl* QXDFBuilderAPIBuildByBlackbox(QXDFBuilderAPI* builder, uint64_t inputSize, uint64_t outputSize,
                                                    const _QXDFSample* highFidelity, const double* lowerBounds,
                                                    uint64_t lowerBoundsStride, const double* upperBounds,
                                                    uint64_t upperBoundsStride, short flag,
                                                    QXDFBuilderResponse response, void* userData, const char* comment,
                                                    const char* annotations, QXErrorDescriptionImpl** error) {
  return qx::standardFrame<QXDFModelImpl*>(error, nullptr, [&]() -> QXDFModelImpl* {
    checkSizes(builder, inputSize, outputSize);
    // The callback and both bounds are checked before the sample pointer, and all of them before
    // any data is read.
    if (!response) usage("NULL pointer to the response callback function is given.");
    if (!lowerBounds) usage("NULL pointer to the design space lower bounds.");
    if (!upperBounds) usage("NULL pointer to the design space upper bounds.");
    if (!highFidelity) argument("NULL pointer to the training datasets is given.");
    // The list holds just the high fidelity sample; the blackbox made next accompanies it in place
    // of low fidelity datasets.
    std::vector<qxapprox::SampleData> list{readDataset(inputSize, outputSize, *highFidelity, "high fidelity dataset")};
    // The bounds go in with their own strides, any nonzero flag becomes true, and userData is
    // passed along with the response callback. Shared ownership lets the builder keep the adapter
    // for as long as it holds a reference.
    auto blackbox =
        std::make_shared<qx::ResponseBlackbox>(inputSize, outputSize, lowerBounds, lowerBoundsStride, upperBounds,
                                               upperBoundsStride, flag != 0, response, userData);
    return finish(builder->build(list, blackbox), comment, annotations);
  });
}

QX_API short QXDFBuilderAPIFree(QXDFBuilderAPI* builder) { return qx::freeBuilder(builder); }

}  // extern "C"
