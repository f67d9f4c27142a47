/*
 * Works with Kronecker products on a grid without forming the full matrix. The vector products
 * come either all at once or one by one from an iterator, which pairs a mixed-radix counter with a
 * chain of partial products. Matrix factors are applied to an array one axis at a time, and the
 * same index arithmetic can be written out as source text. All of these depend on factor 0 varying
 * fastest.
 */
#include "tarn/ta/TensorGrid.h"

#include "linalg/Kernels.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

namespace qv {
namespace k4core {
namespace model {
namespace TA {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using linalg::Vector;

void tensorProduct(const std::vector<Vector>& factors, Vector& out) {
  int64_t size = 1;
  for (const Vector& v : factors) size *= v.size;
  out = Vector(size);
  if (size == 0) return;
  out[0] = 1.0;
  // Factor i spreads the block built so far over its entries, the block staying fastest.
  int64_t block = 1;
  for (const Vector& v : factors) {
    // The product is built in place, so j must run downwards: the block at j = 0 is the source for
    // all the others and is overwritten last. For (2, 3) and (5, 7) the block 2, 3 first gives 14,
    // 21 at entries 2 and 3, then becomes 10, 15.
    for (int64_t j = v.size - 1; j >= 0; --j)
      for (int64_t k = block - 1; k >= 0; --k) out[j * block + k] = out[k] * v[j];
    block *= v.size;
  }
}

TensorGridIterator::TensorGridIterator(std::vector<Vector> factors)
    : factors_(std::move(factors)), digits_(factors_.size(), 0), products_(factors_.size() + 1, 1.0) {
  for (const Vector& v : factors_) {
    if (v.size < 1) QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Empty tensor factor given"));
    size_ *= v.size;
  }
  refresh(static_cast<int64_t>(factors_.size()));
}

void TensorGridIterator::refresh(int64_t top) {
  // Each product needs its upper neighbour, hence the downward order. Entries from top upwards
  // must already match their digits.
  for (int64_t i = top - 1; i >= 0; --i) {
    const std::size_t k = static_cast<std::size_t>(i);
    products_[k] = factors_[k][digits_[k]] * products_[k + 1];
  }
}

double TensorGridIterator::next() {
  const double value = products_[0];
  const int64_t d = static_cast<int64_t>(factors_.size());
  int64_t i = 0;
  // Carry upwards while a digit wraps to 0.
  while (i < d) {
    const std::size_t k = static_cast<std::size_t>(i);
    if (++digits_[k] < factors_[k].size) break;
    digits_[k] = 0;
    ++i;
  }
  // Only digits up to the one that stopped the carry have changed. With lengths 2 and 3, the step
  // from (0, 0) redoes one product and the step from (1, 0) to (0, 1) redoes two.
  refresh(i < d ? i + 1 : d);
  return value;
}

void TensorGridIterator::advance(int64_t n) {
  if (n == 0) return;
  // The C++ remainder of a negative n is zero or negative, so n lands in 1 to size_. On 6 points,
  // -1 becomes 5, and -6 becomes 6, a full turn.
  if (n < 0) n = size_ + n % size_;
  const int64_t d = static_cast<int64_t>(factors_.size());
  int64_t carry = n, top = 0;
  for (int64_t i = 0; i < d && carry > 0; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    // Adding only the remainder keeps sum below twice the factor's length. A carry left after the
    // last digit is dropped, which is the wrap modulo the grid size.
    const int64_t sum = digits_[k] + carry % factors_[k].size;
    carry = carry / factors_[k].size + sum / factors_[k].size;
    digits_[k] = sum % factors_[k].size;
    top = i + 1;
  }
  refresh(top);
}

void batchDirectionalTensorProduct(Vector& x, const std::vector<Matrix>& factors, linalg::CBLAS_ORDER order,
                                   Vector& w) {
  if (order != linalg::CblasRowMajor && order != linalg::CblasColMajor)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Invalid matrix storage scheme indicator"));
  const int64_t N = x.size;
  if (N == 0) QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Empty left ND-array given"));
  // All sizes are checked before x is touched, and testing e == 0 first protects the modulo.
  for (std::size_t i = 0; i < factors.size(); ++i) {
    const int64_t e = order == linalg::CblasRowMajor ? factors[i].cols : factors[i].rows;
    if (e == 0 || N % e != 0)
      QV_THROW(ex::WrongArgumentException()
               << ex::ErrMessage((qv::toolbox::text::classicFormat(
                                      "Invalid cardinality of the tensor factor #%1%: %2% (divisor of %3% expected)") %
                                  i % e % N)
                                     .str()));
  }
  if (w.size != N || w.stride != 1) w = Vector(N);
  Vector data = x.stride == 1 ? x : x.clone();
  for (const Matrix& F : factors) {
    const int64_t e = order == linalg::CblasRowMajor ? F.cols : F.rows;
    // The current axis is the fastest one, so it forms the columns of X. The transpose makes it
    // the slowest and brings the next axis to the front; a 2 x 3 grid is seen as 3 x 2, then as 2
    // x 3. After the last factor the axes are back in order, provided the sizes multiply to N. The
    // workspace must not overlap x, since W is written while X is read.
    const Matrix X(N / e, e, data.data, e);
    Matrix W(N / e, e, w.data, e);
    linalg::cblas_dgemm(false, order == linalg::CblasColMajor, 1.0, X, F, 0.0, W);
    Matrix T(e, N / e, data.data, N / e);
    linalg::transpose(W, T);
  }
  // With unit stride data shares x's storage and the result is already in place.
  if (data.data != x.data)
    for (int64_t k = 0; k < N; ++k) x[k] = data[k];
}

std::string kroneckerElementExpression(const std::string& t,
                                       const std::function<std::string(std::size_t, const std::string&)>& element,
                                       const std::vector<int64_t>& sizes) {
  if (sizes.empty()) return "0.";
  std::string text = element(0, t + "%" + std::to_string(sizes[0]));
  int64_t stride = sizes[0];
  for (std::size_t f = 1; f < sizes.size(); ++f) {
    // For sizes 2, 3, 4 the indices are t%2, t/2%3 and t/6%4. The text t is pasted without
    // parentheses, so a compound index must bring its own.
    text += "*" + element(f, t + "/" + std::to_string(stride) + "%" + std::to_string(sizes[f]));
    stride *= sizes[f];
  }
  return text;
}

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
