// The stored record of the Gaussian-process calculator: the current form written by save,
// the readers of every older form and of the older smoothed wrapper, and the checks that a
// loaded record is consistent before it is handed out.

#include "core/IFile.h"
#include "core/RawIO.h"
#include "linalg/MatrixStorage.h"
#include "tarn/common/storage/SmartStorage.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPCalculatorDetails.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <memory>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;
namespace io = ::vex::qx::ifile;
using linalg::Matrix;
using linalg::Vector;

namespace {

// Fixes the version number at compile time, since a registration stores a function taking only the
// file. Every numbered form thus shares loadVersionX, which branches on the number.
template <int Version>
GPCalculator* loadVersion(vex::qx::IFile* file) {
  return GPCalculator::loadVersionX(file, Version);
}

// These namespace-scope objects tie each record signature to its reader during static
// initialization. ObjectLoader<GPCalculator>::load, as used for the nested record in
// loadSmoothVersion1, depends on them, so a form without an entry here has no reader.
const ObjectLoader<GPCalculator> registrationV1(signatures::GP_GPCalculator_V1, &loadVersion<1>);
const ObjectLoader<GPCalculator> registrationV2(signatures::GP_GPCalculator_V2, &loadVersion<2>);
const ObjectLoader<GPCalculator> registrationV3(signatures::GP_GPCalculator_V3, &loadVersion<3>);
const ObjectLoader<GPCalculator> registrationV4(signatures::GP_GPCalculator_V4, &loadVersion<4>);
const ObjectLoader<GPCalculator> registrationV5(signatures::GP_GPCalculator_V5, &loadVersion<5>);
const ObjectLoader<GPCalculator> registrationV6(signatures::GP_GPCalculator_V6, &loadVersion<6>);
const ObjectLoader<GPCalculator> registrationV7(signatures::GP_GPCalculator_V7, &loadVersion<7>);
// save writes the signature of this object.
const ObjectLoader<GPCalculator> registrationV8(signatures::GP_GPCalculator_V8, &loadVersion<8>);
// Version 9, the version 8 record followed by the reduced-precision export mark, was written
// for a while for a calculator that carried the mark; it is read, never written.
const ObjectLoader<GPCalculator> registrationV9(signatures::GP_GPCalculator_V9, &loadVersion<9>);
const ObjectLoader<GPCalculator> registrationSmooth(signatures::GP_GPCalculator_SmoothV1,
                                                    &GPCalculator::loadSmoothVersion1);

void saveDouble(vex::qx::IFile* file, double v) { io::raw_save<double>(file, 1, &v); }
double loadDouble(vex::qx::IFile* file) {
  double v = 0.0;
  io::raw_load<double>(file, 1, &v);
  return v;
}
// Returning by value lets a caller either assign the record to a member or drop it just to move
// past it in the file, as loadSmoothVersion1 does with a vector.
Matrix loadMatrixRecord(vex::qx::IFile* file) {
  Matrix m;
  linalg::loadMatrix(file, m);
  return m;
}
Vector loadVectorRecord(vex::qx::IFile* file) {
  Vector v;
  linalg::loadVector(file, v);
  return v;
}

// Being noreturn, this can close a switch over the covariance kinds: each handled case returns, so
// control gets here only for a value outside the enumeration.
[[noreturn]] void unknownKind() { QV_THROW(ex::UnknownEnumerator() << ex::ErrName("covariance function")); }

[[noreturn]] void inconsistent(const std::string& what) {
  QV_THROW(ex::IOStreamReadError() << ex::ErrMessage("The stored Gaussian-process model is inconsistent: " + what));
}

// Decides on both sides of the format whether optional data is present. A matrix with either
// dimension zero counts as absent, so save and loadVersionX must keep using the same test.
bool hasCells(const Matrix& m) { return m.rows > 0 && m.cols > 0; }

}  // namespace

// The field order is the format and must stay in step with raw_load. Version 1 ends after three
// vectors and the noise deviation; version 2 appends what the covariance kind needs.
// logUnknownNoiseStd is not part of this block: save writes it separately, after the noise model.
void GPCalculator::CovarianceFunctionParameters::raw_save(CovarianceFunctionType type, vex::qx::IFile* file,
                                                          int version) const {
  // Checked before the first write, so an unsupported version leaves nothing of this block in the
  // file.
  if (version != 1 && version != 2)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat("Invalid or unsupported optional GP hyperparameters version: %d") %
                  version)
                     .str()));
  linalg::saveVector(file, inputwiseParameters);
  linalg::saveVector(file, logCovarianceMagnitude);
  linalg::saveVector(file, logTrendMagnitude);
  saveDouble(file, logNoiseStd);
  if (version == 1) return;
  switch (type) {
    case Wlp:
      saveDouble(file, power);
      return;
    case Mahalanobis:
      return;
    case Additive:
      saveDouble(file, power);
      linalg::saveIndexVector(file, interactionCardinalities);
      linalg::saveVector(file, logInteractionMagnitudes);
      return;
    case Periodic:
      linalg::saveVector(file, frequencies);
      return;
  }
  unknownKind();
}

// Overwrites only the fields the given version and kind store; the rest keep their current values.
// With version 1 the power is therefore untouched, and loadVersionX sets it afterwards from the
// value stored ahead of the block.
void GPCalculator::CovarianceFunctionParameters::raw_load(CovarianceFunctionType type, vex::qx::IFile* file,
                                                          int version) {
  if (version != 1 && version != 2)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat("Invalid or unsupported optional GP hyperparameters version: %d") %
                  version)
                     .str()));
  linalg::loadVector(file, inputwiseParameters);
  linalg::loadVector(file, logCovarianceMagnitude);
  linalg::loadVector(file, logTrendMagnitude);
  logNoiseStd = loadDouble(file);
  if (version == 1) return;
  switch (type) {
    case Wlp:
      power = loadDouble(file);
      return;
    case Mahalanobis:
      return;
    case Additive:
      power = loadDouble(file);
      linalg::loadIndexVector(file, interactionCardinalities);
      linalg::loadVector(file, logInteractionMagnitudes);
      return;
    case Periodic:
      linalg::loadVector(file, frequencies);
      return;
  }
  unknownKind();
}

// Writes fields in exactly the order loadVersionX reads them for version 8. Nothing in the record
// is tagged, so adding, removing or moving a field shifts all that follows and calls for a new
// version with its own branch in the reader.
void GPCalculator::save(vex::qx::IFile* file) const {
  // Both state checks precede the header, so a refused object writes nothing. The column test also
  // catches a calculator whose posterior weights were cleared and not recomputed while it still
  // has used outputs.
  if (!inputNormalizer || !outputNormalizer || outputNormalizer->usedSize() != posteriorAlpha.cols)
    QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("Object can't be saved because it's now in invalid state"));
  const bool withNoise = noiseModel && hasCells(knownNoiseVariance);
  // Known noise variances cannot be stored without the model of that noise; dropping them
  // would store a different model.
  if (hasCells(knownNoiseVariance) && !noiseModel)
    QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage(
                 "Object can't be saved because it holds known noise variances without a noise model"));
  // The flags are not stored: every reader of the record reads it, and a loaded copy exports
  // at full precision.
  beginObjectSave(file, registrationV8.signature);
  // Stored with a fixed width, independent of the enum's underlying type. The numeric values are
  // part of the format, so renumbering the enumeration would change the meaning of existing
  // records.
  const uint32_t kind = static_cast<uint32_t>(covarianceFunctionType);
  io::raw_save<uint32_t>(file, 1, &kind);
  const unsigned char trendFlag = trendFunction ? 1 : 0;
  io::raw_save<unsigned char>(file, 1, &trendFlag);
  if (trendFunction) trendFunction->save(file);
  inputNormalizer->save(file);
  outputNormalizer->save(file);
  // The 2 is the version of the parameter block, not of the whole record; the reader passes the
  // same number for record versions 6 and later.
  covarianceParameters.raw_save(covarianceFunctionType, file, 2);
  linalg::saveMatrix(file, posteriorAlpha);
  smartSaveMatrix(file, trainPoints, true);
  saveDouble(file, negativeLogLikelihood);
  saveDouble(file, trendCovarianceScale);
  // The variances come first because their size doubles as the presence flag: the reader looks for
  // a noise model and the unknown-noise deviation only when this matrix has cells.
  if (withNoise) {
    linalg::saveMatrix(file, knownNoiseVariance);
    noiseModel->save(file);
    saveDouble(file, covarianceParameters.logUnknownNoiseStd);
  } else {
    // The empty matrix keeps the position and tells the reader that neither a noise model nor an
    // unknown-noise deviation follows.
    linalg::saveMatrix(file, Matrix());
  }
  // Written even when empty, as in a copy from removeSmoothingData; validateLoadedState accepts
  // missing training outputs.
  linalg::saveMatrix(file, trainValues);
  linalg::saveVector(file, outputwiseRegularization);
  linalg::saveVector(file, smoothingMagnitude);
  saveDouble(file, smoothingCovarianceScale);
}

// Cross-checks the sizes of separately stored parts, throwing at the first mismatch. D counts all
// inputs, while d and m count only the used inputs and outputs and n the training points. The
// normalizers are tested first because every later check takes its sizes from them.
void GPCalculator::validateLoadedState() const {
  if (!inputNormalizer || !outputNormalizer) inconsistent("a normalizer is missing.");
  const int64_t d = inputNormalizer->usedSize(), m = outputNormalizer->usedSize();
  const int64_t D = inputNormalizer->size(), M = outputNormalizer->size();
  (void)M;
  const int64_t n = trainPoints.rows;
  if (n > 0 && trainPoints.cols != d) inconsistent("the training points do not match the used inputs.");
  if (posteriorAlpha.cols != m) inconsistent("the posterior weights do not match the used outputs.");
  // Without used outputs there are no weights to match, so the row count matters only for m > 0.
  if (m > 0 && posteriorAlpha.rows != n) inconsistent("the posterior weights do not match the training points.");
  if (trendFunction && trendFunction->sizeX() != D) inconsistent("the trend does not match the inputs.");
  if (m > 0) {
    if (covarianceParameters.logCovarianceMagnitude.size != m)
      inconsistent("the covariance magnitudes do not match the used outputs.");
    // Trend magnitudes exist only along with a trend: for m = 3 the vector must have 3 entries
    // with a trend and none without.
    if (covarianceParameters.logTrendMagnitude.size != (trendFunction ? m : 0))
      inconsistent("the trend magnitudes do not match the trend.");
  }
  // Variances are laid out output by point, m x n. The noise model takes the full D inputs, not
  // the d used ones, but returns one value per used output.
  if (hasCells(knownNoiseVariance)) {
    if (knownNoiseVariance.rows != m || knownNoiseVariance.cols != n)
      inconsistent("the known noise variances do not match the training data.");
    if (!noiseModel || noiseModel->sizeX() != D || noiseModel->sizeF() != m)
      inconsistent("the noise model does not match the model.");
  }
  if (hasCells(trainValues) && (trainValues.rows != m || trainValues.cols != n))
    inconsistent("the training outputs do not match the training data.");
  if (outputwiseRegularization.size != 0 && outputwiseRegularization.size != m)
    inconsistent("the outputwise regularization does not match the used outputs.");
  if (smoothingMagnitude.size != 0 && smoothingMagnitude.size != m)
    inconsistent("the smoothing magnitudes do not match the used outputs.");
  if (m == 0) return;
  std::unique_ptr<CovarianceCalculator> covariance;
  // Building the covariance once lets its own construction judge the hyper-parameters. Running out
  // of memory is passed on unchanged, so it is not reported as a damaged record.
  try {
    covariance.reset(createCovarianceCalculator(covarianceParameters));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const ex::Exception&) {
    inconsistent("the covariance hyper-parameters are not valid.");
  }
  if (!covariance || covariance->sizeX() != d) inconsistent("the covariance does not match the used inputs.");
}

// Reads every numbered form in one pass, each condition marking when a field entered or left the
// format. Version 1, for example, has no kind and keeps 0, then reads a leading power; version 6
// reads a kind but no leading power, which has moved into the parameter block.
GPCalculator* GPCalculator::loadVersionX(vex::qx::IFile* file, int version) {
  beginObjectLoad(file);
  uint32_t kind = 0;
  if (version >= 2) io::raw_load<uint32_t>(file, 1, &kind);
  double storedPower = details::kNaN;
  if (version <= 5) storedPower = loadDouble(file);
  // Tested before the cast, so no value outside the four handled kinds becomes an enumerator.
  if (kind > 3) unknownKind();
  // Owned by the smart pointer until the end, so an exception from any later read or check frees
  // the partly filled object.
  std::unique_ptr<GPCalculator> c(new GPCalculator(static_cast<CovarianceFunctionType>(kind)));
  unsigned char trendFlag = 0;
  io::raw_load<unsigned char>(file, 1, &trendFlag);
  if (trendFlag != 0) {
    c->trendFunction.reset(SomeFunction::load(file));
    if (!c->trendFunction) inconsistent("the trend is missing.");
  }
  c->inputNormalizer.reset(ObjectLoader<StdDataNormalizer>::load(file));
  c->outputNormalizer.reset(ObjectLoader<StdDataNormalizer>::load(file));
  if (version >= 6) {
    c->covarianceParameters.raw_load(c->covarianceFunctionType, file, 2);
  } else if (c->covarianceFunctionType == Wlp) {
    c->covarianceParameters.raw_load(Wlp, file, 1);
    c->covarianceParameters.power = storedPower;
  }
  c->posteriorAlpha = loadMatrixRecord(file);
  c->trainPoints = version >= 7 ? smartLoadMatrix(file, true) : loadMatrixRecord(file);
  c->negativeLogLikelihood = loadDouble(file);
  c->trendCovarianceScale = loadDouble(file);
  if (version >= 3) {
    c->knownNoiseVariance = loadMatrixRecord(file);
    // The per-output maxima are derived, not stored, and must be rebuilt here. Before version 8
    // the record has no unknown-noise deviation, so the constructed default stays.
    if (hasCells(c->knownNoiseVariance)) {
      c->maxKnownNoiseVariance = rowwiseNanMax(c->knownNoiseVariance);
      c->noiseModel.reset(SomeFunction::load(file));
      if (version >= 8) c->covarianceParameters.logUnknownNoiseStd = loadDouble(file);
    }
  }
  if (version >= 4) {
    c->trainValues = loadMatrixRecord(file);
    c->outputwiseRegularization = loadVectorRecord(file);
  }
  if (version >= 5) {
    c->smoothingMagnitude = loadVectorRecord(file);
    c->smoothingCovarianceScale = loadDouble(file);
  }
  if (version >= 9) {
    uint32_t stored = 0;
    io::raw_load<uint32_t>(file, 1, &stored);
    if (stored != kFlagSinglePrecisionWeights) inconsistent("the export mark is unknown.");
    c->flags = stored;
  }
  // Validation comes before the trend regressors are computed, so these are built only from points
  // and a trend whose sizes agree. The regressors are not stored and have to be restored on each
  // load.
  c->validateLoadedState();
  c->calculateTrainTrendRegressors(c->trainTrendRegressors);
  return c.release();
}

// Unwraps the older smoothed record. The nested model goes through the registered loaders, so it
// may have any registered form and has passed that form's checks.
GPCalculator* GPCalculator::loadSmoothVersion1(vex::qx::IFile* file) {
  beginObjectLoad(file);
  std::unique_ptr<GPCalculator> inner(ObjectLoader<GPCalculator>::load(file));
  if (!inner) inconsistent("the smoothed record holds no model.");
  // The wrapper's trailing vector and number are read only to move past them; the returned model
  // keeps the smoothing state of its own record.
  loadVectorRecord(file);
  loadDouble(file);
  return inner.release();
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
