// The stored form of the multi-fidelity calculator, its copy without error prediction and
// its training samples in user units.

#include "tarn/gp/multifidelity/MFGPCalculator.h"

#include "core/RawIO.h"
#include "linalg/MatrixStorage.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/multifidelity/CoGPFunction.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cmath>
#include <limits>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;
namespace io = ::vex::qx::ifile;
using linalg::Matrix;
using linalg::Vector;

namespace {

// Adapts the versioned loader to the one-argument function the registration takes: each
// instantiation fixes its version at compile time, so the signature a record opens with decides
// which fields are read.
template <int version>
MFGPCalculator* loadVersion(vex::qx::IFile* file) {
  return MFGPCalculator::loadVersionXX(file, version);
}

// These objects serve both directions: they tie a signature to its loader, and save takes the
// signature it writes from the same objects, so a new layout needs a new registration and a
// matching branch in save.
const ObjectLoader<MFGPCalculator> registration(signatures::GP_MFGPCalculator_V1, &loadVersion<1>);
const ObjectLoader<MFGPCalculator> registrationV2(signatures::GP_MFGPCalculator_V2, &loadVersion<2>);
// The layout of version 2 with each level's trend after its sparse part; written only when
// some level has a trend, so that the records of the other models stay as they were.
const ObjectLoader<MFGPCalculator> registrationV3(signatures::GP_MFGPCalculator_V3, &loadVersion<3>);

// A matrix without rows or without columns stands for an absent part, both in memory and in the
// record, where an empty matrix tells the loader that the fields depending on it do not follow.
bool hasCells(const Matrix& m) { return m.rows > 0 && m.cols > 0; }

// Whether any level has known noise variances, whose unknown entries take the level's
// regularization of unknown noise: only then is that regularization part of the record.
bool readsUnknownNoise(const std::vector<MFGPCalculator::LevelData>& levels) {
  for (const MFGPCalculator::LevelData& level : levels) {
    // The same condition under which save writes the variances: without a noise model they are
    // dropped from the record, and so they must not choose the second layout either.
    if (level.outputNoiseModel && hasCells(level.outputNoiseVariance)) return true;
    if (level.sparseData && hasCells(level.sparseData->samplePoints) && hasCells(level.sparseData->sampleNoiseVariance))
      return true;
  }
  return false;
}

// Being noreturn, it can end a failed check in the middle of the loader without a return value;
// the half-built calculator is freed by its unique_ptr as the exception passes.
[[noreturn]] void readError() {
  QV_THROW(ex::IOStreamReadError() << ex::ErrMessage("Can not load valid MFGP calculator from the binary data given!"));
}

Matrix loadMatrixRecord(vex::qx::IFile* file) {
  Matrix m;
  linalg::loadMatrix(file, m);
  return m;
}

}  // namespace

// Writes the parameters and the training data but no posterior: the loader computes that again.
// The order and the widths of the writes are the format, so a change here needs the same change in
// loadVersionXX.
void MFGPCalculator::save(vex::qx::IFile* file) const {
  if (!isValid())
    QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("Object can't be saved because it's now in invalid state"));
  // The first form keeps the records of models without known noise variances as they were.
  const bool trends = hasLevelTrends();
  // A trend forces the extra noise field even if no level has known variances, because the loader
  // reads that field for version 2 and above, the third version included.
  const bool unknownNoise = trends || readsUnknownNoise(levels);
  beginObjectSave(file, trends         ? registrationV3.signature
                        : unknownNoise ? registrationV2.signature
                                       : registration.signature);
  const uint16_t flag = useCoarseModelRegularization ? 1 : 0;
  io::raw_save<uint16_t>(file, 1, &flag);
  inputNormalizer->save(file);
  linalg::saveIndexVector(file, alternativeOutputIndexes);
  // No flag marks the fine-only model: the length of the index list just written tells the loader
  // whether a model follows, so the two must be present together.
  if (alternativeOutputIndexes.size != 0) alternativeModel->save(file);
  const uint32_t L = static_cast<uint32_t>(levels.size());
  io::raw_save<uint32_t>(file, 1, &L);
  for (const LevelData& level : levels) {
    // Widened to 64 bits so that the record does not depend on the width of the enumeration, and
    // so that the loader can check the number before casting it back.
    const int64_t type = level.covarianceType;
    io::raw_save<int64_t>(file, 1, &type);
    level.covarianceParameters.raw_save(level.covarianceType, file, 2);
    if (unknownNoise) io::raw_save<double>(file, 1, &level.covarianceParameters.logUnknownNoiseStd);
    level.outputNormalizer->save(file);
    linalg::saveVector(file, level.coarseCoefficient);
    linalg::saveMatrix(file, level.trainPoints);
    linalg::saveMatrix(file, level.trainValues);
    // Either the variances followed by their model, or one empty matrix and nothing after it. The
    // loader reads the model exactly when the matrix has cells.
    if (level.outputNoiseModel && hasCells(level.outputNoiseVariance)) {
      linalg::saveMatrix(file, level.outputNoiseVariance);
      level.outputNoiseModel->save(file);
    } else {
      linalg::saveMatrix(file, Matrix());
    }
    const SparseModelData* sparse = level.sparseData.get();
    // One empty matrix stands for the whole sparse part. When there are points, all four fields
    // are written, the noise variances even if empty, since the loader then reads them
    // unconditionally.
    if (sparse && hasCells(sparse->samplePoints)) {
      linalg::saveMatrix(file, sparse->samplePoints);
      linalg::saveMatrix(file, sparse->sampleValues);
      linalg::saveMatrix(file, sparse->sampleNoiseVariance);
      io::raw_save<double>(file, 1, &sparse->sparseTag);
    } else {
      linalg::saveMatrix(file, Matrix());
    }
    // The first two layouts end a level here; only the third carries the flag, which it writes for
    // levels without a trend too, since some other level has one.
    if (!trends) continue;
    const uint8_t trend = level.trendFunction ? 1 : 0;
    io::raw_save<uint8_t>(file, 1, &trend);
    if (!level.trendFunction) continue;
    level.trendFunction->save(file);
    io::raw_save<double>(file, 1, &level.trendCovarianceScale);
  }
}

// Reads what save wrote, then checks the shapes, weighs the number of levels against the points,
// forms the posterior and checks the result as a whole. The caller owns the returned object; a
// failed check throws instead of returning null.
MFGPCalculator* MFGPCalculator::loadVersionXX(vex::qx::IFile* file, int version) {
  beginObjectLoad(file);
  uint16_t flag = 0;
  io::raw_load<uint16_t>(file, 1, &flag);
  std::unique_ptr<MFGPCalculator> c(new MFGPCalculator());
  c->useCoarseModelRegularization = flag != 0;
  c->inputNormalizer.reset(ObjectLoader<StdDataNormalizer>::load(file));
  if (!c->inputNormalizer) readError();
  linalg::loadIndexVector(file, c->alternativeOutputIndexes);
  if (c->alternativeOutputIndexes.size != 0) {
    c->alternativeModel.reset(ObjectLoader<GPCalculator>::load(file));
    if (!c->alternativeModel) readError();
    // A fine-only model that arrives without error prediction gets it here, so a calculator stored
    // after removeErrorPrediction can estimate errors again once loaded.
    if (!c->alternativeModel->isErrorPredictionReady()) c->alternativeModel->initializeErrorPrediction();
  }
  uint32_t L = 0;
  io::raw_load<uint32_t>(file, 1, &L);
  for (uint32_t l = 0; l < L; ++l) {
    // Each level takes at least one matrix record from the stream, so the count cannot
    // claim more levels than the stream holds before the reads fail.
    LevelData level;
    int64_t type = 0;
    io::raw_load<int64_t>(file, 1, &type);
    // The check must come before the cast and before the parameters are read, because the
    // covariance kind is passed to raw_load.
    if (type < GPCalculator::Wlp || type > GPCalculator::Periodic) readError();
    level.covarianceType = static_cast<GPCalculator::CovarianceFunctionType>(type);
    level.covarianceParameters.raw_load(level.covarianceType, file, 2);
    if (version >= 2) {
      double unknown = 0.0;
      io::raw_load<double>(file, 1, &unknown);
      // Negative infinity passes on purpose of the scale: it is the logarithm of a zero deviation,
      // that is, no regularization. NaN and positive infinity have no such meaning and are
      // refused.
      if (std::isnan(unknown) || unknown == std::numeric_limits<double>::infinity()) readError();
      level.covarianceParameters.logUnknownNoiseStd = unknown;
    }
    level.outputNormalizer.reset(ObjectLoader<StdDataNormalizer>::load(file));
    if (!level.outputNormalizer) readError();
    linalg::loadVector(file, level.coarseCoefficient);
    level.trainPoints = loadMatrixRecord(file);
    level.trainValues = loadMatrixRecord(file);
    level.outputNoiseVariance = loadMatrixRecord(file);
    if (hasCells(level.outputNoiseVariance)) {
      level.outputNoiseModel.reset(SomeFunction::load(file));
      if (!level.outputNoiseModel) readError();
      // The row maxima are derived from the variances and not stored, so they are formed again
      // here, as they are for the sparse samples below.
      level.maxOutputNoiseVariance = rowwiseNanMax(level.outputNoiseVariance);
    }
    Matrix points = loadMatrixRecord(file);
    if (hasCells(points)) {
      auto sparse = std::make_shared<SparseModelData>();
      sparse->samplePoints = points;
      sparse->sampleValues = loadMatrixRecord(file);
      sparse->sampleNoiseVariance = loadMatrixRecord(file);
      io::raw_load<double>(file, 1, &sparse->sparseTag);
      sparse->maxSampleNoiseVariance = rowwiseNanMax(sparse->sampleNoiseVariance);
      level.sparseData = sparse;
    }
    if (version >= 3) {
      uint8_t trend = 0;
      io::raw_load<uint8_t>(file, 1, &trend);
      // Only 0 and 1 are values save can write, so another byte means that the stream is damaged
      // or out of step with the layout.
      if (trend > 1) readError();
      if (trend == 1) {
        level.trendFunction.reset(SomeFunction::load(file));
        if (!level.trendFunction) readError();
        io::raw_load<double>(file, 1, &level.trendCovarianceScale);
      }
    }
    c->levels.push_back(level);
  }
  // The posterior indexes by every stored shape: check them all first.
  if (!c->shapesFit(true) || (version >= 3) != c->hasLevelTrends()) readError();
  // The posterior keeps a covariance block (a matrix object of its own) per pair of levels
  // and coarser level, about L^3 / 6 of them: the stored points must justify that many, as
  // the joint covariance of all of them does.
  double points = 0.0;
  for (const LevelData& level : c->levels)
    points += static_cast<double>(level.trainPoints.rows) +
              (level.sparseData ? static_cast<double>(level.sparseData->samplePoints.rows) : 0.0);
  // Taken as a double before multiplying: the cubic product would overflow 32-bit arithmetic for a
  // large stored count.
  const double levels = static_cast<double>(L);
  // For three levels of 9, 6 and 4 dense points the blocks number 3 * 4 * 5 / 6 = 10, which gives
  // 160 on the one side against 19 * 19 = 361 on the other. It must run before the posterior is
  // formed, as that is where the blocks are allocated.
  model::details::requireJustifiedWork(
      16.0 * levels * (levels + 1.0) * (levels + 2.0) / 6.0, points * points,
      (qv::toolbox::text::classicFormat("The multi-fidelity calculator holds more levels (%1%) than its %2% points can "
                                        "justify") %
       L % points)
          .str());
  // A calculator with no levels has only its fine-only model and hence no joint posterior to form;
  // the validity check below still covers it.
  if (L > 0) c->calculatePosteriorParameters();
  if (!c->isValid()) readError();
  return c.release();
}

// Works on a copy, so this object keeps its factors, and the caller owns the result. Values need
// only the posterior weights, which stay; the factors serve the estimates alone.
MFGPCalculator* MFGPCalculator::removeErrorPrediction() const {
  if (!isValid()) QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("The MFGP approximator is in invalid state."));
  std::unique_ptr<MFGPCalculator> copy(new MFGPCalculator(*this));
  copy->posteriorFactors.clear();
  copy->sparsePosteriorFactors.clear();
  if (alternativeModel) {
    std::shared_ptr<GPCalculator> stripped(alternativeModel->cloneWithoutErrorPrediction());
    // If the fine-only model gives no stripped clone, the copy keeps the model it was copied with,
    // so its listed outputs still have an answer.
    if (stripped) copy->alternativeModel = stripped;
  }
  return copy.release();
}

// One sample per level, or a single one for a calculator that has only a fine-only model.
uint64_t MFGPCalculator::trainingSamplesCount() const {
  if (!levels.empty()) return levels.size();
  return alternativeModel ? 1 : 0;
}

Sample MFGPCalculator::trainingSampleData(uint64_t index) const {
  const uint64_t L = levels.size();
  // Without levels the fine-only model supplies sample 0; other indexes fall through to the range
  // check, which refuses them because L is 0.
  if (L == 0 && alternativeModel && index == 0) return alternativeModel->trainingSampleData();
  if (index >= L)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat("The training sample index (%1%) is out of valid [0, %2%) range.") %
                  index % L)
                     .str()));
  const LevelData& level = levels[static_cast<size_t>(index)];
  const SparseModelData* sparse = level.sparseData.get();
  const int64_t n = level.trainPoints.rows, N = sparse ? sparse->samplePoints.rows : 0;
  const StdDataNormalizer& in = *inputNormalizer;
  const StdDataNormalizer& out = *level.outputNormalizer;
  Sample sample;
  sample.inputs = Matrix(n + N, in.size());
  sample.outputs = Matrix(n + N, out.size());
  for (int64_t p = 0; p < n + N; ++p) {
    // Base points fill the first n rows and the sparse points the N rows after them. Without a
    // sparse part N is 0, so base stays true and the null pointer is not followed.
    const bool base = p < n;
    const Matrix& X = base ? level.trainPoints : sparse->samplePoints;
    const Matrix& Y = base ? level.trainValues : sparse->sampleValues;
    const int64_t i = base ? p : p - n;
    in.reverse(X.rowPtr(i), 1, sample.inputs.rowPtr(p), 1);
    // Inputs are stored one point per row but outputs one point per column, so the values of point
    // i start at element i and are ld apart.
    out.reverse(Y.data + i, Y.ld, sample.outputs.rowPtr(p), 1);
  }
  auto anyNumber = [](const Vector& v) {
    for (int64_t i = 0; i < v.size; ++i)
      if (!std::isnan(v[i])) return true;
    return false;
  };
  // Variances that are all NaN carry no knowledge, so the sample then reports no noise at all
  // instead of a matrix of NaN.
  if (hasCells(level.outputNoiseVariance) && anyNumber(level.maxOutputNoiseVariance)) {
    // NaN marks an unknown variance. The rows of the sparse points keep it unless they have known
    // variances of their own.
    Matrix noise(n + N, out.size(), std::numeric_limits<double>::quiet_NaN());
    for (int64_t p = 0; p < n; ++p)
      out.reverseVariance(level.outputNoiseVariance.data + p, level.outputNoiseVariance.ld, noise.rowPtr(p), 1);
    if (sparse && hasCells(sparse->sampleNoiseVariance) && anyNumber(sparse->maxSampleNoiseVariance))
      for (int64_t p = 0; p < N; ++p)
        out.reverseVariance(sparse->sampleNoiseVariance.data + p, sparse->sampleNoiseVariance.ld, noise.rowPtr(n + p),
                            1);
    sample.supplementary.outputNoiseVariance = noise;
  }
  // Only the last level, the finest, holds the outputs the fine-only model answers for. This comes
  // last because it works on the finished sample.
  if (index + 1 == L && alternativeModel) {
    replaceFineOnlyOutputs(*alternativeModel, alternativeOutputIndexes, sample);
  }
  return sample;
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
