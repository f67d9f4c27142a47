#pragma once
// Questions about a trained model's structure, and the options that mark an options map for
// the training of one discrete class: which inputs are the class variables and what values
// they take in that class.

#include "tarn/common/input/ClassTrainingOptions.h"
#include "linalg/Vector.h"
#include "tarn/model/SomeFunction.h"
#include "toolbox/options/OptionValue.h"
#include "toolbox/options/OptionVector.h"

namespace qv {
namespace k4core {
namespace model {

// Whether every leaf model of model is a gradient-boosted-trees model, which accepts NaN
// inputs; false for a null model.
bool hasXGBoostFunction(const SomeFunction* model);

// Whether the inner models of model accept the inputs encoding that options asks for under
// "//Encoding/InputsEncoding"; true for a null model or a map that asks for none. Layers and
// composites are walked; each leaf (an inputs-encoding wrapper among them) is answered by the
// encoding's own compatibility test.
bool isCompatibleInputsEncoding(const SomeFunction* model, const toolbox::options::OptionsMap& options);

// Records the class variables and their values in options. A map that records class
// variables already raises GeneralAlgorithmError ("Recursive training with respect to
// categorical variables detected!") and is left unchanged.
void setDiscreteClassTrainingStatus(toolbox::options::OptionsMap& options, const linalg::IndexVector& variables,
                                    const linalg::Vector& signature);

// Whether options records class variables; fills the given vectors (either may be null) with
// the recorded indices and values, resized to their counts.
bool getDiscreteClassTrainingStatus(const toolbox::options::OptionsMap& options, linalg::IndexVector* variables,
                                    linalg::Vector* signature);

}  // namespace model
}  // namespace k4core
}  // namespace qv
