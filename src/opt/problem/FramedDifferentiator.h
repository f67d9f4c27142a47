#pragma once
// Framed differentiation: gradients of expensive or noisy responses at a centre estimated
// from a frame of designs around it, taken from the design archive where it holds them and
// evaluated where it does not. One framing step either completes the frame (archived
// points, a rank test of their displacements, new points for a deficient rank or a
// positive basis) or estimates the gradients from a proper frame (first order, mixed least
// squares, second-order corrections from chains of points on one line or from mirrored
// points). The drivers run steps to completion for the objectives or the constraints,
// evaluate what a step asks for, move points with non-finite responses and store every
// finite evaluation in the archive.
//
// A run that needs more than 4·N_live + 10 steps gives up (the result says not done): the
// caller then differentiates numerically.

#include "opt/adapter/AdapterTypes.h"
#include "opt/adapter/DiffParameters.h"
#include "opt/common/DesignArchive.h"
#include "opt/common/Logger.h"

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace qx::opt {

class UserInterface;

// done: the gradients are written; symmetric: the points just appended may be mirrored.
struct FramingStatus {
  bool done = false;
  bool symmetric = false;
};

struct FramedResult {
  double variativity = 0.0;
  double uncertainty = 0.0;
  // False when the step limit was reached before the gradients were done.
  bool done = true;
};

class FramedDifferentiator {
 public:
  FramedDifferentiator(DesignArchive& archive, std::shared_ptr<UserInterface> problem, LoggerDataPtr loggerData);

  FramedResult framedObjectivesGradients(DesignArchiveEntry& centre, GradientMatrix& gradients, bool smooth,
                                         int& querySize, double trust, double stepOption,
                                         const DiffParameters& parameters, bool estimateNoise);
  FramedResult framedConstraintsGradients(DesignArchiveEntry& centre, GradientMatrix& gradients, bool smooth,
                                          int& querySize, double trust, double stepOption,
                                          const DiffParameters& parameters, bool estimateNoise);

  // One framing step; minimalStep is h (n entries), recomputed after the centre moved.
  void framedDifferentiation(FramingStatus& status, DesignArchiveEntry& centre, GradientMatrix& gradients,
                             std::vector<DesignArchiveEntry>& frame, double trust, double step,
                             const DiffParameters& parameters, bool objectives, bool smooth,
                             const Eigen::VectorXd& lower, const Eigen::VectorXd& upper, Eigen::VectorXd& minimalStep,
                             int& querySize, bool forceFirstOrder);

  // The largest t ≥ 0 with x + t·d inside the box; 3.4028234663852886e38 when no
  // coordinate of d exceeds 2.220446049250313e-12 in magnitude.
  static double boxStepLimit(const Eigen::VectorXd& x, const Eigen::VectorXd& d, const Eigen::VectorXd& lower,
                             const Eigen::VectorXd& upper);

 private:
  struct Step;

  FramedResult drive(bool objectives, DesignArchiveEntry& centre, GradientMatrix& gradients, bool smooth,
                     int& querySize, double trust, double stepOption, const DiffParameters& parameters,
                     bool estimateNoise);
  // The estimation stage from a proper frame; false when the frame is no positive basis.
  bool estimate(Step& step);
  double chainDerivative(const Step& step, std::vector<std::pair<double, int>> chain, int r) const;
  void evaluate(bool objectives, const std::vector<double>& points, int32_t count, std::vector<double>& out) const;
  void store(const DesignArchiveEntry& entry);
  void trace(const std::string& message) const;

  DesignArchive& archive_;
  std::shared_ptr<UserInterface> problem_;
  LoggerDataPtr loggerData_;
  LoggerPtr debug_;
};

}  // namespace qx::opt
