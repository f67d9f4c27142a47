/*
 * Copies, selects, joins, saves and loads basis functions kept as a matrix of rows and a vector
 * with one value per row. Each operation that yields a new collection prepares both parts and
 * hands them to make, so the derived class decides the concrete type. Members reach make as a
 * virtual call, while the static functions have no object and take it as a function pointer.
 * saveRecord and loadRecord depend on the same order: header, matrix, vector.
 */
#include "tarn/hda/RowBasisCollection.h"

#include "core/IFile.h"
#include "core/RawIO.h"
#include "linalg/MatrixStorage.h"
#include "tarn/hda/HdaDetails.h"
#include "tarn/model/ObjectHeader.h"

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

using linalg::Matrix;
using linalg::Vector;

RowBasisCollection::RowBasisCollection(const Matrix& rows, const Vector& values) : rows_(rows), values_(values) {}

RowBasisCollection::~RowBasisCollection() = default;

// The constructor shares the storage it is given, so both parts are cloned first to keep the copy
// independent.
SomeFunction* RowBasisCollection::clone() const { return make(rows_.clone(), values_.clone()); }

bool RowBasisCollection::calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                                   int64_t incF) const {
  return calcInRuns(*this, *this, count, x, ldX, incX, f, ldF, incF);
}

SomeFunction* RowBasisCollection::rearrangeOutputs(int64_t count, const int64_t* indices) const {
  details::checkRearrangement(count, indices, rows_.rows);
  Matrix rows;
  Vector values;
  details::pickRows(rows_, values_, count, indices, rows, values);
  return make(rows, values);
}

SomeFunction* RowBasisCollection::stacked(const std::vector<const RowBasisCollection*>& taken, Make make) {
  Matrix rows;
  Vector values;
  details::stackCollections(
      taken, [](const RowBasisCollection& c) -> const Matrix& { return c.rows_; },
      [](const RowBasisCollection& c) -> const Vector& { return c.values_; }, rows, values);
  if (values.size == 0) return nullptr;
  return make(rows, values);
}

void RowBasisCollection::saveRecord(vex::qx::IFile* file, const std::string& signature) const {
  beginObjectSave(file, signature);
  linalg::saveMatrix(file, rows_);
  linalg::saveVector(file, values_);
}

SomeFunction* RowBasisCollection::loadRecord(vex::qx::IFile* file, bool droppedVector, bool droppedValue,
                                             const char* refusal, Make make) {
  beginObjectLoad(file);
  Matrix rows;
  Vector values;
  linalg::loadMatrix(file, rows);
  linalg::loadVector(file, values);
  // Dropped parts must still be read, or whatever follows in the file would be read from the wrong
  // position.
  if (droppedVector) {
    Vector dropped;
    linalg::loadVector(file, dropped);
  }
  if (droppedValue) {
    double dropped = 0.0;
    vex::qx::ifile::raw_load<double>(file, 1, &dropped);
  }
  if (values.size != rows.rows) details::refuseRecord(refusal);
  return make(rows, values);
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
