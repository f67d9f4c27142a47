#pragma once
// One data-fusion training run: the samples checked against each other and against the
// blackbox, a low-fidelity design drawn from the blackbox when there is one, redundant
// low-fidelity samples pruned, the technique chosen and the model created.

#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/approx/model/SampleData.h"
#include "anvil/approx/options/OptionEnumerations.h"
#include "anvil/df/options/Options.h"
#include "anvil/approx/builder/BuilderReaders.h"
#include "anvil/approx/builder/ModelInfo.h"
#include "anvil/qx/callback/Blackbox.h"
#include "anvil/qx/callback/WatcherInterface.h"
#include "anvil/qx/storage/LoggerInterface.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "toolbox/options/OptionValue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct QXApproxModelImpl;
struct QXDFModelImpl;

namespace qv {
namespace k4core {
namespace model {
class IterativeCrossValidationSimple;
class SomeFunction;
}  // namespace model
namespace qxdf {

// A generated low-fidelity design handed out in a shuffled order.
struct LowFidelityDesignPool {
  std::vector<std::vector<double>> points;
  std::vector<std::size_t> order;
  std::size_t cursor = 0;
  // The next min(count, points left) points; no rows when the pool is exhausted.
  linalg::Matrix takeNext(std::size_t count);
};

// A Latin hypercube of n points in the box (the optimised one up to 1000 points), handed
// out in an order shuffled with the seed.
void generateLowFidelityDesign(LowFidelityDesignPool& pool, std::size_t n, uint32_t seed, const linalg::Vector& lower,
                               const linalg::Vector& upper);
// Drops the rows whose responses hold a NaN or an infinity (subnormal responses become 0)
// and returns the rows kept.
int64_t removeNonFiniteResponses(linalg::Matrix& inputs, linalg::Matrix& responses, qx::LoggerInterface* logger);
// The rows of top followed by those of bottom; either alone when the other is empty.
linalg::Matrix stackRows(const linalg::Matrix& top, const linalg::Matrix& bottom);
// "text: detail", or the one given, or nothing.
std::string formatFailureMessage(const char* text, const char* detail);
// The state of a three-valued option in the map (its default when absent).
opt::OptionAutoBool::AutoBoolValue readAutoBool(const opt::OptionAutoBool& option,
                                                const toolbox::options::OptionsMap& map);

// A NaN or infinite input or output of the sample (named "high fidelity dataset",
// "low fidelity dataset", ...) refused with code 4 before any training, naming the sample
// and the point.
void requireFiniteData(const qxapprox::SampleData& s, const std::string& name);
// The name of low-fidelity sample k of count: "low fidelity dataset" alone, else with
// " #" and its number from 1.
std::string lowFidelityName(std::size_t k, std::size_t count);

// The sample of the inputs and the outputs less the low-fidelity model's values there,
// with the supplementary data (duplicate points' weights summed).
qxapprox::SampleData createDifferenceSample(const QXApproxModelImpl& low, const linalg::Matrix& x,
                                            const linalg::Matrix& y, const model::SupplementaryData& supplementary);

class QXDFBuilderJob {
 public:
  using Technique = Options::Technique;
  using SampleData = qxapprox::SampleData;

  // The samples by increasing fidelity, the high-fidelity one last. Logger, watcher and
  // blackbox may be null.
  static std::unique_ptr<QXDFModelImpl> run(const std::vector<SampleData>& samples, qx::Blackbox* blackbox,
                                            const toolbox::options::OptionsMap& options, qx::LoggerInterface* logger,
                                            qx::WatcherInterface* watcher);
  // Whether outputs are modelled one by one; refuses the one contradictory pair of values.
  static bool componentwiseMode(const toolbox::options::OptionsMap& options);

  // The samples joined into one, the higher fidelity winning on equal inputs.
  static SampleData joinLowFidelitySamples(const std::vector<SampleData>& samples, qx::LoggerInterface* logger);
  // 0 drops low-fidelity samples whose every point is in a sample of higher fidelity, 1
  // keeps them with a warning. Falls back to HFA when none is left.
  void removeUslessSamples(int policy);
  Technique selectTechnique();
  std::unique_ptr<QXDFModelImpl> createModel(const std::vector<SampleData>& modelSamples);
  // The internal-validation settings for a sample of n points; the counts are kept.
  qx::IVCommonOptions readIVCommonOptions(uint64_t n);
  // The number of columns that vary over all low-fidelity samples.
  uint64_t countVaryingColumns(const std::function<const linalg::Matrix&(const SampleData&)>& accessor) const;
  // Low-fidelity values at the points: sample values where a point is a low-fidelity
  // point, blackbox values elsewhere, NaN gaps filled from the coarse model.
  linalg::Matrix calculateLowFidelityResponses(const linalg::Matrix& points, const linalg::Matrix& lowInputs,
                                               const linalg::Matrix& lowOutputs,
                                               const model::SomeFunction* coarse) const;
  // The job's translated options for the approximation builder, and the hidden options
  // meant for the trainers (the two maps may be one).
  void prepareApproximationOptions(toolbox::options::OptionsMap& approximation,
                                   toolbox::options::OptionsMap& passThrough) const;
  void unbiasLowFidelityModel(QXApproxModelImpl& model) const;

  toolbox::options::OptionsMap options;
  qx::LoggerInterface* logger = nullptr;
  qx::WatcherInterface* watcher = nullptr;
  qx::Blackbox* blackbox = nullptr;
  // Set when internal validation ran: its subset and session counts, its seed and results.
  uint32_t ivSubsetCount = 0;
  uint32_t ivSessionCount = 0;
  uint32_t ivSeed = 0;
  ValidationValues ivResults;
  Technique technique = Technique::Auto;
  uint32_t seed = 0;
  SampleData highFidelity;
  std::vector<SampleData> lowFidelity;
  uint64_t inputSize = 0;
  uint64_t outputSize = 0;

 private:
  void log(int level, const std::string& text) const;
  // A sub-model that was not trained: InterruptedException "Interrupted by user!" when the
  // build was asked to stop, else the library exception with the text.
  [[noreturn]] void failTraining(const std::string& text) const;
  QXDFModelImpl* createModelHFA();
  QXDFModelImpl* createModelDA(bool blackboxBased);
  // The co-kriging techniques: VFGP, or VFGP_BB with blackboxBased; SVFGP with the base
  // points of each co-kriging part taken from the data-fusion options. The trainer reports
  // what it decided into details.
  QXDFModelImpl* createModelVFGP(toolbox::options::OptionsMap& details, bool blackboxBased);
  QXDFModelImpl* createModelSVFGP(toolbox::options::OptionsMap& details);
  // The multi-fidelity technique MFGP over every low-fidelity sample and the high-fidelity one.
  QXDFModelImpl* createModelMFGP(toolbox::options::OptionsMap& details);
  // A trend that the technique cannot use is set to None in the trainer options, with a warning.
  void dropTrend(const char* technique, toolbox::options::OptionsMap& trainerOptions) const;
  QXDFModelImpl* createModelCoKriging(toolbox::options::OptionsMap& details, Technique technique);
  // Warnings that the technique ignores the point weights or the noise variances of the
  // high-fidelity sample and of the low-fidelity one (when given).
  void warnIgnoredSupplementaryData(const qxapprox::SampleData* lowFidelitySample) const;
  // Who validates: the difference techniques draw a non-deterministic seed from the random
  // device, the Gaussian-process ones take the time of day; the co-kriging ones word their
  // parameter block "Validation sessions: n", the others "Validation sessions requested: n".
  enum class Validator { Difference, MultiFidelity, CoKriging };
  // The seed of the validation sessions ("QXDF/IVSeed" when deterministic, else as the
  // validator draws it), kept as ivSeed, and the parameter block of the validation logged.
  uint32_t beginValidationSessions(const qx::IVCommonOptions& common, Validator validator);
  // The cross-validation of the high-fidelity sample (with the supplementary data given),
  // its seed, counts and parameter block set, begun.
  std::unique_ptr<model::IterativeCrossValidationSimple> beginHighFidelityValidation(
      const model::SupplementaryData* supplementary, Validator validator);
  // The training part of the current session: inputs, outputs, noise variances, weights.
  static model::Sample readSessionSample(model::IterativeCrossValidationSimple& validator);
  // Runs one internal validation: its heading, then the sessions of run, whose results
  // are logged and kept as ivResults. A standard exception ends it with a warning and
  // leaves ivResults as they were.
  void runInternalValidation(const std::function<std::unique_ptr<ValidationValues>()>& run);
  // Cross-validation of a difference model over the high-fidelity sample, every session
  // sharing the low-fidelity model; a failure ends with a warning and no results.
  void performInternalValidation(Technique technique, const std::shared_ptr<QXApproxModelImpl>& low,
                                 const std::shared_ptr<QXApproxModelImpl>& difference,
                                 const qxapprox::SampleData& differenceSample, const qxapprox::ModelInfo& details);
};

}  // namespace qxdf
}  // namespace k4core
}  // namespace qv
