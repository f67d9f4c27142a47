#pragma once
// The trained state of a two-fidelity (co-kriging) Gaussian-process model. The fine level
// of every output is predicted from two Gaussian processes: the coarse model, trained on
// the low-fidelity sample, and the difference model, trained on the fine sample, which
// describes the fine level minus rho_j times the coarse level of output j. A third GP,
// trained on the fine sample alone, may replace the co-kriging prediction for a listed
// subset of the outputs; a calculator may also consist of that fine-only model alone.
//
// Copies made by the copy constructor share the three GP parts and every matrix with their
// source; clone makes a copy that shares nothing. The stored form (save, and the readers of
// stored versions) never holds the caches of the posterior computations.

#include "linalg/IndexVector.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/model/SavableObject.h"
#include "tarn/model/SomeFunction.h"

#include <cstdint>
#include <memory>
#include <iosfwd>
#include <mutex>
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
namespace codegen {
enum class StandardMethod : int;
}  // namespace codegen
namespace GP {

class GPCalculator;

class CoGPCalculator : public SavableObject {
 public:
  // The block lower-triangular factor [[L00, 0], [L10, L11]] of the joint coarse and fine
  // covariance of one output; L10 is held as its n_c x n_f transpose when transposedL10.
  struct BlockLTMatrix {
    linalg::Matrix L00;
    linalg::Matrix L10;
    linalg::Matrix L11;
    bool transposedL10 = true;
    BlockLTMatrix() = default;
    BlockLTMatrix(int64_t coarsePoints, int64_t finePoints, bool transposed);
    // In place, from the lower triangles of the symmetric matrix's diagonal blocks (in L00
    // and L11) and its off-diagonal block (in L10): the Cholesky factor. A diagonal block
    // that is not positive definite: NonSPDMatrix.
    void chol();
    // (L L^T)^-1 [coarse; fine], L^-1 [coarse; fine] and L^-T [coarse; fine], in place.
    void solve(linalg::Vector& coarse, linalg::Vector& fine) const;
    void forward(linalg::Vector& coarse, linalg::Vector& fine) const;
    void backward(linalg::Vector& coarse, linalg::Vector& fine) const;
    // L10^T (n_c x n_f).
    linalg::Matrix transposedOffDiagonal() const;
  };

  // ---- state (m outputs, p coarse trend regressors) ----------------------------------
  std::shared_ptr<GPCalculator> coarseModel;
  // Present exactly when coarseModel is.
  std::shared_ptr<GPCalculator> differenceModel;
  // rho_j per output; empty without the two models.
  linalg::Vector coarseCoefficient;
  // m x p: the trend parts of the coarse and the fine posterior weights.
  linalg::Matrix coarseModelPosteriorAlphaHDA;
  linalg::Matrix differenceModelPosteriorAlphaHDA;
  // One factor per output; a cache, never stored.
  mutable std::vector<BlockLTMatrix> posteriorFactors;
  // Derived with the factors of a pair with a sparse model, never stored (empty for a
  // dense pair): per output the inverse F of the factor of the base values' covariance V
  // (the noise as a nugget), so that |F k|^2 is the part of the prior variance at a point
  // that the base values explain; the rest stays in the accuracy estimate.
  mutable std::vector<BlockLTMatrix> baseCovarianceInverseFactors;
  // The log noise amplitudes of the coarse and the difference model the factors were
  // built with; a cache published with them, never stored.
  mutable double factorCoarseLogNoise = 0.0;
  mutable double factorDifferenceLogNoise = 0.0;
  // n_f x p: the coarse trend at the difference model's points; a cache, never stored.
  mutable linalg::Matrix fineHdaRegressors;
  std::shared_ptr<GPCalculator> fineOnlyModel;
  // The outputs fineOnlyModel serves; empty without it.
  linalg::IndexVector fineOnlyOutputs;
  // The coarse regularization also on the fine diagonal block and in the fine estimate.
  bool regularizeFineCovariance = false;
  // The difference model's trend (a dense pair only) is part of the fine level's prior:
  // set by training and by records of version 3. Records of older versions may hold a
  // difference model with a trend, which their co-kriging never used, and still does not.
  bool differenceTrend = false;

  // Guards the building and the publication of the error-prediction data; copies made by
  // the copy constructor share it, clones get their own.
  std::shared_ptr<std::mutex> errorPredictionMutex = std::make_shared<std::mutex>();

  CoGPCalculator() = default;
  // Shares the three GP parts and every matrix with the source.
  CoGPCalculator(const CoGPCalculator& source) = default;
  CoGPCalculator& operator=(const CoGPCalculator&) = delete;
  ~CoGPCalculator() override;

  // The current stored record; an invalid calculator is refused before anything is
  // written (GeneralAlgorithmError "Object can't be saved because it's now in invalid
  // state").
  void save(vex::qx::IFile* file) const override;
  // A copy whose GP parts are copies of their own (through their stored form), without
  // the caches; null when a part cannot be copied. The caller owns it.
  virtual CoGPCalculator* clone() const;
  // The reader of the stored versions 1 to 3 (the stream after the signature; 3 is the layout
  // of 2 for a difference model with a trend, and only for that); a record
  // whose parts do not fit together is the stream read error.
  static CoGPCalculator* loadVersionXX(vex::qx::IFile* file, int version);
  // The C99 routine or the Octave function of the model ("VFGP approximation"; the
  // fine-only model's own code when there is no co-kriging pair): values and gradients, and
  // with errorPrediction (C99 only) accuracy estimates and their gradients; its final name. Another writer:
  // NotImplementedException; an invalid calculator: GeneralAlgorithmError.
  virtual std::string writeHRF(HRFWriter& writer, bool errorPrediction) const;
  // The C# class of the model ("VFGP approximation"; the fine-only model's own class when
  // there is no co-kriging pair): Calc (values and gradients) and CalcAE (accuracy
  // estimates and their gradients when the generator wants them and the error-prediction
  // data are built, else a CalcAE answering false). Another language, a coarse trend that
  // cannot write C#, or a fine-only model whose class exists already:
  // NotImplementedException; an invalid calculator: GeneralAlgorithmError.
  virtual void exportModel(AlienCodeGenerator& generator) const;
  // What the two generated methods share, and their bodies.
  struct CSharpShape;
  void exportModelCalc(AlienCodeGenerator& generator, const std::string& preamble, const CSharpShape& shape,
                       const std::string& outputTransform, const std::string& gradientTransform) const;
  std::string exportModelAE(AlienCodeGenerator& generator, const std::string& preamble, const CSharpShape& shape) const;
  std::string exportModelFineOnly(AlienCodeGenerator& generator, const CSharpShape& shape,
                                  codegen::StandardMethod method) const;
  // The identifiers of the data and routines writeHRF declared, and the C99 body over them.
  struct C99Names {
    std::string coarseInputs, fineInputs, coarseAlpha, fineAlpha, coarseCovariance, differenceCovariance, normalize,
        denormalize, trend, alternative, coarseTrendAlpha, fineTrendAlpha, differenceTrend, differenceTrendWeights;
  };
  // With a difference trend, the factors of its regressors in the normalized mean (m x r):
  // the difference share of each output times the trend's covariances with the fine points
  // times the fine posterior weights.
  linalg::Matrix differenceTrendWeights() const;
  // The difference shares of the outputs' kernels (wd da per output; wd without a
  // difference trend).
  linalg::Vector differenceKernelShares() const;
  void writeC99Body(HRFWriter& writer, const C99Names& names, bool errorPrediction, std::ostringstream& body) const;
  // The branch of the C99 routine that answers a request for accuracy estimates, from the
  // packed factors of the published error-prediction data; ends with "  } else".
  std::string writeC99ErrorBlock(HRFWriter& writer, const C99Names& names) const;

  // The posterior weights of the two models (with computeWeights, into new storage of
  // their weight matrices, from the output values they keep) and the factors of the joint
  // covariance of every output (kept in posteriorFactors with storeFactors), from the
  // joint covariance of all coarse and fine points. A factorization that fails raises the
  // coarse noise (and, unless regularizeFineCovariance, the difference model's) by the
  // factor 1.2 and starts every output over; FailedToConverge when the raised noise is no
  // longer finite or after kMaxNoiseRaises raises. A pair with a sparse model takes the
  // sparse form. With exactFineFit (dense pairs only) the weights are refined until the
  // model reproduces the fine points' values as if the fine level had no noise; the
  // factors keep the noise.
  void calculateDensePosteriorParameters(bool computeWeights, bool storeFactors, bool exactFineFit = false);
  static constexpr int kMaxExactFitRefinements = 200;
  static constexpr int kMaxNoiseRaises = 200;
  // The same for a pair with a sparse model: the model's values at the points of the two
  // models (X_c, X_f) given the observations at those points and at the second point sets
  // of the sparse models (Z_c, Z_f); with V the covariance of those values (the noise as a
  // nugget) and S their covariances with the observations weighted by one over the
  // observation noise's standard deviation, the weights are (V + S S^T)^-1 S times the
  // weighted observations, and the stored factor of each output is M = (L_V L_W)^-1 with
  // L_V L_W (L_V L_W)^T = V + S S^T, so that M^T M = (V + S S^T)^-1. The noise of a fine
  // observation is w_d r_d + rho^2 w_c r_c. Failed factorizations raise the noise as the
  // dense form does; so do weights that are NaN in both parts. With storeFactors the
  // inverse factors of V are kept beside (baseCovarianceInverseFactors); both inverses are
  // formed by triangular solves, L_V^-1 first and then M = L_W^-1 L_V^-1.
  void calculateSparsePosteriorParameters(bool computeWeights, bool storeFactors);
  // The eight blocks of the system matrix S ((n_c + n_f) rows; columns of X_c, Z_c, X_f,
  // Z_f): rows of X_c by each column group, then rows of X_f by each; views of S.
  static void splitSparseSystemMatrix(const linalg::Matrix& S, int64_t nc, int64_t mc, int64_t nf, int64_t mf,
                                      std::vector<linalg::Matrix>& blocks);
  // With inputs, the model's points and its second point set (a sparse model's extra
  // points, else none); without, the output values it keeps at them (GeneralAlgorithmError
  // "Model's outputs haven't been saved" when it keeps none).
  static void readModelPoints(bool inputs, const GPCalculator& model, linalg::Matrix& points, linalg::Matrix& extra);

  // out = (a op(A) + b op(B)) / (a + b), out already of op(A)'s shape; op(A) itself when b
  // is 0, op(B) when a is 0.
  static void weightedMatrixAverage(bool transA, double a, const linalg::Matrix& A, bool transB, double b,
                                    const linalg::Matrix& B, linalg::Matrix& out);
  // The covariance blocks of the posterior computations, numbered as stored: 0 K_c(X_c,
  // X_c), 1 K_c(X_c, X_f), 2 K_c(X_f, X_f), 3 K_d(X_f, X_f), those of the second point
  // sets 4 K_c(Z_c, X_c), 5 K_c(Z_c, X_f), 6 K_c(Z_f, X_c), 7 K_c(Z_f, X_f), 8 K_d(Z_f,
  // X_f) (no rows without them), and with a coarse trend the trend covariances 9 T(X_c,
  // X_c), 10 T(X_c, X_f), 11 T(X_f, X_f), 12 T(Z_f, X_c), 13 T(Z_f, X_f) (0 x 0 without a
  // trend; the regressors of Z_f are formed 1024 rows at a time, fewer when memory runs
  // short, then OutOfMemoryException).
  void prepareCovarianceMatrixes(linalg::Matrix blocks[14]);
  // The coarse trend at the rows of points (normalized by the coarse input normalizer)
  // into out (rows x p).
  void calculateTrendRegressors(const SomeFunction& trend, const linalg::Matrix& points, linalg::Matrix& out) const;

  // ---- evaluation at a point of the caller's units (sizeX inputs at stride incX) ------
  // Values into f (stride incF) and gradients into dfdx (leading dimension ldDfdx, in the
  // order's layout); either may be null, both null write nothing. The outputs listed in
  // fineOnlyOutputs take the fine-only model's values and gradients. An invalid calculator:
  // GeneralAlgorithmError; a null x: NullPointerException.
  void calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t ldDfdx,
            GradientOutputOrder order) const;
  // Accuracy estimates (posterior standard deviations) into ae and their gradients into
  // dae, either null but not both (NullPointerException); builds the error-prediction data
  // first when they are missing (GeneralAlgorithmError when that fails). Constant outputs
  // get NaN.
  void estimateError(const double* x, int64_t incX, double* ae, int64_t incAE, double* dae, int64_t ldDae,
                     GradientOutputOrder order) const;
  // Builds the factors error prediction needs (and readies the fine-only model), on copies
  // of the models' noise parameters, and publishes them whole; false when that fails.
  bool initializeErrorPrediction() const;
  bool hasErrorPrediction() const;

  // The co-kriging and the fine-only parts of calc.
  void calculateCoKrigingModel(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t ldDfdx,
                               GradientOutputOrder order) const;
  void calculateFineOnlyModel(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t ldDfdx,
                              GradientOutputOrder order) const;
  // The coarse trend's regressors at x (p values) and, with gradient, their gradient by the
  // used normalized inputs (p x d); empty without a trend.
  void calculateTrend(const double* x, int64_t incX, linalg::Vector& values, linalg::Matrix* gradient) const;
  // The difference model's trend covariances of the normalized point xn with its training
  // points (n_f values) and, with gradient, their gradients by xn (d x n_f); with self its
  // covariance at xn itself and with selfGradient, when gradient is given too, half the
  // gradient of that (d; else empty). Only with a difference trend.
  linalg::Vector differenceTrendCovariances(const double* xn, linalg::Matrix* gradient, double* self = nullptr,
                                            linalg::Vector* selfGradient = nullptr) const;
  // The normalized mean of the co-kriging outputs at the normalized point xn (m values).
  void predictValues(const double* xn, const linalg::Vector& h, linalg::Vector& mean) const;
  // Its kernel sums over the coarse points, over the fine points with the coarse kernel and
  // over the fine points with the difference kernel (m values each).
  void kernelSums(const double* xn, linalg::Vector& Sc, linalg::Vector& Scf, linalg::Vector& Sd) const;
  // Far from the data the trends' cross terms, or their weighted sums before the outputs'
  // scaling, overflow to infinities (of both signs: NaN) where the value itself is finite.
  // Where a normalized input overflowed (held at the largest double) the difference trend
  // is taken at the held point, not at x. For each co-kriging output whose value f (user
  // units, at x, xn normalized) is NaN or infinite, or for every one at such a held input
  // with a difference trend, while no input is NaN: the value again with each trend summed
  // first over the training points and then taken at x itself, every term held as a wide
  // product, so the model's finite value or the infinity of its leading terms. An infinity
  // stays where that sum is not a number; other values keep their bits. Nothing without a
  // trend.
  void mendTrendValues(const double* x, int64_t incX, const double* xn, double* f, int64_t incF) const;
  // Its gradient by xn (m x d).
  void predictGradients(const double* xn, const linalg::Matrix& trendGradient, linalg::Matrix& gradient) const;
  // The normalized posterior variances (m) and, when gradient has m rows, their gradients.
  void predictDenseErrors(const double* xn, const linalg::Vector& h, const linalg::Matrix& trendGradient,
                          linalg::Vector& variance, linalg::Matrix& gradient) const;
  // The same from the inverse factors of the sparse form: total (rho^2 w_c r_f + w_d r_d +
  // |M k|^2 + the prior variance less |F k|^2, the latter clipped at 0).
  void predictSparseErrors(const double* xn, const linalg::Vector& h, const linalg::Matrix& trendGradient,
                           linalg::Vector& variance, linalg::Matrix& gradient) const;
  // The chunk length of kernel sums over n points, which depends on n alone.
  static int64_t chunkSize(int64_t n);

  // Whether the parts fit together: both co-kriging models or neither, their normalizers
  // and weights of matching sizes, rho per used output, a fine-only model of the same
  // sizes, and fine-only output indices that are distinct and within the outputs of the
  // model and of the fine-only model.
  bool isValid() const;
  // Either model of the pair is a sparse GP.
  bool isSparse() const;
  // The difference model's trend enters the model (differenceTrend with a difference
  // model that has a trend).
  bool hasDifferenceTrend() const;
  // The full output and input counts (of the difference model, or the fine-only one).
  int64_t sizeF() const;
  int64_t sizeX() const;
};

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
