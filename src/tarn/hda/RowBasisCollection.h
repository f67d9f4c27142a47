#pragma once
// The collections of basis functions given row by row: basis function k (output k) over
// the d inputs is set by row k of a matrix and by entry k of a vector. What depends only
// on that layout is kept here: the sizes, output selection, copies, joining and the
// record (the matrix, then the vector).

#include "linalg/Matrix.h"
#include "tarn/hda/BlockValues.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/RearrangableOutputs.h"
#include "tarn/model/SomeFunction.h"

#include <cstdint>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

class RowBasisCollection : public SomeFunction,
                           public RearrangableOutputs,
                           public SomeFunctionHessian,
                           public SomeFunctionTunableParameters,
                           public AlienableFunction,
                           public BlockValues {
 public:
  ~RowBasisCollection() override;

  int64_t sizeX() const override { return rows_.cols; }
  int64_t sizeF() const override { return rows_.rows; }
  SomeFunction* clone() const override;
  // The values at runs of points through blockValues, four points at a time.
  bool calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                 int64_t incF) const override;

  int64_t outputsCount() const override { return sizeF(); }
  SomeFunction* rearrangeOutputs(int64_t count, const int64_t* indices) const override;

  int getHessianProperties() const override { return 1; }

 protected:
  // A new collection of one class over rows and values of matching sizes.
  using Make = SomeFunction* (*)(const linalg::Matrix& rows, const linalg::Vector& values);

  // Shares both.
  RowBasisCollection(const linalg::Matrix& rows, const linalg::Vector& values);

  // A collection of this one's class over the rows and values.
  virtual SomeFunction* make(const linalg::Matrix& rows, const linalg::Vector& values) const = 0;

  // The rows and the values of the collections one after another, as one collection of
  // make; null when there are no rows.
  static SomeFunction* stacked(const std::vector<const RowBasisCollection*>& taken, Make make);
  // The record after the object header: the matrix, then the vector.
  void saveRecord(vex::qx::IFile* file, const std::string& signature) const;
  // Reads a record: the header, the matrix and the vector, then the parts of older layouts,
  // which are read and dropped (a vector, a value). A vector of another size than the
  // matrix's row count is refused with the message.
  static SomeFunction* loadRecord(vex::qx::IFile* file, bool droppedVector, bool droppedValue, const char* refusal,
                                  Make make);

  linalg::Matrix rows_;
  linalg::Vector values_;
};

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
