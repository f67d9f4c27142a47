#pragma once
// Helpers of the model-editing tests: evaluation at a point, layer look-ups through the
// wrapper stacks, and the user message of a refused call.

#include "tarn/common/layers/TestVectors.h"
#include "tarn/common/input/EncodingTestSupport.h"
#include "tarn/common/input/InputsEncodingWrapper.h"
#include "tarn/common/output/OutputTestModels.h"
#include "tarn/model/SomeFunction.h"
#include "toolbox/exception/Exception.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace testing {

inline const double kInf = std::numeric_limits<double>::infinity();
inline const double kNaN = std::numeric_limits<double>::quiet_NaN();

using Shared = std::shared_ptr<SomeFunction>;

// The outputs of model at (x0, x1).
inline std::vector<double> eval(const SomeFunction& model, double x0, double x1) {
  const double x[2] = {x0, x1};
  std::vector<double> f(static_cast<std::size_t>(model.sizeF()), 0.0);
  model.calc(x, 1, f.data(), 1, nullptr, 0, GradientFMajor);
  return f;
}

// The closed form of a test part with default parameters, output i.
inline double partValue(int64_t i, double x0, double x1, double a = 1.0, double b = 0.5) {
  PartSettings s;
  s.a = a;
  s.b = b;
  return Part<0>::value(s, i, x0, x1);
}

inline bool allNaN(const std::vector<double>& v) {
  for (const double x : v)
    if (!std::isnan(x)) return false;
  return !v.empty();
}

template <class T>
const T* as(const SomeFunction* m) {
  return dynamic_cast<const T*>(m);
}
template <class T>
const T* as(const Shared& m) {
  return dynamic_cast<const T*>(m.get());
}

// The user message of the exception f raises ("no exception" when none).
inline std::string messageOf(const std::function<void()>& f) {
  namespace ex = ::qv::toolbox::exception;
  try {
    f();
  } catch (const ex::Exception& e) {
    return ex::attachedOrEmpty<ex::TagMessage>(e);
  }
  return "no exception";
}

inline linalg::IndexVector indices(std::initializer_list<int64_t> v) {
  linalg::IndexVector r(static_cast<int64_t>(v.size()));
  int64_t k = 0;
  for (const int64_t i : v) r[k++] = i;
  return r;
}

// Raw x0 in {10, 20, 30} coded by two dummy columns (30 without one), raw x1 plain, around
// inner, which reads the encoded point (d0, d1, x1).
inline Shared encoded(const Shared& inner) {
  const InputsEncodingWrapper::Parameters sets = {
      makeSet({0}, Encoding::Dummy, mat(3, 3, {30, 0, 0, 10, 1, 0, 20, 0, 1})),
      makeSet({1}, Encoding::None, linalg::Matrix())};
  return Shared(InputsEncodingWrapper::create(inner, sets, true));
}

// A test part of three inputs (the values read the first two).
inline Shared encodedPart() {
  PartSettings s;
  s.inputs = 3;
  return part<0>(s);
}

}  // namespace testing
}  // namespace model
}  // namespace k4core
}  // namespace qv
