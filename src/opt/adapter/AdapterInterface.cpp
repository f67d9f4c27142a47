/*
 * Holds the differentiation scheme under its own lock and combines it with the frame into the
 * parameters for numerical gradients. On top of that it rates the accuracy of constraint
 * derivatives, shifts the current point at random in a repeatable way, and prints the adapter's
 * state. The shift reads point, bounds and types, builds a new point inside the box, sets it and
 * then reads it back to see whether it was taken.
 */
#include "opt/adapter/AdapterInterface.h"

#include "opt/common/RandomGenerator.h"

#include <algorithm>
#include <cmath>
#include <ostream>

namespace qx::opt {

using UpgradeLock = boost::upgrade_lock<qx::opt::SharedMutex>;
using UpgradeToUnique = boost::upgrade_to_unique_lock<qx::opt::SharedMutex>;
using SharedLock = boost::shared_lock<qx::opt::SharedMutex>;
using UniqueLock = boost::unique_lock<qx::opt::SharedMutex>;

void AdapterInterface::setDiffScheme(EnumWrapper<DiffSchemeEnum> scheme, bool /*invalidateGradients*/) {
  // The comparison runs under the upgradable lock, which lets readers in; exclusive access is
  // taken only when the scheme really differs.
  UpgradeLock lock(schemeMutex_);
  if (scheme == diffScheme_) return;
  UpgradeToUnique write(lock);
  diffScheme_ = scheme;
}

EnumWrapper<DiffSchemeEnum> AdapterInterface::getDiffScheme() const {
  SharedLock lock(schemeMutex_);
  return diffScheme_;
}

bool AdapterInterface::isDiffSchemeFixed() const {
  SharedLock lock(schemeMutex_);
  return diffSchemeFixed_;
}

void AdapterInterface::markDiffSchemeFixed(bool fixed) {
  UniqueLock lock(schemeMutex_);
  diffSchemeFixed_ = fixed;
}

DiffParameters AdapterInterface::getDiffParameters() {
  SharedLock lock(schemeMutex_);
  DiffParameters parameters;
  // This consumes the frame data, so a second request before the next frame update gets none. The
  // frame lock is taken here while the scheme lock is held, which fixes their order.
  parameters.frameData = frameData();
  parameters.step = std::max(kMinimalTrust, std::min(std::abs(frameTrust()), 1.0));
  parameters.scheme = diffScheme_;
  parameters.schemeFixed = diffSchemeFixed_;
  return parameters;
}

double AdapterInterface::constraintsDerivativeAccuracy() {
  // The count has to be tested first: without constraints the default layer throws when asked
  // about gradients.
  if (constraintsNumber() <= 0 || !hasConstraintsGradients()) return 0.0;
  if (hasAnalyticConstraintsGradients()) return 2.220446049250313e-28;
  if (hasFramedConstraintsGradients()) return 1.1920928955078126e-08;
  return 2.220446049250313e-12;
}

namespace {

// The low 32 bits of the integer part of v, as a seed; 0 for a value that is not finite.
int lowWordSeed(double v) {
  if (!std::isfinite(v)) return 0;
  constexpr double kWord = 4294967296.0;
  double w = std::fmod(std::trunc(v), kWord);
  // fmod keeps the sign of v, so negatives are moved into range: -1 becomes 4294967295.
  if (w < 0) w += kWord;
  return static_cast<int>(static_cast<uint32_t>(w));
}

}  // namespace

bool AdapterInterface::randomShift(double amplitude) {
  const ConstVectorPtr current = currentPoint();
  Eigen::VectorXd x = current ? *current : Eigen::VectorXd();
  const VectorPtr lower = lowerBounds();
  const VectorPtr upper = upperBounds();
  const VariableTypesPtr types = variablesTypes();
  if (!lower || !upper || lower->size() < x.size() || upper->size() < x.size())
    throw Exception("Bounds shorter than the current point");
  const double r = amplitude * std::max(1.0, x.norm());
  MyRandomGenerator generator;
  // Seeding from point and amplitude makes the shift repeatable. For (2, 0.25) and amplitude 0.1,
  // r is about 0.201556 and the seed 2451556.
  generator.setSeed(lowWordSeed((r + x.lpNorm<1>()) * 1000000.0));
  for (Eigen::Index i = 0; i < x.size(); ++i) {
    const double l = (*lower)[i];
    const double u = (*upper)[i];
    x[i] = std::min(u, std::max(l, x[i] + (2.0 * generator.uniform() - 1.0) * r));
    if (types && static_cast<size_t>(i) < types->size() && (*types)[static_cast<size_t>(i)].value() == INTEGER) {
      // Rounding can leave the box, so the value is moved one step back. With bounds 0.5 and 3.2,
      // 0.5 rounds to 0 and becomes 1.
      double v = std::nearbyint(x[i]);
      if (std::ceil(l) > v) v += 1.0;
      if (v > std::floor(u)) v -= 1.0;
      x[i] = v;
    }
  }
  setCurrentPoint(x, true);
  const ConstVectorPtr now = currentPoint();
  // Exact comparison, because the adapter may refuse or alter the point it was given.
  return now && now->size() == x.size() && (*now).cwiseEqual(x).all();
}

std::ostream& operator<<(std::ostream& out, AdapterInterface& adapter) {
  const int n = adapter.dimension();
  const ConstVectorPtr x = adapter.currentPoint();
  out << "x [" << n << "] :  ";
  if (x) printVectorSummary(out, std::min<int>(n, static_cast<int>(x->size())), x->data(), false);
  out << "Opt. scale: " << adapter.frameTrust() << "    "
      << "diff. scheme: " << adapter.getDiffScheme().toString();
  const int d = adapter.constraintsNumber();
  if (d > 0) {
    const ConstVectorPtr c = adapter.constraintsValues();
    const ConstVectorPtr lower = adapter.constraintsLowerBounds();
    const ConstVectorPtr upper = adapter.constraintsUpperBounds();
    out << "\n"
        << "c [" << d << "] :  ";
    printVectorSummary(out, std::min<int>(d, static_cast<int>(c->size())), c->data(), false);
    const double psi = c->size() == 0 ? 0.0 : Numerics::relativeBoundsViolation(*c, *lower, *upper);
    out << "psi : " << psi;
  }
  return out;
}

}  // namespace qx::opt
