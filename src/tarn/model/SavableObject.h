#pragma once
// The interface of the stored parts of models that are not model functions themselves
// (calculators, normalizers, input limits, tensor factors, trees). They are read back
// through the typed registries of ObjectLoader.h.

namespace vex {
namespace qx {
struct IFile;
}  // namespace qx
}  // namespace vex

namespace qv {
namespace k4core {
namespace model {

class SavableObject {
 public:
  virtual ~SavableObject() = default;
  // Writes the object header with the signature of the class's current layout, then the
  // payload.
  virtual void save(vex::qx::IFile* stream) const = 0;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
