// Singular values of a bidiagonal matrix to high relative accuracy by the differential
// quotient-difference algorithm with shifts (dqds). The driver scales and squares the
// matrix into the qd array z; the array is then kept in groups of four per index
// (q, qq, e, ee) with the ping-pong offset pp selecting the live half. Indices below
// follow the 1-based layout of the qd array.

#include "linalg/Kernels.h"
#include "linalg/lapack/Lapack.h"
#include "linalg/lapack/LapackCommon.h"

#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <functional>

namespace qv {
namespace k4core {
namespace linalg {
namespace details {

namespace {

constexpr double kTol = 100.0 * kPrecision;
constexpr double kTol2 = kTol * kTol;
constexpr double kCbias = 1.5;

[[noreturn]] void negativeData(const std::string& message) {
  QV_THROW(FailedToConverge() << toolbox::exception::ErrMessage(message));
}

// The running state of the dqds iteration shared by its steps.
struct QdState {
  double* z;  // the qd array, 1-based through Z
  int64_t pp = 0;
  double dmin = 0, dmin1 = 0, dmin2 = 0, dn = 0, dn1 = 0, dn2 = 0, g = 0, tau = 0;
  double sigma = 0, desig = 0;
  int64_t ttype = 0, nfail = 0, iter = 0, ndiv = 0;
  bool ieee = true;

  double& Z(int64_t i) const { return z[i - 1]; }

  // One dqds transform with shift tau (ping-pong form); values of d below
  // eps (sigma + tau) are set to zero when tau is zero.
  void dqds(int64_t i0, int64_t n0) {
    if (n0 - i0 - 1 <= 0) return;
    const double dthresh = kPrecision * (sigma + tau);
    if (tau < dthresh * 0.5) tau = 0.0;
    const bool cut = tau == 0.0;
    int64_t j4 = 4 * i0 + pp - 3;
    double emin = Z(j4 + 4);
    double d = Z(j4) - tau;
    dmin = d;
    dmin1 = -Z(j4);
    if (ieee) {
      for (j4 = 4 * i0; j4 <= 4 * (n0 - 3); j4 += 4) {
        if (pp == 0) {
          Z(j4 - 2) = d + Z(j4 - 1);
          const double temp = Z(j4 + 1) / Z(j4 - 2);
          d = d * temp - tau;
          if (cut && d < dthresh) d = 0.0;
          dmin = std::min(dmin, d);
          Z(j4) = Z(j4 - 1) * temp;
          emin = std::min(Z(j4), emin);
        } else {
          Z(j4 - 3) = d + Z(j4);
          const double temp = Z(j4 + 2) / Z(j4 - 3);
          d = d * temp - tau;
          if (cut && d < dthresh) d = 0.0;
          dmin = std::min(dmin, d);
          Z(j4 - 1) = Z(j4) * temp;
          emin = std::min(Z(j4 - 1), emin);
        }
      }
    } else {
      for (j4 = 4 * i0; j4 <= 4 * (n0 - 3); j4 += 4) {
        if (pp == 0) {
          Z(j4 - 2) = d + Z(j4 - 1);
          if (d < 0.0) return;
          Z(j4) = Z(j4 + 1) * (Z(j4 - 1) / Z(j4 - 2));
          d = Z(j4 + 1) * (d / Z(j4 - 2)) - tau;
          if (cut && d < dthresh) d = 0.0;
          dmin = std::min(dmin, d);
          emin = std::min(emin, Z(j4));
        } else {
          Z(j4 - 3) = d + Z(j4);
          if (d < 0.0) return;
          Z(j4 - 1) = Z(j4 + 2) * (Z(j4) / Z(j4 - 3));
          d = Z(j4 + 2) * (d / Z(j4 - 3)) - tau;
          if (cut && d < dthresh) d = 0.0;
          dmin = std::min(dmin, d);
          emin = std::min(emin, Z(j4 - 1));
        }
      }
    }
    // The last two steps, unrolled.
    dn2 = d;
    dmin2 = dmin;
    j4 = 4 * (n0 - 2) - pp;
    int64_t j4p2 = j4 + 2 * pp - 1;
    Z(j4 - 2) = dn2 + Z(j4p2);
    if (!ieee && dn2 < 0.0) return;
    Z(j4) = Z(j4p2 + 2) * (Z(j4p2) / Z(j4 - 2));
    dn1 = Z(j4p2 + 2) * (dn2 / Z(j4 - 2)) - tau;
    dmin = std::min(dmin, dn1);
    dmin1 = dmin;
    j4 += 4;
    j4p2 = j4 + 2 * pp - 1;
    Z(j4 - 2) = dn1 + Z(j4p2);
    if (!ieee && dn1 < 0.0) return;
    Z(j4) = Z(j4p2 + 2) * (Z(j4p2) / Z(j4 - 2));
    dn = Z(j4p2 + 2) * (dn1 / Z(j4 - 2)) - tau;
    dmin = std::min(dmin, dn);
    Z(j4 + 2) = dn;
    Z(4 * n0 - pp) = emin;
  }

  // One dqd transform without shift, guarded against underflow.
  void dqd(int64_t i0, int64_t n0) {
    if (n0 - i0 - 1 <= 0) return;
    int64_t j4 = 4 * i0 + pp - 3;
    double emin = Z(j4 + 4);
    double d = Z(j4);
    dmin = d;
    // One step: the new q at qi from d and the e at ei, the next q at qn.
    auto step = [&](int64_t qi, int64_t ei, int64_t qn, int64_t eo, double& dd, double dprev) {
      Z(qi) = dprev + Z(ei);
      if (Z(qi) == 0.0) {
        Z(eo) = 0.0;
        dd = Z(qn);
        dmin = dd;
        emin = 0.0;
      } else if (kSafeMinimum * Z(qn) < Z(qi) && kSafeMinimum * Z(qi) < Z(qn)) {
        const double temp = Z(qn) / Z(qi);
        Z(eo) = Z(ei) * temp;
        dd = dprev * temp;
      } else {
        Z(eo) = Z(qn) * (Z(ei) / Z(qi));
        dd = Z(qn) * (dprev / Z(qi));
      }
    };
    for (j4 = 4 * i0; j4 <= 4 * (n0 - 3); j4 += 4) {
      const double prev = d;
      if (pp == 0)
        step(j4 - 2, j4 - 1, j4 + 1, j4, d, prev);
      else
        step(j4 - 3, j4, j4 + 2, j4 - 1, d, prev);
      dmin = std::min(dmin, d);
      emin = std::min(emin, Z(pp == 0 ? j4 : j4 - 1));
    }
    dn2 = d;
    dmin2 = dmin;
    j4 = 4 * (n0 - 2) - pp;
    int64_t j4p2 = j4 + 2 * pp - 1;
    step(j4 - 2, j4p2, j4p2 + 2, j4, dn1, dn2);
    dmin = std::min(dmin, dn1);
    dmin1 = dmin;
    j4 += 4;
    j4p2 = j4 + 2 * pp - 1;
    step(j4 - 2, j4p2, j4p2 + 2, j4, dn, dn1);
    dmin = std::min(dmin, dn);
    Z(j4 + 2) = dn;
    Z(4 * n0 - pp) = emin;
  }

  // Adds to a2 the contributions b2 * z(i4) / z(i4 - 2) ... of the rows above i4 to the
  // norm squared, then scales it by 1.05; false when the qd values are out of order.
  bool addTail(int64_t from, int64_t i0, double& a2, double& b2) const {
    a2 += b2;
    for (int64_t i4 = from; i4 >= 4 * i0 - 1 + pp; i4 -= 4) {
      if (b2 == 0.0) break;
      const double b1 = b2;
      if (Z(i4) > Z(i4 - 2)) return false;
      b2 *= Z(i4) / Z(i4 - 2);
      a2 += b2;
      if (100.0 * std::max(b2, b1) < a2 || 0.563 < a2) break;
    }
    a2 *= 1.05;
    return true;
  }

  // The shift for the next transform from the running minima; early exits keep the
  // previous tau.
  void chooseShift(int64_t i0, int64_t n0, int64_t n0in) {
    constexpr double cnst1 = 0.563, cnst2 = 1.01, cnst3 = 1.05, qurtr = 0.25, third = 0.333, half = 0.5, hundrd = 100.0;
    if (dmin <= 0.0) {
      tau = -dmin;
      ttype = -1;
      return;
    }
    const int64_t nn = 4 * n0 + pp;
    double s = 0.0, a2, b1, b2, gam, gap1, gap2;
    if (n0in == n0) {
      // No eigenvalue deflated.
      if (dmin == dn || dmin == dn1) {
        b1 = std::sqrt(Z(nn - 3)) * std::sqrt(Z(nn - 5));
        b2 = std::sqrt(Z(nn - 7)) * std::sqrt(Z(nn - 9));
        a2 = Z(nn - 7) + Z(nn - 5);
        if (dmin == dn && dmin1 == dn1) {
          // Cases 2 and 3.
          gap2 = dmin2 - a2 - dmin2 * qurtr;
          if (gap2 > 0.0 && gap2 > b2)
            gap1 = a2 - dn - (b2 / gap2) * b2;
          else
            gap1 = a2 - dn - (b1 + b2);
          if (gap1 > 0.0 && gap1 > b1) {
            s = std::max(dn - (b1 / gap1) * b1, half * dmin);
            ttype = -2;
          } else {
            s = 0.0;
            if (dn > b1) s = dn - b1;
            if (a2 > b1 + b2) s = std::min(s, a2 - (b1 + b2));
            s = std::max(s, third * dmin);
            ttype = -3;
          }
        } else {
          // Case 4.
          ttype = -4;
          s = qurtr * dmin;
          int64_t np;
          if (dmin == dn) {
            gam = dn;
            a2 = 0.0;
            if (Z(nn - 5) > Z(nn - 7)) return;
            b2 = Z(nn - 5) / Z(nn - 7);
            np = nn - 9;
          } else {
            np = nn - 2 * pp;
            gam = dn1;
            if (Z(np - 4) > Z(np - 2)) return;
            a2 = Z(np - 4) / Z(np - 2);
            if (Z(nn - 9) > Z(nn - 11)) return;
            b2 = Z(nn - 9) / Z(nn - 11);
            np = nn - 13;
          }
          // Contribution to the norm squared from i < nn - 1.
          if (!addTail(np, i0, a2, b2)) return;
          // Rayleigh quotient residual bound.
          if (a2 < cnst1) s = gam * (1.0 - std::sqrt(a2)) / (1.0 + a2);
        }
      } else if (dmin == dn2) {
        // Case 5.
        ttype = -5;
        s = qurtr * dmin;
        const int64_t np = nn - 2 * pp;
        b1 = Z(np - 2);
        b2 = Z(np - 6);
        gam = dn2;
        if (Z(np - 8) > b2 || Z(np - 4) > b1) return;
        a2 = (Z(np - 8) / b2) * (1.0 + Z(np - 4) / b1);
        if (n0 - i0 > 2) {
          b2 = Z(nn - 13) / Z(nn - 15);
          if (!addTail(nn - 17, i0, a2, b2)) return;
        }
        if (a2 < cnst1) s = gam * (1.0 - std::sqrt(a2)) / (1.0 + a2);
      } else {
        // Case 6: no information to guide the shift.
        if (ttype == -6)
          g += third * (1.0 - g);
        else if (ttype == -18)
          g = qurtr * third;
        else
          g = qurtr;
        s = g * dmin;
        ttype = -6;
      }
    } else if (n0in == n0 + 1) {
      // One eigenvalue just deflated: dmin1 and dn1 stand for dmin and dn.
      if (dmin1 == dn1 && dmin2 == dn2) {
        // Cases 7 and 8.
        ttype = -7;
        s = third * dmin1;
        if (Z(nn - 5) > Z(nn - 7)) return;
        b1 = Z(nn - 5) / Z(nn - 7);
        b2 = b1;
        if (b2 != 0.0) {
          for (int64_t i4 = 4 * n0 - 9 + pp; i4 >= 4 * i0 - 1 + pp; i4 -= 4) {
            a2 = b1;
            if (Z(i4) > Z(i4 - 2)) return;
            b1 *= Z(i4) / Z(i4 - 2);
            b2 += b1;
            if (hundrd * std::max(b1, a2) < b2) break;
          }
        }
        b2 = std::sqrt(cnst3 * b2);
        a2 = dmin1 / (1.0 + b2 * b2);
        gap2 = half * dmin2 - a2;
        if (gap2 > 0.0 && gap2 > b2 * a2) {
          s = std::max(s, a2 * (1.0 - cnst2 * a2 * (b2 / gap2) * b2));
        } else {
          s = std::max(s, a2 * (1.0 - cnst2 * b2));
          ttype = -8;
        }
      } else {
        // Case 9.
        s = qurtr * dmin1;
        if (dmin1 == dn1) s = half * dmin1;
        ttype = -9;
      }
    } else if (n0in == n0 + 2) {
      // Two eigenvalues deflated: dmin2 and dn2 stand for dmin and dn.
      if (dmin2 == dn2 && 2.0 * Z(nn - 5) < Z(nn - 7)) {
        // Cases 10 and 11.
        ttype = -10;
        s = third * dmin2;
        if (Z(nn - 5) > Z(nn - 7)) return;
        b1 = Z(nn - 5) / Z(nn - 7);
        b2 = b1;
        if (b2 != 0.0) {
          for (int64_t i4 = 4 * n0 - 9 + pp; i4 >= 4 * i0 - 1 + pp; i4 -= 4) {
            if (Z(i4) > Z(i4 - 2)) return;
            b1 *= Z(i4) / Z(i4 - 2);
            b2 += b1;
            if (hundrd * b1 < b2) break;
          }
        }
        b2 = std::sqrt(cnst3 * b2);
        a2 = dmin2 / (1.0 + b2 * b2);
        gap2 = Z(nn - 7) + Z(nn - 9) - std::sqrt(Z(nn - 11)) * std::sqrt(Z(nn - 9)) - a2;
        if (gap2 > 0.0 && gap2 > b2 * a2)
          s = std::max(s, a2 * (1.0 - cnst2 * a2 * (b2 / gap2) * b2));
        else
          s = std::max(s, a2 * (1.0 - cnst2 * b2));
      } else {
        s = qurtr * dmin2;
        ttype = -11;
      }
    } else if (n0in > n0 + 2) {
      // Case 12: more than two eigenvalues deflated.
      s = 0.0;
      ttype = -12;
    }
    tau = s;
  }

  // Reverses the block i0 .. n0 of the qd array in place.
  void reverse(int64_t i0, int64_t n0) {
    const int64_t ipn4 = 4 * (i0 + n0);
    for (int64_t j4 = 4 * i0; j4 <= 2 * (i0 + n0 - 1); j4 += 4) {
      std::swap(Z(j4 - 3), Z(ipn4 - j4 - 3));
      std::swap(Z(j4 - 2), Z(ipn4 - j4 - 2));
      std::swap(Z(j4 - 1), Z(ipn4 - j4 - 5));
      std::swap(Z(j4), Z(ipn4 - j4 - 4));
    }
  }

  // Deflation checks and one dqds step with shift retries on the block i0 .. n0.
  void step(int64_t i0, int64_t& n0, double qmax) {
    const int64_t n0in = n0;
    // Deflate eigenvalues from the bottom while the couplings are negligible.
    while (true) {
      if (n0 < i0) return;
      const int64_t nn = 4 * n0 + pp;
      bool one = n0 == i0, two = false;
      if (!one && n0 != i0 + 1) {
        if (!(Z(nn - 5) > kTol2 * (sigma + Z(nn - 3)) && Z(nn - 2 * pp - 4) > kTol2 * Z(nn - 7)))
          one = true;
        else if (!(Z(nn - 9) > kTol2 * sigma && Z(nn - 2 * pp - 8) > kTol2 * Z(nn - 11)))
          two = true;
        else
          break;
      } else if (!one) {
        two = true;
      }
      if (one) {
        Z(4 * n0 - 3) = Z(4 * n0 + pp - 3) + sigma;
        --n0;
        continue;
      }
      if (two) {
        if (Z(nn - 3) > Z(nn - 7)) std::swap(Z(nn - 3), Z(nn - 7));
        double t = 0.5 * ((Z(nn - 7) - Z(nn - 3)) + Z(nn - 5));
        if (Z(nn - 5) > Z(nn - 3) * kTol2 && t != 0.0) {
          double s = Z(nn - 3) * (Z(nn - 5) / t);
          if (s <= t)
            s = Z(nn - 3) * (Z(nn - 5) / (t * (1.0 + std::sqrt(1.0 + s / t))));
          else
            s = Z(nn - 3) * (Z(nn - 5) / (t + std::sqrt(t) * std::sqrt(t + s)));
          t = Z(nn - 7) + (s + Z(nn - 5));
          Z(nn - 3) *= Z(nn - 7) / t;
          Z(nn - 7) = t;
        }
        Z(4 * n0 - 7) = Z(nn - 7) + sigma;
        Z(4 * n0 - 3) = Z(nn - 3) + sigma;
        n0 -= 2;
      }
    }
    if (pp == 2) pp = 0;
    // Reverse the qd array when that promises faster convergence.
    if (dmin <= 0.0 || n0 < n0in) {
      if (kCbias * Z(4 * i0 + pp - 3) < Z(4 * n0 + pp - 3)) {
        reverse(i0, n0);
        if (n0 - i0 <= 4) {
          Z(4 * n0 + pp - 1) = Z(4 * i0 + pp - 1);
          Z(4 * n0 - pp) = Z(4 * i0 - pp);
        }
        dmin2 = std::min(dmin2, Z(4 * n0 + pp - 1));
        Z(4 * n0 + pp - 1) = std::min({Z(4 * n0 + pp - 1), Z(4 * i0 + pp - 1), Z(4 * i0 + pp + 3)});
        Z(4 * n0 - pp) = std::min({Z(4 * n0 - pp), Z(4 * i0 - pp), Z(4 * i0 - pp + 4)});
        qmax = std::max({qmax, Z(4 * i0 + pp - 3), Z(4 * i0 + pp + 1)});
        dmin = -0.0;
      }
    }
    chooseShift(i0, n0, n0in);
    // Transforms until dmin is non-negative, lowering the shift after each failure.
    bool guarded = false;
    while (true) {
      dqds(i0, n0);
      ndiv += n0 - i0 + 2;
      ++iter;
      if (dmin >= 0.0 && dmin1 >= 0.0) break;
      if (dmin < 0.0 && dmin1 > 0.0 && Z(4 * (n0 - 1) - pp) < kTol * (sigma + dn1) && std::fabs(dn) < kTol * sigma) {
        // Convergence hidden by a negative dn.
        Z(4 * (n0 - 1) - pp + 2) = 0.0;
        dmin = 0.0;
        break;
      }
      if (dmin < 0.0) {
        ++nfail;
        if (ttype < -22) {
          tau = 0.0;
        } else if (dmin1 > 0.0) {
          tau = (tau + dmin) * (1.0 - 2.0 * kPrecision);
          ttype -= 11;
        } else {
          tau *= 0.25;
          ttype -= 12;
        }
        continue;
      }
      if (std::isnan(dmin)) {
        if (tau == 0.0) {
          guarded = true;
          break;
        }
        tau = 0.0;
        continue;
      }
      guarded = true;  // possible underflow
      break;
    }
    if (guarded) {
      dqd(i0, n0);
      ndiv += n0 - i0 + 2;
      ++iter;
      tau = 0.0;
    }
    // sigma += tau, accumulated with its rounding error in desig.
    double t;
    if (tau < sigma) {
      desig += tau;
      t = sigma + desig;
      desig -= t - sigma;
    } else {
      t = sigma + tau;
      desig = sigma - (t - tau) + desig;
    }
    sigma = t;
  }
};

}  // namespace

int64_t dlasq2(int64_t n, double* z) {
  auto Z = [&](int64_t i) -> double& { return z[i - 1]; };
  if (n <= 0) return 0;
  if (n == 1) {
    if (Z(1) < 0.0)
      negativeData(
          (qv::toolbox::text::classicFormat("DLASQ2 failed to find real eigenvalues of the 1-by-1 matrix [%1%]") % Z(1))
              .str());
    return 0;
  }
  if (n == 2) {
    if (Z(2) < 0.0 || Z(3) < 0.0) negativeData("DLASQ2 failed to find real eigenvalues of the 2-by-2 matrix");
    if (Z(3) > Z(1)) std::swap(Z(1), Z(3));
    Z(5) = Z(1) + Z(2) + Z(3);
    if (Z(2) > Z(3) * kTol2) {
      double t = 0.5 * ((Z(1) - Z(3)) + Z(2));
      double s = Z(3) * (Z(2) / t);
      if (s <= t)
        s = Z(3) * (Z(2) / (t * (1.0 + std::sqrt(1.0 + s / t))));
      else
        s = Z(3) * (Z(2) / (t + std::sqrt(t) * std::sqrt(t + s)));
      t = Z(1) + (s + Z(2));
      Z(3) *= Z(1) / t;
      Z(1) = t;
    }
    Z(2) = Z(3);
    Z(6) = Z(2) + Z(1);
    return 0;
  }
  Z(2 * n) = 0.0;
  double qmax = 0.0, d = 0.0, e = 0.0;
  for (int64_t k = 1; k <= 2 * n - 1; ++k)
    if (Z(k) < 0.0)
      negativeData((qv::toolbox::text::classicFormat("DLASQ2 failed to find real eigenvalues #%1%") % k).str());
  for (int64_t k = 1; k <= 2 * (n - 1); k += 2) {
    d += Z(k);
    e += Z(k + 1);
    qmax = std::max(qmax, Z(k));
  }
  d += Z(2 * n - 1);
  qmax = std::max(qmax, Z(2 * n - 1));
  if (e == 0.0) {
    // Diagonal: the q's are the eigenvalues.
    for (int64_t k = 2; k <= n; ++k) Z(k) = Z(2 * k - 1);
    std::sort(z, z + n, std::greater<double>());
    Z(2 * n - 1) = d;
    return 0;
  }
  const double trace = d + e;
  if (trace == 0.0) {
    Z(2 * n - 1) = 0.0;
    return 0;
  }
  QdState st;
  st.z = z;
  st.ieee = ilaenv(10, "DLASQ2", "N", 1, 2, 3, 4) == 1 && ilaenv(11, "DLASQ2", "N", 1, 2, 3, 4) == 1;
  // Groups of four per index: (q, qq, e, ee).
  for (int64_t k = 2 * n; k >= 2; k -= 2) {
    Z(2 * k) = 0.0;
    Z(2 * k - 1) = Z(k);
    Z(2 * k - 2) = 0.0;
    Z(2 * k - 3) = Z(k - 1);
  }
  int64_t i0 = 1, n0 = n;
  if (kCbias * Z(4 * i0 - 3) < Z(4 * n0 - 3)) {
    const int64_t ipn4 = 4 * (i0 + n0);
    for (int64_t i4 = 4 * i0; i4 <= 2 * (i0 + n0 - 1); i4 += 4) {
      std::swap(Z(i4 - 3), Z(ipn4 - i4 - 3));
      std::swap(Z(i4 - 1), Z(ipn4 - i4 - 5));
    }
  }
  // Two passes of initial split checking by the dqd map and Li's test.
  int64_t pp = 0;
  for (int k = 0; k < 2; ++k) {
    d = Z(4 * n0 + pp - 3);
    for (int64_t i4 = 4 * (n0 - 1) + pp; i4 >= 4 * i0 + pp; i4 -= 4) {
      if (Z(i4 - 1) <= kTol2 * d) {
        Z(i4 - 1) = -0.0;
        d = Z(i4 - 3);
      } else {
        d = Z(i4 - 3) * (d / (d + Z(i4 - 1)));
      }
    }
    d = Z(4 * i0 + pp - 3);
    for (int64_t i4 = 4 * i0 + pp; i4 <= 4 * (n0 - 1) + pp; i4 += 4) {
      Z(i4 - 2 * pp - 2) = d + Z(i4 - 1);
      if (Z(i4 - 1) <= kTol2 * d) {
        Z(i4 - 1) = -0.0;
        Z(i4 - 2 * pp - 2) = d;
        Z(i4 - 2 * pp) = 0.0;
        d = Z(i4 + 1);
      } else if (kSafeMinimum * Z(i4 + 1) < Z(i4 - 2 * pp - 2) && kSafeMinimum * Z(i4 - 2 * pp - 2) < Z(i4 + 1)) {
        const double temp = Z(i4 + 1) / Z(i4 - 2 * pp - 2);
        Z(i4 - 2 * pp) = Z(i4 - 1) * temp;
        d *= temp;
      } else {
        Z(i4 - 2 * pp) = Z(i4 + 1) * (Z(i4 - 1) / Z(i4 - 2 * pp - 2));
        d = Z(i4 + 1) * (d / Z(i4 - 2 * pp - 2));
      }
    }
    Z(4 * n0 - pp - 2) = d;
    qmax = Z(4 * i0 - pp - 2);
    for (int64_t i4 = 4 * i0 - pp + 2; i4 <= 4 * n0 - pp - 2; i4 += 4) qmax = std::max(qmax, Z(i4));
    pp = 1 - pp;
  }
  st.iter = 2;
  st.ndiv = 2 * (n0 - i0);
  for (int64_t iwhila = 1; iwhila <= n + 1; ++iwhila) {
    if (n0 < 1) {
      // Done: the eigenvalues to the front, sorted, and the statistics after them.
      for (int64_t k = 2; k <= n; ++k) Z(k) = Z(4 * k - 3);
      std::sort(z, z + n, std::greater<double>());
      double sum = 0.0;
      for (int64_t k = n; k >= 1; --k) sum += Z(k);
      Z(2 * n + 1) = trace;
      Z(2 * n + 2) = sum;
      Z(2 * n + 3) = static_cast<double>(st.iter);
      Z(2 * n + 4) = static_cast<double>(st.ndiv) / static_cast<double>(n * n);
      Z(2 * n + 5) = 100.0 * static_cast<double>(st.nfail) / static_cast<double>(st.iter);
      return 0;
    }
    // e(n0) holds the shift sigma with which the block i0 .. n0 split from the rest.
    st.desig = 0.0;
    st.sigma = n0 == n ? 0.0 : -Z(4 * n0 - 1);
    if (st.sigma < 0.0) return 1;
    // The top of the last unreduced block, its largest q and a Gershgorin-type bound.
    double emax = 0.0;
    double qmin = Z(4 * n0 - 3);
    qmax = qmin;
    int64_t i4 = 4 * n0;
    for (; i4 >= 8; i4 -= 4) {
      if (Z(i4 - 5) <= 0.0) break;
      if (qmin >= 4.0 * emax) {
        qmin = std::min(qmin, Z(i4 - 3));
        emax = std::max(emax, Z(i4 - 5));
      }
      qmax = std::max(qmax, Z(i4 - 7) + Z(i4 - 5));
    }
    if (i4 < 8) i4 = 4;
    i0 = i4 / 4;
    st.pp = 0;
    if (n0 - i0 > 1) {
      double dee = Z(4 * i0 - 3), deemin = dee;
      int64_t kmin = i0;
      for (int64_t j = 4 * i0 + 1; j <= 4 * n0 - 3; j += 4) {
        dee = Z(j) * (dee / (dee + Z(j - 2)));
        if (dee <= deemin) {
          deemin = dee;
          kmin = (j + 3) / 4;
        }
      }
      if ((kmin - i0) * 2 < n0 - kmin && deemin <= 0.5 * Z(4 * n0 - 3)) {
        st.reverse(i0, n0);
        st.pp = 2;
      }
    }
    // The initial shift, negated, goes to dmin.
    st.dmin = -std::max(0.0, qmin - 2.0 * std::sqrt(qmin) * std::sqrt(emax));
    const int64_t nbig = 100 * (n0 - i0 + 1);
    bool finished = false;
    for (int64_t iwhilb = 1; iwhilb <= nbig; ++iwhilb) {
      if (i0 > n0) {
        finished = true;
        break;
      }
      st.step(i0, n0, qmax);
      st.pp = 1 - st.pp;
      // Look for splits when a coupling has become very small.
      if (st.pp == 0 && n0 - i0 >= 3) {
        if (Z(4 * n0) <= kTol2 * qmax || Z(4 * n0 - 1) <= kTol2 * st.sigma) {
          int64_t splt = i0 - 1;
          qmax = Z(4 * i0 - 3);
          double emin = Z(4 * i0 - 1), oldemn = Z(4 * i0);
          for (int64_t j = 4 * i0; j <= 4 * (n0 - 3); j += 4) {
            if (Z(j) <= kTol2 * Z(j - 3) || Z(j - 1) <= kTol2 * st.sigma) {
              Z(j - 1) = -st.sigma;
              splt = j / 4;
              qmax = 0.0;
              emin = Z(j + 3);
              oldemn = Z(j + 4);
            } else {
              qmax = std::max(qmax, Z(j + 1));
              emin = std::min(emin, Z(j - 1));
              oldemn = std::min(oldemn, Z(j));
            }
          }
          Z(4 * n0 - 1) = emin;
          Z(4 * n0) = oldemn;
          i0 = splt + 1;
        }
      }
    }
    if (finished || i0 > n0) continue;
    // Iteration limit: restore the shift of every unfinished block and hand the d's and
    // e's back in the qd layout.
    int64_t i1 = i0, n1 = n0;
    double sigma = st.sigma;
    while (true) {
      double tempq = Z(4 * i1 - 3);
      Z(4 * i1 - 3) += sigma;
      for (int64_t k = i1 + 1; k <= n1; ++k) {
        const double tempe = Z(4 * k - 5);
        Z(4 * k - 5) *= tempq / Z(4 * k - 7);
        tempq = Z(4 * k - 3);
        Z(4 * k - 3) += sigma + tempe - Z(4 * k - 5);
      }
      if (i1 <= 1) break;
      n1 = i1 - 1;
      i1 = n1;
      while (i1 >= 2 && Z(4 * i1 - 5) >= 0.0) --i1;
      sigma = -Z(4 * n1 - 1);
    }
    for (int64_t k = 1; k <= n; ++k) {
      Z(2 * k - 1) = Z(4 * k - 3);
      Z(2 * k) = k < n0 ? Z(4 * k - 1) : 0.0;
    }
    return 2;
  }
  return 3;
}

int64_t dlasq1(int64_t n, double* d, double* e, double* work) {
  if (n <= 0) return 0;
  if (n == 1) {
    d[0] = std::fabs(d[0]);
    return 0;
  }
  if (n == 2) {
    double smin, smax;
    dlas2(d[0], e[0], d[1], smin, smax);
    d[0] = smax;
    d[1] = smin;
    return 0;
  }
  double sigmx = 0.0;
  for (int64_t i = 0; i < n - 1; ++i) {
    d[i] = std::fabs(d[i]);
    sigmx = std::max(sigmx, std::fabs(e[i]));
  }
  d[n - 1] = std::fabs(d[n - 1]);
  if (sigmx == 0.0) {
    std::sort(d, d + n, std::greater<double>());
    return 0;
  }
  for (int64_t i = 0; i < n; ++i) sigmx = std::max(sigmx, d[i]);
  // sqrt(precision / safe minimum) = 2^485.5.
  const double scale = std::sqrt(kPrecision / kSafeMinimum);
  for (int64_t i = 0; i < n; ++i) work[2 * i] = d[i];
  for (int64_t i = 0; i < n - 1; ++i) work[2 * i + 1] = e[i];
  dlascl(CblasColMajor, 'G', 0, 0, sigmx, scale, 2 * n - 1, 1, work, 2 * n - 1);
  for (int64_t i = 0; i < 2 * n - 1; ++i) work[i] *= work[i];
  work[2 * n - 1] = 0.0;
  const int64_t info = dlasq2(n, work);
  if (info == 0) {
    for (int64_t i = 0; i < n; ++i) d[i] = std::sqrt(work[i]);
    dlascl(CblasColMajor, 'G', 0, 0, scale, sigmx, n, 1, d, n);
  } else if (info == 2) {
    for (int64_t i = 0; i < n; ++i) {
      d[i] = std::sqrt(work[2 * i]);
      e[i] = std::sqrt(work[2 * i + 1]);
    }
    dlascl(CblasColMajor, 'G', 0, 0, scale, sigmx, n, 1, d, n);
    dlascl(CblasColMajor, 'G', 0, 0, scale, sigmx, n, 1, e, n);
  }
  return info;
}

}  // namespace details
}  // namespace linalg
}  // namespace k4core
}  // namespace qv
