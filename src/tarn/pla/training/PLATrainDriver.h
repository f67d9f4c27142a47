#pragma once
// The train driver of piecewise-linear approximation. It drops the inputs that do not vary
// in the sample, answers a sample without varying inputs with the constant model of the
// weighted means, one varying input with the one-input model over its knots, and two or
// more with the model over a Delaunay triangulation of the varying inputs, whose kind
// (plain or furthest-site) and extrapolation follow "/PLA/Mode" and "/PLA/FurthestSite".
// Results: "/HDA/OUT/TrainExplicitlyAbortedByUser" after a stop (the model is then null)
// and "/Out/SupplementaryDataUsed" = "PointsWeight" for non-uniform weights.

#include "tarn/train/framework/TrainDriverDetails.h"
#include "toolbox/options/OptionBase.h"
#include "toolbox/options/OptionEnum.h"

#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {

class PLATrainDriver : public ExtendedSampleTrainDriver, public LoggedTraining {
 public:
  enum PLAMode : int { Auto = 0, Classic = 1, Extrapolate = 2, ConvexHull = 3 };

  // The callback and creator a parent driver hands over (both empty in a driver built
  // directly).
  class PLATrainDriverDetails {
   public:
    virtual ~PLATrainDriverDetails() = default;
  };

  PLATrainDriver(vex::qx::ILog* log, vex::qx::IProgress* progress);
  ~PLATrainDriver() override;

  using ExtendedSampleTrainDriver::train;
  // A new model owned by the caller, or null when the training was stopped. Categorical
  // inputs ("/TA/DiscreteVariables") are trained class by class, one model per combination
  // of their values.
  SomeFunction* train(const linalg::Matrix& X, const linalg::Matrix& Y, const SupplementaryData& supplementary,
                      toolbox::options::OptionsMap& results) override;

  std::unique_ptr<PLATrainDriverDetails> details;
};

namespace pla_options {
// "/PLA/Mode": "auto" (default), "classic", "extrapolate" or "convex_hull".
const toolbox::options::OptionEnum<PLATrainDriver::PLAMode>& mode();
// "/PLA/FurthestSite": false, "Auto" (default) or true.
const toolbox::options::OptionAutoBool& furthestSite();
// "/PLA/QhullOptions": extra options of the triangulation; empty.
const toolbox::options::Option<std::string>& qhullOptions();
}  // namespace pla_options

}  // namespace model
}  // namespace k4core
}  // namespace qv
