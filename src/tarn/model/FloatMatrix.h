#pragma once
// Matrices stored as single-precision numbers ("FloatMat" records), halving their size:
// an object header with the signature "FloatMat", the row and column counts as a checked
// array of two unsigned 32-bit numbers, then (when both are non-zero) the elements row by
// row as little-endian IEEE single-precision numbers and one CRC-16/MODBUS over all of
// their bytes.

#include "linalg/Matrix.h"

#include <string>

namespace vex {
namespace qx {
struct IFile;
}  // namespace qx
}  // namespace vex

namespace qv {
namespace k4core {
namespace linalg {

// "FloatMat", made once.
const std::string& floatMatrixSignature();

// Writes the record; each element is rounded to the nearest single-precision number.
void saveMatrixAsFloats(vex::qx::IFile* stream, const Matrix& matrix);
// Reads a record into matrix, which is replaced only when the whole record was read and its
// checks passed; a failed load leaves it unchanged.
void loadMatrixAsFloats(vex::qx::IFile* stream, Matrix& matrix);

}  // namespace linalg
}  // namespace k4core
}  // namespace qv
