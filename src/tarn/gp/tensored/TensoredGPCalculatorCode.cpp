// The generated C99 and Octave routine of the tensored GP calculator. The Kronecker
// structure stays: one cross-covariance vector per factor, the posterior mean contracted
// factor by factor, and (C99) the error variance from the factors' eigen-decompositions,
// walked over the grid once per group of outputs with equal noise.

#include "tarn/codegen/CodeStream.h"
#include "tarn/gp/tensored/TensoredGPCalculator.h"

#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/Literals.h"
#include "tarn/codegen/Loops.h"
#include "tarn/gp/CovarianceCodeSupport.h"
#include "tarn/gp/CovarianceExpARDCalculator.h"
#include "tarn/gp/tensored/TensoredGPCodeSupport.h"
#include "tarn/ta/TensorGrid.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using linalg::Vector;
using model::codegen::classicFormat;

namespace details {

// Reads the grid layout from the calculator once, so that the code writers below share one set of
// strides, plans and noise groups. It needs a model with its factors and posterior settled, and
// each input owned by exactly one factor, since factorOf and positionOf are filled from the factor
// lists alone.
TensoredCodeShape::TensoredCodeShape(const TensoredGPCalculator& c) : sizeX(c.sizeX), sizeF(c.sizeF()) {
  const std::size_t K = c.cartesianFactors.size();
  factorOf.resize(static_cast<std::size_t>(sizeX));
  positionOf.resize(static_cast<std::size_t>(sizeX));
  for (std::size_t f = 0; f < K; ++f) {
    counts.push_back(c.cartesianFactors[f].rows);
    // The stride is taken before the grid size grows, so a factor steps over the product of the
    // earlier factors' counts. With gridSize starting at 1 and counts 3 and 4, the strides are 1
    // and 3 and the grid has 12 points.
    strides.push_back(gridSize);
    gridSize *= c.cartesianFactors[f].rows;
    const linalg::IndexVector& inputs = c.cartesianFactorInputs[f];
    for (int64_t j = 0; j < inputs.size; ++j) {
      factorOf[static_cast<std::size_t>(inputs[j])] = f;
      positionOf[static_cast<std::size_t>(inputs[j])] = j;
    }
  }
  // The plan of level f lists the inputs whose derivatives exist once factors 0 to f are
  // contracted. An input owned by factor f carries its position there, one owned by an earlier
  // factor carries -1. If factor 0 owns inputs 0 and 2 and factor 1 owns input 1, then plans[0] is
  // (0,0), (2,1) and plans[1] is (0,-1), (1,0), (2,-1).
  for (std::size_t f = 0; f < K; ++f) {
    std::vector<PlanEntry> plan;
    int64_t width = 0;
    for (int64_t x = 0; x < sizeX; ++x) {
      const std::size_t owner = factorOf[static_cast<std::size_t>(x)];
      if (owner > f) continue;
      plan.push_back({x, owner == f ? positionOf[static_cast<std::size_t>(x)] : -1});
      // Inputs are visited in ascending order, so the last assignment leaves one more than the
      // highest input in the plan. Gaps count too: inputs 0 and 2 give a width of 3.
      width = x + 1;
    }
    plans.push_back(plan);
    widths.push_back(width);
  }
  c.groupOutputsByNoise(groups);
  // Outputs share a group only when their total noise is equal, so the first member's noise stands
  // for the whole group.
  for (const linalg::IndexVector& g : groups) groupNoise.push_back(c.totalNoise(g[0]));
  for (int64_t o = 0; o < sizeF; ++o) {
    // The magnitude parameter is a logarithm of a standard deviation: exp of twice its value is
    // the variance, exp of the value itself the deviation. A parameter of 0 gives 1 for both.
    variance.push_back(std::exp(2.0 * c.parameters.covarianceMagnitude[o]));
    deviation.push_back(std::exp(c.parameters.covarianceMagnitude[o]));
  }
}

// Input -1 belongs to no factor, so the derivative argument is never called and the plain array
// merely fills its place.
std::string TensoredCodeShape::product(const std::string& index, const ArrayName& array) const {
  return product(index, array, -1, array);
}

// Writes the C expression for one element of the Kronecker product at a grid index. With input >=
// 0 the factor owning that input takes its element from the derivative array, at the input's row,
// and the other factors keep theirs; this is the product rule for a variable found in one factor
// alone.
std::string TensoredCodeShape::product(const std::string& index, const ArrayName& array, int64_t input,
                                       const ArrayName& derivative) const {
  // The grid iterator's order: the first factor's element times the product of the later
  // ones, v0*(v1*(v2*...)); the grid index runs with the first factor fastest.
  std::vector<std::string> elements;
  // The helper is called for its callback, which receives each factor number with the index text
  // within that factor. The text it builds itself is dropped, so the callback can return an empty
  // string and collect the elements instead.
  TA::kroneckerElementExpression(
      index,
      [&](std::size_t f, const std::string& i) {
        if (input >= 0 && factorOf[static_cast<std::size_t>(input)] == f)
          elements.push_back(derivative(f) + "[" + std::to_string(positionOf[static_cast<std::size_t>(input)]) + "][" +
                             i + "]");
        else
          elements.push_back(array(f) + "[" + i + "]");
        return std::string();
      },
      counts);
  // Without any element there is nothing to join, and the zero literal keeps the generated
  // expression valid.
  if (elements.empty()) return "0.";
  std::string text = elements.back();
  // Joins from the back, so the brackets nest to the right. For a, b, c the text goes from c to
  // b*c and then a*(b*c); the innermost pair gets no brackets. Changing the grouping would change
  // the rounding of the generated routine.
  for (std::size_t f = elements.size() - 1; f-- > 0;)
    text = elements[f] + "*" + (f + 2 == elements.size() ? text : "(" + text + ")");
  return text;
}

}  // namespace details

namespace {

using CLoop = CCodeTemplates::IncrementalLoop;
using Pass = std::function<void(const std::string& prefix, const std::string& index)>;

std::string num(int64_t v) { return std::to_string(v); }
std::string num(std::size_t v) { return std::to_string(v); }

// Writes the passes for indices 0 to end - 1, either as a real loop or unwound, as the loop
// template decides. The pass must therefore use the index text it is handed and not the variable's
// name.
void loop(std::ostream& out, const char* variable, int64_t end, const std::string& indent, const Pass& pass) {
  CLoop l(variable, 0, end, 1, CCodeTemplates::LoopUnwindMode{-1});
  details::writeLoop(out, l, indent, pass);
}

// Asks a template with the same bounds and unwind mode as loop() whether it remains a loop.
// Callers declare the C counter on this answer, so the two modes must stay equal or a generated
// loop could lack its counter.
bool staysLoop(int64_t end) { return !CLoop("x", 0, end, 1, CCodeTemplates::LoopUnwindMode{-1}).unwound(); }

// Every "%1%" of the text replaced by the index.
std::string at(const std::string& text, const std::string& index) { return details::fillTemplate(text, index); }

}  // namespace

// Writes the nested covariance functions and the constant tables first, because the body text is
// built from the names those calls return. The Octave branch then finishes on its own; the C99
// branch adds the mean, its gradient and, if wanted, the error variances.
std::string TensoredGPCalculator::writeHRF(HRFWriter& writer) const {
  validateModel();
  const details::TensoredCodeShape s(*this);
  const std::size_t K = cartesianFactors.size();
  const int64_t D = sizeX, M = sizeF(), N = s.gridSize, G = static_cast<int64_t>(s.groups.size());
  writer.declareStandardArguments(D, M);
  writer.setFunctionDescription("Tensored GP approximation");
  const bool C = writer.isC99();
  // The error estimate exists in C99 alone and is left out when flag 2 is set. The eigenvalue and
  // eigenvector tables, the error block and the test on the options argument all hang on this one
  // condition.
  const bool errors = C && !hasFlag(2);
  // Single precision touches the weights and the eigenvectors. The factor points and the
  // eigenvalues are declared without it and stay in double.
  const int single = hasFlag(1) ? HRFWriter::kSinglePrecision : 0;

  std::vector<std::string> covariance(K), factorNames(K), eigenvalueNames(K), eigenvectorNames(K);
  for (std::size_t f = 0; f < K; ++f) {
    const std::unique_ptr<CovarianceExpARDCalculator> kernel = createFactorCovariance(f);
    // Each factor has its own covariance over its own inputs, hence its own nested function. Names
    // count from 1, so factor 0 asks for covarianceFunction1, and the returned name is the one
    // used in calls.
    covariance[f] = writer.writeNestedFunction("covarianceFunction" + num(f + 1),
                                               [&](HRFWriter& w) { return kernel->writeHRF(w); });
  }
  const std::string routine = writer.functionName();
  for (std::size_t f = 0; f < K; ++f)
    factorNames[f] = writer.declareConstant((classicFormat("%1%_cartesianFactor%2%_") % routine % (f + 1)).str(),
                                            cartesianFactors[f], 6, nullptr);
  // These tables serve the error variance alone, so a routine without it does not carry them.
  if (errors)
    for (std::size_t f = 0; f < K; ++f) {
      eigenvalueNames[f] =
          writer.declareConstant((classicFormat("%1%_eigenvaluesFactor%2%_") % routine % (f + 1)).str(),
                                 posterior.factorEigenvalues[f], 6, nullptr);
      eigenvectorNames[f] =
          writer.declareConstant((classicFormat("%1%_eigenvectorsFactor%2%_") % routine % (f + 1)).str(),
                                 posterior.factorEigenvectors[f], 6 | single, nullptr);
    }
  const std::string alpha = writer.declareConstant("alpha", posterior.posteriorAlpha, 6 | single, nullptr);

  model::codegen::CodeStream body;
  if (writer.mode == 1) {
    // The Octave routine takes one point per input column and returns one output column for each.
    body << "  output = zeros(" << M << ", size(input,2));\n  \n  for i = 1:size(input,2)\n";
    for (std::size_t f = 0; f < K; ++f) {
      const linalg::IndexVector& inputs = cartesianFactorInputs[f];
      // Octave counts from 1, so each input number is raised by one. A factor with inputs 0 and 2
      // selects the rows [1,3], while a single input needs no brackets.
      std::string rows = num(inputs[0] + 1);
      if (inputs.size > 1) {
        rows = "[";
        for (int64_t j = 0; j < inputs.size; ++j) rows += (j ? "," : "") + num(inputs[j] + 1);
        rows += "]";
      }
      body << "    regressors_" << f + 1 << " = " << covariance[f] << "(" << factorNames[f] << "', input(" << rows
           << ",i));\n";
    }
    body << "    \n";
    // Each factor's contraction sums its products in the library's four lanes (whole
    // columns at a time, so that no matrix product chooses another order).
    int64_t R = M * N;
    for (std::size_t f = 0; f < K; ++f) {
      // R is the number of sums left after this factor. With 2 outputs and counts 3 and 4 it
      // starts at 24, becomes 8 after the first factor and 2 after the second, which is one value
      // per output.
      R /= s.counts[f];
      const int64_t n = s.counts[f], n4 = n - n % 4;
      const std::string target = f + 1 == K ? "output(:, i)" : "temp", r = "regressors_" + num(f + 1);
      // Reshape reads columns first, so the weights are transposed to let the grid index run
      // fastest, with the first factor fastest within it. The transpose after reshape puts this
      // factor's points in the columns and the remaining sums in the rows, ready for column-wise
      // products.
      body << "    terms = reshape(" << (f == 0 ? alpha + "'" : "temp") << ", " << n << ", " << R << ")';\n";
      int64_t next = 1;
      // Whole blocks of four columns go into the lanes and the rest is added one column at a time.
      // With n = 10 the lanes start from columns 1 to 4, take in 5 to 8, and the tail loop adds 9
      // and 10.
      if (n4 > 0) {
        body << "    lanes = terms(:, 1:4) .* " << r << "(1:4)';\n";
        if (n4 > 4)
          body << "    for j = 5:4:" << n4 << "\n      lanes = lanes + terms(:, j:j+3) .* " << r
               << "(j:j+3)';\n    end\n";
        body << "    " << target << " = ((lanes(:, 1) + lanes(:, 2)) + lanes(:, 3)) + lanes(:, 4);\n";
        next = n4 + 1;
      } else {
        // Fewer than four points fill no block, so the sum starts from the first column. With n =
        // 1 the next column is 2, past the end, and no tail loop is written.
        body << "    " << target << " = terms(:, 1) * " << r << "(1);\n";
        next = 2;
      }
      if (next <= n)
        body << "    for j = " << next << ":" << n << "\n      " << target << " = " << target << " + terms(:, j) * "
             << r << "(j);\n    end\n";
    }
    body << "  end\n";
    writer.setFunctionBody(body.str());
    return writer.finishFunction();
  }
  // The body below is C99 text, so a writer that is neither Octave nor C99 is refused before any
  // of it is built.
  if (!C) QV_THROW(ex::NotImplementedException());

  const auto cc = [](std::size_t f) { return "crossCovariance" + num(f + 1); };
  const auto ccg = [](std::size_t f) { return "crossCovarianceGrad" + num(f + 1); };
  // The counter k is declared at the top level if at least one factor's loop is kept as a loop;
  // when all of them are unwound no statement there would use it.
  const bool realFactorLoop = std::any_of(s.counts.begin(), s.counts.end(), [](int64_t n) { return staysLoop(n); });
  for (std::size_t f = 0; f < K; ++f) {
    body << details::declareDoubleArray("  ", cc(f), s.counts[f], std::numeric_limits<double>::quiet_NaN());
    // The gradient buffer is flat, with one stretch of the factor's point count for each of its
    // inputs. The derivative by the input at position p for point k lies at p * count + k.
    body << details::declareDoubleArray("  ", ccg(f), s.counts[f] * cartesianFactorInputs[f].size,
                                        std::numeric_limits<double>::quiet_NaN());
  }
  body << details::declareDoubleArray("  ", "testPoint", D, std::numeric_limits<double>::quiet_NaN());
  if (realFactorLoop) body << "  int k;\n";
  // The return comes before any covariance is calculated, and the later branches rely on it: once
  // gradF is known to be null, F cannot be null.
  body << "  \n  if(0 == gradF && 0 == F) {\n    /* quick return if possible */\n    return;\n  }\n  \n";
  if (!errors && writer.mode != writer.nestedWriterMode()) body << writer.noAccuracyEstimateStub(D, M) << "\n";
  body << "  /* calculate cross covariances between test point and cartesian factors of the learning dataset */\n  \n";
  for (std::size_t f = 0; f < K; ++f) {
    const linalg::IndexVector& inputs = cartesianFactorInputs[f];
    body << "  /* read test point for the factor #" << f + 1 << " */\n";
    // All factors share the one testPoint buffer, each packing its own inputs at the front. A
    // factor's covariance calls must therefore be written before the next factor's inputs are
    // read.
    for (int64_t j = 0; j < inputs.size; ++j) body << "  testPoint[" << j << "] = X[incX * " << inputs[j] << "];\n";
    body << "  \n  /* calculate cross covariances for the factor #" << f + 1 << " */\n";
    // The gradient pointer starts at the point's own index and the last argument is the step
    // between inputs. For 5 points, point 2 writes its second input's derivative to element 2 + 5
    // = 7. A null gradF passes a null pointer, so the same call serves both cases.
    const std::string statement = covariance[f] + "(testPoint, 1, " + factorNames[f] +
                                  "[%1%], 1, ((0 == gradF) ? 0 : (" + ccg(f) + "+%1%)), " + num(s.counts[f]) + ");";
    loop(body, "k", s.counts[f], "  ", [&](const std::string& prefix, const std::string& index) {
      body << prefix << cc(f) << "[" << index << "] = " << at(statement, index) << "\n";
    });
    body << "  \n";
  }

  // The posterior mean, and its gradient when given a gradient buffer, contracted factor
  // by factor as the library contracts them: each level's terms are gathered over the
  // factor's points and summed in the library's four lanes.
  const bool singleAlpha = hasFlag(1);
  const auto laneDot = [](int64_t n, const std::string& x, const std::string& xOffset, const std::string& y,
                          const std::string& yOffset) {
    return CCodeTemplates::orderedDotProduct(n, x, xOffset, "1", y, yOffset, "1", true);
  };
  // Writes one contraction of the weights for each output. Loops open from the last factor
  // inwards, the first factor is summed at the core, and each level closes by summing its gathered
  // terms. With gradient set, the derivatives travel through the same levels beside the value.
  const auto valueBlock = [&](bool gradient) {
    if (gradient)
      body << "      " << CCodeTemplates::declareInputGradientStride("incGradX", "ldGradF", "options") << "\n"
           << "      " << CCodeTemplates::declareOutputGradientStride("incGradF", "ldGradF", "options") << "\n";
    std::string o = "0", row = alpha + "[0]";
    // A single output needs no loop, but the opening brace is still written because the closing
    // one at the end is shared by both forms.
    if (M == 1) {
      body << "      {\n";
    } else {
      body << "      int outputIndex;\n      for (outputIndex = 0; outputIndex < " << M << "; ++ outputIndex) {\n";
      o = "outputIndex";
      row = alpha + "[outputIndex]";
    }
    // Level m takes its start from offset m+1, so the outermost level needs a constant to start
    // from. With one factor no loop is written and this line itself supplies the offset1 that the
    // core sum reads.
    body << "        const int offset" << K << " = 0;  /* just to make code generation easer */\n";
    std::string indent = "        ";
    for (std::size_t m = K - 1; m >= 1; --m) {
      // terms<m> holds accum<m> at each point of factor m; gradTerms<m>_<x> the derivatives.
      body << indent << "double terms" << m << "[" << s.counts[m] << "];\n";
      // The terms at level m come from the level inside it, so the buffers follow plans[m - 1]:
      // the inputs of the factors already summed when the value is stored.
      if (gradient)
        for (const auto& e : s.plans[m - 1])
          body << indent << "double gradTerms" << m << "_" << e.input << "[" << s.counts[m] << "];\n";
      // A factor with one point gets constants in place of a loop. The names i and offset stay the
      // same, so the code written inside does not need to know which form surrounds it.
      if (s.counts[m] == 1) {
        body << indent << "{\n"
             << indent << "  const int i" << m << " = 0;\n"
             << indent << "  const int offset" << m << " = offset" << m + 1 << ";\n";
      } else {
        body << indent << "int i" << m << ", offset" << m << ";\n"
             << indent
             << (classicFormat("for(i%1% = 0, offset%1% = offset%2%; i%1% < %3%; ++ i%1%, offset%1% += %4%) {\n") % m %
                 (m + 1) % s.counts[m] % s.strides[m])
                    .str();
      }
      indent += "  ";
    }
    const auto first = [&](const std::string& y, const std::string& yOffset) {
      // Single-precision weights go through the other dot product template; the later levels work
      // on double terms and use the lane sum in both cases.
      return singleAlpha ? CCodeTemplates::dotProduct(s.counts[0], row, "offset1", "1", y, yOffset, "1", true, false)
                         : laneDot(s.counts[0], row, "offset1", y, yOffset);
    };
    body << indent << "const double accum1 = " << first(cc(0), "") << ";\n";
    if (gradient)
      for (const auto& e : s.plans[0])
        body << indent << "const double grad1_" << e.input << " = " << first(ccg(0), num(e.position * s.counts[0]))
             << ";\n";
    // Each pass stores the inner result, closes the loop opened for factor m and sums over that
    // factor's points. The indent loses the two spaces its opening added, so openings and closings
    // must stay paired.
    for (std::size_t m = 1; m < K; ++m) {
      body << indent << "terms" << m << "[i" << m << "] = accum" << m << ";\n";
      if (gradient)
        for (const auto& e : s.plans[m - 1])
          body << indent << "gradTerms" << m << "_" << e.input << "[i" << m << "] = grad" << m << "_" << e.input
               << ";\n";
      indent.resize(indent.size() - 2);
      body << indent << "}\n";
      const std::string terms = "terms" + num(m);
      body << indent << "const double accum" << m + 1 << " = " << laneDot(s.counts[m], terms, "", cc(m), "") << ";\n";
      // An input of an earlier factor brings its own gathered derivatives, which are weighted by
      // this factor's plain cross covariances. An input of this factor does the reverse: the plain
      // terms are weighted by its derivative row. No other terms arise, as an input sits in one
      // factor.
      if (gradient)
        for (const auto& e : s.plans[m])
          body << indent << "const double grad" << m + 1 << "_" << e.input << " = "
               << (e.position < 0 ? laneDot(s.counts[m], "gradTerms" + num(m) + "_" + num(e.input), "", cc(m), "")
                                  : laneDot(s.counts[m], terms, "", ccg(m), num(e.position * s.counts[m])))
               << ";\n";
    }
    // This branch is entered on gradF alone, so F still has to be tested. The last plan covers the
    // inputs of all factors, which is why a grad value exists for each x written here.
    if (gradient) {
      body << "        if(0 != F) {\n          F[" << o << " * incF] = accum" << K << ";\n        }\n";
      for (int64_t x = 0; x < D; ++x)
        body << (classicFormat("        gradF[%1%*incGradF+%2%*incGradX] = grad%3%_%2%;\n") % o % x % K).str();
    } else {
      body << "        F[" << o << " * incF] = accum" << K << ";\n";
    }
    body << "      }\n";
  };

  // The error variances of the outputs, and their gradients when given a gradient buffer.
  const auto errorBlock = [&]() {
    const std::string I = "    ";
    const auto sic = [](std::size_t f) { return "semiInversedCovariance" + num(f + 1); };
    const auto sicg = [](std::size_t f) { return "semiInversedCovarianceGrad" + num(f + 1); };
    for (std::size_t f = 0; f < K; ++f)
      body << details::declareDoubleArray(I, sic(f), s.counts[f], std::numeric_limits<double>::quiet_NaN());
    // The explained part starts at zero because it is accumulated; the inverse eigenvalues are
    // overwritten at each grid point before they are read.
    body << details::declareDoubleArray(I, "explainedCovariance", G, 0.0)
         << details::declareDoubleArray(I, "inversedEigenvalues", G, std::numeric_limits<double>::quiet_NaN()) << I
         << "double currentCovarianceEigenvalue, currentSemiInversedCovariance;\n";
    // Both counters follow the same test as the loops they serve. The k declared here belongs to
    // the whole grid walk and hides the outer one within the block.
    if (staysLoop(G)) body << I << "int j;\n";
    if (staysLoop(N)) body << I << "int k;\n";
    body << I << CCodeTemplates::declareInputGradientStride("incGradX", "ldGradF", "options") << "\n"
         << I << CCodeTemplates::declareOutputGradientStride("incGradF", "ldGradF", "options") << "\n"
         << I << "\n"
         << I
         << "/* calculate matrix-vector product between transposed matrix of learning sample covariances "
            "eigenvectors and test point cross covariances vector */\n";
    // The projections are the library's matrix-vector products, each row's products in
    // four lanes; the grid is walked in the library's chunks, each chunk's part explained
    // and its gradient summed on their own, then the chunks' parts taken together by the
    // scaled norm and their gradients added in order.
    const bool singleVectors = hasFlag(1);
    const auto projection = [&](std::size_t f, const std::string& row, const std::string& y,
                                const std::string& yOffset) {
      return singleVectors ? CCodeTemplates::dotProduct(s.counts[f], row, "", "1", y, yOffset, "1", true, false)
                           : CCodeTemplates::orderedDotProduct(s.counts[f], row, "", "1", y, yOffset, "1", true);
    };
    // The chunk length comes from the function the library's own prediction uses, so both cut the
    // grid alike. For 100 points the length is 8, which makes 13 chunks with 4 points in the last;
    // 10 points stay in one chunk and need no chunk buffer.
    const int64_t chunk = chunkLength(N), chunks = (N + chunk - 1) / chunk;
    if (chunks > 1)
      body << CCodeTemplates::defineDoubleArray(I, "explainedCovarianceChunks", G, chunks,
                                                std::numeric_limits<double>::quiet_NaN());
    for (std::size_t f = 0; f < K; ++f)
      loop(body, "k", s.counts[f], I, [&](const std::string& prefix, const std::string& index) {
        body << prefix << sic(f) << "[" << index
             << "] = " << projection(f, eigenvectorNames[f] + "[" + index + "]", cc(f), "") << ";\n";
      });
    const auto productLines = [&](const std::string& prefix, const std::string& index) {
      // One grid point needs the product of the projections and the product of the eigenvalues at
      // the same index. Noise is left out of the eigenvalue, so one product serves all groups.
      body << prefix << "currentSemiInversedCovariance = " << s.product(index, sic) << ";\n"
           << prefix
           << "currentCovarianceEigenvalue = " << s.product(index, [&](std::size_t f) { return eigenvalueNames[f]; })
           << ";\n"
           << prefix << "\n";
    };
    const auto groupLoop = [&](const std::string& indent, const std::string& statement) {
      loop(body, "j", G, indent, [&](const std::string& prefix, const std::string& index) {
        body << prefix << at(statement, index) << "\n";
      });
    };
    // At the end of each chunk: its part explained stored and its gradient added.
    const auto chunkEnd = [&](const std::string& prefix, const std::string& index, bool gradient) {
      if (chunks < 2) return;
      body << prefix << "if ((" << index << " + 1) % " << chunk << " == 0 || " << index << " + 1 == " << N << ") {\n";
      groupLoop(prefix + "  ",
                "explainedCovarianceChunks[%1%][(" + index + ") / " + num(chunk) + "] = explainedCovariance[%1%];");
      // The sums are cleared so that the next chunk starts from zero; otherwise its part would
      // include the points already stored.
      groupLoop(prefix + "  ", "explainedCovariance[%1%] = 0.;");
      if (gradient)
        for (int64_t x = 0; x < D; ++x) {
          groupLoop(prefix + "  ", "explainedCovarianceGradTotal[" + num(x) + "][%1%] += explainedCovarianceGrad[" +
                                       num(x) + "][%1%];");
          groupLoop(prefix + "  ", "explainedCovarianceGrad[" + num(x) + "][%1%] = 0.;");
        }
      body << prefix << "}\n";
    };
    body << I << "\n" << I << "if (0 != gradF) {\n";
    const std::string J = I + "  ";
    for (std::size_t f = 0; f < K; ++f)
      body << CCodeTemplates::defineDoubleArray(J, sicg(f), cartesianFactorInputs[f].size, s.counts[f],
                                                std::numeric_limits<double>::quiet_NaN());
    body << CCodeTemplates::defineDoubleArray(J, "explainedCovarianceGrad", D, G, 0.0);
    if (chunks > 1) body << CCodeTemplates::defineDoubleArray(J, "explainedCovarianceGradTotal", D, G, 0.0);
    // With several groups the derivative product is the same for each, so it is kept in a variable
    // and calculated once per grid point. A single group has it written straight into the sum.
    if (G >= 2) body << J << "double currentCovarianceDerivative;\n";
    body << J << "\n"
         << J
         << "/* calculate matrix-matrix product between transposed matrix of learning sample covariances "
            "eigenvectors and test point cross covariances derivatives */\n";
    // Derivative rows are projected like the covariances themselves, one per input, and stored
    // under the input's position in its factor. The offset p * count picks that input's stretch of
    // the flat buffer.
    for (int64_t x = 0; x < D; ++x) {
      const std::size_t f = s.factorOf[static_cast<std::size_t>(x)];
      const int64_t p = s.positionOf[static_cast<std::size_t>(x)];
      loop(body, "k", s.counts[f], J, [&](const std::string& prefix, const std::string& index) {
        body << prefix << sicg(f) << "[" << p << "][" << index
             << "] = " << projection(f, eigenvectorNames[f] + "[" + index + "]", ccg(f), num(p * s.counts[f])) << ";\n";
      });
    }
    body << "\n" << J << "/* iterate over kroneker product */\n";
    loop(body, "k", N, J, [&](const std::string& prefix, const std::string& index) {
      productLines(prefix, index);
      // Written out group by group, because each group's noise goes into the text as its own
      // literal.
      for (int64_t g = 0; g < G; ++g)
        body << prefix << "inversedEigenvalues[" << g << "] = 1. / (currentCovarianceEigenvalue + "
             << CCodeTemplates::formatDouble(s.groupNoise[static_cast<std::size_t>(g)]) << ");\n";
      body << prefix << "\n" << prefix << "if (0 != F) {\n";
      // The running value is a root of a sum of squares: hypot adds the square of the projection
      // divided by eigenvalue plus noise without forming large squares. It must be squared before
      // it is taken from the prior.
      groupLoop(prefix + "  ",
                "explainedCovariance[%1%] = hypot(explainedCovariance[%1%], currentSemiInversedCovariance * "
                "sqrt(inversedEigenvalues[%1%]));");
      body << prefix << "}\n" << prefix << "\n";
      for (int64_t x = 0; x < D; ++x) {
        // The derivative of a square is twice the value times its derivative. The two is left out
        // here and enters with the final factor -2.
        std::string d = "currentSemiInversedCovariance*(" + s.product(index, sic, x, sicg) + ")";
        if (G >= 2) {
          body << prefix << "currentCovarianceDerivative = " << d << ";\n";
          d = "currentCovarianceDerivative";
        }
        groupLoop(prefix, "explainedCovarianceGrad[" + num(x) + "][%1%] += inversedEigenvalues[%1%]*(" + d + ");");
      }
      chunkEnd(prefix, index, true);
    });
    body << I << "\n";
    // Outputs of a group share the explained gradient and differ by their variance alone. With
    // several chunks the Total array is read, since the plain one is cleared at each chunk's end.
    for (int64_t g = 0; g < G; ++g)
      for (int64_t a = 0; a < s.groups[static_cast<std::size_t>(g)].size; ++a) {
        const int64_t o = s.groups[static_cast<std::size_t>(g)][a];
        for (int64_t x = 0; x < D; ++x)
          body << J
               << (classicFormat(
                       "gradF[%1%*incGradF+%2%*incGradX] = -2. * %3% * explainedCovarianceGrad%5%[%2%][%4%];\n") %
                   o % x % CCodeTemplates::formatDouble(s.variance[static_cast<std::size_t>(o)]) % g %
                   (chunks > 1 ? "Total" : ""))
                      .str();
      }
    body << I << "} else {\n";
    // This walk has no test on F: gradF is null here, and the quick return has already dealt with
    // both being null.
    loop(body, "k", N, J, [&](const std::string& prefix, const std::string& index) {
      productLines(prefix, index);
      for (int64_t g = 0; g < G; ++g)
        body << prefix << "inversedEigenvalues[" << g << "] = 1. / (currentCovarianceEigenvalue + "
             << CCodeTemplates::formatDouble(s.groupNoise[static_cast<std::size_t>(g)]) << ");\n";
      groupLoop(prefix,
                "explainedCovariance[%1%] = hypot(explainedCovariance[%1%], currentSemiInversedCovariance * "
                "sqrt(inversedEigenvalues[%1%]));");
      chunkEnd(prefix, index, false);
    });
    body << I << "}\n" << I << "\n" << I << "if (0 != F) {\n";
    // The norm of the chunk norms is the norm over the whole grid, so parts 3 and 4 give 5.
    if (chunks > 1)
      groupLoop(I + "  ",
                "explainedCovariance[%1%] = cblas_dnrm2(" + num(chunks) + ", explainedCovarianceChunks[%1%], 1);");
    for (int64_t g = 0; g < G; ++g) {
      // The stored root is squared and taken from 1, the prior in units of the output's variance.
      // A result rounded below zero becomes zero, while NaN fails the comparison and is kept. With
      // a root of 0.8, noise 0.01 and variance 4 the output is 4 * (0.36 + 0.01) = 1.48.
      body << I
           << (classicFormat(
                   "  if(0. > (explainedCovariance[%1%] = 1. - explainedCovariance[%1%]*explainedCovariance[%1%])) "
                   "{\n") %
               g)
                  .str()
           << I << "    explainedCovariance[" << g << "] = 0.;\n"
           << I << "  }\n";
      for (int64_t a = 0; a < s.groups[static_cast<std::size_t>(g)].size; ++a) {
        const int64_t o = s.groups[static_cast<std::size_t>(g)][a];
        body << I
             << (classicFormat("  F[%1%*incF]=%2%*(explainedCovariance[%4%]+%3%);\n") % o %
                 CCodeTemplates::formatDouble(s.variance[static_cast<std::size_t>(o)]) %
                 CCodeTemplates::formatDouble(s.groupNoise[static_cast<std::size_t>(g)]) % g)
                    .str();
      }
    }
    body << I << "}\n";
  };

  if (errors) {
    // An infinite or NaN input gives NaN estimates: far from the data the cross
    // covariances vanish and would leave the prior's finite variance.
    body << "  if(" << CCodeTemplates::optionsFlagCondition() << ") {\n    /* error prediction */\n"
         << "    if (!(";
    for (int64_t x = 0; x < D; ++x) body << (x ? " && " : "") << "isfinite(X[" << x << "*incX])";
    // With no inputs the condition would be empty, so a constant 1 keeps the generated test valid
    // and the fill is skipped.
    body << (D == 0 ? "1" : "") << ")) {\n"
         << "      " << CCodeTemplates::declareOutputGradientStride("nextDF", "ldGradF", "options") << "\n"
         << "      " << CCodeTemplates::declareInputGradientStride("nextDX", "ldGradF", "options") << "\n"
         << "      aux_fillnan(" << M << ", " << D << ", F, incF, gradF, nextDF, nextDX);\n"
         << "      return;\n    }\n";
    errorBlock();
    body << "  } else {\n";
  }
  // A gradient request takes the first block, which also writes F if it is given; the second block
  // is for the value alone.
  body << "    /* value prediction */\n    if(0 != gradF) {\n";
  valueBlock(true);
  body << "    } else if(0 != F) {\n";
  valueBlock(false);
  body << "    }\n";
  if (errors) body << "  }\n";
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
