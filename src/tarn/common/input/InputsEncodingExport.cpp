// Source code of an inputs-encoding wrapper: each categorical set looks the raw point up
// in its table by a bisection over the rows, the inner model's routine runs at the encoded
// point, and the derivatives come back to the raw inputs (NaN for categorical ones). An
// unknown category fails the call (C#) or gives NaN (C, Octave). Rows holding NaN values
// are matched by NaN tests.

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/Loops.h"
#include "tarn/codegen/ModelHash.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/common/input/InputsEncodingWrapper.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
using Set = InputsEncodingWrapper::InputsEncodingParameters;

namespace {

// A set's lookup tables: the raw values of its rows in the search order and their codes
// (dummy codes one-hot).
struct Tables {
  // Writes source text that encodes a raw point, calls the inner model's generated routine and
  // spreads its gradient over the raw inputs. tablesOf splits a set into raw rows and code rows,
  // and searchText writes the search over the raw rows with tests from Comparisons. writeHRF and
  // exportModel both walk parameters_ in order with a running position, which fixes where every
  // code lands in the encoded point. In the generated C and C# code the flag validInput ties the
  // sets together: after one failed lookup, later searches and the inner call are skipped.
  linalg::Matrix in, out;
  // Chooses between the plain and the longer NaN-aware tests, so tables without NaN get the
  // shorter text.
  bool nanValues = false;
};

Tables tablesOf(const Set& given) {
  // The generated bisection depends on the row order of the prepared form, so the rows are copied
  // below without reordering.
  const Set set = given.prepareForLookup();
  const int64_t n = set.variables.size, w = set.encodedWidth(), rows = set.mapping.rows;
  Tables t;
  t.in = linalg::Matrix(rows, n);
  t.out = linalg::Matrix(rows, w, 0.0);
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t k = 0; k < n; ++k) {
      t.in(r, k) = set.mapping(r, k);
      t.nanValues |= std::isnan(set.mapping(r, k));
    }
    if (set.type == Encoding::Dummy) {
      const double p = set.mapping(r, n);
      // A category with a negative position keeps its row of zeros. With w = 3, p = 1 gives 0, 1,
      // 0.
      if (p >= 0.0) t.out(r, static_cast<int64_t>(p)) = 1.0;
    } else {
      for (int64_t k = 0; k < w; ++k) t.out(r, k) = set.mapping(r, n + k);
    }
  }
  return t;
}

// The comparisons of the generated search, raw value x (x[%1%] text given) against the
// table entry e: exact, NaN after every number and equal to NaN when the table holds NaN.
struct Comparisons {
  std::string isNaN;  // "isnan" or "Double.IsNaN"
  bool nanAware;
  std::string less(const std::string& x, const std::string& e) const {
    // A NaN input needs no special test here: x < e is false for every row, the search ends at the
    // last one, and the equality test then rejects it.
    if (!nanAware) return x + " < " + e;
    // A number sorts before a NaN entry, while a NaN input is below nothing. The bisection
    // therefore moves a NaN input towards the end of the table, where the NaN rows stand.
    return "(" + x + " < " + e + " || (" + isNaN + "(" + e + ") && !" + isNaN + "(" + x + ")))";
  }
  std::string equal(const std::string& x, const std::string& e) const {
    if (!nanAware) return x + " == " + e;
    return "(" + x + " == " + e + " || (" + isNaN + "(" + x + ") && " + isNaN + "(" + e + ")))";
  }
};

// The bisection over the rows of table (the raw-value table's name) and the test of the
// row found, for the raw inputs x(j) of the set's variables; indent before each line.
std::string searchText(const Set& set, const std::string& table, int64_t rows, const Comparisons& cmp,
                       const std::function<std::string(int64_t)>& x, const std::string& indent) {
  // There must be at least one variable, since the comparison starts from entry n - 1.
  const int64_t n = set.variables.size;
  const auto entry = [&](int64_t p) { return table + "[found][" + std::to_string(p) + "]"; };
  // The text grows from the last variable outwards, which makes the first variable the leading
  // sort key. For two variables it reads (x0 == e0) ? (x1 < e1) : (x0 < e0), and the prepared rows
  // must follow that same order.
  std::string less = cmp.less(x(set.variables[n - 1]), entry(n - 1));
  for (int64_t p = n - 2; p >= 0; --p)
    less = "(" + cmp.equal(x(set.variables[p]), entry(p)) + ") ? (" + less + ") : (" +
           cmp.less(x(set.variables[p]), entry(p)) + ")";
  model::codegen::CodeStream out;
  // The loop keeps the candidate in [left, right) and stops when the midpoint equals left, so
  // found ends on the last row not above the point, or on row 0. With 4 rows and a point equal to
  // row 3, found goes 2, 3, 3 and stops. When validInput is already false, found is not assigned
  // at all.
  out << indent << "for(left = 0, right = " << rows << "; validInput && (found = (left + right) / 2) > left;) {\n"
      << indent << "  if (" << less << ") {\n"
      << indent << "    right = found;\n"
      << indent << "  } else {\n"
      << indent << "    left = found;\n"
      << indent << "  }\n"
      << indent << "}\n"
      << indent << "if (validInput";
  // validInput is tested first, so that the table is not read with a stale found after an earlier
  // failure. Equality is needed because the bisection ends on some row even for an unknown
  // category.
  for (int64_t p = 0; p < n; ++p) out << " && " << cmp.equal(x(set.variables[p]), entry(p));
  out << ") {\n";
  // The text ends inside an open if block. The caller must add the assignments of the codes, the
  // else branch and the closing brace.
  return out.str();
}

}  // namespace

std::string InputsEncodingWrapper::writeHRF(HRFWriter& writer) const {
  // Without sets there is nothing to encode, and the inner model is written directly with no
  // wrapper around it.
  if (parameters_.empty()) return inner_->writeHRF(writer);
  const int64_t SX = inputCount_, SF = sizeF(), NX = inner_->sizeX();
  writer.declareStandardArguments(SX, SF);
  writer.setFunctionDescription("Categorical inputs encoder");
  std::string inner;
  // The inner function is written before this body because its returned name is needed for the
  // call. Without a nested writer the name stays empty.
  if (std::unique_ptr<HRFWriter> nested = writer.createNestedWriter(writer, "")) inner = inner_->writeHRF(*nested);
  std::vector<Tables> tables(parameters_.size());
  std::vector<std::string> inName(parameters_.size()), outName(parameters_.size());
  bool anyTable = false;
  for (std::size_t k = 0; k < parameters_.size(); ++k) {
    // Sets that pass through keep empty entries, so the vectors and the constant names stay
    // aligned with the set index: if set 0 passes through, the next table is still mappingIn1.
    if (parameters_[k].passesThrough()) continue;
    tables[k] = tablesOf(parameters_[k]);
    inName[k] = writer.declareConstant("mappingIn" + std::to_string(k), tables[k].in, 0, nullptr);
    outName[k] = writer.declareConstant("mappingOut" + std::to_string(k), tables[k].out, 0, nullptr);
    anyTable = true;
  }
  const auto indices = [](const Set& set) {
    std::string text;
    // Octave counts from 1 and accepts a trailing comma inside brackets, so variables 0 and 2 give
    // "1,3,".
    for (int64_t j = 0; j < set.variables.size; ++j) text += std::to_string(set.variables[j] + 1) + ",";
    return text;
  };
  model::codegen::CodeStream body;
  if (writer.mode == 1) {
    body << "  assert(size(input,1) == " << SX << ");\n"
         << "  encodedInput = zeros(" << NX << ", size(input,2));\n"
         << "\n"
         << "  \n";
    // Points are columns in the Octave code, and h counts the encoded rows already filled. After a
    // set of 2 passed inputs, a set of width 3 fills rows 3:5.
    int64_t h = 0;
    for (std::size_t k = 0; k < parameters_.size(); ++k) {
      const Set& set = parameters_[k];
      const int64_t n = set.variables.size, w = widths_[k];
      if (set.passesThrough()) {
        body << "  encodedInput(" << h + 1 << ":" << h + n << ",:) = input([" << indices(set) << "],:);\n";
        h += n;
        continue;
      }
      const std::string rows = std::to_string(h + 1) + ":" + std::to_string(h + w);
      if (tables[k].nanValues) {
        // ismember never matches NaN: each point is compared with every row.
        body << "  for idx = 1:size(input,2)\n"
             << "    value = input([" << indices(set) << "],idx)';\n"
             << "    found = find(all((" << inName[k] << " == value) | (isnan(" << inName[k]
             << ") & isnan(value)), 2), 1);\n"
             << "    if isempty(found)\n"
             << "      encodedInput(" << rows << ",idx) = nan;\n"
             << "    else\n"
             << "      encodedInput(" << rows << ",idx) = " << outName[k] << "(found,:)';\n"
             << "    end\n"
             << "  end\n";
      } else {
        // Points are transposed into rows to match the table. With several variables "rows" is
        // required, otherwise ismember would look up single elements. idx is 0 for points not
        // found, which is no valid index, hence idx(found).
        body << "  [found, idx] = ismember(input([" << indices(set) << "],:)', " << inName[k]
             << (n >= 2 ? ", \"rows\"" : "") << ");\n"
             << "  encodedInput(" << rows << ",found) = " << outName[k] << "(idx(found),:)';\n"
             << "  encodedInput(" << rows << ",~found) = nan;\n";
      }
      body << "  \n";
      h += w;
    }
    // Points with an unknown category are still passed on, as columns holding NaN in the rows of
    // that set.
    body << "  output = " << inner << "(encodedInput, varargin{:});\n";
  } else if (writer.isC99()) {
    CCodeTemplates::IncrementalLoop outputs("i", 0, SF, 1, CCodeTemplates::LoopUnwindMode{-1});
    const std::string G = hrfOptionGuard(0);
    body << "    \n";
    // nan, the search variables and i are declared only when the text below uses them.
    if (categorical_.size > 0) body << "  const double nan = doubleQNAN();\n";
    if (anyTable) body << "  int left, right, found;\n";
    // The gradient has two layouts: under the guard, outputs lie ldGradF apart and inputs are
    // adjacent; otherwise the two strides change places.
    body << "  const int nextDF = " << G << "? ldGradF : 1;\n"
         << "  const int nextDX = " << G << "? 1 : ldGradF;\n";
    if (!outputs.unwound()) body << "  int i;\n";
    // C does not allow arrays of length zero, so each buffer has at least one element.
    body << "  double encodedX[" << std::max<int64_t>(NX, 1) << "];\n"
         << "  double encodedGradF[" << std::max<int64_t>(SF * NX, 1) << "];\n"
         << "  struct QVCalculationOptions innerOptions;\n"
         << CCodeTemplates::OptionsFieldExpression("  ", "innerOptions.", "options")
                .set(1, CCodeTemplates::optionsFlagCondition())
                .set(0, "1")
                .str()
         << "  int validInput = 1;\n";
    if (!dynamic_cast<const SomeFunctionWithErrorPrediction*>(this) && writer.mode == 2)
      body << writer.noAccuracyEstimateStub(SX, SF) << "\n";
    body << "  if (!F && !gradF) {\n"
         << "    /* quick return */\n"
         << "    return;\n"
         << "  }\n"
         << "\n";
    // c runs on across the sets, so the encoded values must be written in the order in which the
    // inner model takes its inputs.
    int64_t c = 0;
    const Comparisons plainCmp{"isnan", false}, nanCmp{"isnan", true};
    for (std::size_t k = 0; k < parameters_.size(); ++k) {
      const Set& set = parameters_[k];
      if (set.passesThrough()) {
        for (int64_t j = 0; j < set.variables.size; ++j)
          body << "  encodedX[" << c++ << "] = X[incX*" << set.variables[j] << "];\n";
        continue;
      }
      body << "  /* find value for " << Encoding::typeName(set.type) << " encoding */\n"
           << searchText(
                  set, inName[k], tables[k].in.rows, tables[k].nanValues ? nanCmp : plainCmp,
                  [](int64_t v) { return "X[incX*" + std::to_string(v) + "]"; }, "  ");
      for (int64_t p = 0; p < tables[k].out.cols; ++p)
        body << "    encodedX[" << c++ << "] = " << outName[k] << "[found][" << p << "];\n";
      // The codes of this set stay unset in this branch, so encodedX must not reach the inner
      // routine; the test of validInput below prevents that.
      body << "  } else {\n"
           << "    validInput = 0;\n"
           << "  }\n"
           << "  \n";
    }
    // The encoded point is contiguous, hence stride 1 and leading dimension NX. A null gradient
    // pointer is handed on as null, so the inner routine is not asked for derivatives the caller
    // does not want.
    body << "  if (validInput) {\n"
         << "    " << inner << "(encodedX, 1, F, incF, ((0 != gradF) ? encodedGradF : 0), " << NX
         << ", &innerOptions);\n"
         << "    if (gradF) {\n";
    {
      auto scope = codegen::openLoop(body, outputs, "      ");
      while (outputs.nextUnwoundIteration()) {
        const std::string i = outputs.indexExpression();
        for (int64_t j = 0; j < categorical_.size; ++j)
          body << outputs.indent << "gradF[" << i << "*nextDF+" << categorical_[j] << "*nextDX] = nan;\n";
        // Each pair holds a raw column and its encoded column. With NX = 4, output 1 and the pair
        // (0, 3), the value comes from encodedGradF[7]. Together with categorical_ the pairs must
        // cover all raw inputs, or some entries of gradF would stay unwritten.
        for (const auto& column : plainColumn_)
          body << outputs.indent << "gradF[" << i << "*nextDF+" << column.first << "*nextDX] = encodedGradF[" << i
               << "*" << NX << "+" << column.second << "];\n";
      }
    }
    // The strides given to aux_fillnan repeat the choice made for nextDF and nextDX, so the NaN
    // values follow the caller's layout.
    body << "    }\n"
         << "  } else if (" << G << ") {\n"
         << "    aux_fillnan(" << SF << ", " << SX << ", F, incF, gradF, ldGradF, 1);\n"
         << "  } else {\n"
         << "    aux_fillnan(" << SF << ", " << SX << ", F, incF, gradF, 1, ldGradF);\n"
         << "  }\n";
  } else {
    QV_THROW(ex::NotImplementedException());
  }
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

void InputsEncodingWrapper::exportModel(AlienCodeGenerator& generator) const {
  if (generator.language() != AlienCodeGenerator::kCSharp)
    QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model supports export to C# only."));
  const auto* alienable = dynamic_cast<const AlienableFunction*>(inner_.get());
  if (!alienable) QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model does not support export to C#."));
  std::string innerClass = "EncodedInputsModel";
  const std::vector<unsigned char> key = codegen::serializeModel(*inner_);
  // The serialized inner model serves as the key for the nested class. A null result means that
  // nothing is exported here, yet the calls below still use the name in innerClass.
  if (AlienCodeGenerator* nested = generator.createSubgenerator(innerClass, std::vector<char>(key.begin(), key.end())))
    alienable->exportModel(*nested);
  const int64_t SX = inputCount_, SF = sizeF(), NX = inner_->sizeX();
  std::vector<Tables> tables(parameters_.size());
  for (std::size_t k = 0; k < parameters_.size(); ++k)
    if (!parameters_[k].passesThrough()) tables[k] = tablesOf(parameters_[k]);
  const bool anyTable =
      std::any_of(parameters_.begin(), parameters_.end(), [](const Set& s) { return !s.passesThrough(); });
  const Comparisons plainCmp{"Double.IsNaN", false}, nanCmp{"Double.IsNaN", true};
  // Both methods get the same encoding and gradient code; they differ in the inner method they
  // call.
  for (const codegen::StandardMethod kind : {codegen::StandardMethod::Calc, codegen::StandardMethod::CalcAE}) {
    model::codegen::CodeStream body;
    // found needs a starting value because the loop assigns it only after testing validInput, and
    // C# rejects reading a variable that may be unassigned.
    if (anyTable) body << "int left, right, found = 0;\n";
    body << "bool validInput = true;\n"
         << "double[] encodedX = new double[" << NX << "];\n"
         << "double[][] dFdXe = null;\n"
         << "if(dFdX != null) {\n"
         << "  dFdXe = new double[" << SF << "][];\n"
         << "  BLASX.initialize(" << NX << ", dFdXe, 0.0);\n"
         << "}\n";
    int64_t c = 0;
    for (std::size_t k = 0; k < parameters_.size(); ++k) {
      const Set& set = parameters_[k];
      if (set.passesThrough()) {
        for (int64_t j = 0; j < set.variables.size; ++j)
          body << "encodedX[" << c++ << "] = X[" << set.variables[j] << "];\n";
        continue;
      }
      const std::string in = "mappingIn" + std::to_string(k), out = "mappingOut" + std::to_string(k);
      body << "\n"
           << "/* find value for " << Encoding::typeName(set.type) << " encoding */\n"
           << generator.declare(in, tables[k].in, AlienCodeGenerator::Member, "", AlienCodeGenerator::Full, "")
           << generator.declare(out, tables[k].out, AlienCodeGenerator::Member, "", AlienCodeGenerator::Full, "")
           << searchText(
                  set, in, tables[k].in.rows, tables[k].nanValues ? nanCmp : plainCmp,
                  [](int64_t v) { return "X[" + std::to_string(v) + "]"; }, "");
      // These lines fill the if block left open by searchText, and the text after them closes it.
      for (int64_t p = 0; p < tables[k].out.cols; ++p)
        body << "  encodedX[" << c++ << "] = " << out << "[found][" << p << "];\n";
      body << "} else {\n"
           << "  validInput = false;\n"
           << "}\n";
    }
    // The || skips the inner method after a failed lookup. Either failure returns false before
    // dFdX is touched.
    body << "\n"
         << "if (!validInput || !" << codegen::standardMethodName(kind, innerClass) << "(encodedX, F, dFdXe)) {\n"
         << "  return false;\n"
         << "}\n"
         << "\n"
         << "if (dFdX != null) {\n";
    {
      codegen::CSIncrementalLoop loop("i", 0, SF, 1, codegen::LoopUnwind::Auto);
      auto scope = codegen::openLoop(body, loop, "  ");
      while (loop.nextUnwoundIteration()) {
        const std::string i = loop.indexExpression();
        // The rows are allocated here, so the caller has to supply only the outer array, with room
        // for all SF outputs.
        body << loop.indent << "dFdX[" << i << "] = new double[" << SX << "];\n";
        for (int64_t j = 0; j < categorical_.size; ++j)
          body << loop.indent << "dFdX[" << i << "][" << categorical_[j] << "] = Double.NaN;\n";
        // Columns are copied by pair, raw column first: (2, 5) gives dFdX[i][2] = dFdXe[i][5].
        for (const auto& column : plainColumn_)
          body << loop.indent << "dFdX[" << i << "][" << column.first << "] = dFdXe[" << i << "][" << column.second
               << "];\n";
      }
    }
    body << "}\n"
         << "\n"
         << "return true;\n";
    codegen::generateStandardMethod(kind, generator, body.str());
  }
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
