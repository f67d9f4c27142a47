// The way back from encoded inputs: raw values decoded from code columns, mappings in the
// form first given, and the training samples of an encoded model in raw inputs.

#include "tarn/common/input/InputsEncodingWrapper.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
using Set = InputsEncodingWrapper::InputsEncodingParameters;

namespace {

// Finds rows of codes in a set's mapping, whose first columns hold raw values and whose rest hold
// the codes, and writes the raw values found into the columns named by variables. decode does this
// work and needs the prepared form of the mapping, which it obtains through prepareForLookup when
// necessary. trainingSampleData gives decode one block per set, in parameters_ order, and gathers
// the results in one raw matrix. fullMapping undoes the preparation, putting rows back through
// sourceRowIndices. Codes without a match decode to NaN, except in dummy encoding, which uses a
// fallback row.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The arguments are positional: found fills %1%, although the message prints %2%, the needed
// count, first.
[[noreturn]] void tooFewColumns(int64_t found, int64_t needed) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
               (qv::toolbox::text::classicFormat(
                    "Failed to decode the categorical data: the encoded data matrix must contain at least "
                    "%2% columns (%1% columns encountered).") %
                found % needed)
                   .str()));
}

// Exact order of code rows: lexicographic, NaN before every number and equal to NaN.
int compareCodes(const double* a, const double* b, int64_t w) {
  // A plain < would leave NaN unordered against numbers and break the strict weak order that
  // std::sort and std::lower_bound require. With w = 2, [NaN, 5] precedes [1, 0] at k = 0, while
  // [NaN, 5] and [NaN, 7] are decided at k = 1.
  for (int64_t k = 0; k < w; ++k) {
    const bool na = std::isnan(a[k]), nb = std::isnan(b[k]);
    if (na || nb) {
      if (na != nb) return na ? -1 : 1;
      continue;
    }
    if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
  }
  return 0;
}

}  // namespace

void Set::decode(const linalg::Matrix& encoded, linalg::Matrix destination) const {
  // Empty input returns before the checks and leaves destination untouched; trainingSampleData
  // relies on this for sets that have no columns left.
  if (encoded.rows == 0 || encoded.cols == 0) return;
  const int64_t n = variables.size;
  if (encoded.rows != destination.rows)
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage((qv::toolbox::text::classicFormat(
                                    "Failed to decode the categorical data: different number of rows in source and "
                                    "destination matrices (%1% != %2%)") %
                                encoded.rows % destination.rows)
                                   .str()));
  // This check and the column counts below come before the first write, so a throw leaves
  // destination unchanged.
  for (int64_t k = 0; k < n; ++k)
    if (variables[k] >= destination.cols)
      QV_THROW(ex::WrongArgumentException()
               << ex::ErrMessage((qv::toolbox::text::classicFormat(
                                      "Failed to decode the categorical data: the decoded data buffer must contain at "
                                      "least %2% columns (%1% columns encountered).") %
                                  destination.cols % (variables[k] + 1))
                                     .str()));
  if (passesThrough()) {
    if (encoded.cols < n) tooFewColumns(encoded.cols, n);
    for (int64_t i = 0; i < encoded.rows; ++i)
      for (int64_t k = 0; k < n; ++k) destination(i, variables[k]) = encoded(i, k);
    return;
  }
  if (!prepared()) {
    // The result must report prepared() or pass through, otherwise this call would recurse without
    // end.
    prepareForLookup().decode(encoded, destination);
    return;
  }
  if (type == Encoding::Dummy) {
    // The row of each code column, and the row of the category without one.
    std::vector<int64_t> table;
    // Column n of a prepared dummy mapping holds the position of the category's one, negative for
    // the category without a code column. With n = 1 and positions 1, -1, 0 in rows 0 to 2, table
    // becomes [2, 0] and fallback 1.
    int64_t fallback = -1;
    for (int64_t r = 0; r < mapping.rows; ++r) {
      const double p = mapping(r, n);
      if (p < 0.0) {
        fallback = r;
        continue;
      }
      const std::size_t position = static_cast<std::size_t>(p);
      if (table.size() <= position) table.resize(position + 1, -1);
      table[position] = r;
    }
    // When no row has a negative position, a point of all zeros decodes to row 0.
    if (fallback < 0) fallback = 0;
    const int64_t size = static_cast<int64_t>(table.size());
    if (encoded.cols < size) tooFewColumns(encoded.cols, size);
    toolbox::parallel::parallelFor(
        encoded.rows,
        [&](int64_t begin, int64_t end) {
          for (int64_t i = begin; i < end; ++i) {
            int64_t row = fallback;
            // The first column that is not zero decides, whatever its value; NaN counts too, since
            // NaN == 0.0 is false. A column that belongs to no row keeps the fallback.
            for (int64_t j = 0; j < size; ++j)
              if (!(encoded(i, j) == 0.0)) {
                if (table[static_cast<std::size_t>(j)] >= 0) row = table[static_cast<std::size_t>(j)];
                break;
              }
            for (int64_t k = 0; k < n; ++k) destination(i, variables[k]) = mapping(row, k);
          }
        },
        toolbox::parallel::planStaticParFor(encoded.rows, n + size));
    return;
  }
  const int64_t w = mapping.cols - n;
  if (encoded.cols < w) tooFewColumns(encoded.cols, w);
  std::vector<int64_t> order(static_cast<std::size_t>(mapping.rows));
  std::iota(order.begin(), order.end(), 0);
  const auto codes = [&](int64_t r) { return mapping.rowPtr(r) + n; };
  // Row numbers are sorted here rather than the mapping itself, because this search goes by codes
  // while the prepared rows are ordered for lookup by raw values.
  std::sort(order.begin(), order.end(), [&](int64_t a, int64_t b) { return compareCodes(codes(a), codes(b), w) < 0; });
  for (int64_t i = 0; i < encoded.rows; ++i) {
    const double* point = encoded.rowPtr(i);
    const auto found = std::lower_bound(order.begin(), order.end(), point,
                                        [&](int64_t r, const double* p) { return compareCodes(codes(r), p, w) < 0; });
    // lower_bound gives the first row not below the point, which may still differ from it, so
    // equality is tested separately. Where several rows share the same codes, one of them answers
    // for all.
    const bool match = found != order.end() && compareCodes(codes(*found), point, w) == 0;
    for (int64_t k = 0; k < n; ++k) destination(i, variables[k]) = match ? mapping(*found, k) : kNaN;
  }
}

linalg::Matrix Set::fullMapping() const {
  if (!prepared()) return mapping;
  const int64_t n = variables.size;
  if (type == Encoding::Dummy) {
    linalg::Matrix full(mapping.rows, n + encodedWidth(), 0.0);
    for (int64_t j = 0; j < mapping.rows; ++j) {
      const int64_t to = sourceRowIndices[j];
      for (int64_t k = 0; k < n; ++k) full(to, k) = mapping(j, k);
      const double p = mapping(j, n);
      // With n = 1 and p = 2 the one goes to column 3. A negative p leaves the row's codes at
      // zero.
      if (p >= 0.0) full(to, n + static_cast<int64_t>(p)) = 1.0;
    }
    return full;
  }
  linalg::Matrix full(mapping.rows, mapping.cols);
  // sourceRowIndices must name every row exactly once, or some rows of the result would be
  // overwritten and others never filled.
  for (int64_t j = 0; j < mapping.rows; ++j)
    std::copy(mapping.rowPtr(j), mapping.rowPtr(j) + mapping.cols, full.rowPtr(sourceRowIndices[j]));
  return full;
}

Sample InputsEncodingWrapper::trainingSampleData(uint64_t index) const {
  const auto* keeping = dynamic_cast<const TrainingSampleExtractor*>(inner_.get());
  if (!keeping)
    QV_THROW(
        ex::FeatureNotSupported() << ex::ErrMessage("The model does not support extracting the training dataset."));
  Sample sample = keeping->trainingSampleData(index);
  const linalg::Matrix encoded = sample.inputs;
  if (encoded.rows == 0 || encoded.cols == 0) {
    sample.inputs = linalg::Matrix(0, inputCount_);
    return sample;
  }
  // Starting from NaN marks the raw columns that no set decodes.
  linalg::Matrix raw(encoded.rows, inputCount_, kNaN);
  int64_t offset = 0;
  for (std::size_t i = 0; i < parameters_.size(); ++i) {
    // The bounds of subarray are inclusive. The block runs to the last column, not just over this
    // set's width, which works because decode reads only the leading columns it needs.
    const linalg::Matrix block =
        offset < encoded.cols ? encoded.subarray(0, encoded.rows - 1, offset, encoded.cols - 1) : linalg::Matrix();
    parameters_[i].decode(block, raw);
    offset += widths_[i];
  }
  sample.inputs = raw;
  return sample;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
