// Prints a 64-bit FNV-1a hash of every output of the QR, pivoted QR, symmetric
// eigenvalue, SVD and reduction routines over many shapes, both storage orders and
// padded leading dimensions, on the worker count given as the first argument (0: the
// default). Two builds give the same bits exactly when their printed lines agree; the
// lines do not depend on the worker count.
//   lapack_hashes [workers] [largest order]

#include "linalg/Kernels.h"
#include "linalg/lapack/Lapack.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace qv::k4core::linalg;

namespace {

// A running hash: successive add() calls continue from the same state, so the order in which
// outputs are added is part of the result. The multiplication wraps modulo 2^64, which is well
// defined for unsigned integers.
struct Hash {
  uint64_t h = 1469598103934665603ull;
  void bytes(const void* p, std::size_t n) {
    const unsigned char* c = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) {
      h ^= c[i];
      h *= 1099511628211ull;
    }
  }
  // Hashes the raw bytes, so 0.0 and -0.0 differ although they compare equal. T must have no
  // padding bytes; double and int64_t qualify. An empty vector leaves the hash unchanged.
  template <class T>
  void add(const std::vector<T>& v) {
    bytes(v.data(), v.size() * sizeof(T));
  }
};

// An m x n matrix in the given order with its leading dimension padded by pad.
struct Stored {
  // ld is the stride between columns or rows, depending on the order. A column-major 1100 x 300
  // matrix with pad 5 has ld 1105 and 331500 elements; row-major it has ld 305 and 335500.
  CBLAS_ORDER order;
  int64_t m, n, ld;
  std::vector<double> v;
  Stored(CBLAS_ORDER o, int64_t rows, int64_t cols, int64_t pad, unsigned seed)
      : order(o), m(rows), n(cols), ld(std::max<int64_t>(1, (o == CblasColMajor ? rows : cols) + pad)) {
    // The padding gets a fixed value too. Since the whole vector is hashed, a routine that writes
    // into the padding changes the printed line.
    v.assign(static_cast<std::size_t>(ld * std::max<int64_t>(1, o == CblasColMajor ? cols : rows)), -777.0);
    std::mt19937_64 g(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // Filled by logical index, so one seed gives the same matrix in both storage orders.
    for (int64_t i = 0; i < m; ++i)
      for (int64_t j = 0; j < n; ++j) at(i, j) = u(g);
  }
  double& at(int64_t i, int64_t j) {
    return v[static_cast<std::size_t>(order == CblasColMajor ? i + j * ld : i * ld + j)];
  }
  // Copies the lower triangle onto the upper one; needs m == n.
  void symmetrize() {
    for (int64_t i = 0; i < m; ++i)
      for (int64_t j = 0; j < i; ++j) at(j, i) = at(i, j);
  }
  double* data() { return v.data(); }
};

// At least one element, so that data() is usable and the length passed on is never 0.
std::vector<double> work(int64_t size) {
  return std::vector<double>(static_cast<std::size_t>(std::max<int64_t>(1, size)));
}

// Flushed per line, so finished results are visible while a long case is still running.
void print(const char* op, CBLAS_ORDER order, int64_t m, int64_t n, int64_t pad, const Hash& h) {
  std::printf("%-10s %s %5lld %5lld %d %016llx\n", op, order == CblasColMajor ? "col" : "row",
              static_cast<long long>(m), static_cast<long long>(n), static_cast<int>(pad),
              static_cast<unsigned long long>(h.h));
  std::fflush(stdout);
}

void qr(CBLAS_ORDER o, int64_t m, int64_t n, int64_t pad) {
  const int64_t k = std::min(m, n);
  Stored a(o, m, n, pad, 11 + static_cast<unsigned>(m * 7 + n));
  std::vector<double> tau(static_cast<std::size_t>(std::max<int64_t>(1, k)));
  double q = 0.0;
  // The query comes first and its answer sizes the buffer for the real call.
  details::dgeqrf(o, m, n, a.data(), a.ld, tau.data(), &q, -1);
  std::vector<double> w = work(static_cast<int64_t>(q));
  details::dgeqrf(o, m, n, a.data(), a.ld, tau.data(), w.data(), static_cast<int64_t>(w.size()));
  Hash h;
  h.add(a.v);
  h.add(tau);
  print("dgeqrf", o, m, n, pad, h);
  // Q' C and C Q with the reflectors, then the explicit Q.
  Hash hm;
  for (CBLAS_SIDE side : {CblasLeft, CblasRight})
    for (CBLAS_TRANSPOSE t : {CblasNoTrans, CblasTrans}) {
      // Q is m x m, so C needs m rows when Q is applied from the left and m columns from the
      // right. The other dimension is a fixed 45 or 37.
      const int64_t cm = side == CblasLeft ? m : 37, cn = side == CblasLeft ? 45 : m;
      Stored c(o, cm, cn, pad, 5);
      std::vector<double> wc = work(64 * std::max(cm, cn));
      details::dormqr(o, side, t, cm, cn, k, a.data(), a.ld, tau.data(), c.data(), c.ld, wc.data(),
                      static_cast<int64_t>(wc.size()));
      // All four side and transpose combinations feed one hash, so a difference in one of them
      // shows in the single dormqr line.
      hm.add(c.v);
    }
  print("dormqr", o, m, n, pad, hm);
  // An explicit Q with n columns needs m >= n. This step comes last because dorgqr overwrites the
  // reflectors that dormqr reads.
  if (m >= n) {
    std::vector<double> wq = work(64 * n);
    details::dorgqr(o, m, n, k, a.data(), a.ld, tau.data(), wq.data(), static_cast<int64_t>(wq.size()));
    Hash hq;
    hq.add(a.v);
    print("dorgqr", o, m, n, pad, hq);
  }
}

void lq(CBLAS_ORDER o, int64_t m, int64_t n, int64_t pad) {
  const int64_t k = std::min(m, n);
  Stored a(o, m, n, pad, 13 + static_cast<unsigned>(m * 7 + n));
  std::vector<double> tau(static_cast<std::size_t>(std::max<int64_t>(1, k)));
  std::vector<double> w = work(64 * std::max(m, n));
  details::dgelqf(o, m, n, a.data(), a.ld, tau.data(), w.data(), static_cast<int64_t>(w.size()));
  Hash h;
  h.add(a.v);
  h.add(tau);
  print("dgelqf", o, m, n, pad, h);
}

void pivotedQr(CBLAS_ORDER o, int64_t m, int64_t n, int64_t pad) {
  const int64_t k = std::min(m, n);
  Stored a(o, m, n, pad, 17 + static_cast<unsigned>(m * 7 + n));
  std::vector<double> tau(static_cast<std::size_t>(std::max<int64_t>(1, k)));
  // -1 leaves a column free to be pivoted. The test n > 3 below ensures that index 2 exists and
  // that several free columns remain beside the fixed one.
  std::vector<int64_t> jpvt(static_cast<std::size_t>(std::max<int64_t>(1, n)), -1);
  if (n > 3) jpvt[2] = 0;  // one column kept in front
  double q = 0.0;
  details::dgeqp3(o, m, n, a.data(), a.ld, jpvt.data(), tau.data(), &q, -1);
  std::vector<double> w = work(static_cast<int64_t>(q));
  details::dgeqp3(o, m, n, a.data(), a.ld, jpvt.data(), tau.data(), w.data(), static_cast<int64_t>(w.size()));
  Hash h;
  h.add(a.v);
  h.add(tau);
  // The permutation is hashed with the factors, so a different pivot choice shows as well.
  h.add(jpvt);
  print("dgeqp3", o, m, n, pad, h);
}

void symmetric(CBLAS_ORDER o, int64_t n, int64_t pad, bool vectors) {
  for (CBLAS_UPLO uplo : {CblasUpper, CblasLower}) {
    Stored a(o, n, n, pad, 19 + static_cast<unsigned>(n));
    a.symmetrize();
    // dsytrd destroys its input, so it works on a copy and dsyev still gets the original matrix.
    Stored t = a;
    std::vector<double> d(static_cast<std::size_t>(n)), e(static_cast<std::size_t>(std::max<int64_t>(1, n))),
        tau(static_cast<std::size_t>(std::max<int64_t>(1, n)));
    double q = 0.0;
    // main() calls this function without and, for many orders, with vectors; the reduction is
    // printed in the first pass alone to avoid duplicate lines.
    if (!vectors) {
      details::dsytrd(o, uplo, n, t.data(), t.ld, d.data(), e.data(), tau.data(), &q, -1);
      std::vector<double> w = work(static_cast<int64_t>(q));
      details::dsytrd(o, uplo, n, t.data(), t.ld, d.data(), e.data(), tau.data(), w.data(),
                      static_cast<int64_t>(w.size()));
      Hash h;
      h.add(t.v);
      h.add(d);
      h.add(e);
      h.add(tau);
      print(uplo == CblasUpper ? "dsytrd U" : "dsytrd L", o, n, n, pad, h);
    }
    const char jobz = vectors ? 'V' : 'N';
    details::dsyev(o, jobz, uplo, n, a.data(), a.ld, d.data(), &q, -1);
    std::vector<double> w = work(static_cast<int64_t>(q));
    details::dsyev(o, jobz, uplo, n, a.data(), a.ld, d.data(), w.data(), static_cast<int64_t>(w.size()));
    Hash h;
    // Without vectors, what remains in a is not a result, so the eigenvalues alone are hashed.
    if (vectors) h.add(a.v);
    h.add(d);
    print(vectors ? (uplo == CblasUpper ? "dsyev VU" : "dsyev VL") : (uplo == CblasUpper ? "dsyev NU" : "dsyev NL"), o,
          n, n, pad, h);
  }
}

void svd(CBLAS_ORDER o, int64_t m, int64_t n, int64_t pad, bool vectors) {
  const int64_t k = std::min(m, n);
  if (!vectors) {
    Stored a(o, m, n, pad, 23 + static_cast<unsigned>(m * 7 + n));
    std::vector<double> d(static_cast<std::size_t>(std::max<int64_t>(1, k))), e(d), tq(d), tp(d);
    std::vector<double> w = work((m + n) * 64);
    details::dgebrd(o, m, n, a.data(), a.ld, d.data(), e.data(), tq.data(), tp.data(), w.data(),
                    static_cast<int64_t>(w.size()));
    Hash h;
    h.add(a.v);
    h.add(d);
    h.add(e);
    h.add(tq);
    h.add(tp);
    print("dgebrd", o, m, n, pad, h);
  }
  // S asks for the first k singular vectors and A for the full square factors, each on a newly
  // built matrix because dgesvd overwrites its input.
  for (char job : vectors ? std::string("SA") : std::string("N")) {
    Stored a(o, m, n, pad, 29 + static_cast<unsigned>(m * 7 + n));
    // For 300 x 1100, k is 300: U is 300 x 300 under both jobs, while VT is 300 x 1100 for S and
    // 1100 x 1100 for A.
    const int64_t ucols = job == 'A' ? m : k, vrows = job == 'A' ? n : k;
    // Without vectors these shrink to 1 x 1 placeholders, which still supply valid pointers and
    // leading dimensions.
    Stored u(o, vectors ? m : 1, vectors ? ucols : 1, pad, 1), vt(o, vectors ? vrows : 1, vectors ? n : 1, pad, 1);
    std::vector<double> s(static_cast<std::size_t>(std::max<int64_t>(1, k)));
    double q = 0.0;
    details::dgesvd(o, job, job, m, n, a.data(), a.ld, s.data(), u.data(), u.ld, vt.data(), vt.ld, &q, -1);
    std::vector<double> w = work(static_cast<int64_t>(q));
    details::dgesvd(o, job, job, m, n, a.data(), a.ld, s.data(), u.data(), u.ld, vt.data(), vt.ld, w.data(),
                    static_cast<int64_t>(w.size()));
    Hash h;
    h.add(s);
    if (vectors) {
      h.add(u.v);
      h.add(vt.v);
    }
    const char name[] = {'d', 'g', 'e', 's', 'v', 'd', ' ', job, '\0'};
    print(name, o, m, n, pad, h);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int workers = argc > 1 ? std::atoi(argv[1]) : 0;
  const int64_t largest = argc > 2 ? std::atoll(argv[2]) : 1100;
  // Set before the first routine runs, so the whole output comes from one worker count. A missing
  // or non-numeric argument gives 0, the default.
  details::setThreadsNumber(workers);
  // Many orders come as a value with its two neighbours, such as 127, 128 and 129, to cover full
  // blocks as well as remainders.
  const int64_t orders[] = {1,   2,   3,   4,   7,   8,   9,   15,   16,   17,   31,   32,  33,  63,
                            64,  65,  95,  127, 128, 129, 200, 255,  256,  257,  300,  383, 384, 385,
                            511, 512, 513, 640, 767, 768, 769, 1000, 1023, 1024, 1025, 1100};
  const int64_t shapes[][2] = {{1100, 300}, {300, 1100}, {1024, 33}, {33, 1024}, {700, 513},
                               {513, 700},  {129, 64},   {64, 129},  {2000, 40}, {40, 2000}};
  for (CBLAS_ORDER o : {CblasColMajor, CblasRowMajor})
    for (int64_t n : orders) {
      if (n > largest) continue;
      // Even orders get padded storage and odd ones tight storage: 256 has ld 259, 255 has ld 255.
      const int64_t pad = n % 2 == 0 ? 3 : 0;
      // The vector forms beyond 513 only at 1024, column-major: they take seconds each.
      const bool vectors = n <= 513 || (n == 1024 && o == CblasColMajor);
      qr(o, n, n, pad);
      lq(o, n, n, pad);
      pivotedQr(o, n, n, pad);
      symmetric(o, n, pad, false);
      if (vectors) symmetric(o, n, pad, true);
      svd(o, n, n, pad, false);
      if (vectors) svd(o, n, n, pad, true);
    }
  for (CBLAS_ORDER o : {CblasColMajor, CblasRowMajor})
    for (const auto& s : shapes) {
      // The long side may reach twice the limit. The default 1100 admits 2000 x 40; a limit of 500
      // keeps just the shapes whose long side is at most 1000, such as 700 x 513.
      if (std::max(s[0], s[1]) > 2 * largest) continue;
      qr(o, s[0], s[1], 5);
      lq(o, s[0], s[1], 5);
      pivotedQr(o, s[0], s[1], 5);
      svd(o, s[0], s[1], 5, false);
      // Leaves out the vector forms of 2000 x 40 and 40 x 2000, where job A would need a full 2000
      // x 2000 factor.
      if (std::max(s[0], s[1]) <= 1100) svd(o, s[0], s[1], 5, true);
    }
  return 0;
}
