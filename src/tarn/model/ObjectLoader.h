#pragma once
// Typed loader registries. A stored part whose concrete class varies is saved behind its
// object header and read back through the registry of its static type T:
// ObjectLoader<T>::load reads the signature, finds the loader registered for it in the
// registry of T and returns the new object. ObjectLoader<T> is also the registration
// object: a global one per stored layout registers its signature and loader when the
// library loads and removes them when it unloads.
//
// Each registry has a recursive mutex, held across the lookup and the whole run of the
// loader: loads of one base type run one at a time, and a loader may load a nested part of
// the same base type on the same thread.

#include "tarn/model/ObjectHeader.h"
#include "tarn/model/RegisteredClasses.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace qv {
namespace k4core {
namespace model {

namespace details {
// A second registration of a signature, met while a library loads, where throwing would
// end the process: an assertion in debug builds; otherwise the first loader stays.
void reportDuplicateRegistration(const std::string& signature);
}  // namespace details

template <class T>
class ObjectLoader {
 public:
  using Loader = T* (*)(vex::qx::IFile* stream);
  using LoaderMap = std::map<std::string, Loader>;

  // The signature registered by this object, which the class's save writes; empty when
  // the object was given a null signature or a null loader.
  std::string signature;
  // Shares of the registry of T, which keep it alive until the last registration object
  // is gone, whatever order the statics are destroyed in.
  std::shared_ptr<LoaderMap> loaders;
  std::shared_ptr<std::recursive_mutex> loadersMutex;

  ObjectLoader(const char* signatureText, Loader loader)
      : signature(signatureText && loader ? signatureText : ""), loaders(loaderMap()), loadersMutex(loaderMutex()) {
    if (signature.empty()) return;
    std::lock_guard<std::recursive_mutex> lock(*loadersMutex);
    if (!loaders->emplace(signature, loader).second) {
      details::reportDuplicateRegistration(signature);
      return;
    }
    registered_ = true;
  }

  ~ObjectLoader() {
    if (!registered_) return;
    std::lock_guard<std::recursive_mutex> lock(*loadersMutex);
    loaders->erase(signature);
  }

  ObjectLoader(const ObjectLoader&) = delete;
  ObjectLoader& operator=(const ObjectLoader&) = delete;

  // Reads an object header and runs the loader registered for its signature on the same
  // stream, now at the payload; returns the loader's result, owned by the caller. A
  // signature the registry does not hold is refused (see refuseSignature).
  static T* load(vex::qx::IFile* stream) {
    std::string text;
    details::readObjectSignature(stream, text);
    details::NestedLoadGuard depth;
    const std::shared_ptr<std::recursive_mutex> mutex = loaderMutex();
    std::lock_guard<std::recursive_mutex> lock(*mutex);
    const std::shared_ptr<LoaderMap> map = loaderMap();
    const auto found = map->find(text);
    if (found == map->end()) refuseSignature(RegistryOf<T>::value, text);
    return found->second(stream);
  }

  // The registry's map and mutex, each made once on first use.
  static std::shared_ptr<LoaderMap> loaderMap() {
    static const std::shared_ptr<LoaderMap> map = std::make_shared<LoaderMap>();
    return map;
  }
  static std::shared_ptr<std::recursive_mutex> loaderMutex() {
    static const std::shared_ptr<std::recursive_mutex> mutex = std::make_shared<std::recursive_mutex>();
    return mutex;
  }

 private:
  bool registered_ = false;
};

// Adapter of a loader that reads every layout of a class, given the layout's version: a
// loader of the registry of T that calls F(stream, Version).
template <class T, auto F, auto Version>
T* loadLayout(vex::qx::IFile* stream) {
  return F(stream, Version);
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
