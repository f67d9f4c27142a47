#pragma once
// Copying bytes between standard streams, through a buffer the caller may lend.

#include <cstdint>
#include <iosfwd>
#include <vector>

namespace qv {
namespace k4core {

// Copies count bytes from input to output in blocks of up to 1 MiB; returns count. The
// lent buffer, grown to 1 MiB when empty, is reused; without one a private buffer serves.
// A short read raises IOStreamReadError and a failing write the output stream's failure
// (its bad state raises during the copy; its exception mask is restored afterwards).
uint64_t copyStreamBytes(uint64_t count, std::istream& input, std::ostream& output,
                         std::vector<char>* buffer = nullptr);

}  // namespace k4core
}  // namespace qv
