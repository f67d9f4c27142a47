/*
 * Turns a model type into a newly built surrogate model, returned through the common interface.
 * The two forms of create differ in whether the caller supplies the preprocessor type or leaves it
 * to the model's constructor; both end in the same exception for a type that matches neither
 * model.
 */
#include "opt/surrogate/SurrogateModelFactory.h"

#include "opt/common/OptException.h"
#include "opt/surrogate/HQFTmodel.h"
#include "opt/surrogate/QFTmodel.h"

namespace qx::opt {

namespace {

// Being marked noreturn, it lets both forms of create end without a return statement.
[[noreturn]] void noModel(const SurrogateModelFactory::Type& type) {
  throw Exception(std::string("Invalid type [") + type.toString() + "] of surrogate model");
}

}  // namespace

std::shared_ptr<SurrogateModelInterface> SurrogateModelFactory::create(
    const Type& type, std::shared_ptr<OptionsList> options, int n, int outputs,
    std::shared_ptr<const SurrogateModelResponseTraits> traits,
    const EnumWrapper<Preprocessor::PreprocessorTypeEnum>& preprocessor, LoggerDataPtr loggerData) {
  // The shared pointers are moved inside the branches, and a branch that is taken returns at once,
  // so no moved-from argument is read again.
  if (type.value() == QFT_APPROX_MODEL)
    return std::make_shared<QFTmodel>(std::move(options), n, outputs, std::move(traits), preprocessor,
                                      std::move(loggerData));
  if (type.value() == HQFT_APPROX_MODEL)
    return std::make_shared<HQFTmodel>(std::move(options), n, outputs, std::move(traits), preprocessor,
                                       std::move(loggerData));
  noModel(type);
}

// A new model type has to be added to both forms, since each has its own chain of tests.
std::shared_ptr<SurrogateModelInterface> SurrogateModelFactory::create(
    const Type& type, std::shared_ptr<OptionsList> options, int n, int outputs,
    std::shared_ptr<const SurrogateModelResponseTraits> traits, LoggerDataPtr loggerData) {
  if (type.value() == QFT_APPROX_MODEL)
    return std::make_shared<QFTmodel>(std::move(options), n, outputs, std::move(traits), std::move(loggerData));
  if (type.value() == HQFT_APPROX_MODEL)
    return std::make_shared<HQFTmodel>(std::move(options), n, outputs, std::move(traits), std::move(loggerData));
  noModel(type);
}

}  // namespace qx::opt
