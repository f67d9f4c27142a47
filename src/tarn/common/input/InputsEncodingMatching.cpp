// Matching an encoded model against a given encoding, and the model inside that encoding
// with the layers around it rebuilt.

#include "tarn/common/limits/LimitedInputFunction.h"
#include "tarn/common/output/OutputTransformationWrapper.h"
#include "tarn/common/input/InputsEncoder.h"
#include "tarn/common/input/PuncturedBallsFunction.h"
#include "tarn/common/output/ClippedOutputFunction.h"

namespace qv {
namespace k4core {
namespace model {

using Set = InputsEncodingWrapper::InputsEncodingParameters;

namespace {

// The wrapper's sets against the given ones: kinds and variables equal set by set, and the
// wrapper's mapping rows found in the same places of the given mapping, compared in single
// precision (NaN equal to nothing).
bool sameEncoding(const InputsEncodingWrapper::Parameters& own, const InputsEncodingWrapper::Parameters& given) {
  if (own.size() != given.size()) return false;
  for (std::size_t i = 0; i < own.size(); ++i) {
    const Set &a = own[i], &b = given[i];
    if (a.type != b.type || a.variables.size != b.variables.size) return false;
    for (int64_t k = 0; k < a.variables.size; ++k)
      if (a.variables[k] != b.variables[k]) return false;
    const linalg::Matrix ma = a.fullMapping(), mb = b.fullMapping();
    if (mb.rows < ma.rows || mb.cols != ma.cols) return false;
    for (int64_t r = 0; r < ma.rows; ++r)
      for (int64_t c = 0; c < ma.cols; ++c)
        if (!(static_cast<float>(ma(r, c)) == static_cast<float>(mb(r, c)))) return false;
  }
  return true;
}

// The stripped model inside a layer, rebuilt into that layer; null stays null.
template <class Rebuild>
SomeFunction* rebuiltAround(const SomeFunction& inner, const InputsEncodingWrapper::Parameters& sets,
                            const Rebuild& rebuild) {
  SomeFunction* stripped = stripInputsEncoding(&inner, sets);
  if (!stripped) return nullptr;
  return rebuild(std::shared_ptr<SomeFunction>(stripped));
}

}  // namespace

SomeFunction* stripInputsEncoding(const SomeFunction* model, const InputsEncodingWrapper::Parameters& sets) {
  if (!model) return nullptr;
  if (const auto* limited = dynamic_cast<const LimitedInputFunction*>(model))
    return rebuiltAround(*limited->innerModel(), sets, [&](const std::shared_ptr<SomeFunction>& inner) {
      return static_cast<SomeFunction*>(LimitedInputFunction::create(inner, limited));
    });
  if (const auto* balls = dynamic_cast<const PuncturedBallsFunction*>(model))
    return rebuiltAround(*balls->innerModel(), sets, [&](const std::shared_ptr<SomeFunction>& inner) {
      return static_cast<SomeFunction*>(PuncturedBallsFunction::create(inner, balls));
    });
  if (const auto* clipped = dynamic_cast<const ClippedOutputFunction*>(model))
    return rebuiltAround(*clipped->innerModel(), sets, [&](const std::shared_ptr<SomeFunction>& inner) {
      return static_cast<SomeFunction*>(
          ClippedOutputFunction::create(inner, clipped->lowerBounds(), clipped->upperBounds()));
    });
  if (const auto* transformed = dynamic_cast<const OutputTransformationWrapper*>(model)) {
    SomeFunction* stripped = stripInputsEncoding(transformed->innerModel().get(), sets);
    if (!stripped) return nullptr;
    try {
      return OutputTransformationWrapper::create(stripped, transformed->transformations());
    } catch (...) {
      delete stripped;
      throw;
    }
  }
  if (const auto* encoded = dynamic_cast<const InputsEncodingWrapper*>(model))
    return sameEncoding(encoded->parameters(), sets) ? encoded->innerModel()->clone() : nullptr;
  return sets.empty() ? model->clone() : nullptr;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
