#pragma once
// The model function of gradient-boosted trees: one boosted forest per raw output, an
// optional output transformer turning raw outputs into values, labels or class
// probabilities, and categorical inputs encoded as level indicators. It keeps the training
// sample, the booster's parameters and the training stages so that training can continue
// from it later. It needs nothing of the boosting library. Immutable after construction.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/gbrt/BoostedRegression.h"
#include "tarn/gbrt/Objective.h"
#include "tarn/gbrt/RegressionOutputTransformer.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/ModelParameters.h"
#include "tarn/model/Sample.h"
#include "tarn/model/SomeFunction.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class InputsEncodingWrapper;

namespace GBRT {

using CategoricalLevels = std::map<int64_t, linalg::Vector>;
using OutputLabels = std::map<int64_t, std::vector<std::string>>;
using BoosterParameters = std::vector<std::pair<std::string, std::string>>;

// The features of inputCount inputs with categorical levels: one per plain input, and per
// categorical input of m levels max(m - 1, 1) indicators of its first levels. Writes each
// feature's input and reference level (NaN for a plain input); returns the feature count.
int64_t buildFeatureEncoding(int64_t inputCount, const CategoricalLevels& levels, linalg::IndexVector& featureInputs,
                             linalg::Vector& featureReferences);

class XGBoostFunction : public SomeFunction, public GeneralSomeFunctionParameters, public AlienableFunction {
 public:
  struct INCREMENTAL_TRAINING_STAGE {
    uint32_t sampleSize;
    uint32_t iterations;
  };
  using Stages = std::vector<INCREMENTAL_TRAINING_STAGE>;
  using Forests = std::vector<std::shared_ptr<BoostedRegression>>;

  XGBoostFunction(int64_t inputsCount, std::shared_ptr<RegressionOutputTransformer> outputTransformer, Forests forests,
                  BoosterParameters boosterParameters, const Sample& trainingSample, Stages stages,
                  const CategoricalLevels& levels, OutputLabels outputLabels);
  XGBoostFunction(const XGBoostFunction&) = delete;
  XGBoostFunction& operator=(const XGBoostFunction&) = delete;
  ~XGBoostFunction() override;

  // The model as a plain function, or with class probabilities when the transformer has
  // classes. A forest that tests a feature the encoding does not have, a categorical
  // input outside the inputs, or labels of an output outside the outputs raise
  // WrongArgumentException.
  static SomeFunction* create(int64_t inputsCount, std::shared_ptr<RegressionOutputTransformer> outputTransformer,
                              Forests forests, BoosterParameters boosterParameters, const Sample& trainingSample,
                              Stages stages, const CategoricalLevels& levels, OutputLabels outputLabels);
  // The loader of stored version 1 to 5 (1 and 2 are refused as deprecated).
  static SomeFunction* loadVersionX(vex::qx::IFile* stream, int version);

  CategoricalLevels restoreCategoricalLevels() const;
  // The labels of an output joined by ", ", and their numeric values when every label is a
  // number (else empty).
  std::pair<std::string, linalg::Vector> describeOutputLabels(int64_t output) const;

  // SomeFunction.
  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override;
  int64_t sizeX() const override { return inputsCount_; }
  int64_t sizeF() const override;
  // The gradient is NaN (the model is piecewise constant); false, with NaN outputs, when
  // a categorical input holds none of its levels.
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
            GradientOutputOrder order) const override;
  // Blocks of points through each tree in turn (the trees stay in the cache); every point
  // gets the bits of calc, on any number of workers.
  bool calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                 int64_t incF) const override;
  void save(vex::qx::IFile* stream) const override;
  SomeFunction* clone() const override;
  std::string writeHRF(HRFWriter& writer) const override;

  std::unique_ptr<GeneralModelParameters> createParametersCollection() const override;
  void exportModel(AlienCodeGenerator& generator) const override;

  // Served for the probabilistic wrapper.
  int64_t sizeP(int64_t) const { return classesCount(); }
  int64_t totalSizeP() const { return classesCount(); }
  std::map<int64_t, std::string> getOutputEncoding(int64_t output) const;
  void estimateProbabilities(int64_t output, const double* x, int64_t incx, double* p, int64_t incp, double* dp,
                             int64_t lddp, GradientOutputOrder order) const;
  void estimateProbabilities(const double* x, int64_t incx, double* p, int64_t incp, double* dp, int64_t lddp,
                             GradientOutputOrder order) const {
    estimateProbabilities(0, x, incx, p, incp, dp, lddp, order);
  }

  // Shapley contributions of the raw outputs at x (TreeContributions.cpp): one row per
  // forest, sizeX + 1 columns (the bias last), or (sizeX + 1)^2 with interactions; with an
  // encoder, x holds the encoder's inputs and the columns are the encoder's. Labels of two
  // classes from one forest get a row per class: the first class's log-odds (the negated
  // margin), then the second's (the margin).
  linalg::Matrix predictContributions(const linalg::Vector& x, bool approximate, bool interactions, uint64_t treeLimit,
                                      const InputsEncodingWrapper* encoder) const;

  int64_t classesCount() const;
  const Forests& forests() const { return forests_; }
  const std::shared_ptr<RegressionOutputTransformer>& outputTransformer() const { return outputTransformer_; }
  const Sample& trainingSample() const { return trainingSample_; }
  const BoosterParameters& boosterParameters() const { return boosterParameters_; }
  const Stages& trainingStages() const { return trainingStages_; }
  const linalg::IndexVector& featureInputs() const { return featureInputs_; }
  const linalg::Vector& featureReferences() const { return featureReferences_; }
  const std::map<int64_t, std::set<float>>& acceptedLevels() const { return acceptedLevels_; }
  const OutputLabels& outputLabels() const { return outputLabels_; }
  Objective objective() const { return static_cast<Objective>(objectiveKind_); }
  int64_t featuresCount() const { return acceptedLevels_.empty() ? inputsCount_ : featureInputs_.size; }

  // Whether every categorical input of x holds one of its levels or NaN.
  bool acceptsLevels(const double* x, int64_t incX) const;
  // The feature vector of x (only with categorical inputs).
  void encodeFeatures(const double* x, int64_t incX, double* z) const;

 private:
  // The raw outputs at x into raw (stride incRaw); features decoded when needed.
  void rawOutputs(const double* x, int64_t incX, double* raw, int64_t incRaw) const;
  // Class indices of the outputs with numeric labels replaced by those labels (NaN for an
  // index without one).
  void labelOutputs(double* f, int64_t incF) const;

  Forests forests_;
  std::shared_ptr<RegressionOutputTransformer> outputTransformer_;
  int64_t inputsCount_;
  Sample trainingSample_;
  BoosterParameters boosterParameters_;
  Stages trainingStages_;
  linalg::IndexVector featureInputs_;
  linalg::Vector featureReferences_;
  std::map<int64_t, std::set<float>> acceptedLevels_;
  int objectiveKind_ = 0;
  OutputLabels outputLabels_;
  std::map<int64_t, std::vector<double>> outputValues_;
};

}  // namespace GBRT
}  // namespace model
}  // namespace k4core
}  // namespace qv
