#pragma once
// The model information text: a JSON document that older writers sometimes left with
// single-quoted strings and the words True, False, None, inf and nan.

#include <rapidjson/fwd.h>

#include <string>

namespace qv {
namespace k4core {
namespace qxapprox {

// Parses an information text (NaN and Inf allowed, nesting limited as for every outside
// JSON text); false when it does not parse.
bool parseModelInfo(rapidjson::Document& document, const std::string& text);

// Accepts an empty or parsable text unchanged; otherwise repairs it in one pass (single
// quotes around strings become double quotes; True, False, None, inf and nan before a
// separator become true, false, null, Inf and NaN) and parses once. A text that still does
// not parse is emptied and false returned.
bool normalizeModelInfo(std::string& text);

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
