#pragma once
// The information texts of the dimension-reduction models: a JSON document whose root
// holds one object "DimensionReduction", written with two-space indentation, arrays on
// one line and at most 15 decimal places (a nonzero number below 1e-15 in magnitude with its
// exponent, all its digits kept).

#include "toolbox/options/OptionValue.h"

#include <rapidjson/document.h>

#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace qxdr {

// Adds "Stopped": true to root's "Builder" when the build was stopped before it was
// complete, and "Options" (every entry of the map, as the options writer makes it) to
// root, puts root under "DimensionReduction" of the document and returns the written text
// (empty when it cannot be written). NaN and infinite numbers are written as null.
std::string finishModelInfo(rapidjson::Document& document, rapidjson::Value& root,
                            const toolbox::options::OptionsMap& options, bool stopped);

// The lines of the options report of a training: "The following options are really
// used:" and one line per entry, or "The changed options are really not used".
std::vector<std::string> usedOptionsReport(const toolbox::options::OptionsMap& options);

}  // namespace qxdr
}  // namespace k4core
}  // namespace qv
