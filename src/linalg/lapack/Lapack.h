#pragma once
// Dense factorizations in the manner of LAPACK on the library's own storage.
//
// Kernels in details work on raw storage: the storage order comes first (row-major
// element (i, j) at i * ld + j, column-major at i + j * ld), then the selectors, the
// dimensions, the matrices with their leading dimensions, the vectors and last the work
// buffer with its length. A work length of -1 asks for the preferred size, which is
// stored in work[0]. Dimensions are not validated; a wrong checked argument throws
// WrongArgumentException with a message that begins with the routine's name.
//
// The public functions take Matrix, Vector and IndexVector objects, check them, grow
// the work vector when needed and call the kernel.

#include "linalg/Cblas.h"
#include "linalg/IndexVector.h"
#include "linalg/Matrix.h"

#include <cstdint>
#include <vector>

namespace qv {
namespace k4core {
namespace linalg {

namespace details {

struct SymvRowBins;

// ---- tuning oracle -----------------------------------------------------------
// Whether infinity (ispec 0) or infinity and NaN (ispec 1) arithmetic behaves as IEEE
// 754 requires, checked in single precision.
bool ieeeck(int ispec, float zero, float one);
// Parameters of the multishift QR iteration (questions 12 to 16); -1 for others.
int64_t iparmq(int ispec, const char* name, const char* opts, int64_t n, int64_t ilo, int64_t ihi);
// Block sizes, crossover points and the other tuning answers (questions 1 to 16).
int64_t ilaenv(int ispec, const char* name, const char* opts, int64_t n1, int64_t n2, int64_t n3, int64_t n4);

// ---- copies, fills and scans ---------------------------------------------------
// uplo 'U' upper trapezoid, 'L' lower trapezoid, anything else the whole matrix.
void dlacpy(CBLAS_ORDER order, char uplo, int64_t m, int64_t n, const double* a, int64_t lda, double* b, int64_t ldb);
// Strictly upper ('U'), strictly lower ('L') or all off-diagonal elements := alpha,
// the min(m, n) diagonal elements := beta.
void dlaset(CBLAS_ORDER order, char uplo, int64_t m, int64_t n, double alpha, double beta, double* a, int64_t lda);
// 1-based index of the last column (row) holding a nonzero element, 0 when none.
int64_t iladlc(CBLAS_ORDER order, int64_t m, int64_t n, const double* a, int64_t lda);
int64_t iladlr(CBLAS_ORDER order, int64_t m, int64_t n, const double* a, int64_t lda);

// ---- norms and scaling ---------------------------------------------------------
// scale^2 * sumsq grows by the sum of squares of x, without overflow.
void dlassq(int64_t n, const double* x, int64_t incx, double& scale, double& sumsq);
// Norm of the symmetric tridiagonal matrix with diagonal d and off-diagonal e.
double dlanst(char norm, int64_t n, const double* d, const double* e);
// Eigenvalues of [[a, b], [b, c]], rt1 the one of larger magnitude.
void dlae2(double a, double b, double c, double& rt1, double& rt2);
// Plane rotation with cs f + sn g = r and -sn f + cs g = 0.
void dlartg(double f, double g, double& cs, double& sn, double& r);
// Norm of a general matrix: 'M' largest magnitude, '1'/'O'/'o' one-norm, 'I'/'i'
// infinity-norm, 'E'/'e'/'F'/'f' Frobenius. work may be null.
double dlange(CBLAS_ORDER order, char norm, int64_t m, int64_t n, const double* a, int64_t lda, double* work);
// Norm of a symmetric matrix from its uplo triangle; work (n doubles) for '1' and 'I'.
double dlansy(CBLAS_ORDER order, char norm, CBLAS_UPLO uplo, int64_t n, const double* a, int64_t lda, double* work);
// Multiplies the elements of the given matrix type by cto / cfrom without over- or
// underflow (types G, L, U, H, B, Q, Z).
void dlascl(CBLAS_ORDER order, char type, int64_t kl, int64_t ku, double cfrom, double cto, int64_t m, int64_t n,
            double* a, int64_t lda);

// ---- Householder reflectors ----------------------------------------------------
void dlarfg(int64_t n, double& alpha, double* x, int64_t incx, double& tau);
void dlarf(CBLAS_ORDER order, CBLAS_SIDE side, int64_t m, int64_t n, const double* v, int64_t incv, double tau,
           double* c, int64_t ldc, double* work);
// Column-major only. direct 'F' forward, anything else backward; storev 'C'
// column-wise, anything else row-wise.
void dlarft(char direct, char storev, int64_t n, int64_t k, const double* v, int64_t ldv, const double* tau, double* t,
            int64_t ldt);
// Column-major only. work is ldwork x k.
void dlarfb(CBLAS_SIDE side, CBLAS_TRANSPOSE trans, char direct, char storev, int64_t m, int64_t n, int64_t k,
            const double* v, int64_t ldv, const double* t, int64_t ldt, double* c, int64_t ldc, double* work,
            int64_t ldwork);
// B := alpha op(A) B or alpha B op(A) on raw storage.
void cblas_dtrmm(CBLAS_ORDER order, CBLAS_SIDE side, CBLAS_UPLO uplo, CBLAS_TRANSPOSE transA, CBLAS_DIAG diag,
                 int64_t m, int64_t n, double alpha, const double* a, int64_t lda, double* b, int64_t ldb);

// ---- QR --------------------------------------------------------------------------
void dgeqr2(CBLAS_ORDER order, int64_t m, int64_t n, double* a, int64_t lda, double* tau, double* work);
void dorm2r(CBLAS_ORDER order, CBLAS_SIDE side, CBLAS_TRANSPOSE trans, int64_t m, int64_t n, int64_t k, double* a,
            int64_t lda, const double* tau, double* c, int64_t ldc, double* work);
void dorg2r(CBLAS_ORDER order, int64_t m, int64_t n, int64_t k, double* a, int64_t lda, const double* tau,
            double* work);
void dgeqrf(CBLAS_ORDER order, int64_t m, int64_t n, double* a, int64_t lda, double* tau, double* work, int64_t lwork);
void dorgqr(CBLAS_ORDER order, int64_t m, int64_t n, int64_t k, double* a, int64_t lda, const double* tau, double* work,
            int64_t lwork);
void dormqr(CBLAS_ORDER order, CBLAS_SIDE side, CBLAS_TRANSPOSE trans, int64_t m, int64_t n, int64_t k, double* a,
            int64_t lda, const double* tau, double* c, int64_t ldc, double* work, int64_t lwork);

// ---- QR with column pivoting (jpvt 0-based) ---------------------------------------
void dlaqp2(CBLAS_ORDER order, int64_t m, int64_t n, int64_t offset, double* a, int64_t lda, int64_t* jpvt, double* tau,
            double* vn1, double* vn2, double* work);
void dlaqps(CBLAS_ORDER order, int64_t m, int64_t n, int64_t offset, int64_t nb, int64_t& kb, double* a, int64_t lda,
            int64_t* jpvt, double* tau, double* vn1, double* vn2, double* auxv, double* f, int64_t ldf);
// jpvt[j] >= 0 on entry keeps column j in front; work holds 3n doubles.
void dgeqpf(CBLAS_ORDER order, int64_t m, int64_t n, double* a, int64_t lda, int64_t* jpvt, double* tau, double* work);
// jpvt[j] == -1 on entry marks a free column, any other value keeps it in front.
void dgeqp3(CBLAS_ORDER order, int64_t m, int64_t n, double* a, int64_t lda, int64_t* jpvt, double* tau, double* work,
            int64_t lwork);

// ---- LQ and QL -------------------------------------------------------------------
void dgelq2(CBLAS_ORDER order, int64_t m, int64_t n, double* a, int64_t lda, double* tau, double* work);
void dorgl2(CBLAS_ORDER order, int64_t m, int64_t n, int64_t k, double* a, int64_t lda, const double* tau,
            double* work);
void dgelqf(CBLAS_ORDER order, int64_t m, int64_t n, double* a, int64_t lda, double* tau, double* work, int64_t lwork);
void dorglq(CBLAS_ORDER order, int64_t m, int64_t n, int64_t k, double* a, int64_t lda, const double* tau, double* work,
            int64_t lwork);
void dorml2(CBLAS_ORDER order, CBLAS_SIDE side, CBLAS_TRANSPOSE trans, int64_t m, int64_t n, int64_t k, double* a,
            int64_t lda, const double* tau, double* c, int64_t ldc, double* work);
void dormlq(CBLAS_ORDER order, CBLAS_SIDE side, CBLAS_TRANSPOSE trans, int64_t m, int64_t n, int64_t k, double* a,
            int64_t lda, const double* tau, double* c, int64_t ldc, double* work, int64_t lwork);
void dorg2l(CBLAS_ORDER order, int64_t m, int64_t n, int64_t k, double* a, int64_t lda, const double* tau,
            double* work);
void dorgql(CBLAS_ORDER order, int64_t m, int64_t n, int64_t k, double* a, int64_t lda, const double* tau, double* work,
            int64_t lwork);

// ---- condition estimation --------------------------------------------------------
// Reverse-communication estimate of the 1-norm of a matrix known through products:
// start with kase = 0; kase 1 asks for x := A x, kase 2 for x := A' x, 0 means done.
void dlacn2(int64_t n, double* v, double* x, int64_t* isgn, double& est, int64_t& kase, int64_t* isave);
// Solves op(A) x = scale b for triangular A with 0 <= scale <= 1 chosen against
// overflow; cnorm holds the off-diagonal column norms (computed when !normin).
void dlatrs(CBLAS_ORDER order, CBLAS_UPLO uplo, CBLAS_TRANSPOSE trans, CBLAS_DIAG diag, bool normin, int64_t n,
            const double* a, int64_t lda, double* x, double& scale, double* cnorm);
// Reciprocal condition number from LU factors; 'I' infinity-norm, else one-norm.
// work holds 4n doubles, iwork n integers.
void dgecon(CBLAS_ORDER order, char norm, int64_t n, const double* a, int64_t lda, double anorm, double& rcond,
            double* work, int64_t* iwork);
// Reciprocal 1-norm condition number from a Cholesky factor; work 4n, iwork n.
void dpocon(CBLAS_ORDER order, CBLAS_UPLO uplo, int64_t n, const double* a, int64_t lda, double anorm, double& rcond,
            double* work, int64_t* iwork);

// ---- plane rotations and 2 x 2 kernels ----------------------------------------------
// sqrt(x^2 + y^2) without needless overflow.
double dlapy2(double x, double y);
// Eigenvalues of [[a, b], [b, c]] (rt1 of larger magnitude) and the unit eigenvector
// (cs1, sn1) of rt1.
void dlaev2(double a, double b, double c, double& rt1, double& rt2, double& cs1, double& sn1);
// Singular values of [[f, g], [0, h]].
void dlas2(double f, double g, double h, double& ssmin, double& ssmax);
// Signed singular values of [[f, g], [0, h]] with the left (csl, snl) and right
// (csr, snr) rotations.
void dlasv2(double f, double g, double h, double& ssmin, double& ssmax, double& snr, double& csr, double& snl,
            double& csl);
// x := c x + s y, y := c y - s x over n elements.
void drot(int64_t n, double* x, int64_t incx, double* y, int64_t incy, double c, double s);
// A := P A (left) or A P' (right) for the sequence of rotations (c[k], s[k]); pivot 'V'
// planes (k, k+1), 'T' planes (1, k+1), 'B' planes (k, z); direct 'F' or 'B'. Chunks of
// columns (left) or rows (right) run on the worker pool.
void dlasr(CBLAS_ORDER order, CBLAS_SIDE side, char pivot, char direct, int64_t m, int64_t n, const double* c,
           const double* s, double* a, int64_t lda);

// ---- symmetric rank-2k update and tridiagonal reduction ---------------------------
// C := alpha (A B' + B A') + beta C (no transpose) or alpha (A' B + B' A) + beta C on
// the uplo triangle; groups of four columns run on the worker pool.
void dsyr2k(CBLAS_ORDER order, CBLAS_UPLO uplo, CBLAS_TRANSPOSE trans, int64_t n, int64_t k, double alpha,
            const double* a, int64_t lda, const double* b, int64_t ldb, double beta, double* c, int64_t ldc);
// The same with the groups of the plain form run in the bins of a symmetric product:
// column j (of the column-major view) in rows.bin[j / rows.m] (the last chunk's bin past
// the end), as that product runs its rows [j m, ...) of the row-major lower triangle, the
// same memory. A triangle updated here is then in the caches of the workers whose product
// reads it next. Same bits as the call without bins.
void dsyr2k(CBLAS_ORDER order, CBLAS_UPLO uplo, CBLAS_TRANSPOSE trans, int64_t n, int64_t k, double alpha,
            const double* a, int64_t lda, const double* b, int64_t ldb, double beta, double* c, int64_t ldc,
            const SymvRowBins& rows);
void dsytd2(CBLAS_ORDER order, CBLAS_UPLO uplo, int64_t n, double* a, int64_t lda, double* d, double* e, double* tau);
void dlatrd(CBLAS_ORDER order, CBLAS_UPLO uplo, int64_t n, int64_t nb, double* a, int64_t lda, double* e, double* tau,
            double* w, int64_t ldw);
void dsytrd(CBLAS_ORDER order, CBLAS_UPLO uplo, int64_t n, double* a, int64_t lda, double* d, double* e, double* tau,
            double* work, int64_t lwork);
void dorgtr(CBLAS_ORDER order, CBLAS_UPLO uplo, int64_t n, double* a, int64_t lda, const double* tau, double* work,
            int64_t lwork);

// ---- tridiagonal eigenvalues --------------------------------------------------------
// Implicit QL/QR iteration; compz 'N', 'V' or 'I' (either case). 0 on success, else n
// minus the number of off-diagonal elements that reached zero.
int64_t dsteqr(CBLAS_ORDER order, char compz, int64_t n, double* d, double* e, double* z, int64_t ldz, double* work);
// Root-free QL/QR iteration for the eigenvalues only; the result as for dsteqr.
int64_t dsterf(int64_t n, double* d, double* e);
// All eigenvalues (jobz 'V'/'v': and eigenvectors) of a symmetric matrix; w ascending.
int64_t dsyev(CBLAS_ORDER order, char jobz, CBLAS_UPLO uplo, int64_t n, double* a, int64_t lda, double* w, double* work,
              int64_t lwork);

// ---- bidiagonal reduction and singular values -----------------------------------------
void dgebd2(CBLAS_ORDER order, int64_t m, int64_t n, double* a, int64_t lda, double* d, double* e, double* tauq,
            double* taup, double* work);
void dlabrd(CBLAS_ORDER order, int64_t m, int64_t n, int64_t nb, double* a, int64_t lda, double* d, double* e,
            double* tauq, double* taup, double* x, int64_t ldx, double* y, int64_t ldy);
void dgebrd(CBLAS_ORDER order, int64_t m, int64_t n, double* a, int64_t lda, double* d, double* e, double* tauq,
            double* taup, double* work, int64_t lwork);
// Q of n - 1 reflectors stored one column left of their place (below the diagonal):
// moves them right, makes row and column 0 those of the identity and generates the
// trailing block.
void dorgqrShifted(CBLAS_ORDER order, int64_t n, double* a, int64_t lda, const double* tau, double* work,
                   int64_t lwork);
// vect 'Q' forms Q, any other letter P'.
void dorgbr(CBLAS_ORDER order, char vect, int64_t m, int64_t n, int64_t k, double* a, int64_t lda, const double* tau,
            double* work, int64_t lwork);
void dormbr(CBLAS_ORDER order, char vect, CBLAS_SIDE side, CBLAS_TRANSPOSE trans, int64_t m, int64_t n, int64_t k,
            double* a, int64_t lda, const double* tau, double* c, int64_t ldc, double* work, int64_t lwork);
// Singular values of a bidiagonal matrix by dqds; d descending on success. work 4n.
int64_t dlasq1(int64_t n, double* d, double* e, double* work);
int64_t dlasq2(int64_t n, double* z);
// Bidiagonal QR iteration: d := singular values (descending), VT := P' VT, U := U Q,
// C := Q' C. 0 on success, else the number of nonzero off-diagonal elements.
int64_t dbdsqr(CBLAS_ORDER order, CBLAS_UPLO uplo, int64_t n, int64_t ncvt, int64_t nru, int64_t ncc, double* d,
               double* e, double* vt, int64_t ldvt, double* u, int64_t ldu, double* c, int64_t ldc, double* work);
// A = U S V'; jobu/jobvt 'A', 'S', 'O' or 'N'. 0 on success, else the count of
// unconverged superdiagonal elements.
int dgesvd(CBLAS_ORDER order, char jobu, char jobvt, int64_t m, int64_t n, double* a, int64_t lda, double* s, double* u,
           int64_t ldu, double* vt, int64_t ldvt, double* work, int64_t lwork);

// ---- generalized singular value decomposition ----------------------------------------
// Forward: column k[j] moves to column j; backward: column j moves to column k[j].
void dlapmt(CBLAS_ORDER order, bool forward, int64_t m, int64_t n, double* x, int64_t ldx, int64_t* k);
void dgerq2(CBLAS_ORDER order, int64_t m, int64_t n, double* a, int64_t lda, double* tau, double* work);
void dormr2(CBLAS_ORDER order, CBLAS_SIDE side, CBLAS_TRANSPOSE trans, int64_t m, int64_t n, int64_t k, const double* a,
            int64_t lda, const double* tau, double* c, int64_t ldc, double* work);
void dlags2(bool upper, double a1, double a2, double a3, double b1, double b2, double b3, double& csu, double& snu,
            double& csv, double& snv, double& csq, double& snq);
void dlapll(int64_t n, double* x, int64_t incx, double* y, int64_t incy, double& ssmin);
void dggsvp(CBLAS_ORDER order, char jobu, char jobv, char jobq, int64_t m, int64_t p, int64_t n, double* a, int64_t lda,
            double* b, int64_t ldb, double tola, double tolb, int64_t& k, int64_t& l, double* u, int64_t ldu, double* v,
            int64_t ldv, double* q, int64_t ldq, int64_t* iwork, double* tau, double* work);
// Jacobi-type iteration on the pair dggsvp leaves; false after 40 cycles. The rotations
// of U, V and Q after each sweep row run as jobs on the worker pool; an exception from
// one reaches the caller after all have ended and leaves A, B, U, V and Q partly rotated
// (U, V and Q are addressed in place in either order, never left transposed).
bool dtgsja(CBLAS_ORDER order, char jobu, char jobv, char jobq, int64_t m, int64_t p, int64_t n, int64_t k, int64_t l,
            double* a, int64_t lda, double* b, int64_t ldb, double tola, double tolb, double* alpha, double* beta,
            double* u, int64_t ldu, double* v, int64_t ldv, double* q, int64_t ldq, double* work, int64_t& cycleCount);
// work n + max(3n, m, p), iwork n.
bool dggsvd(CBLAS_ORDER order, char jobu, char jobv, char jobq, int64_t m, int64_t n, int64_t p, int64_t* k, int64_t* l,
            double* a, int64_t lda, double* b, int64_t ldb, double* alpha, double* beta, double* u, int64_t ldu,
            double* v, int64_t ldv, double* q, int64_t ldq, double* work, int64_t* iwork);

// Scratch of a call: inline up to 64 elements, on the heap beyond.
template <class T>
class TempBuffer {
 public:
  explicit TempBuffer(int64_t n) {
    if (n > 64) {
      heap_.resize(static_cast<std::size_t>(n));
      data_ = heap_.data();
    }
  }
  TempBuffer(const TempBuffer&) = delete;
  TempBuffer& operator=(const TempBuffer&) = delete;
  T* data() { return data_; }

 private:
  T local_[64] = {};
  std::vector<T> heap_;
  T* data_ = local_;
};

}  // namespace details

// Unit-stride working view of a vector argument: shares the caller's buffer when its
// stride is 1, otherwise holds a contiguous copy that is written back on destruction.
template <class T>
class ContiguousVectorView {
 public:
  explicit ContiguousVectorView(DenseVector<T>& v) : caller_(&v), work_(contiguous(v)) {}
  // Read-only use: nothing is written back.
  explicit ContiguousVectorView(const DenseVector<T>& v) : work_(contiguous(v)) {}
  ContiguousVectorView(const ContiguousVectorView&) = delete;
  ContiguousVectorView& operator=(const ContiguousVectorView&) = delete;
  ~ContiguousVectorView() {
    if (caller_ && work_.data != caller_->data) caller_->inject(work_);
  }
  T* data() const { return work_.data; }
  int64_t size() const { return work_.size; }

 private:
  static DenseVector<T> contiguous(const DenseVector<T>& v) { return v.stride == 1 || v.size == 0 ? v : v.clone(); }
  DenseVector<T>* caller_ = nullptr;
  DenseVector<T> work_;
};

// A is overwritten by R and the reflectors; tau needs min(M, N) elements. With
// CblasColMajor the Matrix is read as its column-major transpose.
void dgeqrf(CBLAS_ORDER order, Matrix& A, Vector& tau, Vector& work);
// A (M x N, M >= N, reflectors as dgeqrf left them) is overwritten by Q.
void dorgqr(CBLAS_ORDER order, Matrix& A, const Vector& tau, Vector& work);
// QR with column pivoting; jpvt marks the initial columns on entry and holds the
// 0-based permutation on exit.
void dgeqpf(CBLAS_ORDER order, Matrix& A, IndexVector& jpvt, Vector& tau, Vector& work);
void dgeqp3(CBLAS_ORDER order, Matrix& A, IndexVector& jpvt, Vector& tau, Vector& work);
// Eigenvalues of the symmetric tridiagonal matrix with diagonal d and off-diagonal
// e[1 .. n-1] (e[0] unused); d ascending on success. Returns n on success, else the
// number of off-diagonal elements that reached zero.
int64_t dsterf(Vector& d, Vector& e);
// Generalized SVD of (A, B) in the given order; U, V, Q (null: not wanted) are sized
// by the call. True when the iteration converged.
bool dggsvd(Matrix& A, Matrix& B, int64_t& k, int64_t& l, Vector& alpha, Vector& beta, IndexVector& iwork, Matrix* U,
            Matrix* V, Matrix* Q, CBLAS_ORDER order);
// Reciprocal 1-norm condition number of A = U'U (uplo upper) or L L' from its factor.
double dpocon(CBLAS_UPLO uplo, const Matrix& a, double anorm);
// Solves A X = B in place in B by Gaussian elimination with partial pivoting; A is left
// unchanged. tol > 0 rejects with SingularMatrix a matrix whose reciprocal condition
// estimate does not exceed tol (a 2 x 2 matrix is always tested, exactly).
void gssolve(Matrix A, Matrix& B, double tol);

}  // namespace linalg
}  // namespace k4core
}  // namespace qv
