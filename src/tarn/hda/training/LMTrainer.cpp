// Log lines of the HP-algorithm phase results.

#include "tarn/hda/training/LMTrainer.h"

#include "tarn/hda/training/LinearRegressionTrainer.h"
#include "tarn/hda/training/TrainReports.h"
#include "tarn/train/framework/HDAOptions.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

namespace ex = ::qv::toolbox::exception;

std::string LMTrainer::ReportTrainResult(int result, const toolbox::options::OptionsMap& options, double value) {
  std::string text;
  if (result >= StoppedByUser && result <= NothingToTune) {
    reportCommonTrainResult(result, hda_options::LMMaxIterations.readAndValidate(options),
                            LinearRegressionTrainer::readLMMaxConsequentFailures(options),
                            hda_options::GoalError.readAndValidate(options), value, text);
    return text;
  }
  switch (result) {
    case Disabled:
      return "HP-algorithm has been disabled by user";
    case TooManyInputsAndOutputs:
      return (boost::format(
                  "HP-algorithm hasn't been applied: the sum of the input and output vectors' dimension is above %d") %
              hda_options::LMMaxXYDimension.readAndValidate(options))
          .str();
    case ReducedHessianTooSmall:
      return "HP-algorithm hasn't been applied: the ratio of computational complexities of usual training algorithm "
             "and HP-algorithm is below the specified threshold";
    case InsufficientResources:
      return "HP-algorithm stopped: there are no sufficient computational resources";
    case SmallCorrection:
      return "HP-algorithm stopped: the norm of the function's parameters correction is below the specified threshold";
    case SlowLearning:
      return "HP-algorithm stopped: the average decrease of approximation error during the iterations is below the "
             "specified threshold";
    case NoSignificantGain:
      return "The usage of HP-algorithm during the selection of the complexity p does not give additional significant "
             "decrease of the approximation error";
    case TooManyParameters:
      return (boost::format(
                  "HP-algorithm hasn't been applied: the number of internal procedure parameters is above %d") %
              hda_options::LMMaxParametersLength.readAndValidate(options))
          .str();
    case RegularizationOverflow:
      return "HP-algorithm stopped: the Hessian regularization factor overflow";
    default: {
      ex::UnknownEnumerator e;
      QV_THROW(e << ex::ErrName("LM model training phase result") << ex::ErrValue(std::to_string(result)));
    }
  }
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
