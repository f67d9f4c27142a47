/*
 * Predicts one objective at a point from the designs already stored in an archive, and averages
 * absolute objective values into per-objective scales. The factory settles the type first and then
 * binds a model to the shared archive. The nearest-value model asks the archive directly; the
 * other two go through the range search in withinRadius, and the regression falls back on the
 * inverse-distance mean when its neighbours do not fix a slope. NaN or an empty vector stands for
 * "no prediction", while bad indices throw. The cached scales are the only state the models
 * change.
 */
#include "opt/doe/SimpleModels.h"

#include "opt/common/OptException.h"
#include "opt/common/OptionValidator.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"

#include <Eigen/QR>
#include <boost/thread/locks.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>

namespace qx::opt {

namespace {

// A search radius that reaches this value is replaced by the largest double, which ends the
// doubling in findNearestNeighbours.
constexpr double kFltMax = 3.4028234663852886e38;
// Used in two ways: relative to max(1, |x|) as the floor of a search radius, and as the absolute
// distance up to which a design counts as lying at x.
constexpr double kTiny = 2.220446049250313e-12;
const std::string kPrefix = "/DoE/SimpleModel/";

// The running mean of the absolute objective values of the entries that have them.
class Visitor : public DesignArchiveVisitorInterface {
 public:
  using DesignArchiveVisitorInterface::visit;
  // The first entry with values fixes the number of means. Values 2 and then -4 give a mean of 2,
  // then (4 + 1·2) / 2 = 3.
  void visit(const DesignArchiveEntry& entry) override {
    if (entry.f.size() == 0) return;
    if (mean_.empty()) mean_.assign(size_t(entry.f.size()), 0.0);
    const size_t n = std::min(mean_.size(), size_t(entry.f.size()));
    const double c = double(count_);
    for (size_t i = 0; i < n; ++i) mean_[i] = (std::fabs(entry.f[Eigen::Index(i)]) + c * mean_[i]) / (c + 1);
    ++count_;
  }
  const std::vector<double>& mean() const { return mean_; }

 private:
  std::vector<double> mean_;
  uint64_t count_ = 0;
};

// The stored entries within the closed ball of radius r around x.
void withinRadius(const LightDesignArchive& archive, const Eigen::VectorXd& x, double r,
                  std::vector<DesignArchiveEntry>& out) {
  out.clear();
  // One double above r, so that a design at exactly distance r is still inside; for the largest
  // double this gives infinity.
  archive.neighbors(x, &out, 0.0, std::nextafter(r, std::numeric_limits<double>::infinity()));
}

double distance(const Eigen::VectorXd& a, const Eigen::VectorXd& b) { return (a - b).norm(); }

// The empty vector is tested first, so an index that is too large throws only where there are
// values. Negative indices must have been refused by checkIndex before.
double valueAt(const Eigen::VectorXd& v, int32_t index) {
  if (v.size() == 0) return std::numeric_limits<double>::quiet_NaN();
  if (index >= v.size()) throw Exception("Simple model: objective index out of range");
  return v[index];
}

void checkIndex(int32_t index) {
  if (index < 0) throw Exception("Simple model: negative objective index");
}

}  // namespace

SimpleModelInterface::SimpleModelInterface(std::shared_ptr<LightDesignArchive> archive)
    : archive_(std::move(archive)) {
  if (!archive_) throw Exception("Simple model without an archive");
  // The size is read before the visit: if the archive grows in between, the sizes differ at the
  // next responseScale call and the means are taken again.
  scaledSize_ = archive_->size();
  if (scaledSize_ > 0) {
    Visitor visitor;
    archive_->accept(&visitor);
    responseScales_ = visitor.mean();
  }
}

SimpleModelInterface::~SimpleModelInterface() = default;

bool SimpleModelInterface::isEmpty() const { return archive_->size() == 0; }

double SimpleModelInterface::responseScale(int32_t objectiveIndex) {
  const int64_t size = archive_->size();
  // One thread at a time can hold upgrade ownership, so the comparison below still holds once the
  // lock has become exclusive, and the means are not recomputed twice for the same growth.
  boost::upgrade_lock<qx::opt::SharedMutex> lock(lock_);
  if (size != scaledSize_) {
    boost::upgrade_to_unique_lock<qx::opt::SharedMutex> unique(lock);
    Visitor visitor;
    archive_->accept(&visitor);
    responseScales_ = visitor.mean();
    scaledSize_ = size;
  }
  if (objectiveIndex >= 0 && size_t(objectiveIndex) < responseScales_.size())
    return std::max(1.0, responseScales_[size_t(objectiveIndex)]);
  // Also the answer for a negative index and for an archive without objective values.
  return 1.0;
}

double SimpleModelInterface::objectiveOf(const DesignArchiveEntry& entry, int32_t index) {
  checkIndex(index);
  return valueAt(entry.f, index);
}

int findNearestNeighbours(const Eigen::VectorXd& x, const std::shared_ptr<const LightDesignArchive>& archive,
                          std::vector<DesignArchiveEntry>& out, int k) {
  out.clear();
  if (!archive) return 0;
  const int s = archive->size();
  if (s == 0) return 0;
  if (k < s) {
    double r = std::max(archive->meanDistance(), kTiny * std::max(1.0, x.norm()));
    // Written as !(r > 0) so that a NaN mean distance is caught too; a radius of 0 would never
    // grow by doubling.
    if (!(r > 0) || !std::isfinite(r)) r = kTiny * std::max(1.0, x.norm());
    for (;;) {
      if (r >= kFltMax) {
        withinRadius(*archive, x, std::numeric_limits<double>::max(), out);
        break;
      }
      withinRadius(*archive, x, r, out);
      // With k below the archive's size, a large enough ball holds k designs. From a radius of 1,
      // a k-th neighbour at distance 5 is reached through 2, 4 and 8.
      if (int(out.size()) >= k) break;
      r *= 2;
    }
  } else {
    withinRadius(*archive, x, std::numeric_limits<double>::max(), out);
  }
  // Whatever lies outside the last ball is farther than everything in it, so the first k after
  // sorting are the true nearest. Designs at equal distance keep the order in which the archive
  // gave them.
  std::stable_sort(out.begin(), out.end(), [&x](const DesignArchiveEntry& a, const DesignArchiveEntry& b) {
    return distance(a.x, x) < distance(b.x, x);
  });
  return int(out.size());
}

Eigen::VectorXd inverseDistanceInterpolation(const std::shared_ptr<const LightDesignArchive>& archive,
                                             const Eigen::VectorXd& x, bool objectives) {
  if (!archive || archive->size() == 0) return Eigen::VectorXd();
  const auto values = [objectives](const DesignArchiveEntry& e) -> const Eigen::VectorXd& {
    return objectives ? e.f : e.c;
  };
  // A single design has no neighbour to give a distance scale, so its vector holds everywhere,
  // however far x is.
  if (archive->size() == 1) {
    DesignArchiveEntry only;
    if (!archive->getEntry(0, only)) return Eigen::VectorXd();
    return values(only);
  }
  const double h = archive->meanDistance();
  if (!(h > 0) || !std::isfinite(h)) return Eigen::VectorXd();
  std::vector<DesignArchiveEntry> found;
  // At 10·h the weight has fallen to exp(-50)/100, about 2e-24, against 0.61 at distance h.
  withinRadius(*archive, x, 10 * h, found);
  if (found.empty()) return Eigen::VectorXd();
  std::vector<double> weights(found.size(), 0.0);
  double largest = 0;
  for (size_t j = 0; j < found.size(); ++j) {
    const double d = distance(found[j].x, x);
    // Must come before the division by q, which would be 0 at the design itself.
    if (std::fabs(d) <= kTiny) return values(found[j]);
    const double q = (d / h) * (d / h);
    weights[j] = std::exp(-q / 2) / q;
    largest = std::max(largest, weights[j]);
  }
  Eigen::VectorXd sum;
  double total = 0;
  for (size_t j = 0; j < found.size(); ++j) {
    const Eigen::VectorXd& v = values(found[j]);
    if (v.size() == 0) continue;
    if (sum.size() == 0) sum = Eigen::VectorXd::Zero(v.size());
    if (v.size() != sum.size()) throw Exception("Simple model: archive entries of different response counts");
    // Scaling by the largest weight keeps the factors at most 1 when x is very close to a design;
    // the scale cancels in sum / total.
    const double w = largest > 0 ? weights[j] / largest : 0.0;
    sum += w * v;
    total += w;
  }
  if (sum.size() == 0 || !(total > 0)) return Eigen::VectorXd();
  return sum / total;
}

double PieceWiseConstantSimpleModel::evaluate(const Eigen::VectorXd& x, int32_t objectiveIndex) {
  // Checked before the search, so that a negative index throws even on an empty archive.
  checkIndex(objectiveIndex);
  DesignArchiveEntry query(x), nearest;
  if (!archive_->nearestPoint(nearest, &query, false)) return std::numeric_limits<double>::quiet_NaN();
  return objectiveOf(nearest, objectiveIndex);
}

double ShepardSimpleModel::evaluate(const Eigen::VectorXd& x, int32_t objectiveIndex) {
  checkIndex(objectiveIndex);
  return valueAt(inverseDistanceInterpolation(archive_, x, true), objectiveIndex);
}

// Adds neighbours to a least-squares fit one at a time, nearest first, and answers with the first
// set that spreads well in all directions.
double LinearSimpleModel::evaluate(const Eigen::VectorXd& x, int32_t objectiveIndex) {
  checkIndex(objectiveIndex);
  const int n = archive_->dimension();
  std::vector<DesignArchiveEntry> list;
  const int count = findNearestNeighbours(x, archive_, list, 2 * n);
  if (count == 0) return std::numeric_limits<double>::quiet_NaN();
  // A slope in n variables needs at least n + 1 designs; with fewer the covariance is singular.
  if (count > n) {
    Eigen::VectorXd mean = Eigen::VectorXd::Zero(n), cross = Eigen::VectorXd::Zero(n);
    Eigen::MatrixXd second = Eigen::MatrixXd::Zero(n, n);
    double y = 0;
    int used = 0;
    for (const DesignArchiveEntry& e : list) {
      const double v = objectiveOf(e, objectiveIndex);
      if (!std::isfinite(v)) continue;
      const double j = double(used);
      // Running means over the j designs used so far; designs with a non-finite value are skipped
      // and do not count.
      mean = (j * mean + e.x) / (j + 1);
      y = (j * y + v) / (j + 1);
      cross = (j * cross + v * e.x) / (j + 1);
      second = (j * second + e.x * e.x.transpose()) / (j + 1);
      ++used;
      if (used <= n) continue;
      const Eigen::MatrixXd covariance = second - mean * mean.transpose();
      const Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(covariance);
      // The magnitudes on the diagonal of R show the rank: for designs on a line in the plane one
      // of them is about 0, the ratio fails the test and the next neighbour is tried.
      const Eigen::VectorXd diagonal = qr.matrixQR().diagonal().cwiseAbs();
      const double dmax = diagonal.maxCoeff(), dmin = diagonal.minCoeff();
      if (dmax > 0 && dmin / dmax > 0.1) {
        // The slope solves covariance · beta = cov(x, v), and the plane passes through the means.
        // Designs 0 and 1 with values 1 and 3 give covariance 0.25, beta 0.5 / 0.25 = 2 and, at x
        // = 2, 2 + 2·1.5 = 5.
        const Eigen::VectorXd beta = qr.solve(cross - y * mean);
        return y + beta.dot(x - mean);
      }
    }
  }
  return valueAt(inverseDistanceInterpolation(archive_, x, true), objectiveIndex);
}

void SimpleModelFactory::registerOptions(Registry& registry) {
  auto types = std::make_shared<StringOptionValidator>();
  for (const char* name : EnumNames<TypeEnum>::names) types->addValidString(name, "simple model type");
  registry.registerOption<std::string>(kPrefix + "simple_model_type", std::string(EnumNames<TypeEnum>::names[0]),
                                       types)
      ->setDescription("Default type of simple model to use");
}

std::shared_ptr<SimpleModelInterface> SimpleModelFactory::create(const std::shared_ptr<OptionsList>& options,
                                                                 std::shared_ptr<LightDesignArchive> archive,
                                                                 const EnumWrapper<TypeEnum>* type) {
  EnumWrapper<TypeEnum> chosen;
  if (type) {
    chosen = *type;
  } else {
    if (!options) throw Exception("Simple model: no options");
    chosen = EnumWrapper<TypeEnum>(options->getValue<std::string>(kPrefix + "simple_model_type", true));
  }
  // The type is checked before the archive, so a bad type throws even when there is no archive.
  switch (chosen.value()) {
    case PIECE_WISE_CONSTANT:
    case INVERSE_DISTANCE:
    case LOCAL_LINEAR:
      break;
    default:
      throw Exception(std::string("Invalid type [") + chosen.toString() + "] of simple model");
  }
  if (!archive) return nullptr;
  switch (chosen.value()) {
    case PIECE_WISE_CONSTANT:
      return std::make_shared<PieceWiseConstantSimpleModel>(std::move(archive));
    case INVERSE_DISTANCE:
      return std::make_shared<ShepardSimpleModel>(std::move(archive));
    // Can only be LOCAL_LINEAR, since the switch above let three types through.
    default:
      return std::make_shared<LinearSimpleModel>(std::move(archive));
  }
}

}  // namespace qx::opt
