// The accuracy-estimate block of the generated C99 routine of a sparse Gaussian-process
// calculator: per output the normalized variance from the packed posterior factor over the
// base points and, when asked, its gradient. Work arrays of more than 65,536 doubles are
// taken from the heap (NaN estimates when that fails), smaller ones live on the stack.

#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/Loops.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceCodeSupport.h"
#include "tarn/gp/GPCalculatorCodeSupport.h"
#include "tarn/gp/GPCalculatorDetails.h"
#include "tarn/gp/SparseGPCalculator.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

using details::declareDoubleArray;
using details::fillNumbered;
using details::kNaN;
using details::variance;
using linalg::Vector;

namespace {

using CLoop = CCodeTemplates::IncrementalLoop;
using Pass = std::function<void(const std::string& prefix, const std::string& index)>;

// The most doubles a work array of the generated code keeps on the stack.
constexpr int64_t kStackDoubles = 65536;

// Whether the loop is unrolled is left to the mode passed here, so a pass must work both with a
// variable name and with a number as its index.
void loop(std::ostream& out, const char* variable, int64_t end, const std::string& indent, const Pass& pass) {
  CLoop l(variable, 0, end, 1, CCodeTemplates::LoopUnwindMode{-1});
  details::writeLoop(out, l, indent, pass);
}

std::string num(int64_t v) { return std::to_string(v); }

// Tells an unrolled index such as "12" from a variable name such as "k" by the first character; an
// empty string counts as no number.
bool isNumber(const std::string& s) { return !s.empty() && std::isdigit(static_cast<unsigned char>(s[0])); }

// The dot product of the first k + 1 entries of row k of a packed factor with a vector: a
// real loop's variable gives the length "k + 1", an unrolled copy its number.
std::string rowDot(const std::string& k, const std::string& factor, const std::string& y) {
  // Row k of a packed lower triangle follows the 1 + 2 + ... + k entries of the rows above it, so
  // it starts at k(k+1)/2. Row 3 starts at 6 and takes the 4 entries 6 to 9.
  const std::string offset = fillNumbered("%1%*(%1%+1)/2", {k});
  if (isNumber(k)) return CCodeTemplates::dotProduct(std::stoll(k) + 1, factor, offset, "1", y, "", "1", false, false);
  return CCodeTemplates::blasDotCall(k + " + 1", factor, offset, "1", y, "", "1", false, false);
}

// Work arrays: on the stack up to kStackDoubles entries, else from the heap.
class WorkArrays {
 public:
  // Declarations go to the stream at once, in call order, and the names of heap arrays are
  // collected. The class emits neither the null tests nor the calls of free; whoever uses it has
  // to write both from heap().
  explicit WorkArrays(std::ostream& out) : out_(out) {}
  void vector(const std::string& name, int64_t n, double fill) {
    // The limit is inclusive: 65,536 entries stay on the stack and 65,537 go to the heap.
    if (n <= kStackDoubles) {
      out_ << declareDoubleArray("    ", name, n, fill);
      return;
    }
    // On the heap a NaN fill means no initial value (malloc) and any other fill gives zeros
    // (calloc), so of the real values just 0 is honoured there.
    out_ << "    double* " << name << " = (double*)" << (std::isnan(fill) ? "malloc(sizeof(double) * " : "calloc(") << n
         << (std::isnan(fill) ? ")" : ", sizeof(double))") << ";\n";
    heap_.push_back(name);
  }
  void matrix(const std::string& name, int64_t rows, int64_t cols) {
    if (rows * cols <= kStackDoubles) {
      out_ << CCodeTemplates::defineDoubleArray("    ", name, rows, cols, kNaN);
      return;
    }
    // A pointer to rows of cols doubles lets the generated code write name[r][c] in both forms.
    // The product starts with sizeof, so it is computed in size_t and not in int.
    out_ << "    double (*" << name << ")[" << cols << "] = (double (*)[" << cols << "])malloc(sizeof(double) * "
         << rows << " * " << cols << ");\n";
    heap_.push_back(name);
  }
  const std::vector<std::string>& heap() const { return heap_; }

 private:
  std::ostream& out_;
  std::vector<std::string> heap_;
};

}  // namespace

// Adds to normalizedF and normalizedGradF the part of the prior variance that the base points do
// not explain. For each factor it forms u = F c, takes prior - |u|^2 and, with a gradient, weights
// the covariance gradients by F' u. It uses += throughout, so its code has to come after the lines
// that assign these arrays. It also relies on covarianceGP, covarianceSmoothing and the work
// arrays being set up by the code from writeHRFModelError.
void SparseGPCalculator::writeUnexplainedVariance(std::ostream& body, const std::string& inverseName,
                                                  const std::string& covarianceName, const std::string& tp) const {
  const int64_t K = trainPoints.rows, d = usedInputs(), m = usedOutputs();
  const int64_t factors = std::max<int64_t>(1, static_cast<int64_t>(baseCovarianceInverseFactors.size()));
  const bool shared = hasSharedCovariance();
  const bool smoothed = hasOutputwiseCovariance();
  const int64_t count = shared ? 1 : m;
  // One evaluation serves the factors below. The gradient is requested when gradF is set, and it
  // is read under the same condition.
  body << "\n    /* the prior variance that the base points leave unexplained */\n"
       << "    selfCovarianceGP = " << covarianceName
       << "(normalizedX, 1, normalizedX, 1, ((0 != gradF)? gradSelfCovarianceGP : 0), 1);\n";
  for (int64_t q = 0; q < count; ++q) {
    // The index is held to the last factor present, so a single factor is read at index 0 for each
    // output.
    const std::string i = num(q), F = inverseName + "[" + num(std::min<int64_t>(q, factors - 1)) + "]";
    // The outputs this factor serves: all of them when shared.
    const int64_t first = shared ? 0 : q, last = shared ? m : q + 1;
    // The cross covariance and its product with F sit in two arrays, so the product can run
    // upwards in k without reading overwritten entries, whether or not the loop is unrolled.
    loop(body, "k", K, "    ", [&](const std::string& pk, const std::string& k) {
      body << pk
           << fillNumbered(smoothed ? "baseCrossCovariance[%2%] = covarianceMagnitude[%1%] * covarianceGP[%2%] + "
                                      "smoothingMagnitude[%1%] * covarianceSmoothing[%2%];\n"
                                    : "baseCrossCovariance[%2%] = covarianceGP[%2%];\n",
                           {i, k});
    });
    loop(body, "k", K, "    ", [&](const std::string& pk, const std::string& k) {
      body << pk << "explainedCrossCovariance[" << k << "] = " << rowDot(k, F, "baseCrossCovariance") << ";\n";
    });
    // The norm is squared in the next statement: with a prior variance of 1 and a norm of 0.6 the
    // unexplained part is 1 - 0.36 = 0.64.
    body << "    unexplainedVariance = cblas_dnrm2(" << K << ", explainedCrossCovariance, 1);\n";
    if (smoothed)
      body << "    unexplainedVariance = covarianceMagnitude[" << i << "] * selfCovarianceGP + smoothingMagnitude[" << i
           << "] * smoothingCovarianceScale * (1. + "
           << CCodeTemplates::dotProduct(d, "normalizedX", "", "1", "normalizedX", "", "1", false, false)
           << ") - unexplainedVariance * unexplainedVariance;\n";
    else
      body << "    unexplainedVariance = selfCovarianceGP - unexplainedVariance * unexplainedVariance;\n";
    // A difference that is zero, negative by rounding or NaN fails this test and adds nothing; the
    // gradient is skipped along with it, so value and gradient stay consistent.
    body << "    if (unexplainedVariance > 0.) {\n";
    for (int64_t o = first; o < last; ++o)
      body << "      normalizedF[" << o << "] += magnitudeScale[" << o << "] * unexplainedVariance;\n";
    body << "      if (gradF) {\n";
    // Starts with half the derivative of the prior variance: for the smoothing kernel scale * (1 +
    // x . x) that is scale * x_j. The missing factor 2 is applied when the result is added to
    // normalizedGradF.
    loop(body, "j", d, "        ", [&](const std::string& pj, const std::string& j) {
      body << pj
           << fillNumbered(smoothed ? "gradUnexplainedVariance[%2%] = covarianceMagnitude[%1%] * "
                                      "gradSelfCovarianceGP[%2%] + smoothingMagnitude[%1%] * "
                                      "smoothingCovarianceScale * normalizedX[%2%];\n"
                                    : "gradUnexplainedVariance[%2%] = gradSelfCovarianceGP[%2%];\n",
                           {i, j});
    });
    // F' u in place, then the covariances' gradients weighted by it.
    loop(body, "k", K, "        ", [&](const std::string& pk, const std::string& k) {
      // Step k spreads the still untouched u[k] over the entries before it and then scales u[k] by
      // the diagonal, so the two lines cannot be swapped. With u = (1, 2) and the packed F = (3,
      // 4, 5), step 0 gives (3, 2) and step 1 gives (11, 10), which is F' u.
      const std::string offset = fillNumbered("%1%*(%1%+1)/2", {k});
      body << pk
           << fillNumbered(
                  "cblas_daxpy(%1%, explainedCrossCovariance[%1%], %3%+%2%, 1, explainedCrossCovariance, 1);\n",
                  {k, offset, F})
           << pk << fillNumbered("explainedCrossCovariance[%1%] *= %3%[%2%+%1%];\n", {k, offset, F});
    });
    // The covariance is evaluated again for its gradient, one base point at a time into a vector
    // of d entries. This works without the K by d matrix, which is not there when the problem is
    // large.
    loop(body, "k", K, "        ", [&](const std::string& pk, const std::string& k) {
      body << pk
           << fillNumbered("%2%(normalizedX, 1, %3%[%1%], 1, gradBaseCovarianceGP, 1);\n", {k, covarianceName, tp});
      loop(body, "j", d, pk, [&](const std::string& pj, const std::string& j) {
        body << pj
             << fillNumbered(smoothed ? "gradUnexplainedVariance[%3%] -= explainedCrossCovariance[%2%] * "
                                        "(covarianceMagnitude[%1%] * gradBaseCovarianceGP[%3%] + "
                                        "smoothingMagnitude[%1%] * smoothingCovarianceScale * %4%[%2%][%3%]);\n"
                                      : "gradUnexplainedVariance[%3%] -= explainedCrossCovariance[%2%] * "
                                        "gradBaseCovarianceGP[%3%];\n",
                             {i, k, j, tp});
      });
    });
    // With a shared factor the same half-gradient serves the outputs and differs just by
    // magnitudeScale. This outer loop runs in the generator, so its index appears in the text as a
    // number.
    for (int64_t o = first; o < last; ++o)
      loop(body, "j", d, "        ", [&](const std::string& pj, const std::string& j) {
        body << pj
             << fillNumbered(
                    "normalizedGradF[%1%*%3%+%2%] += 2. * magnitudeScale[%1%] * gradUnexplainedVariance[%2%];\n",
                    {num(o), j, num(d)});
      });
    body << "      }\n    }\n";
  }
}

// Builds the block in two streams: head receives the declarations, the input test and, without
// heap arrays, the noise call, while body receives the calculation. They are joined at the end as
// head, a NaN branch, and body as its else branch, followed by the frees. The heap pointers
// therefore have to be declared in head, where the test and the frees can see them. At this point
// normalizedF holds variances, not their roots.
std::string SparseGPCalculator::writeHRFModelError(HRFWriter& writer, const std::string& noiseName,
                                                   const std::string& covarianceName, const std::string&,
                                                   const std::string& tp, const std::string& posteriorLName) const {
  const int64_t K = trainPoints.rows, d = usedInputs(), m = usedOutputs();
  const int64_t F = static_cast<int64_t>(posteriorL.size());
  const bool shared = hasSharedCovariance();
  const bool smoothed = hasOutputwiseCovariance();
  // The K by d gradient matrix is avoided when it exceeds 65,536 entries and d is above the number
  // of vectors kept instead. With m = 3, d = 100 and K = 1000, 3,000 doubles replace 100,000, at
  // the price of evaluating the covariances a second time for the gradient.
  const bool large = d > (shared ? 1 : m) && d * K > 65536;
  Vector R(m);
  bool hasRegularization = false;
  for (int64_t i = 0; i < m; ++i) {
    // The noise level plus the output's nugget, if it has one. When the sums are all zero, neither
    // the table nor the term that reads it is generated.
    R[i] = variance(covarianceParameters.logNoiseStd) +
           (i < outputwiseRegularization.size ? outputwiseRegularization[i] : 0.0);
    if (R[i] != 0.0) hasRegularization = true;
  }
  const bool hasNoise = noiseModel != nullptr;
  // Chooses the index text of the packed posterior factor: 0 when shared, the output when there is
  // one factor per output, else the output modulo F. The doubled percent sign is the format's
  // escape for the C operator.
  const auto factorOf = [&](const std::string& i) {
    if (shared) return posteriorLName + "[0]";
    if (F == m) return posteriorLName + fillNumbered("[%1%]", {i});
    return posteriorLName + fillNumbered("[%1% %% %2%]", {i, num(F)});
  };
  model::codegen::CodeStream head, body;
  details::setBodyFormat(head);
  details::setBodyFormat(body);

  // The shared branch accumulates the norm with hypot and needs the start value 0; the other
  // branch assigns it from cblas_dnrm2.
  head << "    /* calculating model error */\n"
       << "    double normalizedResidualVariance" << (shared ? " = 0." : "") << ";\n";
  WorkArrays work(head);
  // In the large case without sharing, the vectors of the m outputs have to outlive the output
  // loop, as the gradient pass after it reads them together; hence a matrix of m rows. Otherwise
  // one vector is reused.
  if (shared || !large)
    work.vector("posteriorCrossCovariance", K, kNaN);
  else
    work.matrix("posteriorCrossCovariance", m, K);
  if (shared) {
    // Zeros are needed because the gradient pass adds one scaled row per base point to this
    // vector.
    work.vector("estimationVarianceDerivative", d, 0.0);
    if (!large) work.matrix("gradCovarianceGP", K, d);
  } else {
    work.vector("currentCrossCovariance", K, kNaN);
    if (!large) {
      work.vector("currentCrossCovarianceGrad", K, kNaN);
      work.vector("posteriorCrossCovarianceDerivative", K, kNaN);
      work.matrix("gradCovarianceGP", K, d);
    }
  }
  if (smoothed) work.vector("covarianceSmoothing", K, kNaN);
  if (hasRegularization) head << writeDoubleVectorDefinition("    static const ", "covarianceRegularization", R);
  // The prior variance the base points leave unexplained, per output (once when shared).
  if (static_cast<int64_t>(baseCovarianceInverseFactors.size()) != F) QV_THROW(linalg::UnconformedDimensions());
  // A shared covariance reads one inverse factor, so just that one is packed. The size of the
  // packed rows is taken from the first factor, so the others must have the same order.
  const int64_t inverseCount = shared ? std::min<int64_t>(F, 1) : F;
  const int64_t order = inverseCount > 0 ? baseCovarianceInverseFactors.front().rows : 0;
  // One row per factor, with entry (a, b) at a(a+1)/2 + b; (2, 1) lands at 4. This is the layout
  // that rowDot and the offsets in writeUnexplainedVariance assume.
  linalg::Matrix packedInverses(inverseCount, order * (order + 1) / 2);
  for (int64_t q = 0; q < inverseCount; ++q)
    for (int64_t a = 0; a < order; ++a)
      for (int64_t b = 0; b <= a; ++b)
        packedInverses(q, a * (a + 1) / 2 + b) = baseCovarianceInverseFactors[static_cast<std::size_t>(q)](a, b);
  const std::string inverseName = writer.declareConstant("baseCovarianceInverseFactor", packedInverses, 6, nullptr);
  work.vector("baseCrossCovariance", K, kNaN);
  work.vector("explainedCrossCovariance", K, kNaN);
  head << "    double unexplainedVariance, selfCovarianceGP;\n"
       << declareDoubleArray("    ", "gradSelfCovarianceGP", d, kNaN)
       << declareDoubleArray("    ", "gradBaseCovarianceGP", d, kNaN)
       << declareDoubleArray("    ", "gradUnexplainedVariance", d, kNaN);
  if (hasNoise) {
    // The noise model returns logarithms for the m outputs together, with derivatives in rows of
    // d. It is called with X and not normalizedX, which is why its gradient is later multiplied by
    // the input deviations. The array predictedNoise is filled in the output loop.
    work.vector("predictedNoise", m, kNaN);
    work.vector("logPredictedNoise", m, kNaN);
    work.vector("logPredictedNoiseDerivative", m * d, kNaN);
    head << "    " << CCodeTemplates::optionsRecordType << " noiseModelCalculationOptions;\n\n"
         << CCodeTemplates::OptionsFieldExpression("    ", "noiseModelCalculationOptions.", "options")
                .set(0, "1")
                .set(1, "0")
                .str();
    // With heap arrays the noise model runs once they are there.
    (work.heap().empty() ? head : body)
        << "    " << noiseName << "(X, incX, logPredictedNoise, 1, ((0 != gradF)? logPredictedNoiseDerivative : 0), "
        << d << ", &noiseModelCalculationOptions);\n";
  }
  (work.heap().empty() ? head : body) << "\n";

  if (shared) {
    const std::string L = factorOf("0");
    // Emits one base point's step: the covariance, the product of row k of L with
    // covarianceGP[0..k], and the update of the norm. The product can be taken in the same pass
    // since it reads no later entry. Through hypot the entries 3 and 4 give 5, squared to 25 after
    // the loop.
    auto covariance = [&](const std::string& pk, const std::string& k, bool gradient) {
      body << pk
           << fillNumbered(gradient && !large
                               ? "covarianceGP[%1%] = %2%(normalizedX, 1, %3%[%1%], 1, gradCovarianceGP[%1%], 1);\n"
                               : "covarianceGP[%1%] = %2%(normalizedX, 1, %3%[%1%], 1, 0, 0);\n",
                           {k, covarianceName, tp})
           << pk << "posteriorCrossCovariance[" << k << "] = " << rowDot(k, L, "covarianceGP") << ";\n"
           << pk << "normalizedResidualVariance = hypot(normalizedResidualVariance, posteriorCrossCovariance[" << k
           << "]);\n";
    };
    body << "    if (gradF) {\n";
    // Turns v = L c into L' v while v is still being computed. The step for k must add v[k] to the
    // norm first, because the daxpy and the scaling then change the entries up to k; v[k] itself
    // is still plain, as earlier steps wrote only below it.
    loop(body, "k", K, "      ", [&](const std::string& pk, const std::string& k) {
      covariance(pk, k, true);
      const std::string offset = fillNumbered("%1%*(%1%+1)/2", {k});
      body << pk << "\n"
           << pk
           << fillNumbered(
                  "cblas_daxpy(%1%, posteriorCrossCovariance[%1%], %3%+%2%, 1, posteriorCrossCovariance, 1);\n",
                  {k, offset, L})
           << pk << fillNumbered("posteriorCrossCovariance[%1%] *= %3%[%2%+%1%];\n", {k, offset, L});
    });
    body << "    } else {\n";
    loop(body, "k", K, "      ", [&](const std::string& pk, const std::string& k) { covariance(pk, k, false); });
    body << "    }\n\n    normalizedResidualVariance *= normalizedResidualVariance;\n\n    if (gradF) {\n";
    if (large) body << declareDoubleArray("      ", "gradCovarianceGP", d, kNaN);
    // Sums the covariance gradients weighted by L' v, which is half the gradient of the residual
    // variance. In the large case each gradient is computed anew into one vector; otherwise the
    // rows stored in the first loop are read.
    loop(body, "k", K, "      ", [&](const std::string& pk, const std::string& k) {
      const std::string alpha = "posteriorCrossCovariance[" + k + "]";
      if (large)
        body << pk << fillNumbered("%2%(normalizedX, 1, %3%[%1%], 1, gradCovarianceGP, 1);\n", {k, covarianceName, tp})
             << pk
             << CCodeTemplates::scaledAddition(d, alpha, "gradCovarianceGP", "", "1", "estimationVarianceDerivative",
                                               "", "1", false, false)
             << ";\n";
      else
        body << pk
             << CCodeTemplates::scaledAddition(d, alpha, "gradCovarianceGP[" + k + "]", "", "1",
                                               "estimationVarianceDerivative", "", "1", false, false)
             << ";\n";
    });
    body << "    }\n\n";
    // Plain assignments, here and for the gradient below, set the values that
    // writeUnexplainedVariance later adds to.
    loop(body, "i", m, "    ", [&](const std::string& pi, const std::string& i) {
      body << pi
           << fillNumbered(hasRegularization ? "normalizedF[%1%] = magnitudeScale[%1%] * (normalizedResidualVariance + "
                                               "covarianceRegularization[%1%]);\n"
                                             : "normalizedF[%1%] = magnitudeScale[%1%] * normalizedResidualVariance;\n",
                           {i});
    });
    body << "\n    if (gradF) {\n";
    loop(body, "i", m, "      ", [&](const std::string& pi, const std::string& i) {
      loop(body, "j", d, pi, [&](const std::string& pj, const std::string& j) {
        body << pj
             << fillNumbered(
                    "normalizedGradF[%1%*%3%+%2%] = 2. * magnitudeScale[%1%] * estimationVarianceDerivative[%2%];\n",
                    {i, j, num(d)});
      });
    });
    body << "    }\n";
  } else {
    // The covariances are computed once ahead of the output loop. Gradients are stored along the
    // way unless the case is large, where 0 is passed and they are computed in a later pass.
    loop(body, "k", K, "    ", [&](const std::string& pk, const std::string& k) {
      body << pk
           << fillNumbered("covarianceGP[%1%] = %2%(normalizedX, 1, %3%[%1%], 1, %4%, 1);\n",
                           {k, covarianceName, tp, large ? "0" : "(gradF ? gradCovarianceGP[" + k + "]: 0)"});
      if (smoothed)
        body << pk << "covarianceSmoothing[" << k << "] = smoothingCovarianceScale * (1. + "
             << CCodeTemplates::dotProduct(d, tp + "[" + k + "]", "", "1", "normalizedX", "", "1", false, false)
             << ");\n";
    });
    body << "\n";
    // The position is 2 for a regularization plus 1 for a noise model, so regularization without
    // noise takes entry 2. The noise stands outside the magnitude's product.
    static const char* const estimate[4] = {
        "normalizedF[%1%] = magnitudeScale[%1%] * normalizedResidualVariance;\n",
        "normalizedF[%1%] = magnitudeScale[%1%] * normalizedResidualVariance + predictedNoise[%1%];\n",
        "normalizedF[%1%] = magnitudeScale[%1%] * (normalizedResidualVariance + covarianceRegularization[%1%]);\n",
        "normalizedF[%1%] = magnitudeScale[%1%] * (normalizedResidualVariance + covarianceRegularization[%1%]) + "
        "predictedNoise[%1%];\n"};
    loop(body, "i", m, "    ", [&](const std::string& ind, const std::string& i) {
      const std::string L = factorOf(i);
      // In the large case the output writes to its own row of the matrix; otherwise the one vector
      // is overwritten by each output, so its gradient has to be finished within the same pass.
      const std::string v = large ? fillNumbered("posteriorCrossCovariance[%1%]", {i}) : "posteriorCrossCovariance";
      body << ind << fillNumbered("/* get cross covariance for output #%1%*/\n", {i});
      // The cross covariance and its product with the factor share a loop, as row k needs the
      // entries 0 to k and these have been written by then.
      loop(body, "k", K, ind, [&](const std::string& pk, const std::string& k) {
        body << pk
             << fillNumbered(smoothed ? "currentCrossCovariance[%2%] = covarianceMagnitude[%1%] * covarianceGP[%2%] + "
                                        "smoothingMagnitude[%1%] * covarianceSmoothing[%2%];\n"
                                      : "currentCrossCovariance[%2%] = covarianceGP[%2%]; /* \"%1%\" - this string was "
                                        "generated to simplify C code generator */\n",
                             {i, k})
             << pk << fillNumbered("%3%[%1%] = %2%;\n", {k, rowDot(k, L, "currentCrossCovariance"), v});
      });
      body << "\n"
           << ind << fillNumbered("normalizedResidualVariance = cblas_dnrm2(%1%, %2%, 1);\n", {num(K), v}) << ind
           << "normalizedResidualVariance = normalizedResidualVariance * normalizedResidualVariance;\n\n";
      // The prediction comes back from its logarithm and is capped: with a cutoff of 0.2, exp(...)
      // = 0.5 becomes 0.2. A cutoff of 0 turns the predicted noise off for that output.
      if (hasNoise)
        body << ind
             << fillNumbered("if (predictedNoiseCutoff[%1%] > 0.) {\n" + ind +
                                 "  predictedNoise[%1%] = exp(logPredictedNoise[%1%]);\n" + ind +
                                 "  if(predictedNoise[%1%] > predictedNoiseCutoff[%1%]) {\n" + ind +
                                 "    predictedNoise[%1%] = predictedNoiseCutoff[%1%];\n" + ind + "  }\n" + ind +
                                 "} else {\n" + ind + "  predictedNoise[%1%] = 0.;\n" + ind + "}\n" + ind + "\n",
                             {i});
      body << ind << fillNumbered(estimate[2 * (hasRegularization ? 1 : 0) + (hasNoise ? 1 : 0)], {i}) << "\n"
           << ind << "if (gradF) {\n";
      // Here the row becomes L' v in place, after its norm has been taken, and the multiplication
      // by the gradients waits for the pass over the base points further down.
      if (large) {
        loop(body, "k", K, ind + "  ", [&](const std::string& pk, const std::string& k) {
          body << pk
               << fillNumbered(
                      "cblas_daxpy(%1%, posteriorCrossCovariance[%2%][%1%], %3%+%1%*(%1%+1)/2, 1, "
                      "posteriorCrossCovariance[%2%], 1);\n",
                      {k, i, L})
               << pk << fillNumbered("posteriorCrossCovariance[%2%][%1%] *= %3%[%1%*(%1%+1)/2+%1%];\n", {k, i, L});
        });
      } else {
        // For each input the column of covariance derivatives is multiplied by the factor and then
        // by v. This gives the same v' L g as the large path but needs the stored gradient matrix;
        // the factor 2 completes the derivative of the square.
        loop(body, "j", d, ind + "  ", [&](const std::string& pj, const std::string& j) {
          loop(body, "k", K, pj, [&](const std::string& pk, const std::string& k) {
            body << pk
                 << fillNumbered(smoothed ? "currentCrossCovarianceGrad[%3%] = (covarianceMagnitude[%1%] * "
                                            "gradCovarianceGP[%3%][%2%] + smoothingMagnitude[%1%] * "
                                            "smoothingCovarianceScale * " +
                                                tp + "[%3%][%2%]); \n"
                                          : "currentCrossCovarianceGrad[%3%] = gradCovarianceGP[%3%][%2%];\n",
                                 {i, j, k})
                 << pk
                 << fillNumbered("posteriorCrossCovarianceDerivative[%1%] = %2%;\n",
                                 {k, rowDot(k, L, "currentCrossCovarianceGrad")});
          });
          body << pj
               << fillNumbered("normalizedGradF[%1%*%3%+%2%] = 2. * magnitudeScale[%1%] * %4%;\n",
                               {i, j, num(d),
                                CCodeTemplates::dotProduct(K, "posteriorCrossCovarianceDerivative", "", "1",
                                                           "posteriorCrossCovariance", "", "1", false, false)});
        });
      }
      body << ind << "}\n";
    });
    if (hasNoise || large) body << "\n    if (gradF) {\n";
    if (large) {
      body << declareDoubleArray("      ", "gradCovarianceGP", d, kNaN) << "\n";
      // Base points form the outer loop so that each gradient is computed once and used for the m
      // outputs, with a single vector of d entries as storage. The sums are still without the
      // factor 2 and the magnitude.
      loop(body, "k", K, "      ", [&](const std::string& pk, const std::string& k) {
        body << pk << fillNumbered("%2%(normalizedX, 1, %3%[%1%], 1, gradCovarianceGP, 1);\n", {k, covarianceName, tp});
        loop(body, "i", m, pk, [&](const std::string& pi, const std::string& i) {
          loop(body, "j", d, pi, [&](const std::string& pj, const std::string& j) {
            body << pj
                 << fillNumbered(smoothed
                                     ? "normalizedGradF[%2%*%4%+%3%] += posteriorCrossCovariance[%2%][%1%] * "
                                       "(covarianceMagnitude[%2%] * gradCovarianceGP[%3%] + smoothingMagnitude[%2%] "
                                       "* smoothingCovarianceScale * %5%[%1%][%3%]);\n"
                                     : "normalizedGradF[%2%*%4%+%3%] += posteriorCrossCovariance[%2%][%1%] * "
                                       "gradCovarianceGP[%3%];\n",
                                 {k, i, j, num(d), tp});
          });
        });
      });
      body << "\n";
      // This scaling multiplies whatever is in normalizedGradF, so it has to come after the last
      // base point and before the noise and the unexplained variance are added, which carry their
      // own factors.
      loop(body, "i", m, "      ", [&](const std::string& pi, const std::string& i) {
        loop(body, "j", d, pi, [&](const std::string& pj, const std::string& j) {
          body << pj << fillNumbered("normalizedGradF[%1%*%3%+%2%] *= 2. * magnitudeScale[%1%];\n", {i, j, num(d)});
        });
      });
    }
    if (hasNoise) {
      const linalg::IndexVector& used = inputNormalizer->usedComponents();
      // At the cap, or with a cutoff of 0, the predicted noise is constant and contributes no
      // gradient. Below the cap the derivative of exp is the value times the derivative of its
      // logarithm, and the deviation of the used input converts it from X to normalized
      // coordinates. The input loop runs in the generator because the deviation is written as a
      // number per input.
      loop(body, "i", m, "      ", [&](const std::string& pi, const std::string& i) {
        body << pi << fillNumbered("if (predictedNoise[%1%] < predictedNoiseCutoff[%1%]) {\n", {i});
        for (int64_t j = 0; j < d; ++j)
          body << pi
               << fillNumbered(
                      "  normalizedGradF[%3%*%1%+%2%] += %4% * predictedNoise[%1%] * "
                      "logPredictedNoiseDerivative[%1%*%3%+%2%];\n",
                      {i, num(j), num(d), writer.formatDouble(inputNormalizer->deviation()[used[j]], 0)});
        body << pi << "  }\n";
      });
    }
    if (hasNoise || large) body << "    }\n";
  }
  // This comes after both branches since its code adds to the values and gradients they assign.
  writeUnexplainedVariance(body, inverseName, covarianceName, tp);
  body << "\n";
  // An infinite or NaN input gives NaN estimates (far from the base points the covariances
  // vanish and would leave the prior's finite variance), and so does a heap array that
  // could not be had; the heap arrays are freed after.
  head << "    int finiteInput = 1;\n";
  // The flag is cleared by the first component that is not finite and stays cleared. It is
  // computed in head, so it is ready before the branch that tests it.
  loop(head, "j", d, "    ", [&](const std::string& pj, const std::string& j) {
    head << pj << "finiteInput = finiteInput && isfinite(normalizedX[" << j << "]);\n";
  });
  // Each heap array adds a null test, so one failed allocation sends the whole block to the NaN
  // branch. The arrays on the stack need no test and are not listed.
  std::string missing = "!finiteInput";
  for (const std::string& name : work.heap()) missing += " || 0 == " + name;
  // Joins the parts: head, then the NaN branch, in which sqrt(-1.) supplies the NaN for values and
  // gradients, then body as the alternative. Nothing in body runs unless the input is finite and
  // the heap arrays were obtained.
  model::codegen::CodeStream out;
  out << head.str() << "    if (" << missing << ") {\n";
  loop(out, "i", m, "      ",
       [&](const std::string& pi, const std::string& i) { out << pi << "normalizedF[" << i << "] = sqrt(-1.);\n"; });
  loop(out, "i", m, "      ", [&](const std::string& pi, const std::string& i) {
    loop(out, "j", d, pi, [&](const std::string& pj, const std::string& j) {
      out << pj << fillNumbered("normalizedGradF[%1%*%3%+%2%] = sqrt(-1.);\n", {i, j, num(d)});
    });
  });
  out << "    } else {\n" << body.str() << "    }\n";
  // The frees stand after both branches, so they run on the NaN path as well. When just some
  // allocations failed, the others are still released, and free does nothing for a null pointer.
  for (const std::string& name : work.heap()) out << "    free(" << name << ");\n";
  out << "\n";
  return out.str();
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
