/*
 * Fills a fresh parameter record through the model's parameter interface, giving it the input and
 * output counts before the import runs.
 */
#include "tarn/common/layers/ParametersCopy.h"

#include "tarn/model/SomeFunction.h"

namespace qv {
namespace k4core {
namespace model {

std::unique_ptr<GeneralModelParameters> copyParametersCollection(const SomeFunction* model) {
  // A null model casts to null too, so it returns before sizeX is read.
  const auto* published = dynamic_cast<const SomeFunctionParameters*>(model);
  if (!published) return nullptr;
  auto record = std::make_unique<GeneralModelParameters>();
  record->sizeX = model->sizeX();
  record->sizeF = model->sizeF();
  if (!record->importFrom(published)) return nullptr;
  return record;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
