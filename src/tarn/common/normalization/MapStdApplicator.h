#pragma once
// The model that evaluates an inner model trained on mean-and-deviation normalized data
// between an input and an output StdDataNormalizer (see NormalizationApplicator.h).
// Stored as its signature, the input normalizer, the output normalizer and the inner
// model, each with its own signature.

#include "tarn/common/normalization/NormalizationApplicator.h"
#include "tarn/common/normalization/StdDataNormalizer.h"

namespace qv {
namespace k4core {
namespace model {

class MapStdApplicator : public NormalizationApplicator<StdDataNormalizer, MapStdApplicator> {
 public:
  MapStdApplicator(std::shared_ptr<SomeFunction> inner, std::shared_ptr<StdDataNormalizer> inputNormalizer,
                   std::shared_ptr<StdDataNormalizer> outputNormalizer);

  void save(vex::qx::IFile* stream) const override;
  // Reads the two normalizers and the inner model and builds the applicator by create.
  static SomeFunction* loadVersion1(vex::qx::IFile* stream);
};

extern template class NormalizationApplicator<StdDataNormalizer, MapStdApplicator>;

}  // namespace model
}  // namespace k4core
}  // namespace qv
