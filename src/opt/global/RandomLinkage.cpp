#include "opt/global/RandomLinkage.h"

#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/common/OptionValidator.h"
#include "opt/common/Registry.h"

#include <limits>
#include <string>

namespace qx::opt {

namespace {
const std::string kPrefix = "/Algorithms/RandomLinkage/";
}  // namespace

void RandomLinkage::registerOptions(Registry& registry) {
  const auto unit = std::make_shared<BoundedOptionValidator>(0.0, 1.0, true, true);
  const auto scale = std::make_shared<BoundedOptionValidator>(1.0, 3.4028234663852886e38, false, false);
  const auto add = [&](const char* name, auto value, std::shared_ptr<const OptionValidator> validator,
                       const char* text) {
    registry.registerOption(kPrefix + name, value, std::move(validator))->setDescription(text);
  };
  add("maximal_sample", -1, nullptr, "Absolute upper bound on number of allowed sampled points (if positive)");
  add("maximal_sample_minimal", 1000, nullptr,
      "Absolute upper bound on number of allowed sampled points (minimal value)");
  add("maximal_sample_maximal", 10000, nullptr,
      "Absolute upper bound on number of allowed sampled points (maximal value)");
  add("maximal_sample_ratio", -1.0, nullptr,
      "Maximal number of points in units of problem dimensionality (if positive)");
  add("maximal_sample_ratio_minimal", 10.0, nullptr,
      "Maximal number of points in units of problem dimensionality (minimal value)");
  add("maximal_sample_ratio_maximal", 1000.0, nullptr,
      "Maximal number of points in units of problem dimensionality (maximal value)");
  add("sigma", 10.0, nullptr,
      "Internal parameter regulating RL policy: zero value means pure multi-start strategy while very large sigma "
      "gives best start. NOTE: absolute value of this formal parameter is used");
  add("epsilon_uncovered", 0.01, unit, "Tolerance to use in uncovered space stopping rule");
  add("epsilon_std", 0.5, unit, "Tolerance to use in (double-box)/(expected number of local minima) rules");
  add("maximal_coordinate_tolerance", 0.1, unit,
      "Normally, current optimization scale is used to identify proposed local minimum with already discovered. "
      "However, resulting tolerance cannot be larger than this number");
  add("tolerance_scale_factor", 10.0, scale,
      "Tolerance to identify two local minima is this number times current optimization scale");
  add("initial_seed", 1, nullptr, "Seed to initialize random generator, zero means 'true random' initialization");
}

int32_t RandomLinkage::MinimaRegistry::registerMinimum(NLPAdapterInterface& adapter, double tolerance) {
  DesignArchiveEntry entry(*adapter.currentPoint());
  entry.f = Eigen::VectorXd::Constant(1, adapter.currentObjectiveValue());
  return registerMinimum(entry, adapter.frameTrust(), tolerance);
}

int32_t RandomLinkage::MinimaRegistry::registerMinimum(const DesignArchiveEntry& entry, double trust,
                                                       double tolerance) {
  int32_t index = -1;
  for (size_t i = 0; i < minima_.size() && index < 0; ++i) {
    const Eigen::VectorXd& xi = minima_[i].entry.x;
    if ((entry.x - xi).norm() <= std::max(1.0, xi.norm()) * tolerance) index = int32_t(i);
  }
  if (index < 0) {
    index = int32_t(minima_.size());
    minima_.push_back(Minimum{entry, 0.0, 0.0, 0});
  }
  const double value = entry.f.size() > 0 ? entry.f[0] : std::numeric_limits<double>::quiet_NaN();
  if (bestIndex_ < 0 || value < minima_[size_t(bestIndex_)].entry.f[0]) bestIndex_ = index;
  addSample(index, trust);
  return index;
}

void RandomLinkage::MinimaRegistry::addSample(int32_t j, double trust) {
  const double n = double(count_);
  const size_t m = minima_.size();
  for (size_t k = 0; k < m; ++k) {
    if (k != size_t(j)) minima_[k].weight *= n / (n + 1.0);
  }
  Minimum& minimum = minima_[size_t(j)];
  minimum.weight = (n * minimum.weight + 1.0) / (n + 1.0);
  const double own = double(minimum.samples);
  minimum.meanTrust = (own * minimum.meanTrust + trust) / (own + 1.0);
  minimum.samples += 1;
  count_ += 1;
  mean_ = 0.0;
  secondMoment_ = 0.0;
  if (distribution_.size() < m) distribution_.push_back(distribution_.empty() ? 1.0 : 0.0);
  double S = 0.0;
  for (size_t l = distribution_.size(); l-- > 0;) {
    distribution_[l] *= 1.0 - S;
    S += minima_[l].weight;
    if (l > 0) distribution_[l] += S * distribution_[l - 1];
    const double v = double(l + 1);
    mean_ += v * distribution_[l];
    secondMoment_ += v * v * distribution_[l];
  }
}

}  // namespace qx::opt
