#pragma once
// Readers between the caller's raw data and typed data: a caller's strided array as a
// matrix, and the internal-validation settings of an option map.

#include "linalg/Matrix.h"
#include "toolbox/options/OptionEnum.h"
#include "toolbox/options/OptionRanged.h"
#include "toolbox/options/OptionValue.h"

#include <cstdint>
#include <functional>
#include <string>

namespace qv {
namespace k4core {
namespace qx {

// The rows x columns array data[i * rowStride + j * columnStride]. Empty for 0 rows or
// columns (data not looked at); a null pointer otherwise raises WrongUsageException "NULL
// pointer to the <rows>-by-<columns> dimensional <name> matrix data is given.". Rows laid
// out contiguously (column stride 1, or one column) are viewed unless copy is set; any
// other layout is always copied.
linalg::Matrix readSparseMatrix(uint64_t rows, uint64_t columns, const double* data, uint64_t rowStride,
                                uint64_t columnStride, const std::string& name, bool copy);

// Raises NanInfDataException (code 4) naming the first NaN or infinite entry of the
// matrix: "The <name> holds a non-finite value (<value>) at point <i>, component <j>
// (0-based)." Points are rows, components columns.
void requireFinite(const linalg::Matrix& m, const std::string& name);

struct IVCommonOptions {
  uint64_t subsetCount = 0;
  uint64_t trainingCount = 0;
  bool savePredictions = false;
};

using UnsignedClosedOption =
    toolbox::options::OptionRanged<unsigned int, std::greater_equal<unsigned int>, std::less_equal<unsigned int>>;

// The subset count, the number of validation sessions and the save-predictions flag for a
// sample of n points.
IVCommonOptions readIVOptions(uint64_t n, const toolbox::options::OptionsMap& map,
                              const UnsignedClosedOption& subsetCount, const UnsignedClosedOption& subsetSize,
                              const UnsignedClosedOption& trainingCount,
                              const toolbox::options::OptionAutoBool& savePredictions);

}  // namespace qx
}  // namespace k4core
}  // namespace qv
