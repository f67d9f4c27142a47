#pragma once
// The rules for the coefficient beta with which nonlinear conjugate gradients weight the
// previous direction: Fletcher–Reeves, Polak–Ribière–Polyak and Hager–Zhang, each taking
// the solver's preconditioned gradients into account. Beta 0 restarts the sequence. The
// rules are stateless.

#include "opt/common/EnumWrapper.h"

#include <Eigen/Core>

#include <array>
#include <memory>

namespace qx::opt {

class LineSearchInterface;

class NonlinearCGBetaUpdater {
 public:
  virtual ~NonlinearCGBetaUpdater() = default;
  // d the previous direction; g0, s0 the gradient and preconditioned gradient at the
  // previous point; g1, s1 at the new point; ls the line search that made the step.
  virtual double beta(const Eigen::VectorXd& d, const Eigen::VectorXd& g0, const Eigen::VectorXd& s0,
                      const Eigen::VectorXd& g1, const Eigen::VectorXd& s1,
                      std::shared_ptr<LineSearchInterface> ls) const = 0;
};

// <g1, s1> / <g0, s0>; 0 for a vanishing previous gradient or a non-positive denominator.
class NonlinearCGBetaUpdaterFR : public NonlinearCGBetaUpdater {
 public:
  double beta(const Eigen::VectorXd& d, const Eigen::VectorXd& g0, const Eigen::VectorXd& s0, const Eigen::VectorXd& g1,
              const Eigen::VectorXd& s1, std::shared_ptr<LineSearchInterface> ls) const override;
};

// max(0, <g1 − g0, s1> / <g0, s0>), with the restarts of Fletcher–Reeves.
class NonlinearCGBetaUpdaterPRP : public NonlinearCGBetaUpdater {
 public:
  double beta(const Eigen::VectorXd& d, const Eigen::VectorXd& g0, const Eigen::VectorXd& s0, const Eigen::VectorXd& g1,
              const Eigen::VectorXd& s1, std::shared_ptr<LineSearchInterface> ls) const override;
};

// The Hager–Zhang beta with its lower bound, from the slopes the line search recorded.
class NonlinearCGBetaUpdaterHZ : public NonlinearCGBetaUpdater {
 public:
  double beta(const Eigen::VectorXd& d, const Eigen::VectorXd& g0, const Eigen::VectorXd& s0, const Eigen::VectorXd& g1,
              const Eigen::VectorXd& s1, std::shared_ptr<LineSearchInterface> ls) const override;
};

class NonlinearCGBetaUpdaterFactory {
 public:
  enum BetaUpdaterTypeEnum { FLETCHER_REEVES = 0, POLAK_REBIERE_POLYAK, HAGER_ZHANG };
  // A value outside the table throws Exception "Invalid method (<name>) to update beta in
  // nonlinear CG.".
  static std::shared_ptr<NonlinearCGBetaUpdater> create(EnumWrapper<BetaUpdaterTypeEnum> type);
};

template <>
struct EnumNames<NonlinearCGBetaUpdaterFactory::BetaUpdaterTypeEnum> {
  static constexpr const char* shortName = "NonlinearCGBetaUpdateType";
  static constexpr std::array<const char*, 3> names = {"Fletcher-Reeves", "Polak-Rebiere-Polyak", "Hager-Zhang"};
};

}  // namespace qx::opt
