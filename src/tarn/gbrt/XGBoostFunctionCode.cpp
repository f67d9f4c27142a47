// Source code of tree-ensemble models: each forest as a routine summing its tree routines,
// and the model routine that checks and encodes the categorical inputs, evaluates the
// forests, applies the output transformer and maps categorical outputs to their values, in
// C99, Octave and C#. The gradient is NaN: the model is piecewise constant.

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/LinearTransforms.h"
#include "tarn/codegen/Literals.h"
#include "tarn/codegen/Loops.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/gbrt/CodeLiterals.h"
#include "tarn/gbrt/XGBoostFunction.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <cmath>
#include <iomanip>
#include <limits>
#include <set>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace GBRT {

namespace {

using model::codegen::classicFormat;

// Turns a trained model into source text, through an HRFWriter for Octave and C99 and through an
// AlienCodeGenerator for C#. Both ways have the nested tree and forest routines written and paste
// the names they get back into the caller's body. The C99 and C# bodies check and encode the
// inputs, evaluate the forests, apply the transformer and end with the lookup of numeric labels;
// Octave leaves the level check to the very end. The check reads acceptedLevels_ and the encoding
// reads featureInputs_ and featureReferences_, so the three must describe the same levels.
std::string cFloat(double v) { return cFloatLiteral(v); }

// The levels of a categorical input in increasing order.
linalg::Vector levelVector(const std::set<float>& levels) {
  // A std::set iterates upwards, so the result is sorted, which the emitted bisection relies on.
  // Widening float to double is exact.
  linalg::Vector out(static_cast<int64_t>(levels.size()));
  int64_t k = 0;
  for (const float level : levels) out[k++] = level;
  return out;
}

// Every line of text written after the indentation; empty lines dropped.
void appendIndented(std::ostream& out, const std::string& text, const char* indentation) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) out << indentation << line << "\n";
}

// With 17 significant digits a double survives the trip through text: 30.5 is printed as 30.5,
// while 0.1 becomes 0.10000000000000001. An empty vector gives an empty string.
std::string joinValues(const linalg::Vector& v, const char* separator, int digits) {
  model::codegen::CodeStream s;
  s << std::setprecision(digits);
  for (int64_t k = 0; k < v.size; ++k) s << (k ? separator : "") << v[k];
  return s.str();
}

}  // namespace

// Has the trees written first and collects the names the writer returns, then builds a body that
// adds up one call per tree. The Octave routine takes a matrix with a point in each column, the
// C99 routine the features of a single point.
std::string BoostedRegression::writeHRF(HRFWriter& writer) const {
  writer.setFunctionDescription("boosted regression forest");
  std::vector<std::string> names;
  for (size_t i = 0; i < trees_.size(); ++i)
    names.push_back(writer.writeNestedFunction("regressionTree" + std::to_string(i),
                                               [&](HRFWriter& w) { return trees_[i]->writeHRF(w); }));
  model::codegen::CodeStream body;
  if (writer.mode == 1) {
    writer.declareFunctionArgument(HRFWriter::Output, "output", HRFWriter::ArgumentType::matrix(-1, -1), "");
    writer.declareFunctionArgument(HRFWriter::Input, "input", HRFWriter::ArgumentType::matrix(-1, -1), "");
    if (names.empty()) {
      body << "  output = zeros(size(input,2),1);\n";
    } else {
      body << "  output = " << names[0] << "(input)";
      for (size_t i = 1; i < names.size(); ++i) body << " ...\n         + " << names[i] << "(input)";
      body << ";\n";
    }
  } else if (writer.isC99()) {
    writer.declareFunctionNativeReturnType("float");
    HRFWriter::ArgumentType x = HRFWriter::ArgumentType::make(HRFWriter::ArgumentType::CustomType, -1, -1);
    x.customType = "float";
    x.customSuffix = "[]";
    writer.declareFunctionArgument(HRFWriter::Input, "X", x, "input vector");
    // Storing each partial sum in a float rounds it to single precision, and rounding makes the
    // result depend on the order, so the trees must stay in theirs. A forest without trees returns
    // 0.
    body << "  float F = 0.f;\n";
    for (const std::string& n : names) body << "  F += " << n << "(X);\n";
    body << "  return F;";
  } else {
    QV_THROW(toolbox::exception::NotImplementedException());
  }
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

// Defines the forest's routine in C# and returns the name to call. A forest of one tree needs no
// sum, so the tree's routine takes the forest's name directly.
std::string BoostedRegression::exportMethod(const std::string& name, AlienCodeGenerator& generator) const {
  if (trees_.size() == 1) return trees_[0]->exportMethod(name, generator);
  // The library's sum: the trees in their order from 0, each partial sum in single
  // precision. A runtime may evaluate float arithmetic in double precision; the casts
  // round every sum to single precision as the library does.
  model::codegen::CodeStream body;
  body << "float F = 0.0F;\n";
  for (size_t i = 0; i < trees_.size(); ++i) {
    const RegressionTree& t = *trees_[i];
    std::string term;
    // A tree of a single leaf is constant, so its value goes straight into the sum without a
    // routine; a tree without nodes adds NaN, which makes the whole sum NaN. Routine numbers
    // follow the position in the forest: if the second of three trees is a leaf, the others are
    // still Tree1 and Tree3.
    if (t.nodes().size() == 1)
      term = generator.formatFloat(t.nodes()[0].value);
    else if (t.nodes().empty())
      term = generator.formatFloat(std::numeric_limits<float>::quiet_NaN());
    else
      term = t.exportMethod(name + "Tree" + std::to_string(i + 1), generator) + "(X)";
    body << "F = (float)(F + " << term << ");\n";
  }
  body << "return F;\n";
  using Arg = AlienCodeGenerator::MethodArgument;
  return generator.defineMethod(Arg{"float", name, "", ""}, {Arg{"float[]", "X", "", "input vector"}}, body.str(),
                                "boosted regression forest", false);
}

std::string XGBoostFunction::writeHRF(HRFWriter& writer) const {
  // R and m differ when the transformer condenses several raw outputs into fewer, as for softmax
  // labels, where three forests give one class index.
  const int64_t n = inputsCount_, m = sizeF(), R = static_cast<int64_t>(forests_.size());
  writer.declareStandardArguments(n, m);
  writer.setFunctionDescription("GBRT approximation");
  std::vector<std::string> names;
  for (int64_t r = 0; r < R; ++r)
    names.push_back(writer.writeNestedFunction("boostedRegression" + std::to_string(r), [&](HRFWriter& w) {
      return forests_[static_cast<size_t>(r)]->writeHRF(w);
    }));
  // Stored input, feature and output indices start at 0; b shifts them to the first index of the
  // target language, so input 0 is row 1 in Octave.
  const int b = writer.indexBase();
  const bool categorical = !acceptedLevels_.empty();
  model::codegen::CodeStream body;
  if (writer.mode == 1) {
    body << "  assert(size(input,1) == " << n << ");\n  input = single(input);\n";
    std::string in = "input";
    if (categorical) {
      // Builds one row per feature. With levels 2, 4 and 8 on input 0 and a plain input 1, the
      // rows are input 0 == 2, input 0 == 4 and input 1 itself; level 8 has no row and shows as
      // two zeros.
      body << "  norm_input = [";
      std::map<int64_t, std::vector<int64_t>> groups;
      for (int64_t k = 0; k < featureInputs_.size; ++k) {
        const int64_t v = featureInputs_[k];
        // Only NaN differs from itself, so this holds for an indicator, which has a reference
        // level, and fails for a plain input.
        if (featureReferences_[k] == featureReferences_[k]) {
          body << "(input(" << b + v << ",:) == single("
               << octaveFloatLiteral(static_cast<float>(featureReferences_[k])) << "));";
          groups[v].push_back(k);
        } else {
          body << "input(" << b + v << ",:);";
        }
      }
      body << "];\n";
      // Comparing NaN with a level gives 0, which would make a missing value look like the last
      // level. The indicators of an input are therefore set to NaN wherever the input is NaN.
      for (const auto& g : groups) {
        body << "  norm_input([";
        for (const int64_t k : g.second) body << b + k << ",";
        body << "],isnan(input(" << b + g.first << ",:))) = nan;\n";
      }
      in = "norm_input";
    }
    // The forests sum in single precision; the outputs are double.
    if (R == 1) {
      body << "  output = double(" << names[0] << "(" << in << ", varargin{:}));\n";
    } else {
      body << "  output = double([" << names[0] << "(" << in << ", varargin{:});";
      for (int64_t r = 1; r < R; ++r)
        body << "\n          " << names[static_cast<size_t>(r)] << "(" << in << ", varargin{:});";
      body << "]);\n";
    }
    if (outputTransformer_) {
      model::codegen::CodeStream t;
      outputTransformer_->writeOctaveTransform(R, "output", "output", t);
      appendIndented(body, t.str(), "  ");
    }
    // Each output row is mapped by its own table.
    for (int64_t j = 0; j < m && !outputLabels_.empty(); ++j) {
      // Class indices start at 0 and Octave subscripts at 1, hence the + 1: with labels 10, 20 and
      // 30.5, class 2 reads the third entry, 30.5. Labels that are not all numbers are written as
      // a comment only, and the output stays the class index.
      const auto described = describeOutputLabels(j);
      const std::string row = "output(" + std::to_string(b + j) + ",:)";
      if (described.second.size > 0)
        body << "  " << row << " = [ " << joinValues(described.second, ", ", 17) << " ](" << row
             << " + 1); % predicting categorical output values\n";
      else if (!described.first.empty())
        body << "  % " << row << " = [ " << described.first << " ](" << row
             << " + 1); % predicting categorical output values\n";
    }
    // An unknown value matches no indicator and would pass for the last level, so its outputs are
    // replaced by NaN here. With levels 2, 4 and 8 the input row is repeated three times and
    // compared with the level column: 5 matches nothing and its column of outputs becomes NaN,
    // while a missing value is let through. This comes last so that the transformer and the label
    // lookup work on ordinary numbers.
    for (const auto& entry : acceptedLevels_) {
      const std::string name = "input(" + std::to_string(b + entry.first) + ",:)";
      body << "  output(:,~(any(repmat(" << name << "," << entry.second.size() << ",1) == repmat(single([";
      for (const float level : entry.second) body << octaveFloatLiteral(level) << ";";
      body << "]),1,size(input,2)))|isnan(" << name << ")), 1)=nan;\n";
    }
  } else if (writer.isC99()) {
    // The table of output values, written when some output has numeric labels (it is
    // read only for those).
    bool anyValues = false;
    for (int64_t j = 0; j < m && !outputLabels_.empty(); ++j)
      anyValues = anyValues || describeOutputLabels(j).second.size > 0;
    if (anyValues) {
      // The pointer table is collected apart from the body because the arrays it names must be
      // declared before it. It has an entry for every output, NULL where there are no numeric
      // labels, so that output j is found at index j.
      model::codegen::CodeStream table;
      for (int64_t j = 0; j < m; ++j) {
        const auto described = describeOutputLabels(j);
        if (described.second.size > 0) {
          body << "  double categoricalOutputValues_" << j << "[" << described.second.size << "] = { "
               << joinValues(described.second, ", ", 17) << " };\n";
          table << "    categoricalOutputValues_" << j << ", /* categorical output with values: " << described.first
                << " */\n";
        } else if (!described.first.empty()) {
          table << "    NULL, /* categorical output with values: " << described.first << " */\n";
        } else {
          table << "    NULL, \n";
        }
      }
      body << "  double *categoricalOutputValues[" << m << "] = {\n" << table.str() << "  };\n";
    }
    if (writer.mode != writer.nestedWriterMode()) body << writer.noAccuracyEstimateStub(n, m) << "\n";
    // The guard selects the layout of the m by n gradient: one stride is ldGradF and the other 1,
    // swapped with the layout. The fill stands before the block for F because that block returns
    // early on an unknown level, and the gradient must be NaN then too.
    const std::string G = hrfOptionGuard(0);
    body << "  if (gradF) {\n    /* no gradient */\n"
         << "    const int nextDF = " << G << "? ldGradF : 1;\n"
         << "    const int nextDX = " << G << "? 1 : ldGradF;\n"
         << "    aux_fillnan(" << m << ", " << n << ", 0, 0, gradF, nextDF, nextDX);\n  }\n\n  if (F) {\n";
    std::string Z = "Z";
    if (categorical) {
      Z = "binarizedZ";
      body << "    float binarizedZ[" << featureInputs_.size << "];\n\n    /* validate categorical variables */\n";
      // Up to T levels are compared one by one in a single condition, more are bisected. The lower
      // bound of 1 keeps an input with one level out of the bisection.
      const uint64_t T = static_cast<uint64_t>(std::max<int64_t>(CCodeTemplates::loopUnwindLimit(), 1));
      for (const auto& entry : acceptedLevels_) {
        const int64_t v = entry.first;
        const uint64_t L = entry.second.size();
        body << "\n";
        if (L > T) {
          // The emitted loop keeps x at or above level L, unless L is still 0, and below level R,
          // unless R is still the count. For levels 0.1 to 0.6 in steps of 0.1 and x = 0.45, M = 3
          // moves L to 3, M = 4 moves R to 4, and the next M = 3 ends the loop. Level 3 is 0.4,
          // not 0.45, so F is filled with NaN. An x below the first level ends at L = 0 and fails
          // the same comparison.
          const std::string N = writer.declareConstant((classicFormat("categoricalLevels%1%") % v).str(),
                                                       levelVector(entry.second), HRFWriter::kSinglePrecision, nullptr);
          body << "    if (!isnan(X[" << v << " * incX])) {\n      int L, R, M;\n      float currentX;\n"
               << classicFormat("      currentX = (float)X[%1%*incX];\n") % v << "      for(L = 0, R = " << L
               << "; (M = (L + R) / 2) > L;) {\n"
               << classicFormat("        (currentX < %1%[M])? (R = M) : (L = M);\n") % N << "      }\n"
               << classicFormat("      if (currentX != %1%[L]) {\n") % N << "        aux_fillnan(" << m << ", " << n
               << ", F, incF, 0, 0, 0);\n        return;\n"
               << "      }\n    }\n";
        } else {
          body << "    if (!isnan(X[" << v << " * incX])";
          for (const float level : entry.second)
            body << classicFormat(" && %2% != (float)X[%1% * incX]") % v % cFloat(level);
          body << ") {\n      aux_fillnan(" << m << ", " << n << ", F, incF, 0, 0, 0);\n      return;\n    }\n";
        }
      }
      body << "\n    /* binarize categorical variables */\n";
      for (int64_t k = 0; k < featureInputs_.size; ++k) {
        const int64_t v = featureInputs_[k];
        // NaN is passed on instead of becoming 0, so that the trees still see the value as
        // missing.
        if (featureReferences_[k] == featureReferences_[k])
          body << classicFormat(
                      "    binarizedZ[%1%] = (isnan(X[%2%*incX]) ? (float)X[%2%*incX] : (((float)X[%2%*incX] == %3%) "
                      "? 1.0f : 0.0f));\n") %
                      k % v % cFloat(featureReferences_[k]);
        else
          body << classicFormat("    binarizedZ[%1%] = (float)X[%2%*incX];\n") % k % v;
      }
      body << "\n";
    } else {
      body << "    float Z[" << n << "] = { (float)X[0]";
      for (int64_t i = 1; i < n; ++i) body << ", (float)X[incX * " << i << "]";
      body << " };\n";
    }
    body << "    /* predict value */\n";
    if (R == m) {
      for (int64_t r = 0; r < R; ++r)
        body << classicFormat("    F[incF*%1%] = %2%(%3%);\n") % r % names[static_cast<size_t>(r)] % Z;
      if (outputTransformer_) {
        model::codegen::CodeStream t;
        outputTransformer_->writeCTransform(R, "F", "incF", "F", "incF", t);
        appendIndented(body, t.str(), "    ");
      }
    } else {
      // F has places for m values, not R, so the raw values wait in a local array with stride 1,
      // from which the transformer fills F.
      body << "    double R[" << R << "];\n\n";
      for (int64_t r = 0; r < R; ++r)
        body << classicFormat("    R[%1%] = %2%(%3%);\n") % r % names[static_cast<size_t>(r)] % Z;
      if (outputTransformer_) {
        model::codegen::CodeStream t;
        outputTransformer_->writeCTransform(R, "R", "1", "F", "incF", t);
        appendIndented(body, t.str(), "    ");
      }
    }
    // Runs after the transformer, which leaves the class index in F. Points with an unknown level
    // have returned before this and do not index the table.
    for (int64_t j = 0; j < m; ++j)
      if (describeOutputLabels(j).second.size > 0)
        body << classicFormat("    F[incF*%1%] = categoricalOutputValues[%1%][(int)F[incF*%1%]];\n") % j;
    body << "  }\n";
  } else {
    QV_THROW(toolbox::exception::NotImplementedException());
  }
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

void XGBoostFunction::exportModel(AlienCodeGenerator& generator) const {
  if (generator.language() != AlienCodeGenerator::kCSharp)
    QV_THROW(toolbox::exception::NotImplementedException()
             << toolbox::exception::ErrMessage("The model supports export to C# only."));
  const int64_t n = inputsCount_, m = sizeF(), R = static_cast<int64_t>(forests_.size());
  generator.setDescription("GBRT approximation");
  model::codegen::CodeStream body;
  // The gradient is filled before either early return, so it is NaN both when only dFdX is wanted
  // (true) and when a level is unknown (false).
  body << "BLASX.initialize(" << n << ", dFdX, Double.NaN);\n /* this model is piecewise constant */\n"
       << "if (F == null) {\n  return true;\n}\n\n";
  if (!outputLabels_.empty()) {
    bool anyValues = false;
    for (int64_t j = 0; j < m; ++j) anyValues = anyValues || describeOutputLabels(j).second.size > 0;
    // The jagged array has an entry per output, empty where labels are missing or not numeric, so
    // its index is the output's. Without any numeric labels nothing would read it, and only
    // comments are written.
    if (anyValues) {
      body << "double[][] categoricalOutputValues = {\n";
      for (int64_t j = 0; j < m; ++j) {
        const auto d = describeOutputLabels(j);
        if (d.second.size > 0)
          body << "  new double[] { " << joinValues(d.second, ", ", 17)
               << " }, /* categorical output with values: " << d.first << " */\n";
        else if (!d.first.empty())
          body << "  new double[] {}, /* categorical output #" << j << " with values: " << d.first << " */\n";
        else
          body << "  new double[] {},\n";
      }
      body << "};\n";
    } else {
      for (int64_t j = 0; j < m; ++j) {
        const auto d = describeOutputLabels(j);
        if (!d.first.empty()) body << "/* categorical output #" << j << " with values: " << d.first << " */\n";
      }
    }
  }
  if (!acceptedLevels_.empty()) {
    // The limit of 4 here and in the condition below must stay equal, because the condition names
    // the array for just those inputs that get one. The array holds floats widened to double,
    // which is why the search casts through float: (double)(float)0.1 differs from 0.1.
    for (const auto& entry : acceptedLevels_)
      if (entry.second.size() > 4) {
        body << generator.declare((classicFormat("categoricalLevelsX%1%") % entry.first).str(),
                                  levelVector(entry.second), AlienCodeGenerator::Member, "", "");
      }
    body << "/* validate categorical variables */\n";
    bool first = true;
    // The terms are joined by ||, each true when its input is present but matches no level, so one
    // bad input is enough to return false.
    for (const auto& entry : acceptedLevels_) {
      const int64_t v = entry.first;
      body << (first ? "if ( " : "\n  || ");
      first = false;
      if (entry.second.size() <= 4) {
        body << "(!Double.IsNaN(X[" << v << "])";
        for (const float level : entry.second) body << " && (float)X[" << v << "] != " << generator.formatFloat(level);
        body << ")";
      } else {
        // The level test is made in single precision, as the model makes it.
        body << "(!Double.IsNaN(X[" << v << "]) && BLASX.BinarySearch((double)(float)X[" << v << "], "
             << (classicFormat("categoricalLevelsX%1%") % v).str() << ") < 0)";
      }
    }
    body << ") {\n  return false;\n}\n\n/* binarize categorical variables */\n";
    body << codegen::arrayInitializer("float[] Z = ", ";\n", featureInputs_.size, [&](int64_t k) {
      const int64_t v = featureInputs_[k];
      const std::string x = "X[" + std::to_string(v) + "]";
      if (featureReferences_[k] != featureReferences_[k]) return "(float)" + x;
      return "(Double.IsNaN(" + x + ") ? Single.NaN : (((float)" + x +
             " == " + generator.formatFloat(static_cast<float>(featureReferences_[k])) + ") ? 1.0F : 0.0F))";
    });
  } else {
    body << codegen::arrayInitializer("float[] Z = ", ";\n", n,
                                      [](int64_t i) { return "(float)X[" + std::to_string(i) + "]"; });
  }
  body << "\n/* predict value */\n";
  std::vector<std::string> names;
  // Defines the forest routines as a side effect and keeps their names, numbered from 1 here but
  // from 0 in writeHRF.
  for (int64_t r = 0; r < R; ++r)
    names.push_back(
        forests_[static_cast<size_t>(r)]->exportMethod("boostedRegression" + std::to_string(r + 1), generator));
  // As in C99, F can hold the raw values only when it has one place per forest; otherwise they go
  // to R first.
  if (R != m) {
    body << "double[] R = new double[" << R << "];\n";
    for (int64_t r = 0; r < R; ++r)
      body << classicFormat("R[%1%] = (double)%2%(Z);\n") % r % names[static_cast<size_t>(r)];
    if (outputTransformer_) outputTransformer_->writeCSharpTransform(R, "R", "F", body);
  } else {
    for (int64_t r = 0; r < R; ++r)
      body << classicFormat("F[%1%] = (double)%2%(Z);\n") % r % names[static_cast<size_t>(r)];
    if (outputTransformer_) outputTransformer_->writeCSharpTransform(R, "F", "F", body);
  }
  for (int64_t j = 0; j < m; ++j)
    if (describeOutputLabels(j).second.size > 0)
      body << classicFormat("F[%1%] = categoricalOutputValues[%1%][(int)F[%1%]];\n") % j;
  body << "\nreturn true;\n";
  codegen::generateStandardMethod(codegen::StandardMethod::Calc, generator, body.str());
  codegen::generateStandardMethod(codegen::StandardMethod::CalcAE, generator, "return false;\n");
}

}  // namespace GBRT
}  // namespace model
}  // namespace k4core
}  // namespace qv
