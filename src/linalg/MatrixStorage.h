#pragma once
// Binary records of matrices, vectors, index vectors and matrices, triangular and sparse
// matrices inside byte streams: little-endian, unsigned 32-bit dimensions, CRC-16/MODBUS
// checksums. Records carry no tag or padding; each learns its lengths from itself.

#include "linalg/Cblas.h"
#include "linalg/Matrix.h"

#include <iosfwd>

namespace vex {
namespace qx {
struct IFile;
}  // namespace qx
}  // namespace vex

namespace qv {
namespace k4core {
namespace linalg {

class SparseMatrix;

void saveMatrix(vex::qx::IFile* file, const Matrix& m);
void loadMatrix(vex::qx::IFile* file, Matrix& m);
void saveVector(vex::qx::IFile* file, const Vector& v);
void loadVector(vex::qx::IFile* file, Vector& v);
void saveIndexVector(vex::qx::IFile* file, const IndexVector& v);
void loadIndexVector(vex::qx::IFile* file, IndexVector& v);
void saveIndexMatrix(vex::qx::IFile* file, const IndexMatrix& m);
void loadIndexMatrix(vex::qx::IFile* file, IndexMatrix& m);
void saveTriMatrix(vex::qx::IFile* file, CBLAS_UPLO uplo, const Matrix& m);
void loadTriMatrix(vex::qx::IFile* file, CBLAS_UPLO uplo, Matrix& m);
void loadSparseTriMatrix(vex::qx::IFile* file, CBLAS_UPLO uplo, Matrix& m);
void saveSparseMatrix(vex::qx::IFile* file, const SparseMatrix& s);
void loadSparseMatrix(vex::qx::IFile* file, SparseMatrix& s);

// Text form: the element count, a line end, every element followed by a blank, a line end.
std::ostream& operator<<(std::ostream& os, const Vector& v);

}  // namespace linalg
}  // namespace k4core
}  // namespace qv
