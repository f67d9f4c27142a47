// The discrepancy functions of the C interface.

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <boost/format.hpp>

#include "anvil/QXDoE.h"
#include "anvil/doe/DoEFrame.h"
#include "anvil/doe/Measures.h"
#include "anvil/doe/discrepancy/Discrepancy.h"
#include "toolbox/text/ClassicFormat.h"

using namespace qv::k4core::qxdoe;
namespace ex = qv::toolbox::exception;

namespace {

// Checks the caller's raw pointers, wraps the data as DesignMatrix views and hands them to
// DiscrepancyMeasure::evaluate inside doeFrame, which is given NaN as its fallback value. Strides
// count bytes: strides[0] between rows, strides[1] between neighbouring values of a row. Rows that
// are contiguous are used in place; others go through vectors local to the call, which have to
// outlive evaluate. One entry point takes the mode as text and reports the box found, the other
// picks the mode by whether there are initial points.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// rows x cols doubles; a size beyond the address space is an allocation failure.
uint64_t elementCount(uint64_t rows, uint64_t cols) {
  // Dividing the limit keeps the test itself from overflowing, and sizeof(double) is included so
  // that the byte size fits as well as the count. With cols = 2 up to 2^60 - 1 rows pass.
  if (cols != 0 && rows > std::numeric_limits<uint64_t>::max() / sizeof(double) / cols)
    QV_THROW(ex::OutOfMemoryException() << ex::ErrMessage("Out of memory."));
  return rows * cols;
}

// The caller's rows x cols matrix: read in place when its rows are contiguous, otherwise
// copied into storage.
DesignMatrix readStridedMatrix(uint64_t rows, uint64_t cols, const double* data, const uint64_t* strides,
                               std::vector<double>& storage) {
  // An empty matrix gets a null data pointer, and neither data nor strides is touched.
  if (rows == 0 || cols == 0) return DesignMatrix{nullptr, rows, cols, cols};
  // The view counts its row distance in doubles, so strides {24, 8} with two columns give 3. A
  // single column has no neighbour, so strides[1] is ignored there; a single row has no next row,
  // so cols stands in for strides[0].
  if (cols == 1 || strides[1] == 8) return DesignMatrix{data, rows, cols, rows == 1 ? cols : strides[0] / 8};
  ByteStridedMatrix in{data, strides[0], strides[1]};
  // The returned matrix points into storage, so the caller keeps that vector alive and unresized
  // while the matrix is in use.
  storage.resize(elementCount(rows, cols));
  for (uint64_t i = 0; i < rows; ++i)
    for (uint64_t j = 0; j < cols; ++j) storage[i * cols + j] = in.at(i, j);
  return DesignMatrix{storage.data(), rows, cols, cols};
}

// The target must already be sized for firstRow + m.rows rows of m.cols values, as nothing grows
// here. With three columns and firstRow = 2, the first value lands at index 6.
void copyRows(const DesignMatrix& m, std::vector<double>& target, uint64_t firstRow) {
  for (uint64_t i = 0; i < m.rows; ++i)
    for (uint64_t j = 0; j < m.cols; ++j) target[(firstRow + i) * m.cols + j] = m.at(i, j);
}

// Has to run before readStridedMatrix, which reads the stride arrays unchecked. When both inputs
// are null, the sample is the one reported.
void requireSampleAndBounds(const double* sample, const uint64_t* sampleStrides, const double* bounds,
                            const uint64_t* boundsStrides) {
  if (!sample || !sampleStrides)
    QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the sample is given"));
  if (!bounds || !boundsStrides)
    QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the generation bounds is given"));
}

std::vector<double> boundsRow(const DesignMatrix& b, uint64_t row) {
  std::vector<double> r(b.cols);
  for (uint64_t j = 0; j < b.cols; ++j) r[j] = b.at(row, j);
  return r;
}

// Removes the suffix from text on a match and leaves text alone otherwise. The comparison is
// exact, so text must already be in lower case.
bool endsWithFolded(std::string& text, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  if (text.size() < n || text.compare(text.size() - n, n, suffix) != 0) return false;
  text.resize(text.size() - n);
  return true;
}

// "normal", "vacuum" or "gravity" with an optional accuracy suffix, letter case ignored.
void parseMode(const char* text, DiscrepancyMeasure::DiscrepancyMode& mode,
               DiscrepancyMeasure::AccuracyMode& accuracy) {
  // The defaults are set before the null test, so a null mode means Normal with Default accuracy.
  // An empty string is not null and ends in the exception below.
  mode = DiscrepancyMeasure::Normal;
  accuracy = DiscrepancyMeasure::Default;
  if (!text) return;
  std::string folded(text);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // One suffix at most is removed: "Vacuum.FAST" becomes "vacuum" with Fast, while
  // "normal.fast.fast" leaves "normal.fast", which is refused below.
  if (endsWithFolded(folded, ".bruteforce"))
    accuracy = DiscrepancyMeasure::BruteForce;
  else if (endsWithFolded(folded, ".fast"))
    accuracy = DiscrepancyMeasure::Fast;
  else if (endsWithFolded(folded, ".expensive"))
    accuracy = DiscrepancyMeasure::Expensive;
  if (folded == "normal")
    mode = DiscrepancyMeasure::Normal;
  else if (folded == "vacuum")
    mode = DiscrepancyMeasure::Vacuum;
  else if (folded == "gravity")
    mode = DiscrepancyMeasure::Gravity;
  else
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "Invalid model name is given: \"%1%\". Valid mode names are: \"%2%\", \"%3%\", \"%4%\" "
                      "with optional suffix \"%5%\" or \"%6%\" or \"%7%\".") %
                  text % "normal" % "vacuum" % "gravity" % ".bruteforce" % ".fast" % ".expensive")
                     .str()));
}

}  // namespace

extern "C" {

QX_API double QXDoEExploreDiscrepancy(uint64_t dimension, const double* bounds, const uint64_t* boundsStrides,
                                      uint64_t count, const double* sample, const uint64_t* sampleStrides,
                                      const char* mode, uint64_t* pointsInBox, double* box, const uint64_t* boxStrides,
                                      short* closedBox, QXErrorDescriptionImpl** error) {
  return doeFrame<double>(error, kNaN, [&]() -> double {
    // Returns before the pointer checks and before the mode is parsed, so an empty sample gives 0
    // even with a bad mode name, and pointsInBox, box and closedBox keep their old contents.
    if (count == 0 || dimension == 0) return 0.0;
    requireSampleAndBounds(sample, sampleStrides, bounds, boundsStrides);
    // Declared ahead of the matrices because b and s may point into them until evaluate returns.
    std::vector<double> boundsCopy, sampleCopy;
    const DesignMatrix b = readStridedMatrix(2, dimension, bounds, boundsStrides, boundsCopy);
    const DesignMatrix s = readStridedMatrix(count, dimension, sample, sampleStrides, sampleCopy);
    DiscrepancyMeasure::DiscrepancyMode m;
    DiscrepancyMeasure::AccuracyMode accuracy;
    parseMode(mode, m, accuracy);
    const DiscrepancyResult<double> r = DiscrepancyMeasure::evaluate(boundsRow(b, 0), boundsRow(b, 1), s, m, accuracy);
    // The optional outputs are written after evaluate has returned, so an exception up to that
    // point leaves them unchanged.
    if (pointsInBox) *pointsInBox = r.pointsInBox;
    if (box && boxStrides) {
      char* base = reinterpret_cast<char*>(box);
      // The byte strides are rounded down to a multiple of 8, so 20 counts as 16. For two
      // dimensions and strides {16, 8} the lower corner goes to bytes 0 and 8, the upper corner to
      // 16 and 24.
      const uint64_t rs = boxStrides[0] & ~7ull, es = boxStrides[1] & ~7ull;
      for (uint64_t k = 0; k < dimension; ++k) {
        std::memcpy(base + k * es, &r.lowerCorner[k], sizeof(double));
        std::memcpy(base + rs + k * es, &r.upperCorner[k], sizeof(double));
      }
    }
    if (closedBox) *closedBox = r.closedBox ? 1 : 0;
    return r.value;
  });
}

QX_API double QXDoEMeasureDiscrepancy2(uint64_t dimension, const double* bounds, const uint64_t* boundsStrides,
                                       uint64_t count, const double* sample, const uint64_t* sampleStrides,
                                       uint64_t initialCount, const double* initial, const uint64_t* initialStrides,
                                       QXErrorDescriptionImpl** error) {
  return doeFrame<double>(error, kNaN, [&]() -> double {
    // An empty sample gives 0 even when initial points are passed; they are not looked at.
    if (count == 0 || dimension == 0) return 0.0;
    requireSampleAndBounds(sample, sampleStrides, bounds, boundsStrides);
    std::vector<double> boundsCopy, sampleCopy, initialCopy, combined;
    const DesignMatrix b = readStridedMatrix(2, dimension, bounds, boundsStrides, boundsCopy);
    DesignMatrix points;
    DiscrepancyMeasure::DiscrepancyMode mode = DiscrepancyMeasure::Normal;
    if (initialCount != 0) {
      if (!initial || !initialStrides)
        QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the initial sample is given"));
      // The design and the initial sample as one point set, searched for its emptiest box.
      if (initialCount > std::numeric_limits<uint64_t>::max() - count)
        QV_THROW(ex::OutOfMemoryException() << ex::ErrMessage("Out of memory."));
      // The sum was checked for wrap-around just above, and elementCount checks the product. With
      // 10 design points, 4 initial points and 3 dimensions, combined holds 42 values and the
      // initial points start at index 30.
      combined.resize(elementCount(count + initialCount, dimension));
      copyRows(readStridedMatrix(count, dimension, sample, sampleStrides, sampleCopy), combined, 0);
      copyRows(readStridedMatrix(initialCount, dimension, initial, initialStrides, initialCopy), combined, count);
      points = DesignMatrix{combined.data(), count + initialCount, dimension, dimension};
      mode = DiscrepancyMeasure::Vacuum;
    } else {
      // Without initial points no merged copy is needed, and the mode stays Normal.
      points = readStridedMatrix(count, dimension, sample, sampleStrides, sampleCopy);
    }
    return DiscrepancyMeasure::evaluate(boundsRow(b, 0), boundsRow(b, 1), points, mode, DiscrepancyMeasure::Default)
        .value;
  });
}

}  // extern "C"
