// Source code of a discrete-classes function: every class model is written as a routine
// (a nested C# class) of its own, and the function's code selects the point's class by a
// binary search over the signatures and calls that class's code, or fills the outputs
// with NaN (C, Octave) or reports failure (C#).

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/Loops.h"
#include "tarn/codegen/ModelHash.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/common/input/DiscreteClassesFunction.h"
#include "tarn/common/input/ModelStackSupport.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
using DCF = DiscreteClassesFunction;

namespace {

// The C test that the point is less than signature row "found", from the last column back.
// A column holding NaN signatures sorts them after every number, as the table does.
std::string lessThanRow(const linalg::IndexVector& L, const linalg::Matrix& table, const std::string& S) {
  // The test of one column. A comparison with NaN is false in C, so without the isnan part a NaN
  // row would count as not greater than the point and would draw the search to the right, past the
  // number rows that could match.
  const auto less = [&](int64_t k) {
    bool nan = false;
    for (int64_t i = 0; i < table.rows; ++i) nan = nan || std::isnan(table(i, k));
    const std::string t = (model::codegen::classicFormat("X[incX*%1%] < %3%[found][%2%]") % L[k] % k % S).str();
    return nan ? (model::codegen::classicFormat("(%1% || isnan(%3%[found][%2%]))") % t % k % S).str() : t;
  };
  const int64_t nD = L.size;
  // Wraps the test of the last column in those of the earlier ones, so a later column decides only
  // where the earlier ones are equal. For inputs (1, 4) the text is (X[incX*1] == S[found][0]) ?
  // (X[incX*4] < S[found][1]) : (X[incX*1] < S[found][0]). At least one categorical input is
  // needed.
  std::string t = less(nD - 1);
  for (int64_t k = nD - 2; k >= 0; --k)
    t = (model::codegen::classicFormat("(X[incX*%1%] == %4%[found][%2%]) ? (%3%) : (%5%)") % L[k] % k % t % S % less(k))
            .str();
  return t;
}

// Ties a signature row to the name of its nested class, so that both move together when the rows
// are sorted again. The row points into signatures_ and is not owned.
struct ExportedClass {
  const double* row;
  std::string name;
};

}  // namespace

// Writes nested comparisons of D with rows [lo, hi) of Sig, halving the range at each level. The
// rows must be sorted in the order of BLASX.Compare. The text from call(c) must bring its own line
// end. Inner levels may reuse the variable code, because the outer tests on it are over by then.
void details::writeSignatureSearch(std::ostream& out, int64_t lo, int64_t hi, const std::string& indent,
                                   const std::function<std::string(int64_t)>& call) {
  if (lo == hi) return;
  // A single row needs only an equality test. This form does not use code, which exportModel
  // declares only for more than one class.
  if (hi == lo + 1) {
    out << indent << "if (BLASX.Compare(D, Sig[" << lo << "]) == 0) {\n"
        << indent << "  " << call(lo) << indent << "}\n";
    return;
  }
  // With two or more rows mid is above lo, so the left part is never empty. The right part, [mid +
  // 1, hi), is empty when hi - mid is 1.
  const int64_t mid = (lo + hi) / 2;
  const std::string deeper = indent + "  ";
  out << indent << "if ((code = BLASX.Compare(D, Sig[" << mid << "])) == 0) {\n" << indent << "  " << call(mid);
  // Three rows, one on each side of mid: both sides become single equality tests inside plain
  // branches.
  if (mid - lo == 1 && hi - mid == 2) {
    out << indent << "} else if (code < 0) { // D < Sig[" << mid << "]\n";
    writeSignatureSearch(out, lo, mid, deeper, call);
    out << indent << "} else { // D > Sig[" << mid << "]\n";
    writeSignatureSearch(out, mid + 1, hi, deeper, call);
  } else if (mid - lo == 1 && hi - mid == 1) {
    // Two rows: testing the sign first saves the second comparison when D is greater than
    // Sig[mid], where nothing is left to match.
    out << indent << "} else if (code < 0 && BLASX.Compare(D, Sig[" << lo << "]) == 0) {\n"
        << indent << "  " << call(lo);
  } else {
    out << indent << "} else if (code < 0) { // D < Sig[" << mid << "]\n";
    writeSignatureSearch(out, lo, mid, deeper, call);
    // At least two rows remain on the right, so they get a level of their own. With five rows mid
    // is 2 and rows 3 and 4 go there; with four rows only row 3 is left, which the next branch
    // handles.
    if (hi - mid > 2) {
      out << indent << "} else { // D > Sig[" << mid << "]\n";
      writeSignatureSearch(out, mid + 1, hi, deeper, call);
    } else if (hi - mid == 2) {
      out << indent << "} else if (BLASX.Compare(D, Sig[" << mid + 1 << "]) == 0) {\n"
          << indent << "  " << call(mid + 1);
    }
  }
  out << indent << "}\n";
}

std::string DCF::writeHRF(HRFWriter& writer) const {
  const int64_t X = sizeX(), F = sizeF(), nD = categorical_.size, nV = variable_.size, nC = signatures_.rows;
  writer.declareStandardArguments(X, F);
  // Names, class models and signature rows share one index: the row number found by the generated
  // code picks the routine directly.
  std::vector<std::string> names(models_.size());
  for (std::size_t c = 0; c < models_.size(); ++c)
    if (std::unique_ptr<HRFWriter> nested = writer.createNestedWriter(writer, ""))
      names[c] = models_[c]->writeHRF(*nested);
  writer.setFunctionDescription("Categoria selector");
  // The generated code has to refer to the table by the returned name S, not by the name asked for
  // here.
  const std::string S =
      writer.declareConstant("signature", signatures_, HRFWriter::kPooled | HRFWriter::kNoAlias, nullptr);
  if (mode_ != VariableInputsOnly && mode_ != AllInputs)
    QV_THROW(ex::NotImplementedException() << ex::ErrMessage("Invalid or unknown mode of operation!"));

  model::codegen::CodeStream body;
  // Octave code. ismember gives index 0 for a point without a match, so cell 1 holds the function
  // returning NaNs and class c sits in cell c + 2. The second signature row has index 2 and is
  // called as approximator{3}.
  if (writer.mode == 1) {
    body << "  approximator{1} = @(x)([";
    for (int64_t i = 0; i < F; ++i) body << "NaN;";
    body << "]);\n";
    for (std::size_t c = 0; c < names.size(); ++c) body << "  approximator{" << c + 2 << "} = @" << names[c] << ";\n";
    body << "  \n"
         << "  assert(size(input,1) == " << X << ");\n"
         << "  \n"
         << "  [dc_found, dc_idx] = ismember(input([";
    // Octave counts from 1, hence the + 1. Points are the columns of input, so the selected part
    // is transposed to compare points with table rows. A single column needs no "rows" option.
    for (int64_t k = 0; k < nD; ++k) body << categorical_[k] + 1 << ",";
    body << "],:)', " << S << (nD > 1 ? ", \"rows\"" : "") << ");\n"
         << "  \n"
         << "  output = zeros(" << F << ", size(input,2));\n\n"
         << "  for  i = 1 : size(input,2)\n"
         << "    output(:, i) = approximator{dc_idx(i)+1}(input(";
    if (mode_ == AllInputs) {
      body << ":";
    } else {
      body << "[";
      for (int64_t k = 0; k < nV; ++k) body << variable_[k] + 1 << ",";
      body << "]";
    }
    body << ",i), varargin{:});\n"
         << "  end\n";
  } else if (writer.isC99()) {
    namespace cg = codegen;
    using CCodeTemplates::IncrementalLoop;
    IncrementalLoop outputs("i", 0, F, 1, CCodeTemplates::LoopUnwindMode{});
    // Accuracy estimates may be offered although some class models have none. Only then does the
    // generated code carry the hasAE table and test it before a call.
    std::vector<int64_t> hasAE(models_.size());
    bool allAE = true;
    for (std::size_t c = 0; c < models_.size(); ++c) {
      hasAE[c] = dynamic_cast<const SomeFunctionWithErrorPrediction*>(models_[c].get()) ? 1 : 0;
      allAE = allAE && hasAE[c];
    }
    const bool offersAE = dynamic_cast<const SomeFunctionWithErrorPrediction*>(this) != nullptr;
    const bool guarded = offersAE && !allAE;
    body << "  static void (*approximators[" << nC << "])(const double*, int, double*, int, double*, int, "
         << CCodeTemplates::optionsPointerType << ") = {\n";
    for (int64_t c = 0; c < nC; ++c)
      body << "    " << (c ? "," : " ") << " " << names[static_cast<std::size_t>(c)] << " /* "
           << signatureToString(categorical_, signatures_.rowPtr(c)) << " */\n";
    // nextDF is the step in gradF from one output to the next and nextDX from one input to the
    // next. Derivative (i, j) is thus at i*ldGradF + j in one order and at i + j*ldGradF in the
    // other, and one text serves both.
    body << "    };\n"
         << "    \n"
         << "  const double nan = doubleQNAN();\n"
         << "  int left, right, found;\n"
         << "  const int nextDF = " << hrfOptionGuard(0) << "? ldGradF : 1;\n"
         << "  const int nextDX = " << hrfOptionGuard(0) << "? 1 : ldGradF;\n";
    if (!outputs.unwound()) body << "  int i;\n";
    // C has no arrays of length zero, so the buffer is left out when every input is categorical,
    // and the call below then passes 0.
    if (mode_ == VariableInputsOnly && nV > 0) body << "  double variableX[" << nV << "];\n";
    if (!offersAE && writer.mode != writer.nestedWriterMode()) body << writer.noAccuracyEstimateStub(X, F) << "\n";
    if (guarded) {
      linalg::IndexVector flags(static_cast<int64_t>(hasAE.size()));
      for (std::size_t c = 0; c < hasAE.size(); ++c) flags[static_cast<int64_t>(c)] = hasAE[c];
      writer.declareConstant("hasAE", flags, 0, 0);
    }
    // The search keeps the point below row right and not below row left, as far as those rows were
    // compared. It stops at the last row not greater than the point. For rows 1, 2, 2 and the
    // value 2, found goes 1, 2, 2 and ends on the later equal row.
    body << "  \n"
         << "  if (!F && !gradF) {\n"
         << "    /* quick return */\n"
         << "    return;\n"
         << "  }\n"
         << "  \n"
         << "  /* find categoria signature */\n"
         << "  for(left = 0, right = " << nC << "; (found = (left + right) / 2) > left;) {\n"
         << "    if (" << lessThanRow(categorical_, signatures_, S) << ") {\n"
         << "      right = found;\n"
         << "    } else {\n"
         << "      left = found;\n"
         << "    }\n"
         << "  }\n"
         << "  \n";
    // The search ends on some row for any point, so equality in every column must still be tested.
    // A NaN in the point fails it, as does a NaN in the row.
    std::string match;
    for (int64_t k = 0; k < nD; ++k)
      match += (k ? " && " : "") +
               (model::codegen::classicFormat("X[incX*%1%] == %3%[found][%2%]") % categorical_[k] % k % S).str();
    if (guarded) match += " && (!" + CCodeTemplates::optionsFlagCondition() + " || hasAE[found])";
    body << "  if (" << match << ") {\n";
    // The line is itself a format whose %1% becomes the output index. Callers that format it
    // beforehand write %%1%%, which their own pass turns into %1%.
    const auto gradientLoop = [&](const std::string& line) {
      auto scope = cg::openLoop(body, outputs, "      ");
      while (outputs.nextUnwoundIteration())
        body << outputs.indent << (model::codegen::classicFormat(line) % outputs.indexExpression()).str();
    };
    if (mode_ == VariableInputsOnly) {
      body << "    /* categoria's signature has found, now read variable input */\n";
      // The values are packed without gaps, so the class routine is called with increment 1
      // whatever incX is.
      for (int64_t k = 0; k < nV; ++k) body << "    variableX[" << k << "] = X[incX * " << variable_[k] << "];\n";
      body << "    \n"
           << "    (*approximators[found])(" << (nV > 0 ? "variableX" : "0")
           << ", 1, F, incF, gradF, ldGradF, options);\n"
           << "    \n"
           << "    if (gradF) {\n"
           << "      /* make gradient sparse */\n"
           << "      \n";
      // The class routine has left its derivatives in columns 0 to nV - 1. They move to their
      // input positions from the last one back, since variable_[k] is never below k. For variable
      // inputs (1, 2), column 1 goes to 2 and then 0 to 1; the other order would overwrite column
      // 1 before it is read.
      for (int64_t k = nV - 1; k >= 0; --k)
        if (variable_[k] != k)
          gradientLoop(
              (model::codegen::classicFormat("gradF[%%1%%*nextDF+%1%*nextDX] = gradF[%%1%%*nextDF+%2%*nextDX];\n") %
               variable_[k] % k)
                  .str());
    } else {
      body << "    /* categoria's signature has found */\n"
           << "    (*approximators[found])(X, incX, F, incF, gradF, ldGradF, options);\n"
           << "    \n"
           << "    if (gradF) {\n";
    }
    // This must follow the moves above, because until then a categorical column may still hold a
    // derivative by some variable input.
    for (int64_t k = 0; k < nD; ++k)
      gradientLoop((model::codegen::classicFormat("gradF[%%1%%*nextDF+%1%*nextDX] = nan;\n") % categorical_[k]).str());
    body << "    }\n"
         << "  } else {\n"
         << "    /* unknown signature detected "
         << (guarded ? " or AE requested while approximator found does not support it" : "")
         << "- fill output with NaNs */\n"
         << "    aux_fillnan(" << F << ", " << X << ", F, incF, gradF, nextDF, nextDX);\n"
         << "  }\n";
  } else {
    QV_THROW(ex::NotImplementedException());
  }
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

void DCF::exportModel(AlienCodeGenerator& generator) const {
  if (generator.language() != AlienCodeGenerator::kCSharp)
    QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model supports export to C# only."));
  const int64_t X = sizeX(), F = sizeF(), nD = categorical_.size, nV = variable_.size, nC = signatures_.rows;
  std::vector<ExportedClass> classes;
  for (int64_t c = 0; c < nC; ++c) {
    const SomeFunction& model = *models_[static_cast<std::size_t>(c)];
    // Every class model has to support the export; one that does not stops the whole export, even
    // after nested classes were written for earlier ones.
    const auto* alienable = dynamic_cast<const AlienableFunction*>(&model);
    if (!alienable)
      QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model does not support export to C#."));
    std::string name = "DiscreteModel" + std::to_string(c);
    // The serialized model serves as the key of the nested class. When no nested generator is
    // returned, nothing is written for this class here, but its name is still recorded for the
    // calls.
    const std::vector<unsigned char> key = codegen::serializeModel(model);
    if (AlienCodeGenerator* nested = generator.createSubgenerator(name, std::vector<char>(key.begin(), key.end())))
      alienable->exportModel(*nested);
    classes.push_back({signatures_.rowPtr(c), name});
  }
  // The classes in the order of the generated comparison.
  const auto nanFirst = [nD](const ExportedClass& a, const ExportedClass& b) {
    return details::nanFirstLess(a.row, 1, b.row, 1, nD);
  };
  // The table of this object has NaN last, so the rows are sorted anew for the generated
  // comparison. From here on an index means a place in classes, not in models_.
  std::stable_sort(classes.begin(), classes.end(), nanFirst);
  linalg::Matrix table(nC, nD);
  for (int64_t c = 0; c < nC; ++c)
    for (int64_t k = 0; k < nD; ++k) table(c, k) = classes[static_cast<std::size_t>(c)].row[k];

  // Both methods get the same body, except that each calls its own counterpart in the nested
  // classes.
  for (const codegen::StandardMethod method : {codegen::StandardMethod::Calc, codegen::StandardMethod::CalcAE}) {
    model::codegen::CodeStream body;
    body << generator.declare("Sig", table, AlienCodeGenerator::Member, "Known signatures", AlienCodeGenerator::Full,
                              "");
    body << "double[] D = new double[" << nD << "] { X[" << categorical_[0] << "]";
    for (int64_t k = 1; k < nD; ++k) body << ", X[" << categorical_[k] << "]";
    body << " };\n";
    if (mode_ == VariableInputsOnly) {
      // No variable input: an empty point for the class models.
      body << "double[] Z = new double[" << nV << "]";
      if (nV > 0) {
        body << " { X[" << variable_[0] << "]";
        for (int64_t k = 1; k < nV; ++k) body << ", X[" << variable_[k] << "]";
        body << " }";
      }
      // The rows of dFdZ start as null in C#; the class method called has to supply them before
      // the copy loop below reads dFdZ[i][k].
      body << ";\n"
           << "double[][] dFdZ = (dFdX == null) ? null : new double[" << F << "][];\n";
    }
    // Stays false when no signature matches or the class method fails, and both cases end in
    // return false before dFdX is touched.
    body << "bool res = false;\n";
    if (nC > 1) body << "int code;\n";
    body << "\n";
    const std::string arguments = mode_ == AllInputs ? "(X, F, dFdX);\n" : "(Z, F, dFdZ);\n";
    details::writeSignatureSearch(body, 0, nC, "", [&](int64_t c) {
      return "res = " + codegen::standardMethodName(method, classes[static_cast<std::size_t>(c)].name) + arguments;
    });
    body << "\n"
         << "if (!res) {\n"
         << "  return false;\n"
         << "}\n\n";
    codegen::CSIncrementalLoop loop("i", 0, F, 1, codegen::LoopUnwind::Auto);
    body << "if (dFdX != null) {\n";
    if (mode_ == AllInputs && nD > 1) body << "  double[] dFidX;\n";
    // The loop below overwrites only the variable columns, so the categorical ones keep this NaN.
    // In mode 1 the class model has filled whole rows and the loop sets the categorical entries
    // instead.
    if (mode_ == VariableInputsOnly) body << "  BLASX.initialize(" << X << ", dFdX, Double.NaN);\n  \n";
    {
      auto scope = codegen::openLoop(body, loop, "  ");
      while (loop.nextUnwoundIteration()) {
        const std::string i = loop.indexExpression();
        if (mode_ == AllInputs && nD == 1) {
          body << loop.indent << "dFdX[" << i << "][" << categorical_[0] << "] = Double.NaN;\n";
        } else if (mode_ == AllInputs) {
          body << loop.indent << "dFidX = dFdX[" << i << "];\n";
          for (int64_t k = 0; k < nD; ++k) body << loop.indent << "dFidX[" << categorical_[k] << "] = Double.NaN;\n";
        } else {
          for (int64_t k = 0; k < nV; ++k)
            body << loop.indent << "dFdX[" << i << "][" << variable_[k] << "] = dFdZ[" << i << "][" << k << "];\n";
        }
      }
    }
    body << "}\n"
         << "\n"
         << "return true;\n";
    codegen::generateStandardMethod(method, generator, body.str());
  }
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
