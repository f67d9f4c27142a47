/*
 * Holds the two class-training options as constants private to this translation unit and hands
 * them out by reference, so that callers share one path and default instead of repeating them.
 */
#include "tarn/common/input/ClassTrainingOptions.h"

namespace qv {
namespace k4core {
namespace model {

namespace {
namespace opt = ::qv::toolbox::options;
const opt::OptionVector<int> kClassVariables("//CategoriaModelTraining/CategoricalVariables", "[]");
const opt::OptionVector<double> kClassSignature("//CategoriaModelTraining/Signatures", "[]");
}  // namespace

const opt::OptionVector<int>& classTrainingVariablesOption() { return kClassVariables; }
const opt::OptionVector<double>& classTrainingSignatureOption() { return kClassSignature; }

}  // namespace model
}  // namespace k4core
}  // namespace qv
