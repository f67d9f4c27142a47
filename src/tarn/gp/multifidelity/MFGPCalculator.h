#pragma once
// The trained state of a multi-fidelity Gaussian-process model: a recursive co-kriging over
// L >= 1 fidelity levels, level 0 the cheapest and level L-1 the one predicted. Per output
// o, in normalized units,
//   u_0 = delta_0,  u_l = rho_{l-1}[o] u_{l-1} + delta_l,
// with independent zero-mean processes delta_k of covariance s_k[o] K_k + t_k[o] T_k, where
// s_k = sigma2_k / S, t_k = tau2_k / S, S = sum_j (sigma2_j + tau2_j), sigma2_k =
// exp(2 logCovarianceMagnitude_k[o]) and tau2_k = exp(2 logTrendMagnitude_k[o]) for a level
// with a trend (T_k(x, y) = c_k h_k(x) . h_k(y) over its trend's regressors h_k, c_k its
// trendCovarianceScale), 0 otherwise. Level l's training values observe u_l at its training
// points, with its regularization (weighed by s_l + t_l) and known noise variances on the
// diagonal. Only a calculator without sparse levels has level trends. An optional fine-only GP answers for a listed
// subset of the outputs; a calculator may consist of that model alone.
//
// A level either keeps all its points exact (dense) or only its base points, the rest of
// its sample entering through a sparse approximation (sparseData).
//
// Copies made by the copy constructor share every matrix, normalizer and model with their
// source. Evaluation is const and may run on several threads at once; computing the
// posterior mutates the calculator and must not overlap its evaluation.

#include "linalg/BlockTriangularMatrix.h"
#include "linalg/IndexVector.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/Sample.h"
#include "tarn/model/SavableObject.h"
#include "tarn/model/SomeFunction.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace vex {
namespace qx {
struct IFile;
}  // namespace qx
}  // namespace vex

namespace qv {
namespace k4core {
namespace model {
class AlienCodeGenerator;
class HRFWriter;
class StdDataNormalizer;
namespace GP {

class CovarianceCalculator;
namespace details {
struct MFGPCodeTables;
}  // namespace details

class MFGPCalculator : public SavableObject, public TrainingSampleExtractor {
 public:
  // The part of a level's sample outside its base points.
  struct SparseModelData {
    // Stored with the data; read by nothing here.
    double sparseTag = std::numeric_limits<double>::quiet_NaN();
    linalg::Matrix samplePoints;         // N x d normalized inputs
    linalg::Matrix sampleValues;         // m x N normalized outputs
    linalg::Matrix sampleNoiseVariance;  // m x N (NaN: unknown), or empty
    linalg::Vector maxSampleNoiseVariance;
  };

  struct LevelData {
    GPCalculator::CovarianceFunctionType covarianceType = GPCalculator::Wlp;
    // inputwiseParameters, logCovarianceMagnitude (per output), logNoiseStd (the level's
    // regularization), power, the additive and periodic fields, and logUnknownNoiseStd
    // (the regularization of values whose noise variance is unknown; stored when a level
    // has known noise variances).
    GPCalculator::CovarianceFunctionParameters covarianceParameters;
    // rho_l per output; not read for the top level.
    linalg::Vector coarseCoefficient;
    linalg::Matrix trainPoints;          // n x d normalized inputs (the base points when sparse)
    linalg::Matrix trainValues;          // m x n normalized outputs
    linalg::Matrix posteriorAlpha;       // m x n; computed, never stored
    linalg::Matrix outputNoiseVariance;  // m x n (NaN: unknown), or empty
    linalg::Vector maxOutputNoiseVariance;
    // Log noise variance over the user-scale inputs; only the top level's is used.
    std::shared_ptr<SomeFunction> outputNoiseModel;
    std::shared_ptr<StdDataNormalizer> outputNormalizer;
    std::shared_ptr<SparseModelData> sparseData;
    // The level's trend over the user-scale inputs (a difference level of a dense
    // calculator only), with covarianceParameters.logTrendMagnitude per output; null without.
    std::shared_ptr<SomeFunction> trendFunction;
    double trendCovarianceScale = 1.0;
    // Computed with the posterior, never stored: the trend's regressors at the training
    // points of this level and every higher one (entry i - l for level i, n_i x r), and the
    // factors of the regressors at a point in the normalized mean (m x r).
    std::vector<linalg::Matrix> trendRegressors;
    linalg::Matrix trendWeights;
  };

  // Entry (a, k), k <= a, at a (a + 1) / 2 + k: per output P(k, a) P(k, L-1) s_k, the weight
  // of covariance function k between the top-level process and level a's values.
  struct CoarseCoefficients {
    int64_t levelCount = 0;
    std::vector<linalg::Vector> entries;
    const linalg::Vector& at(int64_t a, int64_t k) const { return entries[static_cast<size_t>(a * (a + 1) / 2 + k)]; }
  };

  // ---- state ---------------------------------------------------------------------
  std::vector<LevelData> levels;
  // Per modelled output the lower block Cholesky factor of its joint covariance (block
  // sizes n_0 .. n_{L-1}), in sparse mode the factor F of the base values' covariance Q
  // (their regularization as a nugget); empty once error prediction has been removed.
  std::vector<linalg::BlockTriangularMatrix> posteriorFactors;
  // Sparse mode only, per modelled output: the lower block factor G of I + A A', A =
  // F^-1 K_bT Lambda^-1/2 over every training value T of noise Lambda, so that F G G' F' =
  // Q + K_bT Lambda^-1 K_Tb and |G^-1 F^-1 k|^2 is the posterior variance of the part of the
  // model the base values carry. Computed with the posterior, never stored; empty for a
  // dense calculator and once error prediction has been removed.
  std::vector<linalg::BlockTriangularMatrix> sparsePosteriorFactors;
  std::shared_ptr<StdDataNormalizer> inputNormalizer;
  std::shared_ptr<GPCalculator> alternativeModel;
  linalg::IndexVector alternativeOutputIndexes;
  // Error prediction adds the lower levels' regularization (weighted) to the top level's.
  bool useCoarseModelRegularization = false;
  CoarseCoefficients coarseCoefficientsMatrix;
  // The same table with t_k in place of s_k: the weights of the trend covariances T_k
  // (zero for levels without a trend); no entries when no level has a trend.
  CoarseCoefficients trendCoefficientsMatrix;

  MFGPCalculator() = default;
  MFGPCalculator(const MFGPCalculator& source);
  MFGPCalculator& operator=(const MFGPCalculator&) = delete;
  ~MFGPCalculator() override;

  // ---- storage (MFGPCalculatorStorage.cpp) ----------------------------------------
  // An invalid calculator is refused before anything is written.
  void save(vex::qx::IFile* file) const override;
  // The reader of the stored record (the stream after the signature). A record whose
  // parts do not fit together: IOStreamReadError "Can not load valid MFGP calculator from
  // the binary data given!".
  static MFGPCalculator* loadVersionXX(vex::qx::IFile* file, int version);
  // A copy without posterior factors (the fine-only model likewise), owned by the caller;
  // an invalid calculator: GeneralAlgorithmError.
  MFGPCalculator* removeErrorPrediction() const;
  uint64_t trainingSamplesCount() const override;
  uint32_t trainingSampleFlags() const override { return 1; }
  // Level index's sample in user units (the fine-only model's without levels).
  Sample trainingSampleData(uint64_t index) const override;

  // ---- posterior (MFGPCalculator.cpp) ----------------------------------------------
  // The posterior weights of every level, the factors and the coarse-coefficient table; a
  // factorization that fails raises the levels' regularization by a bisection search
  // (GeneralAlgorithmError "The MFGP model postprocessing has failed." when it cannot).
  void calculatePosteriorParameters();
  void calculateDensePosteriorParameters();
  void calculateSparsePosteriorParameters();
  // Adds level q's regularization exp(2 logNoiseStd_q) * factor and its noise variances of
  // output o to the diagonal of block (the level's sample points when sparse).
  void regularizeCovarianceMatrix(int64_t output, int64_t level, double factor, linalg::Matrix& block,
                                  bool sparse) const;

  // ---- evaluation (MFGPCalculatorEvaluation.cpp) -------------------------------------
  // Values and gradients at a user-scale point, either output null (both null: nothing).
  // An invalid calculator: GeneralAlgorithmError; a null x: NullPointerException.
  virtual void calc(const double* x, int64_t ldx, double* f, int64_t ldf, double* dfdx, int64_t lddf,
                    GradientOutputOrder order) const;
  // Standard deviations and their gradients; both outputs null: NullPointerException; a
  // calculator without its error-prediction data: GeneralAlgorithmError.
  virtual void estimateError(const double* x, int64_t ldx, double* f, int64_t ldf, double* dfdx, int64_t lddf,
                             GradientOutputOrder order) const;
  // Generated code: a C99 routine or an Octave function (MFGPCalculatorCode.cpp); a C#
  // class with Calc and CalcAE (MFGPCalculatorCSharp.cpp; another language:
  // NotImplementedException "The model supports export to C# only.").
  virtual std::string writeHRF(HRFWriter& writer) const;
  virtual void exportModel(AlienCodeGenerator& generator) const;
  // Normalized variances (m) at the normalized point z and, when gradient has rows and
  // columns, their gradients (m x d): the top level's prior variance less |F^-1 k|^2
  // (clipped at 0), in sparse mode plus |G^-1 F^-1 k|^2, plus the regularization.
  virtual void calculateNormalizedErrors(const linalg::Vector& z, linalg::Vector& variance,
                                         linalg::Matrix& gradient) const;
  // The variance explained by the training data plus the regularization; gradient rows NaN.
  virtual void calculateNormalizedExplainedVariance(const linalg::Vector& z, linalg::Vector& variance,
                                                    linalg::Matrix& gradient) const;
  // The multi-fidelity and the fine-only parts of calc, without its checks.
  void calculateCoKrigingValues(const double* x, int64_t ldx, double* f, int64_t ldf, double* dfdx, int64_t lddf,
                                GradientOutputOrder order) const;
  void calculateFineOnlyValues(const double* x, int64_t ldx, double* f, int64_t ldf, double* dfdx, int64_t lddf,
                               GradientOutputOrder order) const;
  // The values of the levels' trends where the sums in calculateCoKrigingValues fail them:
  // far from the data the products of weights and regressors overflow before the output's
  // scaling brings them back, and where a normalized input overflowed (held at the
  // largest double) the trends there are taken at the held point, not at x. For each
  // output whose value f (user units, at x; z normalized) is NaN or infinite, or for every
  // output at such a held input, while no input is NaN: the output's mean and deviation
  // times its kernel sum (kernels, normalized) and each level's trend taken at x itself,
  // summed as wide products, so the model's finite value or the infinity of its leading
  // terms. An infinity stays where that sum is not a number; other values keep their bits.
  void mendTrendValues(const double* x, int64_t ldx, const linalg::Vector& z, const linalg::Vector& kernels, double* f,
                       int64_t ldf) const;
  // Level's covariance function, owned by the caller.
  CovarianceCalculator* createCovarianceCalculator(uint64_t level) const;

  // ---- predicates --------------------------------------------------------------------
  // The parts fit together: normalizers, level shapes, fine-only indices and model.
  bool isValid() const;
  bool isErrorPredictionReady() const;
  bool isSparse() const;
  // Some level has a trend.
  bool hasLevelTrends() const;
  // tau2 of the level's output o (0 without a trend).
  static double trendVariance(const LevelData& level, int64_t o);
  // Level l's trend regressors h at the normalized point z (r values) and, with gradient,
  // their gradient by the used normalized inputs (d x r); the level must have a trend.
  void levelTrendAt(int64_t l, const linalg::Vector& z, linalg::Vector& h, linalg::Matrix* gradient) const;
  int64_t sizeF() const;
  int64_t sizeX() const;
  int64_t levelCount() const { return static_cast<int64_t>(levels.size()); }
  // The output normalizer of the top level, or of the fine-only model without levels.
  const StdDataNormalizer* topOutputNormalizer() const;
  // Every shape the posterior and evaluation index by (everything isValid checks except
  // the posterior weights); with covariances also that every level's covariance function
  // can be made over the used inputs (what a loaded record must show once).
  bool shapesFit(bool covariances = false) const;

 private:
  struct Factorization;
  void fillCoarseCoefficients();
  // The trend regressors of every trended level at the training points it covers.
  void fillTrendRegressors();
  // The trend weights of the mean, from the posterior weights.
  void fillTrendWeights();
  void runPosteriorSearch(bool sparse);
  // The body of the C# CalcAE after the part it shares with Calc.
  std::string exportModelAE(AlienCodeGenerator& generator, const details::MFGPCodeTables& tables,
                            const std::string& fineOnlyClass) const;
};

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
