#pragma once
// Text helpers shared by the C99, Octave and C# writers of mixtures of approximators.

#include "tarn/codegen/Loops.h"

#include <boost/format.hpp>

#include <ostream>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace moa {

// A format that tolerates placeholders left without arguments and arguments left over.
inline boost::format codeFormat(const std::string& text) {
  boost::format f(text);
  f.exceptions(boost::io::all_error_bits ^ (boost::io::too_many_args_bit | boost::io::too_few_args_bit));
  return f;
}

// The text (arguments: the loop index, then extra) once per trip of loop at indent.
template <class Loop, class Indentation>
void overLoop(std::ostream& out, Loop& loop, const Indentation& indent, const std::string& text,
              const std::string& extra = std::string()) {
  auto open = codegen::openLoop(out, loop, indent);
  while (loop.nextUnwoundIteration()) out << loop.indent << (codeFormat(text) % loop.indexExpression() % extra).str();
}

// The text (arguments: the outer index, the inner index, then extra) once per trip of
// inner inside each trip of outer.
template <class Loop>
void overLoops(std::ostream& out, Loop& outer, Loop& inner, const std::string& indent, const std::string& text,
               const std::string& extra = std::string()) {
  auto open = codegen::openLoop(out, outer, indent);
  while (outer.nextUnwoundIteration()) {
    auto nested = codegen::openLoop(out, inner, outer);
    while (inner.nextUnwoundIteration())
      out << inner.indent << (codeFormat(text) % outer.indexExpression() % inner.indexExpression() % extra).str();
  }
}

}  // namespace moa
}  // namespace model
}  // namespace k4core
}  // namespace qv
