#pragma once
// Small services shared by the train drivers and factories of the techniques.

#include "core/ILog.h"
#include "linalg/Matrix.h"
#include "tarn/model/SomeFunction.h"
#include "toolbox/options/OptionValue.h"

#include <map>
#include <string>

namespace qv {
namespace k4core {
namespace model {

// Evaluates the model at every row of X on the worker pool: Y gets one row of outputs per
// point, or with transposed one column per point. A Y of another shape is replaced by a
// new matrix; X must have the model's input count of columns (UnconformedDimensions).
// The model's calc is called from several threads at once.
void calculateFunctionValues(const SomeFunction& model, const linalg::Matrix& X, bool transposed, linalg::Matrix& Y);

// Option values by name, in byte-wise order of the names.
using NamedValues = std::map<std::string, toolbox::options::OptionValue>;

// Keeps in a only the entries that b holds under the same name with a value of the same
// alternative and equal content (a NaN never equals).
void intersectNamedValues(NamedValues& a, const NamedValues& b);

}  // namespace model

// "Creating <name>..." at the level; nothing without a log or a name.
void logCreationStart(vex::qx::ILog* log, unsigned level, const std::string& name);
// "<Name> successfully created" (first letter in upper case) or "Failed to create <name>".
void logCreationResult(vex::qx::ILog* log, unsigned level, const std::string& name, bool success);

}  // namespace k4core
}  // namespace qv
