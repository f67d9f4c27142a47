#pragma once
// Arrays on a Cartesian grid of d factors of sizes n_0, .., n_(d-1), laid out with factor 0
// fastest: flat index k holds the point whose coordinate in factor i is
// (k / (n_0 ... n_(i-1))) mod n_i.

#include "linalg/Cblas.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace TA {

// The products v_0[i_0] ... v_(d-1)[i_(d-1)] over the grid of the vectors' lengths, in grid
// layout; out receives a new vector of that many entries (one entry 1 for no vectors).
void tensorProduct(const std::vector<linalg::Vector>& factors, linalg::Vector& out);

// Walks the grid of the factor vectors' lengths, giving the product of the entries at each
// point, with a running product so that a step costs one multiplication in most places.
class TensorGridIterator {
 public:
  // Starts at the first point; every factor holds at least one entry.
  explicit TensorGridIterator(std::vector<linalg::Vector> factors);
  // The current point's product, then one step (past the last point back to the first).
  double next();
  // Moves n points, negative n backwards, modulo the grid size.
  void advance(int64_t n);

 private:
  // Recomputes the partial products of digits [0, top).
  void refresh(int64_t top);

  std::vector<linalg::Vector> factors_;
  std::vector<int64_t> digits_;
  // products_[i] = v_i[digit i] * products_[i + 1], products_[d] = 1.
  std::vector<double> products_;
  int64_t size_ = 1;
};

// x (grid layout, N entries) becomes (F_(d-1) (x) ... (x) F_0) x with column-major factors,
// or the same product of the transposed factors with row-major ones: one matrix product
// and one transpose per factor, w the workspace (replaced unless it has N entries at unit
// stride). WrongArgumentException "Invalid matrix storage scheme indicator", "Empty left
// ND-array given" and "Invalid cardinality of the tensor factor #%1%: %2% (divisor of %3%
// expected)"; a factor that is not square fails the product's dimension check.
void batchDirectionalTensorProduct(linalg::Vector& x, const std::vector<linalg::Matrix>& factors,
                                   linalg::CBLAS_ORDER order, linalg::Vector& w);

// Generated code: the text of the grid entry at index text t of the product of per-factor
// arrays, element(f, i) being the text of factor f's entry at index text i. Factor 0 is
// indexed by "t%n_0", factor f by "t/s_f%n_f" (s_f = n_0 ... n_(f-1)); the factors are
// joined by "*". "0." for no factors.
std::string kroneckerElementExpression(const std::string& t,
                                       const std::function<std::string(std::size_t, const std::string&)>& element,
                                       const std::vector<int64_t>& sizes);

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
