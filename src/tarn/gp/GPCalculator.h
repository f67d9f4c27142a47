#pragma once
// The trained state of a Gaussian-process regression model with any number of outputs,
// held in normalized units: the training points and outputs, the covariance kind and its
// hyper-parameters, the posterior weights, and the optional parts that change each
// output's prior covariance (a polynomial trend, static smoothing, known noise variances
// of the training outputs with a model of that noise, an extra per-output regularization).
//
// The calculator computes its posterior weights, evaluates the posterior mean and its
// gradient, predicts its errors (the posterior standard deviation) with their gradients,
// gives closed-form leave-one-out errors, takes static smoothing, splits itself by
// outputs, refits itself to new data and is stored in a versioned form read through
// ObjectLoader<GPCalculator>. It is also the base of the other Gaussian-process
// calculators and of the trainers, which fill its public fields.
//
// Sizes: n training points (rows of trainPoints); d used inputs and m used outputs (the
// normalizers' used counts); D and M the full input and output counts; r trend regressors.
//
// Copies share everything: the shared pointers (the error-prediction mutex among them) and
// the storage of every matrix and vector. Evaluation is const and may run on several
// threads at once; the one lazy write, the initialization of error prediction, holds the
// mutex. Mutating operations must not overlap evaluation of the same object. Refitting
// (calculateTrainTrendRegressors into its cache, calculatePosteriorAlpha, error
// prediction) writes new storage, so a refitted copy leaves its source as it was, also
// while another thread evaluates the source.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/model/Sample.h"
#include "tarn/model/SavableObject.h"
#include "tarn/model/SomeFunction.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vex {
namespace qx {
struct IFile;
}  // namespace qx
}  // namespace vex

namespace qv {
namespace k4core {
namespace model {

class StdDataNormalizer;
class HRFWriter;
class AlienCodeGenerator;

namespace GP {

class CovarianceCalculator;
class CovarianceExpARDCalculator;
class PackingCache;
struct PointEvaluation;

class GPCalculator : public SavableObject {
 public:
  enum CovarianceFunctionType : int32_t { Wlp = 0, Mahalanobis = 1, Additive = 2, Periodic = 3 };

  // Bits of flags. Neither is stored with the calculator: a loaded copy exports at full
  // precision (a record of version 9 brings its reduced-precision mark back), and the
  // function's record tells whether it estimates errors.
  static constexpr uint32_t kFlagSinglePrecisionWeights = 1;
  static constexpr uint32_t kFlagErrorPredictionStripped = 2;

  // The trained hyper-parameters. Magnitudes and variances are logarithms of standard
  // deviations: the value used is exp(2 v), minus infinity meaning 0. Copies share the
  // vectors' storage.
  struct CovarianceFunctionParameters {
    // Handed to the covariance calculator: for Wlp, Additive and Periodic one log weight
    // per used input; for Mahalanobis the entries of its factor.
    linalg::Vector inputwiseParameters;
    // Per used output, sigma2_k = exp(2 v_k).
    linalg::Vector logCovarianceMagnitude;
    // Per used output, tau2_k = exp(2 v_k); empty without a trend.
    linalg::Vector logTrendMagnitude;
    // The nugget variance exp(2 v) on every diagonal element, shared by all outputs.
    double logNoiseStd;
    // The optional hyper-parameters of the kinds.
    double power;                                  // Wlp and Additive
    linalg::IndexVector interactionCardinalities;  // Additive
    linalg::Vector logInteractionMagnitudes;       // Additive
    // With known noise: the variance exp(2 v) of points whose known variance is NaN.
    double logUnknownNoiseStd;
    linalg::Vector frequencies;  // Periodic

    CovarianceFunctionParameters();

    // The stored record of the given version (1: the first four fields; 2: those and the
    // kind's own). A version other than 1 or 2 is refused before anything moves; a kind
    // outside 0..3 after the first four fields.
    void raw_save(CovarianceFunctionType type, vex::qx::IFile* file, int version) const;
    void raw_load(CovarianceFunctionType type, vex::qx::IFile* file, int version);
  };

  // ---- state --------------------------------------------------------------------
  CovarianceFunctionType covarianceFunctionType;
  std::shared_ptr<std::recursive_mutex> errorPredictionMutex;
  // Trend regressors over user-scale inputs (D inputs, r outputs); null: no trend.
  std::shared_ptr<SomeFunction> trendFunction;
  std::shared_ptr<StdDataNormalizer> inputNormalizer;
  std::shared_ptr<StdDataNormalizer> outputNormalizer;
  CovarianceFunctionParameters covarianceParameters;
  // Lower Cholesky factors (n x n, zero above the diagonal) of the outputs' prior
  // covariances; entries share one factor when the outputs share one covariance. Empty
  // until error prediction is initialized.
  std::vector<linalg::Matrix> posteriorL;
  // n x m: column k solves K_k alpha_k = y_k.
  linalg::Matrix posteriorAlpha;
  // n x d normalized training inputs, one point per row.
  linalg::Matrix trainPoints;
  double negativeLogLikelihood;
  double trendCovarianceScale;
  // n x r: the trend at the de-normalized training points; empty without a trend.
  linalg::Matrix trainTrendRegressors;
  // m x n known noise variances of the normalized outputs (NaN: not given); or empty.
  linalg::Matrix knownNoiseVariance;
  // Log noise variances over user-scale inputs, one output per used output; set only
  // together with knownNoiseVariance.
  std::shared_ptr<SomeFunction> noiseModel;
  // Derived: rowwiseNanMax(knownNoiseVariance).
  linalg::Vector maxKnownNoiseVariance;
  // m x n normalized training outputs, one output per row.
  linalg::Matrix trainValues;
  // Extra diagonal variance per output; empty: 0 for all.
  linalg::Vector outputwiseRegularization;
  // The smoothing share s_k per output; empty: no smoothing.
  linalg::Vector smoothingMagnitude;
  double smoothingCovarianceScale;
  uint32_t flags;
  // Derived, never stored: the evaluation kernels' last packing of the training points.
  // Every calculator has its own (a copy starts without one); it serves only while the
  // training points and the covariance factor in use are the ones it was made from.
  std::shared_ptr<PackingCache> packingCache;

  // ---- construction ----------------------------------------------------------------
  // An untrained calculator of the kind: no normalizers, empty matrices, default
  // parameters, a new mutex.
  explicit GPCalculator(CovarianceFunctionType type);
  // Shares every field with the source, the mutex included. The source's mutex is held
  // while the fields are read, so a copy never sees a half-published error prediction.
  GPCalculator(const GPCalculator& source);
  GPCalculator& operator=(const GPCalculator&) = delete;
  ~GPCalculator() override;

  // ---- virtual operations ---------------------------------------------------------
  // The current stored record.
  void save(vex::qx::IFile* file) const override;
  // Computes posteriorL under the mutex; see GPCalculatorErrors.cpp.
  virtual void initializeErrorPrediction();
  // A copy without error-prediction data that never offers error prediction.
  virtual GPCalculator* cloneWithoutErrorPrediction() const;
  // Generated code of the model: the C99 or Octave routine (GPCalculatorCode.cpp) and the
  // C# class (GPCalculatorCSharp.cpp).
  virtual std::string writeHRF(HRFWriter& writer) const;
  // The packed Cholesky factors as one shared matrix constant; returns its name.
  virtual std::string writePosteriorL(HRFWriter& writer, const std::string& name) const;
  // A C routine calling the named one (outputCount outputs) that keeps the gradient of the
  // used inputs only; the name itself when every input is used.
  virtual std::string writeHRFRemapDerivative(HRFWriter& writer, const std::string& routineName,
                                              int64_t outputCount) const;
  // The accuracy-estimate block of the C routine: normalized error variances and their
  // gradients, then their conversion into estimates in output units.
  virtual std::string writeHRFModelError(HRFWriter& writer, const std::string& noiseName,
                                         const std::string& covarianceName, const std::string& trainTrendRegressorsName,
                                         const std::string& trainPointsName, const std::string& posteriorLName) const;
  virtual std::string writeHRFErrorOutput(HRFWriter& writer) const;
  // The C block of the normalized values' gradient for the weighted L_p covariance, in the
  // order of the library's evaluation (normalizedGradF, X-major).
  std::string writeWlpValueGradient(HRFWriter& writer, const CovarianceExpARDCalculator& wlp,
                                    const std::string& covarianceName, const std::string& tp, const std::string& pa,
                                    const std::string& ttr) const;
  virtual void exportModel(AlienCodeGenerator& generator) const;
  // Pieces of the C# class: the data and first locals, Calc, CalcAE with its accuracy
  // denormalization, the per-output prior factor methods and the gradient remapping of
  // inner components.
  virtual std::string exportModelFields(AlienCodeGenerator& generator) const;
  // wlp: the weighted L_p covariance whose rows give the library's values (null otherwise),
  // whose values' gradient the code then computes in the library's order.
  virtual void exportModelCalc(AlienCodeGenerator& generator, const std::string& covarianceMethod,
                               const std::string& trendMethod, const std::string& preamble,
                               const CovarianceExpARDCalculator* wlp) const;
  // The C# statements of the normalized values' gradient for the weighted L_p covariance
  // into target (m x d), in the order of the library's evaluation.
  std::string exportWlpValueGradient(AlienCodeGenerator& generator, const CovarianceExpARDCalculator& wlp,
                                     const std::string& covarianceMethod, const std::string& target) const;
  virtual void exportModelAE(AlienCodeGenerator& generator, const std::string& covarianceMethod,
                             const std::string& trendMethod, const std::string& preamble) const;
  virtual std::string exportModelDenormalizeAE(AlienCodeGenerator& generator) const;
  virtual std::string exportModelPrioriCovarianceSqrt(AlienCodeGenerator& generator, int64_t k,
                                                      const std::string& covarianceMethod,
                                                      const std::string& trendMethod,
                                                      const std::string& preamble) const;
  virtual std::string exportModelRemapDerivative(AlienCodeGenerator& generator, const std::string& className,
                                                 int64_t outputCount) const;
  // Recomputes posteriorAlpha from the current state into new storage, one factorization
  // for all outputs when they share their prior covariance; a failed factorization leaves
  // the previous weights.
  virtual void calculatePosteriorAlpha();
  // The posterior mean and its gradient at a user-scale point (full input vector at
  // stride incX) into f (stride incF) and dF (leading dimension ldDF, layout order); f
  // and dF may be null.
  virtual void doCalcValue(const double* x, int64_t incX, double* f, int64_t incF, double* dF, int64_t ldDF,
                           GradientOutputOrder order, const CovarianceCalculator* covariance,
                           const SomeFunction* trend) const;
  // The accuracy estimates (standard deviations in output units) and their gradients.
  virtual void doCalcError(const double* x, int64_t incX, double* f, int64_t incF, double* dF, int64_t ldDF,
                           GradientOutputOrder order, const CovarianceCalculator* covariance,
                           const SomeFunction* trend) const;
  // A new covariance calculator of this kind over the given parameters, owned by the caller.
  virtual CovarianceCalculator* createCovarianceCalculator(const CovarianceFunctionParameters& parameters) const;
  // The covariance calculator of a kind over the parameters and d used inputs (an additive
  // kind over fewer than two inputs is the weighted L_p one), owned by the caller; a kind
  // outside the enumeration: UnknownEnumerator "covariance function".
  static CovarianceCalculator* makeCovarianceCalculator(CovarianceFunctionType type, int64_t usedInputs,
                                                        const CovarianceFunctionParameters& parameters);
  // Checks readiness and arguments; handles the model without used outputs (then false).
  virtual bool beginErrorCalculation(const double* x, int64_t incX, double* f, int64_t incF, double* dF, int64_t ldDF,
                                     GradientOutputOrder order) const;
  // Normalized error variances (m) and, when gradient is m x d, their gradients by the
  // normalized used inputs.
  virtual void calculateNormalizedErrors(const double* x, int64_t incX, linalg::Vector& errors,
                                         linalg::Matrix& gradient, const CovarianceCalculator* covariance,
                                         const SomeFunction* trend) const;
  // Normalized variances to standard deviations in output units (full output count).
  virtual void denormalizeErrors(const linalg::Vector& errors, const linalg::Matrix& gradient, double* f, int64_t incF,
                                 double* dF, int64_t ldDF, GradientOutputOrder order) const;
  // A smoothed copy (factors output-major), or null without training outputs.
  virtual GPCalculator* createSmoothClone(const linalg::Matrix& factors) const;
  // A copy that cannot be smoothed again, or null.
  virtual GPCalculator* stripSmoothingInterface() const;
  // Smooths target (usually a fresh copy of this calculator) with the factors.
  virtual void applySmoothing(const linalg::Matrix& factors, GPCalculator* target) const;
  virtual void updateOutputwiseRegularization();
  // Turns the held copy into one without training outputs; null when its trend cannot be
  // stripped. The result is owned by the caller.
  virtual GPCalculator* removeSmoothingData(std::unique_ptr<GPCalculator> holder) const;
  // A calculator of the listed full output indices (duplicates allowed).
  virtual GPCalculator* splitOutputs(const std::vector<int64_t>& outputs) const;
  // The training sample in user units.
  virtual Sample trainingSampleData() const;
  // The same hyper-parameters refitted to new data and, where given, new normalizers.
  virtual GPCalculator* rebind(const linalg::Matrix& x, const linalg::Matrix& y, bool withErrorPrediction,
                               const std::shared_ptr<StdDataNormalizer>& newInputNormalizer,
                               const std::shared_ptr<StdDataNormalizer>& newOutputNormalizer) const;

  // ---- evaluation -------------------------------------------------------------------
  // Declares the calculator's state final, as for a calculator loaded from its record that
  // only its model function holds: its point calls then make their set-up (the covariance
  // calculator, the packed training points) at the first call and keep it, instead of
  // making it and checking the training points against it at every call. Nothing may
  // change a sealed calculator's state afterwards, except that its error prediction may
  // still be initialized; a copy is not sealed. Results keep their bits.
  void seal() { sealed_ = true; }
  bool isSealed() const { return sealed_; }
  // doCalcValue with a covariance calculator of the own parameters and the own trend.
  void calcValue(const double* x, int64_t incX, double* f, int64_t incF, double* dF, int64_t ldDF,
                 GradientOutputOrder order) const;
  // doCalcError likewise.
  void calcError(const double* x, int64_t incX, double* f, int64_t incF, double* dF, int64_t ldDF,
                 GradientOutputOrder order) const;

  // Values (f) and accuracy estimates (e) at count user-scale points, either output null:
  // point p at x + p * ldX with its components at stride incX, its values at f + p * ldF
  // (stride incF) and its estimates at e + p * ldE (stride incE). One set-up serves the
  // batch and the points spread over the worker pool; each point gets the results of
  // calcValue and calcError, the same bits for any worker count.
  virtual void calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                         int64_t incF, double* e, int64_t ldE, int64_t incE) const;

  // Per-point terms; x is a user-scale point. Each self gradient is half the derivative of
  // its self value. Cross gradients: one training point per row (rowwise, n x d) or per
  // column (d x n). Empty outputs are skipped; selfValue may be null.
  void calculateCovarianceTerms(const CovarianceCalculator& covariance, const double* x, int64_t incX,
                                double* selfValue, linalg::Vector& selfGradient, linalg::Vector& cross,
                                linalg::Matrix& crossGradient, bool rowwise) const;
  void calculateSmoothingTerms(const double* x, int64_t incX, double* selfValue, linalg::Vector& selfGradient,
                               linalg::Vector& cross, linalg::Matrix& crossGradient, bool rowwise) const;
  void calculateTrendTerms(const SomeFunction* trend, const double* x, int64_t incX, double* selfValue,
                           linalg::Vector& selfGradient, linalg::Vector& cross, linalg::Matrix& crossGradient,
                           bool rowwise) const;
  // Far from the data the trend's cross terms, or their weighted sum before the output's
  // scaling, overflow: to infinities of both signs whose sum is not a number, or to an
  // infinity where the value itself is finite. For each output whose value f (user units,
  // at x) is NaN or infinite while no input is NaN, the value again with the trend summed
  // first over the training points (its coefficients against the weights) and then taken
  // at x, every term and the output's mean and deviation held as wide products: the
  // model's finite value, or the infinity of its leading terms where it overflows. An
  // infinity stays where that sum is not a number. Finite values keep their bits.
  void mendTrendValues(const CovarianceCalculator* covariance, const double* x, int64_t incX, double* f,
                       int64_t incF) const;
  // The dot product of two strided vectors as a chunked mean of products.
  static double parallelDot(int64_t n, const double* a, int64_t strideA, const double* b, int64_t strideB);
  // Evaluates a noise model at a user-scale point; gradient columns of used inputs only.
  void evaluateNoiseModel(const SomeFunction& model, const double* x, int64_t incX, double* logNoise,
                          int64_t incLogNoise, double* noiseGradient, int64_t ldNoiseGradient,
                          GradientOutputOrder order) const;

  // ---- prior covariance ----------------------------------------------------------
  // K = w_k B + v_k T with a trend in parameters (K already n x n), else K = B.
  void buildOutputCovariance(int64_t k, const CovarianceFunctionParameters& parameters, const linalg::Matrix& B,
                             const linalg::Matrix& T, linalg::Matrix& K) const;
  // The smoothing mixture, the known noise and the regularization diagonal of output k;
  // parameters null: the own ones.
  void regularizeOutputCovariance(int64_t k, const linalg::Matrix& S, linalg::Matrix& K,
                                  const CovarianceFunctionParameters* parameters) const;
  void calculateTrendCovariance(linalg::Matrix& T) const;
  void calculateSmoothingCovariance(linalg::Matrix& S) const;
  // R becomes a new n x r matrix (never written in place).
  void calculateTrainTrendRegressors(linalg::Matrix& R) const;
  // The log standard deviation of a diagonal regularization that keeps the outputs'
  // covariance matrices within the condition bound max(maxCondition, 1.01): a matrix of
  // extreme eigenvalues lo and hi above it gets (hi - bound lo) / (bound - 1), which
  // brings its condition number to the bound. kernel, when given, is the parameters'
  // kernel matrix at the training points (n x n), already built by the caller.
  double estimateRegularization(double maxCondition, const CovarianceFunctionParameters& parameters, linalg::Matrix T,
                                const linalg::Matrix* kernel = nullptr) const;
  // Mixes output k's covariance K (p x q) between point sets A and B with the smoothing
  // covariance.
  void applySmoothingToCovariance(int64_t k, const linalg::Matrix& A, const linalg::Matrix& B, linalg::Matrix& K) const;

  // ---- leave-one-out errors ---------------------------------------------------------
  // Per full output (error, points used); per used output the values (residual + y) in
  // user units, see GPCalculatorLeaveOneOut.cpp.
  std::vector<std::pair<double, int64_t>> estimateLOOCV(bool withNoise, const Sample* sample,
                                                        std::vector<linalg::Vector>* looValues) const;

  // ---- predicates and derived quantities --------------------------------------------
  int64_t usedInputs() const;
  int64_t usedOutputs() const;
  // Every output has an accuracy estimate: the output normalizer keeps each of them. An
  // output constant in the training sample is left out of the process, and its estimate
  // would be NaN.
  bool estimatesEveryOutput() const;
  bool hasOutputwiseCovariance() const;
  bool hasSharedCovariance() const;
  bool hasKnownNoise(int64_t k) const;
  // Both normalizers, m equal to the columns of posteriorAlpha, and factors when m > 0.
  // Tested under the error-prediction mutex.
  bool isErrorPredictionReady() const;
  bool hasFlags(uint32_t mask) const { return (flags & mask) != 0; }
  // (1 - s_k) exp(2 logNoiseStd) + outputwiseRegularization_k; parameters null: own.
  double covarianceRegularization(int64_t k, const CovarianceFunctionParameters* parameters) const;
  double smoothingShare(int64_t k) const;

  // ---- storage -------------------------------------------------------------------
  // The rest of a record of the given version (1..8), the signature consumed.
  static GPCalculator* loadVersionX(vex::qx::IFile* file, int version);
  // The older smoothed wrapper: the inner record, then a vector and a double discarded.
  static GPCalculator* loadSmoothVersion1(vex::qx::IFile* file);

 protected:
  GPCalculator(const GPCalculator& source, std::unique_lock<std::recursive_mutex> sourceLock);
  // The kept set-up of a sealed calculator, made at the first call; null unless sealed.
  const PointEvaluation* sealedEvaluation() const;
  // Validates a loaded or assembled record against itself; raises IOStreamReadError.
  void validateLoadedState() const;
  // The readiness test without taking the mutex.
  bool errorPredictionReadyUnlocked() const;

 private:
  bool sealed_ = false;
  mutable std::once_flag pointEvaluationMade_;
  mutable std::shared_ptr<const PointEvaluation> pointEvaluation_;
};

// Per row the largest entry that is not NaN (never below 0), NaN for a row of NaN only;
// empty for a matrix without rows or columns.
linalg::Vector rowwiseNanMax(const linalg::Matrix& m);

// prefix + "double " + name + "[n]" + " = {v0, v1, ...}" (" = {}" for n = 0) + ";\n", the
// values as C literals.
std::string writeDoubleVectorDefinition(const std::string& prefix, const std::string& name,
                                        const linalg::Vector& values);

// 1 / max(2^-52, max over i, j <= i of |p_i . p_j + 1|) over the rows of points.
double calculateSmoothingCovarianceScale(const linalg::Matrix& points);

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
