/*
 * Estimates the gradients of the objectives or constraints at a centre point from a frame of
 * surrounding points, reusing archived designs where it can. drive loops over
 * framedDifferentiation, which either completes the gradients or leaves points to evaluate; drive
 * evaluates them, stores the finite ones in the archive and calls again. A pass factorises the
 * unit displacements by a pivoted QR, adds directions while the rank is short, and hands a
 * full-rank frame to estimate, which turns slopes along the frame into gradients. An empty
 * response vector marks a point as not yet evaluated, and that mark steers both methods.
 */
#include "opt/problem/FramedDifferentiator.h"

#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/RandomGenerator.h"
#include "opt/problem/UserInterface.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <Eigen/Cholesky>
#include <Eigen/QR>
#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>

namespace qx::opt {

namespace {

// The machine epsilon of float, used as the smallest relative step and as the tolerance for
// comparing distances and coefficients.
constexpr double kEps = 1.1920928955078125e-07;
constexpr double kEps10 = 1.1920928955078126e-08;
// Ten thousand times the machine epsilon of double; a displacement up to this length counts as
// none.
constexpr double kDelta = 2.220446049250313e-12;
constexpr double kFltMax = 3.4028234663852886e38;

// Values beyond the float range are treated like NaN and Inf, so 1e39 is a failed response
// although a double can hold it.
bool finiteValue(double v) { return std::isfinite(v) && std::fabs(v) <= kFltMax; }
int nonFiniteCount(const Eigen::VectorXd& v) {
  int count = 0;
  for (Eigen::Index i = 0; i < v.size(); ++i) count += finiteValue(v[i]) ? 0 : 1;
  return count;
}
Eigen::VectorXd& responses(DesignArchiveEntry& e, bool objectives) { return objectives ? e.f : e.c; }
const Eigen::VectorXd& responses(const DesignArchiveEntry& e, bool objectives) { return objectives ? e.f : e.c; }
Eigen::VectorXd clampBox(const Eigen::VectorXd& x, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper) {
  return x.cwiseMax(lower).cwiseMin(upper);
}
// Largest component of d in units of its resolution; 1 / ratio is the factor that brings that
// component to exactly one resolution. For d = (0.1, 0.02) and h = (0.2, 0.01) the ratio is 2 and
// the factor 0.5. The entries of h must be positive.
double resolutionRatio(const Eigen::VectorXd& d, const Eigen::VectorXd& h) {
  double ratio = 0.0;
  for (Eigen::Index i = 0; i < d.size(); ++i) ratio = std::max(ratio, std::fabs(d[i]) / h[i]);
  return ratio;
}
std::string summary(const Eigen::VectorXd& v) {
  qv::toolbox::text::ClassicStringStream out;
  printVectorSummary(out, v, false);
  return out.str();
}

}  // namespace

// Working state of one framing pass, shared with estimate and chainDerivative. The pointers borrow
// the caller's objects and are valid for that pass only. s and T are absolute lengths. D, rho, Q
// and R cover the live coordinates and follow the pivot order, which is also the order of the
// frame by the time estimate runs.
struct FramedDifferentiator::Step {
  EnumWrapper<DiffSchemeEnum> scheme;
  bool objectives = true;
  bool smooth = true;
  DesignArchiveEntry* centre = nullptr;
  std::vector<DesignArchiveEntry>* frame = nullptr;
  GradientMatrix* gradients = nullptr;
  const Eigen::VectorXd* lower = nullptr;
  const Eigen::VectorXd* upper = nullptr;
  const Eigen::VectorXd* h = nullptr;
  int* querySize = nullptr;
  FrameData frameData;
  double s = 0.0, T = 0.0;
  std::vector<bool> frozen;
  // Maps a compact index to the full coordinate: with coordinate 1 of 3 frozen, live is {0, 2}.
  std::vector<int32_t> live;
  int32_t nLive = 0;
  int32_t m = 0;
  Eigen::MatrixXd D;  // normalised displacements in pivot order
  Eigen::VectorXd rho;
  Eigen::MatrixXd Q, R;

  int32_t frameSize() const { return int32_t(frame->size()); }
  // Spreads a compact vector over the full coordinates. Frozen ones stay zero, so a point built
  // from the result does not move along them.
  Eigen::VectorXd expand(const Eigen::VectorXd& v) const {
    Eigen::VectorXd out = Eigen::VectorXd::Zero(Eigen::Index(frozen.size()));
    for (int32_t k = 0; k < nLive; ++k) out[live[size_t(k)]] = v[k];
    return out;
  }
  // Length of d in units of the frame's scales: a direction with a large scale measures short, and
  // dividing T by this norm therefore gives it a longer step.
  double frameNorm(const Eigen::VectorXd& d) const {
    if (frameData.empty()) return d.norm();
    return (frameData.basis->transpose() * d).cwiseQuotient(*frameData.scales).norm();
  }
  // clamp(x_c + L(d)·d) for a unit direction d.
  Eigen::VectorXd scaledPoint(const Eigen::VectorXd& d) const {
    const double L0 = frameData.empty() ? 0.99 * T : 0.99 * T / frameNorm(d);
    const double ratio = resolutionRatio(d, *h);
    // The step is at least s and one resolution, but the box limit is applied last and wins, so
    // near a bound the point can be closer than either.
    const double L = std::min(boxStepLimit(centre->x, d, *lower, *upper),
                              std::max(std::max(L0, s), ratio > 0.0 ? 1.0 / ratio : 0.0));
    return clampBox(centre->x + L * d, *lower, *upper);
  }
  void append(const Eigen::VectorXd& x) { frame->emplace_back(x); }
};

FramedDifferentiator::FramedDifferentiator(DesignArchive& archive, std::shared_ptr<UserInterface> problem,
                                           LoggerDataPtr loggerData)
    : archive_(archive), problem_(std::move(problem)), loggerData_(std::move(loggerData)) {
  if (archive_.frameDebug()) debug_ = LoggerManager::getLogger(LoggerManager::Facility(LoggingFacilityEnum::Adapters));
}

void FramedDifferentiator::trace(const std::string& message) const {
  if (debug_) logTrace(debug_, loggerData_, message);
}

// Largest t for which x + t·d stays in the box, taken as the smallest ratio over the components.
// For x = (0, 0), d = (0.6, -0.8) and the box [-1, 1] the ratios are 1.67 and 1.25, so the limit
// is 1.25. Components up to kDelta are skipped, as dividing by them would give meaningless ratios;
// with no component left the limit is kFltMax.
double FramedDifferentiator::boxStepLimit(const Eigen::VectorXd& x, const Eigen::VectorXd& d,
                                          const Eigen::VectorXd& lower, const Eigen::VectorXd& upper) {
  double limit = kFltMax;
  bool any = false;
  for (Eigen::Index i = 0; i < d.size(); ++i) {
    if (std::fabs(d[i]) <= kDelta) continue;
    const double t = ((d[i] > 0 ? upper[i] : lower[i]) - x[i]) / d[i];
    limit = any ? std::min(limit, t) : t;
    any = true;
  }
  return any ? limit : kFltMax;
}

// One pass of the framing. It returns with status.done set and the gradients written, or without
// it when the centre or some frame points still need responses, and then expects to be called
// again with the same frame. status.symmetric tells the caller that a failing point may also be
// tried on the opposite side of the centre.
void FramedDifferentiator::framedDifferentiation(FramingStatus& status, DesignArchiveEntry& centre,
                                                 GradientMatrix& gradients, std::vector<DesignArchiveEntry>& frame,
                                                 double t, double s, const DiffParameters& parameters, bool objectives,
                                                 bool smooth, const Eigen::VectorXd& lower,
                                                 const Eigen::VectorXd& upper, Eigen::VectorXd& h, int& querySize,
                                                 bool forceFirstOrder) {
  const int32_t n = int32_t(centre.x.size());
  Step step;
  step.scheme = forceFirstOrder ? EnumWrapper<DiffSchemeEnum>(DIFF_FIRST) : parameters.scheme;
  step.objectives = objectives;
  step.smooth = smooth;
  step.centre = &centre;
  step.frame = &frame;
  step.gradients = &gradients;
  step.lower = &lower;
  step.upper = &upper;
  step.h = &h;
  step.querySize = &querySize;
  step.frameData = parameters.copyFrameData();
  step.m = objectives ? archive_.objectivesCount() : archive_.constraintsCount();

  // Stores an explicit zero for each entry, so that estimate can later write through coeffRef
  // without inserting into the sparse structure.
  if (gradients.nonZeros() == 0) {
    gradients.resize(step.m, n);
    gradients.reserve(Eigen::VectorXi::Constant(step.m, n));
    for (int32_t r = 0; r < step.m; ++r)
      for (int32_t i = 0; i < n; ++i) gradients.insert(r, i) = 0.0;
    gradients.makeCompressed();
  }
  s = std::max(s, kEps);
  // A minimal trust factor of 0 sets no lower limit.
  const double minimalFactor = archive_.frameMinimalTrustFactor();
  // Keeps the inner collecting radius t · minimalFactor from falling below s: with s = 0.01 and a
  // factor of 0.1, t is at least 0.1.
  if (minimalFactor > 0.0) t = std::max(t, s / minimalFactor);

  int32_t frozenCount = 0;
  const double shift = archive_.placeFrame(centre.x, lower, upper, h, t, step.frameData.scales, step.frameData.basis,
                                           step.frozen, frozenCount, !frame.empty());
  if (frozenCount == n) throw Exception("Framing determined all coordinates as FROZEN!");
  for (int32_t i = 0; i < n; ++i) {
    // The floor is at least kEps because s is, which keeps the divisions by h in resolutionRatio
    // defined. h belongs to the caller, so the raised values stay in force for its retries.
    h[i] = std::max(h[i], s * std::max(1.0, std::fabs(centre.x[i])));
    if (!step.frozen[size_t(i)]) step.live.push_back(i);
  }
  step.nLive = int32_t(step.live.size());

  // The archive is searched only while there is no frame; later passes keep the points the caller
  // has evaluated in the meantime.
  if (frame.empty()) {
    const double kappa = std::max(1.0, centre.x.norm());
    archive_.collectFramePoints(frame, centre.x, std::max(kEps10, kappa * t * minimalFactor),
                                std::max(kEps, kappa * t * archive_.frameTrustFactor()), h, step.frameData.scales,
                                step.frameData.basis);
    trace((qv::toolbox::text::classicFormat("Framing acquired %1% archived designs") % frame.size()).str());
  }
  // Turns the relative sizes into absolute lengths: a centre of norm 50 and t = 0.1 give T = 5,
  // while a centre of norm below 1 leaves them as they are.
  const double k = std::max(1.0, centre.x.norm());
  step.s = s * k;
  step.T = t * k;
  trace((qv::toolbox::text::classicFormat("Shift %1%,  N %2%,  Nfrozen %3%,  trust %4%,  |frame| %5%") % shift % n %
         frozenCount % t % frame.size())
            .str());

  status = FramingStatus{};
  if (frame.empty()) {
    // The initial frame.
    const double T = 0.99 * step.T;
    bool appended = false;
    if (!step.frameData.empty()) {
      const Eigen::MatrixXd& V = *step.frameData.basis;
      const Eigen::VectorXd& L = *step.frameData.scales;
      for (Eigen::Index j = 0; j < V.cols(); ++j) {
        const Eigen::VectorXd q = V.col(j) * std::max(T * L[j], step.s);
        const double ratio = resolutionRatio(q, h);
        // Stretches a step that is below the resolution in each coordinate until one coordinate
        // reaches it; a step that is already long enough keeps alpha = 1.
        const double alpha = std::max(1.0, ratio > 0.0 ? 1.0 / ratio : 1.0);
        Eigen::VectorXd dx = clampBox(centre.x + alpha * q, lower, upper) - centre.x;
        if (dx.norm() <= kEps) {
          if (dx.norm() <= kDelta) continue;
          // A step cut short by the box is lengthened to just over kEps and clamped again. If the
          // bound cuts it a second time, the direction is dropped.
          dx *= kEps / (0.99 * dx.norm());
          dx = clampBox(centre.x + dx, lower, upper) - centre.x;
          if (dx.norm() <= kEps) continue;
        }
        step.append(clampBox(centre.x + dx, lower, upper));
        appended = true;
      }
    }
    if (!appended) {
      // Coordinate steps have no scale of their own, so the mean of the frame's scales stands in
      // for them.
      const double Tc = step.frameData.empty() ? T : T * step.frameData.scales->sum() / double(n);
      for (int32_t i : step.live) {
        Eigen::VectorXd x = centre.x;
        // At an upper bound the clamped point equals the centre. The caller then gives it the
        // centre's responses, the next pass erases it, and the missing rank is made up by a drawn
        // direction.
        x[i] = std::min(upper[i], std::max(lower[i], centre.x[i] + std::max(std::max(h[i], Tc), step.s)));
        step.append(x);
      }
    }
    status.symmetric = true;
    return;
  }
  // The centre comes first, since the slopes below are differences against its responses.
  if (responses(centre, objectives).size() == 0) return;
  for (const DesignArchiveEntry& e : frame) {
    if (responses(e, objectives).size() == 0) {
      status.symmetric = true;
      return;
    }
  }

  // Points that coincide with the centre say nothing about any direction.
  frame.erase(std::remove_if(frame.begin(), frame.end(),
                             [&](const DesignArchiveEntry& e) { return (e.x - centre.x).norm() <= kDelta; }),
              frame.end());
  const int32_t F = step.frameSize();
  Eigen::MatrixXd D(step.nLive, F);
  Eigen::VectorXd rho(F);
  for (int32_t c = 0; c < F; ++c) {
    for (int32_t l = 0; l < step.nLive; ++l)
      D(l, c) = frame[size_t(c)].x[step.live[size_t(l)]] - centre.x[step.live[size_t(l)]];
    // Directions are normalised so that the rank test judges angles alone; the lengths are kept in
    // rho for the difference quotients.
    rho[c] = D.col(c).norm();
    if (rho[c] > 0.0) D.col(c) /= rho[c];
  }
  int32_t rank = 0;
  Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(D);
  if (F > 0) {
    const Eigen::VectorXd diagonal = qr.matrixQR().diagonal();
    // With column pivoting, the diagonal entry k is the distance of the chosen unit column from
    // the span of those chosen before it. Two directions 30 degrees apart give 1 and 0.5, so the
    // second counts only if the minimal asymmetry is at most 0.5.
    const int32_t most = std::min(F, step.nLive);
    while (rank < most && std::fabs(diagonal[rank]) >= archive_.frameMinimalAsymmetry()) ++rank;
    const auto& pivots = qr.colsPermutation().indices();
    std::vector<DesignArchiveEntry> ordered;
    Eigen::MatrixXd Dp(step.nLive, F);
    Eigen::VectorXd rp(F);
    for (int32_t c = 0; c < F; ++c) {
      // Frame, directions and lengths are permuted together. After this the first rank entries are
      // the independent ones, and any further entries are extras that estimate expresses through
      // them.
      ordered.push_back(frame[size_t(pivots[c])]);
      Dp.col(c) = D.col(pivots[c]);
      rp[c] = rho[pivots[c]];
    }
    frame.swap(ordered);
    D.swap(Dp);
    rho.swap(rp);
    trace("QR diagonal:  " + summary(diagonal));
    trace((qv::toolbox::text::classicFormat("QR rank %1% (should be %2%)") % rank % step.nLive).str());
  }
  step.Q = qr.householderQ();
  step.R = qr.matrixQR().triangularView<Eigen::Upper>();
  step.D = D;
  step.rho = rho;

  // Adds a point against the sum of the frame's directions, which completes a positive basis: (1,
  // 0) and (0, 1) get (-0.71, -0.71). Full rank guarantees that the sum is not zero. The status is
  // reset without marking it symmetric, because the mirrored point would lie on the side the frame
  // already covers.
  const auto oneMorePoint = [&](const char* word) {
    trace((qv::toolbox::text::classicFormat("Full rank, but one additional point is %1%") % word).str());
    Eigen::VectorXd sum = step.D.leftCols(rank).rowwise().sum();
    const Eigen::VectorXd d = step.expand(-sum / sum.norm());
    step.append(step.scaledPoint(d));
    status = FramingStatus{};
  };

  if (rank < step.nLive) {
    trace((qv::toolbox::text::classicFormat("Deficient rank, generating %1% additional points") % (step.nLive - rank))
              .str());
    MyRandomGenerator generator;
    double l1 = centre.x.lpNorm<1>();
    // Reduced into 64 bits before the conversion, kept to 32 bits after it.
    const double scaled = std::fmod(std::trunc(100.0 * (std::isfinite(l1) ? l1 : 0.0)), 18446744073709551616.0);
    const uint64_t wide = uint64_t(std::fabs(scaled));
    // The seed depends only on the frame size and the 1-norm of the centre, so a repeated call
    // draws the same directions. A norm of 1.5 with one frame point gives 150 + 1 = 151.
    generator.setSeed(int(uint32_t(uint64_t(F) + wide)));
    const Eigen::MatrixXd QR = step.Q.leftCols(rank);
    // The negative of the projector onto the orthogonal complement of the known directions. The
    // sign does not matter, as the components are drawn from a symmetric range.
    const Eigen::MatrixXd P = QR * QR.transpose() - Eigen::MatrixXd::Identity(step.nLive, step.nLive);
    std::vector<Eigen::VectorXd> drawn;
    for (int32_t j = rank; j < step.nLive; ++j) {
      Eigen::VectorXd v(step.nLive);
      double nu = 0.0;
      // Draws until something of usable length is left after removing the known and the earlier
      // drawn directions. A remainder up to kEps is mostly rounding error, and normalising it
      // would give a direction that is not orthogonal.
      for (bool first = true;; first = false) {
        for (int32_t i = 0; i < step.nLive; ++i) v[i] = 2.0 * generator.uniform() - 1.0;
        v = P * v;
        for (const Eigen::VectorXd& w : drawn) v -= v.dot(w) * w;
        if (!first)
          trace((qv::toolbox::text::classicFormat(
                     "WARN: cycling in orthogonal complement at index %1%, current norm %2%") %
                 (j - rank) % nu)
                    .str());
        nu = v.norm();
        if (nu > kEps) break;
      }
      drawn.push_back(v / nu);
    }
    trace("Did linear spaces decomposition");
    for (auto it = drawn.rbegin(); it != drawn.rend(); ++it) step.append(step.scaledPoint(step.expand(*it)));
    status.symmetric = true;
    return;
  }
  // Both schemes need information from the far side of the centre, which exactly nLive independent
  // directions cannot give.
  if (F == step.nLive && (step.scheme.value() == DIFF_MIXED || step.scheme.value() == DIFF_ADAPTIVE)) {
    oneMorePoint("needed");
    return;
  }
  trace((qv::toolbox::text::classicFormat("Got proper framing (R = %1%, Nlive = %2%), doing gradients estimation") % F %
         step.nLive)
            .str());
  if (step.scheme != parameters.scheme)
    trace((qv::toolbox::text::classicFormat("Warn: diff order %1% enforced (instead of nominal %2%)") %
           step.scheme.toString() % parameters.scheme.toString())
              .str());
  if (!estimate(step)) {
    oneMorePoint("required");
    return;
  }
  status.done = true;
}

// Computes slopes along the first N frame directions and solves for the gradients from them. It
// returns false, leaving the gradients untouched, when the frame does not surround the centre well
// enough for the scheme. sigma records what a direction has beyond its own point: 0 nothing, 1
// another point on the same side, -1 a point on the opposite side.
bool FramedDifferentiator::estimate(Step& step) {
  const int32_t N = step.nLive, F = step.frameSize(), m = step.m;
  const bool objectives = step.objectives;
  const Eigen::VectorXd& rc = responses(*step.centre, objectives);
  const auto scheme = step.scheme.value();
  Eigen::MatrixXd Y(N, m), Delta;
  std::vector<int> sigma(size_t(N), 0);
  const bool extra = F > N;
  if (scheme == DIFF_FIRST || !extra) {
    // Plain difference quotients: responses 2 at the centre and 2.3 at distance 0.1 give the slope
    // 3.
    for (int32_t k = 0; k < N; ++k)
      Y.row(k) = ((responses((*step.frame)[size_t(k)], objectives) - rc) / step.rho[k]).transpose();
    trace("Did direct first order");
  }
  if (scheme != DIFF_FIRST && extra) {
    bool P = scheme == DIFF_SECOND;
    Delta.resize(F, m);
    for (int32_t k = 0; k < F; ++k)
      Delta.row(k) = ((responses((*step.frame)[size_t(k)], objectives) - rc) / step.rho[k]).transpose();
    const Eigen::MatrixXd R11 = step.R.topLeftCorner(N, N);
    // Column e holds the coefficients that express extra direction N + e through the first N
    // directions, as R11 · K = R12.
    Eigen::MatrixXd K = R11.triangularView<Eigen::Upper>().solve(step.R.topRightCorner(N, F - N));
    std::map<int, std::vector<std::pair<double, int>>> chains;
    for (int32_t e = 0; e < F - N; ++e) {
      int count = 0, index = 0;
      for (int32_t j = 0; j < N; ++j) {
        if (std::fabs(K(j, e)) > kEps) {
          ++count;
          index = j;
        }
      }
      if (count == 1 && N > 1) {
        // With a single significant coefficient the extra point lies on the line of direction
        // index, and the sign of the coefficient tells on which side of the centre. g is its
        // signed distance along that direction.
        const double g = K(index, e) < 0 ? -step.rho[N + e] : step.rho[N + e];
        if (!Numerics::isClose(g, step.rho[index], kEps) && !Numerics::isClose(g, 0.0, kEps)) {
          // The point now serves the line's own derivative, so its column is cleared to keep it
          // out of the least squares below.
          K.col(e).setZero();
          auto& chain = chains[index];
          if (chain.empty()) chain.emplace_back(step.rho[index], index);
          chain.emplace_back(g, N + e);
          // Once a point on the opposite side is known, the -1 stays, whatever later points on the
          // same line add.
          if (sigma[size_t(index)] >= 0) sigma[size_t(index)] = g > 0 ? 1 : -1;
        }
      } else if (count == N && !P) {
        // An extra direction that is a negative combination of all N others makes the frame a
        // positive basis. For N = 1 a point on the opposite side arrives here too, since chains
        // are built only for N > 1.
        if (K.col(e).maxCoeff() < 0) P = true;
      }
    }
    for (const auto& [j, chain] : chains) {
      if (chain.size() == 2) {
        trace((qv::toolbox::text::classicFormat("Enforce second order along %1%-th direction") % j).str());
      } else {
        trace((qv::toolbox::text::classicFormat("Enforce higher order along %1%-th direction [chain length %2%]") % j %
               chain.size())
                  .str());
      }
      for (int32_t r = 0; r < m; ++r) Delta(j, r) = chainDerivative(step, chain, r);
    }
    const auto informed = std::count_if(sigma.begin(), sigma.end(), [](int v) { return v != 0; });
    // Without a positive basis, one extra direction must involve all N others, each with a
    // negative coefficient or with a point already known on its opposite side. Second order skips
    // this test because it evaluates opposite points itself.
    if (!P && informed < N) {
      bool qualifies = false;
      for (int32_t e = 0; e < F - N && !qualifies; ++e) {
        if (K.col(e).isZero(0.0)) continue;
        bool all = true;
        for (int32_t j = 0; j < N && all; ++j)
          all = std::fabs(K(j, e)) >= kEps && (K(j, e) < 0 || sigma[size_t(j)] < 0);
        qualifies = all;
      }
      if (!qualifies) {
        trace("Not a positive basis!");
        return false;
      }
    }
    // Normal equations for slopes y that fit both y = Delta(top) and Kᵀ·y = Delta(bottom). For one
    // direction with slope 3 and an opposite point with K = -1 and slope -2.6, this is 2y = 5.6,
    // so y = 2.8, the average of both sides. The identity keeps the matrix positive definite even
    // when K is zero.
    const Eigen::MatrixXd A = Eigen::MatrixXd::Identity(N, N) + K * K.transpose();
    Y = A.ldlt().solve(Delta.topRows(N) + K * Delta.bottomRows(F - N));
    trace("Did direct mixed order");
  }
  if (scheme == DIFF_SECOND || scheme == DIFF_ADAPTIVE) {
    const int32_t n = int32_t(step.centre->x.size());
    Eigen::VectorXd L = Eigen::VectorXd::Zero(N), mu = Eigen::VectorXd::Zero(N);
    std::vector<Eigen::VectorXd> directions(static_cast<size_t>(N));
    for (int32_t v = 0; v < N; ++v) {
      if (extra && sigma[size_t(v)] != 0) {
        Y.row(v) = Delta.row(v);
        continue;
      }
      if (scheme == DIFF_ADAPTIVE && extra) {
        double worst = 0.0;
        for (int32_t r = 0; r < m; ++r)
          worst =
              std::max(worst, std::fabs(Y(v, r) - Delta(v, r)) / (std::fabs(Y(v, r)) + std::fabs(Delta(v, r)) + kEps));
        // The fitted and the one-sided slope agree, so no opposite point is needed. L stays 0,
        // which keeps the direction out of the plan below.
        if (worst <= 0.5 * archive_.frameSecondOrderThreshold()) continue;
      }
      directions[size_t(v)] = step.expand(-step.D.col(v));
      const double ratio = resolutionRatio(directions[size_t(v)], *step.h);
      // mu is the shortest useful distance: one resolution or s, whichever is longer. The opposite
      // point is placed about as far out as the frame point, unless the box stops it earlier.
      mu[v] = std::max(ratio > 0.0 ? 1.0 / ratio : 0.0, step.s);
      L[v] = std::min(boxStepLimit(step.centre->x, directions[size_t(v)], *step.lower, *step.upper),
                      std::max(mu[v], step.rho[v]));
    }
    const int32_t batch = std::max(1, *step.querySize);
    for (bool again = true; again;) {
      again = false;
      std::vector<int32_t> planned;
      for (int32_t v = 0; v < N; ++v)
        if (!Numerics::isZero(L[v], kDelta)) planned.push_back(v);
      for (size_t first = 0; first < planned.size(); first += size_t(batch)) {
        const size_t count = std::min(planned.size() - first, size_t(batch));
        std::vector<double> points(count * size_t(n)), values;
        for (size_t p = 0; p < count; ++p) {
          const int32_t v = planned[first + p];
          const Eigen::VectorXd x = clampBox(step.centre->x + L[v] * directions[size_t(v)], *step.lower, *step.upper);
          std::copy(x.data(), x.data() + n, points.data() + p * size_t(n));
        }
        evaluate(objectives, points, int32_t(count), values);
        for (size_t p = 0; p < count; ++p) {
          const int32_t v = planned[first + p];
          Eigen::VectorXd r = Eigen::Map<const Eigen::VectorXd>(values.data() + p * size_t(m), m);
          if (nonFiniteCount(r) > 0) {
            // A failed opposite point is retried at half the distance, and the halving ends once
            // the distance drops below mu, which bounds the number of rounds.
            L[v] /= 2.0;
            if (mu[v] > std::fabs(L[v])) {
              L[v] = 0.0;
              r = rc;
            } else {
              again = true;
              continue;
            }
          }
          const Eigen::VectorXd& rv = responses((*step.frame)[size_t(v)], objectives);
          for (int32_t q = 0; q < m; ++q)
            Y(v, q) = Numerics::threePointDerivative(0.0, rc[q], step.rho[v], rv[q], -L[v], r[q]);
          if (extra) sigma[size_t(v)] = -1;
          L[v] = 0.0;
        }
      }
    }
    const auto informed = std::count_if(sigma.begin(), sigma.end(), [](int v) { return v != 0; });
    trace((qv::toolbox::text::classicFormat("Second order fraction %1%") % (extra ? double(informed) / N : 1.0)).str());
  }
  const Eigen::MatrixXd R11 = step.R.topLeftCorner(N, N);
  // The directions satisfy D1 = Q · R11 and the slopes are D1ᵀ · g = Y, hence g = Q · R11⁻ᵀ · Y,
  // with one column per response.
  const Eigen::MatrixXd g = step.Q * R11.transpose().triangularView<Eigen::Lower>().solve(Y);
  const int32_t n = int32_t(step.frozen.size());
  for (int32_t r = 0; r < m; ++r) {
    int32_t l = 0;
    // l advances only on live coordinates, so the compact rows of g land in their full positions
    // and frozen coordinates get 0.
    for (int32_t i = 0; i < n; ++i) step.gradients->coeffRef(r, i) = step.frozen[size_t(i)] ? 0.0 : g(l++, r);
  }
  trace((qv::toolbox::text::classicFormat("Did required %1% estimate") % step.scheme.toString()).str());
  return true;
}

// Derivative of response r along one line from the centre and two points of the chain. A link
// holds a signed distance and an index into the frame; the chain is taken by value because it is
// sorted here.
double FramedDifferentiator::chainDerivative(const Step& step, std::vector<std::pair<double, int>> chain, int r) const {
  if (step.smooth) {
    std::stable_sort(chain.begin(), chain.end(),
                     [](const auto& a, const auto& b) { return std::fabs(a.first) < std::fabs(b.first); });
  } else {
    std::stable_sort(chain.begin(), chain.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  size_t a = 0, b = chain.size() - 1;
  if (step.smooth) {
    // Takes the nearest point and the next one at a different signed distance: 0.1, -0.1 and 0.3
    // give the pair 0.1 and -0.1. Two points at the same place would leave only one independent
    // slope.
    for (size_t k = 1; k < chain.size(); ++k) {
      if (!Numerics::isClose(chain[k].first, chain[0].first, kEps)) {
        b = k;
        break;
      }
    }
  } else if ((chain.front().first > 0) == (chain.back().first > 0)) {
    // With points on both sides the outermost two are used. On one side only, the bisection finds
    // the last point below the middle of the range and pairs it with the last one: 0.1, 0.2 and
    // 0.9 have the middle 0.5 and give 0.2 and 0.9.
    const double mean = (chain.front().first + chain.back().first) / 2.0;
    size_t lo = 0, hi = chain.size() - 1;
    while (hi - lo > 1) {
      const size_t mid = (lo + hi) / 2;
      (chain[mid].first < mean ? lo : hi) = mid;
    }
    a = lo == chain.size() - 1 ? 0 : lo;
  }
  const Eigen::VectorXd& rc = responses(*step.centre, step.objectives);
  const auto value = [&](size_t k) { return responses((*step.frame)[size_t(chain[k].second)], step.objectives)[r]; };
  return Numerics::threePointDerivative(0.0, rc[r], chain[a].first, value(a), chain[b].first, value(b));
}

void FramedDifferentiator::evaluate(bool objectives, const std::vector<double>& points, int32_t count,
                                    std::vector<double>& out) const {
  const int32_t m = objectives ? archive_.objectivesCount() : archive_.constraintsCount();
  // Points lie one after another in the input, and the responses of point p start at p · m in the
  // output.
  out.assign(size_t(count) * size_t(m), 0.0);
  objectives ? problem_->evaluateObjectivesBatch(points.data(), out.data(), count)
             : problem_->evaluateConstraintsBatch(points.data(), out.data(), count);
}

void FramedDifferentiator::store(const DesignArchiveEntry& entry) {
  // Room is made before the insertion, so a full archive is reduced first with half its capacity
  // as the argument.
  if (uint32_t(archive_.size()) >= uint32_t(archive_.capacity())) archive_.reduce(uint32_t(archive_.capacity() / 2));
  DesignArchiveEntry copy = entry;
  archive_.insert(copy);
  if (archive_.objectivesCount() >= 1) {
    archive_.updateAnchors(copy, true);
  } else {
    archive_.updateFeasibilityAnchors(copy, true);
  }
}

// Shares drive with the constraints variant; the leading flag decides which responses, counts and
// evaluations are used throughout.
FramedResult FramedDifferentiator::framedObjectivesGradients(DesignArchiveEntry& centre, GradientMatrix& gradients,
                                                             bool smooth, int& querySize, double trust,
                                                             double stepOption, const DiffParameters& parameters,
                                                             bool estimateNoise) {
  return drive(true, centre, gradients, smooth, querySize, trust, stepOption, parameters, estimateNoise);
}

FramedResult FramedDifferentiator::framedConstraintsGradients(DesignArchiveEntry& centre, GradientMatrix& gradients,
                                                              bool smooth, int& querySize, double trust,
                                                              double stepOption, const DiffParameters& parameters,
                                                              bool estimateNoise) {
  return drive(false, centre, gradients, smooth, querySize, trust, stepOption, parameters, estimateNoise);
}

// Alternates framing passes with evaluations until a pass reports done. Trust is limited to [kEps,
// 1] and the step to [kEps, 0.1] before the first pass. A non-finite response at the centre or at
// a frame point switches the remaining passes to first order and suppresses the noise estimate.
FramedResult FramedDifferentiator::drive(bool objectives, DesignArchiveEntry& centre, GradientMatrix& gradients,
                                         bool smooth, int& querySize, double trust, double stepOption,
                                         const DiffParameters& parameters, bool estimateNoise) {
  const std::string kind = objectives ? "framed gradients" : "framed constraints gradients";
  const int32_t n = int32_t(centre.x.size());
  const int32_t m = objectives ? archive_.objectivesCount() : archive_.constraintsCount();
  FramedResult result;
  const double t = std::max(kEps, std::min(trust, 1.0));
  const double s = std::max(kEps, std::min(stepOption, 0.1));
  Eigen::VectorXd lower = Eigen::VectorXd::Constant(n, -kFltMax), upper = Eigen::VectorXd::Constant(n, kFltMax);
  problem_->boxBounds(lower.data(), upper.data());
  Eigen::VectorXd resolution = Eigen::VectorXd::Zero(n);
  problem_->defineVariablesResolution(resolution.data());
  Eigen::VectorXd h(n);
  // The resolution or the relative step, whichever is larger: x = 5, s = 0.01 and a resolution of
  // 0.02 give 0.05.
  for (int32_t i = 0; i < n; ++i) h[i] = std::max(resolution[i], s * std::max(1.0, std::fabs(centre.x[i])));
  trace((qv::toolbox::text::classicFormat("Start %1%: input trust %2%") % kind % t).str());

  std::vector<DesignArchiveEntry> frame;
  bool forceFirstOrder = false;
  int32_t steps = 0;
  // Stops a framing that keeps asking for points: 3 variables allow 22 passes, after which the
  // result is returned with done false.
  const int64_t maximalSteps = 4 * int64_t(n) + 10;
  for (;;) {
    FramingStatus status;
    if (++steps > maximalSteps) {
      result.done = false;
      return result;
    }
    framedDifferentiation(status, centre, gradients, frame, t, s, parameters, objectives, smooth, lower, upper, h,
                          querySize, forceFirstOrder);
    if (status.done) break;
    Eigen::VectorXd& rc = responses(centre, objectives);
    // The centre is evaluated once, and only if the caller has not supplied its responses. It is
    // archived only when they are finite.
    if (rc.size() == 0) {
      rc.resize(m);
      objectives ? problem_->evaluateObjectives(centre.x.data(), rc.data())
                 : problem_->evaluateConstraints(centre.x.data(), rc.data());
      if (nonFiniteCount(rc) == 0) {
        store(centre);
      } else {
        trace("Warn " + kind + ": got NaN/Inf at central point");
        forceFirstOrder = true;
      }
    }
    // The least bad failed attempt for one frame point, used when the retries give up. Fewer
    // non-finite responses win; on a tie the earlier attempt stays, as the ratio does not grow
    // between retries.
    struct Fallback {
      int count = 0;
      double ratio = 0.0;
      DesignArchiveEntry entry;
      bool set = false;
    };
    const size_t F = frame.size();
    // A is the signed distance still to be tried along the point's direction, with 0 for nothing
    // left to do; B is the same step in units of the resolution.
    std::vector<double> A(F, 0.0), B(F, 0.0);
    std::vector<Fallback> fallbacks(F);
    for (size_t k = 0; k < F; ++k) {
      DesignArchiveEntry& e = frame[k];
      if (responses(e, objectives).size() != 0) continue;
      const Eigen::VectorXd d = e.x - centre.x;
      const double rho = d.norm();
      // A point on top of the centre takes over its responses, which saves an evaluation; the next
      // pass erases it.
      if (rho <= kDelta) {
        e.x = centre.x;
        responses(e, objectives) = rc;
        continue;
      }
      A[k] = rho;
      B[k] = resolutionRatio(d, h);
    }
    const int32_t batch = std::max(1, querySize);
    for (bool again = true; again;) {
      again = false;
      std::vector<size_t> pending;
      for (size_t k = 0; k < F; ++k)
        if (!Numerics::isClose(A[k], 0.0, kDelta)) pending.push_back(k);
      for (size_t first = 0; first < pending.size(); first += size_t(batch)) {
        const size_t count = std::min(pending.size() - first, size_t(batch));
        std::vector<double> points(count * size_t(n)), values;
        std::vector<Eigen::VectorXd> xs;
        for (size_t p = 0; p < count; ++p) {
          const size_t k = pending[first + p];
          // The frame entry keeps its first position until an attempt is accepted, so the
          // direction stays the same while A changes sign and length.
          const Eigen::VectorXd d = frame[k].x - centre.x;
          xs.push_back(clampBox(centre.x + A[k] * d / d.norm(), lower, upper));
          std::copy(xs.back().data(), xs.back().data() + n, points.data() + p * size_t(n));
        }
        evaluate(objectives, points, int32_t(count), values);
        for (size_t p = 0; p < count; ++p) {
          const size_t k = pending[first + p];
          DesignArchiveEntry evaluated(xs[p]);
          responses(evaluated, objectives) = Eigen::Map<const Eigen::VectorXd>(values.data() + p * size_t(m), m);
          const int bad = nonFiniteCount(responses(evaluated, objectives));
          if (bad == 0) {
            // Replaces the whole entry, so that the coordinates match the responses after a
            // shortened or mirrored step.
            frame[k] = evaluated;
            A[k] = 0.0;
            store(evaluated);
            continue;
          }
          again = true;
          forceFirstOrder = true;
          Fallback& fb = fallbacks[k];
          if (!fb.set || bad < fb.count || (bad == fb.count && fb.ratio < B[k]))
            fb = Fallback{bad, B[k], evaluated, true};
          // A symmetric point tries both sides before it is shortened: 0.4, -0.4, 0.2, -0.2. Other
          // points stay on their side: 0.4, 0.2, 0.1.
          if (status.symmetric) {
            A[k] = -A[k];
            if (A[k] > 0) {
              A[k] /= 2.0;
              B[k] /= 2.0;
            }
          } else {
            A[k] /= 2.0;
            B[k] /= 2.0;
          }
          // Below one resolution no coordinate would move noticeably, so the best failed attempt
          // is accepted with its non-finite responses. Starting from B = 3 on one side, the steps
          // are 3 and 1.5, and 0.75 ends the search.
          if (B[k] < 1.0) {
            trace("Warn " + kind + ": got NaN/Inf at framing point");
            frame[k] = fb.entry;
            A[k] = 0.0;
          }
        }
      }
    }
  }
  if (estimateNoise && !forceFirstOrder) {
    const Eigen::VectorXd& rc = responses(centre, objectives);
    const bool uncertain =
        objectives ? problem_->objectivesUncertaintyAvailable() : problem_->constraintsUncertaintyAvailable();
    double variativity = 0.0, uncertainty = 0.0;
    for (size_t k = 0; k < frame.size(); ++k) {
      const Eigen::VectorXd& rk = responses(frame[k], objectives);
      double v = 0.0;
      // The change is relative for large responses and absolute for those below 1: 10 to 10.5
      // counts as 0.05, and 0.1 to 0.15 also as 0.05.
      for (int32_t r = 0; r < m; ++r) v += std::fabs(rk[r] - rc[r]) / std::max(1.0, std::fabs(rc[r]));
      v /= std::max(1, m);
      // Running mean over the frame points: 0.2 followed by 0.4 gives (0.4 + 1 · 0.2) / 2 = 0.3.
      variativity = (v + double(k) * variativity) / double(k + 1);
      if (uncertain) {
        Eigen::VectorXd u(m);
        objectives ? problem_->evaluateObjectivesUncertainty(frame[k].x.data(), u.data())
                   : problem_->evaluateConstraintsUncertainty(frame[k].x.data(), u.data());
        double w = 0.0;
        // Measured against the response at the frame point itself, where the uncertainty was
        // evaluated, not against the centre.
        for (int32_t r = 0; r < m; ++r) w += std::fabs(u[r]) / std::max(1.0, std::fabs(rk[r]));
        w /= std::max(1, m);
        uncertainty = (w + double(k) * uncertainty) / double(k + 1);
      }
    }
    result.variativity = variativity;
    result.uncertainty = uncertainty;
    trace((qv::toolbox::text::classicFormat("Done  %1%, acceptable noise level %2%") % kind % variativity).str());
  } else {
    trace("Done  " + kind);
  }
  return result;
}

}  // namespace qx::opt
