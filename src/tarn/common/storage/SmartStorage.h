#pragma once
// Matrices, vectors and index vectors inside stored model objects. With sharing allowed and
// a de-duplicating stream (SmartFileStream) as the stream, the stream stores equal objects
// once and reads them back sharing one buffer; otherwise the plain storage records of the
// linear algebra kernels are written and read.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"

namespace vex {
namespace qx {
struct IFile;
}  // namespace qx
}  // namespace vex

namespace qv {
namespace k4core {

void smartSaveMatrix(vex::qx::IFile* file, const linalg::Matrix& m, bool allowSharing);
void smartSaveVector(vex::qx::IFile* file, const linalg::Vector& v, bool allowSharing);
void smartSaveIndexVector(vex::qx::IFile* file, const linalg::IndexVector& v, bool allowSharing);

linalg::Matrix smartLoadMatrix(vex::qx::IFile* file, bool allowSharing);
linalg::Vector smartLoadVector(vex::qx::IFile* file, bool allowSharing);
linalg::IndexVector smartLoadIndexVector(vex::qx::IFile* file, bool allowSharing);

}  // namespace k4core
}  // namespace qv
