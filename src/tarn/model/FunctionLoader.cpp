#include "tarn/model/FunctionLoader.h"

#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/RegisteredClasses.h"
#include "toolbox/exception/Exception.h"

#include <cassert>
#include <map>
#include <mutex>

namespace qv {
namespace k4core {
namespace model {

namespace details {

void reportDuplicateRegistration(const std::string& signature) {
  (void)signature;
  assert(!"A loader is registered twice under one signature");
}

}  // namespace details

namespace {

using LoaderMap = std::map<std::string, SomeFunction::Loader>;

// Made by the first registration (at the latest by the empty one below) and destroyed at
// exit with its entries. Only the registration of loaders changes it.
LoaderMap& functionLoaders() {
  static LoaderMap loaders;
  return loaders;
}

std::recursive_mutex& registrationMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// Makes the registry whatever order the start-up code of the library runs in.
const FunctionLoader registryMaker("", nullptr);

}  // namespace

void SomeFunction::registerLoader(const char* signature, Loader loader) {
  std::lock_guard<std::recursive_mutex> lock(registrationMutex());
  LoaderMap& loaders = functionLoaders();
  if (!signature || !loader) return;
  if (!loaders.emplace(signature, loader).second) details::reportDuplicateRegistration(signature);
}

SomeFunction* SomeFunction::load(vex::qx::IFile* stream) {
  std::string signature;
  details::readObjectSignature(stream, signature);
  details::NestedLoadGuard depth;
  const LoaderMap& loaders = functionLoaders();
  const auto found = loaders.find(signature);
  if (found == loaders.end()) refuseSignature(Registry::ModelFunction, signature);
  return found->second(stream);
}

FunctionLoader::FunctionLoader(const char* signatureText, SomeFunction::Loader loader)
    : signature(signatureText ? signatureText : "") {
  SomeFunction::registerLoader(signatureText, loader);
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
