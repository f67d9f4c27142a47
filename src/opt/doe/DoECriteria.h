#pragma once
// The three criteria of the optimizer's own designs of experiments (larger is better):
// - AdaptiveDoECriterion: where the surrogate's prediction departs from a simple model of
//   the data, relative to the size of the response, damped near undefined points;
// - ContourDoECriterion: where the surrogate is likely to cross a level, with a small
//   space-filling term;
// - RegularDoECriterion: space filling in a metric adapted to the feasible data, away from
//   the box bounds when there are no constraints, optionally pulled to the neighbourhood's
//   centroid.
// Each reads its options once, in its constructor. The data archives are shared with the
// caller, which keeps adding designs; every evaluation sees the current archives.
//
// Concurrency: evaluate runs from several threads at once; the regular criterion's metric is
// guarded by its own shared mutex (updateMetric exclusive, evaluate shared).

#include "opt/doe/SimpleModels.h"
#include "opt/solverapi/DoECriterionInterface.h"

#include <Eigen/Core>
#include "opt/common/SharedMutex.h"

#include <memory>
#include <vector>

namespace qx::opt {

class OptionsList;
class Registry;

class AdaptiveDoECriterion : public DoECriterionInterface {
 public:
  AdaptiveDoECriterion(const std::shared_ptr<OptionsList>& options, std::shared_ptr<SimpleModelInterface> model,
                       std::shared_ptr<LightDesignArchive> undefinedPoints);
  // "/DoE/Criterion/Adaptive/": "nan_repulsive_factor", "nan_set_clustering".
  static void registerOptions(Registry& registry);

  double evaluate(const Eigen::VectorXd& x, double value, double error, int32_t responseIndex) override;
  int32_t dataSize() const override;
  double minimalDistance() const override;
  double meanDistance() const override;
  // The base test, and |value| > 1.1920928955078125e-6.
  bool isTrustable(double value) const override;
  bool isEmpty() const override;

  // The product of 1 − exp(−|x − p|²/ℓ²) over the undefined points p within 5ℓ, ℓ = (d or
  // 1)·"nan_repulsive_factor", times the cluster attenuation; 1 without undefined points.
  double undefinedRepulsion(const Eigen::VectorXd& x, double d) const;
  const std::shared_ptr<SimpleModelInterface>& model() const { return model_; }

 private:
  double nanRepulsiveFactor_;
  std::shared_ptr<SimpleModelInterface> model_;
};

class ContourDoECriterion : public DoECriterionInterface {
 public:
  ContourDoECriterion(const std::shared_ptr<OptionsList>& options, double level,
                      std::shared_ptr<LightDesignArchive> dataArchive,
                      std::shared_ptr<LightDesignArchive> undefinedPoints);
  // "/DoE/Criterion/Contour/": "scale_factor", "nan_set_clustering".
  static void registerOptions(Registry& registry);

  double evaluate(const Eigen::VectorXd& x, double value, double error, int32_t responseIndex) override;
  int32_t dataSize() const override;
  double minimalDistance() const override;
  double meanDistance() const override;

  double level() const { return level_; }
  // The power law coefficient·u^exponent of the scale factor and −ln of its normaliser.
  double coefficient() const { return coefficient_; }
  double exponent() const { return exponent_; }
  double logNormaliser() const { return logNormaliser_; }
  const std::shared_ptr<LightDesignArchive>& dataArchive() const { return dataArchive_; }

 private:
  double level_;
  double coefficient_ = -1.0;
  double exponent_ = -1.0;
  double logNormaliser_ = 0.0;
  std::shared_ptr<LightDesignArchive> dataArchive_;
};

class RegularDoECriterion : public DoECriterionInterface {
 public:
  RegularDoECriterion(const std::shared_ptr<OptionsList>& options, std::shared_ptr<LightDesignArchive> dataArchive,
                      double attraction, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
                      const std::vector<int>& integerIndices, const Eigen::VectorXd& constraintLower,
                      const Eigen::VectorXd& constraintUpper, double tolerance,
                      std::shared_ptr<LightDesignArchive> undefinedPoints);
  // "/DoE/Criterion/Regular/": "box_repulsion_factor", "max_eigen_ratio",
  // "nan_set_clustering".
  static void registerOptions(Registry& registry);

  double evaluate(const Eigen::VectorXd& x, double value, double error, int32_t responseIndex) override;
  // The principal axes of the data whose constraints lie within the bounds (of every design
  // without constraints), their spreads limited to the largest allowed ratio; the box widths
  // and the coordinate axes while fewer than two such designs exist.
  void updateMetric(const Eigen::VectorXd& constraintLower, const Eigen::VectorXd& constraintUpper,
                    double tolerance) override;
  int32_t dataSize() const override;
  double minimalDistance() const override;
  double meanDistance() const override;
  bool isEmpty() const override;

  // The distance of x and y in the metric, integer coordinates through smoothRound; at
  // least 1.1920928955078125e-7.
  double metricDistance(const Eigen::VectorXd& x, const Eigen::VectorXd& y) const;
  // r + 0.5·sign·(2(t − r))^6, r the nearest integer (ties to even): flat at integers,
  // continuous at half-integers.
  static double smoothRound(double t);

  double boxRepulsionFactor() const { return boxRepulsionFactor_; }
  Eigen::VectorXd scales() const;
  const std::shared_ptr<LightDesignArchive>& dataArchive() const { return dataArchive_; }

 private:
  double metricDistanceLocked(const Eigen::VectorXd& x, const Eigen::VectorXd& y) const;

  double boxRepulsionFactor_;
  double maxEigenRatio_;
  double eigenRegulator_;
  bool attract_;
  double attractionWeight_;
  Eigen::VectorXd lower_, upper_;
  std::vector<int> integerIndices_;
  std::shared_ptr<LightDesignArchive> dataArchive_;
  Eigen::VectorXd scales_;  // guarded by metricLock_
  Eigen::MatrixXd axes_;    // guarded by metricLock_
  mutable qx::opt::SharedMutex metricLock_;
};

}  // namespace qx::opt
