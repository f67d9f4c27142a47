#pragma once
// Registration objects of the model-function registry read by SomeFunction::load, one
// global object per stored layout of each model-function class. Unlike the typed
// registries, registrations stay until the process exits and lookups take no lock: all
// registrations run while the library loads.

#include "tarn/model/SomeFunction.h"

#include <string>

namespace qv {
namespace k4core {
namespace model {

class FunctionLoader {
 public:
  // The signature registered, which the class's save writes.
  std::string signature;

  // Copies the signature (not null) and registers the loader under it.
  FunctionLoader(const char* signatureText, SomeFunction::Loader loader);
  // Leaves the registry unchanged.
  ~FunctionLoader() = default;

  FunctionLoader(const FunctionLoader&) = delete;
  FunctionLoader& operator=(const FunctionLoader&) = delete;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
