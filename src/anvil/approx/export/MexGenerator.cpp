#include "anvil/approx/export/ExportGenerators.h"

#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/Literals.h"

#include <sstream>

namespace qv {
namespace k4core {
namespace qx {
namespace ExportedFormatGenerators {

namespace {

// One call of the model routine for point pointIndex: values into the first result (or
// the estimates into the third), the gradient (or none) and the options.
std::string routineCall(const std::string& inner, int valueResult, const std::string& gradient,
                        const std::string& options) {
  return "      " + inner + "(mxGetPr(qvInput) + pointIndex * qvXDimensionality, 1, mxGetPr(plhs[" +
         std::to_string(valueResult) + "]) + pointIndex * qvYDimensionality, 1,\n           " + gradient + ", " +
         options + ");\n";
}

std::string gradientCell(int result) {
  return "      mxSetCell(plhs[" + std::to_string(result) +
         "], pointIndex, mxCreateDoubleMatrix(qvXDimensionality, qvYDimensionality, mxREAL));\n";
}

std::string gradientTarget(int result) {
  return "mxGetPr(mxGetCell(plhs[" + std::to_string(result) + "], pointIndex)), qvXDimensionality";
}

const char* const kLoop = "    for (pointIndex = 0; pointIndex < n; pointIndex++) {\n";
const char* const kValues = "    plhs[0] = mxCreateDoubleMatrix(qvYDimensionality, n, mxREAL);\n";
const char* const kOptionsAE =
    "    struct QVCalculationOptions optionsAE;\n    optionsAE._gradientMatrixFMajor = 1;\n"
    "    optionsAE._estimateError = 1;\n";

std::string formatDouble(double value) { return model::CCodeTemplates::formatDouble(value); }

// Reads cell k of the current point into the converted matrix: a number for an input
// without labels; for a labelled input a label text (its code, or the unknown-label code)
// or, when the input has numeric labels, a number (the code of the label with that number,
// else the unknown-label code).
std::string inputConversion(const CategoricalLabels& labels, uint64_t k) {
  const std::string target = "        mxGetPr(qvConverted)[i * qvXDimensionality + " + std::to_string(k) + "] = ";
  model::codegen::CodeStream s;
  const LabelMap& map = labels.inputLabels(k);
  if (map.empty()) {
    s << "      if (mxIsDouble(value)) {\n"
      << target << "*mxGetPr(value);\n      } else {\n"
      << "        mexErrMsgTxt(\"invalid non-numeric value of continuous input " << k + 1 << "\");\n      }\n";
    return s.str();
  }
  const std::string unknown = formatDouble(labels.unknownInputValue(k));
  const std::vector<std::pair<double, double>> numeric = numericLabels(map);
  s << "      if (mxIsString(value)) {\n"
    << target << unknown << ";\n"
    << "        mwSize buflen = mxGetNumberOfElements(value) * sizeof(mxChar) + 1;\n"
    << "        char* label = (char*)mxMalloc(buflen);\n"
    << "        if (!mxGetString(value, label, buflen)) {\n          ";
  for (const auto& entry : map) {
    double number;
    if (labelNumber(entry.second, number)) continue;
    s << "if (!strcmp(label, " << toCStringLiteral(entry.second, "") << ")) {\n  " << target
      << formatDouble(entry.first) << ";\n          } else ";
  }
  s << "{\n            /* do nothing */\n          }\n        }\n        mxFree(label);\n";
  if (!numeric.empty()) {
    s << "      } else if (mxIsDouble(value)) {\n        double numValue = *mxGetPr(value);\n";
    for (std::size_t v = 0; v < numeric.size(); ++v)
      s << (v ? " else if" : "        if") << " (numValue == " << formatDouble(numeric[v].first) << ") {\n  " << target
        << formatDouble(numeric[v].second) << ";\n        }";
    s << " else {\n  " << target << unknown << ";\n        }\n";
  }
  // Reached by a number where no label is a number: the message says what the input takes.
  s << "      } else {\n        mexErrMsgTxt(\"invalid value of categorical input " << k + 1
    << ": the input takes one of its labels" << (numeric.empty() ? " (texts)" : "") << "\");\n      }\n";
  return s.str();
}

// Cell j of the current point of the labelled values: the label of a value that is one of
// the output's codes (compared exactly), else the number.
std::string outputConversion(const CategoricalLabels& labels, uint64_t j) {
  const std::string cell = "mxSetCell(qvLabelled, i * qvYDimensionality + " + std::to_string(j) + ", ";
  model::codegen::CodeStream s;
  s << "    value = mxGetPr(plhs[0])[i * qvYDimensionality + " << j << "];\n    ";
  for (const auto& entry : labels.outputLabels(j)) {
    double number;
    s << "if (value == " << formatDouble(entry.first) << ") {\n      " << cell;
    if (labelNumber(entry.second, number))
      s << "mxCreateDoubleScalar(" << formatDouble(number) << "));\n";
    else
      s << "mxCreateString(" << toCStringLiteral(entry.second, "") << "));\n";
    s << "    } else ";
  }
  const bool labelled = !labels.outputLabels(j).empty();
  s << (labelled ? "{\n      " : "") << cell << "mxCreateDoubleScalar(value));\n" << (labelled ? "    }\n" : "");
  return s.str();
}

}  // namespace

void generate_mex_source(const ExportedModelView& model, const std::string& name, const std::string& description,
                         const std::string& modelInformation, model::MultifileProject& project, uint64_t sizeLimit,
                         bool exportAE, const CategoricalLabels& labels) {
  const std::string N = validateAndFixFunctionName(name, nullptr, "MEX Source", false);
  const std::string inner = "_" + N;
  const bool cells = labels.hasNonNumericalInputs();
  model::codegen::CodeStream s;
  s << "\nvoid mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {\n"
    << "  static const int qvXDimensionality = " << model.sizeX << ";\n"
    << "  static const int qvYDimensionality = " << model.sizeF << ";\n\n"
    << "  mwSize m, n;\n  mwIndex i, j;\n  const mxArray* qvInput;\n"
    << "  if (nrhs < 1) {\n    mexErrMsgTxt(\"expecting input matrix\");\n  }\n"
    // A further argument would be ignored: it is refused rather than taken for an option.
    << "  if (nrhs > 1) {\n    mexErrMsgTxt(\"expecting one argument, the input matrix\");\n  }\n"
    // Only a real, dense, two-dimensional double matrix (or, with categorical inputs, a
    // cell array of numbers and texts) is read: any other array would be read past its
    // data.
    << "  qvInput = prhs[0];\n"
    << "  if (mxGetNumberOfDimensions(qvInput) > 2 || !(" << (cells ? "mxIsCell(qvInput) || " : "")
    << "(mxIsDouble(qvInput) && !mxIsSparse(qvInput) && !mxIsComplex(qvInput)))) {\n"
    << "    mexErrMsgTxt(\"expecting input matrix\");\n  }\n"
    << "  m = mxGetM(qvInput); /* rows */\n  n = mxGetN(qvInput); /* columns, one point - one column */\n"
    << "  if (m != qvXDimensionality) {\n    mexErrMsgTxt(\"invalid input vector dimension\");\n  }\n"
    << "  (void)i;\n  (void)j;\n";
  if (cells) {
    s << "  if (mxIsCell(qvInput)) {\n"
      << "    mxArray* qvConverted = mxCreateDoubleMatrix(qvXDimensionality, n, mxREAL);\n"
      << "    const mxArray* value;\n    for (i = 0; i < n; i++) {\n";
    for (uint64_t k = 0; k < model.sizeX; ++k) {
      s << "      value = mxGetCell(qvInput, i * qvXDimensionality + " << k << ");\n"
        << "      if (!value || mxIsSparse(value) || mxIsComplex(value) || (mxIsDouble(value) ? "
           "mxGetNumberOfElements(value) != 1 : !(mxIsString(value) && mxGetM(value) <= 1))) {\n"
        << "        mexErrMsgTxt(\"expecting input matrix\");\n      }\n"
        << inputConversion(labels, k);
    }
    s << "    }\n    qvInput = qvConverted;\n  }\n";
  }
  s << "  if (nlhs <= 1) {\n    int pointIndex;\n"
    << kValues << kLoop << routineCall(inner, 0, "0, 0", "0") << "    }\n";
  s << "  } else if (nlhs == 2) {\n    int pointIndex;\n"
    << kValues << "    plhs[1] = mxCreateCellArray(1, &n);\n"
    << kLoop << gradientCell(1) << routineCall(inner, 0, gradientTarget(1), "0") << "    }\n";
  if (exportAE) {
    for (int results = 3; results <= 4; ++results) {
      s << "  } else if (nlhs == " << results << ") {\n    int pointIndex;\n"
        << kOptionsAE << kValues << "    plhs[1] = mxCreateCellArray(1, &n);\n"
        << "    plhs[2] = mxCreateDoubleMatrix(qvYDimensionality, n, mxREAL);\n";
      if (results == 4) s << "    plhs[3] = mxCreateCellArray(1, &n);\n";
      s << kLoop << gradientCell(1) << routineCall(inner, 0, gradientTarget(1), "0");
      if (results == 4) s << gradientCell(3);
      // A model whose code has no accuracy estimate writes nothing and the call fails.
      std::string call = routineCall(inner, 2, results == 4 ? gradientTarget(3) : "0, 0", "& optionsAE");
      call.insert(6, "if (");
      call.replace(call.size() - 2, 2, ") {\n        mexErrMsgTxt(\"the model has no accuracy estimate\");\n      }\n");
      s << call << "    }\n";
    }
  }
  s << "  } else {\n    mexErrMsgTxt(\"invalid output\");\n  }\n";
  if (labels.hasNonNumericalOutputs()) {
    s << "  {\n    mxArray* qvLabelled = mxCreateCellMatrix(qvYDimensionality, n);\n    double value;\n"
      << "    for (i = 0; i < n; i++) {\n";
    std::string body;
    for (uint64_t j = 0; j < model.sizeF; ++j) body += outputConversion(labels, j);
    // The conversion runs inside the point loop: two more blanks on every line.
    for (std::size_t at = 0; at < body.size();) {
      const std::size_t end = body.find('\n', at);
      s << "  " << body.substr(at, end - at + 1);
      at = end + 1;
    }
    s << "    }\n    mxDestroyArray(plhs[0]);\n    plhs[0] = qvLabelled;\n  }\n";
  }
  s << "}\n";
  writeAroundModelCode(model, inner,
                       toCComment(description) + "\n" + toCComment(modelInformation) + "\n#include \"mex.h\"\n\n",
                       s.str(), project, sizeLimit);
}

}  // namespace ExportedFormatGenerators
}  // namespace qx
}  // namespace k4core
}  // namespace qv
