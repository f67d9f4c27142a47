// The generated Octave function of a co-kriging calculator: the weighted kernel sums of
// its two models (with the coarse trend's part) in the units of the data, and the
// fine-only model's outputs in place of the co-kriging ones it serves.

#include "linalg/IndexVector.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/CovarianceCodeSupport.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/multifidelity/BlackboxBasedCoGPCalculator.h"
#include "tarn/gp/multifidelity/CoGPCalculator.h"
#include "tarn/gp/multifidelity/CoGPPointCovariances.h"
#include "toolbox/exception/Exception.h"

#include <memory>
#include <sstream>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;
using linalg::Vector;

std::string CoGPCalculator::writeHRF(HRFWriter& writer, bool) const {
  if (!isValid())
    QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("Object can't be saved because it's now in invalid state"));
  if (!differenceModel) return fineOnlyModel->writeHRF(writer);
  if (writer.mode != 1)
    QV_THROW(ex::NotImplementedException()
             << ex::ErrMessage("The generated C99 code of co-kriging models is not available yet"));
  const int64_t m = coarseModel->outputNormalizer->usedSize();
  const bool trend = static_cast<bool>(coarseModel->trendFunction);
  writer.declareStandardArguments(sizeX(), sizeF());
  writer.setFunctionDescription("VFGP approximation");
  const std::string coarseInputs = writer.declareConstant("coarseDatasetInput", coarseModel->trainPoints, 6, nullptr);
  const std::string fineInputs = writer.declareConstant("fineDatasetInput", differenceModel->trainPoints, 6, nullptr);
  const std::string coarseAlpha =
      writer.declareConstant("coarseModelPosteriorAlpha", coarseModel->posteriorAlpha, 6, nullptr);
  const std::string fineAlpha =
      writer.declareConstant("differenceModelPosteriorAlpha", differenceModel->posteriorAlpha, 6, nullptr);
  const std::string rho = writer.declareConstant("coarseCoefficient", coarseCoefficient, 6, nullptr);
  std::string coarseCovariance, differenceCovariance;
  {
    const std::unique_ptr<CovarianceCalculator> kc(
        coarseModel->createCovarianceCalculator(coarseModel->covarianceParameters));
    const std::unique_ptr<CovarianceCalculator> kd(
        differenceModel->createCovarianceCalculator(differenceModel->covarianceParameters));
    coarseCovariance =
        writer.writeNestedFunction("coarseModelCovariance", [&](HRFWriter& w) { return kc->writeHRF(w); });
    differenceCovariance =
        writer.writeNestedFunction("differenceModelCovariance", [&](HRFWriter& w) { return kd->writeHRF(w); });
  }
  const std::string normalize = writer.writeNestedFunction(
      "normalizeInput", [&](HRFWriter& w) { return coarseModel->inputNormalizer->writeHRF(true, w); });
  const std::string denormalize = writer.writeNestedFunction("inverseOutputNormalization", [&](HRFWriter& w) {
    return differenceModel->outputNormalizer->writeHRF(false, w);
  });
  std::string trendName;
  if (trend)
    trendName = writer.writeNestedFunction("calculateTrend",
                                           [&](HRFWriter& w) { return coarseModel->trendFunction->writeHRF(w); });
  std::string alternative;
  if (fineOnlyModel)
    alternative =
        writer.writeNestedFunction("alternativeCalculation", [&](HRFWriter& w) { return fineOnlyModel->writeHRF(w); });
  Vector coarseShare(m), differenceShare(m), kernelShare(m), trendShare(m), magnitude(m);
  for (int64_t i = 0; i < m; ++i) {
    const details::OutputScalars s = details::scalarsOf(*this, i);
    coarseShare[i] = s.wc;
    differenceShare[i] = s.wd;
    kernelShare[i] = s.a;
    trendShare[i] = s.t;
    magnitude[i] = s.total;
  }
  writer.declareConstant("normalizedCoarseModelMagnitude", coarseShare, 0, nullptr);
  writer.declareConstant("normalizedDifferenceModelMagnitude", differenceShare, 0, nullptr);
  writer.declareConstant("normalizedCoarseModelCovarianceMagnitude", kernelShare, 0, nullptr);
  writer.declareConstant("normalizedCoarseModelTrendMagnitude", trendShare, 0, nullptr);
  writer.declareConstant("magnitude", magnitude, 0, nullptr);
  std::string coarseTrendAlpha, fineTrendAlpha;
  if (trend) {
    writer.declareConstant("hdaCovarianceNormalizator", coarseModel->trendCovarianceScale, 0, nullptr);
    coarseTrendAlpha = writer.declareConstant("coarseModelPosteriorAlphaHDA", coarseModelPosteriorAlphaHDA, 6, nullptr);
    fineTrendAlpha =
        writer.declareConstant("differenceModelPosteriorAlphaHDA", differenceModelPosteriorAlphaHDA, 6, nullptr);
  }

  std::ostringstream body;
  details::setBodyFormat(body);
  body << "  assert(size(input,1) == " << sizeX() << ");\n"
       << "  normalizedInput = " << normalize << "(input);\n";
  const std::string coarseTerms = "diag(normalizedCoarseModelMagnitude) * diag(" + rho + ") * " + coarseAlpha + "' * " +
                                  coarseCovariance + "(" + coarseInputs + "', normalizedInput)";
  const std::string fineTerms = "diag(normalizedCoarseModelMagnitude) * diag(" + rho + ".^2) * " + fineAlpha + "' * " +
                                coarseCovariance + "(" + fineInputs + "', normalizedInput)";
  if (trend) {
    body << "  inputRegressors = " << trendName << "(input);\n"
         << "  normalizedOutput = diag(normalizedCoarseModelCovarianceMagnitude) * (  " << coarseTerms << " ...\n"
         << "                                                       + " << fineTerms << " ) ...\n"
         << "                   + diag(normalizedCoarseModelTrendMagnitude) * hdaCovarianceNormalizator * (  "
         << "diag(normalizedCoarseModelMagnitude) * diag(" << rho << ") * " << coarseTrendAlpha << "  ...\n"
         << "                                                                                 + "
         << "diag(normalizedCoarseModelMagnitude) * diag(" << rho << ".^2) * " << fineTrendAlpha
         << ") * inputRegressors ...\n";
  } else {
    body << "  normalizedOutput = " << coarseTerms << " ...\n"
         << "                   + " << fineTerms << " ...\n";
  }
  body << "                   + diag(normalizedDifferenceModelMagnitude) * " << fineAlpha << "' * "
       << differenceCovariance << "(" << fineInputs << "', normalizedInput);\n"
       << "  output = " << denormalize << "(normalizedOutput);\n";
  if (fineOnlyModel) {
    writer.declareConstant("alternativeOutputIndexes", fineOnlyOutputs, writer.indexBase(), 0);
    body << "  alternativeOutput = " << alternative << "(input);\n"
         << "  output(alternativeOutputIndexes,:) = alternativeOutput(alternativeOutputIndexes,:);\n";
  }
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

std::string BlackboxBasedCoGPCalculator::writeHRF(HRFWriter& writer, bool errorPrediction) const {
  if (writer.mode != 1) return CoGPCalculator::writeHRF(writer, errorPrediction);
  if (!isValid())
    QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("Object can't be saved because it's now in invalid state"));
  writer.declareStandardArguments(sizeX(), sizeF());
  const std::string inner = writer.writeNestedFunction(
      "cokriging", [&](HRFWriter& w) { return CoGPCalculator::writeHRF(w, errorPrediction); });
  writer.setFunctionDescription("Blackbox-Based CoGP approximation");
  writer.setFunctionBody(
      "  clear blackbox;\n"
      "  for i = 1:2:length(varargin)\n"
      "    if strcmpi(varargin{i}, 'blackbox')\n"
      "      blackbox=varargin{i+1};\n"
      "      break;\n"
      "    end\n"
      "  end\n"
      "\n"
      "  if exist('blackbox')\n"
      "    assert(false, 'Blackbox-based calculation hasn''t been implemented yet.');\n"
      "  else\n"
      "    output = " +
      inner +
      "(input, varargin{:});\n"
      "  end\n");
  return writer.finishFunction();
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
