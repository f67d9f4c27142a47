// The C# class of a co-kriging calculator ("VFGP approximation"): the training inputs and
// posterior weights of its two models as constants, their covariance functions, the coarse
// trend and the fine-only model as component classes, Calc (the co-kriging mean and its
// gradient, kernel sums taken 1024 training points at a time) and CalcAE (the posterior
// standard deviation and its gradient, from the packed block factors of the joint
// covariance). A calculator of the fine-only model alone writes that model's class.

#include "linalg/IndexVector.h"
#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/Loops.h"
#include "tarn/codegen/ModelHash.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPCalculatorCSharpSupport.h"
#include "tarn/gp/GPCalculatorCodeSupport.h"
#include "tarn/gp/multifidelity/CoGPCalculator.h"
#include "tarn/gp/multifidelity/CoGPPointCovariances.h"
#include "tarn/gp/multifidelity/FineOnlyCode.h"
#include "tarn/gp/multifidelity/MultiFidelityCSharp.h"
#include "tarn/model/FunctionInterfaces.h"
#include "toolbox/exception/Exception.h"

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;
using codegen::LoopUnwind;
using codegen::StandardMethod;
using details::fillNumbered;
using linalg::Matrix;
using linalg::Vector;
using G = AlienCodeGenerator;

namespace {

using Pass = details::CSharpPass;

// Sizes are written into the C# text as literals, so the generated loops and array lengths are
// fixed for this one model.
std::string num(int64_t v) { return std::to_string(v); }

// createSubgenerator is given its key as chars while serializeModel yields unsigned bytes; the
// values are copied one for one.
std::vector<char> keyOf(const std::vector<unsigned char>& bytes) {
  return std::vector<char>(bytes.begin(), bytes.end());
}

// The covariance function of a model as a component class; the text calling it.
std::string covarianceComponent(G& generator, const GPCalculator& model, const std::string& requested) {
  // The calculator is needed just for this export, so it is owned here and freed on return; what
  // outlives the call is the class written through the generator and the returned text.
  const std::unique_ptr<CovarianceCalculator> covariance(model.createCovarianceCalculator(model.covarianceParameters));
  return details::exportCovarianceClass(generator, *covariance, requested);
}

}  // namespace

// The names and sizes both methods share.
struct CoGPCalculator::CSharpShape {
  // nc and nf count the coarse and the fine training points, m the used outputs and d the used
  // inputs. p is the number of trend functions and q the number of raw inputs the trend takes, so
  // q may exceed d when some inputs are not used. Without a trend p and q stay 0.
  int64_t nc = 0, nf = 0, m = 0, d = 0, p = 0, q = 0;
  bool trend = false, differenceTrend = false;
  // The difference trend's outputs and inputs.
  int64_t dp = 0, dq = 0;
  std::string covC, covD, trendCall, fineName, differenceTrendCall;
  // Each vector here has one entry per used output. The shares are the factors of the prior
  // variance, and coeff1 to coeff4 are products of them that exportModel forms once, so that the
  // value, gradient and variance texts need not repeat them.
  Vector rho, coarseShare, differenceShare, kernelShare, trendShare, total, coeff1, coeff2, coeff3, coeff4;

  // The body is written through pass, which receives the indent and the index as text. A body has
  // to use that index text and must not assume a C# variable of a given name.
  void loopI(std::ostream& out, const std::string& indent, const Pass& pass) const {
    details::csharpLoop(out, "i", m, LoopUnwind::Auto, indent, pass);
  }
  void loopJ(std::ostream& out, const std::string& indent, const Pass& pass) const {
    details::csharpLoop(out, "j", d, LoopUnwind::Auto, indent, pass);
  }
  // Loop i with loop j inside, the body given the output and the input index.
  void loopIJ(std::ostream& out, const std::string& indent,
              const std::function<void(const std::string&, const std::string&, const std::string&)>& pass) const {
    loopI(out, indent, [&](const std::string& pi, const std::string& i) {
      loopJ(out, pi, [&](const std::string& pj, const std::string& j) { pass(pj, i, j); });
    });
  }
};

// Checks come first, then the sizes, the component classes and a preamble of declarations. That
// preamble is pasted at the head of both method bodies, so a name declared in it must not be
// declared again at the same level by exportModelCalc or exportModelAE. CalcAE is generated before
// Calc.
void CoGPCalculator::exportModel(AlienCodeGenerator& g) const {
  if (g.language() != G::kCSharp)
    QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model supports export to C# only."));
  if (!isValid())
    QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("Object can't be saved because it's now in invalid state"));
  // Everything after this test dereferences differenceModel. A calculator without one therefore
  // depends on fineOnlyModel being set.
  if (!differenceModel) {
    fineOnlyModel->exportModel(g);
    return;
  }
  g.setDescription("VFGP approximation");
  const StdDataNormalizer& in = *coarseModel->inputNormalizer;
  CSharpShape s;
  // The fine count comes from the difference model, whose training points are the fine ones. The
  // output count comes from the coarse model's output normalizer, although outputs are later
  // denormalized by the difference model's.
  s.nc = coarseModel->trainPoints.rows;
  s.nf = differenceModel->trainPoints.rows;
  s.m = coarseModel->outputNormalizer->usedSize();
  s.d = in.usedSize();
  s.trend = static_cast<bool>(coarseModel->trendFunction);
  s.p = s.trend ? coarseModel->trendFunction->sizeF() : 0;
  // sizeX counts raw inputs, not used ones. Comparing q with d later decides whether a used
  // input's position can serve directly as its index in the trend's gradient.
  s.q = s.trend ? coarseModel->trendFunction->sizeX() : 0;

  model::codegen::CodeStream pre;
  // Both training sets are needed by Calc and CalcAE alike, as either method evaluates covariances
  // with these points, so they go into the shared preamble.
  pre << g.declare("coarseDatasetInput", coarseModel->trainPoints, G::Global, "", G::Full, "")
      << g.declare("fineDatasetInput", differenceModel->trainPoints, G::Global, "", G::Full, "");
  s.covC = covarianceComponent(g, *coarseModel, "coarseModelCovariance");
  s.covD = covarianceComponent(g, *differenceModel, "differenceModelCovariance");
  // A trend's class under the name, and the name of its Calc.
  const auto exportTrend = [&](const SomeFunction& trend, std::string name) {
    // A trend can be exported only if its object also implements AlienableFunction; otherwise the
    // export stops with an exception that names the trend concerned.
    const auto* alienable = dynamic_cast<const AlienableFunction*>(&trend);
    if (!alienable)
      QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model does not support export to C# " + name));
    // The trend's class is written only when createSubgenerator returns a generator, with the
    // serialized trend as its key. On a null result nothing is written, and the name of Calc is
    // still returned so that the calling text can be formed.
    if (G* nested = g.createSubgenerator(name, keyOf(codegen::serializeModel(trend)))) alienable->exportModel(*nested);
    return codegen::standardMethodName(StandardMethod::Calc, name);
  };
  if (s.trend) s.trendCall = exportTrend(*coarseModel->trendFunction, "calculateTrend");
  s.differenceTrend = hasDifferenceTrend();
  if (s.differenceTrend) {
    s.dp = differenceModel->trendFunction->sizeF();
    s.dq = differenceModel->trendFunction->sizeX();
    s.differenceTrendCall = exportTrend(*differenceModel->trendFunction, "calculateDifferenceTrend");
  }
  if (fineOnlyModel) s.fineName = details::exportFineOnlyClass(g, *fineOnlyModel);
  const StdDataNormalizer& out = *differenceModel->outputNormalizer;
  std::string normalize = "normalizeInput", outputName = "inverseOutputNormalization",
              gradientName = "normalizeDerivatives";
  pre << details::csharpNormalizations(g, in, out, normalize, outputName, gradientName);

  // The per-output shares and the coefficients of the four kernel and trend sums.
  using details::OutputScalars;
  // The pointer to member picks one field of the scalars, so a call gathers that field over the
  // outputs into one vector. The vectors below are the columns of the same table of per-output
  // scalars.
  const auto perOutput = [&](double OutputScalars::*field) {
    Vector v(s.m);
    for (int64_t i = 0; i < s.m; ++i) v[i] = details::scalarsOf(*this, i).*field;
    return v;
  };
  s.rho = perOutput(&OutputScalars::rho);
  s.coarseShare = perOutput(&OutputScalars::wc);
  s.differenceShare = perOutput(&OutputScalars::wd);
  s.kernelShare = perOutput(&OutputScalars::a);
  s.trendShare = perOutput(&OutputScalars::t);
  s.total = perOutput(&OutputScalars::total);
  // Vectors assigned from one another share their storage: each gets its own.
  for (Vector* v : {&s.coeff1, &s.coeff2, &s.coeff3, &s.coeff4}) *v = Vector(s.m, 0.0);
  for (int64_t i = 0; i < s.m; ++i) {
    // The order matters: coeff3 needs coeff1 before the kernel share a is multiplied in, and
    // coeff2 needs it afterwards. With r = 2, w_c = 0.5, a = 0.75, t = 0.25 and a trend covariance
    // scale of 4, coeff1 starts as 1, coeff3 becomes 1 * 4 * 0.25 = 1 and coeff4 2, then coeff1
    // drops to 0.75 and coeff2 is 1.5.
    const double r = coarseCoefficient[i];
    s.coeff1[i] = r * s.coarseShare[i];
    if (s.trend) {
      s.coeff3[i] = s.coeff1[i] * coarseModel->trendCovarianceScale * s.trendShare[i];
      s.coeff4[i] = r * s.coeff3[i];
      s.coeff1[i] *= s.kernelShare[i];
    }
    s.coeff2[i] = r * s.coeff1[i];
  }
  // This is the share of the difference model's kernel alone. When that model has a trend, the
  // trend's share is handled apart, through differenceTrendWeights in Calc and
  // normalizedDifferenceTrendMagnitude in CalcAE.
  pre << g.declare("normalizedDifferenceModelMagnitude", differenceKernelShares(), G::Local, "", "");
  if (s.trend)
    pre << g.declare("coeff3", s.coeff3, G::Local, "", "") << g.declare("coeff4", s.coeff4, G::Local, "", "");
  pre << g.declare("coeff1", s.coeff1, G::Local, "", "") << g.declare("coeff2", s.coeff2, G::Local, "", "");
  const std::string D = num(s.d), M = num(s.m);
  // C# zeroes a new array, and Calc relies on it: the difference trend and the kernel part are
  // both added to normalizedF. The gradient arrays exist only when dFdX is requested, so text that
  // touches them has to stay under that test. The two derivative buffers have one row per point of
  // a 1024 point block and are overwritten by the next block.
  pre << "double[] normalizedF = new double[" << M << "];\n"
      << "double[][] normalizedGradF = (dFdX == null) ? null : new double[" << M << "][];\n\n"
      << "double[][] coarseCovarianceDerivativeBuffer = null;\n"
      << "double[][] diffCovarianceDerivativeBuffer = null;\n"
      << "if(dFdX != null) {\n"
      << "  coarseCovarianceDerivativeBuffer = new double[1024][];\n"
      << "  diffCovarianceDerivativeBuffer = new double[1024][];\n"
      << "  BLASX.initialize(" << D << ", coarseCovarianceDerivativeBuffer, 0.0);\n"
      << "  BLASX.initialize(" << D << ", diffCovarianceDerivativeBuffer, 0.0);\n"
      << "  BLASX.initialize(" << D << ", normalizedGradF, 0.0);\n"
      << "}\n";
  // The trend takes the raw X, whereas the gradients are summed by the normalized inputs. As x =
  // mean + deviation * z, a raw derivative becomes a normalized one when multiplied by the
  // deviation. The deviations are stored by raw index: with used inputs {0, 2}, scale[1] is
  // deviation[2].
  if (s.trend) {
    Vector scale(s.d);
    for (int64_t j = 0; j < s.d; ++j) scale[j] = in.deviation()[in.usedComponents()[j]];
    pre << g.declare("trendGradScale", scale, G::Member, "", "") << "double[] trendF = new double[" << s.p << "];\n"
        << "double[][] trendGradF = null;\n"
        << "if(dFdX != null) {\n"
        << "  trendGradF = new double[" << s.p << "][];\n"
        << "  BLASX.initialize(" << s.q << ", trendGradF, 0.0);\n"
        << "}\n";
  }
  // The values equal trendGradScale, but the constant has its own name because either trend can be
  // present without the other.
  if (s.differenceTrend) {
    Vector scale(s.d);
    for (int64_t j = 0; j < s.d; ++j) scale[j] = in.deviation()[in.usedComponents()[j]];
    pre << g.declare("differenceTrendGradScale", scale, G::Member, "", "") << "double[] differenceTrendF = new double["
        << s.dp << "];\n"
        << "double[][] differenceTrendGradF = null;\n"
        << "if(dFdX != null) {\n"
        << "  differenceTrendGradF = new double[" << s.dp << "][];\n"
        << "  BLASX.initialize(" << s.dq << ", differenceTrendGradF, 0.0);\n"
        << "}\n";
  }
  // Without error prediction, or with the feature switched off, CalcAE still exists but its body
  // is just a return of false, which tells the caller that there is no estimate.
  const bool accuracy = g.isFeatureEnabled(G::kAccuracyEvaluation) && hasErrorPrediction();
  codegen::generateStandardMethod(StandardMethod::CalcAE, g,
                                  accuracy ? exportModelAE(g, pre.str(), s) : std::string("return false;\n"));
  exportModelCalc(g, pre.str(), s, outputName, gradientName);
}

// Values and gradients take separate routes through the text. Values are gathered in named sums
// and combined once at the end, while gradient parts are multiplied by their coefficients and
// added to normalizedGradF as soon as a trend or a block of points is done. Both are in normalized
// units until csharpDenormalizedResults, which therefore has to follow the last addition.
void CoGPCalculator::exportModelCalc(AlienCodeGenerator& g, const std::string& preamble, const CSharpShape& s,
                                     const std::string& outputName, const std::string& gradientName) const {
  model::codegen::CodeStream b;
  // These weights are read as [training point][output], the opposite of the trend weights declared
  // next, which are read as [output][trend function]. Exchanging the indices would still compile
  // in C#.
  b << preamble << g.declare("coarseModelPosteriorAlpha", coarseModel->posteriorAlpha, G::Member, "", G::Full, "")
    << g.declare("differenceModelPosteriorAlpha", differenceModel->posteriorAlpha, G::Member, "", G::Full, "");
  if (s.trend)
    b << g.declare("coarseModelPosteriorAlphaHDA", coarseModelPosteriorAlphaHDA, G::Member, "", G::Full, "")
      << g.declare("differenceModelPosteriorAlphaHDA", differenceModelPosteriorAlphaHDA, G::Member, "", G::Full, "");
  const Vector zeros(s.m, 0.0);
  const Matrix gradientZeros(s.m, s.d, 0.0);
  // The length 1024 has to agree with BLOCK_BUFFER_SIZE and with the derivative buffers of the
  // preamble, since the block loop fills them by k from 0 to blockSize - 1. The early return
  // precedes the trend and kernel work, so a call that asks for neither result skips it.
  b << "double[] coarseCovarianceBuffer = new double[1024];\n"
    << "double[] diffCovarianceBuffer = new double[1024];\n"
    << "const int BLOCK_BUFFER_SIZE = 1024;\n\n"
    << "if(F == null && dFdX == null) {\n  return true;\n}\n\n";
  // The values as predictValues forms them: each kernel sum in chunks of chunkSize points
  // (a covariance 0 adding nothing, 1 the weight unscaled), the chunks in order; the trend
  // parts as four-lane dot products times the trend covariance scale; then
  // w_c rho (a (rho S_cf + S_c) + t (rho v_f + v_c)) + w_d S_d.
  {
    // The factors of the value are kept apart instead of being multiplied into coeff1 to coeff4,
    // because the order of the multiplications and additions affects the last bits of the result.
    Vector weight(s.m), kernelShare(s.m), trendShare(s.m);
    for (int64_t i = 0; i < s.m; ++i) {
      const details::OutputScalars o = details::scalarsOf(*this, i);
      weight[i] = o.wc * o.rho;
      kernelShare[i] = o.a;
      trendShare[i] = o.t;
    }
    b << g.declare("valueCoarseWeight", weight, G::Local, "", "");
    // The vector is reused: its first contents, w_c rho, are already written under
    // valueCoarseWeight, and it now carries rho alone for the sum inside the brackets.
    for (int64_t i = 0; i < s.m; ++i) weight[i] = details::scalarsOf(*this, i).rho;
    b << g.declare("valueCoarseCoefficient", weight, G::Local, "", "");
    if (s.trend)
      b << g.declare("valueKernelShare", kernelShare, G::Local, "", "")
        << g.declare("valueTrendShare", trendShare, G::Local, "", "");
    // These accumulators are declared ahead of the block loops and not inside them, so they keep
    // their contents from one block to the next. They hold one entry per output and start at zero.
    for (const char* sum :
         {"kernelSumCoarse", "kernelSumCross", "kernelSumDiff", "chunkSumCoarse", "chunkSumCross", "chunkSumDiff"})
      b << g.declare(sum, zeros, G::Local, "", "");
    if (s.trend)
      b << g.declare("trendSumCoarse", zeros, G::Local, "", "") << g.declare("trendSumFine", zeros, G::Local, "", "");
  }
  // A four-lane dot product of row and x over p elements, assigned by the text before it.
  const auto laneDot = [&](const std::string& indent, const std::string& row, const std::string& x, int64_t p,
                           const std::string& assign) {
    // The braces give l0 to l3 and s a scope of their own, so that several such dot products can
    // follow one another in one C# block.
    std::string t = indent + "{\n" + indent + "  double l0 = 0.0, l1 = 0.0, l2 = 0.0, l3 = 0.0, s;\n";
    // p4 is p rounded down to a multiple of four. With p = 6 the lanes take elements 0 to 3, s
    // becomes their sum, and elements 4 and 5 are then added to s in turn. With p below 4 the
    // lanes stay 0 and the tail does the whole sum.
    const int64_t p4 = p / 4 * 4;
    for (int64_t q = 0; q < p4; q += 4)
      for (int64_t l = 0; l < 4; ++l)
        t += indent + "  l" + num(l) + " += " + row + "[" + num(q + l) + "] * " + x + "[" + num(q + l) + "];\n";
    t += indent + "  s = ((l0 + l1) + l2) + l3;\n";
    for (int64_t q = p4; q < p; ++q) t += indent + "  s += " + row + "[" + num(q) + "] * " + x + "[" + num(q) + "];\n";
    return t + indent + "  " + assign + "s;\n" + indent + "}\n";
  };
  if (s.trend) {
    // The trend sums for the value include this scale, whereas the gradient buffers below leave it
    // out, because coeff3 and coeff4 already contain it. Adding it in both places would scale the
    // gradient twice.
    const std::string scale = g.formatDouble(coarseModel->trendCovarianceScale);
    b << "/* calculate trend value with F-major gradient output mode */\n"
      << s.trendCall << "(X, trendF, trendGradF);\n"
      << "if (F != null) {\n";
    s.loopI(b, "  ", [&](const std::string& pi, const std::string& i) {
      b << laneDot(pi, "coarseModelPosteriorAlphaHDA[" + i + "]", "trendF", s.p,
                   "trendSumCoarse[" + i + "] = " + scale + " * ")
        << laneDot(pi, "differenceModelPosteriorAlphaHDA[" + i + "]", "trendF", s.p,
                   "trendSumFine[" + i + "] = " + scale + " * ");
    });
    // The two gradient buffers are declared inside this if block, which lets the kernel passes
    // declare buffers of the same names in their own blocks. trendGradF is indexed [trend
    // function][raw input] here.
    b << "}\n"
      << "if (dFdX != null) {\n"
      << "  " << g.declare("gradientPredictionBufferCoarse", gradientZeros, G::Local, "", G::Full, "") << "  "
      << g.declare("gradientPredictionBufferDiff", gradientZeros, G::Local, "", G::Full, "") << "  for (int k = 0; k < "
      << s.p << "; ++ k) {\n";
    const std::string lines =
        "%4%gradientPredictionBufferCoarse[%1%][%2%] += coarseModelPosteriorAlphaHDA[%1%][k] * trendGradScale[%2%] * "
        "trendGradF[k][%3%];\n%4%gradientPredictionBufferDiff[%1%][%2%] += differenceModelPosteriorAlphaHDA[%1%][k] * "
        "trendGradScale[%2%] * trendGradF[k][%3%];\n";
    const StdDataNormalizer& in = *coarseModel->inputNormalizer;
    s.loopI(b, "    ", [&](const std::string& pi, const std::string& i) {
      // Equal sizes mean that every raw input is used, so j serves for both indices. Otherwise a
      // line is written per used input with its raw index as a literal: with used inputs {0, 2} of
      // three, column 1 of the buffer is taken from trendGradF[k][2].
      if (s.d == s.q)
        s.loopJ(b, pi, [&](const std::string& pj, const std::string& j) { b << fillNumbered(lines, {i, j, j, pj}); });
      else
        for (int64_t j = 0; j < s.d; ++j) b << fillNumbered(lines, {i, num(j), num(in.usedComponents()[j]), pi});
    });
    b << "  }\n";
    // coeff3 belongs to the weights of the coarse points. coeff4 has one more factor r, as the
    // coarse level enters the fine level multiplied by r on both sides of the covariance.
    s.loopIJ(b, "  ", [&](const std::string& pj, const std::string& i, const std::string& j) {
      b << pj
        << fillNumbered("normalizedGradF[%1%][%2%] += coeff3[%1%] * gradientPredictionBufferCoarse[%1%][%2%];\n",
                        {i, j})
        << pj
        << fillNumbered("normalizedGradF[%1%][%2%] += coeff4[%1%] * gradientPredictionBufferDiff[%1%][%2%];\n", {i, j});
    });
    b << "}\n\n";
  }
  if (s.differenceTrend) {
    const StdDataNormalizer& in = *coarseModel->inputNormalizer;
    // No further share or scale is applied to these weights in the text, so
    // differenceTrendWeights() has to deliver them complete, indexed [output][trend function]. The
    // result goes straight into normalizedF and normalizedGradF, which is why the later kernel
    // parts must add and not assign.
    b << g.declare("differenceTrendWeights", differenceTrendWeights(), G::Member, "", G::Full, "")
      << "/* the difference model's trend, its gradient F-major */\n"
      << s.differenceTrendCall << "(X, differenceTrendF, differenceTrendGradF);\n"
      << "if (F != null) {\n  for (int k = 0; k < " << s.dp << "; ++ k) {\n";
    s.loopI(b, "    ", [&](const std::string& pi, const std::string& i) {
      b << pi << fillNumbered("normalizedF[%1%] += differenceTrendWeights[%1%][k] * differenceTrendF[k];\n", {i});
    });
    b << "  }\n}\nif (dFdX != null) {\n  for (int k = 0; k < " << s.dp << "; ++ k) {\n";
    const std::string line =
        "%4%normalizedGradF[%1%][%2%] += differenceTrendWeights[%1%][k] * differenceTrendGradScale[%2%] * "
        "differenceTrendGradF[k][%3%];\n";
    s.loopI(b, "    ", [&](const std::string& pi, const std::string& i) {
      // Unlike the coarse trend, this one is written out per used input in every case, with the
      // raw index as a literal, so it needs no separate branch for unused inputs.
      for (int64_t j = 0; j < s.d; ++j) b << fillNumbered(line, {i, num(j), num(in.usedComponents()[j]), pi});
    });
    b << "  }\n}\n\n";
  }
  // The kernel sums over the coarse and then the fine training points, block by block.
  const auto pass = [&](int64_t count, bool fine) {
    // One generator serves both passes. The coarse points need only the coarse covariance. The
    // fine points need both covariances with the same weights: the coarse one scaled by coeff2 and
    // the difference one by the difference kernel's magnitude.
    const std::string N = num(count), points = fine ? "fineDatasetInput" : "coarseDatasetInput";
    const std::string alpha = fine ? "differenceModelPosteriorAlpha" : "coarseModelPosteriorAlpha";
    const std::string coeff = fine ? "coeff2" : "coeff1";
    const std::string covariance =
        "    %3%CovarianceBuffer[k] = %1%(normalizedX, %2%[blockStart + k], (dFdX != null) ? "
        "%3%CovarianceDerivativeBuffer[k] : null);\n";
    // The last block is shortened to the points that remain: 2500 points give blocks of 1024, 1024
    // and 452. The buffers are indexed by k within the block, the training points and weights by
    // blockStart + k.
    b << "for (int blockStart = 0; blockStart < " << N << "; blockStart += BLOCK_BUFFER_SIZE) {\n"
      << "  int blockSize = (BLOCK_BUFFER_SIZE > " << N << " - blockStart) ? " << N
      << " - blockStart : BLOCK_BUFFER_SIZE;\n"
      << "  for (int k = 0; k < blockSize; ++ k) {\n"
      << fillNumbered(covariance, {s.covC, points, "coarse"});
    // The difference covariance is evaluated in the same iteration over k, so both buffers
    // describe the same fine point when the sums below read them.
    if (fine) b << fillNumbered(covariance, {s.covD, points, "diff"});
    // The kernel sums in chunks of the library's size.
    const std::string own = fine ? "Cross" : "Coarse";
    const std::string term =
        "if (%3%[k] != 0.0) { %4%[%1%] += (%3%[k] == 1.0) ? %2%[blockStart + k][%1%] : %3%[k] * "
        "%2%[blockStart + k][%1%]; }\n";
    b << "  }\n  if (F != null) {\n    for (int k = 0; k < blockSize; ++ k) {\n";
    s.loopI(b, "      ", [&](const std::string& pi, const std::string& i) {
      b << pi << fillNumbered(term, {i, alpha, "coarseCovarianceBuffer", "chunkSum" + own});
      if (fine) b << pi << fillNumbered(term, {i, alpha, "diffCovarianceBuffer", "chunkSumDiff"});
    });
    // Chunks are counted over the whole training set and may straddle a block boundary, which is
    // why the test uses blockStart + k + 1 and not k + 1. With 700 points and a chunk of 300, the
    // chunk sums are added after points 300, 600 and 700. The second condition picks up the
    // incomplete last chunk, which would otherwise be lost.
    b << "      if ((blockStart + k + 1) % " << CoGPCalculator::chunkSize(count)
      << " == 0 || blockStart + k + 1 == " << N << ") {\n";
    s.loopI(b, "        ", [&](const std::string& pi, const std::string& i) {
      // The chunk sum has to be cleared right after it is added, or its points would be counted
      // again with the next chunk.
      b << pi << fillNumbered("kernelSum%2%[%1%] += chunkSum%2%[%1%];\n", {i, own}) << pi
        << fillNumbered("chunkSum%2%[%1%] = 0.0;\n", {i, own});
      if (fine)
        b << pi << fillNumbered("kernelSumDiff[%1%] += chunkSumDiff[%1%];\n", {i}) << pi
          << fillNumbered("chunkSumDiff[%1%] = 0.0;\n", {i});
    });
    b << "      }\n    }\n";
    // The gradient buffers are declared afresh, as zeros, in each block and added to
    // normalizedGradF before the block ends. The gradient is thus summed by blocks of 1024 and not
    // by the chunks used for the value.
    b << "  }\n  if (dFdX != null) {\n    "
      << g.declare("gradientPredictionBufferCoarse", gradientZeros, G::Local, "", G::Full, "");
    if (fine) b << "    " << g.declare("gradientPredictionBufferDiff", gradientZeros, G::Local, "", G::Full, "");
    b << "    for (int k = 0; k < blockSize; ++ k) {\n";
    s.loopIJ(b, "      ", [&](const std::string& pj, const std::string& i, const std::string& j) {
      b << pj
        << fillNumbered(
               "gradientPredictionBufferCoarse[%1%][%2%] += %3%[blockStart + k][%1%] * "
               "coarseCovarianceDerivativeBuffer[k][%2%];\n",
               {i, j, alpha});
      if (fine)
        b << pj
          << fillNumbered(
                 "gradientPredictionBufferDiff[%1%][%2%] += %3%[blockStart + k][%1%] * "
                 "diffCovarianceDerivativeBuffer[k][%2%];\n",
                 {i, j, alpha});
    });
    b << "    }\n";
    // The buffers hold plain weighted sums of derivatives, so the per-output coefficient is
    // applied here, once per block.
    s.loopIJ(b, "    ", [&](const std::string& pj, const std::string& i, const std::string& j) {
      b << pj
        << fillNumbered("normalizedGradF[%1%][%2%] += %3%[%1%] * gradientPredictionBufferCoarse[%1%][%2%];\n",
                        {i, j, coeff});
      if (fine)
        b << pj
          << fillNumbered(
                 "normalizedGradF[%1%][%2%] += normalizedDifferenceModelMagnitude[%1%] * "
                 "gradientPredictionBufferDiff[%1%][%2%];\n",
                 {i, j});
    });
    b << "  }\n}\n";
  };
  // kernelSumCoarse is filled by the first pass, kernelSumCross and kernelSumDiff by the second.
  // The value text below needs the three together, so it has to come after both passes.
  pass(s.nc, false);
  pass(s.nf, true);
  {
    // An example without a trend: rho = 2, S_cf = 0.5, S_c = 1 and w_c = 0.5 give 2 * 0.5 + 1 = 2
    // in the brackets, times w_c rho = 1, hence 2. To this come w_d S_d and whatever the
    // difference trend has already put into normalizedF.
    const std::string coarsePart = "(valueCoarseCoefficient[%1%] * kernelSumCross[%1%] + kernelSumCoarse[%1%])";
    const std::string combined =
        s.trend
            ? "(valueKernelShare[%1%] * " + coarsePart +
                  " + valueTrendShare[%1%] * (valueCoarseCoefficient[%1%] * trendSumFine[%1%] + trendSumCoarse[%1%]))"
            : coarsePart;
    b << "if (F != null) {\n";
    s.loopI(b, "  ", [&](const std::string& pi, const std::string& i) {
      b << pi
        << fillNumbered("normalizedF[%1%] += valueCoarseWeight[%1%] * " + combined +
                            " + normalizedDifferenceModelMagnitude[%1%] * kernelSumDiff[%1%];\n",
                        {i});
    });
    b << "}\n";
  }
  details::csharpDenormalizedResults(b, "if ", outputName, gradientName, s.m);
  // The fine-only block follows the denormalized results and precedes the final return, so it runs
  // once the co-kriging results are complete.
  b << exportModelFineOnly(g, s, StandardMethod::Calc) << "return true;\n";
  codegen::generateStandardMethod(StandardMethod::Calc, g, b.str());
}

std::string CoGPCalculator::exportModelFineOnly(AlienCodeGenerator& g, const CSharpShape& s,
                                                codegen::StandardMethod method) const {
  // An empty text leaves the calling body unchanged, so both methods can append the result without
  // a test of their own. The method argument selects whether the block is for Calc or for CalcAE.
  if (!fineOnlyModel) return std::string();
  return details::csharpFineOnlyBlock(g, *fineOnlyModel, s.fineName, fineOnlyOutputs, method);
}

// The text computes, per output, the variance in normalizedF and its gradient in normalizedGradF,
// takes the root at the end and then converts to the caller's units. The body is returned and not
// registered here; exportModel passes it to generateStandardMethod.
std::string CoGPCalculator::exportModelAE(AlienCodeGenerator& g, const std::string& preamble,
                                          const CSharpShape& s) const {
  const StdDataNormalizer& in = *coarseModel->inputNormalizer;
  const StdDataNormalizer& out = *differenceModel->outputNormalizer;
  const StdDataNormalizer& din = *differenceModel->inputNormalizer;
  const int64_t nc = s.nc, nf = s.nf, n = nc + nf, m = s.m, d = s.d;
  const std::string NC = num(nc), NF = num(nf), N = num(n), D = num(d), P = num(s.p);
  // Estimates need the regressors of the coarse trend at both training sets.
  if (s.trend && (coarseModel->trainTrendRegressors.rows != nc || coarseModel->trainTrendRegressors.cols != s.p ||
                  fineHdaRegressors.rows != nf || fineHdaRegressors.cols != s.p))
    return "return false;\n";
  // The packed blocks have one row per output, so the generated code selects the output with the
  // first index and the element with the second.
  Matrix l00, l10, l11;
  details::packFactors(*this, l00, l10, l11);
  // The factors of a pair with a sparse model are the inverse ones: the variance is the
  // noise plus |M c|^2 plus the prior variance less |F c|^2 (clipped at 0), F the inverse
  // factor of the base values' covariance.
  const bool sparse = isSparse();
  model::codegen::CodeStream b;
  // The C# names differ from the members of CSharpShape: coarseCoefficient is rho,
  // normalizedCoarseModelMagnitude the coarse share w_c, and the next two are the kernel share a
  // and the trend share t within it.
  b << preamble << g.declare("coarseCoefficient", s.rho, G::Local, "", "")
    << g.declare("normalizedCoarseModelMagnitude", s.coarseShare, G::Local, "", "")
    << g.declare("normalizedCoarseModelCovarianceMagnitude", s.kernelShare, G::Local, "", "")
    << g.declare("normalizedCoarseModelTrendMagnitude", s.trendShare, G::Local, "", "");
  // The shares are relative, so the variance and its gradient are multiplied by this total as the
  // last step of the loop over outputs.
  b << g.declare("magnitude", s.total, G::Local, "", "");
  if (s.trend) b << g.declare("hdaCovarianceNormalizator", coarseModel->trendCovarianceScale, G::Local, "", "");
  if (s.trend)
    b << g.declare("hdaRegressors", coarseModel->trainTrendRegressors, G::Member, "", G::Full, "")
      << g.declare("fineHdaRegressors", fineHdaRegressors, G::Member, "", G::Full, "");
  if (sparse) {
    // A second set of blocks, obtained with the last argument true, holds the inverse factor of
    // the base values' covariance. The four extra vectors keep its products apart from those of
    // the posterior factor.
    Matrix f00, f10, f11;
    details::packFactors(*this, f00, f10, f11, true);
    b << "double[] projectedCoarse = new double[" << NC << "];\n"
      << "double[] projectedFine = new double[" << NF << "];\n"
      << "double[] explainedCoarse = new double[" << NC << "];\n"
      << "double[] explainedFine = new double[" << NF << "];\n"
      << g.declare("baseInverseL00", f00, G::Member, "", G::Full, "")
      << g.declare("baseInverseL10", f10, G::Member, "", G::Full, "")
      << g.declare("baseInverseL11", f11, G::Member, "", G::Full, "");
  }
  b << "double coarseModelSelfCovariance, differenceModelSelfCovariance;\n"
    << "double[] coarseModelSelfCovarianceGrad = new double[" << D << "];\n"
    << "double[] differenceModelSelfCovarianceGrad = new double[" << D << "];\n\n"
    << "double hdaSelfCovariance = 0.0;\n"
    << g.declare("hdaSelfCovarianceGrad", Vector(d, 0.0), G::Local, "", "");
  // crossCovarianceGrad is laid out as [input][point], with the coarse points first and the fine
  // ones from index nc, while the covariance gradients feeding it are [point][input]. This lets a
  // dot product over the points run along one row. The noise terms are exponentials of twice a
  // log: a log noise of ln 0.1 gives a variance of 0.01.
  b << g.declare("posteriorL00", l00, G::Member, "", G::Full, "")
    << g.declare("posteriorL10", l10, G::Member, "", G::Full, "")
    << g.declare("posteriorL11", l11, G::Member, "", G::Full, "")
    << "double[] crossCovariancePredictionCoarse = new double[" << NC << "];\n"
    << "double[] crossCovariancePredictionFine = new double[" << NF << "];\n"
    << "double[] crossCovariance = new double[" << N << "];\n"
    << "double[] covCoarseXPL = new double[" << NC << "];\n"
    << "double[] covCoarseXPH = new double[" << NF << "];\n"
    << "double[] covDiffXPH = new double[" << NF << "];\n"
    << "double[][] crossCovarianceGrad = null;\n"
    << "double[][] covCoarseXPLGrad = null;\n"
    << "double[][] covCoarseXPHGrad = null;\n"
    << "double[][] covDiffXPHGrad = null;\n"
    << "if(dFdX != null) {\n"
    << "  crossCovarianceGrad = new double[" << D << "][];\n"
    << "  covCoarseXPLGrad = new double[" << NC << "][];\n"
    << "  covCoarseXPHGrad = new double[" << NF << "][];\n"
    << "  covDiffXPHGrad = new double[" << NF << "][];\n"
    << "  BLASX.initialize(" << N << ", crossCovarianceGrad, 0.0);\n"
    << "  BLASX.initialize(" << D << ", covCoarseXPLGrad, 0.0);\n"
    << "  BLASX.initialize(" << D << ", covCoarseXPHGrad, 0.0);\n"
    << "  BLASX.initialize(" << D << ", covDiffXPHGrad, 0.0);\n"
    << "}\n"
    // The noise the published factors were built with, which the recovery may have raised.
    << "double coarseModelRegularization = "
    << g.formatDouble(regularizeFineCovariance ? std::exp(2.0 * factorCoarseLogNoise) : 0.0) << ";\n"
    << "double differenceModelRegularization = " << g.formatDouble(std::exp(2.0 * factorDifferenceLogNoise)) << ";\n";
  if (s.trend) {
    // covTrendXPL and covTrendXPH will hold plain dot products, because coeff3 and coeff4 already
    // carry the covariance scale. hdaSelfCovariance has to include the scale itself, as the prior
    // multiplies it by t and not by those coefficients.
    b << "double[] covTrendXPL = new double[" << NC << "];\n"
      << "double[] covTrendXPH = new double[" << NF << "];\n"
      << "double[][] covTrendXPLGrad = null;\n"
      << "double[][] covTrendXPHGrad = null;\n"
      << "if(dFdX != null) {\n"
      << "  covTrendXPLGrad = new double[" << NC << "][];\n"
      << "  covTrendXPHGrad = new double[" << NF << "][];\n"
      << "  BLASX.initialize(" << D << ", covTrendXPLGrad, 0.0);\n"
      << "  BLASX.initialize(" << D << ", covTrendXPHGrad, 0.0);\n"
      << "}\n\n"
      << "/* calculate trend value with F-major gradient output mode */\n"
      << s.trendCall << "(X, trendF, trendGradF);\n"
      << "hdaSelfCovariance = hdaCovarianceNormalizator * BLASX.ddot(" + P + ", trendF, trendF);\n"
      << "if (dFdX != null) {\n  for (int k = 0; k < " << P << "; ++ k) {\n";
    // The trend's gradient rows by the raw inputs, u_j the raw index of used input j.
    std::vector<std::string> u(static_cast<size_t>(d));
    // The entries stay empty when every raw input is used, as that branch indexes by j and does
    // not read them.
    for (int64_t j = 0; j < d; ++j)
      u[static_cast<size_t>(j)] = s.d == s.q ? std::string() : num(in.usedComponents()[j]);
    // trendGradF is scaled in place and then replaced by its transpose, so from here on it is
    // indexed [input][trend function]. The gradient of f.f is written without its factor 2, which
    // the end of the output loop supplies: f = (1, 3) and f' = (2, 1) give 5 here and 10 in the
    // end.
    if (s.d == s.q) {
      s.loopJ(b, "    ", [&](const std::string& pj, const std::string& j) {
        b << pj << fillNumbered("trendGradF[k][%1%] *= trendGradScale[%1%];\n", {j});
      });
      b << "  }\n  trendGradF = BLASX.transpose(trendGradF);\n";
      s.loopJ(b, "  ", [&](const std::string& pj, const std::string& j) {
        b << pj
          << fillNumbered(
                 "hdaSelfCovarianceGrad[%1%] = hdaCovarianceNormalizator * BLASX.ddot(%2%, trendF, "
                 "trendGradF[%1%]);\n",
                 {j, P});
      });
    } else {
      // Only the columns of used inputs are scaled. After the transposition the rows of unused
      // inputs still hold raw derivatives, which does no harm because the later text does not read
      // them.
      for (int64_t j = 0; j < d; ++j)
        b << fillNumbered("    trendGradF[k][%2%] *= trendGradScale[%1%];\n", {num(j), u[static_cast<size_t>(j)]});
      b << "  }\n  trendGradF = BLASX.transpose(trendGradF);\n";
      for (int64_t j = 0; j < d; ++j)
        b << fillNumbered(
            "  hdaSelfCovarianceGrad[%1%] = hdaCovarianceNormalizator * BLASX.ddot(%2%, trendF, trendGradF[%3%]);\n",
            {num(j), P, u[static_cast<size_t>(j)]});
    }
    b << "}\n";
  }
  // The self covariance gradients are requested even without dFdX, since their arrays are
  // allocated unconditionally. Like the other prior gradients they enter as halves and are doubled
  // at the end.
  b << "\ncoarseModelSelfCovariance = " << s.covC << "(normalizedX, normalizedX, coarseModelSelfCovarianceGrad);\n"
    << "differenceModelSelfCovariance = " << s.covD
    << "(normalizedX, normalizedX, differenceModelSelfCovarianceGrad);\n";
  // The gradient rows are null when dFdX is, so the covariance receives null in their place and
  // the guard has to stay in the call.
  const std::string cross = "%3%[k] = %1%(normalizedX, %2%[k], (dFdX != null) ? %4%[k] : null);\n";
  b << "for (int k = 0; k < " << NC << "; ++ k) {\n"
    << "  " << fillNumbered(cross, {s.covC, "coarseDatasetInput", "covCoarseXPL", "covCoarseXPLGrad"}) << "}\n"
    << "for (int k = 0; k < " << NF << "; ++ k) {\n"
    << "  " << fillNumbered(cross, {s.covC, "fineDatasetInput", "covCoarseXPH", "covCoarseXPHGrad"}) << "  "
    << fillNumbered(cross, {s.covD, "fineDatasetInput", "covDiffXPH", "covDiffXPHGrad"}) << "}\n\n";
  if (s.differenceTrend) {
    // The difference trend's covariances with the fine points and with the point itself,
    // and their gradients (half of it for the latter) by the normalized inputs.
    Matrix Gd = differenceModel->trainTrendRegressors;
    // Stored regressors of another shape are replaced by newly calculated ones. This differs from
    // the coarse trend, where a mismatch makes the whole method return false.
    if (Gd.rows != nf || Gd.cols != s.dp) differenceModel->calculateTrainTrendRegressors(Gd);
    Vector dKernel(m), dTrend(m), dWhole(m);
    for (int64_t i = 0; i < m; ++i) {
      const details::OutputScalars o = details::scalarsOf(*this, i);
      dKernel[i] = o.wd * o.da;
      dTrend[i] = o.wd * o.dt;
      // The whole share w_d is kept for the noise term. With a difference trend the kernel and
      // trend parts have shares of their own, and the noise is scaled by neither of them but by
      // w_d.
      dWhole[i] = o.wd;
    }
    const std::string DP = num(s.dp);
    // Here the covariance scale is multiplied into covDiffTrendXPH and the self covariance
    // directly, so the per-output factor is just w_d times the trend's part. The coarse trend does
    // the opposite and keeps its scale in coeff3 and coeff4. differenceTrendJ is [input][trend
    // function], already by the normalized inputs.
    b << g.declare("differenceTrendRegressors", Gd, G::Member, "", G::Full, "")
      << g.declare("differenceTrendCovarianceScale", differenceModel->trendCovarianceScale, G::Local, "", "")
      << g.declare("normalizedDifferenceTrendMagnitude", dTrend, G::Local, "", "")
      << g.declare("normalizedDifferenceModelShare", dWhole, G::Local, "", "")
      << "double[] covDiffTrendXPH = new double[" << NF << "];\n"
      << "double[][] covDiffTrendXPHGrad = null;\n"
      << g.declare("differenceTrendSelfCovarianceGrad", Vector(d, 0.0), G::Local, "", "") << s.differenceTrendCall
      << "(X, differenceTrendF, differenceTrendGradF);\n"
      << "double differenceTrendSelfCovariance = differenceTrendCovarianceScale * BLASX.ddot(" << DP
      << ", differenceTrendF, differenceTrendF);\n"
      << "double[][] differenceTrendJ = null;\n"
      << "if (dFdX != null) {\n"
      << "  covDiffTrendXPHGrad = new double[" << NF << "][];\n"
      << "  BLASX.initialize(" << D << ", covDiffTrendXPHGrad, 0.0);\n"
      << "  differenceTrendJ = new double[" << D << "][];\n"
      << "  BLASX.initialize(" << DP << ", differenceTrendJ, 0.0);\n"
      << "  for (int k = 0; k < " << DP << "; ++ k) {\n";
    for (int64_t j = 0; j < d; ++j)
      b << fillNumbered(
          "    differenceTrendJ[%1%][k] = differenceTrendGradScale[%1%] * differenceTrendGradF[k][%2%];\n",
          {num(j), num(in.usedComponents()[j])});
    b << "  }\n";
    // As with the coarse trend this is half of the derivative of the self covariance; the doubling
    // is left to the final gradient line.
    for (int64_t j = 0; j < d; ++j)
      b << fillNumbered(
          "  differenceTrendSelfCovarianceGrad[%1%] = differenceTrendCovarianceScale * BLASX.ddot(%2%, "
          "differenceTrendF, differenceTrendJ[%1%]);\n",
          {num(j), DP});
    b << "}\n"
      << "for (int k = 0; k < " << NF << "; ++ k) {\n"
      << "  covDiffTrendXPH[k] = differenceTrendCovarianceScale * BLASX.ddot(" << DP
      << ", differenceTrendRegressors[k], differenceTrendF);\n"
      << "  if (dFdX != null) {\n";
    for (int64_t j = 0; j < d; ++j)
      b << fillNumbered(
          "    covDiffTrendXPHGrad[k][%1%] = differenceTrendCovarianceScale * BLASX.ddot(%2%, "
          "differenceTrendRegressors[k], differenceTrendJ[%1%]);\n",
          {num(j), DP});
    b << "  }\n}\n\n";
  }
  if (s.trend) {
    b << "// Calculate trend components of error\n";
    // The pass relies on trendF and on the scaled, transposed trendGradF, so it must come after
    // the trend text above. It is used once with the coarse regressors and once with the fine
    // ones.
    const auto trendPass = [&](const std::string& count, const std::string& regressors, const std::string& target) {
      b << "for (int k = 0; k < " << count << "; ++ k) {\n"
        << "  " << target << "[k] = BLASX.ddot(" << P << ", " << regressors << "[k], trendF);\n"
        << "  if (dFdX != null) {\n";
      if (s.d == s.q)
        s.loopJ(b, "    ", [&](const std::string& pj, const std::string& j) {
          b << pj
            << fillNumbered("%4%Grad[k][%2%] = BLASX.ddot(%3%, %1%[k], trendGradF[%2%]);\n",
                            {regressors, j, P, target});
        });
      else
        for (int64_t j = 0; j < d; ++j)
          b << fillNumbered("    %4%Grad[k][%2%] = BLASX.ddot(%3%, %1%[k], trendGradF[%5%]);\n",
                            {regressors, num(j), P, target, num(in.usedComponents()[j])});
      b << "  }\n}\n";
    };
    trendPass(NC, "hdaRegressors", "covTrendXPL");
    trendPass(NF, "fineHdaRegressors", "covTrendXPH");
    b << "\n";
  }
  // Per output: the joint cross covariance c, z = K^-1 c by the packed block factors, the
  // prior variance less c.z and its gradient.
  const std::string e = m > 1 ? "  " : "", f = m > 1 ? "i" : "0";
  // This stream is a template in which %1% stands for the output index until the whole text is
  // filled in at the end. Any text added to it must keep that placeholder.
  model::codegen::CodeStream o;
  // crossCovariance keeps the covariances themselves, while crossCovariancePredictionCoarse and
  // its fine counterpart are copies that the solves below overwrite. The dense variance needs
  // both, as it ends in the dot product of c with K^-1 c.
  o << "for (int k = 0; k < " << NC << "; ++ k) {\n"
    << "  crossCovariance[k] = coeff1[%1%] * covCoarseXPL[k];\n";
  if (s.trend) o << "  crossCovariance[k] += coeff3[%1%] * covTrendXPL[k];\n";
  o << "  crossCovariancePredictionCoarse[k] = crossCovariance[k];\n}\n"
    << "for (int k = 0; k < " << NF << "; ++ k) {\n"
    << "  crossCovariance[" << NC << " + k] = coeff2[%1%] * covCoarseXPH[k];\n";
  // A fine point's entry is the sum of up to four parts: the coarse kernel, the coarse trend, the
  // difference kernel and the difference trend. The first is assigned and the others are added, so
  // it has to stay first.
  if (s.trend) o << "  crossCovariance[" << NC << " + k] += coeff4[%1%] * covTrendXPH[k];\n";
  o << "  crossCovariance[" << NC << " + k] += normalizedDifferenceModelMagnitude[%1%] * covDiffXPH[k];\n";
  if (s.differenceTrend)
    o << "  crossCovariance[" << NC << " + k] += normalizedDifferenceTrendMagnitude[%1%] * covDiffTrendXPH[k];\n";
  o << "  crossCovariancePredictionFine[k] = crossCovariance[" << NC << " + k];\n}\n\n"
    << "if (dFdX != null) {\n  for (int k = 0; k < " << NC << "; ++ k) {\n";
  const auto perInput = [&](const std::string& indent, const std::string& line) {
    model::codegen::CodeStream l;
    details::csharpLoop(l, "j", d, LoopUnwind::Auto, indent, [&](const std::string& pj, const std::string& j) {
      // Passing %1% as its own replacement leaves the output placeholder in the text for the final
      // fill, while the input index and nc are settled here.
      l << pj << fillNumbered(line, {"%1%", j, NC});
    });
    return l.str();
  };
  // The gradient of c repeats the coefficients of c itself. A term added to one has to be added to
  // the other, or the deviation and its gradient would no longer belong together.
  o << perInput("    ", "crossCovarianceGrad[%2%][k] = coeff1[%1%] * covCoarseXPLGrad[k][%2%];\n");
  if (s.trend) o << perInput("    ", "crossCovarianceGrad[%2%][k] += coeff3[%1%] * covTrendXPLGrad[k][%2%];\n");
  o << "  }\n  for (int k = 0; k < " << NF << "; ++ k) {\n"
    << perInput("    ", "crossCovarianceGrad[%2%][%3% + k] = coeff2[%1%] * covCoarseXPHGrad[k][%2%];\n");
  if (s.trend) o << perInput("    ", "crossCovarianceGrad[%2%][%3% + k] += coeff4[%1%] * covTrendXPHGrad[k][%2%];\n");
  o << perInput("    ",
                "crossCovarianceGrad[%2%][%3% + k] += normalizedDifferenceModelMagnitude[%1%] * "
                "covDiffXPHGrad[k][%2%];\n");
  if (s.differenceTrend)
    o << perInput("    ",
                  "crossCovarianceGrad[%2%][%3% + k] += normalizedDifferenceTrendMagnitude[%1%] * "
                  "covDiffTrendXPHGrad[k][%2%];\n");
  o << "  }\n}\n\n";
  // The prior variance of the fine level without the noise, and its half gradient.
  const std::string prior =
      "(normalizedCoarseModelCovarianceMagnitude[%1%] * coarseModelSelfCovariance\n"
      "                  + normalizedCoarseModelTrendMagnitude[%1%] * hdaSelfCovariance)\n"
      "                 * (coarseCoefficient[%1%] * coarseCoefficient[%1%] * normalizedCoarseModelMagnitude[%1%])\n"
      "                 + differenceModelSelfCovariance * normalizedDifferenceModelMagnitude[%1%]" +
      std::string(s.differenceTrend
                      ? "\n                 + differenceTrendSelfCovariance * normalizedDifferenceTrendMagnitude[%1%]"
                      : "");
  // This text and the prior above serve the sparse branch; the dense branch spells out its own
  // expressions, with the noise included in the value. It refers to coarseScale_i, which the
  // surrounding C# must have declared beforehand.
  const std::string priorGradient =
      "coarseScale_i * (normalizedCoarseModelCovarianceMagnitude[%1%] * coarseModelSelfCovarianceGrad[%2%]\n"
      "                                                + normalizedCoarseModelTrendMagnitude[%1%] * "
      "hdaSelfCovarianceGrad[%2%])\n"
      "                               + normalizedDifferenceModelMagnitude[%1%] * "
      "differenceModelSelfCovarianceGrad[%2%]" +
      std::string(s.differenceTrend ? "\n                               + normalizedDifferenceTrendMagnitude[%1%] * "
                                      "differenceTrendSelfCovarianceGrad[%2%]"
                                    : "");
  if (sparse) {
    // c' = A c (and with a gradient A^T c') through the packed blocks of a lower block
    // factor A, from crossCovariance into coarse and fine, the transposed product into
    // projectedCoarse and projectedFine.
    const auto product = [&](const std::string& A, const std::string& coarse, const std::string& fine) {
      // The triangles are packed by rows, element (k, r) at k(k + 1)/2 + r, so (2, 1) lies at 4.
      // The rectangular block is stored by rows of nc elements: with nc = 5, element (1, 2) is at
      // 7. A fine result takes part of its sum from the coarse entries of c, through L10.
      o << "for (int k = 0; k < " << NC << "; ++ k) {\n  double v = 0.0;\n"
        << "  for (int r = 0; r <= k; ++ r) v += " << A << "L00[%1%][k * (k + 1) / 2 + r] * crossCovariance[r];\n"
        << "  " << coarse << "[k] = v;\n}\n"
        << "for (int k = 0; k < " << NF << "; ++ k) {\n  double v = 0.0;\n"
        << "  for (int r = 0; r < " << NC << "; ++ r) v += " << A << "L10[%1%][k * " << NC
        << " + r] * crossCovariance[r];\n"
        << "  for (int r = 0; r <= k; ++ r) v += " << A << "L11[%1%][k * (k + 1) / 2 + r] * crossCovariance[" << NC
        << " + r];\n  " << fine << "[k] = v;\n}\n";
    };
    const auto transposedProduct = [&](const std::string& indent, const std::string& A, const std::string& coarse,
                                       const std::string& fine, const std::string& op) {
      // For the transposed product the column index k is fixed and the rows run from k to the end:
      // with k = 1 and r = 2 the index is 2 * 3/2 + 1 = 4, the same element (2, 1) as before.
      // Coarse results collect from L00 and L10, fine ones from L11 alone. The operator decides
      // whether the result replaces the projected vectors or is subtracted from them.
      o << indent << "for (int k = 0; k < " << NC << "; ++ k) {\n"
        << indent << "  double v = 0.0;\n"
        << indent << "  for (int r = k; r < " << NC << "; ++ r) v += " << A << "L00[%1%][r * (r + 1) / 2 + k] * "
        << coarse << "[r];\n"
        << indent << "  for (int r = 0; r < " << NF << "; ++ r) v += " << A << "L10[%1%][r * " << NC << " + k] * "
        << fine << "[r];\n"
        << indent << "  projectedCoarse[k] " << op << " v;\n"
        << indent << "}\n"
        << indent << "for (int k = 0; k < " << NF << "; ++ k) {\n"
        << indent << "  double v = 0.0;\n"
        << indent << "  for (int r = k; r < " << NF << "; ++ r) v += " << A << "L11[%1%][r * (r + 1) / 2 + k] * "
        << fine << "[r];\n"
        << indent << "  projectedFine[k] " << op << " v;\n"
        << indent << "}\n";
    };
    // Both products read crossCovariance, which stays as it is. The first replaces the copies made
    // above, so from here on crossCovariancePredictionCoarse and its fine counterpart hold M c.
    product("posterior", "crossCovariancePredictionCoarse", "crossCovariancePredictionFine");
    product("baseInverse", "explainedCoarse", "explainedFine");
    // With a prior of 1, |F c|^2 = 0.7, |M c|^2 = 0.1, noise 0.01 and magnitude 4 the variance is
    // (0.01 + 0.1 + 0.3) * 4 = 1.64. Were |F c|^2 to exceed the prior through rounding, the third
    // term would count as 0 instead of lowering the variance.
    o << "double unexplained_i = " << prior << "\n"
      << "                 - BLASX._ddot(" << NC << ", explainedCoarse, 0, 1, explainedCoarse, 0, 1)\n"
      << "                 - BLASX._ddot(" << NF << ", explainedFine, 0, 1, explainedFine, 0, 1);\n"
      << "normalizedF[%1%] = (coarseModelRegularization * coarseCoefficient[%1%] * coarseCoefficient[%1%] * "
         "normalizedCoarseModelMagnitude[%1%]\n"
      << "                  + differenceModelRegularization * "
      << (s.differenceTrend ? "normalizedDifferenceModelShare" : "normalizedDifferenceModelMagnitude") << "[%1%]\n"
      << "                  + BLASX._ddot(" << NC
      << ", crossCovariancePredictionCoarse, 0, 1, crossCovariancePredictionCoarse, 0, 1)\n"
      << "                  + BLASX._ddot(" << NF
      << ", crossCovariancePredictionFine, 0, 1, crossCovariancePredictionFine, 0, 1)\n"
      << "                  + (unexplained_i < 0.0 ? 0.0 : unexplained_i)) * magnitude[%1%];\n\n"
      << "if (dFdX != null) {\n"
      << "  double coarseScale_i = coarseCoefficient[%1%] * coarseCoefficient[%1%] * "
         "normalizedCoarseModelMagnitude[%1%];\n";
    // The posterior product must come first because it assigns the projected vectors; the base
    // product then subtracts from them. They end as M^T M c - F^T F c.
    transposedProduct("  ", "posterior", "crossCovariancePredictionCoarse", "crossCovariancePredictionFine", "=");
    // The subtraction is done only where the clipped term is positive, so that the gradient leaves
    // out exactly what the value leaves out.
    o << "  if (unexplained_i > 0.0) {\n";
    transposedProduct("    ", "baseInverse", "explainedCoarse", "explainedFine", "-=");
    // The dot products are added, not subtracted, because the minus of the F part is already
    // inside the projected vectors. The factor 2.0 completes both the half gradient of the prior
    // and the derivative of the squared norms.
    o << "  }\n"
      << perInput("  ", "normalizedGradF[%1%][%2%] = ((unexplained_i > 0.0 ? " + priorGradient +
                            " : 0.0)\n"
                            "                            + BLASX._ddot(" +
                            NC +
                            ", crossCovarianceGrad[%2%], 0, 1, projectedCoarse, 0, 1)\n"
                            "                            + BLASX._ddot(" +
                            NF + ", crossCovarianceGrad[%2%], " + NC +
                            ", 1, projectedFine, 0, 1)) * 2.0 * magnitude[%1%];\n")
      << "}\n";
  } else {
    // Two forward solves and then two transposed ones give z = K^-1 c, and their order is fixed:
    // the fine part needs the coarse forward result, and the coarse back solve needs the finished
    // fine part. With blocks L00 = 2, L10 = 1, L11 = 1 and c = (2, 1), the forward pass gives (1,
    // 0) and the backward pass z = (0.5, 0), so c.z = 1. A negative variance is set to 0 before
    // the root is taken.
    o << "BLASX.dtpsv_ln(false, posteriorL00[%1%], crossCovariancePredictionCoarse);\n"
      << "for (int k = 0; k < " << NF << "; ++ k) {\n  for (int r = 0; r < " << NC << "; ++ r) {\n"
      << "    crossCovariancePredictionFine[k] -= posteriorL10[%1%][k * " << NC
      << " + r] * crossCovariancePredictionCoarse[r];\n  }\n}\n"
      << "BLASX.dtpsv_ln(false, posteriorL11[%1%], crossCovariancePredictionFine);\n\n"
      << "BLASX.dtpsv_ln(true, posteriorL11[%1%], crossCovariancePredictionFine);\n"
      << "for (int k = 0; k < " << NC << "; ++ k) {\n  for (int r = 0; r < " << NF << "; ++ r) {\n"
      << "    crossCovariancePredictionCoarse[k] -= posteriorL10[%1%][k + r * " << NC
      << "] * crossCovariancePredictionFine[r];\n  }\n}\n"
      << "BLASX.dtpsv_ln(true, posteriorL00[%1%], crossCovariancePredictionCoarse);\n\n"
      << "normalizedF[%1%] = (normalizedCoarseModelCovarianceMagnitude[%1%] * coarseModelSelfCovariance\n"
      << "                  + normalizedCoarseModelTrendMagnitude[%1%] * hdaSelfCovariance + "
         "coarseModelRegularization)\n"
      << "                 * (coarseCoefficient[%1%] * coarseCoefficient[%1%] * normalizedCoarseModelMagnitude[%1%])\n"
      << (s.differenceTrend
              ? "                 + differenceModelSelfCovariance * normalizedDifferenceModelMagnitude[%1%]\n"
                "                 + differenceTrendSelfCovariance * normalizedDifferenceTrendMagnitude[%1%]\n"
                "                 + differenceModelRegularization * normalizedDifferenceModelShare[%1%]\n"
              : "                 + (differenceModelSelfCovariance + differenceModelRegularization) * "
                "normalizedDifferenceModelMagnitude[%1%]\n")
      << "                 - BLASX._ddot(" << NC << ", crossCovariancePredictionCoarse, 0, 1, crossCovariance, 0, 1)\n"
      << "                 - BLASX._ddot(" << NF << ", crossCovariancePredictionFine, 0, 1, crossCovariance, " << NC
      << ", 1);\n"
      << "normalizedF[%1%] = normalizedF[%1%] < 0.0 ? 0.0 : (normalizedF[%1%] * magnitude[%1%]);\n\n"
      << "if (dFdX != null) {\n"
      << "  double coarseScale_i = coarseCoefficient[%1%] * coarseCoefficient[%1%] * "
         "normalizedCoarseModelMagnitude[%1%];\n"
      << perInput("  ",
                  "normalizedGradF[%1%][%2%] = ((coarseScale_i * (normalizedCoarseModelCovarianceMagnitude[%1%] * "
                  "coarseModelSelfCovarianceGrad[%2%]\n"
                  "                                                + normalizedCoarseModelTrendMagnitude[%1%] * "
                  "hdaSelfCovarianceGrad[%2%])\n"
                  "                               + normalizedDifferenceModelMagnitude[%1%] * "
                  "differenceModelSelfCovarianceGrad[%2%]\n" +
                      std::string(s.differenceTrend ? "                               + "
                                                      "normalizedDifferenceTrendMagnitude[%1%] * "
                                                      "differenceTrendSelfCovarianceGrad[%2%]\n"
                                                    : "") +
                      "                               - BLASX._ddot(" + NC +
                      ", crossCovarianceGrad[%2%], 0, 1, crossCovariancePredictionCoarse, 0, 1)\n"
                      "                               - BLASX._ddot(" +
                      NF + ", crossCovarianceGrad[%2%], " + NC +
                      ", 1, crossCovariancePredictionFine, 0, 1)))\n"
                      "                            * 2.0 * magnitude[%1%];\n")
      << "}\n";
  }
  if (m > 1) b << "for(int i = 0; i < " << m << "; ++ i) {\n";
  // The output index is filled in here for the whole template at once, and the text is split into
  // lines so that the loop body can be indented. Empty lines stay empty.
  std::istringstream lines(fillNumbered(o.str(), {f}));
  for (std::string line; std::getline(lines, line);) b << (line.empty() ? std::string() : e + line) << "\n";
  if (m > 1) b << "}\n";
  // The root is taken after the loop over outputs. normalizedGradF still holds the gradient of the
  // variance at this point.
  s.loopI(b, "", [&](const std::string& pi, const std::string& i) {
    b << pi << fillNumbered("normalizedF[%1%] = Math.Sqrt(normalizedF[%1%]);\n", {i});
  });
  // The 0.5 comes from d sqrt(v) = dv / (2 sqrt(v)): a variance of 4 with derivative 2 has a
  // deviation with derivative 0.5. The output deviation and the input scale then take the result
  // from normalized units to the caller's.
  details::csharpDeviationsInCallerUnits(
      b, g, out, din, [&](int64_t r, int64_t c) { return out.deviation()[r] * 0.5 * din.scale()[c]; });
  // As in Calc, the fine-only block comes after the converted results and before the return of
  // true, which sets this body apart from the ones that only return false.
  b << exportModelFineOnly(g, s, StandardMethod::CalcAE) << "return true;\n";
  return b.str();
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
