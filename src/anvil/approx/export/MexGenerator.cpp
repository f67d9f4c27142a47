#include "anvil/approx/export/ExportGenerators.h"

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
  return "      " + inner + "(mxGetPr(prhs[0]) + pointIndex * qvXDimensionality, 1, mxGetPr(plhs[" +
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

}  // namespace

void generate_mex_source(const ExportedModelView& model, const std::string& name, const std::string& description,
                         const std::string& modelInformation, model::MultifileProject& project, uint64_t sizeLimit,
                         bool exportAE) {
  const std::string N = validateAndFixFunctionName(name, nullptr, "MEX Source", false);
  const std::string inner = "_" + N;
  std::ostringstream s;
  s << "\nvoid mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {\n"
    << "  static const int qvXDimensionality = " << model.sizeX << ";\n"
    << "  static const int qvYDimensionality = " << model.sizeF << ";\n\n"
    << "  mwSize m, n;\n  mwIndex i, j;\n"
    << "  if (nrhs < 1) {\n    mexErrMsgTxt(\"expecting input matrix\");\n  }\n"
    // Only a real, dense, two-dimensional double matrix is read: any other array (a cell
    // array too, as the model has no categorical inputs) would be read past its data.
    << "  if (mxGetNumberOfDimensions(prhs[0]) > 2 || !mxIsDouble(prhs[0]) || mxIsSparse(prhs[0]) || "
       "mxIsComplex(prhs[0])) {\n    mexErrMsgTxt(\"expecting input matrix\");\n  }\n"
    << "  m = mxGetM(prhs[0]); /* rows */\n  n = mxGetN(prhs[0]); /* columns, one point - one column */\n"
    << "  if (m != qvXDimensionality) {\n    mexErrMsgTxt(\"invalid input vector dimension\");\n  }\n"
    << "  (void)i;\n  (void)j;\n";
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
  s << "  } else {\n    mexErrMsgTxt(\"invalid output\");\n  }\n}\n";
  writeAroundModelCode(model, inner,
                       toCComment(description) + "\n" + toCComment(modelInformation) + "\n#include \"mex.h\"\n\n",
                       s.str(), project, sizeLimit);
}

}  // namespace ExportedFormatGenerators
}  // namespace qx
}  // namespace k4core
}  // namespace qv
