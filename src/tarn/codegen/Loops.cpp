/*
 * Decides whether a counted loop becomes a for statement or one body per iteration, and produces
 * its header, index texts and closing brace. An empty variable marks an unwound loop, and the
 * other methods branch on it. The caller opens the loop, writes a body while nextUnwoundIteration
 * returns true, then closes it. A real loop gives exactly one such pass, so callers need not know
 * which form was chosen.
 */
#include "tarn/codegen/Loops.h"

#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

namespace qv {
namespace k4core {
namespace model {

namespace {
// Each language reads its own limit; neither is changed at run time.
const int64_t csharpUnwindLimit = 4;
const int64_t cUnwindLimit = 4;

// A non-negative number gets an explicit plus so that it can be appended to an offset expression.
std::string signedText(int64_t v) { return (v >= 0 ? "+" : "") + std::to_string(v); }
}  // namespace

namespace details {

// d is the distance in the direction of the step, and the division rounds up: 0 to 10 by 3 makes
// (10 + 2) / 3 = 4 trips and is unwound at limit 4, while 0 to 13 makes 5 and is not. A zero step
// is tested first to avoid dividing by zero.
bool IncrementalLoopBase::selectUnwindMode(int64_t begin, int64_t end, int64_t step, int mode, int64_t limit) {
  const int64_t a = step < 0 ? -step : step;
  const int64_t d = (end - begin) * (step < 0 ? -1 : 1);
  switch (mode) {
    case -1:
      return step == 0 || (d + a - 1) / a <= limit;
    case 0:
      return step == 0 || d <= a;
    case 1:
      return true;
    default:
      QV_THROW(toolbox::exception::WrongArgumentException()
               << toolbox::exception::ErrMessage("Invalid loop unwind mode given!"));
  }
}

IncrementalLoopBase::IncrementalLoopBase(const std::string& name, int64_t b, int64_t e, int64_t s, int mode,
                                         int64_t limit, bool declares)
    : begin(b), end(e), step(s), declares_(declares) {
  if (!selectUnwindMode(b, e, s, mode, limit)) variable = name;
  if (!name.empty() && s != 0) {
    if (s == 1) {
      increment = "++ " + name;
    } else if (s == -1) {
      increment = "-- " + name;
    } else if (s > 1) {
      increment = name + " += " + std::to_string(s);
    } else {
      increment = name + " -= " + std::to_string(-s);
    }
  }
  // Must come after variable is set, as the start depends on the form chosen.
  position = startPosition();
}

std::string IncrementalLoopBase::openLoop(const char* indentation) {
  const std::string in = indentation ? indentation : "";
  indent = in;
  if (unwound()) return std::string();
  indent += "  ";
  const std::string var = (declares_ ? "int " : "") + variable;
  const char* cmp = step > 0 ? "<" : ">";
  if (offset.empty()) {
    return in + "for(" + var + " = " + std::to_string(begin) + "; " + variable + " " + cmp + " " + std::to_string(end) +
           "; " + increment + ") {\n";
  }
  return in + "for(" + var + " = " + offset + "; " + variable + " " + cmp + " (" + offset + signedText(end) + "); " +
         increment + ") {\n";
}

std::string IncrementalLoopBase::closeLoop() {
  // Rewinding lets the same descriptor be opened again, as an inner loop is for each outer pass.
  position = startPosition();
  if (unwound()) return std::string();
  return indent.substr(0, indent.size() >= 2 ? indent.size() - 2 : 0) + "}\n";
}

std::string IncrementalLoopBase::indexExpression() const {
  if (!unwound()) return variable;
  if (!offset.empty()) return "(" + offset + signedText(position) + ")";
  return std::to_string(position);
}

bool IncrementalLoopBase::nextUnwoundIteration() {
  // Advancing comes before the test, so an unwound loop starts one step before begin. A real loop
  // starts two steps before end: the first call lands on end - step and passes, the second reaches
  // end and stops.
  position += step;
  return step >= 1 ? position < end : end < position;
}

}  // namespace details

namespace codegen {

int64_t loopUnwindLimit() { return csharpUnwindLimit; }

CSIncrementalLoop::CSIncrementalLoop(const std::string& v, int64_t b, int64_t e, int64_t s, LoopUnwind mode)
    : IncrementalLoopBase(v, b, e, s, static_cast<int>(mode), csharpUnwindLimit, true) {}

bool CSIncrementalLoop::selectUnwindMode(int64_t b, int64_t e, int64_t s, LoopUnwind mode) {
  return IncrementalLoopBase::selectUnwindMode(b, e, s, static_cast<int>(mode), csharpUnwindLimit);
}

}  // namespace codegen

namespace CCodeTemplates {

int64_t loopUnwindLimit() { return cUnwindLimit; }

IncrementalLoop::IncrementalLoop(const std::string& v, int64_t b, int64_t e, int64_t s, const LoopUnwindMode& mode)
    : IncrementalLoopBase(v, b, e, s, mode.mode, cUnwindLimit, false) {}

}  // namespace CCodeTemplates

}  // namespace model
}  // namespace k4core
}  // namespace qv
