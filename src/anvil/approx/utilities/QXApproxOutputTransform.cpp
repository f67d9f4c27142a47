// The exported choice of the output transformations that training would apply to a
// dataset, and their application to the caller's outputs and noise variances; both store
// the transformations in "QXApprox/OutputTransformation" of the options manager.

#include "anvil/QXApprox.h"
#include "anvil/approx/builder/QXApproxBuilderDriverImpl.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/approx/options/Options.h"
#include "anvil/approx/technique/TechniqueSelector.h"
#include "anvil/approx/utilities/UtilityArguments.h"
#include "anvil/qx/options/QXOptionsManagerImpl.h"
#include "tarn/common/transformer/OutputTransformer.h"
#include "tarn/model/Sample.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace la = qv::k4core::linalg;
namespace model = qv::k4core::model;
namespace opt = qv::toolbox::options;
namespace qa = qv::k4core::qxapprox;
namespace ut = qv::k4core::qxapprox::utilities;
using Kinds = model::OutputTransformer::Kinds;

namespace {

// Resolves which output transformations a dataset gets and records them in the options manager.
// Both exported functions run the shared checks, take one snapshot of the options, read the
// requested kinds, build the sample and translate the technique options, in an order that leaves
// the writes for the end. Selecting stores only the chosen kinds, while applying also writes the
// transformed outputs and noise variances over the caller's arrays. An empty dataset skips all of
// this and succeeds with a single None stored.
void storeTransformations(QXOptionsManagerImpl& manager, const Kinds& kinds) {
  opt::VectorWithDefault<model::OutputTransformation> value;
  // One kind is stored as a scalar and any other number of kinds as a list, so a one-output
  // dataset and the empty-dataset case both give the scalar form.
  if (kinds.size() == 1)
    value.scalar = kinds.front();
  else
    value.values = std::make_shared<std::vector<model::OutputTransformation>>(kinds);
  manager.setOptionValue(qa::option::OutputTransformation.name(), qa::option::OutputTransformation.formatValue(value));
}

// The checks both functions begin with; false when a count is 0 (the option then reads
// "none" and the call is done).
bool begin(QXOptionsManagerImpl* manager, const ut::Dataset& d) {
  if (!manager) ut::throwNullPointer("NULL pointer to the options manager is given");
  // The counts are tested before the data pointers, so an empty dataset may come with null arrays.
  // The manager is checked earlier still, because this branch already writes to it.
  if (d.n == 0 || d.dx == 0 || d.dy == 0) {
    storeTransformations(*manager, Kinds{model::OutputTransformation::None});
    return false;
  }
  if (!d.x || !d.xStrides || !d.y || !d.yStrides) ut::throwNullPointer("NULL pointer to the dataset data is given");
  return true;
}

// A null model gives a null function, which is how the absence of an initial model is passed on.
const model::SomeFunction* functionOf(const QXApproxModelImpl* initial) {
  return initial ? initial->function.get() : nullptr;
}

// The technique named by the options and the options it would train with.
qa::Options::Technique techniqueOptions(const opt::OptionsMap& options, const model::SomeFunction* initial,
                                        const model::Sample& sample, opt::OptionsMap& effective) {
  const qa::Options::Technique technique = qa::option::Technique.readAndValidate(options);
  // The translated options go into effective through the reference, while options stays as it was,
  // so the caller holds both sets afterwards.
  qa::translateTechniqueOptions(technique, initial, sample, options, effective);
  return technique;
}

void writeBack(const la::Matrix& from, uint64_t rows, uint64_t cols, double* to, const uint64_t* strides) {
  // Strides are given in bytes and turned into element steps. For a row-major array of two
  // columns, strides {16, 8} give steps 2 and 1, and entry (3, 1) goes to to[7]. Elements between
  // the addressed ones are not touched.
  const uint64_t rowStep = strides[0] / sizeof(double), colStep = strides[1] / sizeof(double);
  for (uint64_t i = 0; i < rows; ++i)
    for (uint64_t j = 0; j < cols; ++j)
      to[i * rowStep + j * colStep] = from(static_cast<int64_t>(i), static_cast<int64_t>(j));
}

}  // namespace

// Reads the caller's arrays without changing them and leaves its result in the manager's
// OutputTransformation option, where QXApproxUtilitiesApplyOutputTransform reads its request.
// Returns 1 on success, also for an empty dataset, and 0 when an exception was reported through
// error.
QX_API short QXApproxUtilitiesSelectOutputTransform(uint64_t n, uint64_t inputs, uint64_t outputs, const double* x,
                                                    const uint64_t* xStrides, const double* y, const uint64_t* yStrides,
                                                    const double* noise, const uint64_t* noiseStrides,
                                                    const double* weights, const uint64_t* weightsStride,
                                                    QXOptionsManagerImpl* manager,
                                                    const QXApproxModelImpl* initialModel,
                                                    QXErrorDescriptionImpl** error) {
  return ut::utilityFrame<short>(error, 0, [&]() -> short {
    const ut::Dataset d{n, inputs, outputs, x, xStrides, y, yStrides, noise, noiseStrides, weights, weightsStride};
    if (!begin(manager, d)) return 1;
    const opt::OptionsMap options = manager->snapshot();
    Kinds requested = qa::readOutputTransformations(qa::option::OutputTransformationPrior, options, outputs);
    // The prior option is used only when none of its kinds is Auto or Any. One such entry discards
    // the whole list: for two outputs, {None, Auto} is replaced by the OutputTransformation
    // setting, its None included.
    for (const model::OutputTransformation kind : requested)
      if (kind == model::OutputTransformation::Auto || kind == model::OutputTransformation::Any) {
        requested = qa::readOutputTransformations(qa::option::OutputTransformation, options, outputs);
        // The loop must end here, because the assignment has replaced the contents of the vector
        // it iterates over and its iterators may no longer be valid.
        break;
      }
    const model::Sample sample = ut::makeSample(d);
    opt::OptionsMap effective;
    const model::SomeFunction* initial = functionOf(initialModel);
    const qa::Options::Technique technique = techniqueOptions(options, initial, sample, effective);
    // For MoA the selection runs without the initial model. This has to follow techniqueOptions,
    // which still receives the model.
    if (technique == qa::Options::Technique::MoA) initial = nullptr;
    // Under TBL an Auto request is handed to the selection as Any, whichever of the two options it
    // came from. Other kinds pass unchanged.
    if (technique == qa::Options::Technique::TBL)
      for (model::OutputTransformation& kind : requested)
        if (kind == model::OutputTransformation::Auto) kind = model::OutputTransformation::Any;
    storeTransformations(*manager,
                         model::OutputTransformer::select(requested, sample, initial, effective, nullptr, nullptr));
    return 1;
  });
}

// Takes its request from OutputTransformation alone and does not consult the prior option. The
// arrays y and noise are overwritten in place using the caller's strides, whereas x is only read
// here.
QX_API short QXApproxUtilitiesApplyOutputTransform(uint64_t n, uint64_t inputs, uint64_t outputs, double* x,
                                                   const uint64_t* xStrides, double* y, const uint64_t* yStrides,
                                                   double* noise, const uint64_t* noiseStrides, const double* weights,
                                                   const uint64_t* weightsStride, QXOptionsManagerImpl* manager,
                                                   const QXApproxModelImpl* initialModel,
                                                   QXErrorDescriptionImpl** error) {
  return ut::utilityFrame<short>(error, 0, [&]() -> short {
    const ut::Dataset d{n, inputs, outputs, x, xStrides, y, yStrides, noise, noiseStrides, weights, weightsStride};
    if (!begin(manager, d)) return 1;
    const opt::OptionsMap options = manager->snapshot();
    const Kinds requested = qa::readOutputTransformations(qa::option::OutputTransformation, options, outputs);
    const model::Sample sample = ut::makeSample(d);
    const model::SomeFunction* initial = functionOf(initialModel);
    opt::OptionsMap effective;
    techniqueOptions(options, initial, sample, effective);
    const std::unique_ptr<model::OutputTransformer> transformer(
        model::OutputTransformer::create(requested, &sample, initial, options, nullptr, nullptr));
    // This may refer to data held by the transformer, which therefore has to stay alive until the
    // copies below are finished.
    const model::Sample& transformed = transformer->transformedSample();
    // Everything that can fail is done: the option and the caller's arrays are written.
    storeTransformations(*manager, transformer->transformations());
    // The pointer and its strides were checked in begin, so they need no further test, unlike the
    // optional noise.
    writeBack(transformed.outputs, n, outputs, y, yStrides);
    // Noise is written only when the caller gave both the array and its strides and the
    // transformed sample carries variances. Otherwise the caller's noise stays as it was.
    if (noise && noiseStrides && transformed.supplementary.outputNoiseVariance.rows > 0)
      writeBack(transformed.supplementary.outputNoiseVariance, n, outputs, noise, noiseStrides);
    return 1;
  });
}
