#pragma once
// A helper of the piecewise-linear models' code writers.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace qhull {

// One statement per index 0 .. n - 1: unwound with literal indices up to the unwind
// limit, else a counted loop over variable (C#: declared in the loop; C: declared by the
// caller). statement receives the index text.
void eachIndex(std::ostream& out, const std::string& variable, int64_t n, const std::string& indent, bool csharp,
               const std::function<std::string(const std::string&)>& statement);

}  // namespace qhull
}  // namespace model
}  // namespace k4core
}  // namespace qv
