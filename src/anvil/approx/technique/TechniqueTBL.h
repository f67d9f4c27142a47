#pragma once
// The table-function technique ("TBL"): the table-function train driver with the
// technique-selection interface, for samples whose inputs are all categorical. It is never
// chosen automatically. It refuses linearity and accuracy evaluation, does not prefer a
// sample with point weights or output noise variances (which it ignores), translates the
// public options into the driver's, and can update an initial table model. The model is
// returned as the driver made it: there is no output transformation, input encoding or dry
// run here.
//
// Categorical outputs ("QXApprox/CategoricalOutputs") reach the driver as one flag per
// output in "//GBRT/CategoricalOutputsCardinality" (1 for a listed output, written only
// when some output is listed; a caller's value of that option replaces it); an index at or
// beyond the number of outputs is a wrong option value (code 6).

#include "anvil/approx/options/Options.h"
#include "anvil/approx/technique/AdvancedTechniqueSelection.h"
#include "tarn/train/table/TableFunctionTrainDriver.h"

#include <cstdint>
#include <string>

namespace qv {
namespace k4core {
namespace qxapprox {

class TechniqueTBL : public model::TableFunctionTrainDriver, public AdvancedTechniqueSelection {
 public:
  TechniqueTBL(vex::qx::ILog* log, vex::qx::IProgress* progress);

  // The empty text, or a thrown refusal: no points, linearity required, accuracy
  // evaluation requested.
  std::string check(int64_t sampleSize, int64_t sizeX, int64_t sizeF) const override;
  std::string isTechniqueApplicable(const SampleData& data) const override;
  model::BasicTrainDriver* substituteTrainDriver(const SampleData&, uint64_t) const override { return nullptr; }
  void effectiveOptions(const model::SomeFunction* initialModel, const model::Sample& sample,
                        toolbox::options::OptionsMap& out) override;

  using model::TableFunctionTrainDriver::train;
  // The technique's training frame around the driver (the initial model may be null); info
  // receives the effective options and the training results under public names. Never null.
  model::SomeFunction* train(const model::SomeFunction* initialModel, const model::Sample& sample,
                             toolbox::options::OptionsMap& info) override;
};

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
