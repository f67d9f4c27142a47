#pragma once
// The model function of a model trained on encoded categorical inputs. Per group of raw
// input variables the wrapper keeps a table from the group's raw values to their codes;
// each evaluation looks the raw point up, evaluates the inner model at the encoded point
// and maps values, gradients, accuracy estimates and class probabilities back onto the raw
// inputs. A value that no table row holds is an unknown category: the answers are NaN.
// Derivatives by categorical inputs are NaN.
//
// Encoded vector: the parameter sets in order, each a block of columns: a plain set (kind
// "none" or "auto") one column per variable, a categorical set its encoded width.
//
// A parameter set comes in two forms. Given: mapping rows in any order, searched row by
// row; a dummy mapping holds its one-hot columns. Prepared: rows sorted by raw values (an
// exact order, NaN last), searched by bisection, with sourceRowIndices naming each row's
// place in the given mapping; a dummy mapping holds one column of positions (-1 for the
// category without a column).
//
// The class derives from none of the optional interfaces; it is always handed out inside
// the wrapper stack that offers the smoothing, error-prediction, export, decomposition,
// training-sample and probability interfaces of its inner model.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/common/input/Encoding.h"
#include "tarn/common/layers/RebuildableLayer.h"
#include "tarn/common/input/InnerModelLayer.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/LayerMembers.h"
#include "tarn/model/Sample.h"
#include "tarn/model/SomeFunction.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

// Comparison of raw categorical values: 0 when equal, both NaN, or closer than sqrt(eps)
// times the larger magnitude; NaN after every number; otherwise by value.
int compareCategoricalValues(double a, double b);

class InputsEncodingWrapper : public SomeFunction, public layer::InnerModelForwarding, public RebuildableLayer {
 public:
  struct InputsEncodingParameters {
    linalg::IndexVector variables;
    Encoding::Type type = Encoding::None;
    linalg::Matrix mapping;
    linalg::IndexVector sourceRowIndices;

    // No rows or no columns: the variables pass through.
    bool passesThrough() const { return mapping.rows == 0 || mapping.cols == 0; }
    bool prepared() const { return sourceRowIndices.size != 0; }
    int64_t encodedWidth() const;
    // The prepared form: rows sorted, dummy codes compacted to positions. A set that is
    // prepared already or passes through is returned as it is (sharing its storage).
    InputsEncodingParameters prepareForLookup() const;
    // Whether the point's values of the variables (x[v * incx]) match the raw values of the
    // mapping row: every comparison gives 0.
    bool matchesRow(const double* x, int64_t incx, int64_t row) const;
    // Writes the set's codes of the raw point to out (stride incOut); false for an unknown
    // category, nothing written then.
    bool encode(const double* x, int64_t incx, double* out, int64_t incOut) const;
    // Writes the raw values of the variables decoded from the encoded block (one row per
    // point, the set's columns first) into the columns of destination; codes that no row
    // holds decode to NaN.
    void decode(const linalg::Matrix& encoded, linalg::Matrix destination) const;
    // The mapping in the form first given: rows in their given order, dummy codes expanded.
    linalg::Matrix fullMapping() const;
  };
  using Parameters = std::vector<InputsEncodingParameters>;

  // Takes the parts as given; refuses sets whose encoded width differs from the inner
  // model's input count. Called by the layers of the wrapper stacks.
  InputsEncodingWrapper(const std::shared_ptr<SomeFunction>& inner, const Parameters& parameters);
  ~InputsEncodingWrapper() override;

  // The stack over inner with the sets, prepared first when prepare is set. The caller
  // owns the result.
  static SomeFunction* create(std::shared_ptr<SomeFunction> inner, const Parameters& parameters, bool prepare);

  // RebuildableLayer: the same encoding around another inner model of the encoded width.
  const std::shared_ptr<SomeFunction>& layerInnerModel() const override { return inner_; }
  SomeFunction* rebuildLayer(const std::shared_ptr<SomeFunction>& inner) const override {
    return create(inner, parameters_, false);
  }

  const Parameters& parameters() const { return parameters_; }
  const linalg::IndexVector& categoricalInputs() const { return categorical_; }
  const linalg::IndexVector& plainInputs() const { return plain_; }
  const std::map<int64_t, int64_t>& plainColumns() const { return plainColumn_; }
  const std::vector<int64_t>& encodedWidths() const { return widths_; }

  // The encoded vector of the raw point to out (stride incOut); false when some category
  // is unknown (its block NaN), or the wrong-argument error with throwOnUnknown.
  bool encode(const double* x, int64_t incx, double* out, int64_t incOut, bool throwOnUnknown) const;
  // The encoded rows of x, on the worker pool; unknown categories give NaN blocks.
  linalg::Matrix encodeMatrix(const linalg::Matrix& x, bool throwOnUnknown) const;

  // SomeFunction. In batches, the encoded points go to the inner model's batch; a point that
  // cannot be encoded gets NaN.
  QV_LAYER_FUNCTION_OVERRIDES

  // Members behind the optional interfaces of the stacks.
  QV_LAYER_SMOOTHING_MEMBERS
  QV_LAYER_ERROR_PREDICTION_MEMBERS
  QV_LAYER_ERROR_PREDICTION_BATCH_MEMBERS
  void exportModel(AlienCodeGenerator& generator) const;
  QV_LAYER_DECOMPOSITION_MEMBERS
  // The training sample is the inner model's, its inputs decoded into the raw inputs.
  QV_LAYER_TRAINING_SAMPLE_MEMBERS
  QV_LAYER_PROBABILITY_MEMBERS

 private:
  // The batch form of evaluateEncoded: evaluate(count, encoded, ld, values, ldV, incV,
  // gradients, ldD, ldG) runs the inner batch over the encodable points, gradients in
  // the inner layout (input-major).
  template <class Evaluate>
  bool evaluateEncodedBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, int64_t outputs, double* values,
                            int64_t ldV, int64_t incV, double* gradients, int64_t ldD, int64_t ldGradients,
                            GradientOutputOrder order, const Evaluate& evaluate) const;
  // Encodes x and evaluates through the inner model: values and outputs rows of derivatives
  // by the encoded inputs (inputs by outputs, rows ld apart) to the scratch, then mapped.
  template <class Evaluate>
  bool evaluateEncoded(const double* x, int64_t incx, int64_t outputs, double* gradients, int64_t ldGradients,
                       GradientOutputOrder order, double* values, int64_t incValues, const Evaluate& evaluate) const;
  SomeFunction* rewrap(const std::shared_ptr<SomeFunction>& inner) const;

  int64_t inputCount_ = 0;
  linalg::IndexVector categorical_;
  linalg::IndexVector plain_;
  std::map<int64_t, int64_t> plainColumn_;
  std::vector<int64_t> widths_;
  Parameters parameters_;
};

namespace details {
// The wrapper stack over InputsEncodingWrapper that offers exactly the interfaces of inner
// (not null) among the six its layers add.
SomeFunction* makeInputsEncodingStack(const std::shared_ptr<SomeFunction>& inner,
                                      const InputsEncodingWrapper::Parameters& parameters);
}  // namespace details

}  // namespace model
}  // namespace k4core
}  // namespace qv
