#pragma once
// D- and I-optimal designs: the requested number of points chosen from a finite candidate
// set (the full factorial of two or three levels per variable, or a Latin hypercube when
// that is too large) so that the regression model of the chosen type is estimated best.
// Several independent tries from random starting designs may run in parallel; the best
// design wins, ties going to more distinct points and then to the lower try number.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "anvil/doe/options/Enumerations.h"
#include "anvil/doe/random/RandomDraws.h"
#include "anvil/doe/framework/Technique.h"
#include "anvil/doe/techniques/OptimalityD.h"

namespace qv {
namespace k4core {
namespace qxdoe {

class XOptimalDesign : public TechniqueTraits<Technique, TechniqueType::OptimalDesign> {
 public:
  using ModelType = OptimalDesignModel;
  using Factory = std::function<std::unique_ptr<optimaldesign::OptimalityX>()>;

  PointTablePtr getPoints(IdleLoop* idle) override;

  // Levels per variable, and the variables the model treats as categorical (categorical
  // ones and constant inputs).
  void createFactorialLevels();
  int64_t getNumberOfLevels() const;
  int64_t maxCandidates() const;
  // The candidate points and their regression rows; a dry run only fills the record.
  void createCandidates(IdleLoop* idle);
  std::string modelDescription() const;
  // The chosen candidate indices, ascending.
  std::vector<int64_t> generateOptimal(const Factory& factory, const std::string& letter);

  const std::vector<double>& candidates() const { return candidates_; }
  std::size_t candidateCount() const { return dimension() ? candidates_.size() / dimension() : 0; }
  std::size_t termCount() const { return terms_; }

 private:
  void initialize(IdleLoop* idle);
  bool reportProgress(double progress, const std::string& message);

  std::vector<double> candidates_;  // N x d, row-major
  std::shared_ptr<std::vector<double>> regressors_;
  std::size_t terms_ = 0;
  std::vector<std::vector<double>> factorialLevels_;
  std::map<int64_t, std::vector<double>> categoricalLevels_;
  std::unique_ptr<Engine> randomSource_;
  Factory factory_;
  std::string letter_;
};

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
