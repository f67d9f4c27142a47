#pragma once
// Text helpers of model code writers: tolerant formats and loop bodies written once per
// trip of a generated loop.

#include "tarn/codegen/Loops.h"

#include <boost/format.hpp>

#include <ostream>
#include <locale>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace codegen {

// A format that tolerates placeholders left without arguments and arguments left over.
inline boost::format codeFormat(const std::string& text) {
  boost::format f(text, std::locale::classic());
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

// Like overLoop for a text of several lines, each written at the loop's body indentation.
template <class Loop, class Indentation>
void overLoopLines(std::ostream& out, Loop& loop, const Indentation& indent, const std::string& text) {
  auto open = codegen::openLoop(out, loop, indent);
  while (loop.nextUnwoundIteration()) {
    const std::string lines = (codeFormat(text) % loop.indexExpression()).str();
    for (std::size_t at = 0; at < lines.size();) {
      const std::size_t end = lines.find('\n', at);
      const std::size_t stop = end == std::string::npos ? lines.size() : end + 1;
      out << loop.indent << lines.substr(at, stop - at);
      at = stop;
    }
  }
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

}  // namespace codegen
}  // namespace model
}  // namespace k4core
}  // namespace qv
