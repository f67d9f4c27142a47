// The fixed texts of generated C# files: the region lines and the routines of the support
// class BLASX that generated methods call.

#include "tarn/codegen/CSharpCodeGenerator.h"

namespace qv {
namespace k4core {
namespace model {
namespace codegen {

// These texts are joined without separators, so their line breaks matter. The opening of the
// support class ends right after its brace because each routine begins with a line break of its
// own.
const char* const submodelsRegionOpening = "  #region Private submodels implementation\n";
const char* const submodelsRegionClosing = "  #endregion // Private submodels implementation\n";
const char* const supportClassOpening = "\n  #region Basic linear algebra submodule\n  internal static class BLASX {";
const char* const supportClassClosing = "  }\n  #endregion // Basic linear algebra submodule\n";
// The generators use this prefix to build field lines and also to place the later lines of a
// description, so its length of 27 characters counts as well as its wording.
const char* const fieldPrefix = "    public static readonly ";

namespace {

// A null array is skipped, so a caller may pass an output that was not asked for. The raw strings
// from here on go into the generated file as they stand, including their indentation and comments.
const char* const fillCode = R"(
    public static void fill(double[] vec, double value) {
      if (vec != null) {
        for (int i = 0; i < vec.Length; ++i) {
          vec[i] = value;
        }
      }
    }
)";

// Missing rows are created with N elements, while existing rows keep their own length, and both
// are then filled through fill. That call is the reason why the catalogue lists fill as a need of
// this routine.
const char* const initializeCode = R"(
    public static void initialize(int N, double[][] matrix, double value) {
      if (matrix != null) {
        for (int i = 0; i < matrix.Length; ++i) {
          if (matrix[i] == null) {
            matrix[i] = new double[N];
          }
          fill(matrix[i], value);
        }
      }
    }
)";

// Neither the array nor its rows are tested for null here, so initialize or similar code has to
// run first, and each row must be longer than col.
const char* const fillColCode = R"(
    public static void fill_col(double[][] array, int col, double value) {
      for (int i = 0; i < array.Length; ++i) {
        array[i][col] = value;
      }
    }
)";

// A factor of 0 writes zeros instead of multiplying, which also clears NaN and infinite values,
// and a factor of 1 leaves the data alone. In the overload for matrices a missing row is created
// with n elements; these are zero already and need no scaling. The products below rely on this to
// get the rows of their result.
const char* const dscalCode = R"(
    public static void dscal(int n, double alpha, double[] x) {
      if (alpha == 0.0) {
        // Special handling because we assumed Double.NaN * 0.0 == 0.0
        for (int i = 0; i < n; ++i) {
          x[i] = 0.0;
        }
      } else if (alpha != 1.0) {
        for (int i = 0; i < n; ++i) {
          x[i] *= alpha;
        }
      }
    }

    public static void dscal(int n, double alpha, double[][] A) {
      for (int i = 0; i < A.Length; ++i) {
        if (A[i] == null) {
          A[i] = new double[n];
        } else {
          dscal(n, alpha, A[i]);
        }
      }
    }
)";

// Divides X by alpha without forming 1 / alpha, which could overflow or vanish. While the quotient
// is out of range the loop multiplies by the smallest normal number or its inverse and keeps the
// rest in cnum and cden. For alpha = 2 the first pass is the last, with a factor of 0.5. For alpha
// = 1e-310 the first factor is about 4.5e307 and the second about 222.5, together 1e310.
const char* const drsclCode = R"(
    public static void drscl(int n, double alpha, double[] X) {
      double smlnum = 2.2250738585072014e-308;
      double bignum = 1.0 / smlnum;
      double cden = alpha;
      double cnum = 1.0;
      for (;;) {
        double cden1 = cden * smlnum;
        double cnum1 = cnum / bignum;
        double mul;
        bool done = false;
        if (Math.Abs(cden1) > Math.Abs(cnum) && cnum != 0.0) {
          mul = smlnum;
          cden = cden1;
        } else if (Math.Abs(cnum1) > Math.Abs(cden)) {
          mul = bignum;
          cnum = cnum1;
        } else {
          mul = cnum / cden;
          done = true;
        }
        for (int i = 0; i < n; ++i) {
          X[i] *= mul;
        }
        if (done) {
          return;
        }
      }
    }
)";

// The products are added strictly from left to right. The laneDot routines add the same products
// in another order, so the two may differ in the last digits and cannot be swapped where results
// must agree exactly.
const char* const ddotCode = R"(
    public static double ddot(int n, double[] x, double[] y) {
      double sum = 0.0;
      for (int i = 0; i < n; ++i) {
        sum += x[i] * y[i];
      }
      return sum;
    }
)";

// The library's four-lane order: lane l sums the products of the positions congruent to l
// modulo 4 below the last multiple of four, the lanes are added in order, then the
// remaining products one by one.
const char* const laneDotCode = R"(
    public static double laneDot(int n, double[] x, double[] y) {
      return laneDotAt(n, x, 0, y, 0);
    }
)";

// laneDotAt: the same over n elements of x and y from the given positions on.
const char* const laneDotAtCode = R"(
    public static double laneDotAt(int n, double[] x, int xShift, double[] y, int yShift) {
      double l0 = 0.0, l1 = 0.0, l2 = 0.0, l3 = 0.0;
      int n4 = n & ~3, i = 0;
      for (; i < n4; i += 4) {
        l0 += x[xShift + i] * y[yShift + i];
        l1 += x[xShift + i + 1] * y[yShift + i + 1];
        l2 += x[xShift + i + 2] * y[yShift + i + 2];
        l3 += x[xShift + i + 3] * y[yShift + i + 3];
      }
      double sum = ((l0 + l1) + l2) + l3;
      for (; i < n; ++i) {
        sum += x[xShift + i] * y[yShift + i];
      }
      return sum;
    }
)";

// Element i is taken at shift + i * inc, which reads a column or a diagonal of a matrix stored in
// one array. With a shift of 1, an increment of 3 and n = 3 the positions are 1, 4 and 7.
const char* const ddotStridedCode = R"(
    public static double _ddot(int n, double[] x, int xShift, int xInc, double[] y, int yShift, int yInc) {
      double sum = 0.0;
      for (int i = 0; i < n; ++i) {
        sum += x[xShift + i * xInc] * y[yShift + i * yInc];
      }
      return sum;
    }
)";

// Adds alpha times x to y in place. The count comes from the caller and not from the arrays, so
// both must have at least n elements.
const char* const daxpyCode = R"(
    public static void daxpy(int n, double alpha, double[] x, double[] y) {
      for (int i = 0; i < n; ++i) {
        y[i] += x[i] * alpha;
      }
    }
)";

// The largest magnitude so far is kept in scale, and ssq holds the sum of squares divided by scale
// squared, so no large element is squared by itself. For {3, 4} the first step gives scale 3 and
// ssq 1, the second scale 4 and ssq 1 * 0.5625 + 1 = 1.5625, and the result is 4 * 1.25 = 5. Equal
// magnitudes use exactly 1, which also avoids dividing infinity by infinity.
const char* const dnrm2Code = R"(
    public static double dnrm2(int n, double[] x) {
      if (n < 1) {
        return 0.0;
      }
      if (n == 1) {
        return Math.Abs(x[0]);
      }
      double scale = 0.0;
      double ssq = 1.0;
      for (int i = 0; i < n; ++i) {
        if (x[i] != 0.0) {
          double a = Math.Abs(x[i]);
          if (scale < a) {
            double r = scale / a;
            ssq = ssq * (r * r) + 1.0;
            scale = a;
          } else {
            double r = a == scale ? 1.0 : a / scale;
            ssq += r * r;
          }
        }
      }
      return scale * Math.Sqrt(ssq);
    }
)";

// The sizes are taken from x and y, so A has to match them. Scaling y comes first: with beta = 0
// old contents, even NaN, are gone before anything is added, and with alpha = 0 the scaling is all
// that happens. The transposed product adds multiples of the rows of A to y, so A is never
// transposed in memory.
const char* const dgemvCode = R"(
    public static void dgemv(bool transposeA, double alpha, double[][] A, double[] x, double beta, double[] y) {
      int m = y.Length;
      int n = x.Length;
      if (m == 0) {
        return;
      }
      dscal(m, beta, y);
      if (alpha == 0.0 || n == 0) {
        return;
      }
      if (transposeA) {
        for (int j = 0; j < n; ++j) {
          daxpy(m, x[j] * alpha, A[j], y);
        }
      } else {
        for (int i = 0; i < m; ++i) {
          y[i] += alpha * ddot(n, A[i], x);
        }
      }
    }
)";

// Rows may be null or of different lengths, as in triangular literals. The longest row decides the
// number of result rows, and missing elements become 0: the rows {1} and {2, 3} give {1, 2} and
// {0, 3}. If there are no elements, the result has no rows.
const char* const transposeCode = R"(
    public static double[][] transpose(double[][] A) {
      int M = A.Length;
      int N = 0;
      for (int i = 0; i < M; ++i) {
        if (A[i] != null && A[i].Length > N) {
          N = A[i].Length;
        }
      }
      double[][] T = new double[N][];
      if (N == 0 || M == 0) {
        return T;
      }
      for (int j = 0; j < N; ++j) {
        T[j] = new double[M];
      }
      for (int i = 0; i < M; ++i) {
        if (A[i] != null) {
          for (int j = 0; j < A[i].Length; ++j) {
            T[j][i] = A[i][j];
          }
        }
      }
      return T;
    }
)";

// Both factors are brought into a form where each element of C is the dot product of two rows: A
// is transposed only if asked for, B only if not. The number of rows comes from C, which must have
// its outer array; missing rows are created by dscal before the sums are added. An empty B or a
// null first row counts as zero columns.
const char* const dgemmCode = R"(
    public static void dgemm(bool transposeA, bool transposeB, double alpha, double[][] A, double[][] B, double beta, double[][] C) {
      int M = C.Length;
      int firstRowB = (B.Length == 0 || B[0] == null) ? 0 : B[0].Length;
      int N = transposeB ? B.Length : firstRowB;
      int K = transposeA ? A.Length : (transposeB ? firstRowB : B.Length);
      if (M == 0 || N == 0) {
        return;
      }
      dscal(N, beta, C);
      if (alpha == 0.0 || K == 0) {
        return;
      }
      double[][] Ap = transposeA ? transpose(A) : A;
      double[][] Bp = transposeB ? B : transpose(B);
      for (int i = 0; i < M; ++i) {
        for (int j = 0; j < N; ++j) {
          C[i][j] += ddot(K, Ap[i], Bp[j]) * alpha;
        }
      }
    }
)";

// Only the triangle chosen by uplo is computed, and the other half of C is left as it was. Without
// transposition each element is a dot product of two rows of A, cut to the shorter row, so
// triangular rows work with their missing elements counted as zero. With transposition the rows of
// A are added one after another, so beta has to be applied once before that loop.
const char* const dsyrkCode = R"(
    public static void dsyrk(Uplo uplo, bool transpose, double alpha, double[][] A, double beta, double[][] C) {
      int N = C.Length;
      if (!transpose) {
        for (int i = 0; i < N; ++i) {
          int first = uplo == Uplo.U ? i : 0;
          int last = uplo == Uplo.U ? N - 1 : i;
          for (int j = first; j <= last; ++j) {
            C[i][j] = alpha * ddot(Math.Min(A[i].Length, A[j].Length), A[i], A[j]) + beta * C[i][j];
          }
        }
        return;
      }
      if (beta != 1.0) {
        for (int i = 0; i < N; ++i) {
          int first = uplo == Uplo.U ? i : 0;
          int last = uplo == Uplo.U ? N - 1 : i;
          for (int j = first; j <= last; ++j) {
            C[i][j] *= beta;
          }
        }
      }
      for (int k = 0; k < A.Length; ++k) {
        for (int i = 0; i < N; ++i) {
          int first = uplo == Uplo.U ? i : 0;
          int last = uplo == Uplo.U ? N - 1 : i;
          for (int j = first; j <= last; ++j) {
            C[i][j] += alpha * A[k][i] * A[k][j];
          }
        }
      }
    }
)";

// Gives a total order, which the comparison operators alone do not provide for NaN. The shorter
// array comes first whatever its contents; at equal length the first difference decides. A NaN
// sorts before every number and equals another NaN, so {NaN} against {1} gives -1 and {NaN}
// against {NaN} gives 0.
const char* const compareCode = R"(
    public static int Compare(double[] L, double[] R) {
      if (L.Length != R.Length) {
        return L.Length < R.Length ? -1 : 1;
      }
      for (int i = 0; i < L.Length; ++i) {
        bool nanL = Double.IsNaN(L[i]);
        bool nanR = Double.IsNaN(R[i]);
        if (nanL || nanR) {
          if (nanL != nanR) {
            return nanL ? -1 : 1;
          }
        } else if (L[i] != R[i]) {
          return L[i] < R[i] ? -1 : 1;
        }
      }
      return 0;
    }
)";

// An empty array has no first element: the bound is 0 and the search finds nothing.
const char* const lowerBoundCode = R"(
    public static int LowerBound(double x, double[] data) {
      if (data.Length == 0 || x <= data[0]) {
        return 0;
      }
      int l = 0;
      int r = data.Length;
      int m = r / 2;
      while (m > l) {
        if (data[m] < x) {
          l = m;
        } else {
          r = m;
        }
        m = (l + r) / 2;
      }
      return r;
    }
)";

// The data must be in ascending order. The loop keeps data[l] <= x and ends at the last such
// position, so among equal elements the last one is returned. In {1, 3, 3, 5} the search for 3
// looks at positions 2 and 3 and returns 2. A value that is not there, a NaN and an empty array
// all give -1.
const char* const binarySearchCode = R"(
    public static int BinarySearch(double x, double[] data) {
      if (data.Length == 0 || x < data[0]) {
        return -1;
      }
      int l = 0;
      int r = data.Length;
      int m = (l + r) / 2;
      while (m > l) {
        if (data[m] <= x) {
          l = m;
        } else {
          r = m;
        }
        m = (l + r) / 2;
      }
      return data[m] == x ? m : -1;
    }
)";

// The larger magnitude is taken out of the root, so the squares cannot overflow for large
// arguments. The early return for a = 0 is needed because two zeros would otherwise reach the last
// line and divide 0 by 0. For 3 and 4 the result is 4 * Math.Sqrt(1 + 0.5625) = 5.
const char* const hypotCode = R"(
    public static double Hypot(double a, double b) {
      if (a == 0.0) {
        return Math.Abs(b);
      }
      a = Math.Abs(a);
      b = Math.Abs(b);
      if (a > b) {
        return a * Math.Sqrt(1.0 + (b / a) * (b / a));
      }
      return b * Math.Sqrt(1.0 + (a / b) * (a / b));
    }
)";

// The enumerations have catalogue rows of their own because generated bodies name them directly in
// their calls, as in BLASX.Uplo.L.
const char* const uploCode = "\n    public enum Uplo { U, L }\n";
const char* const diagCode = "\n    public enum Diag { Unit, NonUnit }\n";

// Adds alpha * x * x^T to one triangle of A, limited to rows and columns from offset on. The
// elements of x keep the positions of the full matrix, so x[offset] belongs to row offset, and
// smaller positions are not read. This lets dpotrf update just the part that is not yet factored.
const char* const dsyrCode = R"(
    public static void dsyr(Uplo uplo, double alpha, double[] x, double[][] A, int offset) {
      int N = x.Length;
      if (alpha == 0.0 || offset >= N) {
        return;
      }
      for (int i = offset; i < N; ++i) {
        double t = alpha * x[i];
        if (t != 0.0) {
          if (uplo == Uplo.U) {
            for (int j = i; j < N; ++j) {
              A[i][j] += t * x[j];
            }
          } else {
            for (int j = offset; j <= i; ++j) {
              A[i][j] += t * x[j];
            }
          }
        }
      }
    }
)";

// Replaces the chosen triangle of C by its Cholesky factor and does not touch the other one. After
// each pivot dsyr subtracts the finished row or column from the rest. A row can be passed as it
// is, but a column has to be copied to work first. For the lower triangle 4; 2, 5 the first column
// becomes 2, 1, the last pivot 5 - 1 = 4, and its root 2. A pivot that is zero or negative does
// not stop the routine: its row or column is set to 0 and the work goes on.
const char* const dpotrfCode = R"(
    public static void dpotrf(Uplo uplo, double[][] C) {
      int N = C.Length;
      if (uplo == Uplo.U) {
        for (int i = 0; i < N; ++i) {
          double d = C[i][i];
          if (d <= 0.0) {
            for (int j = i; j < N; ++j) {
              C[i][j] = 0.0;
            }
          } else {
            d = Math.Sqrt(d);
            C[i][i] = d;
            for (int j = i + 1; j < N; ++j) {
              C[i][j] /= d;
            }
            dsyr(Uplo.U, -1.0, C[i], C, i + 1);
          }
        }
      } else {
        double[] work = new double[N];
        for (int j = 0; j < N; ++j) {
          double d = C[j][j];
          if (d <= 0.0) {
            for (int i = j; i < N; ++i) {
              C[i][j] = 0.0;
            }
          } else {
            d = Math.Sqrt(d);
            C[j][j] = d;
            work[j] = 0.0;
            for (int i = j + 1; i < N; ++i) {
              C[i][j] /= d;
              work[i] = C[i][j];
            }
            dsyr(Uplo.L, -1.0, work, C, j + 1);
          }
        }
      }
    }
)";

// Solves in place: x enters as the right side and leaves as the solution. A zero on the diagonal
// gives 0 for that unknown, which fits the rows and columns that dpotrf sets to 0. The transposed
// solves subtract each new unknown from the remaining ones, so A is still read row by row. In the
// plain lower case, row 300 subtracts first the sum over columns 0 to 255 and then that over 256
// to 299; joining these sums would change the rounding.
const char* const dtrsvCode = R"(
    public static void dtrsv(Uplo uplo, bool transpose, Diag diag, double[][] A, double[] x) {
      int N = x.Length;
      if (uplo == Uplo.U) {
        if (transpose) {
          for (int i = 0; i < N; ++i) {
            if (diag != Diag.Unit) {
              x[i] = A[i][i] == 0.0 ? 0.0 : x[i] / A[i][i];
            }
            if (x[i] != 0.0) {
              for (int j = i + 1; j < N; ++j) {
                x[j] -= A[i][j] * x[i];
              }
            }
          }
        } else {
          for (int i = N - 1; i >= 0; --i) {
            double s = 0.0;
            for (int j = i + 1; j < N; ++j) {
              s += A[i][j] * x[j];
            }
            x[i] -= s;
            if (diag != Diag.Unit) {
              x[i] = A[i][i] == 0.0 ? 0.0 : x[i] / A[i][i];
            }
          }
        }
      } else {
        if (transpose) {
          for (int i = N - 1; i >= 0; --i) {
            if (diag != Diag.Unit) {
              x[i] = A[i][i] == 0.0 ? 0.0 : x[i] / A[i][i];
            }
            if (x[i] != 0.0) {
              for (int j = 0; j < i; ++j) {
                x[j] -= A[i][j] * x[i];
              }
            }
          }
        } else {
          // The library's order: the four-lane dot products with the solved blocks of 256
          // before the row's own block one at a time, then with its own block's part.
          for (int i = 0; i < N; ++i) {
            int start = i - i % 256;
            for (int b = 0; b <= start; b += 256) {
              int end = b < start ? b + 256 : i;
              double l0 = 0.0, l1 = 0.0, l2 = 0.0, l3 = 0.0;
              int j = b;
              for (; j + 3 < end; j += 4) {
                l0 += A[i][j] * x[j];
                l1 += A[i][j + 1] * x[j + 1];
                l2 += A[i][j + 2] * x[j + 2];
                l3 += A[i][j + 3] * x[j + 3];
              }
              double s = ((l0 + l1) + l2) + l3;
              for (; j < end; ++j) {
                s += A[i][j] * x[j];
              }
              x[i] -= s;
            }
            if (diag != Diag.Unit) {
              x[i] = A[i][i] == 0.0 ? 0.0 : x[i] / A[i][i];
            }
          }
        }
      }
    }
)";

// Row i of A starts at i(i+1)/2. The transposed solve ends with the leading 2 x 2 block;
// a system of one unknown is a single division and one of none is left alone.
const char* const dtpsvCode = R"(
    public static void dtpsv_ln(bool transpose, double[] A, double[] x) {
      int N = x.Length;
      if (N == 0) {
        return;
      }
      if (N == 1) {
        x[0] /= A[0];
        return;
      }
      if (!transpose) {
        x[0] /= A[0];
        for (int i = 1; i < N; ++i) {
          int row = i * (i + 1) / 2;
          double s = 0.0;
          for (int j = 0; j < i; ++j) {
            s += A[row + j] * x[j];
          }
          x[i] = (x[i] - s) / A[row + i];
        }
      } else {
        int shift = N * (N - 1) / 2;
        for (int i = N - 1; i >= 2; --i) {
          x[i] /= A[shift + i];
          for (int j = 0; j < i; ++j) {
            x[j] -= A[shift + j] * x[i];
          }
          shift -= i;
        }
        x[1] /= A[shift + 1];
        x[0] = (x[0] - x[1] * A[shift]) / A[shift - 1]; /* solve 2x2 matrix */
      }
    }
)";

// Gives the cubic B-splines that can be nonzero at x, and their derivatives. At or beyond the
// knots k[3] and k[n - 3] the result is false and the outputs are zero. Otherwise the search finds
// a with k[a] <= x < k[a + 1]. F and dFdX may be null but need four elements if given. The values
// pass through outT and outD because splines outside 0 to m - 1 are dropped: with n = 14 and a = 3
// only the last of the four is kept, as element 0.
const char* const bsplineCode = R"(
    public static bool bspline(double[] knots, double x, out int nonzeroStart, out int nonzeroLength, double[] F, double[] dFdX) {
      double[] k = knots;
      int n = k.Length;
      if (n < 7 || x <= k[3] || x >= k[n - 3]) {
        nonzeroStart = 0;
        nonzeroLength = 0;
        for (int i = 0; i < 4; ++i) {
          if (F != null) {
            F[i] = 0.0;
          }
          if (dFdX != null) {
            dFdX[i] = 0.0;
          }
        }
        return false;
      }
      int l = 3;
      int r = n - 3;
      int a = (l + r) / 2;
      while (a > l) {
        if (x >= k[a]) {
          l = a;
        } else {
          r = a;
        }
        a = (l + r) / 2;
      }
      // B-spline i of the interval is regressor a - 6 + i; the window of (at most) 4
      // regressors starts at nonzeroStart.
      int m = n - 10;
      nonzeroStart = Math.Max(0, Math.Min(a - 6, m - 4));
      nonzeroLength = Math.Min(m, 4);
      if (F == null && dFdX == null) {
        return true;
      }
      double dk11 = k[a + 1] - k[a - 1];
      double dk10 = k[a + 1] - k[a];
      double dk20 = k[a + 2] - k[a];
      double dxk0 = x - k[a];
      double dp1x = k[a + 1] - x;
      double dxm1 = x - k[a - 1];
      double dp2x = k[a + 2] - x;
      double B10 = dp1x / dk10;
      double B11 = dxk0 / dk10;
      double B20 = dp1x / dk11 * B10 / (k[a + 1] - k[a - 2]);
      double B21 = (dxm1 / dk11 * B10 + dp2x / dk20 * B11) / (k[a + 2] - k[a - 1]);
      double B22 = dxk0 / dk20 * B11 / (k[a + 3] - k[a]);
      double dx4 = x - k[a - 2];
      double dx5 = k[a + 3] - x;
      double[] T = new double[] { dp1x * B20, dx4 * B20 + dp2x * B21, dxm1 * B21 + dx5 * B22, dxk0 * B22 };
      double[] D = new double[] { -3.0 * B20, 3.0 * (B20 - B21), 3.0 * (B21 - B22), 3.0 * B22 };
      double[] outT = new double[4];
      double[] outD = new double[4];
      for (int i = 0; i < 4; ++i) {
        int b = a - 6 + i;
        if (b >= 0 && b < m) {
          outT[b - nonzeroStart] = T[i];
          outD[b - nonzeroStart] = D[i];
        }
      }
      for (int i = 0; i < 4; ++i) {
        if (F != null) {
          F[i] = outT[i];
        }
        if (dFdX != null) {
          dFdX[i] = outD[i];
        }
      }
      return true;
    }
)";

}  // namespace

// The table is built at the first call and shared by all later ones. It serves two purposes:
// offerMethod searches each body for the names, and writeSupportClass writes the chosen routines
// in the order of the rows.
const std::vector<BlasxRoutine>& blasxCatalogue() {
  // Each row holds the full name searched for in method bodies, the C# text, and the rows it
  // needs. Needs are added one level deep only, so dpotrf lists Uplo itself although its need dsyr
  // lists it too. A new routine that calls others needs the same care, or the generated file will
  // not compile. C# does not depend on the order of members, so a row may stand before those it
  // needs, as laneDot does.
  static const std::vector<BlasxRoutine> table = {
      {"BLASX.fill", fillCode, {}},
      {"BLASX.initialize", initializeCode, {"BLASX.fill"}},
      {"BLASX.fill_col", fillColCode, {}},
      {"BLASX.dscal", dscalCode, {}},
      {"BLASX.drscl", drsclCode, {}},
      {"BLASX.ddot", ddotCode, {}},
      {"BLASX._ddot", ddotStridedCode, {}},
      {"BLASX.laneDot", laneDotCode, {"BLASX.laneDotAt"}},
      {"BLASX.laneDotAt", laneDotAtCode, {}},
      {"BLASX.daxpy", daxpyCode, {}},
      {"BLASX.dnrm2", dnrm2Code, {}},
      {"BLASX.dgemv", dgemvCode, {"BLASX.dscal", "BLASX.daxpy", "BLASX.ddot"}},
      {"BLASX.transpose", transposeCode, {}},
      {"BLASX.dgemm", dgemmCode, {"BLASX.dscal", "BLASX.transpose", "BLASX.ddot"}},
      {"BLASX.dsyrk", dsyrkCode, {"BLASX.ddot"}},
      {"BLASX.Compare", compareCode, {}},
      {"BLASX.LowerBound", lowerBoundCode, {}},
      {"BLASX.BinarySearch", binarySearchCode, {}},
      {"BLASX.Hypot", hypotCode, {}},
      {"BLASX.Uplo", uploCode, {}},
      {"BLASX.Diag", diagCode, {}},
      {"BLASX.dsyr", dsyrCode, {"BLASX.Uplo"}},
      {"BLASX.dpotrf", dpotrfCode, {"BLASX.Uplo", "BLASX.dsyr"}},
      {"BLASX.dtrsv", dtrsvCode, {"BLASX.Uplo", "BLASX.Diag"}},
      {"BLASX.dtpsv_ln", dtpsvCode, {}},
      {"BLASX.bspline", bsplineCode, {}},
  };
  return table;
}

}  // namespace codegen
}  // namespace model
}  // namespace k4core
}  // namespace qv
