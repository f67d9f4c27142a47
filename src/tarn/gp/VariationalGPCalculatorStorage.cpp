// The stored record of the heteroscedastic Gaussian-process calculator: its signature, the
// complete base record, then the noise process. Version 1 ends after the prior mean of the
// noise, version 2 adds the training noise variances, version 3 (written by save) the
// members of the noise covariance kind. The noise factor is never stored.

#include "core/IFile.h"
#include "core/RawIO.h"
#include "linalg/MatrixStorage.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/VariationalGPCalculator.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <memory>
#include <typeinfo>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;
namespace io = ::vex::qx::ifile;
using linalg::Vector;

namespace {

constexpr auto kLoad = &VariationalGPCalculator::loadVariationalVersionX;
const ObjectLoader<GPCalculator> registrationV1(signatures::GP_VariationalGPCalculator_VariationalV1,
                                                &loadLayout<GPCalculator, kLoad, 1>);
const ObjectLoader<GPCalculator> registrationV2(signatures::GP_VariationalGPCalculator_VariationalV2,
                                                &loadLayout<GPCalculator, kLoad, 2>);
// save writes the signature of this object.
const ObjectLoader<GPCalculator> registrationV3(signatures::GP_VariationalGPCalculator_VariationalV3,
                                                &loadLayout<GPCalculator, kLoad, 3>);

void saveDouble(vex::qx::IFile* file, double v) { io::raw_save<double>(file, 1, &v); }
double loadDouble(vex::qx::IFile* file) {
  double v = 0.0;
  io::raw_load<double>(file, 1, &v);
  return v;
}

[[noreturn]] void inconsistent(const std::string& what) {
  QV_THROW(ex::IOStreamReadError() << ex::ErrMessage("The stored heteroscedastic GP model is inconsistent: " + what));
}

}  // namespace

void VariationalGPCalculator::save(vex::qx::IFile* file) const {
  if (!inputNormalizer || !outputNormalizer || outputNormalizer->usedSize() != posteriorAlpha.cols)
    QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("Object can't be saved because it's now in invalid state"));
  // The noise parameters are read under the mutex: error prediction may raise the nugget.
  CovarianceFunctionParameters noise;
  {
    std::lock_guard<std::recursive_mutex> lock(*errorPredictionMutex);
    noise = noiseCovarianceParameters;
  }
  beginObjectSave(file, registrationV3.signature);
  GPCalculator::save(file);
  linalg::saveVector(file, variationalNoiseMean);
  linalg::saveVector(file, noise.inputwiseParameters);
  linalg::saveVector(file, noise.logCovarianceMagnitude);
  linalg::saveVector(file, noise.logTrendMagnitude);
  saveDouble(file, noise.logNoiseStd);
  saveDouble(file, noisePriorMean);
  linalg::saveVector(file, trainingNoiseVariances);
  saveDouble(file, noise.power);
  linalg::saveIndexVector(file, noise.interactionCardinalities);
  linalg::saveVector(file, noise.logInteractionMagnitudes);
  saveDouble(file, noise.logUnknownNoiseStd);
}

void VariationalGPCalculator::validateVariationalState() const {
  const int64_t n = trainPoints.rows, m = usedOutputs(), d = usedInputs();
  if (variationalNoiseMean.size != n) inconsistent("the noise weights do not match the training points.");
  if (trainingNoiseVariances.size != 0 && trainingNoiseVariances.size != n)
    inconsistent("the training noise variances do not match the training points.");
  const CovarianceFunctionParameters& p = noiseCovarianceParameters;
  if (p.logCovarianceMagnitude.size != m) inconsistent("the noise amplitudes do not match the used outputs.");
  if (p.logTrendMagnitude.size != 0 && p.logTrendMagnitude.size != m)
    inconsistent("the second noise amplitudes do not match the used outputs.");
  if (p.inputwiseParameters.size != covarianceParameters.inputwiseParameters.size)
    inconsistent("the noise covariance parameters do not match those of the model.");
  if (m == 0) return;
  std::unique_ptr<CovarianceCalculator> covariance;
  try {
    covariance.reset(createCovarianceCalculator(p));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const ex::Exception&) {
    inconsistent("the noise covariance parameters are not valid.");
  }
  if (!covariance || covariance->sizeX() != d) inconsistent("the noise covariance does not match the used inputs.");
}

GPCalculator* VariationalGPCalculator::loadVariationalVersionX(vex::qx::IFile* file, int version) {
  beginObjectLoad(file);
  std::unique_ptr<GPCalculator> base(ObjectLoader<GPCalculator>::load(file));
  // The base record must be a plain calculator: any other class would lose its own part.
  if (!base || typeid(*base) != typeid(GPCalculator)) inconsistent("the base record is not a plain GP model.");
  std::unique_ptr<VariationalGPCalculator> c(new VariationalGPCalculator(*base));
  base.reset();
  CovarianceFunctionParameters& p = c->noiseCovarianceParameters;
  linalg::loadVector(file, c->variationalNoiseMean);
  linalg::loadVector(file, p.inputwiseParameters);
  linalg::loadVector(file, p.logCovarianceMagnitude);
  linalg::loadVector(file, p.logTrendMagnitude);
  p.logNoiseStd = loadDouble(file);
  c->noisePriorMean = loadDouble(file);
  if (version > 1) linalg::loadVector(file, c->trainingNoiseVariances);
  if (version > 2) {
    p.power = loadDouble(file);
    linalg::loadIndexVector(file, p.interactionCardinalities);
    linalg::loadVector(file, p.logInteractionMagnitudes);
    p.logUnknownNoiseStd = loadDouble(file);
  } else {
    // Older records store no power for the noise process; the trainer always gives both
    // processes the same kind and power.
    p.power = c->covarianceParameters.power;
  }
  c->validateVariationalState();
  return c.release();
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
