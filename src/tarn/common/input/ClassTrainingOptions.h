#pragma once
// The options through which a training of one model per class of categorical inputs tells
// the trainers of the class models which inputs are class variables and which class they
// train.

#include "toolbox/options/OptionVector.h"

namespace qv {
namespace k4core {
namespace model {

// "//CategoriaModelTraining/CategoricalVariables", default "[]": the inputs that are class
// variables in the current class training.
const toolbox::options::OptionVector<int>& classTrainingVariablesOption();
// "//CategoriaModelTraining/Signatures", default "[]": the values of those inputs.
const toolbox::options::OptionVector<double>& classTrainingSignatureOption();

}  // namespace model
}  // namespace k4core
}  // namespace qv
