#pragma once
// Helpers shared by the translation units of the HDA model classes.

#include "linalg/Exceptions.h"
#include "linalg/Matrix.h"
#include "tarn/common/numerics/WideRangeSum.h"
#include "tarn/model/SomeFunction.h"
#include "toolbox/exception/Exception.h"

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {
namespace details {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Work room of n doubles: on the stack up to 64, else on the heap.
class Workspace {
 public:
  explicit Workspace(int64_t n) {
    if (n > kLocal) {
      heap_.reset(new double[static_cast<std::size_t>(n)]);
      data_ = heap_.get();
    }
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  double* data() { return data_; }

 private:
  static constexpr int64_t kLocal = 64;
  double local_[kLocal];
  std::unique_ptr<double[]> heap_;
  double* data_ = local_;
};

// The dot product of a and b (n terms, strides incA and incB) for the points where the
// plain sum is not a number although no term is: far from the data, products that overflow
// to infinities of both signs. The sum of wide-range products: the finite value or the
// infinity of its leading terms; a product with a factor 0 adds nothing, a NaN factor
// gives NaN.
inline double wideRangeDot(int64_t n, const double* a, int64_t incA, const double* b, int64_t incB) {
  numerics::WideRangeSum sum;
  for (int64_t i = 0; i < n; ++i) {
    numerics::WideRangeProduct p(a[i * incA]);
    p.times(b[i * incB]);
    sum.add(p);
  }
  return sum.value();
}

// Whether the n inputs (stride inc) are all finite. Only there do the sums of overflowing
// products take their wide-range value: at an infinite input they keep what the
// arithmetic gives (an infinity times 0, or infinities of both signs added, are not
// numbers), as the exported code does.
inline bool finiteInputs(int64_t n, const double* x, int64_t inc) {
  for (int64_t j = 0; j < n; ++j)
    if (!std::isfinite(x[j * inc])) return false;
  return true;
}

// The element of the derivative of output i by input j in the layout of order.
inline double& gradientAt(double* g, int64_t i, int64_t j, int64_t ld, GradientOutputOrder order) {
  return order == GradientFMajor ? g[i * ld + j] : g[j * ld + i];
}

// Raises the unknown-enumerator error of a gradient layout other than F- or X-major.
inline void checkGradientOrder(GradientOutputOrder order) {
  namespace ex = ::qv::toolbox::exception;
  if (order != GradientFMajor && order != GradientXMajor)
    QV_THROW(ex::UnknownEnumerator() << ex::ErrName("gradient matrix order"));
}

// Sets the values (sizeF at f with stride incF) and the gradient block (sizeF x sizeX in
// the layout of order) that are given to NaN.
inline void fillNaN(int64_t sizeX, int64_t sizeF, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
                    GradientOutputOrder order) {
  if (f)
    for (int64_t i = 0; i < sizeF; ++i) f[i * incF] = kNaN;
  if (dfdx) {
    const int64_t rows = order == GradientFMajor ? sizeF : sizeX, cols = order == GradientFMajor ? sizeX : sizeF;
    for (int64_t r = 0; r < rows; ++r)
      for (int64_t c = 0; c < cols; ++c) dfdx[r * lddfdx + c] = kNaN;
  }
}

// Checks the arguments of rearrangeOutputs over n outputs: 0 < count < n, indices not
// null and each in [0, n).
inline void checkRearrangement(int64_t count, const int64_t* indices, int64_t n) {
  namespace ex = ::qv::toolbox::exception;
  if (count <= 0 || count >= n) QV_THROW(linalg::IndexOutOfBounds());
  if (!indices) QV_THROW(ex::NullPointerException());
  for (int64_t i = 0; i < count; ++i)
    if (indices[i] < 0 || indices[i] >= n) QV_THROW(linalg::IndexOutOfBounds());
}

// The join of the collections of class T in the list: when the list is not empty, every
// element must have the first one's input count (raise(p) for the first position p that
// has not, before anything changes); then the elements of class T leave the list, in
// order, and are returned.
template <class T, class Raise>
std::vector<const T*> takeCollections(std::deque<std::shared_ptr<SomeFunction>>& list,
                                      std::vector<std::shared_ptr<SomeFunction>>& keep, const Raise& raise) {
  std::vector<const T*> taken;
  if (list.empty()) return taken;
  const int64_t d = list.front()->sizeX();
  for (std::size_t p = 1; p < list.size(); ++p)
    if (list[p]->sizeX() != d) raise(static_cast<int64_t>(p));
  for (auto it = list.begin(); it != list.end();) {
    if (const T* c = dynamic_cast<const T*>(it->get())) {
      keep.push_back(*it);
      taken.push_back(c);
      it = list.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

// Adds weight times the output that part describes to the output that sum describes: the
// sum of constants stays a constant; an output that is not used adds nothing; anything
// else makes an ordinary output (a weighted set of values is not that set).
inline void addWeightedOutput(SomeFunction::VariableInfo& sum, double weight, const SomeFunction::VariableInfo& part) {
  using V = SomeFunction::VariableVariability;
  if (part.variability == V::Neglected) return;
  if (sum.variability == V::Neglected) {
    sum.variability = V::Constant;
    sum.values = linalg::Vector(1, 0.0);
  }
  if (sum.variability == V::Constant && part.variability == V::Constant && sum.values.size > 0 &&
      part.values.size > 0) {
    sum.values = linalg::Vector(1, weight * part.values[0] + sum.values[0]);
    return;
  }
  sum.variability = V::Continuous;
  sum.values = linalg::Vector();
}

// The rows of the collections' matrices one after another, and their values likewise.
template <class T, class RowsOf, class ValuesOf>
void stackCollections(const std::vector<const T*>& taken, const RowsOf& rowsOf, const ValuesOf& valuesOf,
                      linalg::Matrix& rows, linalg::Vector& values) {
  int64_t total = 0;
  for (const T* c : taken) total += rowsOf(*c).rows;
  rows = linalg::Matrix(total, taken.empty() ? 0 : rowsOf(*taken.front()).cols);
  values = linalg::Vector(total);
  int64_t r = 0;
  for (const T* c : taken)
    for (int64_t k = 0; k < rowsOf(*c).rows; ++k, ++r) {
      rowsOf(*c).row(k).copyTo(rows.rowPtr(r), 1);
      values[r] = valuesOf(*c)[k];
    }
}

// The rows of the matrix and the entries of the vector at the indices (checked by
// checkRearrangement before).
inline void pickRows(const linalg::Matrix& rows, const linalg::Vector& values, int64_t count, const int64_t* indices,
                     linalg::Matrix& pickedRows, linalg::Vector& pickedValues) {
  pickedRows = linalg::Matrix(count, rows.cols);
  pickedValues = linalg::Vector(count);
  for (int64_t i = 0; i < count; ++i) {
    rows.row(indices[i]).copyTo(pickedRows.rowPtr(i), 1);
    pickedValues[i] = values[indices[i]];
  }
}

// The refusal of a join whose element at position p has another input count than the
// first.
template <class E>
[[noreturn]] void inconsistentApproximator(int64_t p) {
  namespace ex = ::qv::toolbox::exception;
  QV_THROW(E() << ex::ErrMessage("Approximator [" + std::to_string(p) + "] inconsistent with the first approximator"));
}

// Raises the stream read error with the message.
[[noreturn]] inline void refuseRecord(const char* message) {
  namespace ex = ::qv::toolbox::exception;
  QV_THROW(ex::IOStreamReadError() << ex::ErrMessage(message));
}

}  // namespace details
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
