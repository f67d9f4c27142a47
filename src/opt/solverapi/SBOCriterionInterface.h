#pragma once
// The acquisition criteria of the surrogate-based optimizer: a criterion Q turns the n
// responses y of a design (the objectives of a multi-objective problem, or one objective under
// several scenarios) into the one value the search minimizes. The surrogates know y only
// approximately, so every measure comes in three input forms: one-dimensional distributions
// (CDFInterface, derivatives by each distribution's first and second parameter), plain values
// (gradient by the values), and independent Gaussians (means and standard deviations, gradients
// by both). The measures, for a target T:
//   mean                       mean of Q
//   sigma                      standard deviation of Q
//   probabilityOfImprovement   P(Q < T)
//   standardizedImprovement    the standardized distance of T from Q (a smooth stand-in for the
//                              probability)
//   expectedImprovement        E[max(0, T − Q)]
//   robustExpectedImprovement  the expected improvement with a tail that decays like 1/|z|
// Every gradient output is a pointer that may be null; a given one is resized to n and
// overwritten. The operations change nothing in the criterion and may run on several threads
// at once.

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace qx::opt {

class CDFInterface;

// The standard normal distribution (location 0, scale 1) the criteria and distributions
// evaluate their probabilities with.
struct StandardNormal {
  double location = 0.0;
  double scale = 1.0;

  // Φ(z); 0 for −∞, 1 for +∞ and NaN for NaN.
  double cdf(double z) const;
  // φ(z); 0 for ±∞ and NaN for NaN.
  double pdf(double z) const;
};

class SBOCriterionInterface {
 public:
  using Distributions = std::vector<std::shared_ptr<CDFInterface>>;

  SBOCriterionInterface() = default;
  virtual ~SBOCriterionInterface();

  virtual double mean(const Distributions& distributions, Eigen::VectorXd* dFirst, Eigen::VectorXd* dSecond) const = 0;
  virtual double mean(const Eigen::VectorXd& values, Eigen::VectorXd* gradient) const = 0;
  virtual double mean(const Eigen::VectorXd& means, const Eigen::VectorXd& sigmas, Eigen::VectorXd* dMeans,
                      Eigen::VectorXd* dSigmas) const = 0;

  virtual double sigma(const Distributions& distributions, Eigen::VectorXd* dFirst, Eigen::VectorXd* dSecond) const = 0;
  virtual double sigma(const Eigen::VectorXd& means, const Eigen::VectorXd& sigmas, Eigen::VectorXd* dMeans,
                       Eigen::VectorXd* dSigmas) const = 0;

  virtual double probabilityOfImprovement(double target, const Distributions& distributions, Eigen::VectorXd* dFirst,
                                          Eigen::VectorXd* dSecond) const = 0;
  virtual double probabilityOfImprovement(double target, const Eigen::VectorXd& values,
                                          Eigen::VectorXd* gradient) const = 0;
  virtual double probabilityOfImprovement(double target, const Eigen::VectorXd& means, const Eigen::VectorXd& sigmas,
                                          Eigen::VectorXd* dMeans, Eigen::VectorXd* dSigmas) const = 0;

  virtual double standardizedImprovement(double target, const Distributions& distributions, Eigen::VectorXd* dFirst,
                                         Eigen::VectorXd* dSecond) const = 0;
  virtual double standardizedImprovement(double target, const Eigen::VectorXd& values,
                                         Eigen::VectorXd* gradient) const = 0;
  virtual double standardizedImprovement(double target, const Eigen::VectorXd& means, const Eigen::VectorXd& sigmas,
                                         Eigen::VectorXd* dMeans, Eigen::VectorXd* dSigmas) const = 0;

  virtual double expectedImprovement(double target, const Distributions& distributions, Eigen::VectorXd* dFirst,
                                     Eigen::VectorXd* dSecond) const = 0;
  virtual double expectedImprovement(double target, const Eigen::VectorXd& values, Eigen::VectorXd* gradient) const = 0;
  virtual double expectedImprovement(double target, const Eigen::VectorXd& means, const Eigen::VectorXd& sigmas,
                                     Eigen::VectorXd* dMeans, Eigen::VectorXd* dSigmas) const = 0;

  virtual double robustExpectedImprovement(double target, const Distributions& distributions, Eigen::VectorXd* dFirst,
                                           Eigen::VectorXd* dSecond) const = 0;
  virtual double robustExpectedImprovement(double target, const Eigen::VectorXd& values,
                                           Eigen::VectorXd* gradient) const = 0;
  virtual double robustExpectedImprovement(double target, const Eigen::VectorXd& means, const Eigen::VectorXd& sigmas,
                                           Eigen::VectorXd* dMeans, Eigen::VectorXd* dSigmas) const = 0;

 protected:
  StandardNormal normal;
};

}  // namespace qx::opt

// Declares the seventeen operations in a criterion class that implements them all.
#define QX_SBO_CRITERION_OPERATIONS                                                                                   \
  double mean(const Distributions& distributions, Eigen::VectorXd* dFirst, Eigen::VectorXd* dSecond) const override;  \
  double mean(const Eigen::VectorXd& values, Eigen::VectorXd* gradient) const override;                               \
  double mean(const Eigen::VectorXd& means, const Eigen::VectorXd& sigmas, Eigen::VectorXd* dMeans,                   \
              Eigen::VectorXd* dSigmas) const override;                                                               \
  double sigma(const Distributions& distributions, Eigen::VectorXd* dFirst, Eigen::VectorXd* dSecond) const override; \
  double sigma(const Eigen::VectorXd& means, const Eigen::VectorXd& sigmas, Eigen::VectorXd* dMeans,                  \
               Eigen::VectorXd* dSigmas) const override;                                                              \
  QX_SBO_CRITERION_MEASURE(probabilityOfImprovement)                                                                  \
  QX_SBO_CRITERION_MEASURE(standardizedImprovement)                                                                   \
  QX_SBO_CRITERION_MEASURE(expectedImprovement)                                                                       \
  QX_SBO_CRITERION_MEASURE(robustExpectedImprovement)

#define QX_SBO_CRITERION_MEASURE(NAME)                                                                              \
  double NAME(double target, const Distributions& distributions, Eigen::VectorXd* dFirst, Eigen::VectorXd* dSecond) \
      const override;                                                                                               \
  double NAME(double target, const Eigen::VectorXd& values, Eigen::VectorXd* gradient) const override;              \
  double NAME(double target, const Eigen::VectorXd& means, const Eigen::VectorXd& sigmas, Eigen::VectorXd* dMeans,  \
              Eigen::VectorXd* dSigmas) const override;
