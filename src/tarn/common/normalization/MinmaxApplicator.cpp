/*
 * Saves and loads a model wrapped between an input and an output min-max normalizer. Both load
 * versions go through one routine that reads the input normalizer, the output normalizer and the
 * inner model in that order and passes them to create; they differ only in how a normalizer is
 * read. save must write the parts in the same order, after the signature of the current
 * registration.
 */
#include "tarn/common/normalization/MinmaxApplicator.h"

#include "core/IFile.h"
#include "tarn/common/normalization/NormalizationApplicatorImpl.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"

namespace qv {
namespace k4core {
namespace model {

// The header declares this instantiation extern, so the template's members are emitted here and
// other units link to them.
template class NormalizationApplicator<MinmaxDataNormalizer, MinmaxApplicator>;

namespace {

SomeFunction* loadFirst(vex::qx::IFile* stream) { return MinmaxApplicator::loadVersion1(stream); }
SomeFunction* loadSecond(vex::qx::IFile* stream) { return MinmaxApplicator::loadVersion2(stream); }

// Registered while the library loads; save writes the second version.
const FunctionLoader firstRegistration(signatures::MinmaxApplicator_V1, &loadFirst);
const FunctionLoader currentRegistration(signatures::MinmaxApplicator_V2, &loadSecond);

SomeFunction* loadParts(vex::qx::IFile* stream, MinmaxDataNormalizer* (*loadNormalizer)(vex::qx::IFile*)) {
  beginObjectLoad(stream);
  // Named locals fix the read order; written as arguments of the create call, the loads could run
  // in any order. The shared pointers also free the parts already read when a later load throws.
  const std::shared_ptr<MinmaxDataNormalizer> input(loadNormalizer(stream));
  const std::shared_ptr<MinmaxDataNormalizer> output(loadNormalizer(stream));
  const std::shared_ptr<SomeFunction> inner(SomeFunction::load(stream));
  return MinmaxApplicator::create(inner, input, output);
}

}  // namespace

MinmaxApplicator::MinmaxApplicator(std::shared_ptr<SomeFunction> inner,
                                   std::shared_ptr<MinmaxDataNormalizer> inputNormalizer,
                                   std::shared_ptr<MinmaxDataNormalizer> outputNormalizer)
    : NormalizationApplicator(std::move(inner), std::move(inputNormalizer), std::move(outputNormalizer)) {}

void MinmaxApplicator::save(vex::qx::IFile* stream) const {
  beginObjectSave(stream, currentRegistration.signature);
  inputNormalizer()->save(stream);
  outputNormalizer()->save(stream);
  innerFunction()->save(stream);
}

SomeFunction* MinmaxApplicator::loadVersion1(vex::qx::IFile* stream) {
  return loadParts(stream, &MinmaxDataNormalizer::loadOldVersion);
}

SomeFunction* MinmaxApplicator::loadVersion2(vex::qx::IFile* stream) {
  return loadParts(stream, &ObjectLoader<MinmaxDataNormalizer>::load);
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
