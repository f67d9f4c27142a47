#pragma once
// The technique selector of a build: at creation it draws up a verdict for every technique
// (usable for this sample and these options, and if not, why), then answers which
// technique to train with (the requested one, or the first that meets every requirement
// in the fixed order iTA, TA, TGP, SPLT, HDA, GP, HDAGP, SGP, RSM), whether it trains
// through an external driver, and creates its technique object.
//
// Techniques whose classes this library does not have yet are unusable with a reason
// saying so; a request for one of them by name fails with NotImplemented (code 13).

#include "anvil/approx/options/OptionEnumerations.h"
#include "anvil/approx/model/SampleData.h"
#include "anvil/qx/storage/LoggerInterface.h"
#include "tarn/model/Sample.h"
#include "tarn/train/framework/TrainDriver.h"
#include "toolbox/options/OptionValue.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace qxapprox {

struct TechniqueVerdict {
  enum Status : int32_t { NotValidated = -2, Failed = -1, Unusable = 0, NotPreferred = 1, Applicable = 2 };
  enum Flags : uint32_t { ExternalTrainDriver = 1, ExternalComponentwise = 2, NoIncrementalTraining = 4 };

  int32_t status = NotValidated;
  int32_t technique = 0;
  uint32_t flags = 0;
  std::string reason;
};

struct QXApproxTechniqueSelectorImpl {
  virtual ~QXApproxTechniqueSelectorImpl() = default;

  // A new selector owned by the caller, its verdicts drawn up; the initial model is not
  // owned and must outlive it.
  static QXApproxTechniqueSelectorImpl* create(const SampleData& sample, const model::SomeFunction* initialModel,
                                               const toolbox::options::OptionsMap& options);

  // The technique to train with; WrongOptionException with the reasons otherwise. The
  // debug line of the automatic choice goes to the logger when one is given.
  Options::Technique selectTechnique(qx::LoggerInterface* logger) const;
  // A new technique object over the sinks, given the selector's options; owned by the caller.
  model::BasicTrainDriver* createTrainDriver(Options::Technique technique, vex::qx::ILog* log,
                                             vex::qx::IProgress* progress) const;
  bool externalTrainDriver(Options::Technique technique) const;
  bool externalComponentwiseMode(Options::Technique technique) const;

  const std::vector<TechniqueVerdict>& verdicts() const { return table_; }
  const toolbox::options::OptionsMap& options() const { return options_; }

 private:
  QXApproxTechniqueSelectorImpl(const SampleData& sample, const model::SomeFunction* initialModel,
                                const toolbox::options::OptionsMap& options);
  void buildTechniqueTable();
  void validateTechniques();
  const TechniqueVerdict& verdictOf(Options::Technique technique) const;

  SampleData sample_;
  const model::SomeFunction* initialModel_;
  toolbox::options::OptionsMap options_;
  std::vector<TechniqueVerdict> table_;
};

// The options the technique will train with (a copy of the user options for a value
// without a technique class).
void translateTechniqueOptions(Options::Technique technique, const model::SomeFunction* initialModel,
                               const model::Sample& sample, const toolbox::options::OptionsMap& userOptions,
                               toolbox::options::OptionsMap& out);

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
