// The exported inputs encoding utilities: the encoder that training would build for a
// dataset, handed out as a model from the given inputs to the encoded ones together with
// the options rewritten for the encoded input space, and the check whether the inputs
// encoding an options manager requests agrees with the encoding a model already contains.

#include "anvil/QXApprox.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/approx/options/Options.h"
#include "anvil/approx/utilities/UtilityArguments.h"
#include "anvil/qx/CBoundary.h"
#include "anvil/qx/options/QXOptionsManagerImpl.h"
#include "linalg/Matrix.h"
#include "tarn/common/input/EncodingOptions.h"
#include "tarn/common/input/InputsEncoder.h"
#include "tarn/common/surgery/ModelStructure.h"
#include "tarn/gp/LinearTrendFunction.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace la = qv::k4core::linalg;
namespace model = qv::k4core::model;
namespace opt = qv::toolbox::options;
namespace qa = qv::k4core::qxapprox;
namespace qx = qv::k4core::qx;
namespace ut = qv::k4core::qxapprox::utilities;
namespace eo = qv::k4core::model::encoding_options;

namespace {

// The identity of d inputs: a monomial trend whose output k is input k to the power 1,
// which evaluates to the input's bits.
model::SomeFunction* identityOf(int64_t d) {
  la::Matrix exponents(d, d, 0.0);
  for (int64_t k = 0; k < d; ++k) exponents(k, k) = 1.0;
  return new model::GP::LinearTrendFunction(exponents);
}

}  // namespace

QX_API QXApproxModelImpl* QXApproxUtilitiesEncodeInputs(uint64_t n, uint64_t inputs, uint64_t outputs, const double* x,
                                                        const uint64_t* xStrides, const double* y,
                                                        const uint64_t* yStrides, const double* noise,
                                                        const uint64_t* noiseStrides, const double* weights,
                                                        const uint64_t* weightsStride, QXOptionsManagerImpl* manager,
                                                        const QXApproxModelImpl* initialModel,
                                                        QXErrorDescriptionImpl** error) {
  return ut::utilityFrame<QXApproxModelImpl*>(error, nullptr, [&]() -> QXApproxModelImpl* {
    if (!manager) ut::throwNullPointer("NULL pointer to the options manager is given");
    if (n == 0 || inputs == 0 || outputs == 0 || !x || !xStrides || !y || !yStrides)
      ut::throwNullPointer("NULL pointer to the dataset data is given");
    const model::Sample sample =
        ut::makeSample({n, inputs, outputs, x, xStrides, y, yStrides, noise, noiseStrides, weights, weightsStride});
    const opt::OptionsMap options = manager->snapshot();
    const auto& categorical = qa::option::CategoricalVariables;
    const model::SomeFunction* initial = initialModel ? initialModel->function.get() : nullptr;
    // Training splits the tool-wide categorical inputs off before it encodes the others,
    // and the encoding groups are read renumbered for that shorter sample. The dataset
    // here has every input, so the encoder reads the groups as given.
    opt::OptionsMap encoderOptions = options;
    for (auto it = categorical.findValue(encoderOptions); it != encoderOptions.end();
         it = categorical.findValue(encoderOptions))
      encoderOptions.erase(it);
    const std::unique_ptr<model::InputsEncoder> encoder(
        model::InputsEncoder::create(sample, initial, encoderOptions, nullptr, nullptr, false));
    if (!encoder->isEncoded()) return nullptr;

    // Every text and the model are made before the manager is written.
    const std::vector<int> mapped = encoder->mapVariableIndices(categorical.parse(categorical.effectiveText(options)));
    const opt::OptionValue categoricalText =
        categorical.formatValue(std::vector<unsigned int>(mapped.begin(), mapped.end()));
    const auto& enumerators = eo::inputsEnumerators();
    const opt::OptionValue enumeratorsText =
        enumerators.formatValue(encoder->mapVariableValues(enumerators.parse(enumerators.effectiveText(options))));
    std::unique_ptr<QXApproxModelImpl> result(new QXApproxModelImpl());
    result->setFunction(encoder->wrapModel(identityOf(encoder->encodedSample().inputs.cols)), nullptr, true);

    manager->setOptionValue(categorical.name(), categoricalText);
    manager->setOptionValue(enumerators.name(), enumeratorsText);
    manager->setOptionValue(eo::inputsEncoding().name(), eo::inputsEncoding().defaultValue());
    return result.release();
  });
}

QX_API short QXApproxUtilitiesIsCompatibleInputsEncoding(const QXApproxModelImpl* model, QXOptionsManagerImpl* manager,
                                                         short* compatible, QXErrorDescriptionImpl** error) {
  if (!manager || !compatible) return qx::wrongUsage<short>(error, 0);
  return ut::utilityFrame<short>(error, 0, [&]() -> short {
    const qv::k4core::model::SomeFunction* function = model ? model->function.get() : nullptr;
    *compatible = qv::k4core::model::isCompatibleInputsEncoding(function, manager->snapshot()) ? 1 : 0;
    return 1;
  });
}
