#pragma once
// The reduction transform: principal components of a sample with optional nonlinear
// components. A point of nInput components is reduced to its E effective components (the
// components whose training dispersion is not zero), optionally normalized by their mean
// and dispersion, and compressed to its first nCompressed principal coordinates;
// decompression restores the effective components from those coordinates, plus one more
// coordinate per nonlinear model (each model predicts coordinate nCompressed + m from the
// first nCompressed), and reproduces each excluded component as its training mean.
//
// Flags: 0x1 valid, 0x2 basis present, 0x4 nonlinear models present, 0x8 built with the
// projection option (no compression Jacobian), 0x10 normalization.
//
// The apply operations (const) may run at the same time on one transform; building,
// loading, Reset and clone into a transform need it to themselves. Copies share the
// immutable basis and models.

#include "anvil/qx/callback/WatcherInterface.h"
#include "anvil/qx/storage/LoggerInterface.h"
#include "core/IFile.h"
#include "linalg/IndexVector.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "toolbox/options/OptionValue.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct QXApproxModelImpl;

namespace qv {
namespace k4core {
namespace model {
class HRFWriter;
}  // namespace model
}  // namespace k4core
}  // namespace qv

namespace qv {
namespace k4core {
namespace pca {
class basic_pca;
}  // namespace pca

namespace DR {

class CBasicTrf {
 public:
  enum Flags : int32_t { Valid = 0x1, HasBasis = 0x2, HasModels = 0x4, Projection = 0x8, Normalized = 0x10 };
  using ModelList = std::vector<std::shared_ptr<const QXApproxModelImpl>>;

  CBasicTrf();
  ~CBasicTrf();
  CBasicTrf(const CBasicTrf&) = delete;
  CBasicTrf& operator=(const CBasicTrf&) = delete;

  void SetLogger(qx::LoggerInterface* logger) { logger_ = logger; }
  void SetWatcher(qx::WatcherInterface* watcher) { watcher_ = watcher; }
  qx::LoggerInterface* logger() const { return logger_; }
  qx::WatcherInterface* watcher() const { return watcher_; }
  // Empties the transform; keeps the logger and the watcher.
  void Reset();

  // Builds from a sample (one point per row) with optional per-component weights
  // (nInput values or null): to the compressed dimension, or to the smallest one whose
  // reconstruction error reaches the target. A failure leaves the transform empty.
  void buildByDim(const linalg::Matrix& sample, const double* weights, long compressedSize,
                  const toolbox::options::OptionsMap& options);
  void buildByErr(const linalg::Matrix& sample, const double* weights, double error,
                  const toolbox::options::OptionsMap& options);

  // One point to its nCompressed coordinates and back; strides count doubles.
  void Compress(const double* src, uint64_t srcInc, double* dst, uint64_t dstInc) const;
  void DeCompress(const double* src, uint64_t srcInc, double* dst, uint64_t dstInc) const;
  // Compress and DeCompress of count points, point p at src + p * srcPoint and its result
  // at dst + p * dstPoint: the same checks and results as point by point.
  void CompressBatch(uint64_t count, const double* src, uint64_t srcPoint, uint64_t srcInc, double* dst,
                     uint64_t dstPoint, uint64_t dstInc) const;
  void DeCompressBatch(uint64_t count, const double* src, uint64_t srcPoint, uint64_t srcInc, double* dst,
                       uint64_t dstPoint, uint64_t dstInc) const;
  // A reduced vector (E values) to its first k principal coordinates; returns k.
  long ImplCompress(const double* src, uint64_t srcInc, double* dst, uint64_t dstInc, long k) const;
  // Principal coordinates to a reduced vector (E values); with models, k is not used and
  // the models' predictions complete the coordinates. Returns E.
  long ImplRestore(const double* src, uint64_t srcInc, double* dst, uint64_t dstInc, long k,
                   const ModelList& models) const;
  // Jacobians: order 0 one row per output at [row * ld + column], order 1 one row per input.
  void gradCompress(const double* x, uint64_t incX, double* dF, uint64_t ldF, int32_t order) const;
  void gradDecompress(const double* y, uint64_t incY, double* dX, uint64_t ldX, int32_t order) const;

  // RMS over every entry of the difference of the sample (nInput columns) and its
  // reconstruction, in the data's units, without overflow or underflow at any scale of the
  // sample; the same on any number of threads.
  double CalcRestoreError(const linalg::Matrix& sample) const;
  // RMS per entry in the reduced space of a reduced sample with k coordinates and models;
  // with rowSquares, also each row's squared reconstruction distance.
  double CalcSampleRestoreError(const linalg::Matrix& reduced, long k, const ModelList& models,
                                std::vector<double>* rowSquares = nullptr) const;

  // Makes this transform a copy of other, sharing its basis and models.
  void clone(const CBasicTrf& other);
  // offset + j for each effective component j; empty when none is excluded.
  linalg::IndexVector NonConstantComponents(int64_t offset) const;
  // "Cannot improve DR procedure: <text>" at Error level.
  void LogImprovementFailure(const std::exception& e) const;

  // The stored record; Load checks it against itself and fails with the stream read error.
  void Save(vex::qx::IFile* file) const;
  void Load(vex::qx::IFile* file, bool signatureRead);

  // The compression (function 0) or decompression (function 1) procedure as code through
  // the writer (Octave or C99); returns what the writer's finishFunction returns.
  std::string writeHRF(int32_t function, model::HRFWriter& writer) const;
  std::string writeCompressProcedure(model::HRFWriter& writer) const;
  std::string writeDecompressProcedure(model::HRFWriter& writer) const;

  int32_t flags() const { return flags_; }
  int32_t inputSize() const { return nInput_; }
  int32_t compressedSize() const { return nCompressed_; }
  const linalg::Vector& mean() const { return mean_; }
  const linalg::Vector& dispersion() const { return dispersion_; }
  const ModelList& models() const { return models_; }
  // Null when there is none.
  const pca::basic_pca* basis() const { return basis_.get(); }
  // The basis dimension E (0 without a basis).
  int64_t effectiveSize() const;

 private:
  void checkValid() const;
  // The Euclidean norm of the deviations of the rows of the sample from their round trips,
  // each deviation in units of 2^-exponent.
  double restoreNorm(const linalg::Matrix& sample, int exponent) const;
  void reduce(const double* x, uint64_t incX, double* r) const;
  // Whether a point's reduced vector is the point itself (a basis over every component, no
  // normalization), which reducing and expanding copy.
  bool reducesToItself() const;
  // The point (nInput values, dstInc apart) of a restored reduced vector r.
  void expand(const double* r, double* dst, uint64_t dstInc) const;
  // Compress and DeCompress with a scratch vector of max(E, 1) values from the caller.
  void compressWith(const double* src, uint64_t srcInc, double* scratch, double* dst, uint64_t dstInc) const;
  void decompressWith(const double* src, uint64_t srcInc, double* scratch, double* dst, uint64_t dstInc) const;
  // decompressWith(compressWith(row)) for count rows ld apart (a basis and no models), the
  // rows' reduced vectors and their restorations in the scratch arrays of count * E values
  // and the results in dst, nInput values per row.
  void restoreBatch(const double* src, uint64_t ld, int64_t count, double* reduced, double* restored,
                    double* dst) const;
  // The steps both builds share: statistics, the reduced sample, its checks and the basis.
  linalg::Matrix prepare(const linalg::Matrix& sample, const double* weights, bool normalize, bool projection, long dim,
                         bool& linearOnly);
  void CalcMeanDispAndGetNewData(const linalg::Matrix& sample, std::vector<double>* weights, linalg::Matrix& reduced);
  void CheckSampleDimensionality(const linalg::Matrix& reduced, long dim, bool& linearOnly) const;
  void createBasis(const linalg::Matrix& reduced, const std::vector<double>* weights, bool projection);
  void ProjectSample(const linalg::Matrix& reduced, linalg::Matrix& projection) const;
  void LogEigenvalues() const;
  void log(int level, const std::string& text) const;

  int32_t flags_ = 0;
  int32_t nInput_ = 0;
  int32_t nCompressed_ = 0;
  linalg::Vector mean_;
  linalg::Vector dispersion_;
  std::shared_ptr<const pca::basic_pca> basis_;
  ModelList models_;
  qx::LoggerInterface* logger_ = nullptr;
  qx::WatcherInterface* watcher_ = nullptr;
};

// Per-column mean and sample standard deviation (divisor N - 1; 0 for one row), each column
// summed scaled by a power of two: a column times 2^k has the statistics times 2^k, bit for
// bit, however far its squares lie outside the doubles.
void columnStatistics(const linalg::Matrix& m, linalg::Vector& mean, linalg::Vector& deviation);

// Trains nonlinear components: models appended to the list, each predicting one more
// principal coordinate from the first nLin of the projection. Returns the reconstruction
// error reached on the held-out points (all points when there is no split): a model is
// kept only when it lowers that error by the share minImprove, and the first one that
// does not ends the training.
double buildVecApx(const CBasicTrf& transform, long nLin, const linalg::Matrix& reduced,
                   const linalg::Matrix& projection, double minImprove, double targetError, unsigned accelerator,
                   double validationRatio, CBasicTrf::ModelList& models);

}  // namespace DR
}  // namespace k4core
}  // namespace qv
