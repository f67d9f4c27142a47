#pragma once
// Numeric codes of the categorical inputs of a sample: the table of the distinct level
// combinations of the categorical columns (seeded from an earlier mapping and from the
// full factorial grid of declared levels), and its dummy, binary, ordinal and target codes.
// A mapping table holds one row per combination: its values, then its codes.

#include "linalg/IndexVector.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace qv {
namespace k4core {
namespace linalg {

// Row i of the result is a copy of row rows[i] of m.
Matrix selectRows(const IndexVector& rows, const Matrix& m);

}  // namespace linalg

namespace model {
namespace Encoding {

enum Type : int32_t { Auto = -1, None = 0, Dummy = 1, Binary = 2, Target = 3, Ordinal = 4 };

// "auto", "none", "dummy", "binary", "target", "ordinal"; "none" for any other value.
std::string typeName(Type type);

// Levels declared for sample columns; an empty vector declares nothing.
using DeclaredLevels = std::map<int64_t, linalg::Vector>;

// The distinct combinations of the categorical columns, in the order met: the initial
// mapping's rows, the factorial grid of declared levels (when any are declared), then the
// sample's rows; and for every sample row the number of its combination. Numbers compare
// numerically (-0 equals +0), NaN equals NaN and comes after every number.
std::pair<linalg::IndexVector, linalg::Matrix> collectCombinations(const linalg::Matrix& sample,
                                                                   const linalg::IndexVector& columns,
                                                                   const linalg::Matrix& initial,
                                                                   const DeclaredLevels& levels);

// One code column per combination (the reference level, with the flag, all zero), as many
// columns as needed for the combination number in binary (least significant bit first),
// and one code per variable. Codes of the initial mapping are kept when they are valid.
// Each fills encoded with the codes of every sample row.
linalg::Matrix getDummyMapping(const linalg::Matrix& sample, const linalg::IndexVector& columns,
                               const linalg::Matrix& initial, linalg::Matrix& encoded, const DeclaredLevels& levels,
                               bool referenceLevel);
linalg::Matrix getBinaryMapping(const linalg::Matrix& sample, const linalg::IndexVector& columns,
                                const linalg::Matrix& initial, linalg::Matrix& encoded, const DeclaredLevels& levels);
linalg::Matrix getOrdinalMapping(const linalg::Matrix& sample, const linalg::IndexVector& columns,
                                 const linalg::Matrix& initial, linalg::Matrix& encoded, const DeclaredLevels& levels);

// Target codes: the mean output of the points of each combination (one column per output,
// or one averaging all outputs), the global mean for combinations of fewer than
// minimalCount points, smoothed toward the global mean with the given strength when it is
// above 0; with leaveOneOut the encoded rows leave their own outputs out. An initial
// mapping of another width than the code table is ignored.
linalg::Matrix encodeInputs(const linalg::Matrix& inputs, const linalg::IndexVector& columns,
                            const linalg::Matrix& outputs, const linalg::Matrix& initial, linalg::Matrix& encoded,
                            const DeclaredLevels& levels, bool averageOutputs, double smoothing, bool leaveOneOut,
                            int64_t minimalCount);

}  // namespace Encoding
}  // namespace model
}  // namespace k4core
}  // namespace qv
