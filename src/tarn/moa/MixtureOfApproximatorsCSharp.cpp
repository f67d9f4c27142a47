// C# code of a mixture of approximators: a class with one nested class per inner model
// (low-fidelity, smoothed low-fidelity, inputs encoding, one per cluster), the weight method
// with its Mahalanobis-distance helper and constants, and the Calc and CalcAE methods that
// blend the local models' answers as the library does.

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/LinearTransforms.h"
#include "tarn/codegen/LoopTexts.h"
#include "tarn/codegen/Loops.h"
#include "tarn/codegen/ModelHash.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/moa/MixtureOfApproximatorsImpl.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
using CSLoop = codegen::CSIncrementalLoop;
using Arg = codegen::MethodArgument;
using codegen::StandardMethod;

using codegen::overLoop;
using codegen::overLoops;

namespace {

// The spacing of doubles at 1.0 (2 to the power -52). The generated weight method drops weights
// below this fraction of its threshold and compares the total of the weights with it.
constexpr double kEpsilon = 2.220446049250313e-16;

// A loop over 0..end-1 that the generator may keep or unwind, so text written with it must read
// correctly whether the index expression is the variable's name or a number.
CSLoop automatic(const std::string& variable, int64_t end) {
  return CSLoop(variable, 0, end, 1, codegen::LoopUnwind::Auto);
}

// Views a model through its export interface or throws NotImplementedException with the given
// message. The result refers to the model passed in, which has to outlive it.
const AlienableFunction& alienable(const SomeFunction& model, const std::string& failure) {
  const auto* a = dynamic_cast<const AlienableFunction*>(&model);
  if (!a) QV_THROW(ex::NotImplementedException() << ex::ErrMessage(failure));
  return *a;
}

// The class name under which the inner model's code is called; a model saved to the bytes
// of one written before is not written again.
std::string exportNestedModel(AlienCodeGenerator& generator, const SomeFunction& model, const std::string& name) {
  // The cast comes before a subgenerator is asked for, so a model without C# support throws before
  // a nested class is begun for it.
  const AlienableFunction& a = alienable(model, "The model does not support export to C#: failed to export " + name);
  const std::vector<unsigned char> bytes = codegen::serializeModel(model);
  std::string className = name;
  // A null subgenerator means there is nothing to write. The name is returned in either case,
  // because the caller still needs it to call the class.
  if (AlienCodeGenerator* nested =
          generator.createSubgenerator(className, std::vector<char>(bytes.begin(), bytes.end())))
    a.exportModel(*nested);
  return className;
}

}  // namespace

// Simple mixtures hand the whole export to one inner model. Otherwise the weight method is written
// first, then the nested classes, then Calc and CalcAE, because the method bodies are built from
// the names that the earlier steps return. An inner model that cannot be exported throws from
// here, possibly after parts of the class have already gone to the generator.
void MixtureOfApproximatorsImpl::exportModel(AlienCodeGenerator& generator) const {
  const int64_t K = static_cast<int64_t>(clusters_.size());
  const std::string plainFailure = "The model does not support export to C#.";
  // Without clusters the answer is the smoothed low-fidelity model if there is one, else the plain
  // one, else a constant NaN of the mixture's input and output sizes.
  if (K == 0) {
    if (smoothedLowFidelityModel_) return alienable(*smoothedLowFidelityModel_, plainFailure).exportModel(generator);
    if (lowFidelityModel_) return alienable(*lowFidelityModel_, plainFailure).exportModel(generator);
    const std::unique_ptr<SomeFunction> nan(
        HDA2::ConstantFunction::create(sizeX(), linalg::Vector(sizeF(), std::numeric_limits<double>::quiet_NaN()),
                                       HDA2::ConstantFunction::NotSmoothable, linalg::Vector(), Sample()));
    return alienable(*nan, plainFailure).exportModel(generator);
  }
  const bool boost = boosting(), forward = lowFidelityForward(), clusterLF = lowFidelityInTestPoint();
  // A lone cluster that neither boosts nor takes low-fidelity outputs is answered by its local
  // model alone. An inputs encoding does not matter here, because it feeds only the weights and
  // the local models take the raw inputs.
  if (K == 1 && !boost && !forward) return alienable(*clusters_.front().model, plainFailure).exportModel(generator);

  const int64_t nX = sizeX(), nF = sizeF(), nLF = lowFidelitySize();
  // Length of the part of the test point that comes from the inputs: the encoder's output size, or
  // the plain input size without an encoder.
  const int64_t nE = inputsEncodingModel_ ? inputsEncodingModel_->sizeF() : nX;
  // Boosting needs weights even with one cluster, because a zero weight is what switches the
  // answer to the low-fidelity model alone. Without boosting, a single cluster needs no weight.
  const bool withWeights = boost || K != 1;
  generator.setDescription("Mixture of approximators");
  const std::string WName = withWeights ? exportWeightsCalculation(generator) : std::string();
  std::string LFName, SName, EName;
  // The plain low-fidelity model is written only where the bodies call it: for the test point, for
  // the local models' input, or for boosting when no smoothed model takes that role. This
  // condition has to agree with the one that writes its call in the method body, or that call
  // would have an empty class name.
  if (lowFidelityModel_ && (clusterLF || forward || (boost && !smoothedLowFidelityModel_)))
    LFName = exportNestedModel(generator, *lowFidelityModel_, "LowFidelityModel");
  if (smoothedLowFidelityModel_)
    SName = exportNestedModel(generator, *smoothedLowFidelityModel_, "SmoothedLowFidelityModel");
  if (inputsEncodingModel_) EName = exportNestedModel(generator, *inputsEncodingModel_, "InputsEncodingModel");
  std::vector<std::string> LName;
  for (int64_t k = 0; k < K; ++k)
    LName.push_back(exportNestedModel(generator, *clusters_[static_cast<std::size_t>(k)].model,
                                      "LocalApproximator" + std::to_string(k)));
  // Boosting averages with the smoothed model when there is one. Whether that model predicts
  // errors decides how CalcAE combines the estimates.
  const SomeFunction* boostModel =
      smoothedLowFidelityModel_ ? smoothedLowFidelityModel_.get() : lowFidelityModel_.get();
  const bool lfAE = boost && dynamic_cast<const SomeFunctionWithErrorPrediction*>(boostModel) != nullptr;

  // Writes the body of Calc or CalcAE. Both share the evaluation of the inputs, the weights and
  // the local models; ae selects how the local answers are accumulated and finished. The text goes
  // out in run order: buffers, low-fidelity and encoded values, extended input, weights, the loop
  // over the clusters, and the final combination.
  const auto method = [&](StandardMethod M) {
    const bool ae = M != StandardMethod::Calc;
    CSLoop outputs = automatic("i", nF), inputs = automatic("j", nX);
    // Several clusters stay a run-time loop, so the block that calls a local model appears once
    // and picks the model by index. A single cluster is written out without a loop.
    CSLoop clusterLoop("clusterIndex", 0, K, 1, K >= 2 ? codegen::LoopUnwind::None : codegen::LoopUnwind::Full);
    model::codegen::CodeStream body;
    // The derivative of local output i by input j; lines it needs first go to body at R.
    const auto derivative = [&](const std::string& i, const std::string& j, const std::string& R) {
      // By the chain rule the derivative is G[j] plus the sum over l of G[nX + l] times the
      // derivative of low-fidelity output l by input j. With two inputs and one low-fidelity
      // output, output 0 and input 1 give (currentModelGrad_0[1] + currentModelGrad_0[2] *
      // dLFdXT[1]).
      const std::string G = "currentModelGrad_" + i;
      if (!forward) return G + "[" + j + "]";
      if (nLF == 1) return (codegen::codeFormat("(%1%[%2%] + %1%[%3%] * dLFdXT[%2%])") % G % j % nX).str();
      if (nLF == 2) {
        std::string d = "(" + G + "[" + j + "]";
        for (int64_t m = 0; m < 2; ++m)
          d += "+ " + G + "[" + std::to_string(nX + m) + "] * dLFdXT[" + j + "][" + std::to_string(m) + "]";
        return d + ")";
      }
      // Three or more low-fidelity outputs are summed by a loop placed ahead of the line that uses
      // the result. It relies on accum being declared in an enclosing block, which the callers do
      // under the same size condition.
      body << R << "accum = 0.0;\n"
           << R << "for (int l = 0; l < " << nLF << "; ++ l) {\n"
           << R << (codegen::codeFormat("  accum += %1%[l+%3%] * dLFdXT[%2%][l];\n") % G % j % nX) << R << "}\n";
      return "(" + G + "[" + j + "] + accum)";
    };
    // The gradient rows of the outputs at indent, with the update text of each entry
    // (arguments: output, input, derivative).
    const auto gradientRows = [&](const std::string& indent, const std::string& update) {
      auto o = codegen::openLoop(body, outputs, indent);
      while (outputs.nextUnwoundIteration()) {
        const std::string i = outputs.indexExpression();
        // The row's name carries the output index, so unwound trips declare currentModelGrad_0,
        // currentModelGrad_1 and so on in one scope without a clash.
        body << outputs.indent << "double[] currentModelGrad_" << i << " = currentModelGrad[" << i << "];\n";
        auto in = codegen::openLoop(body, inputs, outputs);
        while (inputs.nextUnwoundIteration()) {
          const std::string j = inputs.indexExpression();
          // Must be evaluated before the output line is begun: the call may itself write the accum
          // loop to the body, which would otherwise land in the middle of the statement.
          const std::string D = derivative(i, j, inputs.indent);
          body << inputs.indent << (codegen::codeFormat(update) % i % j % D);
        }
        // Without weights, CalcAE writes each entry as the estimate times its derivative. Dividing
        // the row by the estimate restores the derivative, and an estimate of zero gives a row of
        // zeros in place of a division by zero.
        if (ae && !withWeights)
          body << outputs.indent
               << (codegen::codeFormat("BLASX.dscal(%2%, ((F[%1%] == 0.0) ? 0.0 : 1.0 / F[%1%]), dFdX[%1%]);\n") % i %
                   nX);
      }
    };

    if (withWeights) {
      std::vector<std::string> calls;
      // The delegates point at the same method that is being written, so in CalcAE
      // currentModelValue holds a local model's accuracy estimate and not its value.
      for (const std::string& l : LName) calls.push_back(codegen::standardMethodName(M, l));
      body << generator.declare("clusterModels", calls, Arg{"bool", "Evaluate", "", ""},
                                codegen::standardMethodArguments(), AlienCodeGenerator::Local, "")
           << "double[][] clusterWeightsGrad = (dFdX == null) ? null : new double[" << K << "][];\n"
           << "double[] currentModelValue = new double[" << nF << "];\n";
    }
    if (inputsEncodingModel_) body << "double[] encodedX = new double[" << nE << "];\n";
    body << "double[][] currentModelGrad = (dFdX == null) ? null : new double[" << nF << "][];\n";
    // Plain and smoothed low-fidelity calls share these buffers. The smoothed call comes after the
    // cluster loop, when the weights and the local models have already used the plain outputs, so
    // overwriting them there is harmless.
    if (clusterLF || forward || boost)
      body << "double[] LF = new double[" << nLF << "];\n"
           << "double[][] dLFdX = (dFdX == null) ? null : new double[" << nLF
           << "][]; /* gradient of the low fidelity model */\n";
    // A vector over the inputs for one low-fidelity output, otherwise a matrix indexed by input
    // and then output. The derivative text relies on these two shapes.
    if (forward) body << (nLF > 1 ? "double[][]" : "double[]") << " dLFdXT = null; /* transposed dLFdX */\n";
    if (boost) body << "int numberActiveClusters = 0;\n";
    body << "\n";

    if (clusterLF || forward || (boost && !smoothedLowFidelityModel_))
      body << "\n/* evaluate low fidelity model */\nif (!" << LFName << ".Calc(X, LF, dLFdX)) {\n  return false;\n}\n";
    // The encoding is called without a gradient. The weight method maps continuous inputs straight
    // to their test-point coordinates and reports NaN for the derivatives by categorical ones.
    if (inputsEncodingModel_)
      body << "\n/* evaluate encoded inputs vector */\nif (!" << EName
           << ".Calc(X, encodedX, null)) {\n  return false;\n}\n";
    // The local models' input is the raw inputs followed by the low-fidelity outputs: with two of
    // each, { X[0], X[1], LF[0], LF[1] }. This order is why the derivative text finds the
    // low-fidelity columns at nX + l.
    if (forward) {
      body << "\ndouble[] XLF = { X[0]";
      for (int64_t j = 1; j < nX; ++j) body << ", X[" << j << "]";
      for (int64_t m = 0; m < nLF; ++m) body << ", LF[" << m << "]";
      body << " }; /* extended input vector */\n";
    }
    if (withWeights) {
      // XLF doubles as the test point only when the low-fidelity outputs are both forwarded and
      // measured and nothing is encoded. With an encoder a separate vector is needed, because the
      // local models keep the raw inputs while the clusters live in the encoded space.
      const std::string WI = (inputsEncodingModel_ || (clusterLF && !forward)) ? "clusterX"
                             : (clusterLF && forward)                          ? "XLF"
                                                                               : "X";
      if (WI == "clusterX") {
        const std::string S = inputsEncodingModel_ ? "encodedX" : "X";
        body << "\ndouble[] clusterX = {" << S << "[0]";
        for (int64_t j = 1; j < nE; ++j) body << ", " << S << "[" << j << "]";
        if (clusterLF)
          for (int64_t m = 0; m < nLF; ++m) body << ", LF[" << m << "]";
        body << " }; /* input vector for cluster detection */\n";
      }
      // The dLFdX argument is passed under the condition by which the weight method declares that
      // parameter; the two have to change together.
      body << "\n/* evaluate cluster weights */\ndouble[] clusterWeights = " << WName << "(" << WI
           << ", clusterWeightsGrad" << (clusterLF || forward ? ", dLFdX" : "") << ");\n";
    }
    // dLFdX has one row per low-fidelity output, while the derivative text reads by input first.
    // For one output its only row already is that vector, so no transposition is needed.
    if (forward) {
      body << "\nif (dLFdX != null) {\n";
      if (nLF < 2)
        body << "  dLFdXT = dLFdX[0];\n";
      else
        body << "  /* transpose dLFdX for better performance */\n  dLFdXT = BLASX.transpose(dLFdX);\n";
      body << "}\n";
    }

    if (withWeights) {
      body << "\nBLASX.fill(F, 0.0);\nBLASX.initialize(" << nX << ", dFdX, 0.0);\n";
      // CalcAE accumulates in AE the root of a sum of squares, and in dFdX the product of AE and
      // its gradient, which is half the gradient of the sum of squares. Terms can then simply be
      // added, and a single division by AE at the end gives the gradient.
      if (ae) {
        body << "double[] AE = new double[" << nF << "];\n";
        // The low-fidelity model's own estimate is the first term. Its gradient is multiplied by
        // AE to bring it to the accumulated form before the clusters add theirs.
        if (lfAE) {
          body << "\n/* evaluate low fidelity model AE */\n"
               << "if (!" << (smoothedLowFidelityModel_ ? SName : LFName)
               << ".CalcAE(X, AE, dFdX)) {\n  return false;\n}\n\nif (dFdX != null) {\n";
          overLoop(body, outputs, "  ", "BLASX.dscal(%2%, AE[%1%], dFdX[%1%]);\n", std::to_string(nX));
          body << "}\n";
        }
      }
      body << "\n";
      {
        auto open = codegen::openLoop(body, clusterLoop, "");
        while (clusterLoop.nextUnwoundIteration()) {
          const std::string P = clusterLoop.indent, k = clusterLoop.indexExpression();
          // Every weight but a zero one takes part, a NaN one too (at an input where the
          // distances are NaN), as in the C code and the library.
          body << P << "double CW = clusterWeights[" << k << "];\n" << P << "if (CW != 0.0) {\n";
          // The count stays zero only when the weight method returned all weights as zero; the
          // final combination then uses the low-fidelity model alone.
          if (boost) body << P << "  ++ numberActiveClusters;\n\n";
          body << P << "  /* Evaluate cluster model */\n"
               << P << "  if (!clusterModels[" << k << "](" << (forward ? "XLF" : "X")
               << ", currentModelValue, currentModelGrad)) {\n"
               << P << "    return false;\n"
               << P << "  }\n\n";
          // Weighted estimates add as squares: weights of 0.5 with estimates 6 and 8 give Hypot(3,
          // 4) = 5, starting from zero.
          if (ae) {
            overLoop(body, outputs, P + "  ",
                     "AE[%1%] = BLASX.Hypot(AE[%1%], Math.Abs(CW * currentModelValue[%1%]));\n");
          } else {
            body << P << "  if (F != null) {\n"
                 << P << "    BLASX.daxpy(" << nF << ", CW, currentModelValue, F);\n"
                 << P << "  }\n";
          }
          body << "\n"
               << P << "  if (dFdX != null) {\n"
               << P << "    double[] dCWdX = clusterWeightsGrad[" << k << "];\n";
          if (forward && nLF > 2) body << P << "  double accum;\n";
          // Calc adds the product rule for weight times value, CW * dv + v * dCW. CalcAE
          // multiplies that by CW * v, which makes it half the gradient of the squared term and
          // matches what dFdX accumulates.
          gradientRows(P + "    ", ae ? "dFdX[%1%][%2%] += CW * currentModelValue[%1%] * (CW * %3% + dCWdX[%2%] * "
                                        "currentModelValue[%1%]);\n"
                                      : "dFdX[%1%][%2%] += CW * %3% + dCWdX[%2%] * currentModelValue[%1%];\n");
          body << P << "  }\n" << P << "}\n";
        }
      }
      body << "\n";
      // A boosted value is the mean of the cluster blend and the low-fidelity value: a blend of 3
      // and a low-fidelity value of 1 give 2. With no active cluster it is the low-fidelity value
      // unchanged, and the gradients follow the same two cases.
      if (!ae && boost) {
        if (smoothedLowFidelityModel_)
          body << "\n  /* evaluate smoothed low fidelity model */\n"
               << "if (!" << SName << ".Calc(X, LF, dLFdX)) {\n  return false;\n}\n\n";
        body << "\nif (F != null) {\n  if (numberActiveClusters > 0) {\n";
        overLoop(body, outputs, "    ", "F[%1%] = 0.5 * (F[%1%] + LF[%1%]);\n");
        body << "  } else {\n";
        overLoop(body, outputs, "    ", "F[%1%] = LF[%1%];\n");
        body << "  }\n}\n\nif (dFdX != null) {\n  if (numberActiveClusters > 0) {\n";
        overLoops(body, outputs, inputs, "    ", "dFdX[%1%][%2%] = 0.5 * (dFdX[%1%][%2%] + dLFdX[%1%][%2%]);\n");
        body << "  } else {\n";
        overLoops(body, outputs, inputs, "    ", "dFdX[%1%][%2%] = dLFdX[%1%][%2%];\n");
        body << "  }\n}\n";
      }
      if (ae) {
        const std::string nx = std::to_string(nX);
        // Turns the accumulated product of AE and its gradient into the gradient itself; a zero AE
        // gives a row scaled by zero.
        const std::string scale = "BLASX.dscal(%2%, ((AE[%1%] == 0.0) ? 0.0 : 1.0 / AE[%1%]), dFdX[%1%]);\n";
        body << "if (F != null) {\n";
        // With a low-fidelity estimate, AE already combines both sides and is halved because the
        // value is a mean of two: estimates 3 and 4 give 0.5 * 5 = 2.5. Without one, the clusters'
        // estimate stands unhalved, and if no cluster is active there is no estimate at all, hence
        // NaN.
        if (boost) {
          body << "  if (numberActiveClusters > 0) {\n";
          overLoop(body, outputs, "    ", lfAE ? "F[%1%] = 0.5 * AE[%1%];\n" : "F[%1%] = AE[%1%];\n");
          body << "  } else {\n";
          overLoop(body, outputs, "    ", lfAE ? "F[%1%] = AE[%1%];\n" : "F[%1%] = Double.NaN;\n");
          body << "  }\n";
        } else {
          overLoop(body, outputs, "    ", "F[%1%] = AE[%1%];\n");
        }
        body << "}\n\nif (dFdX != null) {\n";
        if (boost) {
          body << "  if (numberActiveClusters > 0) {\n";
          // The factor 0.5 has to match the halving of F above, so that dFdX stays the gradient of
          // the returned estimate.
          overLoop(body, outputs, "    ",
                   lfAE ? "BLASX.dscal(%2%, ((AE[%1%] == 0.0) ? 0.0 : 0.5 / AE[%1%]), dFdX[%1%]);\n" : scale, nx);
          body << "  } else {\n";
          overLoop(body, outputs, "    ", lfAE ? scale : "BLASX.fill(dFdX[%1%], Double.NaN);\n", nx);
          body << "  }\n";
        } else {
          overLoop(body, outputs, "    ", scale, nx);
        }
        body << "}\n";
      }
    } else {
      // One cluster that takes the low-fidelity outputs and does not boost: its answer at the
      // extended input is the mixture's. F is allocated if the caller left it out, because the
      // local model writes into it and the CalcAE gradient lines read it.
      body << "if (F == null) F = new double[" << nF << "]; /* F is required */\n"
           << "if (!" << codegen::standardMethodName(M, LName[0]) << "(XLF, F, currentModelGrad)) {\n"
           << "  return false;\n}\n\n"
           << "\nif (dFdX != null) {\n";
      if (nLF > 2) body << "  double accum;\n\n";
      body << "  BLASX.initialize(" << nX << ", dFdX, 0.0);\n";
      gradientRows("  ", ae ? "dFdX[%1%][%2%] = F[%1%] * %3%;\n" : "dFdX[%1%][%2%] = %3%;\n");
      body << "}\n";
    }
    body << "\nreturn true;\n";
    codegen::generateStandardMethod(M, generator, body.str());
  };
  method(StandardMethod::Calc);
  // CalcAE is written in full only with the feature enabled and a named error predictor. Otherwise
  // the class still has the method, and it reports failure by returning false.
  if (generator.isFeatureEnabled(AlienCodeGenerator::kAccuracyEvaluation) && !errorPredictor_.name.empty())
    method(StandardMethod::CalcAE);
  else
    codegen::generateStandardMethod(StandardMethod::CalcAE, generator, "return false;\n");
}

// Solves L y = X - Mu and returns the squared norm of y. When dMdX is given, a second solve with
// the transposed factor leaves half the gradient there. In one dimension with L = 2 and X - Mu =
// 4, y is 2, the distance is 4 and dMdX becomes 1, while the full derivative is 2; the callers'
// factors make up for the missing 2.
std::string MixtureOfApproximatorsImpl::exportMahalanobisDistance(AlienCodeGenerator& generator) const {
  const int64_t n = inputNormalizer_->usedSize();
  CSLoop coordinates = automatic("i", n);
  model::codegen::CodeStream body;
  // The gradient array doubles as the work vector, so an extra one is allocated only when no
  // gradient is wanted. Mu and SigmaL are only read.
  body << "double[] Xhat = (dMdX != null) ? dMdX : new double[" << n << "];\n";
  overLoop(body, coordinates, "", "Xhat[%1%] = X[%1%] - Mu[%1%];\n");
  body << "\nBLASX.dtrsv(BLASX.Uplo.L, false, BLASX.Diag.NonUnit, SigmaL, Xhat);\n\n"
       // The square of the scaled norm, as the library takes it.
       << "double norm = BLASX.dnrm2(" << n << ", Xhat);\ndouble distance = norm * norm; \n"
       << "\nif (dMdX != null) {\n  BLASX.dtrsv(BLASX.Uplo.L, true, BLASX.Diag.NonUnit, SigmaL, Xhat);\n}\n\n"
       << "return distance;\n";
  return generator.defineMethod(
      Arg{"double", "mahalanobisDistance", "", ""},
      {{"double[]", "X", "", "[in] input point"},
       {"double[]", "Mu", "", "mean value"},
       {"double[][]", "SigmaL", "", "lower Cholessky factor of the covariance matrix"},
       {"double[]", "dMdX", "", "partial derivatives of the Mahalanobis distance with respect to inputs"}},
      body.str(), "Mahalanobis distance to cluster center.", false);
}

// The difference of the squared distances of X to cluster K and to the reference cluster
// R, with y = LR^-1 (X - muR): LK (yK - y) = (muR - muK) + (LR - LK) y and the difference
// (yK - y) . (yK + y); into dDdZ, when given, Sigma_K^-1 (X - muK) less gradR (Sigma_R^-1
// (X - muR)) from LK^T (uK - uR) = (yK - y) + (LR - LK)^T uR.
std::string MixtureOfApproximatorsImpl::exportDistanceDifference(AlienCodeGenerator& generator) const {
  const std::string n = std::to_string(inputNormalizer_->usedSize());
  model::codegen::CodeStream body;
  // X enters only through y, so with equal factors t depends on the centres alone and does not
  // cancel far out. With unit factors, centres 0 and 1 and X = 1e20, y is 1e20, t is -1 and d is
  // about -2e20; subtracting the two squared distances would give 0, since 1e20 - 1 rounds to
  // 1e20. The gradient loop runs downwards because each row needs the later entries of dDdZ.
  body << "double[] y = new double[" << n << "];\ndouble[] t = new double[" << n << "];\ndouble d = 0.0;\n"
       << "for (int i = 0; i < " << n << "; ++i) {\n  double sum = X[i] - MuR[i];\n"
       << "  for (int j = 0; j < i; ++j) sum -= SigmaR[i][j] * y[j];\n  y[i] = sum / SigmaR[i][i];\n}\n"
       << "for (int i = 0; i < " << n << "; ++i) {\n  double sum = MuR[i] - MuK[i];\n"
       << "  for (int j = 0; j <= i; ++j) sum += (SigmaR[i][j] - SigmaK[i][j]) * y[j];\n"
       << "  for (int j = 0; j < i; ++j) sum -= SigmaK[i][j] * t[j];\n  t[i] = sum / SigmaK[i][i];\n}\n"
       << "for (int i = 0; i < " << n << "; ++i) d += t[i] * (2.0 * y[i] + t[i]);\n"
       << "if (dDdZ != null) {\n  for (int i = " << n << " - 1; i >= 0; --i) {\n    double sum = t[i];\n"
       << "    for (int j = i; j < " << n << "; ++j) sum += (SigmaR[j][i] - SigmaK[j][i]) * gradR[j];\n"
       << "    for (int j = i + 1; j < " << n << "; ++j) sum -= SigmaK[j][i] * dDdZ[j];\n"
       << "    dDdZ[i] = sum / SigmaK[i][i];\n  }\n}\nreturn d;\n";
  // gradR is read only when dDdZ is given, so a caller that wants no gradient may pass null for
  // both. Like the distance method, this one leaves half the gradient.
  return generator.defineMethod(
      Arg{"double", "distanceDifference", "", ""},
      {{"double[]", "X", "", "[in] input point"},
       {"double[]", "MuR", "", "mean value of the reference cluster"},
       {"double[][]", "SigmaR", "", "lower Cholessky factor of the reference cluster"},
       {"double[]", "MuK", "", "mean value of the cluster"},
       {"double[][]", "SigmaK", "", "lower Cholessky factor of the cluster"},
       {"double[]", "gradR", "", "inverse covariance of the reference cluster times the centered input point"},
       {"double[]", "dDdZ", "", "half the partial derivatives of the difference with respect to inputs"}},
      body.str(), "Difference of the squared Mahalanobis distances to two clusters.", false);
}

// Writes the method that returns the clusters' shares at a test point and, on request, their
// gradients by the model inputs. It computes raw weights from the distances, cuts the negligible
// ones and totals the rest; a faint total is replaced by shares taken from logarithms, and a total
// that is still negligible returns constant weights. Only then are the weights and gradients
// normalized. It also adds the distance helpers and the clusters' constants to the class.
std::string MixtureOfApproximatorsImpl::exportWeightsCalculation(AlienCodeGenerator& generator) const {
  const int64_t K = static_cast<int64_t>(clusters_.size());
  const int64_t nX = sizeX(), nLF = lowFidelitySize();
  const StdDataNormalizer& normalizer = *inputNormalizer_;
  // N counts the coordinates of the test point, and nHat those the normalizer keeps. Centres,
  // factors and dWdZ live in the nHat kept coordinates, and the way back to the model inputs is
  // made at the end.
  const int64_t N = normalizer.size(), nHat = normalizer.usedSize();
  const bool boost = boosting(), forward = lowFidelityForward(), clusterLF = lowFidelityInTestPoint();
  const bool probability = modelType_ == MixtureOfApproximators::Probability;
  const std::string nh = std::to_string(nHat), epsilon = generator.formatDouble(kEpsilon);

  const std::string MName = exportMahalanobisDistance(generator), DName = exportDistanceDifference(generator);
  model::codegen::CodeStream body;
  std::vector<std::string> C, V;
  for (int64_t k = 0; k < K; ++k) {
    const Cluster& c = clusters_[static_cast<std::size_t>(k)];
    // Member names carry the cluster number padded to three digits, such as clusterCenter_007.
    C.push_back((codegen::codeFormat("clusterCenter_%1$03d") % k).str());
    V.push_back((codegen::codeFormat("clusterCovarianceFactor_%1$03d") % k).str());
    body << generator.declare(C.back(), c.mean, AlienCodeGenerator::Member,
                              "Center point of the cluster #" + std::to_string(k), "")
         << generator.declare(
                V.back(), c.covarianceFactor, AlienCodeGenerator::Member,
                "Lower triangular Cholesky decomposition of the covariance matrix of the cluster #" + std::to_string(k),
                AlienCodeGenerator::LowerTriangular, "");
  }
  CSLoop clusterLoop = automatic("k", K);
  std::string normalize = "normalizeInput";
  const std::unique_ptr<StdDataNormalizer> identity(StdDataNormalizer::identity(1));
  std::string PT = "X";
  // If no transform is written, the distances take X itself; otherwise they take the normalized
  // vector Z.
  if (codegen::generateStdNormalizationTransform(generator, codegen::TransformMethod::NormalizeInput, normalize,
                                                 normalizer, *identity, linalg::IndexVector())) {
    body << "double[] Z = " << normalize << "(X);\n";
    PT = "Z";
  }
  // Far from every cluster the weights fade (probability weights below the precision, sigmoid
  // weights below the digits the hyperbolic tangent keeps); the same shares then come from
  // their logarithms.
  const std::string faint = probability ? "<= " + epsilon : "< " + generator.formatDouble(kFaintSigmoidTotal);
  // The cut is relative for probability weights, whose threshold starts at 0 and rises to the
  // largest weight, and absolute for sigmoid weights, which do not exceed the starting 1. A
  // largest probability weight of 1e-3 gives a cut near 2.2e-19, while sigmoid weights are cut
  // near 2.2e-16.
  body << "double totalWeight = 0.0;\ndouble weightThreshold = " << (probability ? "0.0" : "1.0") << ";\n"
       << "bool fromLogarithms = false;\n"
       << "double[] totalWeightGrad = (dWdX == null) ? null : new double[" << nHat << "];\n"
       << "double[] W = new double[" << K << "];\n"
       << "double[] logW = new double[" << K << "];\n"
       << "double[][] dWdZ = new double[" << K << "][];\n\nif (dWdX != null) {\n";
  // Without dWdX the rows stay null, which tells the distance method to skip its gradient.
  overLoop(body, clusterLoop, "  ", "dWdZ[%1%] = new double[%2%];\n", nh);
  body << "}\n\n";
  std::string chi2;
  if (!probability) {
    linalg::Vector delta(K);
    for (int64_t k = 0; k < K; ++k)
      delta[k] = clusters_[static_cast<std::size_t>(k)].weightParameters[1] -
                 clusters_[static_cast<std::size_t>(k)].weightParameters[0];
    body << generator.declare("chi2_delta", delta, AlienCodeGenerator::Member, "", "");
  }
  // Far from the clusters the logarithms of the weights relative to the cluster r of the
  // largest: log c_k - log c_r - (d2_k - d2_r), or for sigmoid weights from u_k - u_r =
  // -b_k (d2_k - d2_r) + (b_r - b_k) d2_r + b_k q1_k - b_r q1_r (b = 2 / (q2 - q1)).
  {
    // The slope divides by the difference of a sigmoid cluster's two parameters, so they must not
    // be equal.
    linalg::Vector logCoefficients(K), slopes(K), quantiles(K);
    for (int64_t k = 0; k < K; ++k) {
      const Cluster& c = clusters_[static_cast<std::size_t>(k)];
      logCoefficients[k] = std::log(c.weightParameters[0]);
      slopes[k] = 2.0 / (c.weightParameters[1] - c.weightParameters[0]);
      quantiles[k] = c.weightParameters[0];
    }
    if (probability) {
      body << generator.declare("logCoefficients", logCoefficients, AlienCodeGenerator::Member, "", "");
    } else {
      body << generator.declare("weightSlopes", slopes, AlienCodeGenerator::Member, "", "")
           << generator.declare("lowerQuantiles", quantiles, AlienCodeGenerator::Member, "", "")
           << "double[] shifts = new double[" << K << "];\ndouble[] distances = new double[" << K << "];\n";
    }
  }
  body << "\n";
  for (int64_t k = 0; k < K; ++k) {
    const Cluster& c = clusters_[static_cast<std::size_t>(k)];
    // The call also fills dWdZ[k] with half the gradient of the distance when gradients are
    // wanted; it is turned into the weight's gradient further down.
    const std::string dist =
        (codegen::codeFormat("%1%(%2%, %3%, %4%, dWdZ[%5%])") % MName % PT % C[k] % V[k] % k).str();
    body << "\n";
    // A sigmoid shift runs from 1 at the lower quantile to -1 at the upper, giving weights of
    // about 0.88 and 0.12. logW is computed from the distance or shift and not from W, so it stays
    // finite where W rounds to zero: a shift of -30 gives W = 0 but logW = -60.
    if (probability)
      body << (codegen::codeFormat("double distance%1% = %3%;\nW[%1%] = %2% * Math.Exp(-distance%1%);\n"
                                   "logW[%1%] = %4% - distance%1%;\n") %
               k % generator.formatDouble(c.weightParameters[0]) % dist %
               generator.formatDouble(std::log(c.weightParameters[0])));
    else
      body << (codegen::codeFormat("distances[%1%] = %4%;\ndouble shift%1% = 1.0 - %3% * (distances[%1%] - %2%);\n"
                                   "shifts[%1%] = shift%1%;\n"
                                   "W[%1%] = 0.5 * (1.0 + Math.Tanh(shift%1%));\n"
                                   "logW[%1%] = Math.Min(2.0 * shift%1%, 0.0) - "
                                   "Math.Log(1.0 + Math.Exp(-Math.Abs(2.0 * shift%1%)));\n") %
               k % generator.formatDouble(c.weightParameters[0]) %
               generator.formatDouble(2.0 / (c.weightParameters[1] - c.weightParameters[0])) % dist);
    body << (codegen::codeFormat("weightThreshold = Math.Max(weightThreshold, W[%1%]);\n") % k);
  }
  // The cut of negligible weights and the running mean of the rest.
  const auto cutAndTotal = [&](const std::string& indent, const std::string& threshold) {
    // Expects totalWeight to be zero on entry. It keeps a running mean and multiplies by K at the
    // end: weights 1 and 3 give means 1 and 2, then a total of 4. Cut weights still count as
    // zeros, which keeps the divisor right. A NaN weight is not below the threshold, so it
    // survives and makes the total NaN.
    auto open = codegen::openLoop(body, clusterLoop, indent);
    while (clusterLoop.nextUnwoundIteration()) {
      const std::string P = clusterLoop.indent, kk = clusterLoop.indexExpression();
      body << P << "if (W[" << kk << "] < " << threshold << ") W[" << kk << "] = 0.0;\n"
           << P << (codegen::codeFormat("totalWeight += (W[%1%] - totalWeight) / (%1% + 1);\n") % kk);
    }
    // Ends the loop first, so that the multiplication by K is written after its close.
    open.reset();
    body << indent << "totalWeight *= " << K << ";\n";
  };
  body << "\nweightThreshold *= " << epsilon << ";\n";
  cutAndTotal("", "weightThreshold");
  {
    // Relative to the cluster of the largest weight, taken again from the cluster the
    // differences name the nearest and, with gradients, for the rows of the differences of
    // the distances' gradients.
    const std::string lists = [&] {
      // The centres and factors are members with separate names, so a run-time loop over the
      // clusters needs arrays of references to them.
      std::string c = "double[][] farCenters = new double[][] {", v = "double[][][] farFactors = new double[][][] {";
      for (int64_t k = 0; k < K; ++k) {
        c += (k ? ", " : "") + C[static_cast<std::size_t>(k)];
        v += (k ? ", " : "") + V[static_cast<std::size_t>(k)];
      }
      return "    " + c + "};\n    " + v + "};\n";
    }();
    // The logarithm of weight farK over weight farNearest. When both sigmoid shifts are at most
    // zero, their difference is built from farDifference, which avoids subtracting two huge
    // shifts. Otherwise at least one of the Min terms is zero and the plain difference is used.
    const std::string relative =
        probability
            ? "logCoefficients[farK] - logCoefficients[farNearest] - farDifference"
            : "((shifts[farK] <= 0.0 && shifts[farNearest] <= 0.0) ? 2.0 * (-weightSlopes[farK] * farDifference "
              "+ ((weightSlopes[farNearest] - weightSlopes[farK]) * distances[farNearest] + (weightSlopes[farK] "
              "* lowerQuantiles[farK] - weightSlopes[farNearest] * lowerQuantiles[farNearest]))) : "
              "Math.Min(2.0 * shifts[farK], 0.0) - Math.Min(2.0 * shifts[farNearest], 0.0)) - (Math.Log(1.0 + "
              "Math.Exp(-Math.Abs(2.0 * shifts[farK]))) - Math.Log(1.0 + Math.Exp(-Math.Abs(2.0 * "
              "shifts[farNearest]))))";
    // Pass 0 compares all clusters with the one of the largest logW and may find a better
    // reference; if it does not and no gradient is wanted, its weights stand. Pass 1 repeats the
    // work from the final reference and fills the gradient differences. The reference's gradient
    // is copied beforehand, because its own row is zeroed during the loop while other rows still
    // need it. If no logarithm exceeds minus infinity, the block changes nothing.
    body << "\nif (totalWeight " << faint << ") {\n"
         << "  /* far from every cluster: the shares from the differences of the distances */\n"
         << "  double largestLog = Double.NegativeInfinity;\n  int farNearest = 0;\n"
         << "  for (int farK = 0; farK < " << K << "; ++farK)\n"
         << "    if (largestLog < logW[farK]) {\n      largestLog = logW[farK];\n      farNearest = farK;\n    }\n"
         << "  if (largestLog > Double.NegativeInfinity) {\n"
         << lists << "    double[] farNearestGrad = new double[" << nh << "];\n"
         << "    for (int farPass = 0; farPass < 2; ++farPass) {\n"
         << "      bool farWithGrad = farPass == 1 && dWdX != null;\n"
         << "      if (farWithGrad)\n        for (int farJ = 0; farJ < " << nh
         << "; ++farJ) farNearestGrad[farJ] = dWdZ[farNearest][farJ];\n"
         << "      int farBest = farNearest;\n      double farBestLog = 0.0;\n"
         << "      for (int farK = 0; farK < " << K << "; ++farK) {\n        double farRelative = 0.0;\n"
         << "        if (farK == farNearest) {\n"
         << "          if (farWithGrad) BLASX.dscal(" << nh << ", 0.0, dWdZ[farK]);\n        } else {\n"
         << "          double farDifference = " << DName << "(" << PT
         << ", farCenters[farNearest], farFactors[farNearest], farCenters[farK], farFactors[farK], farWithGrad ? "
            "farNearestGrad : null, farWithGrad ? dWdZ[farK] : null);\n"
         << "          farRelative = " << relative << ";\n        }\n"
         << "        if (farRelative > farBestLog) {\n          farBestLog = farRelative;\n          farBest = farK;\n"
         << "        }\n        W[farK] = Math.Exp(farRelative);\n      }\n"
         << "      if (farPass == 0) {\n        if (farBest == farNearest && dWdX == null) break;\n"
         << "        farNearest = farBest;\n      }\n    }\n    totalWeight = 0.0;\n";
    // The reference now weighs exp(0) = 1, so the total is no longer faint and the constant
    // weights below are not used. A cluster with a relative logarithm of -0.693 weighs 0.5, and
    // two such clusters share 2/3 and 1/3.
    cutAndTotal("    ", epsilon);
    body << "    fromLogarithms = true;\n    if (dWdX != null) {\n      for (int farK = 0; farK < " << K
         << "; ++farK) {\n";
    // A factor common to all weights cancels in the shares, so gradients relative to the reference
    // are enough. dWdZ holds half the difference of the distance gradients, hence the factor -2.
    if (probability) {
      body << "        BLASX.dscal(" << nh << ", -2.0 * W[farK], dWdZ[farK]);\n";
    } else {
      // farOwn weighs the difference of the half gradients and farCross the reference's own half
      // gradient. farCross equals b_k (1 - V_k) - b_r (1 - V_r), with b the slopes and V the
      // sigmoid weights; written this way, its first part vanishes for equal slopes, so the large
      // reference gradient is not multiplied by a rounding error.
      body << "        double farVk = Math.Exp(logW[farK]), farVr = Math.Exp(logW[farNearest]);\n"
           << "        double farOwn = weightSlopes[farK] * (1.0 - farVk);\n"
           << "        double farCross = (weightSlopes[farK] - weightSlopes[farNearest]) * (1.0 - farVr) + "
              "weightSlopes[farK] * (farVr - farVk);\n"
           << "        for (int farJ = 0; farJ < " << nh << "; ++farJ)\n"
           << "          dWdZ[farK][farJ] = -4.0 * W[farK] * (farOwn * dWdZ[farK][farJ] + farCross * "
              "farNearestGrad[farJ]);\n";
    }
    body << "      }\n    }\n  }\n}\n";
  }
  // Still reached when the logarithms gave nothing either, such as with distances that overflowed
  // to infinity. The weights returned here are constants, so their gradients are set to zero. A
  // NaN total fails this test and goes on into the normalized weights.
  body << "\nif (totalWeight <= " << epsilon << ") {\n  /* we are too far from the known domain */\n  BLASX.initialize("
       << nX << ", dWdX, 0.0);\n";
  // The raw test-point coordinate of model input i; -1 for a categorical input.
  const auto coordinate = [&](int64_t i) -> int64_t {
    if (!inputsEncodingModel_) return i;
    const auto it = unencodedInputs_.find(i);
    return it == unencodedInputs_.end() ? -1 : it->second;
  };
  const linalg::IndexVector& used = normalizer.usedComponents();
  const auto position = [&](int64_t c) -> int64_t {
    // The place of test-point coordinate c among the kept ones, or -1 if the normalizer drops it.
    // With four coordinates of which the last has zero deviation, coordinate 3 gives -1.
    for (int64_t p = 0; p < used.size; ++p)
      if (used[p] == c) return p;
    return -1;
  };
  // A categorical input has no derivative, even where the weights are constant, so its zeros are
  // overwritten with NaN.
  if (inputsEncodingModel_) {
    body << "  if (dWdX != null) {\n";
    auto open = codegen::openLoop(body, clusterLoop, "    ");
    while (clusterLoop.nextUnwoundIteration())
      for (int64_t i = 0; i < nX; ++i)
        if (coordinate(i) < 0)
          body << clusterLoop.indent << "dWdX[" << clusterLoop.indexExpression() << "][" << i << "] = Double.NaN;\n";
    open.reset();
    body << "  }\n";
  }
  // All-zero weights tell the boosting caller that no cluster is active and that the low-fidelity
  // model answers alone.
  if (boost) {
    body << "  BLASX.fill(W, 0.0);\n  return W;\n";
  } else if (!probability) {
    // Sigmoid weights fall back to equal shares, for example 0.2 each for five clusters.
    body << "  BLASX.fill(W, " << generator.formatDouble(1.0 / static_cast<double>(K)) << ");\n  return W;\n";
  } else {
    // Probability weights fall back to shares computed at export time and written into the code as
    // numbers.
    const linalg::Vector extrapolation = extrapolationWeights();
    body << codegen::arrayInitializer("  return new double[]", ";\n", K,
                                      [&](int64_t k) { return generator.formatDouble(extrapolation[k]); });
  }
  body << "}\n\nif (dWdX != null) {\n";
  {
    // Turns half the distance gradients into weight gradients: -2 W g for probability weights and
    // -8 W (1 - W) g / (q2 - q1) for sigmoid ones, where g is the half gradient. Rows from the
    // logarithmic path are already scaled and must not be scaled again. A cut weight gets a zero
    // row, so it adds nothing to the total's gradient.
    auto open = codegen::openLoop(body, clusterLoop, "  ");
    while (clusterLoop.nextUnwoundIteration()) {
      const std::string P = clusterLoop.indent, kk = clusterLoop.indexExpression();
      const auto line = [&](const std::string& text) { body << P << (codegen::codeFormat(text) % kk % nh); };
      line("if (W[%1%] == 0.0) {\n");
      line("  BLASX.dscal(%2%, 0.0, dWdZ[%1%]);\n");
      line("} else {\n");
      line("  double[] dWdZ%1% = dWdZ[%1%];\n");
      line(probability ? "  if (!fromLogarithms) BLASX.dscal(%2%, -2.0 * W[%1%], dWdZ%1%);\n"
                       : "  if (!fromLogarithms) BLASX.dscal(%2%, -8.0 * W[%1%] * (1.0 - W[%1%]) / chi2_delta[%1%], "
                         "dWdZ%1%);\n");
      line("  BLASX.daxpy(%2%, 1.0, dWdZ%1%, totalWeightGrad);\n");
      line("}\n");
    }
  }
  // W must be normalized before the gradients are formed, because they use the share in (dw -
  // share * dT) / T. For w = 1, T = 4, dw = 2 and dT = 4 the share is 0.25 and its derivative (2 -
  // 1) / 4 = 0.25.
  body << "}\n\nBLASX.dscal(" << K << ", 1.0 / totalWeight, W);\n\n"
       << "if (dWdX != null) {\n  BLASX.initialize(" << nX << ", dWdX, 0.0);\n\n";
  {
    auto open = codegen::openLoop(body, clusterLoop, "  ");
    while (clusterLoop.nextUnwoundIteration()) {
      const std::string kk = clusterLoop.indexExpression();
      for (int64_t i = 0; i < nX; ++i) {
        const int64_t c = coordinate(i);
        if (c < 0) {
          body << clusterLoop.indent << "dWdX[" << kk << "][" << i << "] = Double.NaN;\n";
          continue;
        }
        const int64_t p = position(c);
        const double s = normalizer.deviation()[c];
        // A coordinate dropped by the normalizer does not move the weights, so its derivative
        // keeps the zero from the initialization.
        if (p < 0 || s == 0.0) continue;
        // The library's order: the normalized weight's gradient times the reciprocal of the
        // total, then by the input's gain.
        body << clusterLoop.indent
             << (codegen::codeFormat(
                     "dWdX[%1%][%4%] = %3% * ((dWdZ[%1%][%2%] - W[%1%] * totalWeightGrad[%2%]) * (1.0 / totalWeight));\n") %
                 kk % p % generator.formatDouble(normalizer.scale()[c]) % i);
      }
    }
  }
  // The low-fidelity outputs are the last nLF coordinates of the test point, also after encoding:
  // with N = 4 and nLF = 2 they are coordinates 2 and 3. They depend on the inputs too, so each
  // adds its weight derivative times its own gradient row to the row of dWdX.
  if (clusterLF) {
    body << "  if (dLFdX != null) {\n";
    auto open = codegen::openLoop(body, clusterLoop, "    ");
    while (clusterLoop.nextUnwoundIteration()) {
      const std::string kk = clusterLoop.indexExpression();
      for (int64_t m = 0; m < nLF; ++m) {
        const int64_t c = N - nLF + m, p = position(c);
        const double s = normalizer.deviation()[c];
        if (p < 0 || s == 0.0) continue;
        body << clusterLoop.indent
             << (codegen::codeFormat(
                     "BLASX.daxpy(%4%, %5% * ((dWdZ[%1%][%2%] - W[%1%] * totalWeightGrad[%2%]) * (1.0 / totalWeight)), "
                     "dLFdX[%3%], dWdX[%1%]);\n") %
                 kk % p % m % nX % generator.formatDouble(normalizer.scale()[c]));
      }
    }
    // Closes the loop before the brace of the null check is written.
    open.reset();
    body << "  }\n";
  }
  body << "}\nreturn W;\n";
  std::vector<Arg> arguments = {
      {"double[]", "X", "", "[in] input point"},
      {"double[][]", "dWdX", "",
       "[out, optional] partial derivatives of weights of the clusters with respect to inputs"}};
  // The caller passes dLFdX under the same condition. When the outputs are only forwarded, the
  // parameter is present but the body does not read it.
  if (lowFidelityModel_ && (clusterLF || forward))
    arguments.push_back(
        {"double[][]", "dLFdX", "",
         "[in, optional] partial derivatives of weights of the low fidelity model with respect to inputs"});
  return generator.defineMethod(Arg{"double[]", "calculateWeights", "", ""}, arguments, body.str(),
                                "mixture of approximators: clusters weights calculation", false);
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
