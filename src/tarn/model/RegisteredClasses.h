#pragma once
// The table of every stored layout the library reads: which registry reads its signature,
// the class and layout version it selects, the loader, and whether the class's save
// writes it. A class binds its rows when it is built, by registration objects made with
// the constants of Signatures.h; a signature of the table that no loader has claimed yet
// is refused as not supported, a signature outside the table as invalid.

#include <string>

namespace qv {
namespace k4core {
namespace model {

// The registries: the model-function registry and one typed registry per base type.
enum class Registry {
  None,  // a typed registry outside the table
  ModelFunction,
  InputLimit,
  CovarianceCalculator,
  TensoredGPModelParameters,
  SomeErrorPredictor,
  TensorFactor,
  BoostedRegression,
  RegressionOutputTransformer,
  CoGPCalculator,
  CubicSplineCalculator,
  CubicSplineRegressors,
  Delaunay,
  DiscreteClassSelector,
  GPCalculator,
  MFGPCalculator,
  MinmaxDataNormalizer,
  RegressionTree,
  StdDataNormalizer,
  TensoredGPCalculator,
};

// The name of a registry as the table writes it (the base type relative to the model
// namespace).
const char* registryName(Registry registry);

struct RegisteredClass {
  Registry registry;
  const char* className;
  const char* signature;
  const char* loader;
  // The stored-layout version the row's loader reads.
  int version;
  // The class's save writes this signature.
  bool saved;
  // Registered by the full library only, not by the model-reading libraries.
  bool fullLibraryOnly;
};

const RegisteredClass* registeredClassesBegin();
const RegisteredClass* registeredClassesEnd();

// The row of a signature in a registry, or null.
const RegisteredClass* findRegisteredClass(Registry registry, const std::string& signature);

// Raised for a signature that a registry does not hold: FeatureNotSupported naming the
// class when the table knows the signature for that registry (its class is not part of
// this build), else InvalidSignature. A row that only the full library registers is
// foreign to the model-reading libraries, which refuse it as invalid too.
[[noreturn]] void refuseSignature(Registry registry, const std::string& signature);

// The registry of a typed base type; None for types outside the table (they still get a
// registry of their own, only without the table's not-supported answer).
template <class T>
struct RegistryOf {
  static constexpr Registry value = Registry::None;
};

namespace model_domain {
class InputLimit;
}
namespace GP {
class CovarianceCalculator;
class CoGPCalculator;
class GPCalculator;
class MFGPCalculator;
class TensoredGPCalculator;
}  // namespace GP
namespace TA {
class TensorFactor;
class DiscreteClassSelector;
}  // namespace TA
namespace GBRT {
class BoostedRegression;
class RegressionOutputTransformer;
class RegressionTree;
}  // namespace GBRT
namespace BSpline {
class CubicSplineCalculator;
class CubicSplineRegressors;
}  // namespace BSpline
namespace qhull {
class Delaunay;
}
class SomeErrorPredictor;
class MinmaxDataNormalizer;
class StdDataNormalizer;

#define QV_MODEL_REGISTRY_OF(Type, Kind)              \
  template <>                                         \
  struct RegistryOf<Type> {                           \
    static constexpr Registry value = Registry::Kind; \
  }
QV_MODEL_REGISTRY_OF(model_domain::InputLimit, InputLimit);
QV_MODEL_REGISTRY_OF(GP::CovarianceCalculator, CovarianceCalculator);
QV_MODEL_REGISTRY_OF(GP::CoGPCalculator, CoGPCalculator);
QV_MODEL_REGISTRY_OF(GP::GPCalculator, GPCalculator);
QV_MODEL_REGISTRY_OF(GP::MFGPCalculator, MFGPCalculator);
QV_MODEL_REGISTRY_OF(GP::TensoredGPCalculator, TensoredGPCalculator);
QV_MODEL_REGISTRY_OF(TA::TensorFactor, TensorFactor);
QV_MODEL_REGISTRY_OF(TA::DiscreteClassSelector, DiscreteClassSelector);
QV_MODEL_REGISTRY_OF(GBRT::BoostedRegression, BoostedRegression);
QV_MODEL_REGISTRY_OF(GBRT::RegressionOutputTransformer, RegressionOutputTransformer);
QV_MODEL_REGISTRY_OF(GBRT::RegressionTree, RegressionTree);
QV_MODEL_REGISTRY_OF(BSpline::CubicSplineCalculator, CubicSplineCalculator);
QV_MODEL_REGISTRY_OF(BSpline::CubicSplineRegressors, CubicSplineRegressors);
QV_MODEL_REGISTRY_OF(qhull::Delaunay, Delaunay);
QV_MODEL_REGISTRY_OF(SomeErrorPredictor, SomeErrorPredictor);
QV_MODEL_REGISTRY_OF(MinmaxDataNormalizer, MinmaxDataNormalizer);
QV_MODEL_REGISTRY_OF(StdDataNormalizer, StdDataNormalizer);
// The model parameters of the tensored calculator are a nested class, which cannot be
// declared here: its header states QV_MODEL_REGISTRY_OF(GP::TensoredGPCalculator::ModelParameters,
// TensoredGPModelParameters) in this namespace.

}  // namespace model
}  // namespace k4core
}  // namespace qv
