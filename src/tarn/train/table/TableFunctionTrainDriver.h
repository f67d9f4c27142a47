#pragma once
// The train driver of the table function: a model of categorical inputs only that keeps
// one output vector per combination of input values seen (DiscreteClassesOnlyFunction).
// It can start from an initial table model, also a clipped one or a concatenation of
// table models over parts of the outputs, whose classes seed the new table (the new
// sample's values replace those of a class it repeats). It takes no supplementary data
// and uses no progress callback. Its results: "/TA/DiscreteVariables", the categorical
// inputs used, as text.
//
// The categorical outputs are those whose entry in "//GBRT/CategoricalOutputsCardinality"
// (one unsigned per output, "[]" by default) is not 0.

#include "tarn/model/Sample.h"
#include "tarn/train/framework/TrainDriver.h"

#include <string>

namespace qv {
namespace k4core {
namespace model {

class TableFunctionTrainDriver : public BasicTrainDriver, public LoggedTraining, public IncrementalTrainingDriver {
 public:
  TableFunctionTrainDriver(vex::qx::ILog* log, vex::qx::IProgress* progress);

  // Trains from X and Y alone.
  SomeFunction* train(const linalg::Matrix& X, const linalg::Matrix& Y, toolbox::options::OptionsMap& details) override;
  // A new table owned by the caller; the initial model (may be null) is only read.
  // WrongArgumentException with the reasons for an initial model that cannot be used.
  SomeFunction* train(const SomeFunction* initialModel, const Sample& sample,
                      toolbox::options::OptionsMap& details) override;
  // True for no model or a usable one; otherwise the reasons, one line each.
  bool checkInitialModel(const SomeFunction* initialModel, const Sample& sample, std::string& reason) override;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
