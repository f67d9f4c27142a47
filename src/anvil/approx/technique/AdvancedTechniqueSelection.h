#pragma once
// The technique-selection interface every technique class adds to its train driver: the
// applicability test on a prepared sample, the substitute driver for small subsamples and
// the options training will really use; and the guard of a technique's training frame.

#include "anvil/approx/model/SampleData.h"
#include "anvil/approx/options/OptionEnumerations.h"
#include "tarn/model/Sample.h"
#include "tarn/train/framework/TrainDriver.h"
#include "toolbox/options/OptionValue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace qv {
namespace k4core {

namespace model {
class SomeFunction;
}  // namespace model

namespace qxapprox {

class AdvancedTechniqueSelection {
 public:
  AdvancedTechniqueSelection() = default;
  AdvancedTechniqueSelection(const AdvancedTechniqueSelection&) = delete;
  AdvancedTechniqueSelection& operator=(const AdvancedTechniqueSelection&) = delete;
  virtual ~AdvancedTechniqueSelection() = default;

  // The empty text when the technique meets every requirement for the sample; otherwise
  // the reasons it is not preferred, each beginning with "\n". A thrown UserException:
  // the technique cannot be used; a thrown WrongOptionException: the options are wrong.
  virtual std::string isTechniqueApplicable(const SampleData& data) const = 0;
  // The driver to train one cross-validation subsample (the sample less one of k subsets)
  // with instead of this one, owned by the caller; null for this technique itself.
  virtual model::BasicTrainDriver* substituteTrainDriver(const SampleData& data, uint64_t k) const = 0;
  // The options training will really use, into out (which may be the technique's own map).
  virtual void effectiveOptions(const model::SomeFunction* initialModel, const model::Sample& sample,
                                toolbox::options::OptionsMap& out) = 0;

  int32_t translationCount() const { return translated_.load(); }
  void releaseTranslation() { translated_.fetch_sub(1); }

 protected:
  using Translation = std::function<void(const toolbox::options::OptionsMap& explicitOptions,
                                         toolbox::options::OptionsMap& internalOptions)>;
  // The common steps of effectiveOptions over the technique's own map: translated once in
  // place (later in-place calls only count), copies of the translated map for any other
  // output; the translation writes the internal options and the presets, and every
  // internal option ("/...") given explicitly wins over them.
  void effectiveOptionsFrame(toolbox::options::OptionsMap& own, toolbox::options::OptionsMap& out,
                             const Translation& translate);

 private:
  std::atomic<int32_t> translated_{0};
};

// Restores a technique's option map when the training frame ends, normally or by an
// exception, and then runs the callback (which releases the translation counter).
class ScopedOptionsRestore {
 public:
  ScopedOptionsRestore(toolbox::options::OptionsMap& options, std::function<void()> callback);
  ScopedOptionsRestore(const ScopedOptionsRestore&) = delete;
  ScopedOptionsRestore& operator=(const ScopedOptionsRestore&) = delete;
  ~ScopedOptionsRestore();

  // The options as they were when the guard began.
  const toolbox::options::OptionsMap& saved() const { return saved_; }

 private:
  toolbox::options::OptionsMap& options_;
  toolbox::options::OptionsMap saved_;
  std::function<void()> callback_;
};

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
