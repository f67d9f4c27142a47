#pragma once
// The saved image of a model (its identity key in generated code) and the 16-character
// hash text that generated identifiers carry.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vex {
namespace qx {
struct IFile;
}  // namespace qx
}  // namespace vex

namespace qv {
namespace k4core {
namespace model {

class SavableObject;
class SomeFunction;

namespace codegen {

// The SHA-1 digest (FIPS 180-4) of count bytes.
std::array<unsigned char, 20> sha1(const void* bytes, uint64_t count);

// Exactly the bytes the save writes, measured by one pass and written by a second.
std::vector<unsigned char> generateModelHash(const SomeFunction& model);
std::vector<unsigned char> generateModelHash(const SavableObject& component);
std::vector<unsigned char> generateModelHash(const std::function<void(vex::qx::IFile*)>& save);
inline std::vector<unsigned char> serializeModel(const SomeFunction& model) { return generateModelHash(model); }

// 16 symbols of "0123456789ABCDEFGHXJKLMNWPQRSTUV" encoding the first 80 bits of the SHA-1
// digest, five bits per symbol, least significant bit first. A null pointer with count 0
// is the empty sequence.
std::string modelHashText(const void* bytes, uint64_t count);

}  // namespace codegen
}  // namespace model
}  // namespace k4core
}  // namespace qv
