#pragma once
// The object header with which every stored model object begins: the signature of its
// class's stored layout as a checked text (32-bit length, the bytes, their CRC-16/MODBUS).
// The payload follows directly; the signature alone tells class and layout.

#include <string>

namespace vex {
namespace qx {
struct IFile;
}  // namespace qx
}  // namespace vex

namespace qv {
namespace k4core {

// Checks the output stream (not null, binary mode) and writes the header at its position.
void beginObjectSave(vex::qx::IFile* stream, const std::string& signature);

// Checks the input stream (not null, binary mode) before a loader reads its payload; reads
// nothing and leaves the position where it is.
void beginObjectLoad(vex::qx::IFile* stream);

namespace model {
namespace details {

// Reads the signature of an object header for a registry: a null stream is the null-pointer
// error, a stream not in binary mode the binary-mode error, then the checked text.
void readObjectSignature(vex::qx::IFile* stream, std::string& signature);

// The work a loader derives from a record beyond reading it (a matrix it builds, a table it
// fills, a factorization it runs) must be justified by what the record holds: `derived`
// elements are allowed when they stay within kJustifiedWorkFloor or within `justified`,
// the amount the stored data account for (for instance kJustifiedWorkRatio per stored
// element). Otherwise the stream read error with `what`, before any of the work starts.
constexpr double kJustifiedWorkFloor = 4194304.0;  // 2^22
constexpr double kJustifiedWorkRatio = 256.0;
void requireJustifiedWork(double derived, double justified, const std::string& what);

// Counts the object loads that run inside one another on this thread. Stored objects hold
// stored objects, and a damaged or hostile stream could nest them without end: a load
// deeper than kMaxNestedLoads fails with the stream read error instead of exhausting the
// stack.
class NestedLoadGuard {
 public:
  static constexpr int kMaxNestedLoads = 64;
  NestedLoadGuard();
  ~NestedLoadGuard();
  NestedLoadGuard(const NestedLoadGuard&) = delete;
  NestedLoadGuard& operator=(const NestedLoadGuard&) = delete;
};

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv
