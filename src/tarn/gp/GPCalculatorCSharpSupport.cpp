/*
 * Builds fragments of C# source as text: some functions append to a stream, others return a
 * string, and the caller joins them into one generated method. The fragments meet through variable
 * names in the generated code, such as logPredictedNoise, predictedNoise, dXdZ and dYdZ, so a
 * rename has to be made in each fragment that uses the name. The generated noise evaluation has to
 * run before the predicted noise is computed from it, and that before the noise gradient. Gradient
 * arrays are created only where dFdX is not null.
 */
#include "tarn/codegen/CodeStream.h"
#include "tarn/gp/GPCalculatorCSharpSupport.h"

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/LinearTransforms.h"
#include "tarn/codegen/ModelHash.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/CovarianceCodeSupport.h"
#include "tarn/gp/GPCalculatorCodeSupport.h"
#include "tarn/model/FunctionInterfaces.h"
#include "toolbox/exception/Exception.h"

#include <sstream>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace details {

namespace ex = ::qv::toolbox::exception;
using codegen::LoopUnwind;

void csharpLoop(std::ostream& out, const char* variable, int64_t end, LoopUnwind mode, const std::string& indent,
                const CSharpPass& pass) {
  csharpLoop(out, variable, 0, end, mode, indent, pass);
}

void csharpLoop(std::ostream& out, const char* variable, int64_t begin, int64_t end, LoopUnwind mode,
                const std::string& indent, const CSharpPass& pass) {
  codegen::CSIncrementalLoop l(variable, begin, end, 1, mode);
  writeLoop(out, l, indent, pass);
}

std::string exportComponent(AlienCodeGenerator& generator, const SomeFunction& model, const std::string& requested) {
  const auto* alienable = dynamic_cast<const AlienableFunction*>(&model);
  // The cast is tested before a subgenerator is requested, so a refused model leaves no nested
  // class begun.
  if (!alienable) QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model does not support export to C#."));
  std::string name = requested;
  const std::vector<unsigned char> hash = codegen::serializeModel(model);
  if (AlienCodeGenerator* nested = generator.createSubgenerator(name, std::vector<char>(hash.begin(), hash.end())))
    alienable->exportModel(*nested);
  return name;
}

std::string exportCovarianceClass(AlienCodeGenerator& generator, const CovarianceCalculator& covariance,
                                  const std::string& requested, bool rows) {
  std::string name = requested;
  const std::vector<unsigned char> hash = codegen::generateModelHash(covariance);
  // The key tells the two forms of one covariance apart.
  std::vector<char> key(hash.begin(), hash.end());
  // Without the suffix the row form and the plain form would share a key, and the second request
  // would be answered with the first one's class.
  if (rows) key.push_back('r');
  if (AlienCodeGenerator* nested = generator.createSubgenerator(name, key))
    return rows ? covariance.exportRowModel(*nested, "Calc") : covariance.exportModel(*nested, "Calc");
  // No export call has returned the calling text here, so it is rebuilt from the name and the same
  // Calc method.
  return codegen::standardMethodName(codegen::StandardMethod::Calc, name);
}

std::string csharpNoiseEvaluation(const std::string& noiseMethod, int64_t q) {
  model::codegen::CodeStream out;
  // C# creates the rows of the jagged gradient array as null, so noiseMethod has to supply them
  // before csharpNoiseGradient's code reads them.
  out << "\n/* evaluate noise model and gradient */\n"
      << "double[] logPredictedNoise = new double[" << q << "];\n"
      << "double[][] logPredictedNoiseGradient = (dFdX == null) ? null : new double[" << q << "][];\n"
      << "if (!" << noiseMethod << "(X, logPredictedNoise, logPredictedNoiseGradient)) {\n  return false;\n}\n\n";
  return out.str();
}

void csharpCrossCovarianceBuffers(std::ostream& body, const std::string& covarianceMethod, int64_t n, int64_t m) {
  // The text starts by closing an if block, so the caller must have opened one for the case with a
  // gradient.
  body << "} else {\n";
  csharpLoop(body, "k", n, LoopUnwind::Auto, "  ", [&](const std::string& pk, const std::string& k) {
    body << pk << fillNumbered("covarianceGP[%1%] = %2%(Z, prioriMean[%1%], %3%);\n", {k, covarianceMethod, "null"});
  });
  body << "}\n\n"
       << "double[] currentCrossCovariance = new double[" << n << "];\n"
       << "double[] currentCrossCovarianceGrad = (dFdX == null) ? null : new double[" << n << "];\n"
       << "double[] Y = new double[" << m << "];\n"
       << "double[][] dYdZ = (dFdX == null) ? null : new double[" << m << "][];\n";
}

std::string csharpInputDeviations(AlienCodeGenerator& generator, const StdDataNormalizer& inputs, int64_t d) {
  linalg::Vector dXdZ(d);
  const linalg::IndexVector& used = inputs.usedComponents();
  // With used = {0, 2}, dXdZ holds the deviations of inputs 0 and 2.
  for (int64_t j = 0; j < d; ++j) dXdZ[j] = inputs.deviation()[used[j]];
  return generator.declare("dXdZ", dXdZ, AlienCodeGenerator::Global, "", "");
}

// A cutoff of 0 or less switches the noise off. With a cutoff of 0.5 and a logarithm of 0, Exp
// gives 1 and the result is 0.5.
std::string csharpPredictedNoise(const std::string& indent, const std::string& i) {
  return indent +
         fillNumbered(
             "double predictedNoise = (predictedNoiseCutoff[%1%] > 0.0) ? "
             "Math.Min(Math.Exp(logPredictedNoise[%1%]), predictedNoiseCutoff[%1%]) : 0.0;\n",
             {i}) +
         indent + "\n";
}

void csharpNoiseGradient(std::ostream& body, const std::string& indent, const std::string& i, int64_t d,
                         const std::string& deviations) {
  // The comparison is strict: clipped noise is constant and has no slope, and noise switched off
  // (0 < 0) is left out too.
  body << indent << fillNumbered("  if (predictedNoise < predictedNoiseCutoff[%1%]) {\n", {i}) << indent << "    "
       << deviations;
  csharpLoop(body, "j", d, LoopUnwind::Auto, indent, [&](const std::string& pj, const std::string& j) {
    body << pj
         << fillNumbered("    dYdZ[%1%][%2%] += dXdZ[%2%] * predictedNoise * logPredictedNoiseGradient[%1%][%2%];\n",
                         {i, j});
  });
  body << indent << "  }\n";
}

// The placeholders stay in the returned text for a later fill. A share of 0.25 and a scale of 2
// give entry = 0.75 * entry + 0.5 * (1 + dot product).
std::string csharpSmoothingPenalty(AlienCodeGenerator& generator, double share, double smoothingCovarianceScale,
                                   int64_t d) {
  return "%1% = " + generator.formatDouble(1.0 - share) + " * %1% + " +
         generator.formatDouble(share * smoothingCovarianceScale) + " * (1.0 + " +
         codegen::dotProduct(d, "prioriMean[i]", "prioriMean[%2%]") + "); /* apply smoothing penalty */\n";
}

}  // namespace details
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
