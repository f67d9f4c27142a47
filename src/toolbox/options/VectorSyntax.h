#pragma once
// Scanners of the bracket syntax of vector option values: [a, b, c], lists of such
// vectors, and the sparse form that is either one bare element or a vector. Elements are
// maximal runs of characters other than brackets, commas and white space; each scanner
// hands every element to a converter in order and reports failures through a callback
// that raises.

#include <functional>
#include <string>

namespace qv {
namespace toolbox {
namespace options {
namespace details {

// Raises the failure with the given message; never returns.
using ParseFailure = std::function<void(const std::string& message)>;
// Converts one element and appends it; false when it does not convert.
using ElementConverter = std::function<bool(const std::string& element)>;

// [e, e, ...]; an empty text or anything outside the brackets fails.
void scanVector(const std::string& text, const ElementConverter& convert, const ParseFailure& fail);

// [[e, ...], [...], ...]; newInner starts an inner list. An empty or blank text is an
// empty list.
void scanVectorsList(const std::string& text, const std::function<void()>& newInner, const ElementConverter& convert,
                     const ParseFailure& fail);

// One bare element (convertScalar) or [e, ...] (beginList, then convertElement for each,
// empty elements included). True when the text was a list.
bool scanSparse(const std::string& text, const std::function<void()>& beginList, const ElementConverter& convertElement,
                const ElementConverter& convertScalar, const ParseFailure& fail);

}  // namespace details
}  // namespace options
}  // namespace toolbox
}  // namespace qv
