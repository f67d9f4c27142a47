/*
 * Chooses at run time between two kinds of record: the de-duplicating stream's own when sharing is
 * allowed and file is such a stream, the plain linear algebra records otherwise. The choice is not
 * recorded here, so a load has to be given the same allowSharing and the same kind of stream as
 * the save.
 */
#include "tarn/common/storage/SmartStorage.h"

#include "linalg/MatrixStorage.h"
#include "tarn/common/storage/SmartFileStream.h"

namespace qv {
namespace k4core {

namespace {
// Null sends the caller to the plain records: sharing is off, file is null, or fromFile finds no
// such stream. The test of file comes first, so fromFile is not called with null.
SmartFileStream* sharingStream(vex::qx::IFile* file, bool allowSharing) {
  return allowSharing && file ? SmartFileStream::fromFile(file) : nullptr;
}
}  // namespace

void smartSaveMatrix(vex::qx::IFile* file, const linalg::Matrix& m, bool allowSharing) {
  if (SmartFileStream* s = sharingStream(file, allowSharing))
    s->writeMatrix(m);
  else
    linalg::saveMatrix(file, m);
}

void smartSaveVector(vex::qx::IFile* file, const linalg::Vector& v, bool allowSharing) {
  if (SmartFileStream* s = sharingStream(file, allowSharing))
    s->writeVector(v);
  else
    linalg::saveVector(file, v);
}

void smartSaveIndexVector(vex::qx::IFile* file, const linalg::IndexVector& v, bool allowSharing) {
  if (SmartFileStream* s = sharingStream(file, allowSharing))
    s->writeIndexVector(v);
  else
    linalg::saveIndexVector(file, v);
}

linalg::Matrix smartLoadMatrix(vex::qx::IFile* file, bool allowSharing) {
  if (SmartFileStream* s = sharingStream(file, allowSharing)) return s->readMatrix();
  linalg::Matrix m;
  linalg::loadMatrix(file, m);
  return m;
}

linalg::Vector smartLoadVector(vex::qx::IFile* file, bool allowSharing) {
  if (SmartFileStream* s = sharingStream(file, allowSharing)) return s->readVector();
  linalg::Vector v;
  linalg::loadVector(file, v);
  return v;
}

linalg::IndexVector smartLoadIndexVector(vex::qx::IFile* file, bool allowSharing) {
  if (SmartFileStream* s = sharingStream(file, allowSharing)) return s->readIndexVector();
  linalg::IndexVector v;
  linalg::loadIndexVector(file, v);
  return v;
}

}  // namespace k4core
}  // namespace qv
