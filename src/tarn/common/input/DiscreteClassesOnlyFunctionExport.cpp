// Source code of a table model over categorical inputs: a binary search over the stored
// signatures written out in the target language, the stored outputs of a match and NaN
// otherwise (C, Octave), or failure (C#).

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/Loops.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/common/input/DiscreteClassesOnlyFunction.h"
#include "tarn/common/input/ModelStackSupport.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <cmath>
#include <limits>
#include <numeric>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
using DCO = DiscreteClassesOnlyFunction;

// Writes the lookup as a function in the writer's language. Mode 1 leaves the search to ismember,
// and a C99 writer gets an explicit binary search. Any other mode is refused before anything is
// declared.
std::string DCO::writeHRF(HRFWriter& writer) const {
  const int64_t X = sizeX(), F = sizeF(), n = signatures_.rows;
  if (writer.mode != 1 && !writer.isC99()) QV_THROW(ex::NotImplementedException());
  writer.declareStandardArguments(X, F);
  writer.setFunctionDescription("Model based on the categorical input variables only");
  // Both bodies below refer to this constant by the literal name signature, while the value table
  // goes by whatever name declareConstant returns.
  writer.declareConstant("signature", signatures_, 0, nullptr);
  model::codegen::CodeStream body;
  if (writer.mode == 1) {
    // Row 0 of this copy stays NaN and the stored outputs move down by one. ismember reports index
    // 0 for an input it cannot find, so dc_idx + 1 selects that NaN row without a branch. An input
    // equal to the third signature gives dc_idx 3 and reads one-based row 4, which is values_ row
    // 2.
    linalg::Matrix table(n + 1, F, std::numeric_limits<double>::quiet_NaN());
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = 0; j < F; ++j) table(i + 1, j) = values_(i, j);
    const std::string V = writer.declareConstant("value", table, HRFWriter::kPooled | HRFWriter::kNoAlias, nullptr);
    body << "  assert(size(input,1) == " << X << ");\n"
         << "  \n"
         << "  [dc_found, dc_idx] = ismember(input', signature" << (X > 1 ? ", \"rows\"" : "") << ");\n"
         << "  output = " << V << "(dc_idx + 1,:)';\n";
  } else {
    const std::string V = writer.declareConstant("value", values_, HRFWriter::kPooled | HRFWriter::kNoAlias, nullptr);
    body << "  const double nan = doubleQNAN();";
    if (writer.mode != writer.nestedWriterMode()) body << writer.noAccuracyEstimateStub(X, F) << "\n";
    // A column holding NaN signatures sorts them after every number, as the table does.
    const auto before = [&](int64_t j) {
      // A comparison with NaN is false in C, so the plain test would send the search right of a
      // NaN signature, away from the numbers stored before it. The isnan term makes such a
      // signature count as greater than the input. It is added just for columns that hold a NaN.
      bool nan = false;
      for (int64_t i = 0; i < n; ++i) nan = nan || std::isnan(signatures_(i, j));
      const std::string t = (model::codegen::classicFormat("X[incX*%1%] < signature[found][%1%]") % j).str();
      return nan ? (model::codegen::classicFormat("(%1% || isnan(signature[found][%2%]))") % t % j).str() : t;
    };
    // The lexicographic test is nested from the last column outwards: a column decides unless it
    // is equal, and then the next one is asked. For two inputs it reads (X[0] == s[0]) ? (X[1] <
    // s[1]) : (X[0] < s[0]), with the strides left out.
    std::string less = before(X - 1);
    for (int64_t j = X - 2; j >= 0; --j)
      less = (model::codegen::classicFormat("(X[incX*%1%] == signature[found][%1%]) ? (%2%) : (%3%)") % j % less %
              before(j))
                 .str();
    CCodeTemplates::IncrementalLoop outputs("i", 0, F, 1, CCodeTemplates::LoopUnwindMode{});
    body << "  \n"
         << "  if (F) {\n";
    // The counter is declared only when the loop is not unrolled, since otherwise the generated C
    // would hold an unused variable.
    if (!outputs.unwound()) body << "    int i;\n";
    // A matching row, if there is one, stays inside [left, right). The loop ends when found equals
    // left, that is with one row remaining, so a single equality test afterwards settles the
    // lookup. This needs signatures sorted in the order of the generated test and at least one
    // row, because signature[found] is read even if the loop body never ran.
    body << "    int left, right, found;\n"
         << "    /* find categoria's signature */\n"
         << "    for(left = 0, right = " << n << "; (found = (left + right) / 2) > left;) {\n"
         << "      if (" << less << ") {\n"
         << "        right = found;\n"
         << "      } else {\n"
         << "        left = found;\n"
         << "      }\n"
         << "    }\n"
         << "    \n"
         << "    if (X[incX*0] == signature[found][0]";
    // Equality is tested column by column with ==, so a signature holding NaN is never matched,
    // not even by a NaN input.
    for (int64_t j = 1; j < X; ++j)
      body << (model::codegen::classicFormat(" && X[incX*%1%] == signature[found][%1%]") % j).str();
    body << ") {\n"
         << "      /* categoria has found - copy output values */\n";
    const auto loop = [&](const std::string& line) {
      auto scope = codegen::openLoop(body, outputs, "      ");
      while (outputs.nextUnwoundIteration())
        body << outputs.indent << (model::codegen::classicFormat(line) % outputs.indexExpression());
    };
    loop("F[%1%*incF] = " + V + "[found][%1%];\n");
    body << "    } else {\n"
         << "      /* invalid signature - fill output with NaNs */\n";
    loop("F[%1%*incF] = nan;\n");
    // The gradient is filled whether or not a signature matched, and even if F is null. The two
    // strides swap with the option guard: outputs are ldGradF apart and inputs 1 apart, or the
    // reverse.
    body << "    }\n"
         << "  }\n"
         << "  \n"
         << "  if (gradF) {\n"
         << "    /* gradient is always NaN in both, value prediction and error estimation modes */\n"
         << "    const int nextDF = " << hrfOptionGuard(0) << "? ldGradF : 1;\n"
         << "    const int nextDX = " << hrfOptionGuard(0) << "? 1 : ldGradF;\n"
         << "    aux_fillnan(" << F << ", " << X << ", 0, 0, gradF, nextDF, nextDX);\n"
         << "  }\n";
  }
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

void DCO::exportModel(AlienCodeGenerator& generator) const {
  if (generator.language() != AlienCodeGenerator::kCSharp)
    QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model supports export to C# only."));
  const int64_t X = sizeX(), F = sizeF(), n = signatures_.rows;
  // Rows in the order of the generated comparison.
  std::vector<int64_t> rows(static_cast<std::size_t>(n));
  std::iota(rows.begin(), rows.end(), 0);
  // Sorting row numbers instead of the matrix lets the same permutation be applied to signatures
  // and outputs below, which keeps each pair together. The generated search halves the range by
  // the sign of BLASX.Compare, so rows in another order could hide an existing match.
  std::stable_sort(rows.begin(), rows.end(), [&](int64_t a, int64_t b) {
    return details::nanFirstLess(signatures_.rowPtr(a), 1, signatures_.rowPtr(b), 1, X);
  });
  linalg::Matrix sig(n, X), val(n, F);
  for (int64_t i = 0; i < n; ++i) {
    const int64_t r = rows[static_cast<std::size_t>(i)];
    for (int64_t k = 0; k < X; ++k) sig(i, k) = signatures_(r, k);
    for (int64_t k = 0; k < F; ++k) val(i, k) = values_(r, k);
  }
  model::codegen::CodeStream body;
  // The candidates are rows l to r - 1. The midpoint m equals l only when a single row is left, so
  // a mismatch there ends the search. Otherwise row m is excluded on either side. A match fills
  // the gradient with NaN before looking at F, so a caller may pass a null F, and a miss returns
  // false without writing any output.
  body << generator.declare("Sig", sig, AlienCodeGenerator::Member, "Known signatures", AlienCodeGenerator::Full, "")
       << generator.declare("Val", val, AlienCodeGenerator::Member, "Known values", AlienCodeGenerator::Full, "")
       << "for (int l = 0, r = " << n << "; l < r;) {\n"
       << "  int m = (l + r) / 2;\n"
       << "  int code = BLASX.Compare(X, Sig[m]);\n"
       << "\n"
       << "  if (code == 0) {\n"
       << "    BLASX.initialize(" << X << ", dFdX, Double.NaN);\n"
       << "\n"
       << "    if (F != null) {\n";
  if (F == 1) {
    body << "      F[0] = Val[m][0];\n";
  } else {
    body << "      double[] Res = Val[m];\n";
    codegen::CSIncrementalLoop loop("i", 0, F, 1, codegen::LoopUnwind::Auto);
    auto scope = codegen::openLoop(body, loop, "      ");
    while (loop.nextUnwoundIteration())
      body << loop.indent << "F[" << loop.indexExpression() << "] = Res[" << loop.indexExpression() << "];\n";
  }
  body << "    }\n"
       << "\n"
       << "    return true;\n"
       << "  } else if (m == l) {\n"
       << "    break;\n"
       << "  } else if (code < 0) {\n"
       << "    r = m;\n"
       << "  } else {\n"
       << "    l = m + 1;\n"
       << "  }\n"
       << "}\n"
       << "\n"
       << "return false;\n";
  // Calc gets the search, while CalcAE is generated as a body that just returns false.
  codegen::generateStandardMethod(codegen::StandardMethod::Calc, generator, body.str());
  codegen::generateStandardMethod(codegen::StandardMethod::CalcAE, generator, "return false;\n");
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
