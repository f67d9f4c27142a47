// The tensored GP calculator as generated C#: one covariance method per factor, Calc (the
// posterior mean contracted factor by factor, with its gradient) and CalcAE (the posterior
// standard deviation from the factors' eigen-decompositions, with its gradient).

#include "tarn/codegen/CodeStream.h"
#include "tarn/gp/tensored/TensoredGPCalculator.h"

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/LinearTransforms.h"
#include "tarn/codegen/Literals.h"
#include "tarn/codegen/Loops.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/gp/CovarianceCodeSupport.h"
#include "tarn/gp/CovarianceExpARDCalculator.h"
#include "tarn/gp/tensored/TensoredGPCodeSupport.h"

#include <boost/format.hpp>

#include <functional>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

using model::codegen::classicFormat;
using G = AlienCodeGenerator;

namespace {

// to_string puts no digit grouping into integers, so the result can be pasted straight into C#
// names, array sizes and indices.
std::string num(int64_t v) { return std::to_string(v); }
std::string num(std::size_t v) { return std::to_string(v); }

using Pass = std::function<void(const std::string& prefix, const std::string& index)>;

// Writes one C# loop over 0 .. end - 1 and calls pass once per unwound iteration. A pass must use
// the prefix and index text it is handed, not the variable name, because the unwinding mode is
// left to the loop class. Some passes paste the index into identifiers, as in
// semiInversedCovariance_ plus the index, so it has to be a bare name or number there.
void loop(std::ostream& out, const char* variable, int64_t end, const std::string& indent, const Pass& pass) {
  codegen::CSIncrementalLoop l(variable, 0, end, 1, codegen::LoopUnwind::Auto);
  auto scope = codegen::openLoop(out, l, indent);
  while (l.nextUnwoundIteration()) pass(l.indent, l.indexExpression());
}

}  // namespace

// Builds the C# text in three stages: the factor covariance methods, then Calc, then CalcAE. The
// covariance methods come first because their returned names are pasted into the calls of the
// other two. The model must be initialized, since the weights and eigen-decompositions are written
// out as constants.
void TensoredGPCalculator::exportModel(AlienCodeGenerator& generator) const {
  validateModel();
  const details::TensoredCodeShape s(*this);
  const std::size_t K = cartesianFactors.size();
  const int64_t D = sizeX, M = sizeF(), N = s.gridSize, Gs = static_cast<int64_t>(s.groups.size());
  std::vector<std::string> covariance(K);
  for (std::size_t f = 0; f < K; ++f)
    covariance[f] = createFactorCovariance(f)->exportModel(generator, "covarianceFunction" + num(f + 1));
  const auto fmt = [&](double v) { return generator.formatDouble(v); };
  const auto cc = [](std::size_t f) { return "crossCovariance" + num(f + 1); };
  const auto ccg = [](std::size_t f) { return "crossCovarianceGrad" + num(f + 1); };
  const auto cf = [](std::size_t f) { return "CartesianFactor" + num(f + 1); };

  // The declarations and the cross covariances both methods start with (the posterior
  // weights only for the values).
  const auto prologue = [&](std::ostream& out, bool weights) {
    for (std::size_t f = 0; f < K; ++f)
      out << generator.declare(cf(f), cartesianFactors[f], G::Global, "", G::Full, "");
    // CalcAE works from the eigen-decompositions alone, so it passes false and does not declare
    // the weights.
    if (weights) out << generator.declare("PosteriorAlpha", posterior.posteriorAlpha, G::Member, "", G::Full, "");
    // The gradient array is declared without a value. C# refuses to read a local that is not
    // assigned on every path, which is why the branch without gradients below sets it to null
    // explicitly.
    for (std::size_t f = 0; f < K; ++f)
      out << "double[] " << cc(f) << " = new double[" << s.counts[f] << "];\ndouble[][] " << ccg(f) << ";\n";
    out << "double[] testPoint = new double[" << D << "];\n"
        << "/* calculate cross covariances between test point and cartesian factors of the learning dataset */\n\n";
    // All factors share one testPoint buffer, and each overwrites its leading entries. The cross
    // covariances of a factor must therefore be written out before the next factor's inputs are
    // read.
    for (std::size_t f = 0; f < K; ++f) {
      const linalg::IndexVector& inputs = cartesianFactorInputs[f];
      out << "/* read test point for the factor #" << f + 1 << " */\n";
      // Gathers the factor's inputs into consecutive places, matching the column order of its
      // points. For inputs {1, 3} this writes testPoint[0] = X[1] and testPoint[1] = X[3].
      for (int64_t j = 0; j < inputs.size; ++j) out << "testPoint[" << j << "] = X[" << inputs[j] << "];\n";
      out << "\n/* calculate cross covariances for the factor #" << f + 1 << " */\n"
          << "if (dFdX == null) {\n  " << ccg(f) << " = null;\n";
      loop(out, "k", s.counts[f], "  ", [&](const std::string& p, const std::string& i) {
        out << p << cc(f) << "[" << i << "] = " << covariance[f] << "(testPoint, " << cf(f) << "[" << i
            << "], null);\n";
      });
      out << "} else {\n"
          << codegen::arrayInitializer("  " + ccg(f) + " = new double[" + num(s.counts[f]) + "][] ", ";\n", s.counts[f],
                                       [&](int64_t) { return "new double[" + num(inputs.size) + "]"; });
      // The covariance method fills one gradient row per factor point, each row as long as the
      // factor's input list, so the rows have to be allocated first.
      loop(out, "k", s.counts[f], "  ", [&](const std::string& p, const std::string& i) {
        out << p << cc(f) << "[" << i << "] = " << covariance[f] << "(testPoint, " << cf(f) << "[" << i << "], "
            << ccg(f) << "[" << i << "]);\n";
      });
      // Turns [point][input] into [input][point]. The dot products below need, for one input, a
      // contiguous vector over the factor's points, and index this array by the input's position
      // first.
      out << "\n  " << ccg(f) << " = BLASX.transpose(" << ccg(f) << ");\n}\n\n";
    }
  };

  // The posterior mean (and its gradient) of every output.
  const auto contraction = [&](std::ostream& out, bool gradient) {
    // Tracks the current C# nesting depth. Every block opened below adds two spaces and every
    // closing brace removes them again, so the text stays aligned for any number of factors.
    std::string ind = "  ", o = "0";
    // A single output needs no loop, so the literal 0 serves as its index in every later
    // statement.
    if (M < 2) {
      out << ind << "double[] alpha = PosteriorAlpha[0];\n";
    } else {
      out << ind << "for (int outputIndex = 0; outputIndex < " << M << "; ++ outputIndex) {\n";
      ind += "  ";
      out << ind << "double[] alpha = PosteriorAlpha[outputIndex];\n";
      o = "outputIndex";
    }
    // Each level gathers its terms over the factor's points and sums them in the library's
    // four lanes, as the library contracts the weights.
    std::string offset = "0";
    // Opens the loops from the last factor inwards to factor 1; factor 0 becomes the innermost dot
    // product. Each offset starts from the enclosing one and grows by the factor's stride. With 3,
    // 4 and 2 points the strides are 3 and 12, so i2 = 1 and i1 = 2 give offset 12 + 6 = 18, the
    // start of three consecutive weights. With one factor no loop is written and the offset stays
    // 0.
    for (std::size_t f = K - 1; f >= 1; --f) {
      out << ind << "double[] terms" << f << " = new double[" << s.counts[f] << "];\n";
      // The gradient terms gathered here come from the level below, hence the plan of f - 1: one
      // array for each input that level already has a derivative for.
      if (gradient)
        for (const auto& e : s.plans[f - 1])
          out << ind << "double[] gradTerms" << f << "_" << e.input << " = new double[" << s.counts[f] << "];\n";
      // A factor with a single point gets a plain block in place of a loop. It still declares the
      // index and offset under the same names, so the statements inside and the closing brace are
      // the same in both cases.
      if (s.counts[f] == 1)
        out << ind << "{\n"
            << ind << "  const int i" << f << " = 0;\n"
            << ind << "  int offset" << f << " = " << offset << ";\n";
      else
        out << ind
            << (classicFormat("for (int i%1% = 0, offset%1% = %2%; i%1% < %3%; ++ i%1%, offset%1% += %4%) {\n") % f %
                offset % s.counts[f] % s.strides[f])
                   .str();
      offset = "offset" + num(f);
      ind += "  ";
    }
    const std::string n0 = num(s.counts[0]);
    // Factor 0 runs fastest in the grid, so its weights lie side by side and one dot product
    // starting at the offset covers them.
    out << ind << "double accum1 = BLASX.laneDotAt(" << n0 << ", alpha, " << offset << ", " << cc(0) << ", 0);\n";
    if (gradient) {
      out << ind << "double[] grad1 = new double[" << s.widths[0] << "];\n";
      for (const auto& e : s.plans[0])
        out << ind << "grad1[" << e.input << "] = BLASX.laneDotAt(" << n0 << ", alpha, " << offset << ", " << ccg(0)
            << "[" << e.position << "], 0);\n";
    }
    // Closes the loops from the inside out. Inside loop f the finished sum of the level below is
    // stored as a term; after the brace the terms are contracted with the factor's cross
    // covariances into the next accum. The term arrays are declared before the loop so that they
    // are still visible here.
    for (std::size_t f = 1; f < K; ++f) {
      out << ind << "terms" << f << "[i" << f << "] = accum" << f << ";\n";
      if (gradient)
        for (const auto& e : s.plans[f - 1])
          out << ind << "gradTerms" << f << "_" << e.input << "[i" << f << "] = grad" << f << "[" << e.input << "];\n";
      ind.resize(ind.size() - 2);
      out << ind << "}\n";
      const std::string n = num(s.counts[f]), terms = "terms" + num(f);
      out << ind << "double accum" << f + 1 << " = BLASX.laneDot(" << n << ", " << terms << ", " << cc(f) << ");\n";
      if (gradient) {
        out << ind << "double[] grad" << f + 1 << " = new double[" << s.widths[f] << "];\n";
        // The product rule, one input at a time. A negative position marks an input of an earlier
        // factor: its gradient terms are contracted with the plain cross covariances. Otherwise
        // the input belongs to this factor, and the plain terms are contracted with its gradient
        // row.
        for (const auto& e : s.plans[f])
          out << ind << "grad" << f + 1 << "[" << e.input << "] = BLASX.laneDot(" << n << ", "
              << (e.position < 0 ? "gradTerms" + num(f) + "_" + num(e.input) + ", " + cc(f)
                                 : terms + ", " + ccg(f) + "[" + num(e.position) + "]")
              << ");\n";
      }
    }
    out << "\n";
    if (!gradient) {
      out << ind << "F[" << o << "] = accum" << K << ";\n";
    } else {
      const std::string row = D == 1 ? "dFdX[" + o + "]" : "dF" + o + "dX";
      // A caller may want gradients alone, so F is tested for null in this branch.
      out << ind << "if (F != null) {\n"
          << ind << "  F[" << o << "] = accum" << K << ";\n"
          << ind << "}\n"
          << ind << "\n"
          << ind << "if (dFdX[" << o << "] == null) {\n"
          << codegen::arrayInitializer(ind + "  dFdX[" + o + "] = new double[" + num(D) + "] ", ";\n", D,
                                       [&](int64_t i) { return "grad" + num(K) + "[" + num(i) + "]"; })
          << ind << "} else {\n";
      if (D != 1) out << ind << "  double[] " << row << " = dFdX[" << o << "];\n";
      for (int64_t i = 0; i < D; ++i) out << ind << "  " << row << "[" << i << "] = grad" << K << "[" << i << "];\n";
      out << ind << "}\n";
    }
    if (M >= 2) out << "  }\n";
  };

  model::codegen::CodeStream calc;
  prologue(calc, true);
  calc << "if (dFdX == null) {\n";
  contraction(calc, false);
  calc << "} else {\n";
  contraction(calc, true);
  calc << "}\n\nreturn true;\n";
  codegen::generateStandardMethod(codegen::StandardMethod::Calc, generator, calc.str());

  // CalcAE is written even when accuracy evaluation is off; its body then just reports false.
  if (!generator.isFeatureEnabled(G::kAccuracyEvaluation)) {
    codegen::generateStandardMethod(codegen::StandardMethod::CalcAE, generator, "return false;\n");
    return;
  }
  model::codegen::CodeStream ae;
  prologue(ae, false);
  const auto ef = [](std::size_t f) { return "EigenvectorsFactor" + num(f + 1); };
  const auto ev = [](std::size_t f) { return "EigenvaluesFactor" + num(f + 1); };
  const auto sic = [](std::size_t f) { return "semiInversedCovariance" + num(f + 1); };
  const auto sicg = [](std::size_t f) { return "semiInversedCovarianceGrad" + num(f + 1); };
  for (std::size_t f = 0; f < K; ++f)
    ae << generator.declare(ev(f), posterior.factorEigenvalues[f], G::Global, "", "")
       << generator.declare(ef(f), posterior.factorEigenvectors[f], G::Global, "", G::Full, "");
  for (std::size_t f = 0; f < K; ++f) ae << "double[] " << sic(f) << " = new double[" << s.counts[f] << "];\n";
  // Outputs with equal total noise share the same explained part, so these arrays have one entry
  // per noise group, not per output.
  ae << "double[] explainedCovariance = new double[" << Gs << "];\n"
     << "double[] inversedEigenvalues = new double[" << Gs << "];\n\n"
     << "/* calculate matrix-vector product between transposed matrix of learning sample covariances eigenvectors "
        "and test point cross covariances vector */\n";
  // As the library: each row's products in four lanes, the grid walked in its chunks (each
  // chunk's part explained and gradient on their own, then the parts' scaled norm and the
  // gradients' sum in order).
  const auto project = [&](const std::string& indent, std::size_t f, const std::string& from, const std::string& to) {
    // The rows of the eigenvector matrix are eigenvectors, so a row-by-row dot product rotates the
    // cross covariances into the factor's eigenbasis. There the covariance is diagonal and its
    // inverse becomes a division per grid point.
    ae << indent << "for (int pr = 0; pr < " << s.counts[f] << "; ++ pr) {\n"
       << indent << "  " << to << "[pr] = BLASX.laneDot(" << s.counts[f] << ", " << ef(f) << "[pr], " << from << ");\n"
       << indent << "}\n";
  };
  for (std::size_t f = 0; f < K; ++f) project("", f, cc(f), sic(f));
  // Rounds up, so a shorter last chunk still counts: 5 points in chunks of 2 give (5 + 1) / 2 = 3.
  const int64_t chunk = chunkLength(N), chunks = (N + chunk - 1) / chunk;
  if (chunks > 1)
    ae << codegen::jaggedArrayDeclaration(0, "explainedCovarianceChunks", static_cast<uint64_t>(Gs),
                                          static_cast<uint64_t>(chunks));
  ae << "\nif (dFdX != null) {\n";
  for (std::size_t f = 0; f < K; ++f)
    ae << codegen::jaggedArrayDeclaration(2, sicg(f), static_cast<uint64_t>(cartesianFactorInputs[f].size),
                                          static_cast<uint64_t>(s.counts[f]));
  ae << codegen::jaggedArrayDeclaration(2, "explainedCovarianceGrad", static_cast<uint64_t>(D),
                                        static_cast<uint64_t>(Gs));
  if (chunks > 1)
    ae << codegen::jaggedArrayDeclaration(2, "explainedCovarianceGradTotal", static_cast<uint64_t>(D),
                                          static_cast<uint64_t>(Gs));
  // With several groups the part of the derivative that does not depend on the noise is computed
  // once and kept here; a single group has it inlined.
  if (Gs >= 2) ae << "  double currentCovarianceDerivative;\n";
  ae << "\n  /* calculate matrix-matrix product between transposed matrix of learning sample covariances eigenvectors "
        "and test point cross covariances derivatives */\n";
  for (int64_t x = 0; x < D; ++x) {
    const std::size_t f = s.factorOf[static_cast<std::size_t>(x)];
    const std::string p = "[" + num(s.positionOf[static_cast<std::size_t>(x)]) + "]";
    project("  ", f, ccg(f) + p, sicg(f) + p);
  }
  ae << "\n  /* iterate over kroneker product */\n";
  // An eigenvalue of a Kronecker product is the product of one eigenvalue per factor, and the
  // rotated cross covariance multiplies in the same way, so both follow from the factor indices of
  // the grid point.
  const auto productLines = [&](const std::string& p, const std::string& i) {
    ae << p << "double semiInversedCovariance_" << i << " = " << s.product(i, sic) << ";\n"
       << p << "double covarianceEigenvalue_" << i << " = " << s.product(i, ev) << ";\n\n";
  };
  const auto groupLoop = [&](const std::string& indent, const std::string& statement) {
    loop(ae, "j", Gs, indent,
         [&](const std::string& p, const std::string& i) { ae << p << details::fillTemplate(statement, i) << "\n"; });
  };
  const auto chunkEnd = [&](const std::string& p, const std::string& i, bool gradient) {
    if (chunks < 2) return;
    // With 5 points and chunks of 2 the condition holds after points 1, 3 and 4, which fill slots
    // 0, 1 and 2. The second test catches a short last chunk. The running values are reset after
    // being stored, or they would count again in the next chunk.
    ae << p << "if ((" << i << " + 1) % " << chunk << " == 0 || " << i << " + 1 == " << N << ") {\n";
    groupLoop(p + "  ", "explainedCovarianceChunks[%1%][(" + i + ") / " + num(chunk) + "] = explainedCovariance[%1%];");
    groupLoop(p + "  ", "explainedCovariance[%1%] = 0.0;");
    if (gradient)
      for (int64_t x = 0; x < D; ++x) {
        groupLoop(p + "  ",
                  "explainedCovarianceGradTotal[" + num(x) + "][%1%] += explainedCovarianceGrad[" + num(x) + "][%1%];");
        groupLoop(p + "  ", "explainedCovarianceGrad[" + num(x) + "][%1%] = 0.0;");
      }
    ae << p << "}\n";
  };
  loop(ae, "k", N, "  ", [&](const std::string& p, const std::string& i) {
    productLines(p, i);
    for (int64_t g = 0; g < Gs; ++g)
      ae << p << "inversedEigenvalues[" << g << "] = 1.0 / (covarianceEigenvalue_" << i << " + "
         << fmt(s.groupNoise[static_cast<std::size_t>(g)]) << ");\n";
    ae << "\n";
    // Accumulates the root of the sum of s^2 / (lambda + d), where s is the rotated cross
    // covariance, lambda the eigenvalue and d the group's noise. Its square is the share of the
    // prior variance that the data explain.
    groupLoop(p, "explainedCovariance[%1%] = BLASX.Hypot(explainedCovariance[%1%], semiInversedCovariance_" + i +
                     " * Math.Sqrt(inversedEigenvalues[%1%]));");
    ae << "\n";
    // Adds s * ds / (lambda + d) for each input. Only the factor that owns the input depends on
    // it, so the derivative swaps that one factor of the product for its gradient. The 2 from
    // differentiating s^2 is applied later, with the output's variance.
    for (int64_t x = 0; x < D; ++x) {
      std::string d = "semiInversedCovariance_" + i + "*(" + s.product(i, sic, x, sicg) + ")";
      if (Gs >= 2) {
        ae << p << "currentCovarianceDerivative = " << d << ";\n";
        d = "currentCovarianceDerivative";
      }
      groupLoop(p, "explainedCovarianceGrad[" + num(x) + "][%1%] += inversedEigenvalues[%1%]*(" + d + ");");
    }
    chunkEnd(p, i, true);
  });
  ae << "\n  BLASX.initialize(" << D << ", dFdX, 0.0);\n";
  // The variance is sigma^2 (1 - explained^2 + d), so its derivative is -2 sigma^2 times the
  // accumulated sum. The sum is taken from the totals when the grid was walked in chunks, because
  // the running array has been reset by then.
  for (int64_t g = 0; g < Gs; ++g)
    for (int64_t a = 0; a < s.groups[static_cast<std::size_t>(g)].size; ++a) {
      const int64_t o = s.groups[static_cast<std::size_t>(g)][a];
      for (int64_t x = 0; x < D; ++x)
        ae << (classicFormat("  dFdX[%1%][%2%] = %3% * explainedCovarianceGrad%5%[%2%][%4%];\n") % o % x %
               fmt(-2.0 * s.variance[static_cast<std::size_t>(o)]) % g % (chunks > 1 ? "Total" : ""))
                  .str();
    }
  ae << "} else {\n";
  loop(ae, "k", N, "  ", [&](const std::string& p, const std::string& i) {
    productLines(p, i);
    for (int64_t g = 0; g < Gs; ++g)
      ae << p << "inversedEigenvalues[" << g << "] = 1.0 / (covarianceEigenvalue_" << i << " + "
         << fmt(s.groupNoise[static_cast<std::size_t>(g)]) << ");\n";
    groupLoop(p, "explainedCovariance[%1%] = BLASX.Hypot(explainedCovariance[%1%], semiInversedCovariance_" + i +
                     " * Math.Sqrt(inversedEigenvalues[%1%]));");
    chunkEnd(p, i, false);
  });
  ae << "}\n\n";
  // Each slot holds the root of a partial sum of squares, so the parts combine as a Euclidean
  // norm: 3 and 4 give 5, not 7.
  if (chunks > 1)
    groupLoop("", "explainedCovariance[%1%] = BLASX.dnrm2(" + num(chunks) + ", explainedCovarianceChunks[%1%]);");
  // The covariance of a point with itself is 1, hence the 1.0. Rounding can push the explained
  // part slightly above it; the maximum stops that from eating into the noise. This overwrites the
  // explained norm with the unscaled deviation, so it has to follow the last use of the norm.
  for (int64_t g = 0; g < Gs; ++g)
    ae << (classicFormat("explainedCovariance[%1%] = Math.Sqrt(Math.Max(0.0, 1.0 - explainedCovariance[%1%] * "
                         "explainedCovariance[%1%]) + %2%);\n") %
           g % fmt(s.groupNoise[static_cast<std::size_t>(g)]))
              .str();
  // The gradient scaling below divides by the deviations, so they need storage even when the
  // caller passes no F.
  ae << "\ndouble[] AE = (F != null) ? F : new double[" << M << "];\n";
  for (int64_t g = 0; g < Gs; ++g)
    for (int64_t a = 0; a < s.groups[static_cast<std::size_t>(g)].size; ++a) {
      const int64_t o = s.groups[static_cast<std::size_t>(g)][a];
      ae << "AE[" << o << "] = " << fmt(s.deviation[static_cast<std::size_t>(o)]) << " * explainedCovariance[" << g
         << "];\n";
    }
  // The variance's derivative divided by the deviation: twice the deviation's derivative.
  // The function's accuracy-estimate gradient transform, which every export of the
  // calculator goes through, applies the half (as for the plain GP's class).
  ae << "if (dFdX != null) {\n";
  // For a variance of 4 with derivative 6 the deviation is 2 and this leaves 3; the later half
  // gives 1.5, the derivative of the root. The loop must come after AE is filled.
  loop(ae, "i", M, "  ", [&](const std::string& p, const std::string& i) {
    ae << p << "BLASX.dscal(" << D << ", 1.0 / AE[" << i << "], dFdX[" << i << "]);\n";
  });
  // An infinite or NaN input gives NaN estimates: far from the data the cross covariances
  // vanish and would leave the prior's finite variance.
  ae << "}\n\nfor (int zj = 0; zj < " << D << "; ++ zj) {\n"
     << "  if (Double.IsNaN(X[zj]) || Double.IsInfinity(X[zj])) {\n"
     << "    BLASX.fill(AE, Double.NaN);\n"
     << "    BLASX.initialize(" << D << ", dFdX, Double.NaN);\n"
     << "    break;\n  }\n}\n\nreturn true;\n";
  codegen::generateStandardMethod(codegen::StandardMethod::CalcAE, generator, ae.str());
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
