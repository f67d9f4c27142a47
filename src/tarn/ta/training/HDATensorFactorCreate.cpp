// Training of the HDA tensor factor: one HDA model of the axis points whose basis
// functions become the factor's regressors.
#include "tarn/gp/training/GPUtilities.h"
#include "tarn/hda/training/ApproximationTrainDriver.h"
#include "tarn/ta/HDATensorFactor.h"
#include "tarn/ta/MeanTensorFactor.h"
#include "tarn/ta/training/TensorFactorOptions.h"
#include "tarn/train/framework/HDAOptions.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/options/OptionBase.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <memory>

namespace qv {
namespace k4core {
namespace model {
namespace TA {

namespace opt = ::qv::toolbox::options;

// Returns a factor owned by the caller, or null when the training gives no model. The values serve
// only the training: the factor receives the basis, the ridge term and the points, and weights are
// solved later from whatever values it is given.
TensorFactor* HDATensorFactor::create(const linalg::Matrix& points, const linalg::Matrix& values,
                                      const opt::OptionsMap& options,
                                      const std::shared_ptr<ProgressCallback>& callback) {
  HDA2::ApproximationTrainDriver driver(callback, nullptr);
  driver.setOptions(options);
  // A reference to the driver's own map, so the assignments below change what train uses. They
  // follow setOptions so that they win over the caller's settings.
  opt::OptionsMap& settings = driver.options;
  settings[training_options::Componentwise.name()] = opt::OptionValue(false);
  settings[hda_options::MultistartMin.name()] = opt::OptionValue(1);
  settings[hda_options::MultistartMax.name()] = opt::OptionValue(1);
  settings[hda_options::MaxPhaseCount.name()] = opt::OptionValue(1);
  settings[hda_options::UseRBF.name()] = opt::OptionValue(false);
  // A setting the caller made for HDA itself stays; otherwise the tensor model's normalization
  // option decides.
  if (hda_options::DontNormalizeOutput.findValue(settings) == settings.end())
    settings[hda_options::DontNormalizeOutput.name()] =
        opt::OptionValue(ta_options::DontNormalizeOutput.readAndValidate(options));
  opt::OptionsMap info;
  std::unique_ptr<SomeFunction> model(driver.train(points, values, SupplementaryData(), info));
  if (!model) return nullptr;
  // The ridge term is taken from what the training reported in info, not from the caller's
  // options, and is 0 when nothing was reported.
  const double regularization = training_options::BasicApproximatorRegularization.findValue(info) == info.end()
                                    ? 0.0
                                    : training_options::BasicApproximatorRegularization.readAndValidate(info);
  if (callback)
    if (vex::qx::ILog* log = callback->rootLog())
      log->log(vex::qx::ILog::Debug,
               (qv::toolbox::text::classicFormat("HDA regularization is %g") % regularization).str().c_str());
  std::shared_ptr<const SomeFunction> basis(extractLinearFunctionsCollection(*model));
  // Without basis functions there is nothing to regress on, so a mean factor of the same input
  // size stands in.
  if (!basis) return MeanTensorFactor::create(model->sizeX());
  // The 0.0 is the smoothing ridge term: a new factor starts unsmoothed. The clone gives it points
  // apart from the caller's matrix.
  return new HDATensorFactor(basis, regularization, 0.0, points.clone());
}

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
