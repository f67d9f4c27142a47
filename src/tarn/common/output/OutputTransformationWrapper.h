#pragma once
// A model trained on transformed outputs, answering in the untransformed scale. The
// inner model was fitted to T(y) for a per-output transformation T (signed logarithm or
// exponential, logarithm or exponentiation with a bias and a scale, logit or sigmoid onto
// an interval); the wrapper maps each inner value z back through F = T^-1 and its
// gradient row by dF/dz, and turns accuracy estimates into AE_y = |dF/dz| AE_z.
//
//   kind      F (inner value z to output y)            T (output y to training value t)
//   None      y = z                                    t = y
//   Lnp1      y = sign(z) (exp|z| - 1)                 t = sign(y) ln(|y| + 1)
//   Expm1     y = sign(z) ln(|z| + 1)                  t = sign(y) (exp|y| - 1)
//   Log       y = exp(z) / scale - bias                t = ln(max(scale (y + bias), eps))
//   Exp       y = ln(max((z - bias) / scale, eps))     t = scale exp(y) + bias
//   Logit     y = 1 / (scale (1 + exp(-z))) - bias     t = logit of scale (y + bias) in [eps, 1 - eps]
//   Sigmoid   y = -ln(max(scale / max(z - bias, eps) - 1, eps))   t = scale / (1 + exp(-y)) + bias
// with eps = 2^-23. Log/Exp, Logit/Sigmoid and Lnp1/Expm1 are mutually inverse pairs.
//
// The class derives from none of the optional interfaces; it is always handed out inside
// the wrapper stack that offers exactly those of smoothing, single error prediction, C#
// export, output decomposition and training-sample extraction that its inner model
// offers. Every operation that makes a wrapper goes through that stack factory. A wrapper
// is immutable; copies share the inner model only where said.

#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/OutputTransformationKind.h"
#include "tarn/model/Sample.h"
#include "tarn/model/SomeFunction.h"
#include "toolbox/options/OptionValue.h"

#include <boost/optional.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qv {
namespace toolbox {
namespace options {
template <class T>
class OptionVector;
template <class V>
class ComponentwiseAffectedVector;
}  // namespace options
}  // namespace toolbox

namespace k4core {
namespace model {

// "/GP/YMeanValue": the prescribed output means, one per output ("[]", none, by default),
// from which the output normalization and the deviations of transform start; they follow
// the outputs when those are split or reordered.
const toolbox::options::ComponentwiseAffectedVector<toolbox::options::OptionVector<double>>& outputMeanValueOption();

// "lnp1" for Lnp1, Log and Logit; "expm1" for Expm1, Exp and Sigmoid; "auto", "any";
// "none" for every other value.
std::string outputTransformationName(OutputTransformation kind);

// WrongArgumentException: The output transformation "NAME" is not supported in the
// current context.
[[noreturn]] void throwUnsupportedTransformation(OutputTransformation kind);

class OutputTransformationWrapper : public SomeFunction {
 public:
  struct TransformationParameters {
    double bias = 0.0;
    // For Sigmoid the width of the interval the training outputs are mapped onto.
    double scale = 1.0;
    // Kept with the record for later consumers; evaluation does not use it.
    double deviationRatio = 1.0;
    OutputTransformation transformation = OutputTransformation::None;
  };
  using Transformations = std::vector<TransformationParameters>;
  // (lower, upper); a limit is present when finite.
  using Limits = std::pair<double, double>;
  using Options = toolbox::options::OptionsMap;
  using MessageCallback = std::function<void(const std::string&)>;

  // Checks nothing; the callers are the stack factory's users below.
  OutputTransformationWrapper(std::shared_ptr<SomeFunction> inner, Transformations transformations);
  ~OutputTransformationWrapper() override;

  OutputTransformationWrapper(const OutputTransformationWrapper&) = delete;
  OutputTransformationWrapper& operator=(const OutputTransformationWrapper&) = delete;

  // The inner model itself when every kind is None; otherwise the stack over a new wrapper
  // that owns inner from then on. Refuses a null model, a list of another length than the
  // outputs, a kind outside None..Sigmoid and a scale of a bias-and-scale kind whose
  // magnitude is not above the smallest normal double (or is not finite); the caller keeps
  // inner when it fails.
  static SomeFunction* create(SomeFunction* inner, const Transformations& transformations);

  const std::shared_ptr<SomeFunction>& innerModel() const { return inner_; }
  const Transformations& transformations() const { return transformations_; }

  // SomeFunction.
  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override;
  int64_t sizeX() const override { return sizeX_; }
  int64_t sizeF() const override { return sizeF_; }
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* gradF, int64_t ldGradF,
            GradientOutputOrder order) const override;
  // The inner model's batch, each valid point's values then mapped as calc maps them.
  bool calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                 int64_t incF) const override;
  bool calcGradientBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                         int64_t incF, double* gradF, int64_t ldD, int64_t ldGradF,
                         GradientOutputOrder order) const override;
  void save(vex::qx::IFile* stream) const override;
  SomeFunction* clone() const override;
  std::string writeHRF(HRFWriter& writer) const override;

  // Reads a stored wrapper positioned after its signature (version 1 has no scales and
  // biases); the caller owns the result.
  static SomeFunction* loadVersionX(vex::qx::IFile* stream, int version);

  // Members behind the optional interfaces of the stacks.
  void errorPrediction(const double* x, int64_t incX, double* ae, int64_t incAE, double* gradF, int64_t ldGradF,
                       GradientOutputOrder order) const;
  // errorPrediction at count points from the inner model's and its predictor's batches.
  void errorPredictionBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* ae, int64_t ldAE,
                            int64_t incAE) const;
  void errorPredictionGradientBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* ae, int64_t ldAE,
                                    int64_t incAE, double* gradF, int64_t ldD, int64_t ldGradF,
                                    GradientOutputOrder order) const;
  const std::string& errorPredictorName() const;
  const std::string& errorPredictorDescription() const;
  int errorPredictorFlags() const;
  // A model without accuracy estimates, or null when the inner model gives none.
  SomeFunction* removeErrorPrediction() const;
  SomeFunction* createSmoothClone(const linalg::Matrix& factors, bool outputMajor) const;
  bool isSmoothed() const;
  SomeFunction* stripSmoothingInterface() const;
  void exportModel(AlienCodeGenerator& generator) const;
  std::vector<std::shared_ptr<SomeFunction>> decomposeModelOutputs(const std::vector<int64_t>& outputs,
                                                                   bool grouped) const;
  uint64_t trainingSamplesCount() const;
  // The inner model's flags, bit 0 set when some output is transformed.
  uint32_t trainingSampleFlags() const;
  // The inner model's sample with its outputs (and noise variances) mapped back.
  Sample trainingSampleData(uint64_t index) const;

  // Training side.

  // Sets bias and scale of the record from the limits for its kind: Log/Exp take exactly
  // one limit, Logit/Sigmoid both; other kinds get bias 0, scale 1. Returns the record.
  static TransformationParameters& encodeTransformationParameters(TransformationParameters& record, Limits limits);
  // The limits a record stands for, an absent one as the infinity on its side.
  static Limits transformationLimits(const TransformationParameters& record);
  static Limits decodeTransformationParameters(const TransformationParameters& record) {
    return transformationLimits(record);
  }
  // The record of the inverse transformation.
  static TransformationParameters invertTransformationParameters(const TransformationParameters& record);
  // Applies T of the record to the column in place and propagates the noise variances.
  static void transformSampleColumn(const TransformationParameters& record, const linalg::Vector& column,
                                    const linalg::Vector* noiseVariance);
  // Fills result with sample, its outputs transformed by the records; returns the records
  // actually applied (an output without spread stays untransformed with kind None), or
  // none when nothing is transformed.
  static boost::optional<Transformations> transform(const Transformations& requested, const Sample& sample,
                                                    Sample& result, const Options& options);

  // Model surgery.

  // A new model answering in the transformed scale: model followed by T of each record.
  static SomeFunction* pretransform(const SomeFunction* model, const Transformations& transformations);
  // A copy of model without its output transformation, the rebuildable layers around it
  // rebuilt, when its records equal the requested ones (a plain clone for a model without
  // one when nothing is requested); otherwise null after telling the callback why.
  static SomeFunction* stripTransformation(const SomeFunction& model, const Transformations* requested,
                                           const MessageCallback& callback);
  static std::string describeTransformations(const Transformations* transformations);
  static std::string describeTransformation(const TransformationParameters& record);
  // Same kind, bias and scale pairwise (NaN never matches).
  static bool sameTransformations(const Transformations& a, const Transformations& b);

 private:
  // The stack over another inner model with these records.
  static SomeFunction* wrap(const std::shared_ptr<SomeFunction>& inner, const Transformations& transformations);
  const SomeFunctionWithErrorPrediction& innerPredicting() const;
  bool anyTransformed() const;
  // Maps one point's inner values (stride inc) and gradient rows to the outputs' scale.
  void mapValues(double* values, int64_t inc, double* gradF, int64_t ldGradF, GradientOutputOrder order) const;
  // Maps one point's estimates by the derivative of the back-transformation at its inner
  // values z (gradients g, m x n by rows, when gradF is given).
  void mapEstimates(int64_t estimates, const double* z, const double* g, double* est, int64_t incEst, double* gradF,
                    int64_t ldGradF, GradientOutputOrder order) const;
  // The inner batch; valid tells which points' values calc would map.
  bool innerBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF, int64_t incF,
                  double* gradF, int64_t ldD, int64_t ldGradF, GradientOutputOrder order,
                  std::vector<char>& valid) const;

  std::shared_ptr<SomeFunction> inner_;
  Transformations transformations_;
  int64_t sizeX_;
  int64_t sizeF_;
};

// The surgery of stripTransformation under the name the other layers use.
inline SomeFunction* stripOutputTransformation(const SomeFunction& model,
                                               const OutputTransformationWrapper::Transformations* requested,
                                               const OutputTransformationWrapper::MessageCallback& callback) {
  return OutputTransformationWrapper::stripTransformation(model, requested, callback);
}

namespace details {
// The wrapper stack with exactly the five layers whose flags are set, innermost first:
// smoothing, single error predictor, C# export, decomposition, training sample.
SomeFunction* makeOutputTransformationStack(bool smoothable, bool singleErrorPredictor, bool alienable,
                                            bool dissolvable, bool trainingSample, std::shared_ptr<SomeFunction> inner,
                                            OutputTransformationWrapper::Transformations transformations);
}  // namespace details

}  // namespace model
}  // namespace k4core
}  // namespace qv
