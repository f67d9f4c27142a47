// Taking models apart and putting them together across an output transformation: the
// inverse wrapping of an initial model, the removal of a requested transformation below
// the rebuildable layers, the decomposition into per-output parts and the training sample
// in the untransformed scale.

#include "tarn/common/output/OutputTransformationWrapper.h"

#include "tarn/common/layers/RebuildableLayer.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicStream.h"

#include <cmath>
#include <memory>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
using Kind = OutputTransformation;
using OTW = OutputTransformationWrapper;
using TP = OTW::TransformationParameters;

namespace {

// An empty list also counts as all none, since the loop finds nothing to object to.
bool allNone(const OTW::Transformations& t) {
  for (const TP& p : t)
    if (p.transformation != Kind::None) return false;
  return true;
}

}  // namespace

// Bias and scale are compared exactly, even for records of kind none, while deviationRatio takes
// no part. Writing the test as !(a == b) makes a NaN differ from itself, so a record with a NaN
// bias never matches, not even its own copy.
bool OTW::sameTransformations(const Transformations& a, const Transformations& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].transformation != b[i].transformation || !(a[i].bias == b[i].bias) || !(a[i].scale == b[i].scale))
      return false;
  return true;
}

// The name alone does not tell Lnp1, Log and Logit apart, as they share one; the finite limits do.
// A Log record with bias -5 and scale 1 reads "lnp1" in [5, +inf), and a record without finite
// limits is just its quoted name.
std::string OTW::describeTransformation(const TP& record) {
  const Limits limits = transformationLimits(record);
  const bool lower = std::isfinite(limits.first), upper = std::isfinite(limits.second);
  qv::toolbox::text::ClassicStringStream out;
  out << '"' << outputTransformationName(record.transformation) << '"';
  if (lower && upper)
    out << " in [" << limits.first << ", " << limits.second << "]";
  else if (lower)
    out << " in [" << limits.first << ", +inf)";
  else if (upper)
    out << " in (-inf, " << limits.second << "]";
  return out.str();
}

// A null or empty list reads as an unquoted none. With two or more records every entry is followed
// by a comma and a space, so the text ends in ", ]"; the tests compare that exact form.
std::string OTW::describeTransformations(const Transformations* transformations) {
  if (!transformations || transformations->empty()) return outputTransformationName(Kind::None);
  if (transformations->size() == 1) return describeTransformation(transformations->front());
  std::string text = "[";
  for (const TP& p : *transformations) text += describeTransformation(p) + ", ";
  return text + "]";
}

// Returns a new model whose values are those of the given one with the transformations applied,
// and leaves the given one unchanged. The order of the cases matters: layers are opened before the
// wrapper test, because a wrapper may sit below them.
SomeFunction* OTW::pretransform(const SomeFunction* model, const Transformations& transformations) {
  if (!model) QV_THROW(ex::NullPointerException() << ex::ErrMessage("Null pointer to the inner function given."));
  if (static_cast<int64_t>(transformations.size()) != model->sizeF())
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 "Size of the vector of transformations does not confirm size of the model's output vector: " +
                 std::to_string(transformations.size()) + " != " + std::to_string(model->sizeF())));
  if (allNone(transformations)) return model->clone();
  if (const auto* layer = dynamic_cast<const RebuildableLayer*>(model)) {
    // The recursion repeats the size check against the inner model, so a layer that changes the
    // number of outputs ends in the size exception.
    const std::shared_ptr<SomeFunction> inner(pretransform(layer->layerInnerModel().get(), transformations));
    return layer->rebuildLayer(inner);
  }
  const auto* wrapper = dynamic_cast<const OTW*>(model);
  // A wrapper with equal records already undoes these transformations, so applying them again
  // leaves just its inner model. Partly equal lists do not cancel: one differing record sends the
  // whole model to the inverse wrapping below.
  if (wrapper && sameTransformations(wrapper->transformations_, transformations)) return wrapper->inner_->clone();
  Transformations inverse;
  inverse.reserve(transformations.size());
  for (const TP& p : transformations) inverse.push_back(invertTransformationParameters(p));
  const std::shared_ptr<SomeFunction> copy(model->clone());
  return wrap(copy, inverse);
}

// A null result means that the model does not carry exactly the requested transformation, and the
// callback, if set, has been told why. A null request stands for a model without a wrapper.
SomeFunction* OTW::stripTransformation(const SomeFunction& model, const Transformations* requested,
                                       const MessageCallback& callback) {
  if (const auto* layer = dynamic_cast<const RebuildableLayer*>(&model)) {
    const std::shared_ptr<SomeFunction> stripped(stripTransformation(*layer->layerInnerModel(), requested, callback));
    // A null from below passes up unchanged, so one mismatch under several layers gives one
    // message and no rebuilt layer.
    return stripped ? layer->rebuildLayer(stripped) : nullptr;
  }
  if (const auto* wrapper = dynamic_cast<const OTW*>(&model)) {
    if (requested && sameTransformations(wrapper->transformations_, *requested)) return wrapper->inner_->clone();
    if (callback)
      callback("the model uses " + describeTransformations(&wrapper->transformations_) + " transformation, `" +
               describeTransformations(requested) + "` transformation is requested.");
    return nullptr;
  }
  // Reached when neither a layer nor a wrapper was found. A non-null request fails from here on,
  // even if its records are all none.
  if (!requested) return model.clone();
  if (callback)
    callback("the model uses `" + outputTransformationName(Kind::None) + "` transformation, " +
             describeTransformations(requested) + " transformation is requested.");
  return nullptr;
}

std::vector<std::shared_ptr<SomeFunction>> OTW::decomposeModelOutputs(const std::vector<int64_t>& outputs,
                                                                      bool grouped) const {
  const auto* dissolvable = dynamic_cast<const DissolvableFunction*>(inner_.get());
  if (!dissolvable) QV_THROW(ex::FeatureNotSupported());
  // A record is read only for an output that exists, whatever the inner model accepts.
  for (const int64_t k : outputs)
    if (k < 0 || k >= sizeF_)
      QV_THROW(ex::WrongArgumentException()
               << ex::ErrMessage("Invalid output index " + std::to_string(k) + " is given: valid range is [0, " +
                                 std::to_string(sizeF_) + ")."));
  std::vector<std::shared_ptr<SomeFunction>> parts = dissolvable->decomposeModelOutputs(outputs, grouped);
  // The records below are matched to the parts by position, so the count must be exact: one part
  // when grouped, otherwise one for each requested output.
  if (parts.size() != (grouped ? 1u : outputs.size())) QV_THROW(ex::FeatureNotSupported());
  for (std::size_t j = 0; j < parts.size(); ++j) {
    Transformations records;
    if (grouped) {
      // Records follow the order of the request, with repeats kept: outputs {2, 0} give record 2
      // first and record 0 second.
      for (const int64_t k : outputs) records.push_back(transformations_[static_cast<std::size_t>(k)]);
    } else {
      records.push_back(transformations_[static_cast<std::size_t>(outputs[j])]);
    }
    // mapValues reads one record for each output of the model it wraps, so a part of another width
    // would pair values with wrong records or run past the list.
    if (!parts[j] || parts[j]->sizeF() != static_cast<int64_t>(records.size())) QV_THROW(ex::FeatureNotSupported());
    // wrap runs before reset and its result shares ownership of the old part, so replacing the
    // slot does not destroy the part. Using wrap instead of create keeps a wrapper even when the
    // records are all none.
    parts[j].reset(wrap(parts[j], records));
  }
  return parts;
}

// The inner model keeps its sample in the transformed scale, so each output column goes through
// the inverse of its record, and its noise variance goes along with it.
Sample OTW::trainingSampleData(uint64_t index) const {
  const auto* keeper = dynamic_cast<const TrainingSampleExtractor*>(inner_.get());
  if (!keeper)
    QV_THROW(
        ex::FeatureNotSupported() << ex::ErrMessage("The model does not support extracting the training dataset."));
  Sample sample = keeper->trainingSampleData(index);
  if (sample.inputs.rows == 0 || sample.inputs.cols == 0) return sample;
  // The inner model's sample may share its buffers with the model: map copies of them.
  sample.outputs = sample.outputs.clone();
  linalg::Matrix& noise = sample.supplementary.outputNoiseVariance;
  const bool withNoise = noise.rows > 0 && noise.cols > 0;
  if (withNoise) noise = noise.clone();
  // The sample may have fewer output columns than the model has outputs; the smaller count bounds
  // the loop.
  const int64_t columns = std::min<int64_t>(sizeF_, sample.outputs.cols);
  for (int64_t k = 0; k < columns; ++k) {
    const TP inverse = invertTransformationParameters(transformations_[static_cast<std::size_t>(k)]);
    // Noise may cover fewer columns than the outputs do. A missing column leaves the vector empty,
    // which becomes a null pointer in the call below.
    const linalg::Vector variance = withNoise && k < noise.cols ? noise.col(k) : linalg::Vector();
    transformSampleColumn(inverse, sample.outputs.col(k), variance.size ? &variance : nullptr);
  }
  return sample;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
