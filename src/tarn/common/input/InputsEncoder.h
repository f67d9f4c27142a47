#pragma once
// The encoder of categorical inputs that training techniques needing numeric inputs run
// first: from the sample and the "//Encoding/" options it chooses an encoding kind per
// group of inputs (as requested, by an automatic rule, or as an initial model's encoding),
// builds the groups' mappings and the encoded sample, in which every encoded group is
// replaced by its code columns (code blocks first, the other inputs after them in
// ascending order). After training, wrapModel hands out the trained model inside the
// inputs-encoding wrapper, so that it takes raw inputs again.

#include "core/ILog.h"
#include "core/IProgress.h"
#include "tarn/common/input/InputsEncodingWrapper.h"
#include "tarn/model/Sample.h"
#include "tarn/model/SomeFunction.h"
#include "toolbox/options/OptionBase.h"

#include <cstdint>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class InputsEncoder {
 public:
  virtual ~InputsEncoder() = default;

  // The encoded sample when isEncoded, else the sample given.
  virtual const Sample& encodedSample() const = 0;
  // Whether some group received a mapping.
  virtual bool isEncoded() const = 0;
  // The encoded-sample columns of the given inputs that stay plain, in the given order;
  // encoded inputs are dropped.
  virtual std::vector<int> mapVariableIndices(const std::vector<uint32_t>& indices) const = 0;
  // A per-input list of value lists re-indexed for the encoded sample (plain inputs keep
  // theirs, code columns get none); a copy when nothing is encoded or the list is empty.
  virtual std::vector<std::vector<double>> mapVariableValues(const std::vector<std::vector<double>>& values) const = 0;
  // The trained model (owned by the encoder's caller before, by the result after) inside
  // the encoding; the model itself when nothing is encoded. A null model stands for the
  // identity of the encoded inputs (a design matrix whose output i is encoded input i), so
  // that the result maps raw inputs to their codes.
  virtual SomeFunction* wrapModel(SomeFunction* model) const = 0;
  // A new model without this encoding when model applies exactly these sets; else null.
  virtual SomeFunction* unwrapModel(const SomeFunction& model) const = 0;
  // The rows of raw (points of the sample's raw inputs) encoded as the encoded sample's
  // inputs, on the worker pool; a category the encoding does not know gives its block NaN.
  // False, encoded unchanged, when nothing is encoded.
  virtual bool encodeInputs(const linalg::Matrix& raw, linalg::Matrix& encoded) const = 0;

  // The encoder of sample under the options; with an initial model, its encoding is
  // applied again (the options must agree with it). nativeCategorical: the technique
  // handles few-level categorical inputs itself (no dummy codes, "auto" may leave them).
  // The caller owns the result.
  static InputsEncoder* create(const Sample& sample, const SomeFunction* initialModel,
                               const toolbox::options::OptionsMap& options, vex::qx::ILog* log,
                               vex::qx::IProgress* progress, bool nativeCategorical);
};

// Whether an initial model's encoding agrees with the groups the options request.
bool checkInputsEncodingCompatibility(const SomeFunction* model, const toolbox::options::OptionsMap& options,
                                      bool nativeCategorical);
// Every input of a group whose kind is not "none", ascending, each once.
std::vector<int> encodedInputVariables(const toolbox::options::OptionsMap& options);
// Whether the model is an inputs-encoding wrapper (any of its stacks).
bool isInputsEncodingModel(const SomeFunction* model);

// The model inside the encoding, with the limiting, punctured-balls, clipping and output
// transformation layers around it rebuilt, when the model's encoding matches sets: same
// kinds and variables set by set, the given mappings listing the model's categories first
// (compared in single precision). Null otherwise. The caller owns the result.
SomeFunction* stripInputsEncoding(const SomeFunction* model, const InputsEncodingWrapper::Parameters& sets);

}  // namespace model
}  // namespace k4core
}  // namespace qv
