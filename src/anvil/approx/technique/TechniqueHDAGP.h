#pragma once
// The Gaussian-process technique with an HDA trend ("HDAGP"): the GP train driver with its
// trend set to an HDA model trained first on the same sample. It trains through the GP
// technique's frame; what differs is when it is preferred or refused (check), the option
// translation (the HDA settings, then the GP ones) and the acceleration presets, which may
// switch the HDA trend off for small samples.

#include "anvil/approx/technique/TechniqueGP.h"

#include <cstdint>
#include <string>

namespace qv {
namespace k4core {
namespace qxapprox {

class TechniqueHDAGP : public TechniqueGP {
 public:
  TechniqueHDAGP(vex::qx::ILog* log, vex::qx::IProgress* progress);

  // The empty text when HDAGP is preferred (more than one effective input, at most 15
  // outputs, from "/QXApprox/MaxSampleSizeForGP" to "/QXApprox/MaxSampleSizeForHDAGP"
  // points), else the reasons; throws for no or too few points, more than the GP point
  // limit, linearity or the exact fit required, and a heteroscedastic Mahalanobis request.
  std::string check(int64_t sampleSize, int64_t sizeX, int64_t sizeF) const override;
  void effectiveOptions(const model::SomeFunction* initialModel, const model::Sample& sample,
                        toolbox::options::OptionsMap& out) override;

  // The HDA translation, then accuracy evaluation, the HDA trend and the GP settings.
  static void translateExplicitOptions(const toolbox::options::OptionsMap& explicitOptions,
                                       toolbox::options::OptionsMap& internalOptions);
};

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
