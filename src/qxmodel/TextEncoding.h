#pragma once
// UTF-8 texts of the model library as UTF-16 for the Java binding: characters outside the
// Basic Multilingual Plane become surrogate pairs (the virtual machine's "modified UTF-8"
// would take them apart), and a malformed sequence becomes U+FFFD.

#include <string>

namespace qv {
namespace k4core {
namespace qxmodel {

std::u16string utf16FromUtf8(const std::string& text);

}  // namespace qxmodel
}  // namespace k4core
}  // namespace qv
