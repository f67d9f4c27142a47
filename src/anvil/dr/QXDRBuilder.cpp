// The dimension-reduction builder functions of the C interface: thin frames over the
// builder object, with the checks of the caller's arguments.

#include "anvil/QXDR.h"
#include "anvil/approx/builder/BuilderReaders.h"
#include "anvil/dr/QXDRBuilderAPI.h"
#include "anvil/dr/Technique.h"
#include "anvil/dr/model/QXDRModelImpl.h"
#include "anvil/qx/CBoundary.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>

namespace ex = qv::toolbox::exception;
namespace qx = qv::k4core::qx;
namespace qxdr = qv::k4core::qxdr;
namespace linalg = qv::k4core::linalg;

namespace {

const char* const kUsage = "The library cannot solve the problem given by the method requested.";
// An all-ones compressed dimension means that the caller names none. The two feature-extraction
// functions then skip the range check of the target and pass the value on to TechniqueFE, which
// uses the dimension it recommends itself.
const uint64_t kAutomatic = ~uint64_t(0);

// The general text stays the same for each misuse, and the specific one travels as ErrMessage. As
// none of these three helpers returns, the callers may use a pointer or a value right after its
// check.
[[noreturn]] void usage(const char* message) { QV_THROW(ex::WrongUsageException(kUsage) << ex::ErrMessage(message)); }
[[noreturn]] void argument(const std::string& message) {
  QV_THROW(ex::WrongArgumentException("Invalid argument is given") << ex::ErrMessage(message));
}
[[noreturn]] void wrongData(const std::string& message) {
  QV_THROW(ex::WrongDataException() << ex::ErrMessage(message));
}

// The count is the number of sample vectors or, for a blackbox, the evaluation budget. A null
// target skips the last two checks, for builds where the compressed dimension is not given by the
// caller. The target may equal the dimension: 5 of 5 passes, 6 of 5 is refused with "6 > 5", and 0
// is refused before the comparison.
void checkDatasetDimensionality(uint64_t count, uint64_t dimension, const uint64_t* target) {
  if (count < 2)
    wrongData(
        (qv::toolbox::text::classicFormat("Insufficient number of vectors in the training sample: %1% < 2") % count)
            .str());
  // This is tested before the target, so with 0-dimensional vectors the caller hears of the data
  // and not of a target that is larger than 0.
  if (dimension == 0)
    wrongData(
        (qv::toolbox::text::classicFormat("Invalid dimensionality of vectors in the training sample: %1%") % dimension)
            .str());
  if (!target) return;
  if (*target == 0) argument("The compressed vector dimensionality must be positive number: 0 is requested.");
  if (dimension < *target)
    argument((qv::toolbox::text::classicFormat(
                  "The compressed vector dimensionality must be less than or equal to the original "
                  "(uncompressed) dimensionality (%1% > %2%)\n") %
              *target % dimension)
                 .str());
}

// The box of a blackbox: every bound finite (code 4 naming the first that is not).
void requireFiniteBounds(uint64_t inputSize, const double* lower, uint64_t lowerStride, const double* upper,
                         uint64_t upperStride) {
  // Strides count doubles, not bytes: with a stride of 3 the bound of input 2 is element 6. Both
  // pointers must have been checked for null. For one input the lower bound is reported before the
  // upper one; whether lower exceeds upper is not looked at here but in evaluateBBGradients.
  for (uint64_t i = 0; i < inputSize; ++i) {
    const double bounds[2] = {lower[i * lowerStride], upper[i * upperStride]};
    for (int k = 0; k < 2; ++k)
      if (!std::isfinite(bounds[k]))
        QV_THROW(
            ex::NanInfDataException("Invalid (NaN or Infinite) value encountered.") << ex::ErrMessage(
                (qv::toolbox::text::classicFormat("The %1% bound of input %2% (0-based) of the design space is not "
                                                  "finite: %3%.") %
                 (k == 0 ? "lower" : "upper") % i % bounds[k])
                    .str()));
  }
}

// Sets the texts on the model built; a failure destroys it.
QXDRModelImpl* finish(QXDRModelImpl* built, const char* comment, const char* annotations) {
  // Ownership is taken before the texts are copied, because make_shared can throw. Only the
  // release at the end hands the model to the caller.
  std::unique_ptr<QXDRModelImpl> model(built);
  // A null text leaves the model as training made it, while an empty string is set like any other
  // text.
  if (comment) model->setComment(std::make_shared<const std::string>(comment));
  if (annotations) model->setAnnotations(std::make_shared<const std::string>(annotations));
  return model.release();
}

// A build function: a new model object around what train returns.
template <class Train>
std::function<QXDRModelImpl*(qx::Blackbox*)> building(Train train) {
  // The train object is copied into the function, but the lambdas passed in below capture the
  // sample and the technique by reference. The function must therefore not be called after the
  // build function that made it has returned.
  return [train](qx::Blackbox* blackbox) {
    // The info lives for this one call, so a restore error that the technique stores in it goes no
    // further.
    qxdr::Technique::TrainInfo info;
    // The technique leaves its new IModel to the caller, and here it is handed to the
    // QXDRModelImpl that wraps it.
    return new QXDRModelImpl(train(blackbox, info));
  };
}

}  // namespace

extern "C" {

QX_API QXDRBuilderAPI* QXDRBuilderAPINew(QXDRBuilderCallbackEnter enter, QXDRBuilderCallbackLeave leave) {
  return qx::catchAllFrame<QXDRBuilderAPI*>(nullptr, [&] { return new QXDRBuilderAPI(enter, leave); });
}

QX_API short QXDRBuilderAPIGetOptionsManager(QXDRBuilderAPI* builder, QXOptionsManagerImpl** manager) {
  // On a null argument the caller's pointer is left untouched. On success it points at a member of
  // the builder, so it must not be used after the builder is freed.
  if (!builder || !manager) return 0;
  *manager = &builder->optionsManager;
  return 1;
}

QX_API short QXDRBuilderAPISetLogger(QXDRBuilderAPI* builder, QXDRBuilderLogger logger, void* userData) {
  if (!builder) return 0;
  // The assignment is passed as a lambda, not made here, because a running build may be using the
  // logger: the exchange is tied to the builder's mutex and to its count of running builds.
  return qx::replaceWhenIdle(builder->mutex, builder->activeBuilds,
                             [&] { builder->logger = qx::hookedLogger(builder, logger, userData); });
}

QX_API short QXDRBuilderAPISetWatcher(QXDRBuilderAPI* builder, QXDRBuilderWatcher watcher, void* userData) {
  if (!builder) return 0;
  // The same exchange as for the logger. The template argument is the type the caller's watcher
  // returns.
  return qx::replaceWhenIdle(builder->mutex, builder->activeBuilds,
                             [&] { builder->watcher = qx::hookedWatcher<short>(builder, watcher, userData); });
}

QX_API QXDRModelImpl* QXDRBuilderAPIBuildByDim(QXDRBuilderAPI* builder, uint64_t dimension,
                                               uint64_t compressedDimension, uint64_t count, const double* data,
                                               uint64_t rowStride, uint64_t columnStride, const char* comment,
                                               const char* annotations, QXErrorDescriptionImpl** error) {
  return qx::standardFrame<QXDRModelImpl*>(error, nullptr, [&]() -> QXDRModelImpl* {
    if (!builder) usage("NULL pointer to the QXDR Builder API is given.");
    // The sample is read before the sizes are checked, so an error raised while reading comes
    // ahead of one about the count or the dimension.
    const linalg::Matrix sample =
        qx::readSparseMatrix(count, dimension, data, rowStride, columnStride, "uncompressed data", false);
    // The target is passed without exception here. The all-ones value has no special meaning for
    // this function and is refused as larger than the dimension.
    checkDatasetDimensionality(count, dimension, &compressedDimension);
    // The values are examined only once the sizes are accepted: a sample that holds a NaN and is
    // also asked for too large a dimension is refused for the dimension.
    qx::requireFinite(sample, "uncompressed data");
    // The argument's type selects the constructor: a uint64_t gives a build to a fixed dimension,
    // a double gives a build to a restore error. Changing the type of this variable would silently
    // change the kind of build.
    qxdr::TechniquePCA_Approx technique(compressedDimension);
    // There is no blackbox, so the function gets a null pointer, which the lambda ignores. The
    // technique is a local object and has to outlive the run.
    return finish(builder->run(technique, nullptr, building([&](qx::Blackbox*, qxdr::Technique::TrainInfo& info) {
                                 return technique.train(sample, info);
                               })),
                  comment, annotations);
  });
}

QX_API QXDRModelImpl* QXDRBuilderAPIBuildByError(QXDRBuilderAPI* builder, uint64_t dimension, double errorThreshold,
                                                 const char*, const char*, uint64_t count, const double* data,
                                                 uint64_t rowStride, uint64_t columnStride, const char* comment,
                                                 const char* annotations, QXErrorDescriptionImpl** error) {
  return qx::standardFrame<QXDRModelImpl*>(error, nullptr, [&]() -> QXDRModelImpl* {
    if (!builder) usage("NULL pointer to the QXDR API is given.");
    const linalg::Matrix sample =
        qx::readSparseMatrix(count, dimension, data, rowStride, columnStride, "uncompressed data", false);
    // No target is checked, since the compressed dimension follows from the error threshold.
    checkDatasetDimensionality(count, dimension, nullptr);
    // NaN needs its own test because NaN < 0 is false. Zero is accepted, and so is positive
    // infinity.
    if (std::isnan(errorThreshold) || errorThreshold < 0) {
      qv::toolbox::text::ClassicStringStream text;
      text << errorThreshold;
      argument((qv::toolbox::text::classicFormat(
                    "The dimension reduction error threshold must be greater than or equal to zero: %1% "
                    "is given.") %
                text.str())
                   .str());
    }
    qx::requireFinite(sample, "uncompressed data");
    qxdr::TechniquePCA_Approx technique(errorThreshold);
    return finish(builder->run(technique, nullptr, building([&](qx::Blackbox*, qxdr::Technique::TrainInfo& info) {
                                 return technique.train(sample, info);
                               })),
                  comment, annotations);
  });
}

QX_API QXDRModelImpl* QXDRBuilderAPIBuildFEBySample(QXDRBuilderAPI* builder, uint64_t inputSize,
                                                    uint64_t compressedDimension, uint64_t outputSize, uint64_t count,
                                                    const double* inputs, uint64_t inputsRowStride,
                                                    uint64_t inputsColumnStride, const double* outputs,
                                                    uint64_t outputsRowStride, uint64_t outputsColumnStride,
                                                    const char* comment, const char* annotations,
                                                    QXErrorDescriptionImpl** error) {
  return qx::standardFrame<QXDRModelImpl*>(error, nullptr, [&]() -> QXDRModelImpl* {
    if (!builder) usage("NULL pointer to the QXDR API is given.");
    // Inputs and responses are read with the same count, which gives TechniqueFE::train the equal
    // row numbers it insists on.
    const linalg::Matrix x =
        qx::readSparseMatrix(count, inputSize, inputs, inputsRowStride, inputsColumnStride, "input (X)", false);
    const linalg::Matrix f =
        qx::readSparseMatrix(count, outputSize, outputs, outputsRowStride, outputsColumnStride, "response (F)", false);
    // The automatic value has to be taken out here, because as a plain number it would exceed the
    // input size and be refused.
    checkDatasetDimensionality(count, inputSize, compressedDimension == kAutomatic ? nullptr : &compressedDimension);
    // Size 0 has been refused above, so this catches exactly one input. The stricter minimum of 2
    // n + 2 points, 10 for 4 inputs, is left to TechniqueFE::train.
    if (inputSize < 2) wrongData("The input dataset given is one dimensional so no compression is possible.");
    if (outputSize == 0) wrongData("The feature extraction technique cannot handle 0-dimensional responses.");
    qx::requireFinite(x, "input (X)");
    qx::requireFinite(f, "response (F)");
    qxdr::TechniqueFE technique(compressedDimension);
    return finish(builder->run(technique, nullptr, building([&](qx::Blackbox*, qxdr::Technique::TrainInfo& info) {
                                 return technique.train(x, f, info);
                               })),
                  comment, annotations);
  });
}

QX_API QXDRModelImpl* QXDRBuilderAPIBuildFEByBlackbox(QXDRBuilderAPI* builder, uint64_t budget, uint64_t inputSize,
                                                      uint64_t compressedDimension, uint64_t outputSize,
                                                      const double* lowerBounds, uint64_t lowerBoundsStride,
                                                      const double* upperBounds, uint64_t upperBoundsStride, short flag,
                                                      QXDRBuilderResponse response, void* userData, const char* comment,
                                                      const char* annotations, QXErrorDescriptionImpl** error) {
  return qx::standardFrame<QXDRModelImpl*>(error, nullptr, [&]() -> QXDRModelImpl* {
    if (!builder) usage("NULL pointer to the QXDR API is given.");
    if (!response) usage("NULL pointer to the response callback function is given.");
    if (!lowerBounds) usage("NULL pointer to the design space lower bounds.");
    if (!upperBounds) usage("NULL pointer to the design space upper bounds.");
    // The budget takes the place of the sample size, so a budget below 2 is refused as too few
    // vectors. Whether it pays for at least one difference stencil is decided in
    // evaluateBBGradients, where the number of steps is known.
    checkDatasetDimensionality(budget, inputSize, compressedDimension == kAutomatic ? nullptr : &compressedDimension);
    if (inputSize < 2) wrongData("The input dataset given is one dimensional so no compression is possible.");
    // This must follow the null checks of both pointers, which it reads at once.
    requireFiniteBounds(inputSize, lowerBounds, lowerBoundsStride, upperBounds, upperBoundsStride);
    auto blackbox =
        std::make_shared<qx::ResponseBlackbox>(inputSize, outputSize, lowerBounds, lowerBoundsStride, upperBounds,
                                               upperBoundsStride, flag != 0, response, userData);
    qxdr::TechniqueFE technique(compressedDimension);
    return finish(
        builder->run(technique, blackbox, building([&](qx::Blackbox* relay, qxdr::Technique::TrainInfo& info) {
                       // The relay can be dereferenced because run passes a non-null pointer
                       // whenever it is given a blackbox. Evaluations thus go through the build's
                       // relay and not straight to the ResponseBlackbox.
                       return technique.train(budget, *relay, info);
                     })),
        comment, annotations);
  });
}

QX_API short QXDRBuilderAPIFree(QXDRBuilderAPI* builder) { return qx::freeBuilder(builder); }

}  // extern "C"
