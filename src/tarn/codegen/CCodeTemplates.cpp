/*
 * Builds pieces of generated C source as strings: fixed text blocks, a table of helper routines,
 * and functions that return expressions or statements for dot products, scaled additions,
 * triangular solves, option handling, array declarations and searches. Operands come in as C text
 * and lengths as numbers, and the length decides whether arithmetic is written out term by term or
 * becomes a call to a routine. The triangular solves collect their rows through rowLoop and the
 * product helpers, then pass the result to solveFrame, which pairs it with the equivalent CBLAS
 * call. The shared state is a few static tables built on first use and two body strings that the
 * routine table points into. Results go back to the caller as text.
 */
#include "tarn/codegen/CCodeTemplates.h"

#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/Literals.h"
#include "tarn/codegen/Loops.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {

namespace codegen {

// The default texts agree with the null-pointer meaning of the conditions below: field 0 defaults
// to 1 and is tested by a condition that is true for null options, field 1 defaults to 0 and is
// tested by one that is false. Changing a default here means changing the matching condition too.
// The map is ordered, so generated assignments come out in key order.
const std::map<int, CalculationOptionsField>& calculationOptionsFields() {
  static const std::map<int, CalculationOptionsField> fields = {{0, {"_gradientMatrixFMajor", "1"}},
                                                                {1, {"_estimateError", "0"}}};
  return fields;
}

}  // namespace codegen

namespace {

// The returned reference points into the static map and stays valid for the rest of the run. An
// unknown key throws here, so a wrong key stops the generation before a bad field name reaches the
// C text.
const std::string& optionsFieldName(int key) {
  const auto& fields = codegen::calculationOptionsFields();
  const auto it = fields.find(key);
  if (it == fields.end())
    QV_THROW(toolbox::exception::WrongArgumentException()
             << toolbox::exception::ErrMessage("Unknown calculation options field " + std::to_string(key)));
  return it->second.name;
}

}  // namespace

// For key 0 this gives "(0 == options || options->_gradientMatrixFMajor)". A null options pointer
// counts as set, which suits fields whose default is 1.
std::string hrfOptionGuard(int fieldKey) {
  return CCodeTemplates::optionsDefaultOnCondition(optionsFieldName(fieldKey));
}

namespace CCodeTemplates {

// A macro, so that the compiler can join the literal into both blocks below. For TinyC, 0x1p1024
// lies just beyond the double range and becomes infinity, and infinity minus infinity then gives
// the NaN.
#define QV_MATH_BLOCK                                                                                       \
  "#include <math.h>\n\n#ifdef __TINYC__\n#undef HUGE_VAL\n#define HUGE_VAL 0x1p1024\n#undef NAN\n#define " \
  "NAN (HUGE_VAL - HUGE_VAL)\n#endif\n\n"

const char* const mathBlock = QV_MATH_BLOCK;
// The string and stdlib headers supply the memset and strtod that the fallback doubleQNAN calls.
const char* const includesBlock = "#include <string.h>\n#include <stdlib.h>\n" QV_MATH_BLOCK;
#undef QV_MATH_BLOCK
// Opening and closing must be written as a pair around the declarations, since the brace opened
// here for C++ is closed by the other text.
const char* const linkageGuardOpening = "#ifdef __cplusplus\nextern \"C\" {\n#endif\n\n";
const char* const linkageGuardClosing = "\n#ifdef __cplusplus\n} /* extern \"C\" */\n#endif\n";
// These three texts form one #if, #else, #endif and must be written in this order. An undefined
// QV_CBLAS evaluates to 0 in #if, so the local routines are the default.
const char* const externalCblasGuard = "\n#if QV_CBLAS /* use external cblas */\n";
const char* const localCblasGuard = "\n#else /* use local cblas routines implementation */\n";
const char* const cblasGuardEnd = "\n#endif /* QV_CBLAS */\n";
// The include guard opened here is closed by cblasDeclarationBlockEnd, which leaves room for
// prototypes between the two. The guard matters because C rejects a second definition of the same
// enum in one translation unit. The enumerator values are those of the standard CBLAS interface
// and must match an external library.
const char* const cblasDeclarationBlock =
    "\n#ifndef QV_CBLAS_DECLARED\n#define QV_CBLAS_DECLARED\n\n"
    "enum CBLAS_ORDER {CblasRowMajor=101, CblasColMajor=102};\n"
    "enum CBLAS_TRANSPOSE {CblasNoTrans=111, CblasTrans=112, CblasConjTrans=113};\n"
    "enum CBLAS_UPLO {CblasUpper=121, CblasLower=122};\n"
    "enum CBLAS_DIAG {CblasNonUnit=131, CblasUnit=132};\n";
const char* const cblasDeclarationBlockEnd = "\n#endif /* QV_CBLAS_DECLARED */\n\n";
const char* const optionsRecordType = "struct QVCalculationOptions";
const char* const optionsPointerType = "const struct QVCalculationOptions*";
const char* const staticStorageClass = "static";
const char* const conditionalStorageClass = "_COND_STATIC";

// The order is an index formula: 2 * yIsFloat + xIsFloat for the dot products, with 4 added for
// the additions. A float x with a double y gives 1, aux_fddot, or 5, aux_fdaxpy. Reordering the
// names would make callers pass pointers of the wrong type.
const char* const blasRoutineNames[8] = {"cblas_ddot",  "aux_fddot",  "aux_dfdot",  "aux_ffdot",
                                         "cblas_daxpy", "aux_fdaxpy", "aux_dfaxpy", "aux_ffaxpy"};

namespace {

// Names no element type, so the same text serves the double, float and mixed heads. With unit
// strides and N = 7, n4 is 4: one group of four products is added as a unit, then the switch adds
// the last three. Grouping the products before adding them to sum can round differently from a
// first-to-last sum, which is why aux_orderedDot exists separately.
const char* const dotBody = R"( {
  double sum = 0.;
  int j;
  if (1 == incX && 1 == incY) {
    const int n4 = N & ~3;
    for (j = 0; j < n4; j += 4) {
      sum += X[j] * Y[j] + X[j + 1] * Y[j + 1] + X[j + 2] * Y[j + 2] + X[j + 3] * Y[j + 3];
    }
    switch (N & 3) {
      case 3: sum += X[n4] * Y[n4] + X[n4 + 1] * Y[n4 + 1] + X[n4 + 2] * Y[n4 + 2]; break;
      case 2: sum += X[n4] * Y[n4] + X[n4 + 1] * Y[n4 + 1]; break;
      case 1: sum += X[n4] * Y[n4]; break;
      default: break;
    }
  } else {
    for (j = 0; j < N; ++j) {
      sum += X[incX*j] * Y[incY*j];
    }
  }
  return sum;
}
)";

// The dot products in the library's orders: one product after another from the first, and
// four lanes (the products of the positions congruent to l modulo 4 below the last multiple
// of four summed in lane l, the lanes added in order, then the remaining products one by
// one). Each a static routine of the file that uses it, which code compiled out (a CBLAS
// build) may leave unused.
const char* const orderedDotBlock = R"(
#ifndef QV_AUX_ORDERED_DOT_DECL
#define QV_AUX_ORDERED_DOT_DECL
#if defined(__GNUC__)
__attribute__((unused))
#endif
static double aux_orderedDot(const int N, const double *X, const int incX, const double *Y, const int incY) {
  double sum = 0.;
  int j;
  for (j = 0; j < N; ++j) {
    sum += X[incX * j] * Y[incY * j];
  }
  return sum;
}
#endif
)";

// With N = 10, n4 is 8: l0 takes products 0 and 4, l3 takes 3 and 7, and products 8 and 9 are
// added after the lanes. From N = 8 on a lane holds more than one product, so the rounding can
// differ from a first-to-last sum. The order of the additions is part of the result and must be
// kept.
const char* const laneDotBlock = R"(
#ifndef QV_AUX_LANE_DOT_DECL
#define QV_AUX_LANE_DOT_DECL
#if defined(__GNUC__)
__attribute__((unused))
#endif
static double aux_laneDot(const int N, const double *X, const int incX, const double *Y, const int incY) {
  double l0 = 0., l1 = 0., l2 = 0., l3 = 0., sum;
  const int n4 = N & ~3;
  int j;
  for (j = 0; j < n4; j += 4) {
    l0 += X[incX * j] * Y[incY * j];
    l1 += X[incX * (j + 1)] * Y[incY * (j + 1)];
    l2 += X[incX * (j + 2)] * Y[incY * (j + 2)];
    l3 += X[incX * (j + 3)] * Y[incY * (j + 3)];
  }
  sum = ((l0 + l1) + l2) + l3;
  for (j = n4; j < N; ++j) {
    sum += X[incX * j] * Y[incY * j];
  }
  return sum;
}
#endif
)";

// Shared by the double, float and mixed heads. A zero alpha returns early and leaves Y untouched,
// even where X holds NaN or infinity. The tail counts back from the end and relies on falling
// through: for N = 7 it updates elements 4, 5 and 6.
const char* const axpyBody = R"( {
  int j;
  if (0. == alpha) {
    return;
  }
  if (1 == incX && 1 == incY) {
    const int n4 = N & ~3;
    for (j = 0; j < n4; j += 4) {
      Y[j] += alpha * X[j];
      Y[j + 1] += alpha * X[j + 1];
      Y[j + 2] += alpha * X[j + 2];
      Y[j + 3] += alpha * X[j + 3];
    }
    switch (N & 3) {
      case 3: Y[N - 3] += alpha * X[N - 3]; /* fall through */
      case 2: Y[N - 2] += alpha * X[N - 2]; /* fall through */
      case 1: Y[N - 1] += alpha * X[N - 1]; break;
      default: break;
    }
  } else {
    for (j = 0; j < N; ++j) {
      Y[incY * j] += alpha * X[incX*j];
    }
  }
}
)";

// Keeps scale * scale * ssq equal to the sum of squares so far, with scale the largest magnitude
// met, so squares of large elements do not overflow. For X = (3, 4): scale 3 and ssq 1, then r =
// 0.75, ssq 1.5625 and scale 4, giving 4 * 1.25 = 5. The a == scale test yields 1 directly, since
// dividing two infinities would give NaN. A NaN element passes through ssq into the result.
const char* const normBody = R"( {
  double scale = 0., ssq = 1.;
  int i;
  if (N < 1 || incX < 1) {
    return 0.;
  }
  if (1 == N) {
    return fabs(X[0]);
  }
  for (i = 0; i < N; ++i) {
    if (0. != X[i * incX]) {
      const double a = fabs(X[i * incX]);
      if (scale < a) {
        const double r = scale / a;
        ssq = ssq * (r * r) + 1.;
        scale = a;
      } else {
        const double r = a == scale ? 1. : a / scale;
        ssq += r * r;
      }
    }
  }
  return scale * sqrt(ssq);
}
)";

// When math.h has no NAN, the macro is defined by arithmetic on infinities and the function gets
// its value from strtod. The check value == value is false just for NaN, so a parse that stopped
// early or gave a number falls through to memset: with every bit set, the exponent is full and the
// mantissa nonzero, which is a NaN. The outer guard allows the block to appear more than once in a
// file.
const char* const nanBlock = R"(
#ifndef QV_DOUBLE_QNAN_DECL
#define QV_DOUBLE_QNAN_DECL
#ifdef NAN
#if defined(__GNUC__)
__attribute__((unused))
#endif
static double doubleQNAN(void) {
  return NAN;
}
#else
#ifdef INFINITY
#define NAN (HUGE_VAL*HUGE_VAL-INFINITY)
#else
#define NAN (HUGE_VAL*HUGE_VAL-(HUGE_VAL*HUGE_VAL/HUGE_VAL))
#endif
#if defined(__GNUC__)
__attribute__((unused))
#endif
static double doubleQNAN(void) {
  char* end = 0;
  double value = strtod("NAN", &end);
  if (0 == end || 0 != *end || value == value) {
    memset(&value, 0xFF, sizeof(value));
  }
  return value;
}
#endif
#endif /* QV_DOUBLE_QNAN_DECL */
)";

// Text that uses _COND_STATIC has to come after this block. Under TinyC the macro expands to
// nothing, so the routines marked with it get external linkage there.
const char* const condStaticBlock =
    "\n#ifdef __TINYC__\n#define _COND_STATIC\n#else\n#define _COND_STATIC static\n#endif\n";

// The reciprocal scaling body in double (T "double", suffix "", abs "fabs") or float.
std::string reciprocalScalingBody(const std::string& T, const std::string& f, const std::string& abs,
                                  const std::string& smallest) {
  // Divides X by alpha in several passes when 1 / alpha itself would overflow or underflow. The
  // quotient cnum / cden is kept, and a factor smlnum or bignum is moved into X until the rest can
  // be represented. For alpha = 2 neither test holds and one pass multiplies by 0.5. For alpha =
  // 1e-310 the first pass multiplies by bignum, about 4.5e307, and the second by about 222.5,
  // together 1e310.
  return " {\n  const " + T + " smlnum = " + smallest + ";\n  const " + T + " bignum = 1." + f + " / smlnum;\n  " + T +
         " cden = alpha, cnum = 1." + f + ", mul;\n  int i, done;\n  for (;;) {\n    const " + T +
         " cden1 = cden * smlnum;\n    const " + T + " cnum1 = cnum / bignum;\n    done = 0;\n    if (" + abs +
         "(cden1) > " + abs + "(cnum) && 0." + f +
         " != cnum) {\n      mul = smlnum;\n      cden = cden1;\n    } else if (" + abs + "(cnum1) > " + abs +
         "(cden)) {\n      mul = bignum;\n      cnum = cnum1;\n    } else {\n      mul = cnum / cden;\n      "
         "done = 1;\n    }\n    for (i = 0; i < N; ++i) {\n      X[i * incX] *= mul;\n    }\n    if (done) {\n"
         "      return;\n    }\n  }\n}\n";
}

// makeTable stores the c_str() pointers of these two strings, so they must be constructed before
// the first call of internalRoutineTable() and stay unmodified afterwards. The limits are the
// smallest normal double and float.
const std::string drsclBody = reciprocalScalingBody("double", "", "fabs", "2.2250738585072014e-308");
const std::string frsclBody = reciprocalScalingBody("float", "f", "fabsf", "1.1754944e-38f");

// F and gradF need room for four elements at their stride whenever they are given, even if
// nonzeroLength comes back smaller, because the body writes four slots in each.
const char* const bsplineHead = R"(
void aux_bspline(/*[in]*/  const double* knots,  /* knots of the spline, including 3 left and 3 right extrapolation knots */
                 /*[in]*/  int knots_number,     /* number of knots */
                 /*[in]*/  double x,             /* point to evaluate */
                 /*[out]*/ int* nonzeroStart,    /* index of the first non-zero term */
                 /*[out]*/ int* nonzeroLength,   /* number of terms written */
                 /*[out]*/ double* F,            /* optional (may be NULL): at most 4 terms */
                 /*[in]*/  int incF,             /* distance between elements of F */
                 /*[out]*/ double* gradF,        /* optional (may be NULL): at most 4 derivatives of the terms */
                 /*[in]*/  int incGradF)         /* distance between elements of gradF */)";

// Outside the open range from k[3] to k[n - 3] the length is 0 and four zeros are written.
// Otherwise the bisection keeps k[l] <= x < k[r] until the two are neighbours. B20, B21 and B22
// are quadratic terms already divided by their knot spans, so values and derivatives both build on
// them. Terms whose regressor falls outside 0 to m - 1 are dropped: with m = 6 and a = 3, s is 0
// and just T[3] is kept, in slot 0.
const char* const bsplineBody = R"( {
  const double* k = knots;
  const int n = knots_number;
  double T[4], D[4], outT[4] = {0., 0., 0., 0.}, outD[4] = {0., 0., 0., 0.};
  double dk11, dk10, dk20, dxk0, dp1x, dxm1, dp2x, B10, B11, B20, B21, B22, dx4, dx5;
  int l = 3, r = n - 3, m = n - 10, a, b, s, i;
  if (x <= k[3] || x >= k[n - 3]) {
    *nonzeroStart = 0;
    *nonzeroLength = 0;
    for (i = 0; i < 4; ++i) {
      if (F) {
        F[i * incF] = 0.;
      }
      if (gradF) {
        gradF[i * incGradF] = 0.;
      }
    }
    return;
  }
  for (;;) {
    a = (l + r) / 2;
    if (a <= l) {
      break;
    }
    if (x >= k[a]) {
      l = a;
    } else {
      r = a;
    }
  }
  a = l;
  /* B-spline i of the interval is regressor a - 6 + i; the window of (at most) 4
     regressors starts at s. */
  s = a - 6 < m - 4 ? a - 6 : m - 4;
  s = s > 0 ? s : 0;
  *nonzeroStart = s;
  *nonzeroLength = m < 4 ? m : 4;
  if (!F && !gradF) {
    return;
  }
  dk11 = k[a + 1] - k[a - 1];
  dk10 = k[a + 1] - k[a];
  dk20 = k[a + 2] - k[a];
  dxk0 = x - k[a];
  dp1x = k[a + 1] - x;
  dxm1 = x - k[a - 1];
  dp2x = k[a + 2] - x;
  B10 = dp1x / dk10;
  B11 = dxk0 / dk10;
  B20 = dp1x / dk11 * B10 / (k[a + 1] - k[a - 2]);
  B21 = (dxm1 / dk11 * B10 + dp2x / dk20 * B11) / (k[a + 2] - k[a - 1]);
  B22 = dxk0 / dk20 * B11 / (k[a + 3] - k[a]);
  dx4 = x - k[a - 2];
  dx5 = k[a + 3] - x;
  T[0] = dp1x * B20;
  T[1] = dx4 * B20 + dp2x * B21;
  T[2] = dxm1 * B21 + dx5 * B22;
  T[3] = dxk0 * B22;
  D[0] = -3. * B20;
  D[1] = 3. * (B20 - B21);
  D[2] = 3. * (B21 - B22);
  D[3] = 3. * B22;
  for (i = 0; i < 4; ++i) {
    b = a - 6 + i;
    if (b >= 0 && b < m) {
      outT[b - s] = T[i];
      outD[b - s] = D[i];
    }
  }
  for (i = 0; i < 4; ++i) {
    if (F) {
      F[i * incF] = outT[i];
    }
    if (gradF) {
      gradF[i * incGradF] = outD[i];
    }
  }
}
)";

// Either pointer may be null and is then skipped. The flat loop applies when the matrix has no
// gaps, for example sizeF = 2, sizeX = 3, nextDX = 1, nextDF = 3, where six consecutive elements
// are filled. The other branches touch the matrix elements alone and leave the padding between
// rows or columns as it was; they differ in which stride the inner loop follows.
const char* const fillnanBody = R"( {
#ifdef NAN
  const double nanValue = NAN;
#else
  const double nanValue = doubleQNAN();
#endif
  int i, j;
  if (F) {
    for (i = 0; i < sizeF; ++i) {
      F[i * incF] = nanValue;
    }
  }
  if (dFdX) {
    if ((1 == nextDX && sizeX == nextDF) || (1 == nextDF && sizeF == nextDX)) {
      for (i = 0; i < sizeF * sizeX; ++i) {
        dFdX[i] = nanValue;
      }
    } else if (1 == nextDX) {
      for (i = 0; i < sizeF; ++i) {
        for (j = 0; j < sizeX; ++j) {
          dFdX[i * nextDF + j] = nanValue;
        }
      }
    } else if (1 == nextDF) {
      for (j = 0; j < sizeX; ++j) {
        for (i = 0; i < sizeF; ++i) {
          dFdX[j * nextDX + i] = nanValue;
        }
      }
    } else {
      for (i = 0; i < sizeF; ++i) {
        for (j = 0; j < sizeX; ++j) {
          dFdX[i * nextDF + j * nextDX] = nanValue;
        }
      }
    }
  }
}
)";

// A row holds the name, a prototype or null, a definition head or null, the body, and a list of
// related routine names. A null head with a nonempty body means the body is a complete block by
// itself. A null head with an empty body, as for cblas_dgemv, means there is a prototype but no
// local implementation, so generated code that calls it needs the external CBLAS. The text
// pointers are not copies and must point to storage that lasts as long as the table.
std::vector<InternalRoutine> makeTable() {
  const char* ddotHead =
      "\ndouble cblas_ddot(const int N, const double *X, const int incX,\n                  const double *Y, const int "
      "incY)";
  const char* daxpyHead =
      "\nvoid cblas_daxpy(const int N, const double alpha, const double *X,\n                 const int incX, double "
      "*Y, const int incY)";
  const char* dnrm2Head = "\ndouble cblas_dnrm2(const int N, const double *X, const int incX)";
  return {
      {"cblas_ddot",
       "\ndouble cblas_ddot(const int N, const double *X, const int incX,\n                  const "
       "double *Y, const int incY);\n",
       ddotHead,
       dotBody,
       {}},
      {"aux_fddot",
       nullptr,
       "\ndouble aux_fddot(const int N, \n                 const float *X, const int incX,\n                 const "
       "double *Y, const int incY)",
       dotBody,
       {}},
      {"aux_dfdot",
       nullptr,
       "\ndouble aux_dfdot(const int N, \n                 const double *X, const int incX,\n                 const "
       "float *Y, const int incY)",
       dotBody,
       {}},
      {"aux_ffdot",
       nullptr,
       "\ndouble aux_ffdot(const int N, \n                 const float *X, const int incX,\n                 const "
       "float *Y, const int incY)",
       dotBody,
       {}},
      {"cblas_daxpy",
       "\nvoid cblas_daxpy(const int N, const double alpha, const double *X,\n                 const "
       "int incX, double *Y, const int incY);\n",
       daxpyHead,
       axpyBody,
       {}},
      {"aux_fdaxpy",
       nullptr,
       "\nvoid aux_fdaxpy(const int N, const double alpha, const float *X,\n                const int incX, double *Y, "
       "const int incY)",
       axpyBody,
       {}},
      {"aux_dfaxpy",
       nullptr,
       "\nvoid aux_dfaxpy(const int N, const double alpha, const double *X,\n                const int incX, float *Y, "
       "const int incY)",
       axpyBody,
       {}},
      {"aux_ffaxpy",
       nullptr,
       "\nvoid aux_ffaxpy(const int N, const double alpha, const float *X,\n                const int incX, float *Y, "
       "const int incY)",
       axpyBody,
       {}},
      {"cblas_dnrm2", "\ndouble cblas_dnrm2(const int N, const double *X, const int incX);\n", dnrm2Head, normBody, {}},
      {"cblas_dgemv",
       "\nvoid cblas_dgemv(const enum CBLAS_ORDER order, const enum CBLAS_TRANSPOSE TransA, const int M, const int N,\n"
       "                 const double alpha, const double *A, const int lda, const double *X, const int incX,\n"
       "                 const double beta, double *Y, const int incY);\n",
       nullptr,
       "",
       {}},
      {"cblas_dgemm",
       "\nvoid cblas_dgemm(const enum CBLAS_ORDER Order, const enum CBLAS_TRANSPOSE TransA,\n"
       "                 const enum CBLAS_TRANSPOSE TransB, const int M, const int N, const int K,\n"
       "                 const double alpha, const double *A, const int lda, const double *B, const int ldb,\n"
       "                 const double beta, double *C, const int ldc);\n",
       nullptr,
       "",
       {}},
      {"cblas_dtrsv",
       "\nvoid cblas_dtrsv(const enum CBLAS_ORDER order, const enum CBLAS_UPLO Uplo, const enum CBLAS_TRANSPOSE "
       "TransA,\n"
       "                 const enum CBLAS_DIAG Diag, const int N, const double *A, const int lda, double *X,\n"
       "                 const int incX);\n",
       nullptr,
       "",
       {}},
      {"cblas_dtpsv",
       "\nvoid cblas_dtpsv(const enum CBLAS_ORDER order, const enum CBLAS_UPLO Uplo, const enum CBLAS_TRANSPOSE "
       "TransA,\n"
       "                 const enum CBLAS_DIAG Diag, const int N, const double *Ap, double *X, const int incX);\n",
       nullptr,
       "",
       {}},
      {"doubleQNAN", nullptr, nullptr, nanBlock, {"aux_fillnan"}},
      {"_COND_STATIC", nullptr, nullptr, condStaticBlock, {}},
      {"aux_drscl",
       nullptr,
       "\nvoid aux_drscl(const int N, const double alpha, double *X, const int incX)",
       drsclBody.c_str(),
       {}},
      {"aux_frscl",
       nullptr,
       "\nvoid aux_frscl(const int N, const float alpha, float *X, const int incX)",
       frsclBody.c_str(),
       {}},
      {"aux_orderedDot", nullptr, nullptr, orderedDotBlock, {}},
      {"aux_laneDot", nullptr, nullptr, laneDotBlock, {}},
      {"aux_bspline", nullptr, bsplineHead, bsplineBody, {}},
      {"aux_fillnan",
       nullptr,
       "\nvoid aux_fillnan(int sizeF, int sizeX, double* F, int incF, double* dFdX, int nextDF, int nextDX)",
       fillnanBody,
       {}},
  };
}

// The result is followed by an index or an offset, so a compound operand needs brackets: "p+4"
// becomes "(p+4)", and "(p+4)[2]" then indexes the sum instead of the 4.
std::string wrap(const std::string& e) { return isSimpleOperand(e) ? e : "(" + e + ")"; }
// An empty offset stands for zero and adds no text.
std::string plusOffset(const std::string& offset) { return offset.empty() ? std::string() : "+" + offset; }

// The frame shared by the triangular solves: the CBLAS call under QV_CBLAS, the inline
// implementation (body) otherwise.
std::string solveFrame(const std::string& call, const std::string& indent, const std::string& body) {
  // The braces give the inline version its own scope, so its declarations start a block and cannot
  // clash with those of a neighbouring solve. The body must end with a newline, because the
  // closing brace and the #endif follow directly. The call is also quoted inside a comment, so its
  // text must not contain a comment end.
  return "#if QV_CBLAS\n" + indent + call + ";\n#else\n" + indent + "{ /* inline implementation of " + call + " */\n" +
         body + indent + "}\n#endif\n";
}

// The matrix is described as row-major and lower triangular in both directions; solving with its
// transpose changes the trans argument and nothing else.
std::string cblasCall(const char* routine, const char* trans, const std::string& args) {
  return std::string(routine) + "(CblasRowMajor, CblasLower, " + trans + ", CblasNonUnit, " + args + ")";
}

// The row loop of a solve: the declaration of r (real loop), the text before the loop,
// then the body once per pass through line(index text, pass value, line indentation).
template <class Line>
void rowLoop(std::ostringstream& out, const std::string& B, int64_t begin, int64_t end, int64_t step, int mode,
             const std::string& beforeLoop, Line line) {
  // Callers tell the two cases apart by the index text: "r" means a real loop, anything else is
  // the literal row number of an unwound pass. Just in the unwound case do they use the pass
  // value. The declaration of r is written before beforeLoop, which may hold statements, because
  // older C wants declarations first.
  IncrementalLoop loop("r", begin, end, step, LoopUnwindMode{mode});
  if (!loop.unwound()) out << B << "int r;\n";
  out << beforeLoop;
  auto scope = codegen::openLoop(out, loop, B);
  while (loop.nextUnwoundIteration()) line(loop.indexExpression(), loop.position, loop.indent);
}

}  // namespace

// Built on the first call and shared from then on, so references to its rows remain valid.
const std::vector<InternalRoutine>& internalRoutineTable() {
  static const std::vector<InternalRoutine> table = makeTable();
  return table;
}

// The four names share one text, so writing it once supplies all of them. Microsoft compilers
// before _MSC_VER 1600 have no stdint.h and get the typedefs instead; elsewhere the undefined
// macro counts as 0 and the include is used.
const std::vector<TypedefSnippet>& typedefSnippets() {
  static const std::vector<TypedefSnippet> snippets = {
      {{"int32_t", "uint32_t", "int64_t", "uint64_t"},
       "#if _MSC_VER > 0 && _MSC_VER < 1600\n  typedef __int32 int32_t;\n  typedef unsigned __int32 uint32_t;\n  "
       "typedef __int64 int64_t;\n  typedef unsigned __int64 uint64_t;\n#else\n#  include <stdint.h>\n#endif\n\n"}};
  return snippets;
}

// Accepts an identifier, optionally followed by one bracketed index, with blanks around: "x" and
// "a[i[0]]" pass, while "a+1", "p->q", "3" and "a[0][1]" do not. A refusal merely costs a pair of
// brackets in wrap, so the test may be too strict but must not accept an expression with an outer
// operator.
bool isSimpleOperand(const std::string& e) {
  std::size_t i = 0, n = e.size();
  auto space = [&](std::size_t k) { return std::isspace(static_cast<unsigned char>(e[k])) != 0; };
  while (i < n && space(i)) ++i;
  if (i == n || !(std::isalpha(static_cast<unsigned char>(e[i])) || e[i] == '_')) return false;
  while (i < n && (std::isalnum(static_cast<unsigned char>(e[i])) || e[i] == '_')) ++i;
  while (i < n && space(i)) ++i;
  if (i == n) return true;
  if (e[i] != '[') return false;
  // Counting the depth finds the bracket that closes the first one, so the inner index of
  // "a[i[0]]" does not end the scan early.
  int depth = 0;
  for (; i < n; ++i) {
    if (e[i] == '[') ++depth;
    if (e[i] == ']' && --depth == 0) break;
  }
  // The brackets were not balanced.
  if (i == n) return false;
  // Text after the closing bracket, such as the "+1" of "a[0]+1", makes the operand compound.
  for (++i; i < n; ++i)
    if (!space(i)) return false;
  return true;
}

std::string blasDotCall(const std::string& n, const std::string& x, const std::string& xOffset,
                        const std::string& xStride, const std::string& y, const std::string& yOffset,
                        const std::string& yStride, bool xIsFloat, bool yIsFloat) {
  // Offsets become pointer additions here, whereas the written-out sum places them inside the
  // index. The stride is passed as an argument, so its text must not be empty.
  return std::string(blasRoutineNames[2 * yIsFloat + xIsFloat]) + "(" + n + ", " + wrap(x) + plusOffset(xOffset) +
         ", " + xStride + ", " + wrap(y) + plusOffset(yOffset) + ", " + yStride + ")";
}

std::string dotProduct(int64_t n, const std::string& x, const std::string& xOffset, const std::string& xStride,
                       const std::string& y, const std::string& yOffset, const std::string& yStride, bool xIsFloat,
                       bool yIsFloat) {
  // An empty sum is still a valid operand for the expression around it.
  if (n <= 0) return "0.";
  // A product with a float operand is written out up to twice the usual length before it becomes a
  // call.
  const int64_t f = xIsFloat || yIsFloat ? 2 : 1;
  if (n > f * loopUnwindLimit())
    return blasDotCall(std::to_string(n), x, xOffset, xStride, y, yOffset, yStride, xIsFloat, yIsFloat);
  const std::string wx = wrap(x), wy = wrap(y);
  const std::string xo = xOffset.empty() ? "" : xOffset + "+", yo = yOffset.empty() ? "" : yOffset + "+";
  // A stride of "1" or an empty one adds no factor. Other text is used without brackets, so a sum
  // has to arrive already bracketed. For n = 2, x "a" with offset "3" and stride "1", and y "b"
  // with stride "2", the result is "(a[3+0]*b[2*0] + a[3+1]*b[2*1])".
  auto stride = [](const std::string& s) { return s == "1" ? std::string() : s.empty() ? s : s + "*"; };
  const std::string xs = stride(xStride), ys = stride(yStride);
  std::string r = "(";
  for (int64_t i = 0; i < n; ++i) {
    if (i) r += " + ";
    const std::string k = std::to_string(i);
    r += wx + "[" + xo + xs + k + "]*" + wy + "[" + yo + ys + k + "]";
  }
  return r + ")";
}

std::string orderedDotProduct(int64_t n, const std::string& x, const std::string& xOffset, const std::string& xStride,
                              const std::string& y, const std::string& yOffset, const std::string& yStride,
                              bool lanes) {
  // Up to the unwind limit the written-out sum adds the products in order, which is also
  // the lanes' order for at most four products.
  if (n <= (lanes ? std::min<int64_t>(4, loopUnwindLimit()) : loopUnwindLimit()))
    return dotProduct(n, x, xOffset, xStride, y, yOffset, yStride, false, false);
  // Both operands must be double arrays: the routines take pointers to double, and the short form
  // above passes false for both float flags.
  return std::string(lanes ? "aux_laneDot" : "aux_orderedDot") + "(" + std::to_string(n) + ", " + wrap(x) +
         plusOffset(xOffset) + ", " + xStride + ", " + wrap(y) + plusOffset(yOffset) + ", " + yStride + ")";
}

std::string scaledAddition(int64_t n, const std::string& alpha, const std::string& x, const std::string& xOffset,
                           const std::string& xStride, const std::string& y, const std::string& yOffset,
                           const std::string& yStride, bool xIsFloat, bool yIsFloat) {
  // For no elements the result is empty text, so a caller that appends a semicolon writes an empty
  // statement.
  if (n <= 0) return std::string();
  const std::string wx = wrap(x), wy = wrap(y);
  // The call evaluates alpha once and, in the local routine, does nothing for a zero alpha; the
  // written-out form evaluates alpha for each element and has no such test. Alpha must therefore
  // not depend on the elements being updated.
  if (n > loopUnwindLimit())
    return std::string(blasRoutineNames[4 + 2 * yIsFloat + xIsFloat]) + "(" + std::to_string(n) + ", " +
           (alpha.empty() ? "1." : alpha) + ", " + wx + plusOffset(xOffset) + ", " + xStride + ", " + wy +
           plusOffset(yOffset) + ", " + yStride + ")";
  const std::string xo = xOffset.empty() ? "" : xOffset + "+", yo = yOffset.empty() ? "" : yOffset + "+";
  // Alpha is not bracketed and has to bind as a factor. With alpha "-t", n = 2 and strides "1" the
  // result is "((y[1*0]+=-t*a[1*0]), (y[1*1]+=-t*a[1*1]))", a single expression that can stand
  // where one statement is expected. Unlike in dotProduct, an empty stride would leave a bare "*"
  // here.
  const std::string a = alpha.empty() ? "" : alpha + "*";
  std::string r = "(";
  for (int64_t i = 0; i < n; ++i) {
    if (i) r += ", ";
    const std::string k = std::to_string(i);
    r += "(" + wy + "[" + yo + yStride + "*" + k + "]+=" + a + wx + "[" + xo + xStride + "*" + k + "])";
  }
  return r + ")";
}

std::string scaledAddition(int64_t n, const std::string& alpha, const std::string& x, const std::string& xOffset,
                           int64_t xStride, const std::string& y, const std::string& yOffset, int64_t yStride,
                           bool xIsFloat, bool yIsFloat) {
  return scaledAddition(n, alpha, x, xOffset, std::to_string(xStride), y, yOffset, std::to_string(yStride), xIsFloat,
                        yIsFloat);
}

std::string reciprocalScaleCall(int64_t n, const std::string& alpha, const std::string& x, const std::string& xOffset,
                                const std::string& xStride, bool xIsFloat) {
  // There is no written-out form even for small n, because the routine may need several passes
  // over the data. Alpha is the divisor, not the factor.
  if (n <= 0) return std::string();
  return std::string(xIsFloat ? "aux_frscl" : "aux_drscl") + "(" + std::to_string(n) + ", " +
         (alpha.empty() ? "1." : alpha) + ", " + wrap(x) + plusOffset(xOffset) + ", " + xStride + ")";
}

std::string packedTriangularSolve(int64_t n, const std::string& A, const std::string& x, const std::string& incX,
                                  const std::string& indent) {
  // The library's order: row r takes the four-lane dot products with the blocks of 256
  // solved elements before its own block one block at a time, then the one with its own
  // block's elements before it.
  constexpr int64_t kBlock = 256;
  const std::string B = indent + "  ";
  model::codegen::CodeStream out;
  // Row 0 has nothing to subtract and is written before the loop, which starts at 1. For n = 1 the
  // loop is empty and that division is the whole solve.
  rowLoop(out, B, 1, n, 1, -1, B + x + "[0] /= " + A + "[0];\n",
          [&](const std::string& r, int64_t k, const std::string& L) {
            // Packed row r starts at r * (r + 1) / 2 and its diagonal lies r further on: row 3
            // starts at element 6 and has its diagonal at element 9.
            const std::string at = x + "[" + r + "*" + incX + "]", row = A + "+r*(r+1)/2",
                              diagonal = A + "[" + r + "*(" + r + "+1)/2+" + r + "]";
            if (r != "r") {
              out << L << at << " = (" << at << " - "
                  << dotProduct(k, A, std::to_string(k * (k + 1) / 2), "1", x, "", incX, false, false) << ") / "
                  << diagonal << ";\n";
            } else if (n <= kBlock) {
              // With n at most 256 the row number stays below the block size, so start would be 0
              // and one dot product gives what the blocked form would.
              out << L << at << " = (" << at << " - aux_laneDot(r, " << row << ", 1, " << x << ", " << incX << ")) / "
                  << diagonal << ";\n";
            } else {
              // For r = 700, start is 512: the dot products of elements 0 to 255 and 256 to 511
              // are subtracted one after the other, then that of the remaining 188. Joining them
              // into one dot product would change the rounding.
              out << L << "{\n"
                  << L << "  const int start = r - r % " << kBlock << ";\n"
                  << L << "  double s = " << at << ";\n"
                  << L << "  int b;\n"
                  << L << "  for (b = 0; b < start; b += " << kBlock << ") {\n"
                  << L << "    s -= aux_laneDot(" << kBlock << ", " << row << "+b, 1, " << x << "+b*" << incX << ", "
                  << incX << ");\n"
                  << L << "  }\n"
                  << L << "  " << at << " = (s - aux_laneDot(r - start, " << row << "+start, 1, " << x << "+start*"
                  << incX << ", " << incX << ")) / " << diagonal << ";\n"
                  << L << "}\n";
            }
          });
  return solveFrame(cblasCall("cblas_dtpsv", "CblasNoTrans", std::to_string(n) + ", " + A + ", " + x + ", " + incX),
                    indent, out.str());
}

std::string stridedTriangularSolve(int64_t n, const std::string& A, const std::string& lda, const std::string& x,
                                   const std::string& incX, const std::string& indent) {
  const std::string B = indent + "  ";
  model::codegen::CodeStream out;
  // Row r starts at r * lda, so its diagonal is r * (lda + 1) elements from the start: with lda =
  // 4 and r = 2 that is 10. The text of lda is multiplied without brackets and must be a single
  // operand.
  rowLoop(out, B, 1, n, 1, -1, B + x + "[0] /= " + A + "[0];\n",
          [&](const std::string& r, int64_t k, const std::string& L) {
            const std::string dot =
                r == "r" ? "cblas_ddot(r, " + A + "+r*" + lda + ", 1, " + x + ", " + incX + ")"
                         : dotProduct(k, A, std::to_string(k) + "*" + lda, "1", x, "", incX, false, false);
            out << L << x << "[" << r << "*" << incX << "] = (" << x << "[" << r << "*" << incX << "] - " << dot
                << ") / " << A << "[" << r << "*(" << lda << "+1)];\n";
          });
  return solveFrame(
      cblasCall("cblas_dtrsv", "CblasNoTrans", std::to_string(n) + ", " + A + ", " + lda + ", " + x + ", " + incX),
      indent, out.str());
}

std::string arrayTriangularSolve(int64_t n, const std::string& A, const std::string& x, const std::string& indent) {
  const std::string B = indent + "  ";
  model::codegen::CodeStream out;
  // A is indexed by row and then by column here, so an array of row pointers would also fit the
  // inline text.
  rowLoop(out, B, 1, n, 1, -1, B + x + "[0] /= " + A + "[0][0];\n",
          [&](const std::string& r, int64_t k, const std::string& L) {
            const std::string dot =
                r == "r" ? "cblas_ddot(r, " + A + "[r], 1, " + x + ", 1)"
                         : dotProduct(k, A + "[" + std::to_string(k) + "]", "", "1", x, "", "1", false, false);
            out << L << x << "[" << r << "] = (" << x << "[" << r << "] - " << dot << ") / " << A << "[" << r << "]["
                << r << "];\n";
          });
  // n is also passed as the leading dimension, so for the CBLAS call the rows of A must be
  // contiguous and exactly n doubles long.
  const std::string ns = std::to_string(n);
  // The BLAS routine takes the first row: the array itself would not convert to a pointer
  // to double.
  return solveFrame(cblasCall("cblas_dtrsv", "CblasNoTrans", ns + ", " + A + "[0], " + ns + ", " + x + ", 1"), indent,
                    out.str());
}

std::string arrayTriangularSolveTransposed(int64_t n, const std::string& A, const std::string& x,
                                           const std::string& indent) {
  const std::string B = indent + "  ";
  model::codegen::CodeStream out;
  // Works backwards: once x[r] is final, its multiple of row r, which is column r of the
  // transposed matrix, is taken off the earlier elements. For A = {{2, 0}, {1, 4}} and x = (4, 8):
  // x[1] = 2, x[0] = 4 - 2 * 1 = 2, then x[0] = 1. The end value -1 is exclusive, so row 0 gets
  // its division too.
  rowLoop(out, B, n - 1, -1, -1, -1, "", [&](const std::string& r, int64_t k, const std::string& L) {
    out << L << x << "[" << r << "] /= " << A << "[" << r << "][" << r << "];\n";
    if (r == "r") {
      out << L << "cblas_daxpy(r, -" << x << "[r], " << A << "[r], 1, " << x << ", 1);\n";
    } else {
      // The factor x[r] is not among the updated elements 0 to r - 1, so repeating it in the
      // written-out form is correct. For row 0 the addition is empty and a lone semicolon remains.
      out << L
          << scaledAddition(k, "-" + x + "[" + r + "]", A + "[" + r + "]", "", std::string("1"), x, "",
                            std::string("1"), false, false)
          << ";\n";
    }
  });
  const std::string ns = std::to_string(n);
  return solveFrame(cblasCall("cblas_dtrsv", "CblasTrans", ns + ", " + A + "[0], " + ns + ", " + x + ", 1"), indent,
                    out.str());
}

std::string packedTriangularSolveTransposed(int64_t n, const std::string& A, const std::string& x,
                                            const std::string& incX, const std::string& indent) {
  const std::string B = indent + "  ";
  const std::string S = incX == "1" ? "" : "*" + incX;
  model::codegen::CodeStream out;
  // The pointer starts at the last packed row, n * (n - 1) / 2 elements in. Stepping back by r
  // moves it from row r to row r - 1: for n = 4 the offsets are 6, 3 and 1.
  out << B << "const double* At_0r = " << A << " + " << n * (n - 1) / 2
      << "; /* pointer to the r-th column of the transposed matrix " << A << " */\n";
  // The loop stops before row 1, leaving the last two unknowns to the statement below. For n up to
  // 2 it would have no passes, so neither it nor the declaration of z is written.
  if (n > 2) {
    rowLoop(out, B, n - 1, 1, -1, 0, B + "int z;\n", [&](const std::string& r, int64_t, const std::string& L) {
      out << L << x << "[" << r << S << "] /= At_0r[" << r << "];\n";
      out << L << "for (z = 0; z < " << r << "; ++ z) {\n";
      out << L << "  " << x << "[z" << S << "] -= " << x << "[" << r << S << "] * At_0r[z];\n";
      out << L << "}\n";
      out << L << "At_0r -= " << r << ";\n";
    });
  }
  if (n == 1) out << B << x << "[0] /= At_0r[0];\n";
  // At_0r now points at packed row 1, so At_0r[1] is that row's diagonal, At_0r[0] the element
  // before it and At_0r[-1] the diagonal of row 0. The inner assignment finishes x[1] and yields
  // its new value, which is then eliminated from x[0].
  if (n >= 2)
    out << B << x << "[0] = (" << x << "[0] - (" << x << "[1" << S << "] /= At_0r[1]) * At_0r[0]) / At_0r[-1]; "
        << "/* solve 2x2 matrix */\n";
  return solveFrame(cblasCall("cblas_dtpsv", "CblasTrans", std::to_string(n) + ", " + A + ", " + x + ", " + incX),
                    indent, out.str());
}

// Null options count as off here and as on in optionsDefaultOnCondition, so the two are not
// interchangeable; the choice has to follow the default of the field.
std::string optionsFlagCondition() { return "(0 != options && options->" + optionsFieldName(1) + ")"; }
std::string optionsDefaultOnCondition(const std::string& field) { return "(0 == options || options->" + field + ")"; }

OptionsFieldExpression::OptionsFieldExpression(const std::string& indent, const std::string& targetPrefix,
                                               const std::string& source)
    : indent_(indent), targetPrefix_(targetPrefix) {
  // With source "opts" field 1 becomes "(opts)? (opts)->_estimateError : 0", so a null source
  // gives the defaults at run time. An empty source gives the defaults directly. The conditional
  // has no outer brackets and is meant as the whole right side of an assignment.
  for (const auto& field : codegen::calculationOptionsFields())
    expressions_[field.first] =
        source.empty() ? field.second.defaultText
                       : "(" + source + ")? (" + source + ")->" + field.second.name + " : " + field.second.defaultText;
}

OptionsFieldExpression& OptionsFieldExpression::set(int fieldKey, const std::string& expression) {
  // The key is not checked here; one that is missing from the field table makes str() throw.
  expressions_[fieldKey] = expression;
  return *this;
}

std::string OptionsFieldExpression::str() const {
  std::string text;
  for (const auto& e : expressions_)
    text += indent_ + targetPrefix_ + optionsFieldName(e.first) + " = " + e.second + ";\n";
  return text;
}

std::string declareDoubleArray(const std::string& indent, const std::string& name, int64_t length, double fill) {
  std::string text = indent + "double " + name + "[" + std::to_string(length) + "]";
  // A NaN fill asks for no initialiser and leaves the array uninitialised in the generated code.
  // Otherwise the value is repeated for the full length, because C sets elements missing from an
  // initialiser to zero.
  if (!std::isnan(fill)) {
    text += " = {";
    for (int64_t i = 0; i < length; ++i) text += (i ? ", " : "") + formatDouble(fill);
    text += "}";
  }
  return text + ";\n";
}

// The chosen field gets the given text and the others their defaults. A key that is not in the
// table matches nothing, so the result is defaults throughout, without an error.
std::string assignCalculationOptions(const std::string& prefix, int fieldKey, const std::string& text) {
  std::string s;
  for (const auto& field : codegen::calculationOptionsFields())
    s += prefix + field.second.name + " = " + (field.first == fieldKey ? text : field.second.defaultText) + ";\n";
  return s;
}

std::string defineDoubleArray(const std::string& prefix, const std::string& name, int64_t rows, int64_t cols,
                              double value) {
  std::string s = prefix + "double " + name + "[" + std::to_string(rows) + "][" + std::to_string(cols) + "]";
  if (!std::isnan(value) && rows > 0) {
    s += " = { ";
    // Taken after the opening brace has been added, so that later rows line up under the first:
    // "double J[2][2] = { " gives 19 blanks. A prefix with a line break in it would upset the
    // alignment.
    const std::string pad(s.size(), ' ');
    std::string row = "{";
    for (int64_t j = 0; j < cols; ++j) row += (j ? ", " : "") + formatDouble(value);
    row += "}";
    for (int64_t i = 0; i < rows; ++i) s += (i ? ",\n" + pad : std::string()) + row;
    s += " }";
  }
  return s + ";\n";
}

std::string writeErrorPredictionNaNStub(int64_t sizeX, int64_t sizeF, const std::string& indent, const std::string& F,
                                        const std::string& incF, const std::string& dFdX, const std::string& ld,
                                        const std::string&) {
  // The generated test returns from the enclosing function, which must therefore be void, and has
  // to come before the outputs are computed. The two stride arguments choose by the same guard
  // with swapped arms: ld then 1 when the guard holds, 1 then ld otherwise, in the order nextDF,
  // nextDX that aux_fillnan expects.
  const std::string E = optionsFlagCondition();
  const std::string G = hrfOptionGuard(0);
  return indent + "if (" + E + ") {\n" + indent +
         "  /* This function doesn't support error prediction - fill output with nans */\n" + indent +
         "  aux_fillnan(" + std::to_string(sizeF) + ", " + std::to_string(sizeX) + ", " + F + ", " + incF + ", " +
         dFdX + ", (" + G + " ? " + ld + " : 1), (" + G + " ? 1 : " + ld + "));\n" + indent + "  return;\n" + indent +
         "}\n";
}

std::string lowerBoundSearch(int64_t n, const std::string& value, const std::string& array, const std::string& result,
                             const std::string& I) {
  const std::string ns = std::to_string(n);
  // The array must be ascending with n at least 1. The first test settles result 0, after which
  // array[L] < value holds throughout and R is n or an element not less than value. For {1, 3, 5,
  // 7} and 4: M = 2 sets R = 2, M = 1 sets L = 1, and the loop ends with 2. Equal elements give
  // the first of them. The text declares L, M and R, so the operands must not use those names.
  return I + "if(" + value + " <= " + array + "[0]) {\n" + I + "  " + result + " = 0;\n" + I + "} else {\n" + I +
         "  int L = 0;\n" + I + "  int M = " + std::to_string(n / 2) + ";\n" + I + "  int R = " + ns + ";\n" + I +
         "  do {\n" + I + "    if(" + array + "[M] < " + value + ") {\n" + I + "      L = M;\n" + I + "    } else {\n" +
         I + "      R = M;\n" + I + "    }\n" + I + "  } while((M = (L + R) / 2) > L);\n" + I +
         "  /* now R is index of the first element of the " + array + " not less than " + value + " or " + ns +
         " if every element of " + array + " is less than " + value + " */\n" + I + "  " + result + " = R;\n" + I +
         "}\n";
}

std::string declareInputGradientStride(const std::string& name, const std::string& ld, const std::string&) {
  // When the guard holds, dF[i]/dX[j] lies at i * ld + j, so with ld = 3 element (1, 2) is at 5;
  // otherwise it lies at i + j * ld.
  return "const int " + name + " = " + hrfOptionGuard(0) + "? 1 : " + ld +
         "; /* distance between dF[i]/dX[j+1] and dF[i]/dX[j] elements of derivatives matrix */";
}

std::string declareOutputGradientStride(const std::string& name, const std::string& ld, const std::string&) {
  // Swaps the arms of declareInputGradientStride. Both must keep the same guard, or the two
  // strides would describe different layouts.
  return "const int " + name + " = " + hrfOptionGuard(0) + "? " + ld +
         " : 1; /* distance between dF[i+1]/dX[j] and dF[i]/dX[j] elements of derivatives matrix */";
}

}  // namespace CCodeTemplates
}  // namespace model
}  // namespace k4core
}  // namespace qv
