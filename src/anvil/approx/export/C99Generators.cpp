/*
 * Writes the C99 header and source of an exported model as text. The model's own code goes into an
 * inner function named with a leading underscore, and public wrappers around it check arguments,
 * choose the gradient layout and loop over batches. Header and source draw on the same argument
 * lists and name handling, so declarations and definitions stay in step. In the source the order
 * is opening comment, a first pass of model code, the wrappers, then a second pass, with the
 * project handle carried from step to step.
 */
#include "anvil/approx/export/ExportGenerators.h"

#include "tarn/codegen/C99Export.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/MultifileProject.h"

#include <sstream>

namespace qv {
namespace k4core {
namespace qx {
namespace ExportedFormatGenerators {

namespace {

// The list is left open: the header closes it with a semicolon and the source with a brace. The
// order of the arguments fixes the error codes in writeBatchChecks, because a function returns the
// 1-based position of the bad argument.
const char* const kBatchArguments =
    "( const int N /* number of input vectors (N >= 0) */\n"
    "        , const double* input /* pointer to the input vectors (N == 0 || input != NULL) */\n"
    "        , const int ldInput /* distance (in doubles) between input vectors (ldInput >= {input vector size}) */\n"
    "        , double* output /* pointer to the output vectors (N == 0 || output != NULL) */\n"
    "        , const int ldOutput /* distance (in doubles) between output vectors (ldOutput >= {output vector size} * "
    "({input vector size} + 1))) */\n";

// Starts with the suffix Calc, so it must follow the public name directly. Positions count from
// input = 1 to gradNextDX = 7, and writeCalcBody returns these numbers; moving an argument means
// changing the codes there too.
const char* const kCalcArguments =
    "Calc( \n"
    "          const double* input  /* [in] pointer to the input vector, requires input != NULL */\n"
    "        , const int inputInc   /* [in] distance (in doubles) between elements of the input vector) */\n"
    "        , double* value        /* [out] optional pointer to the function value. */\n"
    "                               /* Set this pointer to NULL to avoid calculation of the function value */\n"
    "        , const int valueInc   /* [in] distance (in doubles) between elements of vector 'value'. */\n"
    "                               /* Ignored if function has 1-dimensional output or value==NULL */\n"
    "        , double* grad         /* [out] optional pointer to the function gradient dF_i/dX_j. */\n"
    "                               /* Set this pointer to NULL to avoid calculation of the function gradient */\n"
    "        , const int gradNextDF /* [in] distance (in doubles) between dF_i/dX_k and dF_{i+1}/dX_k */\n"
    "                               /* elements of the array 'grad'. Ignored if function has 1-dimensional */\n"
    "                               /* output or grad==NULL */\n"
    "        , const int gradNextDX /* [in] distance (in doubles) between dF_k/dX_j and dF_k/dX_{j+1} */\n"
    "                               /* elements of the array 'grad'. Ignored if function has 1-dimensional input */\n"
    "                               /* or grad==NULL */\n";

// Must keep the same argument names and order as kCalcArguments, since one writeCalcBody produces
// the body for both.
const char* const kCalcAEArguments =
    "CalcAE( \n"
    "          const double* input  /* [in] pointer to the input vector, requires input != NULL */\n"
    "        , const int inputInc   /* [in] distance (in doubles) between elements of the input vector) */\n"
    "        , double* value        /* [out] optional pointer to the function AE. Set this pointer to NULL */\n"
    "                               /* to avoid calculation of the function AE */\n"
    "        , const int valueInc   /* [in] distance (in doubles) between elements of vector 'value'. */\n"
    "                               /* Ignored if function has 1-dimensional output or value==NULL */\n"
    "        , double* grad         /* [out] optional pointer to the gradient of the function AE dAE_i/dX_j. */\n"
    "                               /* Set this pointer to NULL to avoid calculation of the gradient of */\n"
    "                               /* the function AE. */\n"
    "        , const int gradNextDF /* [in] distance (in doubles) between dAE_i/dX_k and dAE_{i+1}/dX_k */\n"
    "                               /* elements of the array 'grad'. Ignored if function has 1-dimensional */\n"
    "                               /* output or grad==NULL */\n"
    "        , const int gradNextDX /* [in] distance (in doubles) between dAE_k/dX_j and dAE_k/dX_{j+1} */\n"
    "                               /* elements of the array 'grad'. Ignored if function has 1-dimensional input */\n"
    "                               /* or grad==NULL */\n";

// The text ends with a line break, so the declaration written after it starts on its own line.
std::string calcComment(const std::string& name, bool ae) {
  return std::string("/* Calculates value and/or gradient of the function ") + (ae ? "AE " : "") + name +
         " at the single point. */\n/* Returns 0 on success or 1-based index of the invalid input parameter */\n" +
         (ae ? "/* or -1, writing nothing, when the model has no accuracy estimate */\n" : "");
}

// Kept apart because the prefix goes before the return type while suffixes such as AE or Calc are
// joined to the name.
struct Names {
  std::string prefix;  // declaration words, written before every "int "
  std::string name;    // the validated public name
};

// The prefix is filled by the inner call, which returns the rest of the given text for validation.
// Header and source both come through here with the same name, which is what makes their function
// names agree.
Names publicNames(const std::string& given, const char* formatName) {
  Names n;
  n.name = validateAndFixFunctionName(splitDeclarationPrefix(given, n.prefix), nullptr, formatName, false);
  return n;
}

// Emits a test into the generated function; nothing is tested now. With indent of two spaces,
// condition "!input" and code 1 it writes an if (!input) block that returns 1. The condition must
// be valid C and use only names already declared in that function.
void check(std::ostream& s, const char* indent, const std::string& condition, int code) {
  s << indent << "if (" << condition << ") {\n" << indent << "  return " << code << ";\n" << indent << "}\n";
}

// The body of NCalc (ae false) or NCalcAE, after the argument list.
void writeCalcBody(std::ostream& s, const std::string& inner, uint64_t n, uint64_t m, bool ae) {
  if (ae) s << "  struct QVCalculationOptions options;\n  options._estimateError = 1;\n";
  // Written ahead of the quick return, so a null input is reported even if neither value nor
  // gradient is wanted.
  check(s, "  ", "!input", 1);
  s << "  if(!value && !grad) {\n    /* nothing to calculate - quick return */\n    return 0;\n  }\n";
  // A zero step would put all outputs on one element. It is harmless when there is one output or
  // no value is requested, so the generated test lets those cases through.
  check(s, "  ", "value && qvYDimensionality > 1 && 0 == valueInc", 4);
  // The estimate form answers -1 and writes nothing where the model's code has no estimate.
  const std::string call = ae ? "if (" + inner : inner;
  // Completes the call text opened above. For the plain form it just ends the statement; for the
  // estimate form it closes the if around the call and returns -1 when the inner function gives a
  // non-zero result.
  const char* const done = ae ? ")) {\n        return -1;\n      }\n" : ");\n";
  s << "  if( !grad ) {\n    " << call << "(input, inputInc, value, valueInc, 0, 0, " << (ae ? "&options" : "0")
    << (ae ? ")) {\n      return -1;\n    }\n" : ");\n") << "  } else {\n"
    << "    /* gradient output may be F-major, or X-major, or custom, */\n"
    << "    /* but " << inner << " function can handle F-major or X-major cases only*/\n";
  // The plain form passes 0 instead of options when only the value is wanted, so it needs the
  // structure just in the gradient branch. The estimate form has already declared it at the top of
  // the function.
  if (!ae) s << "    struct QVCalculationOptions options;\n    options._estimateError = 0;\n";
  // Steps are checked only along dimensions longer than 1, so a caller with one input may pass 0
  // for gradNextDX.
  check(s, "    ", "qvXDimensionality > 1 && 0 == gradNextDX", 7);
  check(s, "    ", "qvYDimensionality > 1 && 0 == gradNextDF", 6);
  // The first two layouts are written straight into the caller's array; other steps go through a
  // local buffer. With n = 3 and m = 2, gradNextDX = 1 takes the first branch and gradNextDF = 1
  // the second. For gradNextDX = 2 and gradNextDF = 10 the buffer is filled by outputs, and
  // element df = 1, dx = 2 moves from contiguousGrad[5] to grad[14]. In the estimate form a return
  // of -1 comes before this copy, leaving grad untouched.
  s << "    if(1 == qvXDimensionality || 1 == gradNextDX) {\n"
    << "      options._gradientMatrixFMajor = 1;\n"
    << "      " << call << "(input, inputInc, value, valueInc, grad, gradNextDF, &options" << done
    << "    } else if(1 == qvYDimensionality || 1 == gradNextDF) {\n"
    << "      options._gradientMatrixFMajor = 0;\n"
    << "      " << call << "(input, inputInc, value, valueInc, grad, gradNextDX, &options" << done
    << "    } else {\n      int dx, df;\n      double contiguousGrad[" << n << "*" << m << "];\n"
    << "      options._gradientMatrixFMajor = 1;\n"
    << "      " << call << "(input, inputInc, value, valueInc, contiguousGrad, " << n << ", &options" << done
    << "      for(df = 0; df < " << m << "; ++ df) {\n        for(dx = 0; dx < " << n << "; ++ dx) {\n"
    << "          grad[gradNextDF*df + gradNextDX*dx] = contiguousGrad[" << n << "*df+dx];\n"
    << "        }\n      }\n    }\n  }\n  return 0;\n";
}

// Has to be written before the checks and calls in the same function, since their text refers to
// these two constants by name.
void writeDimensions(std::ostream& s, uint64_t n, uint64_t m) {
  s << "  static const int qvXDimensionality = " << n << ";\n  static const int qvYDimensionality = " << m << ";\n";
}

// The batch loop; with estimates (ae) it answers -1 where the model's code has none.
void writeBatchLoop(std::ostream& s, const std::string& inner, const char* options, bool ae) {
  if (ae) s << "  int missing = 0;\n";
  // The reduction gives each thread its own copy of missing and joins them with a bitwise or, so
  // one non-zero answer makes the whole batch return -1. Each point writes its values first and
  // its derivatives right after them, with the derivatives of one output adjacent. The loop
  // variable i must be declared earlier by the generated function.
  s << "#ifdef _OPENMP\n#pragma omp parallel for" << (ae ? " reduction(|:missing)" : "") << "\n#endif\n"
    << "  for (i = 0; i < N; ++i) {\n"
    << "    " << (ae ? "missing |= " : "") << inner
    << "(input + i * ldInput, 1, output + i * ldOutput, 1, output + i * ldOutput + qvYDimensionality, "
       "qvXDimensionality, "
    << options << ");\n  }\n  return " << (ae ? "missing ? -1 : 0" : "0") << ";\n";
}

// The checks of the input and output arguments of a batch function; guard is written
// before the pointer tests.
void writeBatchChecks(std::ostream& s, const std::string& guard) {
  // A non-empty guard must end in an operator such as &&, because it is joined directly to the
  // pointer test.
  check(s, "  ", guard + "!input", 2);
  check(s, "  ", "ldInput < qvXDimensionality", 3);
  check(s, "  ", guard + "!output", 4);
  // One point needs its m values and n * m derivatives: for n = 3 and m = 2 that is 2 + 6 = 8
  // doubles, the same number the header's outputVectorSize macro gives.
  check(s, "  ", "ldOutput < (qvYDimensionality + qvXDimensionality * qvYDimensionality)", 5);
}

// Builds the text of the public functions in the order batch, batch estimate, single point, single
// point estimate. The estimate forms appear only if exportAE is set, under the same condition as
// their declarations in the header.
std::string wrapperFunctions(const Names& names, uint64_t n, uint64_t m, bool exportAE) {
  // In this function N is the public name, while the N inside quoted text is the generated
  // function's count of input vectors.
  const std::string& N = names.name;
  // Must equal the inner name that generate_c99_source hands to writeAroundModelCode, or the
  // wrappers would call a function that is not defined.
  const std::string inner = "_" + N;
  model::codegen::CodeStream s;
  s << names.prefix << "int " << N << kBatchArguments << "        ) {\n";
  writeDimensions(s, n, m);
  s << "  int i;\n";
  check(s, "  ", "N < 0", 1);
  // The guard lets an empty batch pass null pointers, but the distances are still checked when N
  // is 0.
  writeBatchChecks(s, "N != 0 && ");
  writeBatchLoop(s, inner, "0", false);
  s << "}\n\n\n";
  if (exportAE) {
    s << names.prefix << "int " << N << "AE" << kBatchArguments << "        ) {\n";
    writeDimensions(s, n, m);
    s << "  int i;\n  struct QVCalculationOptions options;\n  options._gradientMatrixFMajor = 1;\n"
      << "  options._estimateError = 1;\n"
      << "  if (N < 0) {\n    return 1;\n  } else if(0 == N) {\n    /* quick return if possible */\n    return 0;\n  "
         "}\n";
    // No guard is needed, because the generated code has already returned for N == 0. Unlike the
    // plain batch function, this one therefore accepts any distances for an empty batch.
    writeBatchChecks(s, "");
    writeBatchLoop(s, inner, "&options", true);
    s << "}\n\n";
  }
  s << calcComment(N, false) << names.prefix << "int " << N << kCalcArguments << "        ) {\n";
  writeDimensions(s, n, m);
  writeCalcBody(s, inner, n, m, false);
  s << "}\n\n\n";
  if (exportAE) {
    s << calcComment(N, true) << names.prefix << "int " << N << kCalcAEArguments << "        ) {\n";
    writeDimensions(s, n, m);
    writeCalcBody(s, inner, n, m, true);
    s << "}\n\n";
  }
  return s.str();
}

// Gives the public functions C linkage when the text is compiled as C++. Header and source both
// use it, so the names match at link time; each opening needs the closing below.
const char* const kLinkageOpening = "#ifdef __cplusplus\nextern \"C\" {\n#endif\n\n";
const char* const kLinkageClosing = "#ifdef __cplusplus\n} /* extern \"C\" */\n#endif\n\n";

}  // namespace

void generate_c99_header(const ExportedModelView& model, const std::string& name, const std::string& description,
                         const std::string& modelInformation, model::MultifileProject& project, bool exportAE) {
  const Names names = publicNames(name, "C99 Header");
  // The macro form of the name goes into the include guard and in front of each macro, which keeps
  // headers of differently named models apart.
  const std::string M = toMacroName(names.name);
  const std::string G = "QV_" + M + "_H";
  const uint64_t n = model.sizeX, m = model.sizeF;
  model::codegen::CodeStream s;
  s << "#ifndef " << G << "\n#define " << G << "\n\n";
  s << toCComment(description) << "\n" << toCComment(modelInformation) << "\n\n";
  s << "#define " << M << "_sizeX " << n << " /* input dimensionality */\n";
  s << "#define " << M << "_sizeF " << m << " /* model output dimensionality */\n";
  // Agrees with the layout written by writeBatchLoop: for n = 3 and m = 2 the size is 2 * (3 + 1)
  // = 8, with the values at 0 and 1 and the derivatives at 2 to 7.
  s << "#define " << M << "_outputVectorSize (" << m << " * (" << n
    << " + 1)) /* size of the full (model value and partial derivatives) output vector  */\n";
  s << "#define " << M << "_Fi(i) (i) /* 0-based index of i-the output in the full output vector */\n";
  // Skips the m values, then n derivatives for each earlier output. With n = 3 and m = 2, output 1
  // and input 2 give 2 + 1 * 3 + 2 = 7, the last element. The arguments are in parentheses so that
  // expressions can be passed.
  s << "#define " << M << "_dFi_dXj(i, j) (" << m << " + (i)*" << n
    << "+(j)) /* 0-based index of the partial derivative of i-th model output with respect to j-th model input in "
       "the full output vector */\n";
  s << "\n\n" << kLinkageOpening;
  s << names.prefix << "int " << names.name << kBatchArguments << "        );\n\n";
  if (exportAE) s << names.prefix << "int " << names.name << "AE" << kBatchArguments << "        );\n\n";
  s << calcComment(names.name, false) << names.prefix << "int " << names.name << kCalcArguments << "        );\n\n";
  if (exportAE)
    s << calcComment(names.name, true) << names.prefix << "int " << names.name << kCalcAEArguments << "        );\n\n";
  s << kLinkageClosing << "#endif /* " << G << " */\n";
  const unsigned long long h = project.open(std::string());
  project.get(h).write(s.str());
  project.close(h);
}

void generate_c99_source(const ExportedModelView& model, const std::string& name, const std::string& description,
                         const std::string& modelInformation, model::MultifileProject& project, uint64_t sizeLimit,
                         bool exportAE) {
  const Names names = publicNames(name, "C99 Source");
  // The linkage block encloses just the wrappers; the inner function's code is written outside it,
  // before and after.
  writeAroundModelCode(model, "_" + names.name, toCComment(description) + "\n" + toCComment(modelInformation) + "\n",
                       std::string("\n") + kLinkageOpening +
                           wrapperFunctions(names, model.sizeX, model.sizeF, exportAE) + kLinkageClosing,
                       project, sizeLimit);
}

// Puts the given wrapper text between two passes of model code, both under the inner name, so the
// text may call that function.
void writeAroundModelCode(const ExportedModelView& model, const std::string& inner, const std::string& opening,
                          const std::string& wrappers, model::MultifileProject& project, uint64_t sizeLimit) {
  unsigned long long h = project.open(std::string());
  project.get(h).write(opening);
  // A function held in memory is used if the view has one; otherwise the code is made from the
  // view's writeRoot callback and module name. Both ways return a project handle.
  const auto code = [&](int mode, unsigned long long handle, uint64_t limit) {
    if (model.function)
      return model::codegen::generateC99FunctionCode(*model.function, inner, mode, project, handle, limit);
    return model::codegen::generateC99Code(model.writeRoot, model.moduleName, inner, mode, project, handle, limit,
                                           true);
  };
  // The returned handle replaces the old one, since later text must go where the generator ended.
  // The limit here is the largest 64-bit value, so sizeLimit has no effect until the second pass.
  h = code(4, h, ~uint64_t(0));
  project.get(h).write(wrappers);
  // Runs after the wrappers are written and is the one pass given the caller's sizeLimit. The
  // handle it returns is the one to close.
  h = code(2, h, sizeLimit);
  project.close(h);
}

}  // namespace ExportedFormatGenerators
}  // namespace qx
}  // namespace k4core
}  // namespace qv
