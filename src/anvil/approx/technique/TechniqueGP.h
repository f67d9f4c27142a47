#pragma once
// The Gaussian-process technique ("GP"): the GP train driver with the technique-selection
// interface. It says when GP is not preferred or refused (check), translates the public
// options into the driver's internal ones, and trains through the technique frame: output
// transformation, encoded categorical inputs, an initial model, the dry run, and the
// wrapping of the result so that it takes raw inputs and answers in the caller's units.

#include "anvil/approx/technique/AdvancedTechniqueSelection.h"
#include "tarn/gp/training/driver/GPTrainDriver.h"

#include <string>

namespace qv {
namespace k4core {
namespace model {
class InputsEncoder;
class TrainingSampleExtractor;
}  // namespace model
namespace qxapprox {

class TechniqueGP : public model::GPTrainDriver, public AdvancedTechniqueSelection {
 public:
  TechniqueGP(vex::qx::ILog* log, vex::qx::IProgress* progress);

  // The empty text when GP is preferred, else the reasons; throws when GP must not be used.
  std::string check(int64_t sampleSize, int64_t sizeX, int64_t sizeF) const override;
  std::string isTechniqueApplicable(const SampleData& data) const override;
  model::BasicTrainDriver* substituteTrainDriver(const SampleData&, uint64_t) const override { return nullptr; }
  void effectiveOptions(const model::SomeFunction* initialModel, const model::Sample& sample,
                        toolbox::options::OptionsMap& out) override;

  // The internal options that follow from the caller's options (collisions raise
  // WrongOptionException).
  static void translateExplicitOptions(const toolbox::options::OptionsMap& explicitOptions,
                                       toolbox::options::OptionsMap& internalOptions);
  // The parts of the translation that the GP techniques share: the prescribed output
  // means, the covariance power and the interaction cardinalities as given; the covariance
  // type from "QXApprox/GPType" and "QXApprox/Heteroscedastic" (the heteroscedasticity
  // refusals raise WrongOptionException).
  static void translateCovarianceSettings(const toolbox::options::OptionsMap& explicitOptions,
                                          toolbox::options::OptionsMap& internalOptions);
  static void translateCovarianceType(const toolbox::options::OptionsMap& explicitOptions,
                                      toolbox::options::OptionsMap& internalOptions);

  using model::GPTrainDriver::train;
  // The technique's training frame around the driver; info receives the effective options
  // and the training results under public names. Never null.
  model::SomeFunction* train(const model::SomeFunction* initialModel, const model::Sample& sample,
                             toolbox::options::OptionsMap& info) override;
  bool checkInitialModel(const model::SomeFunction* initialModel, const model::Sample& sample,
                         std::string& reason) override;

 protected:
  // The first steps of check: no points, too few points and more than the GP point limit
  // are refused; one effective input or none is the reason returned.
  std::string checkSampleSize(int64_t sampleSize, int64_t sizeX, int64_t sizeF) const;
  // A GP technique of another enumerator (its id in the bagging and memory reports and its
  // name in the initial-model refusals).
  TechniqueGP(vex::qx::ILog* log, vex::qx::IProgress* progress, Options::Technique technique);

 private:
  Options::Technique technique_;

  // The driver's own training and initial-model check, bypassing the frame.
  model::SomeFunction* trainDriver(const model::SomeFunction* initialModel, const model::Sample& sample,
                                   toolbox::options::OptionsMap& results);
  bool checkDriverInitialModel(const model::SomeFunction* initialModel, const model::Sample& sample,
                               std::string& reason);
};

// The technique's name as the enumeration of "QXApprox/Technique" writes it.
std::string techniqueName(Options::Technique technique);

// The sample of an update whose categorical inputs gain new categories: for each sample
// the initial model keeps, in order, its points encoded by the encoder that are new to the
// given sample, stacked before the points gathered so far. A kept point is not new when a
// point of the given sample lies within the smallest input tolerance of it, or within
// every input's own tolerance (max(|min|, |max|) 2^-50 of the given sample's column) of it,
// that point being the nearest one within the norm of the tolerances. Without an encoding
// the given sample itself.
model::Sample mergeInitialModelSample(const model::TrainingSampleExtractor& keeper, const model::Sample& sample,
                                      const model::InputsEncoder& encoder);

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
