// Source code of a mixture of approximators for the C99 and Octave writers: the mixture
// routine (the weighted sum of the local models' routines, the low-fidelity variants, the
// gradients and, in C99, the accuracy estimate), the cluster-weights routine and the
// Mahalanobis-distance routine. The local, low-fidelity and encoding models write their
// own routines.

#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/Literals.h"
#include "tarn/codegen/LoopTexts.h"
#include "tarn/codegen/Loops.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/moa/MixtureOfApproximatorsImpl.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
using CLoop = CCodeTemplates::IncrementalLoop;
using Moa = MixtureOfApproximators;

using codegen::overLoop;
using codegen::overLoops;

namespace {

// Turns a fitted cluster model into the text of a prediction routine. Helper routines are written
// first as nested functions, since the body calls them by the names the writer returns. At run
// time a point passes through the optional low-fidelity and encoding routines into a test point;
// the weights routine normalizes it, measures its distance to each cluster and returns shares; the
// main routine sums the local models by those shares and may average the sum with a low-fidelity
// value. Calls and argument declarations are built separately as text, so both sides must change
// together.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The gap between 1 and the next larger double. Weights below this share of the largest one (for
// sigmoid weights, of 1) are cut to zero, and a total not above it counts as outside the known
// domain.
constexpr double kEpsilon = 2.220446049250313e-16;

// Makes a loop over 0 to end - 1. Whether it appears as a C loop or written out line by line is
// asked through unwound(), and an index variable is declared only in the first case.
CLoop automatic(const std::string& variable, int64_t end) {
  return CLoop(variable, 0, end, 1, CCodeTemplates::LoopUnwindMode{-1});
}

[[noreturn]] void unsupportedWriter() { QV_THROW(ex::NotImplementedException()); }

std::string finishRoutine(HRFWriter& writer, const std::ostringstream& body) {
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

}  // namespace

// Chooses between a fallback model without clusters, the bare local model for one cluster with no
// low-fidelity mixing, and a full routine. The generated C keeps a fixed order: low-fidelity
// value, test point, weights, zeroed outputs, accuracy estimate (which returns), weighted sum,
// blend. Later steps read or overwrite the buffers of earlier ones, so they cannot be moved
// freely.
std::string MixtureOfApproximatorsImpl::writeHRF(HRFWriter& writer) const {
  const int64_t n = static_cast<int64_t>(clusters_.size());
  // Without clusters the smoothed low-fidelity model is preferred to the plain one. With neither,
  // the routine is a constant of sizeF() NaN values, so there is still a routine with the right
  // sizes to call.
  if (n == 0) {
    if (smoothedLowFidelityModel_) return smoothedLowFidelityModel_->writeHRF(writer);
    if (lowFidelityModel_) return lowFidelityModel_->writeHRF(writer);
    const std::unique_ptr<SomeFunction> nan(HDA2::ConstantFunction::create(
        sizeX(), linalg::Vector(sizeF(), kNaN), HDA2::ConstantFunction::NotSmoothable, linalg::Vector(), Sample()));
    return nan->writeHRF(writer);
  }
  const bool boost = boosting(), forwarding = lowFidelityForward(), clusterLF = lowFidelityInTestPoint();
  // A lone cluster needs no weight, and with no blend and no forwarded value its own routine is
  // the result. lowFidelityInTestPoint() is not tested because that value feeds only the weights.
  if (n == 1 && !boost && !forwarding) return clusters_.front().model->writeHRF(writer);

  const int64_t nX = sizeX(), nF = sizeF(), nLF = lowFidelitySize();
  // nE counts the plain or encoded inputs at the head of the test point, nT the whole point that
  // the normalizer takes. With 3 inputs encoded to 5 numbers and one low-fidelity value in the
  // test point, the encoded numbers lie at 0 to 4 and that value at 5.
  const int64_t nE = inputsEncodingModel_ ? inputsEncodingModel_->sizeF() : nX;
  const int64_t nT = inputNormalizer_->size();
  const int64_t nXL = nX + nLF;
  // Boosting keeps the weights even for one cluster: a zero weight there means that the point is
  // too far away, and the result must then be the low-fidelity value alone.
  const bool withWeights = boost || n > 1;
  // The weights routine reads a single test point. Plain X serves when nothing is added, and XLF
  // when forwarding has already laid out the inputs followed by the low-fidelity values. An
  // encoding forces the separate clusterTestPoint buffer, since XLF holds the inputs unencoded.
  const std::string weightsInput = (inputsEncodingModel_ || (clusterLF && !forwarding)) ? "clusterTestPoint"
                                   : (clusterLF && forwarding)                          ? "XLF"
                                                                                        : "X";

  writer.declareStandardArguments(nX, nF);
  writer.setFunctionDescription("mixture of approximators");
  // The smoothed model can stand in for the plain one in the final blend, but not in the test
  // point or in the inputs of the local models. Whenever this is true, lowFidelityModel_ has to be
  // set.
  const bool lowFidelityRoutine = clusterLF || forwarding || (boost && !smoothedLowFidelityModel_);
  std::string LFName, SName, EName, WName;
  // Returns the name under which the writer stored the routine; the body must call that one. The
  // clusters all ask for the same name, localApproximator, so the requested name would not tell
  // them apart.
  const auto sub = [&](const std::string& name, const SomeFunction& model) {
    return writer.writeNestedFunction(name, [&model](HRFWriter& w) { return model.writeHRF(w); });
  };
  if (lowFidelityRoutine) LFName = sub("lowFidelityModel", *lowFidelityModel_);
  if (smoothedLowFidelityModel_) SName = sub("smoothedLowFidelityModel", *smoothedLowFidelityModel_);
  if (inputsEncodingModel_) EName = sub("inputsEncodingModel", *inputsEncodingModel_);
  if (withWeights)
    WName = writer.writeNestedFunction("calculateWeights",
                                       [this](HRFWriter& w) { return writeWeightsCalculationToHRF(w); });
  std::vector<std::string> LName;
  for (const Cluster& c : clusters_) LName.push_back(sub("localApproximator", *c.model));

  model::codegen::CodeStream body;
  // Octave takes points as columns, so one call handles a whole batch. This branch produces values
  // only, without gradients or an accuracy estimate.
  if (writer.mode == 1) {
    body << "  assert(size(input,1) == " << nX << ");\n";
    if (lowFidelityRoutine) body << "  lf_output = " << LFName << "(input);\n";
    // Forwarding puts the low-fidelity rows beneath the input rows, the same order in which the C
    // code fills XLF.
    const std::string LA = forwarding ? "[input;lf_output]" : "input";
    if (!withWeights) {
      body << "  output = " << LName[0] << "(" << LA << ");\n";
    } else {
      // The low-fidelity rows are appended after the encoding has been applied. The weights
      // routine finds them by counting from the end of the test point, so they must come last.
      std::string WA = inputsEncodingModel_ ? EName + "(input)" : "input";
      if (clusterLF) WA = "[" + WA + ";lf_output]";
      body << "  weights = " << WName << "(" << WA << ");\n";
      // The first cluster assigns and the later ones add, so output needs no zero start. repmat
      // copies a point's weight to all nF rows, giving its outputs the same share.
      for (int64_t k = 0; k < n; ++k)
        body << (codegen::codeFormat("  output %1% repmat(weights(%2%,:),%3%,1) .* %4%(%5%);\n") %
                 (k == 0 ? "=" : "= output +") % (k + writer.indexBase()) % nF % LName[static_cast<std::size_t>(k)] %
                 LA);
      // ~any(weights, 1) + 1 is 1 for a point with some nonzero weight and 2 for a point with
      // none. A mixture of 6 and a low-fidelity value of 4 give 0.5 * (6 + 4) = 5; with all
      // weights zero the result is 0.5 * (0 + 2 * 4) = 4, the low-fidelity value itself.
      if (boost)
        body << "  output = 0.5 .* (output + repmat(~any(weights, 1) + 1, " << nF << ", 1) .* "
             << (smoothedLowFidelityModel_ ? SName + "(input)" : std::string("lf_output")) << ");\n";
    }
  } else if (writer.isC99()) {
    CLoop outputs = automatic("i", nF), inputs = automatic("j", nX), lows = automatic("i", nLF);
    CLoop clusterLoop("clusterIndex", 0, n, 1, CCodeTemplates::LoopUnwindMode{n > 1 ? 0 : 1});
    const std::string localCall =
        "(const double*, int, double*, int, double*, int, const struct QVCalculationOptions*)";
    // A table of function pointers lets a generated loop pick the local model by its index. The
    // parameter list in localCall must agree with the signature that the local routines are
    // written with.
    body << "  void (*clusterModels[" << n << "])" << localCall << " = {\n";
    for (int64_t k = 0; k < n; ++k)
      body << "    " << LName[static_cast<std::size_t>(k)] << ", /* approximation model for cluster #" << k + 1
           << " */\n";
    body << "  };\n";
    if (withWeights) {
      body << CCodeTemplates::declareDoubleArray("  ", "clusterWeights", n, kNaN)
           << CCodeTemplates::defineDoubleArray("  ", "clusterWeightsGrad", n, nX, kNaN);
      if (weightsInput == "clusterTestPoint")
        body << CCodeTemplates::declareDoubleArray("  ", "clusterTestPoint", nT, kNaN);
    }
    // With forwarding the local models take nX + nLF inputs, and their gradient rows are as long.
    // The columns from nX on hold the derivatives by the low-fidelity values, which the chain rule
    // needs below.
    const int64_t localInputs = forwarding ? nXL : nX;
    body << CCodeTemplates::declareDoubleArray("  ", "currentModelValue", nF, kNaN)
         << CCodeTemplates::defineDoubleArray("  ", "currentModelGrad", nF, localInputs, kNaN);
    std::string blendBuffer, blendOffset;
    // blendBuffer and blendOffset say where boosting will find its low-fidelity value: in the tail
    // of XLF, in the tail of clusterTestPoint, or in a buffer of its own. With nX = 3 and
    // forwarding, the value for output i is read from XLF[i+3]. Sharing a tail saves a second
    // evaluation when the plain model is the one blended.
    if (forwarding) {
      body << CCodeTemplates::declareDoubleArray("  ", "XLF", nXL, kNaN)
           << CCodeTemplates::defineDoubleArray("  ", "lowFidelityModelGradT", nX, nLF, kNaN);
      blendBuffer = "XLF";
      blendOffset = "+" + std::to_string(nX);
    } else if (boost) {
      if (clusterLF) {
        blendBuffer = "clusterTestPoint";
        blendOffset = "+" + std::to_string(nE);
      } else {
        body << CCodeTemplates::declareDoubleArray("  ", "LF", nLF, kNaN);
        blendBuffer = "LF";
      }
    }
    if (forwarding || boost || clusterLF)
      body << CCodeTemplates::defineDoubleArray("  ", "lowFidelityModelGrad", nLF, nX, kNaN);
    body << "  struct QVCalculationOptions localApproximationOptions;\n";
    if (!outputs.unwound()) body << "  int i;\n";
    if (!inputs.unwound()) body << "  int j;\n";
    if (!clusterLoop.unwound()) body << "  int clusterIndex;\n";
    // nextGradDF is the step in gradF from one output to the next and nextGradDX the step from one
    // input to the next. Both come from the caller's options, so gradF must be addressed through
    // them, unlike the local arrays.
    body << "  " << CCodeTemplates::declareOutputGradientStride("nextGradDF", "ldGradF", "options") << "\n"
         << "  " << CCodeTemplates::declareInputGradientStride("nextGradDX", "ldGradF", "options") << "\n";
    // Counts the clusters with nonzero weight; if it stays 0, the low-fidelity value is used
    // alone. The accuracy branch increments the same counter but returns, so the two counts never
    // add up.
    if (boost) body << "  int numberActiveClusters = 0;\n";

    // The common end of the calls that store a low-fidelity value with its gradient. The row
    // length is taken by sizeof and so follows the array's declaration, and a null gradF becomes a
    // null gradient argument.
    const std::string lowFidelityGradient =
        ", 1, ((0 == gradF)? 0 : lowFidelityModelGrad[0]), sizeof(lowFidelityModelGrad[0]) / "
        "sizeof(lowFidelityModelGrad[0][0]), &localApproximationOptions);\n";
    // memcpy covers the contiguous case, while a strided X is gathered element by element: with
    // incX = 2, buffer[1] comes from X[2]. The local models and the weights routine can then read
    // the buffer with stride 1.
    const auto inputCopy = [&](const std::string& buffer) {
      body << "\n";
      if (nX == 1) {
        body << "  " << buffer << "[0] = X[0]; /* copy input vector to the extended buffer */\n";
        return;
      }
      body << "  /* copy input vector to the extended buffer */\n"
           << "  if (incX == 1) {\n"
           << "    memcpy(" << buffer << ", X, sizeof(X[0])*" << nX << ");\n"
           << "  } else {\n";
      overLoop(body, inputs, "    ", buffer + "[%1%] = X[incX*%1%];\n");
      body << "  }\n";
    };

    body << "  \n  if(0 == X || (0 == F && 0 == gradF)) {\n    /* quick return if possible */\n    return;\n  }\n  \n"
         << CCodeTemplates::OptionsFieldExpression("  ", "localApproximationOptions.", "").set(0, "1").str();
    // Runs before the weights because XLF may be their input too, and before the local models
    // because they read the forwarded values from its tail.
    if (forwarding) {
      inputCopy("XLF");
      body << "\n  /* evaluate low fidelity model */\n"
           << "  " << LFName << "(X, incX, XLF + " << nX << lowFidelityGradient;
    }
    if (weightsInput == "clusterTestPoint" && withWeights) {
      // The encoding is evaluated for its values only, with a null gradient. The weights routine
      // does not differentiate through it: it writes NaN for categorical inputs and reaches the
      // others by their own coordinate in the test point.
      if (inputsEncodingModel_)
        body << "\n  " << EName << "(X, incX, clusterTestPoint, 1, 0, 0, options);\n";
      else
        inputCopy("clusterTestPoint");
      if (clusterLF) {
        body << "\n";
        // If forwarding has already evaluated the model, its value is copied from the tail of XLF.
        // Otherwise this is the first evaluation, and it also fills lowFidelityModelGrad, which
        // the weights routine receives as dLFdX.
        if (forwarding) {
          if (nLF == 1)
            body << "  clusterTestPoint[" << nE << "] = XLF[" << nX
                 << "]; /* copy value of the low fidelity model to estimate clusters weight */\n";
          else
            body << "  /* copy value of the low fidelity model to estimate clusters weight */\n"
                 << "  memcpy(clusterTestPoint + " << nE << ", XLF + " << nX << ", sizeof(XLF[0])*" << nLF << ");\n";
        } else {
          body << "  /* evaluate the low fidelity model to estimate clusters weight */\n"
               << "  " << LFName << "(X, incX, clusterTestPoint + " << nE << lowFidelityGradient;
        }
      }
    }
    if (withWeights) {
      // X keeps the caller's stride, while the extended buffers are contiguous and pass 1. The
      // gradient argument is added under the same condition, forwarding or clusterLF, under which
      // the weights routine declares dLFdX; changing one side alone breaks the call.
      const std::string A = weightsInput == "X" ? "X, incX" : weightsInput + ", 1";
      body << "\n  /* evaluate cluster weights */\n"
           << "  " << WName << "(" << A
           << ", clusterWeights, (gradF ? clusterWeightsGrad : 0)"
           // The weights routine reads the gradient through a pointer to const rows, which C
           // does not convert to implicitly.
           << (forwarding || clusterLF
                   ? ", (gradF ? (const double (*)[" + std::to_string(nX) + "])lowFidelityModelGrad : 0)"
                   : std::string())
           << ");\n";
    }
    // The chain rule sums over the low-fidelity outputs for a fixed input, so a transposed row
    // keeps the needed factors side by side. Boosting may later overwrite lowFidelityModelGrad,
    // but not this copy.
    if (forwarding) {
      body << "  if (gradF) {\n    /* transpose lowFidelityModelGrad for better performance */\n";
      overLoops(body, lows, inputs, "    ", "lowFidelityModelGradT[%2%][%1%] = lowFidelityModelGrad[%1%][%2%];\n");
      body << "  }\n";
    }
    // The clusters add their shares with += and those of zero weight are skipped, so both outputs
    // must start from zero. Otherwise whatever the caller's arrays held would end up in the
    // result.
    body << "  if (F) {\n    /* zero initialize predictions */\n";
    overLoop(body, outputs, "    ", "F[incF*%1%] = 0.;\n");
    body << "  }\n\n  if (gradF) {\n    /* zero initialize gradient */\n";
    overLoops(body, outputs, inputs, "    ", "gradF[nextGradDF*%1%+nextGradDX*%2%] = 0.;\n");
    body << "  }\n\n";

    // The derivative of local output i by input j (format arguments i, j).
    const auto derivative = [&](const std::string& i, const std::string& j) {
      // With forwarding, input j acts directly and through each low-fidelity value m, whose part
      // is currentModelGrad[i][nX+m] times the derivative of that value by input j. A direct
      // derivative of 2 and a derivative of 3 by a low-fidelity value of slope 0.5 give 2 + 3 *
      // 0.5 = 3.5.
      const std::string own = "currentModelGrad[" + i + "][" + j + "]";
      if (!forwarding) return own;
      return "(" + own + "+" +
             CCodeTemplates::dotProduct(nLF, "currentModelGrad[" + i + "]", std::to_string(nX), "1",
                                        "lowFidelityModelGradT[" + j + "]", "0", "1", false, false) +
             ")";
    };
    const std::string localArguments = forwarding ? "XLF, 1" : "X, incX";
    // The cluster index is left open as %1%. The clusters share currentModelValue and
    // currentModelGrad, so each result must be added to the totals before the next model is
    // called.
    const std::string localEvaluation =
        "  (*clusterModels[%1%])(" + localArguments +
        ", currentModelValue, 1, ((0 == gradF)? 0 : currentModelGrad[0]), "
        "sizeof(currentModelGrad[0])/sizeof(currentModelGrad[0][0]), &localApproximationOptions);\n";
    const SomeFunction* boostModel =
        smoothedLowFidelityModel_ ? smoothedLowFidelityModel_.get() : lowFidelityModel_.get();
    const std::string boostName = smoothedLowFidelityModel_ ? SName : LFName;
    // When boosting, the blended model's estimate enters the sum, so that model must be able to
    // give one as well. The cast looks at the smoothed model if there is one, the same choice as
    // boostName.
    const bool estimates = !errorPredictor_.name.empty() &&
                           (!boost || dynamic_cast<const SomeFunctionWithErrorPrediction*>(boostModel) != nullptr);
    if (estimates) {
      // Until the return at its end, this branch has the local models asked for estimates, so
      // currentModelValue and currentModelGrad hold estimates rather than predictions. modelAE
      // starts at 0, which the accumulation treats as nothing added yet.
      body << "  if(" << CCodeTemplates::optionsFlagCondition() << ") {\n    /* calculating AE prediction */\n"
           << CCodeTemplates::declareDoubleArray("    ", "modelAE", nF, 0.0) << "    double temp;\n    \n"
           << "    localApproximationOptions." << codegen::calculationOptionsFields().at(1).name << " = 1;\n";
      if (boost) {
        body << "    /* evaluate low fidelity model AE */\n"
             << "    " << boostName << "(X, incX, modelAE, 1, gradF, ldGradF, options);\n\n    if (gradF) {\n";
        // While squares are being summed, gradF holds e * de/dx, half the derivative of e squared.
        // Multiplying the low-fidelity gradient by its own estimate brings it to that form before
        // the clusters add theirs.
        overLoops(body, outputs, inputs, "      ", "gradF[nextGradDF*%1%+nextGradDX*%2%] *= modelAE[%1%];\n");
        body << "    }\n\n";
      }
      {
        auto open = codegen::openLoop(body, clusterLoop, "    ");
        while (clusterLoop.nextUnwoundIteration()) {
          const std::string P = clusterLoop.indent, k = clusterLoop.indexExpression();
          if (withWeights) {
            body << P << "if (clusterWeights[" << k << "]) {\n";
            if (boost) body << P << "  ++ numberActiveClusters;\n\n";
          }
          body << P << "  /* Evaluate cluster model */\n" << P << (codegen::codeFormat(localEvaluation) % k) << "\n";
          if (withWeights) {
            auto o = codegen::openLoop(body, outputs, P + "  ");
            while (outputs.nextUnwoundIteration()) {
              const std::string i = outputs.indexExpression(), Q = outputs.indent;
              // Accumulates sqrt(modelAE^2 + temp^2) with the larger value factored out, so that
              // squaring very large or very small estimates neither overflows nor vanishes. For
              // modelAE = 3 and temp = 4 the ratio is 0.75 and the result 4 * sqrt(1 + 0.5625) =
              // 5. The zero case comes first because the last branch could otherwise divide 0 by
              // 0.
              for (const char* line :
                   {"/* modelAE[%1%] = hypot(modelAE[%1%], temp); */\n",
                    "temp = fabs(clusterWeights[%2%] * currentModelValue[%1%]);\n", "if (0. == modelAE[%1%]) {\n",
                    "  modelAE[%1%] = temp;\n", "} else if (temp < modelAE[%1%]) {\n",
                    "  const double temp2 = temp / modelAE[%1%];\n",
                    "  modelAE[%1%] = modelAE[%1%] * sqrt(1. + temp2 * temp2);\n", "} else {\n",
                    "  const double temp2 = modelAE[%1%] / temp;\n",
                    "  modelAE[%1%] = temp * sqrt(1. + temp2 * temp2);\n", "}\n"})
                body << Q << (codegen::codeFormat(line) % i % k);
            }
          } else {
            // A cluster without weights has nothing to be combined with, so its estimate is taken
            // by magnitude. The later division of v * dv by |v| leaves the derivative of |v|: for
            // v = -2 and dv = 3 it is -6 / 2 = -3.
            overLoop(body, outputs, P + "  ", "modelAE[%1%] = fabs(currentModelValue[%1%]);\n");
          }
          body << "\n" << P << "  if (gradF) {\n";
          {
            auto o = codegen::openLoop(body, outputs, P + "    ");
            while (outputs.nextUnwoundIteration()) {
              auto in = codegen::openLoop(body, inputs, outputs);
              while (inputs.nextUnwoundIteration()) {
                const std::string i = outputs.indexExpression(), j = inputs.indexExpression();
                // Adds half the derivative of (w * v)^2, which is w * v * (w * dv + dw * v), and
                // without weights v * dv. The division after the cluster loop turns the sum into
                // the gradient of the root.
                if (withWeights)
                  body << inputs.indent
                       << (codegen::codeFormat(
                               "gradF[%1%*nextGradDF+%2%*nextGradDX] += clusterWeights[%3%] * currentModelValue[%1%] "
                               "* (clusterWeights[%3%] * %4% + clusterWeightsGrad[%3%][%2%] * "
                               "currentModelValue[%1%]);\n") %
                           i % j % k % derivative(i, j));
                else
                  body << inputs.indent
                       << (codegen::codeFormat(
                               "gradF[%1%*nextGradDF+%2%*nextGradDX] += currentModelValue[%1%] * %3%;\n") %
                           i % j % derivative(i, j));
              }
            }
          }
          body << P << "  }\n";
          if (withWeights) body << P << "}\n";
        }
      }
      body << "\n    if (0 != F) {\n";
      overLoop(body, outputs, "      ", "F[%1%*incF] = modelAE[%1%];\n");
      body << "\n";
      // Follows the 0.5 of the blended value: half of a sum of two terms has half their combined
      // estimate. With no active cluster the value is the low-fidelity one, and its estimate stays
      // whole.
      if (boost) {
        body << "      if (numberActiveClusters) {\n";
        overLoop(body, outputs, "        ", "F[%1%*incF] *= 0.5;\n");
        body << "      }\n";
      }
      body << "    }\n\n    if (0 != gradF) {\n";
      // Dividing the sum of e * de by the root gives the root's derivative; for a zero estimate
      // this would be 0 / 0, so 0 is written. modelAE itself has not been halved, only F has,
      // which is why the gradient gets its own factor of 0.5 next.
      overLoops(body, outputs, inputs, "      ",
                "gradF[%1%*nextGradDF+%2%*nextGradDX] = (modelAE[%1%] == 0.) ? 0. : "
                "(gradF[%1%*nextGradDF+%2%*nextGradDX] / modelAE[%1%]);\n");
      if (boost) {
        body << "\n      if (numberActiveClusters) {\n";
        overLoops(body, outputs, inputs, "        ", "gradF[%1%*nextGradDF+%2%*nextGradDX] *= 0.5;\n");
        body << "      }\n";
      }
      body << "    }\n    /* AE calculation done */\n    return;\n  }\n";
    } else if (writer.mode != writer.nestedWriterMode()) {
      body << writer.noAccuracyEstimateStub(nX, nF) << "\n";
    }

    body << "\n";
    {
      auto open = codegen::openLoop(body, clusterLoop, "  ");
      while (clusterLoop.nextUnwoundIteration()) {
        const std::string P = clusterLoop.indent, k = clusterLoop.indexExpression();
        const std::string V = withWeights ? "clusterWeights[" + k + "] * " : std::string();
        if (withWeights) {
          // A zero weight skips the model call altogether. The weights routine clears the dWdXnorm
          // row of a weight that it cuts, so such a cluster has no share in the gradient either.
          body << P << "if (clusterWeights[" << k << "]) {\n";
          if (boost) body << P << "  ++ numberActiveClusters;\n\n";
        }
        body << P << "  /* Evaluate cluster model */\n" << P << (codegen::codeFormat(localEvaluation) % k);
        body << "\n" << P << "  if (0 != F) {\n";
        overLoop(body, outputs, P + "    ", "F[%1%*incF] += %2%currentModelValue[%1%];\n", V);
        body << P << "  }\n\n" << P << "  if (0 != gradF) {\n";
        {
          auto o = codegen::openLoop(body, outputs, P + "    ");
          while (outputs.nextUnwoundIteration()) {
            auto in = codegen::openLoop(body, inputs, outputs);
            while (inputs.nextUnwoundIteration()) {
              const std::string i = outputs.indexExpression(), j = inputs.indexExpression();
              // The product rule for w * v: the share times the local derivative plus the change
              // of the share times the local value. Without weights only the local derivative
              // remains.
              if (withWeights)
                body << inputs.indent
                     << (codegen::codeFormat("gradF[%1%*nextGradDF+%2%*nextGradDX] += clusterWeights[%3%] * %4% + "
                                             "clusterWeightsGrad[%3%][%2%] * currentModelValue[%1%];\n") %
                         i % j % k % derivative(i, j));
              else
                body << inputs.indent
                     << (codegen::codeFormat("gradF[%1%*nextGradDF+%2%*nextGradDX] += %3%;\n") % i % j %
                         derivative(i, j));
            }
          }
        }
        // The weighted form has one more block to close, the test of the cluster weight. Without
        // weights the brace below closes the gradient block itself.
        if (withWeights) body << P << "  }\n";
        body << P << "}\n";
      }
    }
    if (boost) {
      // Must come after the weights and the local models, because it overwrites the low-fidelity
      // tail of the shared buffer and lowFidelityModelGrad. It is left out when the plain model is
      // blended and its value is already there from forwarding or from the test point.
      if (smoothedLowFidelityModel_ || (!forwarding && !clusterLF))
        body << "\n  /* evaluate smoothed low fidelity model */\n"
             << "  " << boostName << "(X, incX, " << blendBuffer << blendOffset << lowFidelityGradient;
      // With an active cluster the result is the mean of the mixture and the low-fidelity value,
      // otherwise the latter alone. Output i is paired with low-fidelity output i, so the two
      // models must agree in their outputs.
      body << "  if (F) {\n    if (numberActiveClusters) {\n";
      const std::string blend = blendBuffer + "[%1%" + blendOffset + "]";
      overLoop(body, outputs, "      ", "F[%1%*incF] = 0.5 * (F[%1%*incF] + " + blend + ");\n");
      body << "    } else {\n";
      overLoop(body, outputs, "      ", "F[%1%*incF] = " + blend + ";\n");
      body << "    }\n  }\n  if (gradF) {\n    if (numberActiveClusters) {\n";
      overLoops(body, outputs, inputs, "      ",
                "gradF[%1%*nextGradDF+%2%*nextGradDX] = 0.5 * (gradF[%1%*nextGradDF+%2%*nextGradDX] + "
                "lowFidelityModelGrad[%1%][%2%]);\n");
      body << "    } else {\n";
      overLoops(body, outputs, inputs, "      ",
                "gradF[%1%*nextGradDF+%2%*nextGradDX] = lowFidelityModelGrad[%1%][%2%];\n");
      body << "    }\n  }\n";
    }
  } else {
    unsupportedWriter();
  }
  return finishRoutine(writer, body);
}

// The written routine normalizes the test point, takes squared distances, turns them into raw
// weights, cuts the negligible ones and divides by the total. If the total is faint, the shares
// are rebuilt from logarithms relative to the nearest cluster; where it is still negligible after
// that, a fixed fallback applies. The C form can also return derivatives by the model inputs.
std::string MixtureOfApproximatorsImpl::writeWeightsCalculationToHRF(HRFWriter& writer) const {
  const int64_t n = static_cast<int64_t>(clusters_.size());
  const int64_t nX = sizeX(), nF = sizeF();
  const StdDataNormalizer& normalizer = *inputNormalizer_;
  const int64_t nT = normalizer.size(), nN = normalizer.usedSize();
  const bool boost = boosting(), forwarding = lowFidelityForward(), clusterLF = lowFidelityInTestPoint();
  const int64_t nLF = lowFidelitySize();
  const bool probability = modelType_ == MixtureOfApproximators::Probability;
  // Far from every cluster the weights fade (probability weights below the precision, sigmoid
  // weights below the digits the hyperbolic tangent keeps); the same shares then come from
  // their logarithms.
  const std::string faint =
      probability ? "<= " + writer.formatDouble(kEpsilon, 0) : "< " + writer.formatDouble(kFaintSigmoidTotal, 0);

  writer.setFunctionDescription("mixture of approximators: clusters weights calculation");
  std::vector<std::string> C, V;
  for (int64_t k = 0; k < n; ++k) {
    const Cluster& c = clusters_[static_cast<std::size_t>(k)];
    C.push_back(writer.declareConstant((codegen::codeFormat("clusterCenter_%1$03d") % k).str(), c.mean,
                                       HRFWriter::kPooled | HRFWriter::kNoAlias, nullptr));
    // The emitted constant is a pure lower triangle, whatever the stored matrix holds above its
    // diagonal: for a 2 by 2 factor, element (0, 1) becomes 0. Working on a clone keeps these
    // zeros out of the cluster's own matrix.
    linalg::Matrix L = c.covarianceFactor.clone();
    for (int64_t r = 0; r < L.rows; ++r)
      for (int64_t j = r + 1; j < L.cols; ++j) L(r, j) = 0.0;
    V.push_back(writer.declareConstant((codegen::codeFormat("clusterCovarianceFactor_%1$03d") % k).str(), L,
                                       HRFWriter::kPooled | HRFWriter::kNoAlias, nullptr));
  }
  const std::string NName = writer.writeNestedFunction(
      "normalizeInput", [&normalizer](HRFWriter& w) { return normalizer.writeHRF(true, w); });
  std::string XWName;
  // Serves only the fallback of probability weights. Boosting falls back to zeros and sigmoid
  // weights to 1/n, so neither needs this constant.
  if (probability && !boost)
    XWName = writer.declareConstant("extrapolationWeights", extrapolationWeights(),
                                    HRFWriter::kPooled | HRFWriter::kNoAlias, nullptr);
  const std::string MName = writer.writeNestedFunction(
      "calculateMahalanobisDistance", [this](HRFWriter& w) { return writeMahalanobiseDistanceCalculationToHRF(w); });
  const std::string DName = writer.writeNestedFunction(
      "calculateDistanceDifference", [this](HRFWriter& w) { return writeDistanceDifferenceCalculationToHRF(w); });
  const std::string epsilon = writer.formatDouble(kEpsilon, 0);
  // Far from the clusters the logarithms of the weights relative to the cluster r of the
  // largest: log c_k - log c_r - (d2_k - d2_r), or for sigmoid weights from u_k - u_r =
  // -b_k (d2_k - d2_r) + (b_r - b_k) d2_r + b_k q1_k - b_r q1_r (b = 2 / (q2 - q1)).
  linalg::Vector logCoefficients(n), slopes(n), quantiles(n);
  // weightParameters is read in two ways. For probability weights entry 0 is the coefficient
  // before exp(-distance); for sigmoid weights entries 0 and 1 are the quantiles q1 and q2 of the
  // squared distance. The vectors are all filled here, but only those of the kind in use are
  // emitted.
  for (int64_t k = 0; k < n; ++k) {
    const Cluster& c = clusters_[static_cast<std::size_t>(k)];
    logCoefficients[k] = std::log(c.weightParameters[0]);
    // With quantiles 2 and 6 the slope is 0.5. The shift 1 - 0.5 * (d2 - 2) then runs from 1 at d2
    // = 2 to -1 at d2 = 6, and the weight 0.5 * (1 + tanh(shift)) falls from about 0.88 through
    // 0.5 at d2 = 4 to about 0.12.
    slopes[k] = 2.0 / (c.weightParameters[1] - c.weightParameters[0]);
    quantiles[k] = c.weightParameters[0];
  }
  std::string LCName, SLName, QName;
  if (probability) {
    LCName = writer.declareConstant("logCoefficients", logCoefficients, 0, nullptr);
  } else {
    SLName = writer.declareConstant("weightSlopes", slopes, 0, nullptr);
    QName = writer.declareConstant("lowerQuantiles", quantiles, 0, nullptr);
  }
  const auto list = [](const std::vector<std::string>& names, const std::string& separator) {
    std::string text;
    for (std::size_t k = 0; k < names.size(); ++k) text += (k ? separator : std::string()) + names[k];
    return text;
  };
  // The statements that set target to the relative logarithm of weight k (the cluster r
  // the reference, d the difference of the squared distances, u and distances indexed by
  // cluster) in Octave (octave) or C.
  const auto relativeLog = [&](const std::string& indent, const std::string& target, const std::string& d,
                               const std::string& u, const std::string& distances, bool octave) {
    const std::string o = octave ? "(" : "[", c = octave ? ")" : "]", end = octave ? ";\n" : ";\n";
    const auto e = [&](const std::string& a, const std::string& i) { return a + o + i + c; };
    // The generated code around this text must call its loop variable k and its reference cluster
    // nearest, as the Octave and C loops for far points both do.
    const std::string k = "k", r = "nearest";
    if (probability) return indent + target + " = " + e(LCName, k) + " - " + e(LCName, r) + " - " + d + end;
    const std::string uk = e(u, k), ur = e(u, r), bk = e(SLName, k), br = e(SLName, r);
    // This is u_k - u_r arranged so that the cluster's own large distance enters only through the
    // difference d. With both slopes 0.5, both lower quantiles 2 and distances 104 and 100, the
    // shifts are -50 and -48, and -0.5 * 4 gives the same -2.
    const std::string du = "-" + bk + " * " + d + " + ((" + br + " - " + bk + ") * " + e(distances, r) + " + (" + bk +
                           " * " + e(QName, k) + " - " + br + " * " + e(QName, r) + "))";
    // The logarithm of a sigmoid weight is min(2u, 0) - log1p(exp(-|2u|)). This tail is the log1p
    // part for the two weights and fades as the shifts grow in magnitude.
    const std::string tail = " - (log1p(exp(-" + std::string(octave ? "abs" : "fabs") + "(2 * " + uk +
                             "))) - log1p(exp(-" + (octave ? "abs" : "fabs") + "(2 * " + ur + "))))";
    // When both shifts are at most 0, the minima are simply 2 * u_k and 2 * u_r, and the accurate
    // difference can replace their subtraction. If either shift is positive, the minima are
    // subtracted directly.
    if (octave)
      return indent + "if " + uk + " <= 0 && " + ur + " <= 0\n" + indent + "  " + target + " = 2 * (" + du + ")" +
             tail + ";\n" + indent + "else\n" + indent + "  " + target + " = min(2 * " + uk + ", 0) - min(2 * " + ur +
             ", 0)" + tail + ";\n" + indent + "end\n";
    return indent + target + " = ((" + uk + " <= 0. && " + ur + " <= 0.) ? 2. * (" + du + ") : fmin(2. * " + uk +
           ", 0.) - fmin(2. * " + ur + ", 0.))" + tail + ";\n";
  };

  model::codegen::CodeStream body;
  if (writer.mode == 1) {
    writer.declareFunctionArgument(HRFWriter::Input, "input", HRFWriter::ArgumentType::matrix(nT, -1),
                                   "input points in a column-major order");
    writer.declareFunctionArgument(HRFWriter::Output, "weights", HRFWriter::ArgumentType::matrix(n, -1),
                                   "weights of the clusters");
    body << "  x = " << NName << "(input);\n"
         << "  weights = zeros(" << n << ",size(input,2));\n";
    // The logarithms stay usable where the weights themselves vanish: exp(-800) is 0 in double
    // precision, while its logarithm is just -800.
    body << "  logWeights = zeros(" << n << ",size(input,2));\n";
    if (!probability) body << "  shifts = zeros(" << n << ",size(input,2));\n  distances = shifts;\n";
    for (int64_t k = 0; k < n; ++k) {
      const Cluster& c = clusters_[static_cast<std::size_t>(k)];
      const std::string row = std::to_string(k + writer.indexBase()),
                        q1 = writer.formatDouble(c.weightParameters[0], 0);
      if (probability)
        body << (codegen::codeFormat("  distance = %2%(x, %3%, %4%);\n  weights(%1%,:) = %5% * exp(-distance);\n"
                                     "  logWeights(%1%,:) = %6% - distance;\n") %
                 row % MName % C[k] % V[k] % q1 % writer.formatDouble(std::log(c.weightParameters[0]), 0));
      else
        body << (codegen::codeFormat(
                     "  distances(%1%,:) = %2%(x, %3%, %4%);\n"
                     "  weightShift = 1 - %6% * (distances(%1%,:) - %5%);\n"
                     "  shifts(%1%,:) = weightShift;\n"
                     "  weights(%1%,:) = 0.5 * (tanh(weightShift) + 1);\n"
                     "  logWeights(%1%,:) = min(2 * weightShift, 0) - log1p(exp(-abs(2 * weightShift)));\n") %
                 row % MName % C[k] % V[k] % q1 %
                 writer.formatDouble(2.0 / (c.weightParameters[1] - c.weightParameters[0]), 0));
    }
    // The cut is relative to the largest weight of each point. For sigmoid weights a row of ones
    // joins the maximum, and as they do not exceed 1 the threshold is epsilon itself. The C code
    // gets the same by starting weightThreshold at 1.
    if (probability)
      body << (codegen::codeFormat("  weights(weights < repmat(max(weights, [], 1)*%2%, %1%, 1)) = 0.;\n") % n %
               epsilon);
    else
      body << (codegen::codeFormat(
                   "  weights(weights < repmat(max([weights;ones(1,size(weights,2))])*%2%, %1%, 1)) = 0.;\n") %
               n % epsilon);
    // The total as the library forms it: a running mean of the weights times their count.
    body << "  tot_weights = zeros(1, size(weights,2));\n  for k = 1:" << n
         << "\n    tot_weights = tot_weights + (weights(k,:) - tot_weights) / k;\n  end\n"
         << "  tot_weights = " << n << " * tot_weights;\n";
    // Far points one by one: the logarithms relative to the cluster of the largest weight,
    // taken again from the cluster the differences name the nearest.
    body << "  far = find(tot_weights " << faint << ");\n  if ~isempty(far)\n"
         << "    centers = {" << list(C, ", ") << "};\n    factors = {" << list(V, ", ") << "};\n"
         << "    for j = far\n      [top, nearest] = max(logWeights(:, j));\n      if isfinite(top)\n"
         << (probability ? "" : "        u = shifts(:, j);\n        dist = distances(:, j);\n")
         << "        for pass = 1:2\n          relative = zeros(" << n << ", 1);\n"
         << "          best = nearest;\n          bestLog = 0;\n          for k = 1:" << n << "\n"
         << "            if k ~= nearest\n"
         << "              d = " << DName << "(x(:, j), centers{nearest}, factors{nearest}, centers{k}, factors{k});\n"
         << relativeLog("              ", "relative(k)", "d", "u", "dist", true)
         << "            end\n            if relative(k) > bestLog\n              bestLog = relative(k);\n"
         << "              best = k;\n            end\n          end\n"
         << "          if best == nearest\n            break;\n          end\n          nearest = best;\n"
         << "        end\n        scaled = exp(relative);\n        scaled(scaled < " << epsilon << ") = 0.;\n"
         << "        weights(:, j) = scaled;\n        total = 0;\n        for k = 1:" << n
         << "\n          total = total + (scaled(k) - total) / k;\n        end\n"
         << "        tot_weights(j) = " << n << " * total;\n      end\n    end\n  end\n";
    // A far point that was rebuilt has the relative weight exp(0) = 1 at its reference cluster, so
    // its total passes this test. Totals of epsilon or less are never used as divisors.
    body << "  pos_weights = tot_weights > " << epsilon << ";\n  if any(pos_weights)\n"
         << "    weights(:, pos_weights) = weights(:, pos_weights) .* repmat(1 ./ tot_weights(pos_weights), " << n
         << ", 1);\n  end\n  extrapolation = tot_weights <= " << epsilon << ";\n";
    // For boosting, zeros are what the main routine reads as no active cluster, which makes its
    // result the low-fidelity value. Otherwise the point gets fixed shares, the extrapolation
    // weights or 1/n each, such as 0.25 for four clusters.
    body << "  if any(extrapolation)\n    weights(:, extrapolation) = "
         << (boost         ? std::string("0.")
             : probability ? "repmat(" + XWName + ", 1, sum(extrapolation))"
                           : writer.formatDouble(1.0 / static_cast<double>(n), 0))
         << ";\n  end\n";
  } else if (writer.isC99()) {
    writer.declareFunctionArgument(HRFWriter::Input, "X", HRFWriter::ArgumentType::vector(nT), "input point");
    writer.declareFunctionArgument(HRFWriter::Output, "weights", HRFWriter::ArgumentType::fixedArray(n),
                                   "weights of the clusters");
    writer.declareFunctionArgument(HRFWriter::Output, "weightsGrad",
                                   HRFWriter::ArgumentType::make(HRFWriter::ArgumentType::FixedArray2D, n, nX),
                                   "partial derivatives of weights of the clusters with respect to inputs");
    // Must match the extra argument in the main routine's call. It is declared for forwarding as
    // well, even if the low-fidelity value is not part of the test point; the body then leaves it
    // unread.
    if (forwarding || clusterLF)
      writer.declareFunctionArgument(HRFWriter::Input, "dLFdX",
                                     HRFWriter::ArgumentType::make(HRFWriter::ArgumentType::FixedArray2D, nF, nX),
                                     "partial derivatives of weights of the low fidelity model with respect to inputs");
    CLoop coordinates = automatic("i", nN), clusterLoop = automatic("k", n);
    // The normalized position of test-point coordinate c (-1: not normalized).
    const linalg::IndexVector& used = normalizer.usedComponents();
    // With used components 0 and 2, coordinate 2 is found at position 1, while coordinate 1 gives
    // -1 and later a zero derivative.
    const auto pos = [&](int64_t c) -> int64_t {
      for (int64_t p = 0; p < used.size; ++p)
        if (used[p] == c) return p;
      return -1;
    };
    // The test-point coordinate of model input l (-1: a categorical input).
    const auto coord = [&](int64_t l) -> int64_t {
      // Without an encoding model an input keeps its own index. With one, an input absent from
      // unencodedInputs_ has no single coordinate to differentiate by, and its derivative is
      // written as nan.
      if (!inputsEncodingModel_) return l;
      const auto it = unencodedInputs_.find(l);
      return it == unencodedInputs_.end() ? -1 : it->second;
    };
    if (inputsEncodingModel_) body << "  const double nan = NAN;\n";
    // The start of weightThreshold decides the kind of cut: from 0 it rises to the largest weight,
    // from 1 it stays at 1 for sigmoid weights. totalWeight and totalWeightGrad are summed into
    // and therefore start at zero.
    body << CCodeTemplates::declareDoubleArray("  ", "normalizedX", nN, kNaN)
         << "  double totalWeight = 0.;\n  double weightThreshold = " << (probability ? "0." : "1.")
         << ";\n  double currentDistance;\n"
         << (probability ? "" : "  double currentShift;\n") << "  int fromLogarithms = 0;\n"
         << CCodeTemplates::declareDoubleArray("  ", "totalWeightGrad", nN, 0.0)
         << CCodeTemplates::defineDoubleArray("  ", "dWdXnorm", n, nN, kNaN);
    if (!coordinates.unwound()) body << "  int i;\n";
    if (!clusterLoop.unwound()) body << "  int k;\n";
    std::string chi2;
    if (!probability) {
      linalg::Vector delta(n);
      for (int64_t k = 0; k < n; ++k)
        delta[k] = clusters_[static_cast<std::size_t>(k)].weightParameters[1] -
                   clusters_[static_cast<std::size_t>(k)].weightParameters[0];
      chi2 = writer.declareConstant("chi2_delta", delta, 0, nullptr);
    }
    body << CCodeTemplates::declareDoubleArray("  ", "logWeights", n, kNaN);
    if (!probability)
      body << CCodeTemplates::declareDoubleArray("  ", "shifts", n, kNaN)
           << CCodeTemplates::declareDoubleArray("  ", "distances", n, kNaN);
    body << "  \n  " << NName << "(X, incX, normalizedX, 1);\n";
    for (int64_t k = 0; k < n; ++k) {
      const Cluster& c = clusters_[static_cast<std::size_t>(k)];
      // Row k of dWdXnorm first receives half the gradient of the squared distance, not yet that
      // of a weight; the factors applied further down complete it. A null weightsGrad leaves this
      // work out.
      body << "  \n  "
           << (codegen::codeFormat(
                   "%1%(normalizedX, %2%, %3%, &currentDistance, (weightsGrad? dWdXnorm[%4%] : 0));\n") %
               MName % C[k] % V[k] % k)
           << "  \n";
      if (probability)
        body << (codegen::codeFormat("  weights[%1%] = %2% * exp(-currentDistance);\n") % k %
                 writer.formatDouble(c.weightParameters[0], 0));
      else
        body << (codegen::codeFormat("  currentShift = 1. - %3% * (currentDistance - %2%);\n"
                                     "  shifts[%1%] = currentShift;\n  distances[%1%] = currentDistance;\n"
                                     "  weights[%1%] = 0.5 * (1. + tanh(currentShift));\n"
                                     "  logWeights[%1%] = fmin(2. * currentShift, 0.) - "
                                     "log1p(exp(-fabs(2. * currentShift)));\n") %
                 k % writer.formatDouble(c.weightParameters[0], 0) %
                 writer.formatDouble(2.0 / (c.weightParameters[1] - c.weightParameters[0]), 0));
      if (probability)
        body << (codegen::codeFormat("  logWeights[%1%] = %2% - currentDistance;\n") % k %
                 writer.formatDouble(std::log(c.weightParameters[0]), 0));
      body << (codegen::codeFormat(
                   "  weightThreshold = (weightThreshold < weights[%1%]) ? weights[%1%] : weightThreshold;\n") %
               k);
    }
    // The cut of negligible weights and the running mean of the rest.
    const auto cutAndTotal = [&](const std::string& indent, const std::string& threshold) {
      // The cut comes before the sum, so dropped weights add nothing. Weights 0.2 and 0.6 give the
      // running means 0.2 and 0.2 + 0.4 / 2 = 0.4, and times 2 the total is 0.8. totalWeight has
      // to be 0 on entry, which is why the far-point block resets it first.
      auto open = codegen::openLoop(body, clusterLoop, indent);
      while (clusterLoop.nextUnwoundIteration()) {
        const std::string P = clusterLoop.indent, k = clusterLoop.indexExpression();
        body << P << "if (weights[" << k << "] < " << threshold << ") weights[" << k << "] = 0.;\n"
             << P << (codegen::codeFormat("totalWeight += (weights[%1%] - totalWeight) / (%1% + 1);\n") % k);
      }
      // Closes the generated loop here, so that the multiplication by the count is emitted once,
      // after it.
      open.reset();
      if (n > 1) body << indent << "totalWeight *= " << n << ";\n";
    };
    body << "  \n  weightThreshold *= " << epsilon << ";\n";
    cutAndTotal("  ", "weightThreshold");
    body << "\n";
    {
      // Relative to the cluster of the largest weight, taken again from the cluster the
      // differences name the nearest and, with gradients, for the rows of the differences
      // of the distances' gradients.
      body << "  if (totalWeight " << faint << ") {\n"
           << "    /* far from every cluster: the shares from the differences of the distances */\n"
           << "    double largestLog = -HUGE_VAL, relative;\n    int nearest = 0, best, pass, withGrad, j;\n"
           << CCodeTemplates::declareDoubleArray("    ", "distanceDifferences", n, kNaN)
           << CCodeTemplates::declareDoubleArray("    ", "nearestGrad", nN, 0.0);
      // The statements below use plain loops over k. If clusterLoop is written out, no k has been
      // declared so far; otherwise the outer one serves.
      if (clusterLoop.unwound()) body << "    int k;\n";
      // The first pass takes the differences against the cluster with the largest logarithm and
      // may name a nearer one; the second repeats them against that cluster, with gradients if
      // asked. nearestGrad is saved beforehand because the loop overwrites the rows of dWdXnorm,
      // the reference's included. One pass is enough when the reference holds and no gradient is
      // wanted. If all logarithms are -HUGE_VAL, nothing is rebuilt.
      body << "    const double* const centers[" << n << "] = {" << list(C, ", ") << "};\n"
           << "    const double (* const factors[" << n << "])[" << nN << "] = {" << list(V, ", ") << "};\n"
           << "    for (k = 0; k < " << n << "; ++k)\n"
           << "      if (largestLog < logWeights[k]) {\n        largestLog = logWeights[k];\n        nearest = k;\n"
           << "      }\n    if (largestLog > -HUGE_VAL) {\n      for (pass = 0; pass < 2; ++pass) {\n"
           << "        withGrad = pass == 1 && 0 != weightsGrad;\n"
           << "        if (withGrad)\n          for (j = 0; j < " << nN
           << "; ++j) nearestGrad[j] = dWdXnorm[nearest][j];\n"
           << "        best = nearest;\n        largestLog = 0.;\n        for (k = 0; k < " << n << "; ++k) {\n"
           << "          if (k == nearest) {\n            distanceDifferences[k] = 0.;\n"
           << "            if (withGrad)\n              for (j = 0; j < " << nN << "; ++j) dWdXnorm[k][j] = 0.;\n"
           << "            relative = 0.;\n          } else {\n"
           << "            " << DName
           << "(normalizedX, centers[nearest], factors[nearest], centers[k], factors[k], withGrad ? nearestGrad : 0, "
              "&distanceDifferences[k], withGrad ? dWdXnorm[k] : 0);\n"
           << relativeLog("            ", "relative", "distanceDifferences[k]", "shifts", "distances", false)
           << "          }\n          if (relative > largestLog) {\n            largestLog = relative;\n"
           << "            best = k;\n          }\n          weights[k] = exp(relative);\n        }\n"
           << "        if (pass == 0) {\n          if (best == nearest && 0 == weightsGrad) break;\n"
           << "          nearest = best;\n        }\n      }\n      totalWeight = 0.;\n";
      // The reference cluster now has the weight exp(0) = 1, so epsilon serves as the threshold
      // without scaling.
      cutAndTotal("      ", epsilon);
      // fromLogarithms tells the gradient step further down that the rows already hold derivatives
      // of weights, so it multiplies them by 1 instead of applying its usual factor again.
      body << "      fromLogarithms = 1;\n      if (weightsGrad) {\n        for (k = 0; k < " << n << "; ++k) {\n";
      if (probability) {
        // The relative logarithm is a constant less the distance difference, so the weight changes
        // by -weight times the change of that difference. The rows hold half of the latter, hence
        // -2.
        body << "          const double factor = -2. * weights[k];\n"
             << "          for (j = 0; j < " << nN << "; ++j) dWdXnorm[k][j] *= factor;\n";
      } else {
        // The logarithm of a sigmoid weight v changes by 2 * (1 - v) * du, and du is -2 * slope
        // times the half gradient. Writing cluster k's half gradient as the difference plus
        // nearestGrad splits the result in two: own multiplies the difference, and cross, equal to
        // slope_k * (1 - vk) - slope_r * (1 - vr), multiplies nearestGrad. For the reference
        // itself cross is 0, so its row stays 0.
        body << "          const double vk = exp(logWeights[k]), vr = exp(logWeights[nearest]);\n"
             << "          const double own = " << SLName << "[k] * (1. - vk);\n"
             << "          const double cross = (" << SLName << "[k] - " << SLName << "[nearest]) * (1. - vr) + "
             << SLName << "[k] * (vr - vk);\n"
             << "          for (j = 0; j < " << nN << "; ++j)\n"
             << "            dWdXnorm[k][j] = -4. * weights[k] * (own * dWdXnorm[k][j] + cross * nearestGrad[j]);\n";
      }
      body << "        }\n      }\n    }\n  }\n\n";
    }
    // The derivative lines of weight k by every model input; text(p, c) for a normalized
    // coordinate.
    const auto gradientLines = [&](const std::string& indent, bool far) {
      auto open = codegen::openLoop(body, clusterLoop, indent);
      while (clusterLoop.nextUnwoundIteration()) {
        const std::string k = clusterLoop.indexExpression();
        // Derivatives are returned by model inputs, not by normalized coordinates, so each input
        // is mapped through coord() and then pos(). An input that the normalizer leaves out or
        // that has zero deviation cannot move a weight and gets 0. So does any input with a
        // coordinate on the fallback path, where the weights are constants.
        for (int64_t l = 0; l < nX; ++l) {
          const int64_t c = coord(l);
          const int64_t p = c < 0 ? -1 : pos(c);
          body << clusterLoop.indent << "weightsGrad[" << k << "][" << l << "] = ";
          if (c < 0)
            body << "nan;\n";
          else if (far || p < 0 || normalizer.deviation()[c] == 0.0)
            body << "0.;\n";
          else
            // The library's order: the normalized weight's gradient times the reciprocal of
            // the total, then by the input's gain.
            body << writer.formatDouble(normalizer.scale()[c], 0) << " * ((dWdXnorm[" << k << "][" << p
                 << "] - weights[" << k << "] * totalWeightGrad[" << p << "]) * (1. / totalWeight));\n";
        }
      }
    };
    // Taken when the total is still negligible after the far-point step. The early return keeps
    // the code below from dividing by it.
    body << "  if (totalWeight <= " << epsilon << ") {\n    /* we are too far from the known domain */\n";
    if (boost)
      body << "    memset(weights, 0, sizeof(weights[0])*" << n << ");\n";
    else if (probability)
      body << "    memcpy(weights, " << XWName << ", sizeof(weights[0])*" << n << ");\n";
    else
      overLoop(body, clusterLoop, "    ", "weights[%1%] = %2%;\n",
               writer.formatDouble(1.0 / static_cast<double>(n), 0));
    body << "    if (weightsGrad) {\n";
    gradientLines("      ", true);
    body << "    }\n    return;\n  }\n  \n  if (weightsGrad) {\n";
    {
      auto open = codegen::openLoop(body, clusterLoop, "    ");
      while (clusterLoop.nextUnwoundIteration()) {
        const std::string P = clusterLoop.indent, k = clusterLoop.indexExpression();
        // A cut weight counts as a constant 0. Its row is cleared so that it adds nothing to
        // totalWeightGrad and gives a zero derivative below.
        body << P << "if (weights[" << k << "] == 0.) {\n";
        overLoop(body, coordinates, P + "  ", "dWdXnorm[%2%][%1%] = 0.;\n", k);
        body << P << "} else {\n";
        // Turns half the gradient of the squared distance into the gradient of the weight. For c *
        // exp(-d2) the factor is -2w. For the sigmoid it is 2w(1 - w) times -2 / (q2 - q1) times
        // 2, that is -8w(1 - w) / (q2 - q1); for w = 0.5 and quantiles 4 apart this is -0.5.
        if (probability)
          body << P << "  const double gradientFactor = fromLogarithms ? 1. : -2. * weights[" << k << "];\n";
        else
          body << P
               << (codegen::codeFormat("  const double gradientFactor = fromLogarithms ? 1. : -8. * weights[%1%] * "
                                       "(1. - weights[%1%]) / %2%[%1%];\n") %
                   k % chi2);
        // The assignments run from right to left: the row element is scaled in place first, and
        // the scaled value is then added to the sum.
        overLoop(body, coordinates, P + "  ", "totalWeightGrad[%1%] += dWdXnorm[%2%][%1%] *= gradientFactor;\n", k);
        body << P << "}\n";
      }
    }
    body << "  }\n  \n";
    // The derivative of w / T is (dw - (w / T) * dT) / T. The gradient lines below read weights[k]
    // as the finished share w / T, so this division has to come before them; the totals used there
    // are still the raw ones.
    overLoop(body, clusterLoop, "  ", "weights[%1%] *= 1. / totalWeight;\n");
    body << "  \n  if (weightsGrad) {\n";
    gradientLines("    ", false);
    // Low-fidelity values in the test point depend on the model inputs themselves. Their effect is
    // added by the chain rule to the direct derivatives, which must already have been assigned by
    // the lines above.
    if (clusterLF) {
      body << "    if (dLFdX) {\n      double dWdLF;\n";
      auto open = codegen::openLoop(body, clusterLoop, "      ");
      while (clusterLoop.nextUnwoundIteration()) {
        const std::string P = clusterLoop.indent, k = clusterLoop.indexExpression();
        for (int64_t m = 0; m < nLF; ++m) {
          // The low-fidelity values are the last nLF coordinates of the test point: with nT = 6
          // and nLF = 2 they are 4 and 5. Those left out by the normalizer or with zero deviation
          // add nothing and are skipped.
          const int64_t c = nT - nLF + m, p = pos(c);
          if (p < 0 || normalizer.deviation()[c] == 0.0) continue;
          body << "\n"
               << P << "dWdLF = " << writer.formatDouble(normalizer.scale()[c], 0) << " * ((dWdXnorm[" << k << "]["
               << p << "] - weights[" << k << "] * totalWeightGrad[" << p << "]) * (1. / totalWeight));\n"
               << P
               << CCodeTemplates::scaledAddition(nX, "dWdLF", "dLFdX[" + std::to_string(m) + "]", "0", "1",
                                                 "weightsGrad[" + k + "]", "0", "1", false, false)
               << ";\n";
        }
      }
      open.reset();
      body << "    }\n";
    }
    body << "  }\n";
  } else {
    unsupportedWriter();
  }
  return finishRoutine(writer, body);
}

// Serves the weights routine at far points, where subtracting two huge squared distances would
// lose the digits that decide the shares. In one dimension with unit factors, X = 10, muR = 1 and
// muK = 0 give y = 9, t = 1 and 1 * (2 * 9 + 1) = 19, which is 100 - 81. The diagonals of both
// factors are divisors and must not be zero.
std::string MixtureOfApproximatorsImpl::writeDistanceDifferenceCalculationToHRF(HRFWriter& writer) const {
  const int64_t nN = inputNormalizer_->usedSize();
  writer.setFunctionDescription(
      "mixture of approximators: difference of the squared Mahalanobis distances to two clusters");
  model::codegen::CodeStream body;
  // With y = LR^-1 (X - muR): LK (yK - y) = (muR - muK) + (LR - LK) y and the difference
  // (yK - y) . (yK + y), free of the cancellation of the large distances themselves.
  if (writer.mode == 1) {
    writer.declareFunctionArgument(HRFWriter::Input, "input", HRFWriter::ArgumentType::matrix(nN, 1), "input point");
    writer.declareFunctionArgument(HRFWriter::Input, "muR", HRFWriter::ArgumentType::matrix(nN, 1),
                                   "mean value of the reference cluster");
    writer.declareFunctionArgument(HRFWriter::Input, "sigmaR", HRFWriter::ArgumentType::matrix(nN, nN),
                                   "lower Cholessky factor of the reference cluster");
    writer.declareFunctionArgument(HRFWriter::Input, "muK", HRFWriter::ArgumentType::matrix(nN, 1),
                                   "mean value of the cluster");
    writer.declareFunctionArgument(HRFWriter::Input, "sigmaK", HRFWriter::ArgumentType::matrix(nN, nN),
                                   "lower Cholessky factor of the cluster");
    writer.declareFunctionArgument(HRFWriter::Output, "difference", HRFWriter::ArgumentType::matrix(1, 1),
                                   "squared distance to the cluster less that to the reference cluster");
    // The substitutions written out in the order of the C code's.
    body << "  y = zeros(" << nN << ", 1);\n  t = zeros(" << nN << ", 1);\n"
         << "  for i = 1:" << nN << "\n    s = input(i) - muR(i);\n"
         << "    for j = 1:i-1\n      s = s - sigmaR(i,j) * y(j);\n    end\n    y(i) = s / sigmaR(i,i);\n  end\n"
         << "  for i = 1:" << nN << "\n    s = muR(i) - muK(i);\n"
         << "    for j = 1:i\n      s = s + (sigmaR(i,j) - sigmaK(i,j)) * y(j);\n    end\n"
         << "    for j = 1:i-1\n      s = s - sigmaK(i,j) * t(j);\n    end\n    t(i) = s / sigmaK(i,i);\n  end\n"
         << "  difference = sum(t .* (2 * y + t));\n";
  } else if (writer.isC99()) {
    using Type = HRFWriter::ArgumentType;
    writer.declareFunctionArgument(HRFWriter::Input, "X", Type::fixedArray(nN), "input point");
    writer.declareFunctionArgument(HRFWriter::Input, "muR", Type::fixedArray(nN),
                                   "mean value of the reference cluster");
    writer.declareFunctionArgument(HRFWriter::Input, "sigmaR", Type::make(Type::FixedArray2D, nN, nN),
                                   "lower Cholessky factor of the reference cluster");
    writer.declareFunctionArgument(HRFWriter::Input, "muK", Type::fixedArray(nN), "mean value of the cluster");
    writer.declareFunctionArgument(HRFWriter::Input, "sigmaK", Type::make(Type::FixedArray2D, nN, nN),
                                   "lower Cholessky factor of the cluster");
    // Read only when differenceGrad is written, so a caller passes both or neither, as the weights
    // routine does through withGrad. It must be a different array from differenceGrad, which is
    // filled while gradR is still being read.
    writer.declareFunctionArgument(HRFWriter::Input, "gradR", Type::fixedArray(nN),
                                   "inverse covariance of the reference cluster times the centered input point");
    writer.declareFunctionArgument(HRFWriter::Output, "difference", Type::make(Type::ScalarDouble, -1, -1),
                                   "squared distance to the cluster less that to the reference cluster");
    // The scale of one half is the same as that of distanceGrad in the distance routine, which
    // lets the weights routine combine both kinds of row in one formula.
    writer.declareFunctionArgument(HRFWriter::Output, "differenceGrad", Type::fixedArray(nN),
                                   "half the partial derivatives of the difference with respect to inputs");
    // y and t come from forward substitutions, in which each element needs those before it. The
    // gradient g solves sigmaK^T * g = t + (sigmaR - sigmaK)^T * gradR with the transposed factor,
    // and so runs from the last index down. Only the lower triangles of the factors are read.
    body << CCodeTemplates::declareDoubleArray("  ", "y", nN, kNaN)
         << CCodeTemplates::declareDoubleArray("  ", "t", nN, kNaN) << "  double sum, d = 0.;\n  int i, j;\n"
         << "  for (i = 0; i < " << nN << "; ++i) {\n    sum = X[i] - muR[i];\n"
         << "    for (j = 0; j < i; ++j) sum -= sigmaR[i][j] * y[j];\n    y[i] = sum / sigmaR[i][i];\n  }\n"
         << "  for (i = 0; i < " << nN << "; ++i) {\n    sum = muR[i] - muK[i];\n"
         << "    for (j = 0; j <= i; ++j) sum += (sigmaR[i][j] - sigmaK[i][j]) * y[j];\n"
         << "    for (j = 0; j < i; ++j) sum -= sigmaK[i][j] * t[j];\n    t[i] = sum / sigmaK[i][i];\n  }\n"
         << "  for (i = 0; i < " << nN << "; ++i) d += t[i] * (2. * y[i] + t[i]);\n  *difference = d;\n"
         << "  if (0 != differenceGrad) {\n    for (i = " << nN - 1 << "; i >= 0; --i) {\n      sum = t[i];\n"
         << "      for (j = i; j < " << nN << "; ++j) sum += (sigmaR[j][i] - sigmaK[j][i]) * gradR[j];\n"
         << "      for (j = i + 1; j < " << nN << "; ++j) sum -= sigmaK[j][i] * differenceGrad[j];\n"
         << "      differenceGrad[i] = sum / sigmaK[i][i];\n    }\n  }\n";
  } else {
    unsupportedWriter();
  }
  return finishRoutine(writer, body);
}

// The routine returns the squared distance: the sum of the squares of d, where sigma * d = x - mu.
// d is found by solving with the lower factor, so no inverse matrix is formed.
std::string MixtureOfApproximatorsImpl::writeMahalanobiseDistanceCalculationToHRF(HRFWriter& writer) const {
  const int64_t nN = inputNormalizer_->usedSize();
  writer.setFunctionDescription("mixture of approximators: calculate Mahalanobis distance to cluster center");
  model::codegen::CodeStream body;
  if (writer.mode == 1) {
    writer.declareFunctionArgument(HRFWriter::Input, "input", HRFWriter::ArgumentType::matrix(nN, -1),
                                   "input points in a column-major order");
    writer.declareFunctionArgument(HRFWriter::Input, "mu", HRFWriter::ArgumentType::matrix(nN, 1), "mean value");
    writer.declareFunctionArgument(HRFWriter::Input, "sigma", HRFWriter::ArgumentType::matrix(nN, nN),
                                   "lower Cholessky factor of the covariance matrix");
    writer.declareFunctionArgument(HRFWriter::Output, "distance", HRFWriter::ArgumentType::matrix(1, -1),
                                   "calculated distance as a single row");
    // Row i is solved for all points at once from the rows already solved. scale then tracks the
    // largest magnitude so far: elements 3 and 4 give scale 3 and ssq 1, then scale 4 and ssq
    // 0.75^2 + 1 = 1.5625, so the norm is 4 * 1.25 = 5 and the result 25. Equal magnitudes get the
    // ratio 1 directly, since two infinities would divide to NaN.
    body << "  assert(size(input,1) == " << nN << ");\n"
         << (codegen::codeFormat("  assert(all(size(mu) == [%1%,1]));\n  assert(all(size(sigma) == [%1%,%1%]));\n") %
             nN)
         // The forward substitution written out as the library solves: a solver may
         // take a factor with zeros off its diagonal for another shape and meet an
         // infinite coordinate in another order.
         << "  d = input - repmat(mu, 1, size(input,2));\n"
         << "  for i = 1:" << nN << "\n    if i > 1\n"
         << "      d(i,:) = d(i,:) - sum(repmat(sigma(i,1:i-1)', 1, size(d,2)) .* d(1:i-1,:), 1);\n    end\n"
         << "    d(i,:) = d(i,:) / sigma(i,i);\n  end\n"
         // The square of each column's scaled norm, as the library takes it.
         << "  scale = zeros(1, size(d,2));\n  ssq = ones(1, size(d,2));\n"
         << "  for i = 1:" << nN << "\n    a = abs(d(i,:));\n    up = a ~= 0 & scale < a;\n"
         << "    down = a ~= 0 & ~up;\n    r = scale(up) ./ a(up);\n    ssq(up) = ssq(up) .* (r .* r) + 1;\n"
         << "    scale(up) = a(up);\n    r = a(down) ./ scale(down);\n    r(a(down) == scale(down)) = 1;\n"
         << "    ssq(down) = ssq(down) + r .* r;\n  end\n"
         << "  distance = scale .* sqrt(ssq);\n  distance = distance .* distance;\n";
  } else if (writer.isC99()) {
    using Type = HRFWriter::ArgumentType;
    writer.declareFunctionArgument(HRFWriter::Input, "X", Type::fixedArray(nN), "input point");
    writer.declareFunctionArgument(HRFWriter::Input, "mu", Type::fixedArray(nN), "mean value");
    writer.declareFunctionArgument(HRFWriter::Input, "sigmaL", Type::make(Type::FixedArray2D, nN, nN),
                                   "lower Cholessky factor of the covariance matrix");
    writer.declareFunctionArgument(HRFWriter::Output, "distance", Type::make(Type::ScalarDouble, -1, -1), "distance");
    // Receives the solution of both triangular systems, which is half the gradient of the squared
    // distance. The factors -2, -4 and -8 in the weights routine count on this scale, so it cannot
    // change here alone.
    writer.declareFunctionArgument(HRFWriter::Output, "distanceGrad", Type::fixedArray(nN),
                                   "partial derivatives of distance with respect to inputs");
    CLoop coordinates = automatic("i", nN);
    body << CCodeTemplates::declareDoubleArray("  ", "centeredX", nN, kNaN);
    if (!coordinates.unwound()) body << "  int i;\n";
    overLoop(body, coordinates, "  ", "centeredX[%1%] = X[%1%] - mu[%1%];\n");
    // centeredX is solved in place twice. The first solve leaves the vector whose norm is the
    // distance, the second turns it into the gradient, so the norm has to be taken between them. A
    // null distance or distanceGrad leaves out that result.
    body << "  \n"
         << CCodeTemplates::arrayTriangularSolve(nN, "sigmaL", "centeredX", "  ") << "  \n  if(0 != distance) {\n"
         // The square of the scaled norm, as the library takes it.
         << "    const double norm = cblas_dnrm2(" << nN << ", centeredX, 1);\n"
         << "    *distance = norm * norm;\n  }\n  \n  if(0 != distanceGrad) {\n"
         << CCodeTemplates::arrayTriangularSolveTransposed(nN, "sigmaL", "centeredX", "    ");
    overLoop(body, coordinates, "    ", "distanceGrad[%1%] = centeredX[%1%];\n");
    body << "  }\n";
  } else {
    unsupportedWriter();
  }
  return finishRoutine(writer, body);
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
