/*
 * Saves and restores a model wrapped between an input and an output normalizer. Saving writes a
 * signature, then both normalizers, then the inner model. The same signature is registered with a
 * load function, which reads the parts back in that order and hands them to create.
 */
#include "tarn/common/normalization/MapStdApplicator.h"

#include "core/IFile.h"
#include "tarn/common/normalization/NormalizationApplicatorImpl.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

namespace qv {
namespace k4core {
namespace model {

// Pairs with the extern template declaration in the header: the base class members are
// instantiated here, from the Impl header.
template class NormalizationApplicator<StdDataNormalizer, MapStdApplicator>;

namespace ex = ::qv::toolbox::exception;

namespace {

SomeFunction* loadApplicator(vex::qx::IFile* stream) { return MapStdApplicator::loadVersion1(stream); }

// Registered while the library loads; save writes its signature.
const FunctionLoader registration(signatures::MapStdApplicator_V1, &loadApplicator);

// Runs before any byte is written or read, so a null or non-binary stream is rejected untouched.
void checkStream(vex::qx::IFile* stream, const char* nullMessage) {
  if (!stream) QV_THROW(ex::NullPointerException() << ex::ErrMessage(nullMessage));
  if (!stream->isBinary()) QV_THROW(ex::BinaryModeRequired());
}

}  // namespace

MapStdApplicator::MapStdApplicator(std::shared_ptr<SomeFunction> inner,
                                   std::shared_ptr<StdDataNormalizer> inputNormalizer,
                                   std::shared_ptr<StdDataNormalizer> outputNormalizer)
    : NormalizationApplicator(std::move(inner), std::move(inputNormalizer), std::move(outputNormalizer)) {}

void MapStdApplicator::save(vex::qx::IFile* stream) const {
  checkStream(stream, "Null pointer to the output stream given");
  beginObjectSave(stream, registration.signature);
  inputNormalizer()->save(stream);
  outputNormalizer()->save(stream);
  innerFunction()->save(stream);
}

SomeFunction* MapStdApplicator::loadVersion1(vex::qx::IFile* stream) {
  checkStream(stream, "Null pointer to the input stream given");
  // Reads no signature itself, so the stream must already be past it. Separate statements fix the
  // order of the reads, which the arguments of a single call would leave unspecified.
  const std::shared_ptr<StdDataNormalizer> input(ObjectLoader<StdDataNormalizer>::load(stream));
  const std::shared_ptr<StdDataNormalizer> output(ObjectLoader<StdDataNormalizer>::load(stream));
  const std::shared_ptr<SomeFunction> inner(SomeFunction::load(stream));
  return create(inner, input, output);
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
