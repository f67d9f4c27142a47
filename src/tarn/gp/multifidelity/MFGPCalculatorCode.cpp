// The generated code of a multi-fidelity calculator: the C99 routine (values, gradients and,
// with error prediction, standard deviations with their gradients from the packed blocks of
// the factors) and the Octave function (values) of the model, each level's kernel sums
// weighted by the table of covariance weights, and the fine-only model's outputs in place
// of the ones it serves.

#include "linalg/IndexVector.h"
#include "linalg/Kernels.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/CovarianceCodeSupport.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/multifidelity/FineOnlyCode.h"
#include "tarn/gp/multifidelity/MFGPCalculator.h"
#include "tarn/gp/multifidelity/MFGPCodeTables.h"
#include "toolbox/exception/Exception.h"

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using linalg::Vector;

namespace {

std::string str(int64_t v) { return std::to_string(v); }

using details::forLoop;

// The packed row-major lower triangle of a square block.
void packLower(const Matrix& block, double* out) {
  // Row r starts at r*(r+1)/2, the same formula by which the generated substitution reads Lss, so
  // entry (2,1) lands at 2*3/2+1 = 4. The caller must provide n*(n+1)/2 doubles for n rows;
  // entries above the diagonal are never read.
  int64_t k = 0;
  for (int64_t r = 0; r < block.rows; ++r)
    for (int64_t c = 0; c <= r; ++c) out[k++] = block(r, c);
}

}  // namespace

namespace details {

// Gathers the numeric tables that writeHRF prints as constants. Pair tables use one slot per
// (level a, level k <= a) at a*(a+1)/2 + k, and the generated code computes the same index, so the
// two must change together. At least one level must exist, because the top level's normalizer
// gives the number of modelled outputs. With estimates false only the tables of the value
// prediction are filled.
MFGPCodeTables codeTables(const MFGPCalculator& c, bool estimates) {
  MFGPCodeTables t;
  const int64_t L = c.levelCount(), m = c.levels.back().outputNormalizer->usedSize();
  int64_t largest = 1;
  for (const MFGPCalculator::LevelData& level : c.levels) {
    // The weights are stored with one row per output, while the generated routine reads
    // _alpha[point][output], so each level's matrix is turned before it is written.
    Matrix transposed(level.posteriorAlpha.cols, level.posteriorAlpha.rows);
    t.alpha.push_back(linalg::transpose(level.posteriorAlpha, transposed));
    largest = std::max(largest, level.trainPoints.rows);
  }
  // The block length is the power of two strictly above the largest sample: 5 points give 2 << 2 =
  // 8 and 8 points give 2 << 3 = 16, while a single point gives 1. It must not fall below the
  // largest sample, because the error branch fills the cross covariance buffers with a whole
  // sample at once, without splitting it into blocks.
  t.blockLength =
      largest > 1 ? int64_t{2} << static_cast<int>(std::floor(std::log2(static_cast<double>(largest)))) : int64_t{1};
  const int64_t P = L * (L + 1) / 2;
  t.coefficients = Matrix(P, m);
  for (int64_t p = 0; p < P; ++p)
    for (int64_t o = 0; o < m; ++o) t.coefficients(p, o) = c.coarseCoefficientsMatrix.entries[size_t(p)][o];
  // A level without a trend still gets its entry in trendWeights, so that the list can be indexed
  // by level.
  const bool trends = c.hasLevelTrends();
  if (trends)
    for (const MFGPCalculator::LevelData& level : c.levels) t.trendWeights.push_back(level.trendWeights);
  // From here on the tables serve error prediction alone. After this return they stay unfilled, so
  // the writer may read them only where it asked for estimates.
  if (!estimates) return t;
  t.magnitude = Vector(m);
  t.shares = Matrix(m, L);
  t.regularization = Matrix(m, L);
  t.accumulated = Matrix(m, L);
  if (trends) {
    t.trendShares = Matrix(m, L);
    t.trendCoefficients = Matrix(P, m);
    for (int64_t p = 0; p < P; ++p)
      for (int64_t o = 0; o < m; ++o) t.trendCoefficients(p, o) = c.trendCoefficientsMatrix.entries[size_t(p)][o];
    t.trendRegressors.resize(static_cast<size_t>(P));
    for (int64_t a = 0; a < L; ++a)
      for (int64_t k = 0; k <= a; ++k) {
        const MFGPCalculator::LevelData& trended = c.levels[size_t(k)];
        if (!trended.trendFunction) continue;
        // The clone keeps the scaling away from the calculator's own regressors. With the scale
        // already in this factor, the generated covariance of X with a training point is a plain
        // dot product of this row with the unscaled regressors at X. A level without a trend
        // leaves its slot untouched, and the writer prints a slot with no rows as a null pointer.
        Matrix R = trended.trendRegressors[size_t(a - k)].clone();
        R *= trended.trendCovarianceScale;
        t.trendRegressors[size_t(a * (a + 1) / 2 + k)] = R;
      }
  }
  // Variances are kept relative to each output's total S, which becomes magnitude and is
  // multiplied back in at the end of the generated error calculation. Two levels with variances 3
  // and 1 and no trends give S = 4 and shares 0.75 and 0.25.
  for (int64_t o = 0; o < m; ++o) {
    std::vector<double> s(static_cast<size_t>(L)), u(static_cast<size_t>(L)), r(static_cast<size_t>(L));
    double S = 0.0;
    for (int64_t k = 0; k < L; ++k) {
      const GPCalculator::CovarianceFunctionParameters& p = c.levels[size_t(k)].covarianceParameters;
      // The parameters hold logarithms of standard deviations, so the doubled exponent gives a
      // variance directly.
      s[size_t(k)] = std::exp(2.0 * p.logCovarianceMagnitude[o]);
      u[size_t(k)] = MFGPCalculator::trendVariance(c.levels[size_t(k)], o);
      S += s[size_t(k)] + u[size_t(k)];
      // The noise is stored relative to the level's own variance, so it is multiplied by kernel
      // plus trend variance before it shares the scale S with the others. S itself is complete
      // only after this loop, which is why the scaling follows it.
      r[size_t(k)] = std::exp(2.0 * p.logNoiseStd) * (s[size_t(k)] + u[size_t(k)]);
    }
    linalg::scaleSafely(L, S, s.data(), 1);
    linalg::scaleSafely(L, S, u.data(), 1);
    linalg::scaleSafely(L, S, r.data(), 1);
    t.magnitude[o] = S;
    // The loop runs downwards because each accumulated coefficient needs the one above it: it is
    // the product of the coarse coefficients from level k up to the level below the top. With
    // three levels and coefficients 0.5 and 2 for levels 0 and 1, the values are 1 for level 2, 2
    // for level 1 and 0.5*2 = 1 for level 0.
    for (int64_t k = L - 1; k >= 0; --k) {
      t.shares(o, k) = s[size_t(k)];
      if (trends) t.trendShares(o, k) = u[size_t(k)];
      t.regularization(o, k) = r[size_t(k)];
      t.accumulated(o, k) = k == L - 1 ? 1.0 : c.levels[size_t(k)].coarseCoefficient[o] * t.accumulated(o, k + 1);
    }
  }
  // Turns one block triangular factor per output into one matrix per pair of levels, with a row
  // per output. The loops visit every pair s <= u, so all P slots are filled; for two levels
  // (0,0), (1,0) and (1,1) go to slots 0, 1 and 2.
  const auto pack = [&](const std::vector<linalg::BlockTriangularMatrix>& factors, std::vector<Matrix>& blocks) {
    blocks.resize(static_cast<size_t>(P));
    for (int64_t s = 0; s < L; ++s)
      for (int64_t u = s; u < L; ++u) {
        const int64_t ns = c.levels[size_t(s)].trainPoints.rows, nu = c.levels[size_t(u)].trainPoints.rows;
        // Diagonal blocks hold only their lower triangle, while blocks below the diagonal are
        // full, nu rows of ns values in row order. The generated code relies on both layouts,
        // reading Lss[k*(k+1)/2 + r] and Lms[r * n + k].
        Matrix packed(m, u == s ? ns * (ns + 1) / 2 : nu * ns);
        for (int64_t o = 0; o < m; ++o) {
          const Matrix block = factors[size_t(o)].block(u, s);
          if (u == s) {
            packLower(block, packed.rowPtr(o));
          } else {
            for (int64_t a = 0; a < nu; ++a)
              for (int64_t b = 0; b < ns; ++b) packed(o, a * ns + b) = block(a, b);
          }
        }
        blocks[size_t(s + u * (u + 1) / 2)] = packed;
      }
  };
  pack(c.posteriorFactors, t.blocks);
  // An empty sparseBlocks is the writer's sign that there is no second factor, so it must stay
  // empty when the calculator has none.
  if (!c.sparsePosteriorFactors.empty()) pack(c.sparsePosteriorFactors, t.sparseBlocks);
  return t;
}

}  // namespace details

// Writes the model through the given writer and returns what finishFunction gives. Nested routines
// and constants are declared on the writer as they are needed, while the statements collect in a
// separate stream that becomes the function's body at the end. The Octave branch returns early
// with values only; the rest builds the C99 routine, where an options flag selects between
// standard deviations and values.
std::string MFGPCalculator::writeHRF(HRFWriter& writer) const {
  if (!isValid())
    QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("Object can't be saved because it's now in invalid state"));
  // With no multi-fidelity levels the whole function is the alternative model's, so that model
  // must exist here. This has to come before the lines below, which take the normalizer of the
  // last level.
  if (levels.empty()) return alternativeModel->writeHRF(writer);
  const int64_t L = levelCount(), D = sizeX(), Q = sizeF();
  const StdDataNormalizer& in = *inputNormalizer;
  const StdDataNormalizer& out = *levels.back().outputNormalizer;
  // d and m count the inputs and outputs the normalizers keep, D and Q those the user sees.
  // Normalized arrays are sized by d and m, while raw X, F and gradients use D and Q; mixing them
  // up breaks as soon as one component is dropped.
  const int64_t d = in.usedSize(), m = out.usedSize();
  writer.declareStandardArguments(D, Q);
  writer.setFunctionDescription("MFGP approximation");
  std::string alternative;
  if (alternativeModel)
    alternative = writer.writeNestedFunction("alternativeCalculation",
                                             [&](HRFWriter& w) { return alternativeModel->writeHRF(w); });
  // Each level's kernel becomes a routine of its own. The calculator object is needed only while
  // its code is written; afterwards the returned name is enough to call it.
  std::vector<std::string> covariance;
  for (int64_t s = 0; s < L; ++s) {
    const std::unique_ptr<CovarianceCalculator> K(createCovarianceCalculator(static_cast<uint64_t>(s)));
    covariance.push_back(
        writer.writeNestedFunction("calculateGPCovariance" + str(s), [&](HRFWriter& w) { return K->writeHRF(w); }));
  }
  const std::string normalize =
      writer.writeNestedFunction("normalizeInput", [&](HRFWriter& w) { return in.writeHRF(true, w); });
  const std::string denormalize =
      writer.writeNestedFunction("inverseOutputNormalization", [&](HRFWriter& w) { return out.writeHRF(false, w); });
  // The top level's noise model gives the regularization of the estimates: one output per
  // modelled output over the user's inputs.
  const std::shared_ptr<SomeFunction>& noiseModel = levels.back().outputNoiseModel;
  const bool estimates = isErrorPredictionReady() && (!noiseModel || noiseModel->sizeF() == m);
  // The error tables are built only for C99, since the Octave branch writes values alone.
  const details::MFGPCodeTables tables = details::codeTables(*this, estimates && writer.isC99());
  const bool sparse = !tables.sparseBlocks.empty();
  std::vector<std::string> alpha, points;
  for (int64_t s = 0; s < L; ++s) {
    alpha.push_back(writer.declareConstant("posteriorAlpha" + str(s), tables.alpha[size_t(s)], 6, nullptr));
    points.push_back(writer.declareConstant("trainPoints" + str(s), levels[size_t(s)].trainPoints, 6, nullptr));
  }
  const int64_t P = L * (L + 1) / 2;
  // The body text spells out this constant's name instead of using a returned one, so a new name
  // has to be put into the strings below as well. The same holds for the other tables whose
  // returned name is dropped.
  writer.declareConstant("coarseCoefficientsMatrix", tables.coefficients, 0, nullptr);
  const int64_t B = tables.blockLength;
  // The level trends: a routine and the mean weights of each level that has one.
  std::vector<std::string> trend(static_cast<size_t>(L)), trendWeights(static_cast<size_t>(L));
  // R is the size of the widest trend. It serves as the row stride of the generated trend arrays,
  // where narrower trends leave their remaining entries unused, and R > 0 switches the trend code
  // on.
  int64_t R = 0;
  for (int64_t k = 0; k < L; ++k) {
    const std::shared_ptr<SomeFunction>& f = levels[size_t(k)].trendFunction;
    if (!f) continue;
    R = std::max(R, f->sizeF());
    trend[size_t(k)] =
        writer.writeNestedFunction("calculateLevelTrend" + str(k), [&](HRFWriter& w) { return f->writeHRF(w); });
    trendWeights[size_t(k)] =
        writer.declareConstant("levelTrendWeights" + str(k), tables.trendWeights[size_t(k)], 6, nullptr);
  }

  model::codegen::CodeStream body;
  details::setBodyFormat(body);
  if (writer.mode == 1) {
    body << "  assert(size(input,1) == " << D << ");\n"
         << "  normalizedInput = " << normalize << "(input);\n";
    // The prediction is one long sum over pairs: level u's kernel between level t's points and the
    // inputs, weighted by level t's alpha and then, output by output, by the pair's coefficients.
    // The first pair opens the assignment and later ones continue the line with an ellipsis.
    // Octave counts rows from 1, so pair t = 1, u = 0 with p = 1 reads row 2.
    for (int64_t t = 0; t < L; ++t)
      for (int64_t u = 0; u <= t; ++u) {
        const int64_t p = t * (t + 1) / 2 + u;
        body << (p == 0 ? "  normalizedOutput = " : " ...\n                   + ") << "diag(coarseCoefficientsMatrix("
             << p + 1 << ", :)) * " << alpha[size_t(t)] << "' * " << covariance[size_t(u)] << "(" << points[size_t(t)]
             << "', normalizedInput)";
      }
    // The trends take the raw input, not the normalized one, but their weighted sum is in
    // normalized output units, so it is added before the denormalization.
    for (int64_t k = 0; k < L; ++k)
      if (!trend[size_t(k)].empty())
        body << " ...\n                   + " << trendWeights[size_t(k)] << " * " << trend[size_t(k)] << "(input)";
    body << ";\n  output = " << denormalize << "(normalizedOutput);\n";
    if (alternativeModel) {
      // The indexes are written in the writer's index base because Octave uses them directly as
      // subscripts. The alternative routine computes its whole output, and only the listed rows
      // replace those already calculated.
      writer.declareConstant("alternativeOutputIndexes", alternativeOutputIndexes, writer.indexBase(), 0);
      body << "  alternativeOutput = " << alternative << "(input);\n"
           << "  output(alternativeOutputIndexes,:) = alternativeOutput(alternativeOutputIndexes,:);\n";
    }
    writer.setFunctionBody(body.str());
    return writer.finishFunction();
  }
  // Octave has returned by now, and everything below emits C, so other targets are refused here.
  if (!writer.isC99()) QV_THROW(ex::NotImplementedException());

  // Takes a gradient from normalized to user units. Only the value branch calls it; the error
  // branch scales its gradients itself, because a standard deviation also needs the derivative of
  // the square root.
  const std::string derivatives = writer.writeNestedFunction("normalizeDerivatives", [&](HRFWriter& w) {
    return StdDataNormalizer::writeDerivativeHRF(false, in, out, w, linalg::IndexVector());
  });
  if (estimates) {
    writer.declareConstant("magnitude", tables.magnitude, 0, nullptr);
    writer.declareConstant("modelsMagnitudeMatrix", tables.shares, 0, nullptr);
    // With a noise model the regularization is its prediction.
    if (!noiseModel) writer.declareConstant("modelsRegularizationMatrix", tables.regularization, 0, nullptr);
    writer.declareConstant("accumulatedCoarseCoefficientMatrix", tables.accumulated, 0, nullptr);
    if (R > 0) {
      writer.declareConstant("trendCoefficientsMatrix", tables.trendCoefficients, 0, nullptr);
      writer.declareConstant("modelsTrendMagnitudeMatrix", tables.trendShares, 0, nullptr);
      // Per pair (level a, trended level k) the scaled regressors at level a's points.
      body << "  const double *levelTrendRegressors[" << P << "] = {";
      // The table holds a pointer for each pair so that the generated loops can index it by level.
      // A null entry marks a level without a trend and is tested before it is read; the trailing
      // [0] turns a matrix constant into a pointer to its first row, from which the code counts
      // flat.
      for (int64_t p = 0; p < P; ++p) {
        const Matrix& regressors = tables.trendRegressors[size_t(p)];
        body << (p ? ", " : "");
        if (regressors.rows == 0)
          body << "0";
        else
          body << writer.declareConstant("levelTrendRegressors" + str(p), regressors, 6, nullptr) << "[0]";
      }
      body << "};\n";
      // The regressors at the training points already contain this scale, but those computed at X
      // do not, so the prior variance at X needs it separately.
      Vector scales(L, 0.0);
      for (int64_t k = 0; k < L; ++k) scales[k] = levels[size_t(k)].trendCovarianceScale;
      writer.declareConstant("levelTrendScale", scales, 0, nullptr);
    }
    // The packed blocks of every output's factors as constants and a table of them.
    const auto declareBlocks = [&](const std::string& name, const std::vector<Matrix>& packed) {
      std::vector<std::string> blocks(static_cast<size_t>(P));
      for (int64_t p = 0; p < P; ++p)
        blocks[size_t(p)] = writer.declareConstant(name + str(p), packed[size_t(p)], 6, nullptr);
      body << "  const double *" << name << "[" << P << "][" << m << "] = {\n";
      for (int64_t p = 0; p < P; ++p) {
        body << "    {";
        for (int64_t o = 0; o < m; ++o) body << (o ? ", " : "") << blocks[size_t(p)] << "[" << o << "]";
        body << (p + 1 < P ? "},\n" : "}\n");
      }
      body << "  };\n";
    };
    declareBlocks("posteriorL", tables.blocks);
    if (sparse) declareBlocks("sparsePosteriorL", tables.sparseBlocks);
  }
  // The predictions start from zero because the code below adds to them level by level, while
  // normalizedX starts as NaN, so that an entry the normalization failed to set would show in the
  // result.
  body << details::declareDoubleArray("  ", "normalizedX", d, std::numeric_limits<double>::quiet_NaN())
       << details::declareDoubleArray("  ", "normalizedF", m, 0.0)
       << details::declareDoubleArray("  ", "normalizedGradF", m * d, 0.0) << "\n"
       << "  const int calculateCovarianceGP = (0 != F)"
       << (estimates ? " || " + CCodeTemplates::optionsFlagCondition() : std::string()) << ";\n\n"
       << "  double (*covarianceFunctions[" << L << "])(const double*, int, const double*, int, double*, int) = {\n";
  // The kernels go into a table of function pointers in level order, since the generated loops
  // choose the kernel by a level index.
  for (int64_t s = 0; s < L; ++s)
    body << "    " << covariance[size_t(s)] << ", /* covariance function for sample #" << s + 1 << " */\n";
  // The samples differ in length, so each record carries pointers and its own point count. The row
  // widths d and m are part of the pointer types, so _data[k] is the k-th point and _alpha[k][i]
  // its weight for output i.
  body << "  };\n"
       << "  static const struct Sample {\n    const double (*_data)[" << d
       << "]; /* pointer to ND-array of train points */\n    const double (*_alpha)[" << m
       << "]; /* pointer to ND-array of posterior alpha */\n    const int _n; /* total number of points in sample */\n"
       << "  } samples[" << L << "] = {\n";
  for (int64_t s = 0; s < L; ++s)
    body << "    { " << points[size_t(s)] << ", " << alpha[size_t(s)] << ", " << levels[size_t(s)].trainPoints.rows
         << " }" << (s + 1 < L ? ",\n" : "\n");
  body << "  };\n\n"
       << "  double crossCovarianceBuffer[" << B << "];\n"
       << "  double crossCovarianceDerivativeBuffer[" << B << "][" << d << "];\n"
       << "  int blockStart;\n  int k;\n  int m;\n  int s;\n  int i;\n  int j;\n"
       << "  (void)calculateCovarianceGP;\n";
  // NaN is declared only if some output or input was dropped by its normalizer, as only those
  // entries are written as NaN in the error branch.
  const bool constants = d < D || m < Q;
  if (estimates && constants) body << "  const double NaN = doubleQNAN();\n";
  body << "  \n  " << normalize << "(X, incX, normalizedX, 1);\n  \n"
       << "  if(0 == gradF && 0 == F) {\n    return;\n  }\n  \n";
  if (R > 0) {
    // Each trend's regressors at X and their gradients by the normalized used inputs.
    Vector scale(d);
    // The trends differentiate by raw inputs, but the sums are gathered by normalized ones, so
    // each slope is multiplied by the input's deviation. A raw slope of 3 with deviation 4 is
    // stored as 12; the conversion of the final gradient takes the factor out again.
    for (int64_t q = 0; q < d; ++q) scale[q] = in.deviation()[in.usedComponents()[q]];
    writer.declareConstant("levelTrendGradScale", scale, 0, nullptr);
    body << "  int q;\n  static const int levelTrendSize[" << L << "] = {";
    for (int64_t k = 0; k < L; ++k)
      body << (k ? ", " : "") << (trend[size_t(k)].empty() ? 0 : levels[size_t(k)].trendFunction->sizeF());
    // levelTrendF and levelTrendGradF are scratch space for one trend at a time, sized for the
    // widest and for all D raw inputs. The AtX arrays keep the results of every level: level k's
    // regressors start at k*R, and its derivatives at k*R*d with d values per regressor.
    body << "};\n"
         << details::declareDoubleArray("  ", "levelTrendAtX", L * R, 0.0)
         << details::declareDoubleArray("  ", "levelTrendGradAtX", L * R * d, 0.0) << "  double levelTrendF[" << R
         << "];\n  double levelTrendGradF[" << R * D << "];\n"
         << "  " << CCodeTemplates::optionsRecordType << " levelTrendCalculationOptions;\n"
         << CCodeTemplates::OptionsFieldExpression("  ", "levelTrendCalculationOptions.", "options")
                .set(0, "1")
                .set(1, "0")
                .str()
         << "  (void)levelTrendSize;\n  (void)q;\n";
    for (int64_t k = 0; k < L; ++k) {
      if (trend[size_t(k)].empty()) continue;
      const int64_t r = levels[size_t(k)].trendFunction->sizeF();
      std::string gradient;
      // Picks the used columns out of a raw gradient row of D entries. The position j in the
      // packed row and the raw column usedComponents()[j] are different indexes once an input is
      // dropped.
      for (int64_t j = 0; j < d; ++j)
        gradient += "        levelTrendGradAtX[" + str(k * R * d) + " + " + str(d) + "*q+" + str(j) +
                    "] = levelTrendGradScale[" + str(j) + "] * levelTrendGradF[" + str(D) + "*q+" +
                    str(in.usedComponents()[j]) + "];\n";
      // The trend is evaluated once, before the branches, because both the values and the errors
      // use it. Its gradient is requested only when the caller wants one, and the copying is
      // guarded by the same condition.
      body << "  " << trend[size_t(k)] << "(X, incX, levelTrendF, 1, ((0 != gradF)? levelTrendGradF : 0), " << D
           << ", &levelTrendCalculationOptions);\n"
           << forLoop("  ", "q", r,
                      "    levelTrendAtX[" + str(k * R) + " + q] = levelTrendF[q];\n    if (0 != gradF) {\n" +
                          gradient + "    }\n");
    }
  }
  if (estimates) {
    const std::string D1 = str(d);
    // The forward substitution of the packed lower block Lss (n rows) into the vector v.
    const auto forward = [&](const std::string& indent, const std::string& v, const std::string& n) {
      // Solves Lss * x = v in place, row by row from the top, because row k needs the already
      // solved entries before it. With packed Lss = {2, 1, 4} and v = {6, 11} it gives 6/2 = 3 and
      // then (11 - 1*3)/4 = 2. The diagonal must not be zero. The text uses the routine's variable
      // k as its counter, so it must not be placed inside another loop over k.
      return indent + "for (k = 0; k < " + n + "; ++ k) {\n" + indent + "  double t = " + v + "[k];\n" + indent +
             "  int r;\n" + indent + "  for (r = 0; r < k; ++ r) t -= Lss[k*(k+1)/2 + r] * " + v + "[r];\n" + indent +
             "  " + v + "[k] = t / Lss[k*(k+1)/2 + k];\n" + indent + "}\n";
    };
    // When the flag is set the routine returns standard deviations in F and their gradients in
    // gradF instead of the predictions; the value calculation is the else branch written further
    // down.
    body << "  if (" << CCodeTemplates::optionsFlagCondition() << ") { /* calculating model error */\n"
         << "    double regularizationCovariance[" << m << "];\n";
    std::string noiseGradient;
    if (noiseModel) {
      const std::string routine =
          writer.writeNestedFunction("outputNoiseModel", [&](HRFWriter& w) { return noiseModel->writeHRF(w); });
      // The noise model works on raw X like the trends, so its gradient needs the same conversion:
      // the map selects the used raw columns and the norm multiplies them by their deviations.
      Vector norm(d);
      linalg::IndexVector map(d);
      for (int64_t j = 0; j < d; ++j) {
        map[j] = in.usedComponents()[j];
        norm[j] = in.deviation()[map[j]];
      }
      writer.declareConstant("regularizationCovarianceNorm", norm, 0, nullptr);
      writer.declareConstant("noiseInputMap", map, 0, 0);
      // The model predicts the logarithm of the noise, so the derivative of its exponential is the
      // exponential times the slope. This is the full derivative of a variance, which is why it
      // has no factor 2, unlike the term it is added to. It relies on regularizationCovariance[i]
      // having been exponentiated earlier in the same pass over i.
      noiseGradient = "          normalizedGradF[" + D1 +
                      "*i+j] += magnitude[i] * regularizationCovariance[i] * (regularizationCovarianceNorm[j] * "
                      "regularizationCovarianceGrad[i*" +
                      str(D) + "+noiseInputMap[j]]);\n";
      body << "    double regularizationCovarianceGrad[" << m * D << "];\n"
           << "    " << CCodeTemplates::optionsRecordType << " outputNoiseModelCalculationOptions;\n\n"
           << CCodeTemplates::OptionsFieldExpression("    ", "outputNoiseModelCalculationOptions.", "options")
                  .set(0, "1")
                  .set(1, "0")
                  .str()
           << "    " << routine
           << "(X, incX, regularizationCovariance, 1, ((0 != gradF)? regularizationCovarianceGrad : 0), " << D
           << ", &outputNoiseModelCalculationOptions);\n";
    }
    // Each output is handled on its own, as its coefficients and factors differ. The accumulators
    // are declared inside the loop so that every output starts from zero.
    body << "    for (i = 0; i < " << m << "; ++ i) {\n"
         << "      double selfCovariance = 0.;\n"
         << details::declareDoubleArray("      ", "selfCovarianceGrad", d, 0.0)
         << "      double covarianceError = 0.;\n"
         << (sparse ? "      double carriedError = 0.;\n" : "")
         << details::declareDoubleArray("      ", "covarianceErrorDerivative", d, 0.0) << "      double ";
    for (int64_t s = 0; s < L; ++s) {
      // Each level has a vector with one cross covariance per point and a second array with its
      // derivatives, stored input after input: the n values for input j begin at j*n. That lets a
      // derivative vector be solved with the same substitution as the values.
      const int64_t n = levels[size_t(s)].trainPoints.rows;
      body << (s ? ", " : "") << "ccs" << s << "[" << n << "], ccsd" << s << "[" << d * n << "]";
    }
    body << ";\n      double *crossCovarianceSample[" << L << "] = {";
    for (int64_t s = 0; s < L; ++s) body << (s ? ", " : "") << "ccs" << s;
    body << "};\n      double *crossCovarianceSampleDerivatives[" << L << "] = {";
    for (int64_t s = 0; s < L; ++s) body << (s ? ", " : "") << "ccsd" << s;
    // Builds the prior variance at X. Lower levels are added as roots through hypot and squared
    // afterwards; the top level is added last with coefficient 1. The break must stay after the
    // kernel call, since the lines behind the loop use the top level's value from it, and after
    // the clearing, which every level needs. An accumulated coefficient 2 with share 0.25 and a
    // top share 0.75, both kernels being 1 at X, give (2*0.5)^2 + 0.75 = 1.75.
    body << "};\n      double testPointSelfCovariance = 0.;\n"
         << "      double testPointSelfCovarianceGrad[" << d << "];\n"
         << "      for (s = 0; s < " << L << "; ++ s) {\n"
         << "        for (k = 0; k < samples[s]._n; ++ k) crossCovarianceSample[s][k] = 0.;\n"
         << "        for (k = 0; k < samples[s]._n * " << d << "; ++ k) crossCovarianceSampleDerivatives[s][k] = 0.;\n"
         << "        testPointSelfCovariance = (*covarianceFunctions[s])(normalizedX, 1, normalizedX, 1, "
            "((0 != gradF)? testPointSelfCovarianceGrad : 0), 1);\n"
         << "        if (s == " << L - 1 << ") {\n          break;\n        }\n"
         << "        selfCovariance = hypot(selfCovariance, accumulatedCoarseCoefficientMatrix[i][s] * "
            "sqrt(modelsMagnitudeMatrix[i][s] * testPointSelfCovariance));\n"
         << "        if (0 != gradF) {\n"
         << forLoop("          ", "j", d,
                    "            selfCovarianceGrad[j] = hypot(selfCovarianceGrad[j], "
                    "accumulatedCoarseCoefficientMatrix[i][s] * sqrt(modelsMagnitudeMatrix[i][s] * "
                    "testPointSelfCovarianceGrad[j]));\n")
         << "        }\n      }\n"
         << "      selfCovariance = selfCovariance * selfCovariance + modelsMagnitudeMatrix[i][" << L - 1
         << "] * testPointSelfCovariance;\n"
         << "      if (0 != gradF) {\n"
         << forLoop("        ", "j", d,
                    "          covarianceErrorDerivative[j] = selfCovarianceGrad[j] * selfCovarianceGrad[j] + "
                    "modelsMagnitudeMatrix[i][" +
                        str(L - 1) + "] * testPointSelfCovarianceGrad[j];\n")
         << "      }\n";
    // This has to follow the kernel part, because selfCovariance is squared only there and
    // covarianceErrorDerivative is assigned rather than added to. The derivative term lacks the
    // factor 2 of a squared regressor on purpose: the array holds half the gradient of the
    // variance until the factor is applied at the end.
    if (R > 0)
      body << "      /* the trends' prior variances */\n"
           << "      for (s = 0; s < " << L << "; ++ s) {\n"
           << "        const double a2t = accumulatedCoarseCoefficientMatrix[i][s] * "
              "accumulatedCoarseCoefficientMatrix[i][s] * modelsTrendMagnitudeMatrix[i][s] * levelTrendScale[s];\n"
           << "        for (q = 0; q < levelTrendSize[s]; ++ q) {\n"
           << "          selfCovariance += a2t * levelTrendAtX[" << R << "*s+q] * levelTrendAtX[" << R << "*s+q];\n"
           << "          if (0 != gradF) {\n"
           << forLoop("            ", "j", d,
                      "              covarianceErrorDerivative[j] += a2t * levelTrendAtX[" + str(R) +
                          "*s+q] * levelTrendGradAtX[" + str(R * d) + "*s+" + str(d) + "*q+j];\n")
           << "          }\n        }\n      }\n";
    // The noise model's output is a logarithm of the relative variance, so it is exponentiated
    // before use; otherwise the top level's tabulated share is taken.
    if (noiseModel)
      body << "      regularizationCovariance[i] = exp(regularizationCovariance[i]);\n";
    else
      body << "      regularizationCovariance[i] = modelsRegularizationMatrix[i][" << L - 1 << "];\n";
    // On request the lower levels' noise is carried up to the top level too. A level's output
    // reaches the top multiplied by its accumulated coefficient, so its variance is multiplied by
    // the square. With a noise model this is left out, and the matrix read here is not even
    // declared.
    if (!noiseModel && useCoarseModelRegularization && L > 1)
      body << "      for (m = 0; m <= " << L - 2 << "; ++ m) {\n"
           << "        regularizationCovariance[i] += accumulatedCoarseCoefficientMatrix[i][m] * "
              "accumulatedCoarseCoefficientMatrix[i][m] * modelsRegularizationMatrix[i][m];\n"
           << "      }\n";
    // Block forward substitution with a factor table: level s's vector, solved with its
    // diagonal block, its norm added to the total and, with gradients, its dots with the
    // solved derivative vectors added with sign; then taken off every higher level's through
    // the blocks below it. With covariances each level's cross covariances come in first
    // (the first factor); without them the vectors are those the first substitution left
    // (the sparse posterior's second factor).
    const auto substitution = [&](const std::string& table, bool covariances, const std::string& total,
                                  const std::string& sign) {
      const auto when = [&](const std::string& text) { return covariances ? text : std::string(); };
      // Trend terms belong to the cross covariances, so they are dropped both when the model has
      // no trends and in the pass that starts from vectors already solved.
      const auto withTrend = [&](const std::string& text) { return covariances && R > 0 ? text : std::string(); };
      // Adds weight times trend s's covariance of X with point `row` of pair p (or its
      // derivative by input j) to target.
      const auto trendAdd = [&](const std::string& target, const std::string& weight, const std::string& p,
                                const std::string& row, bool derivative) {
        // The text is wrapped in braces so that its own t does not clash with others and so that
        // it can be the body of a for or an if. It counts with q and reads s, and for derivatives
        // j, from the loops around it, hence those names must be kept there.
        return "{ double t = 0.; for (q = 0; q < levelTrendSize[s]; ++ q) t += levelTrendRegressors[" + p + "][(" +
               row + ") * levelTrendSize[s] + q] * " +
               (derivative ? "levelTrendGradAtX[" + str(R * d) + "*s+" + str(d) + "*q+j]"
                           : "levelTrendAtX[" + str(R) + "*s+q]") +
               "; " + target + " += " + weight + " * t; }";
      };
      // The levels must run upwards: a higher level's vector is complete only after every lower
      // level has added its kernel and subtracted its solved part. The derivative buffer is
      // shared, so level s's derivatives are consumed before the loop over m refills it with
      // kernel s at level m's points. With gradients, a level's derivative vectors are solved with
      // the same blocks, and their dot products with the solved values give half the derivative of
      // the squared norm.
      body << "      for (s = 0; s < " << L << "; ++ s) {\n"
           << "        const int n = samples[s]._n;\n"
           << when("        const double css = coarseCoefficientsMatrix[s*(s+1)/2 + s][i];\n")
           << "        const double *Lss = " << table << "[s*(s+1)/2 + s][i];\n"
           << "        double norm = 0.;\n"
           << when(
                  "        for (k = 0; k < n; ++ k) {\n"
                  "          crossCovarianceBuffer[k] = (*covarianceFunctions[s])(normalizedX, 1, samples[s]._data[k], "
                  "1, ((0 != gradF)? crossCovarianceDerivativeBuffer[k] : 0), 1);\n"
                  "          crossCovarianceSample[s][k] += css * crossCovarianceBuffer[k];\n"
                  "        }\n")
           << withTrend(
                  "        const double cts = trendCoefficientsMatrix[s*(s+1)/2 + s][i];\n"
                  "        if (levelTrendRegressors[s*(s+1)/2 + s]) {\n"
                  "          for (k = 0; k < n; ++ k) " +
                  trendAdd("crossCovarianceSample[s][k]", "cts", "s*(s+1)/2 + s", "k", false) + "\n        }\n")
           << forward("        ", "crossCovarianceSample[s]", "n")
           << "        for (k = 0; k < n; ++ k) norm = hypot(norm, crossCovarianceSample[s][k]);\n"
           << "        " << total << " = hypot(" << total << ", norm);\n"
           << "        if (0 != gradF) {\n"
           << "          for (j = 0; j < " << d << "; ++ j) {\n"
           << "            double *Ds = crossCovarianceSampleDerivatives[s] + j*n;\n"
           << "            double dot = 0.;\n"
           << when("            for (k = 0; k < n; ++ k) Ds[k] += css * crossCovarianceDerivativeBuffer[k][j];\n")
           << withTrend(
                  "            if (levelTrendRegressors[s*(s+1)/2 + s]) {\n"
                  "              for (k = 0; k < n; ++ k) " +
                  trendAdd("Ds[k]", "cts", "s*(s+1)/2 + s", "k", true) + "\n            }\n")
           << forward("            ", "Ds", "n")
           << "            for (k = 0; k < n; ++ k) dot += crossCovarianceSample[s][k] * Ds[k];\n"
           << "            covarianceErrorDerivative[j] " << sign << "= dot;\n"
           << "          }\n        }\n"
           << "        for (m = s + 1; m < " << L << "; ++ m) {\n"
           << when("          const double cms = coarseCoefficientsMatrix[m*(m+1)/2 + s][i];\n")
           << withTrend(
                  "          const double ctms = trendCoefficientsMatrix[m*(m+1)/2 + s][i];\n"
                  "          const double *Rms = levelTrendRegressors[m*(m+1)/2 + s];\n")
           << "          const double *Lms = " << table << "[m*(m+1)/2 + s][i];\n"
           << "          int r;\n"
           << "          for (r = 0; r < samples[m]._n; ++ r) {\n"
           << when(
                  "            crossCovarianceBuffer[r] = (*covarianceFunctions[s])(normalizedX, 1, "
                  "samples[m]._data[r], 1, ((0 != gradF)? crossCovarianceDerivativeBuffer[r] : 0), 1);\n"
                  "            crossCovarianceSample[m][r] += cms * crossCovarianceBuffer[r];\n")
           << withTrend("            if (Rms) " +
                        trendAdd("crossCovarianceSample[m][r]", "ctms", "m*(m+1)/2 + s", "r", false) + "\n")
           << "            for (k = 0; k < n; ++ k) crossCovarianceSample[m][r] -= crossCovarianceSample[s][k] * "
              "Lms[r * n + k];\n"
           << "          }\n"
           << "          if (0 != gradF) {\n"
           << "            for (j = 0; j < " << d << "; ++ j) {\n"
           << "              double *Dm = crossCovarianceSampleDerivatives[m] + j*samples[m]._n;\n"
           << "              const double *Ds = crossCovarianceSampleDerivatives[s] + j*n;\n"
           << "              for (r = 0; r < samples[m]._n; ++ r) {\n"
           << when("                Dm[r] += cms * crossCovarianceDerivativeBuffer[r][j];\n")
           << withTrend("                if (Rms) " + trendAdd("Dm[r]", "ctms", "m*(m+1)/2 + s", "r", true) + "\n")
           << "                for (k = 0; k < n; ++ k) Dm[r] -= Ds[k] * Lms[r * n + k];\n"
           << "              }\n            }\n          }\n        }\n      }\n";
    };
    body << "      // Calculate cross-covariances and accumulate errors\n";
    // The minus sign matches the variance, from which the squared total is subtracted further
    // down. This pass also leaves the solved vectors of all levels in place, which the optional
    // second pass needs as its input.
    substitution("posteriorL", true, "covarianceError", "-");
    // Sparse: the posterior variance of the part the base values carry, |G^-1 F^-1 k|^2,
    // from the vectors the first substitution left, and its half-gradient.
    if (sparse) {
      body << "      // The posterior variance of the base values' part\n";
      substitution("sparsePosteriorL", false, "carriedError", "+");
    }
    // Rounding can push the prior variance minus the explained part slightly below zero, so it is
    // cut at 0 before the noise is added. With prior 1, covarianceError 0.8, regularization 0.04
    // and magnitude 25 the variance is 25*(0.04 + 0.36) = 10. The derivative receives its missing
    // factor 2 here, and the root is taken only after the loop over outputs.
    body << "      normalizedF[i] = selfCovariance - covarianceError * covarianceError;\n"
         << "      normalizedF[i] = magnitude[i] * (regularizationCovariance[i] + (normalizedF[i] < 0. ? 0. : "
            "normalizedF[i])"
         << (sparse ? " + carriedError * carriedError" : "") << ");\n"
         << "      if (0 != gradF) {\n"
         << forLoop("        ", "j", d,
                    "          normalizedGradF[" + D1 + "*i+j] = 2 * magnitude[i] * covarianceErrorDerivative[j];\n" +
                        noiseGradient)
         << "      }\n    }\n"
         << forLoop("    ", "i", m, "      normalizedF[i] = sqrt(normalizedF[i]);\n") << "    if(0 != F) {\n";
    // Inverse maps from the user's component numbers to positions in the normalized arrays; -1
    // marks a component the normalizer dropped.
    std::vector<int64_t> outputPosition(static_cast<size_t>(Q), -1), inputPosition(static_cast<size_t>(D), -1);
    for (int64_t k = 0; k < m; ++k) outputPosition[size_t(out.usedComponents()[k])] = k;
    for (int64_t k = 0; k < d; ++k) inputPosition[size_t(in.usedComponents()[k])] = k;
    for (int64_t r = 0; r < Q; ++r) {
      // A dropped output has no error estimate and yields NaN. For the others only the deviation
      // is applied, since a standard deviation is not shifted by the mean.
      if (outputPosition[size_t(r)] < 0)
        body << "      F[" << r << "*incF] = NaN;\n";
      else
        body << "      F[" << r << "*incF] = " << writer.formatDouble(out.deviation()[r], 0) << " * normalizedF["
             << outputPosition[size_t(r)] << "];\n";
    }
    // The step between inputs and the step between outputs in gradF swap places with the layout
    // option, so the assignments below are written once for both layouts.
    body << "    }\n    if(0 != gradF) {\n"
         << "      const int nextDX = " << hrfOptionGuard(0) << " ? 1 : ldGradF;\n"
         << "      const int nextDF = " << hrfOptionGuard(0) << " ? ldGradF : 1;\n";
    // The derivative of a root is half the variance's derivative divided by the root, then
    // converted by output over input deviation. Output deviation 3, input deviation 2, variance
    // derivative 4 and normalized root 1 give 3*0.5/2*4/1 = 3. A zero standard deviation would
    // mean dividing by zero, so the gradient is set to 0 there.
    for (int64_t r = 0; r < Q; ++r)
      for (int64_t c = 0; c < D; ++c) {
        const int64_t rp = outputPosition[size_t(r)], cp = inputPosition[size_t(c)];
        body << "      gradF[" << r << "*nextDF+" << c << "*nextDX] = ";
        if (rp < 0 || cp < 0)
          body << "NaN;\n";
        else
          body << "(normalizedF[" << rp << "] == 0.) ? 0. : ("
               << writer.formatDouble(out.deviation()[r] * 0.5 / in.deviation()[c], 0) << " * normalizedGradF[" << d
               << "*" << rp << "+" << cp << "] / normalizedF[" << rp << "]);\n";
      }
    // The text ends with an open else, so the next thing written must be the braced value block.
    body << "    }\n  } else";
  } else if (writer.mode != writer.nestedWriterMode()) {
    // Without estimates the stub is put before the value block, except in a nested writer, where
    // the block stands alone.
    body << writer.noAccuracyEstimateStub(D, Q) << "\n";
  }
  const std::string N = "samples[s]._n", Bs = str(B);
  // Values and gradients are summed over pairs of a sample s and a kernel m <= s. The kernel does
  // not depend on the output, so it is evaluated once per point and shared by all outputs. The
  // pair's coefficient is the same for every point, so it is applied once to each block's sum. A
  // sample of 5 points with block length 8 takes a single pass with blockSize 5.
  body << "  { /* calculating model value */\n"
       << "    for (s = 0; s < " << L << "; ++ s) {\n"
       << "      for (m = 0; m <= s; ++ m) {\n"
       << "        const double *coarseCoeff = coarseCoefficientsMatrix[s*(s+1)/2 + m];\n"
       << "        for(blockStart = 0; blockStart < " << N << "; blockStart += " << Bs << ") {\n"
       << "          const int blockSize = (" << Bs << " > " << N << " - blockStart) ? " << N
       << " - blockStart : " << Bs << ";\n"
       << "          for (k = 0; k < blockSize; ++ k) {\n"
       << "            crossCovarianceBuffer[k] = (*covarianceFunctions[m])(normalizedX, 1, "
          "samples[s]._data[blockStart + k], 1, ((0 == gradF)? 0 : (crossCovarianceDerivativeBuffer[k])), 1);\n"
       << "          }\n          if (0 != F) {\n"
       << details::declareDoubleArray("            ", "valuePredictionBuffer", m, 0.0)
       << "            for (k = 0; k < blockSize; ++ k) {\n"
       << forLoop("              ", "i", m,
                  "                valuePredictionBuffer[i] += samples[s]._alpha[blockStart + k][i] * "
                  "crossCovarianceBuffer[k];\n")
       << "            }\n"
       << forLoop("            ", "i", m,
                  "              normalizedF[i] += coarseCoeff[i] * valuePredictionBuffer[i];\n")
       << "          }\n          if (0 != gradF) {\n"
       << details::declareDoubleArray("            ", "gradientPredictionBuffer", m * d, 0.0)
       << "            for (k = 0; k < blockSize; ++ k) {\n"
       << forLoop(
              "              ", "i", m,
              forLoop("                ", "j", d,
                      "                  gradientPredictionBuffer[" + str(d) +
                          "*i+j] += samples[s]._alpha[blockStart + k][i] * crossCovarianceDerivativeBuffer[k][j];\n"))
       << "            }\n"
       << forLoop("            ", "i", m,
                  forLoop("              ", "j", d,
                          "                normalizedGradF[" + str(d) +
                              "*i+j] += coarseCoeff[i] * gradientPredictionBuffer[" + str(d) + "*i+j];\n"))
       << "          }\n        }\n      }\n    }\n";
  // Trends are added after the kernel sums and without any coarse coefficient, as their weights
  // are used just as tabulated. The offsets k*R and k*R*d must match those used when the
  // regressors at X were stored.
  for (int64_t k = 0; k < L; ++k) {
    if (trend[size_t(k)].empty()) continue;
    const int64_t r = levels[size_t(k)].trendFunction->sizeF();
    const std::string W = trendWeights[size_t(k)];
    body << "    /* level " << k << "'s trend */\n"
         << "    if (0 != F) {\n"
         << forLoop("      ", "i", m,
                    forLoop("        ", "q", r,
                            "          normalizedF[i] += " + W + "[i][q] * levelTrendAtX[" + str(k * R) + " + q];\n"))
         << "    }\n    if (0 != gradF) {\n"
         << forLoop("      ", "i", m,
                    forLoop("        ", "j", d,
                            forLoop("          ", "q", r,
                                    "            normalizedGradF[" + str(d) + "*i+j] += " + W +
                                        "[i][q] * levelTrendGradAtX[" + str(k * R * d) + " + " + str(d) + "*q+j];\n")))
         << "    }\n";
  }
  // The conversion to user units comes last, when all kernel and trend terms are in. Each part
  // runs only if the caller passed the matching array. The final brace closes the value block,
  // which is the else branch when estimates were written.
  body << "    \n    if(0 != F) {\n      " << denormalize << "(normalizedF, 1, F, incF);\n    }\n"
       << "    if(0 != gradF) {\n      " << derivatives << "(normalizedGradF, " << d << ", 1, gradF, ldGradF, "
       << hrfOptionGuard(0) << ");\n    }\n  }\n";
  // This block comes after both branches, so that the alternative model's outputs overwrite
  // results already stored there; placed earlier, they would be overwritten themselves.
  if (alternativeModel)
    details::writeFineOnlyBlock(body, *alternativeModel, alternative, alternativeOutputIndexes, estimates);
  // The body is handed over only now, after every nested routine and constant it names has been
  // declared on the writer.
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
