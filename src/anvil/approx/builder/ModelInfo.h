#pragma once
// The record behind a model's information document: who built the model and how, what
// it was trained on (sizes and per-column statistics of the training sample), what the
// model offers and how accurate it was found; toJson writes the document.

#include "anvil/approx/model/SampleData.h"
#include "anvil/approx/options/OptionEnumerations.h"
#include "linalg/IndexVector.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/statistics/DefaultSampleStatistics.h"
#include "tarn/statistics/StatisticsType.h"
#include "tarn/statistics/ValidationResult.h"
#include "toolbox/options/OptionValue.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qv {
namespace k4core {
namespace qxapprox {

using SampleStatistics = statistics::SampleStatistics;

struct ModelInfo {
  enum TrainingDatasetComponent : int { Input = 0, Output = 1, PointsWeights = 2, OutputNoiseVariance = 3 };

  std::string builderId;
  std::string comment;
  std::string interfaceName;
  std::string timestamp;
  std::string technique;
  toolbox::options::OptionsMap details;
  int32_t randomSeed = 0;
  std::string initialModel;
  model::ValidationResult trainingAccuracy;
  int32_t trainingAccuracyPoints = 0;
  int32_t inputSize = 0;
  int32_t outputSize = 0;
  bool aeAvailable = false;
  bool peAvailable = false;
  bool staticSmoothnessAvailable = false;
  bool outputsRearrangementAvailable = false;
  linalg::Matrix smoothnessFactor;
  std::vector<int32_t> peSizes;
  bool internalValidation = false;
  int32_t ivSubsetCount = 0;
  int32_t ivTrainingCount = 0;
  int32_t ivRandomSeed = 0;
  model::ValidationResult ivAccuracy;
  toolbox::options::OptionsMap options;
  toolbox::options::OptionsMap auxiliaryOptions;
  int32_t samplePointsNumber = 0;
  int32_t effectiveInputSize = 0;
  int32_t effectiveOutputSize = 0;
  int32_t duplicatePoints = 0;
  int32_t ambiguousPoints = 0;
  SampleStatistics inputStatistics;
  SampleStatistics outputStatistics;
  SampleStatistics weightsStatistics;
  SampleStatistics noiseVarianceStatistics;

  // The 17 statistics of a training-sample description: NaN Count, Inf Count, Count, Min,
  // Max, Range, Mean, Std, Var, Q1, Median, Q3, IQR, Q_0.01, Q_0.05, Q_0.95, Q_0.99.
  static const std::vector<statistics::StatisticsType>& defaultStatistics();

  // The default statistics of the samples taken together (one entry per statistic, one
  // value per column); empty when no sample has rows and columns. weights holds one
  // vector per sample (or none); a weight vector whose length differs from its sample's
  // rows is refused with "The number of samples does not conform the number of points
  // weights." unless allowWeightsMismatch, in which case it is ignored. For a column with a
  // non-zero categorical size only the counts are kept and the other statistics are NaN.
  static void calculateDefaultSampleStatistics(const std::vector<linalg::Matrix>& samples,
                                               const std::vector<linalg::Vector>& weights, SampleStatistics& result,
                                               bool allowWeightsMismatch, const linalg::IndexVector& categoricalSizes);

  // The sample's counters and the statistics of its four parts (inputs and outputs
  // weighted by the point weights).
  void setTrainingDataset(const SampleData& sample, const linalg::IndexVector& categoricalInputSizes,
                          const linalg::IndexVector& categoricalOutputSizes);

  // WrongArgumentException for a component outside 0..3.
  const SampleStatistics& trainingDatasetStatistics(int component) const;

  std::string toJson() const;
  // The document's "Internal Validation" object alone (its "Options" from the three
  // settings, its "Accuracy" from ivAccuracy); NaN and infinities as NaN and Infinity.
  std::string internalValidationJson() const;

  // A JSON object of the options, each value the text its registered option makes of it
  // (the plain typed value for a name without an option).
  static std::string optionsJson(const toolbox::options::OptionsMap& map);
};

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
