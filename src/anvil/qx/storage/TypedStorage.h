#pragma once
// Typed fields written straight to a stream: scalars in a stored width, texts, dense
// matrices and vectors, index vectors in the narrowest width that holds their values,
// and option-value maps with a type tag and a payload length per value. Every short
// transfer raises IOStreamReadError or IOStreamWriteError.

#include "core/IFile.h"
#include "linalg/IndexVector.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "toolbox/options/OptionValue.h"

#include <cstdint>
#include <string>
#include <type_traits>

namespace qv {
namespace k4core {
namespace qx {
namespace storage {

// Stored type tags of option values: the alternative index of OptionValue.
enum OptionValueType : int32_t {
  kOptionText = toolbox::options::kIndexString,
  kOptionBool = toolbox::options::kIndexBool,
  kOptionDouble = toolbox::options::kIndexDouble,
  kOptionInt = toolbox::options::kIndexInt,
  kOptionUnsigned = toolbox::options::kIndexUnsigned,
};

static_assert(sizeof(double) == 8, "doubles are stored as binary64");

namespace details {
// One item of size bytes; a short transfer raises the stream error.
void writeItem(vex::qx::IFile* file, const void* item, int32_t size);
void readItem(vex::qx::IFile* file, void* item, int32_t size);

// Writes the value converted (truncated or extended) to the stored type S.
template <class S, class V, bool Same>
void optimizedCheckedWrite(vex::qx::IFile* file, const V& value) {
  if constexpr (Same) {
    writeItem(file, &value, static_cast<int32_t>(sizeof(S)));
  } else {
    const S stored = static_cast<S>(value);
    writeItem(file, &stored, static_cast<int32_t>(sizeof(S)));
  }
}
}  // namespace details

// Writes a value in the stored form S.
template <class S, class V>
void checkedWrite(vex::qx::IFile* file, const V& value) {
  static_assert(std::is_arithmetic<S>::value || std::is_enum<S>::value, "scalar stored type");
  details::optimizedCheckedWrite<S, V, std::is_same<S, V>::value>(file, value);
}
template <>
void checkedWrite<std::string, std::string>(vex::qx::IFile* file, const std::string& value);
template <>
void checkedWrite<linalg::Matrix, linalg::Matrix>(vex::qx::IFile* file, const linalg::Matrix& value);
template <>
void checkedWrite<linalg::Vector, linalg::Vector>(vex::qx::IFile* file, const linalg::Vector& value);
template <>
void checkedWrite<linalg::IndexVector, linalg::IndexVector>(vex::qx::IFile* file, const linalg::IndexVector& value);

// Reads one field of type T.
template <class T>
T checkedRead(vex::qx::IFile* file) {
  static_assert(std::is_arithmetic<T>::value, "scalar field");
  T value;
  details::readItem(file, &value, static_cast<int32_t>(sizeof(T)));
  return value;
}
template <>
std::string checkedRead<std::string>(vex::qx::IFile* file);
template <>
linalg::Matrix checkedRead<linalg::Matrix>(vex::qx::IFile* file);
template <>
linalg::Vector checkedRead<linalg::Vector>(vex::qx::IFile* file);
template <>
linalg::IndexVector checkedRead<linalg::IndexVector>(vex::qx::IFile* file);

// A whole option-value map. An entry of storedTexts (as checkedReadOptions gives them) is
// written in place of the map's text that it was read as, so that a map loaded and saved
// again keeps its bytes.
void checkedWriteOptions(vex::qx::IFile* file, const toolbox::options::OptionsMap& options,
                         const toolbox::options::OptionsMap* storedTexts = nullptr);
// Empties the map, then reads it; entries of an unknown type are skipped. A stored number
// text with a decimal comma, which its registered option refuses, reads with a point in
// its place when the option takes that (Registry::storedText); storedTexts, when given,
// is emptied and receives the stored texts of those entries.
void checkedReadOptions(vex::qx::IFile* file, toolbox::options::OptionsMap& options,
                        toolbox::options::OptionsMap* storedTexts = nullptr);

}  // namespace storage
}  // namespace qx
}  // namespace k4core
}  // namespace qv
