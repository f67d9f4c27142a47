#pragma once
// The mixture of approximators: a model that covers its input space with clusters, each a
// centre and a covariance in a normalized space with a local model of its own. At a point
// every cluster gets a weight from the Mahalanobis distance of the point to its centre,
// and the local models of the clusters with a weight are blended with those weights.
//
// Optional companions: an inputs-encoding model (the clusters then live in the encoded
// space), a low-fidelity model of the same outputs (its outputs may join the point the
// clusters measure, be appended to the local models' inputs, or be the base the mixture
// corrects) and the smoothed copy of that low-fidelity model, which replaces it as the
// base.
//
// A mixture is immutable and is made only by instantiate, which gives it exactly the
// smoothing and error-predictor interfaces its parts support; clones, smoothed copies,
// copies without estimates and loaded models are all new objects made there, sharing the
// parts that did not change.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/Sample.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/statistics/StatisticsType.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class StdDataNormalizer;

class MixtureOfApproximators {
 public:
  // The stored values of the enumerations are these integers.
  enum ModelType : uint32_t {
    Probability = 0,  // weight of a cluster: its coefficient times exp(-d^2)
    Sigmoid = 1,      // a tanh step between two chi-squared quantiles of d^2
  };
  enum CovarianceType : uint32_t { FullCovariance = 0, LowerFactor = 1, UpperFactor = 2 };
  // Bits of the use of the low-fidelity model.
  enum LowFidelityUsageFlags : uint32_t {
    Auto = 0,
    Forward = 1,           // its outputs are appended to every local model's inputs
    Boost = 2,             // it is the base of the result, which the clusters correct
    IgnoreClustering = 4,  // its outputs are left out of the point the clusters measure
  };
  // The parameter of one cluster at assembly: a weight (Probability) or two confidence
  // values (Sigmoid).
  union ModelBasedParameters {
    double weight;
    double confidence[2];
  };

  // The assembly of a mixture, one part after another. Every model handed in is cloned;
  // a failed call leaves the factory as it was, but for setInputNormalization.
  virtual ~MixtureOfApproximators();
  // The low-fidelity model (null: none) and the bits of its use.
  virtual void setLowFidelityApproximator(const SomeFunction* model, unsigned int usage) = 0;
  // The inputs-encoding model (null: none); it must be an InputsEncodingWrapper when the
  // mixture is created.
  virtual void setInputsEncodingModel(const SomeFunction* model) = 0;
  // The normalization of the cluster test point (its dimension is the vectors' length);
  // the active clusters appended before must fit it. A normalization that cannot be made
  // keeps the previous one; clusters that do not fit keep the new one.
  virtual void setInputNormalization(const linalg::Vector& mean, const linalg::Vector& deviation) = 0;
  // One more cluster: its local model, centre in the normalized space, covariance as a
  // full matrix or a Cholesky factor, and its weight (Probability) or confidence values
  // (Sigmoid).
  virtual void appendCluster(const SomeFunction* model, const linalg::Vector& mean, const linalg::Matrix& covariance,
                             CovarianceType type, const ModelBasedParameters& parameters) = 0;
  // Progress of a filtering: the number of active clusters and a message; false stops.
  using FilteringCallback = std::function<bool(uint64_t, const std::string&)>;
  // Moves the clusters that do not pay their way on the sample to the disabled ones,
  // starting again from all clusters, and returns the number left active. The error of a
  // model is the aggregation statistic over the outputs of the error statistic of each
  // output; threshold is the factor on the full mixture's error a removal may reach (not
  // positive or not finite: the statistic's default). The baseline the mixture is
  // compared with (and falls back on) is the low-fidelity model or a constant model of
  // the sample. The callback may be empty.
  virtual uint64_t filterApproximators(const Sample& sample, FilteringCallback callback, double threshold,
                                       statistics::StatisticsType errorStatistic,
                                       statistics::StatisticsType aggregationStatistic) = 0;
  // A new mixture of the parts given so far, validated; owned by the caller.
  virtual SomeFunction* createModel() const = 0;

  // A new factory for mixtures of the weight kind; owned by the caller.
  static MixtureOfApproximators* create(ModelType type);
  // A new model, owned by the caller, in which every mixture reached through the layers
  // of model (output transformations, inputs encodings, concatenations, punctured balls,
  // input limits, output clipping, input projections, per-class models) is filtered as
  // filterApproximators does, on the sample carried into its own inputs and outputs, and
  // every layer is rebuilt around it; null when no mixture was reached or no class has a
  // point. A mixture reached directly always gives a new model. The sample, when it has
  // points, must fit the model's sizes.
  static SomeFunction* filter(const SomeFunction* model, const Sample& sample, FilteringCallback callback,
                              double threshold, statistics::StatisticsType errorStatistic,
                              statistics::StatisticsType aggregationStatistic);
};

class MixtureOfApproximatorsImpl : public SomeFunction, public AlienableFunction {
 public:
  using ModelType = MixtureOfApproximators::ModelType;

  struct Cluster {
    std::shared_ptr<SomeFunction> model;
    // Centre in the normalized cluster-test-point space.
    linalg::Vector mean;
    // Lower Cholesky factor L of the covariance (Sigma = L L^T).
    linalg::Matrix covarianceFactor;
    // Probability: [0] the coefficient weight / ((2 pi)^(n/2) prod diag L). Sigmoid: the
    // chi-squared quantiles q1 and q2 of the two confidence values.
    double weightParameters[2] = {0.0, 0.0};
  };
  using Clusters = std::vector<Cluster>;

  // What the mixture's accuracy estimates are called; empty name without estimates.
  struct ErrorPredictor {
    std::string name;
    std::string description;
    unsigned int flags = 0;
    // Fills the record from the contributing models of parent: true when every one has a
    // single error predictor and all share one name.
    bool initialize(const MixtureOfApproximatorsImpl* parent);
  };

  explicit MixtureOfApproximatorsImpl(ModelType type);
  MixtureOfApproximatorsImpl(const MixtureOfApproximatorsImpl&);
  MixtureOfApproximatorsImpl& operator=(const MixtureOfApproximatorsImpl&) = delete;
  ~MixtureOfApproximatorsImpl() override;

  // The finished mixture of the parts (null pointers for absent ones), inside the
  // wrappers its parts call for; owned by the caller. An encoding model must be an
  // InputsEncodingWrapper.
  static MixtureOfApproximatorsImpl* instantiate(const ModelType& type,
                                                 const std::shared_ptr<SomeFunction>& inputsEncodingModel,
                                                 const std::shared_ptr<StdDataNormalizer>& inputNormalizer,
                                                 const Clusters& clusters, const Clusters& disabledClusters,
                                                 const bool& withErrorPredictor,
                                                 const std::shared_ptr<SomeFunction>& lowFidelityModel,
                                                 const std::shared_ptr<SomeFunction>& smoothedLowFidelityModel,
                                                 const unsigned int& lowFidelityUsage);
  // Reads a stored mixture of layout version 1 to 4 behind its object header.
  static SomeFunction* loadVersionX(vex::qx::IFile* file, int version);

  // SomeFunction.
  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override;
  int64_t sizeX() const override;
  int64_t sizeF() const override;
  bool calc(const double* x, int64_t ldx, double* f, int64_t ldf, double* dfdx, int64_t lddf,
            GradientOutputOrder order) const override;
  // The values of calc at every point, the points in blocks: the weights and local inputs
  // of a block first, then each cluster's model over the block's points that weigh it.
  bool calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                 int64_t incF) const override;
  void save(vex::qx::IFile* file) const override;
  SomeFunction* clone() const override;
  std::string writeHRF(HRFWriter& writer) const override;
  // The routines of the cluster weights and of the Mahalanobis distance the mixture's
  // routine calls; each returns its name.
  std::string writeWeightsCalculationToHRF(HRFWriter& writer) const;
  std::string writeMahalanobiseDistanceCalculationToHRF(HRFWriter& writer) const;
  std::string writeDistanceDifferenceCalculationToHRF(HRFWriter& writer) const;
  // The C# class of the mixture, and the weight and distance methods it calls (each
  // returns the text calling it).
  void exportModel(AlienCodeGenerator& generator) const override;
  std::string exportWeightsCalculation(AlienCodeGenerator& generator) const;
  std::string exportMahalanobisDistance(AlienCodeGenerator& generator) const;
  std::string exportDistanceDifference(AlienCodeGenerator& generator) const;

  // Raise on a broken invariant: InvalidProblem for the model, WrongArgumentException for
  // a cluster (index is its position, active clusters first).
  void validate() const;
  void validateSingleCluster(uint64_t index, const Cluster& cluster) const;

  // The weights of the active clusters at the cluster test point z (N values at stride
  // incZ) into w (K values at stride incW) and, when W is not empty, their gradients by
  // the mixture's inputs into the K x n matrix W; D is the F-major gradient of the
  // low-fidelity outputs when they are part of z, else empty.
  void calculateWeights(const double* z, int64_t incZ, double* w, int64_t incW, linalg::Matrix& W,
                        const linalg::Matrix& D) const;
  // The squared Mahalanobis distance of point to a cluster; Sigma^-1 (point - mean) into
  // g (stride incG) when g is given.
  static double squaredMahalanobisDistance(const double* point, const linalg::Vector& mean, const linalg::Matrix& L,
                                           double* g, int64_t incG);
  // Below this total the sigmoid weights 0.5 (tanh(u) + 1) keep too few digits to be shared
  // out, and their shares come from logSigmoidWeight instead.
  static constexpr double kFaintSigmoidTotal = 0.0625;
  // The logarithm of the sigmoid weight 0.5 (tanh(u) + 1) = 1 / (1 + exp(-2 u)), accurate
  // far into its tail.
  static double logSigmoidWeight(double u) { return std::min(2.0 * u, 0.0) - std::log1p(std::exp(-std::abs(2.0 * u))); }
  // The Probability weights where no cluster's weight has a finite logarithm (the point
  // at an infinite distance from every cluster): the coefficients scaled to sum 1.
  linalg::Vector extrapolationWeights() const;

  // Accuracy estimates in the layout of calc.
  void errorPrediction(const double* x, int64_t ldx, double* ae, int64_t ldae, double* dae, int64_t lddae,
                       GradientOutputOrder order) const;
  const std::string& errorPredictorName() const { return errorPredictor_.name; }
  const std::string& errorPredictorDescription() const { return errorPredictor_.description; }
  int errorPredictorFlags() const { return static_cast<int>(errorPredictor_.flags); }
  SomeFunction* removeErrorPrediction() const;

  // Smoothing: a copy with smoothed parts (null when nothing can be smoothed), whether
  // some part is smoothed, and a copy without the smoothing interface.
  SomeFunction* createSmoothClone(const linalg::Matrix& factors, bool outputMajor) const;
  bool isSmoothed() const;
  SomeFunction* stripSmoothingInterface() const;

  ModelType modelType() const { return modelType_; }
  const std::shared_ptr<StdDataNormalizer>& inputNormalizer() const { return inputNormalizer_; }
  const Clusters& clusters() const { return clusters_; }
  const Clusters& disabledClusters() const { return disabledClusters_; }
  const std::map<int64_t, int64_t>& unencodedInputs() const { return unencodedInputs_; }
  const std::shared_ptr<SomeFunction>& lowFidelityModel() const { return lowFidelityModel_; }
  const std::shared_ptr<SomeFunction>& inputsEncodingModel() const { return inputsEncodingModel_; }
  const std::shared_ptr<SomeFunction>& smoothedLowFidelityModel() const { return smoothedLowFidelityModel_; }
  unsigned int lowFidelityUsage() const { return lowFidelityUsage_; }

 protected:
  bool hasFlag(unsigned int bit) const { return (lowFidelityUsage_ & bit) != 0; }
  bool boosting() const { return lowFidelityModel_ && hasFlag(MixtureOfApproximators::Boost); }
  // Whether the low-fidelity outputs join the cluster test point and the local input.
  bool lowFidelityInTestPoint() const {
    return lowFidelityModel_ && !hasFlag(MixtureOfApproximators::IgnoreClustering);
  }
  bool lowFidelityForward() const { return lowFidelityModel_ && hasFlag(MixtureOfApproximators::Forward); }
  int64_t lowFidelitySize() const;
  // calcBatch on count points of one block, from one worker; false when some point failed.
  bool calcBlock(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF, int64_t incF) const;
  void completeWeightsGradient(const double* w, int64_t incW, double total, const double* s, linalg::Matrix& G,
                               linalg::Matrix& W, const linalg::Matrix& D) const;
  // The steps of calculateWeights after the distances: the weights from the squared
  // distances d2 of the point to the K active clusters and, when W is not empty, their
  // gradients from G, whose K rows of n-hat values hold Sigma_k^-1 (z-hat - mean_k); zh is
  // the normalized point (stride incZh), from which the faded weights take their shares.
  void weightsFromDistances(const double* d2, const double* zh, int64_t incZh, double* w, int64_t incW, double* G,
                            linalg::Matrix& W, const linalg::Matrix& D) const;
  // Far from the clusters, the differences d2_k - d2_r of the squared distances of the
  // normalized point zh to cluster k and to cluster r into difference (K values) and, when
  // G is given, the differences Sigma_k^-1 (zh - mean_k) - ur into its rows, ur being
  // Sigma_r^-1 (zh - mean_r): both from the differences of the means and of the factors,
  // without the cancellation of the large distances themselves.
  void distanceDifferences(const double* zh, int64_t incZh, int64_t r, double* difference, const double* ur,
                           double* G) const;
  // The squared distances of count normalized points (component i of point p at
  // zh[i * ldZ + p], ldZ a multiple of four at least count) to the active clusters, point
  // p's K of them at d2 + p * K: four points at a time, each with the bits of
  // squaredMahalanobisDistance.
  void blockDistances(int64_t count, const double* zh, int64_t ldZ, double* d2) const;

  // The mixture's parts; the factory fills them.

  ModelType modelType_;
  std::shared_ptr<StdDataNormalizer> inputNormalizer_;
  Clusters clusters_;
  Clusters disabledClusters_;
  ErrorPredictor errorPredictor_;
  std::map<int64_t, int64_t> unencodedInputs_;
  std::shared_ptr<SomeFunction> lowFidelityModel_;
  std::shared_ptr<SomeFunction> inputsEncodingModel_;
  std::shared_ptr<SomeFunction> smoothedLowFidelityModel_;
  unsigned int lowFidelityUsage_ = 0;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
