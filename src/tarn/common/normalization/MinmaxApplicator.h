#pragma once
// The model that evaluates an inner model trained on min-max normalized data between an
// input and an output MinmaxDataNormalizer (see NormalizationApplicator.h). Stored as its
// signature, the input normalizer, the output normalizer and the inner model; the first
// stored version holds the normalizers in their legacy form.

#include "tarn/common/normalization/MinmaxDataNormalizer.h"
#include "tarn/common/normalization/NormalizationApplicator.h"

namespace qv {
namespace k4core {
namespace model {

class MinmaxApplicator : public NormalizationApplicator<MinmaxDataNormalizer, MinmaxApplicator> {
 public:
  MinmaxApplicator(std::shared_ptr<SomeFunction> inner, std::shared_ptr<MinmaxDataNormalizer> inputNormalizer,
                   std::shared_ptr<MinmaxDataNormalizer> outputNormalizer);

  void save(vex::qx::IFile* stream) const override;
  // Read the two normalizers and the inner model and build the applicator by create.
  static SomeFunction* loadVersion1(vex::qx::IFile* stream);
  static SomeFunction* loadVersion2(vex::qx::IFile* stream);
};

extern template class NormalizationApplicator<MinmaxDataNormalizer, MinmaxApplicator>;

}  // namespace model
}  // namespace k4core
}  // namespace qv
