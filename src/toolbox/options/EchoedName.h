#pragma once
// A name given by the caller, as an error message repeats it: option names are the
// caller's texts, of any length, and a message quotes only a bounded part of one.

#include <cstddef>
#include <string>

namespace qv {
namespace toolbox {
namespace options {

// The longest name a message repeats whole, in bytes.
constexpr std::size_t kEchoedNameBytes = 256;

// The name itself when it has at most kEchoedNameBytes bytes; otherwise its first bytes
// up to that bound (never part of a UTF-8 sequence), "..." and its size, as in
// "QXApprox/AAAA... (10485760 bytes)".
std::string echoedName(const std::string& name);

}  // namespace options
}  // namespace toolbox
}  // namespace qv
