/*
 * Prints active-constraint records as text, tests vectors and sparse gradients for finite entries,
 * and throws the fixed refusals used by default layers. The list printer relies on the
 * single-record one.
 */
#include "opt/adapter/AdapterTypes.h"

#include "opt/common/OptException.h"

#include <ostream>

namespace qx::opt {

std::ostream& operator<<(std::ostream& out, const ActiveConstraint& record) {
  out << "Kind: " << record.kind.toString() << "   "
      << "Type: " << record.type.toString() << "   "
      << "Index: " << record.index << "   "
      << "Lambda: " << record.lambda;
  return out;
}

std::ostream& operator<<(std::ostream& out, const std::vector<ActiveConstraint>& records) {
  for (size_t i = 0; i < records.size(); ++i) {
    out << "   " << records[i];
    // Separates records without ending the last one: three records produce two line feeds.
    if (i + 1 < records.size()) out << "\n";
  }
  return out;
}

namespace chain {

bool allFinite(const Eigen::VectorXd& v) { return Numerics::isFinite(v.data(), static_cast<int>(v.size())); }

bool allFinite(const GradientMatrix& m) {
  for (Eigen::Index o = 0; o < m.outerSize(); ++o) {
    // Visits stored entries only. Implicit zeros are finite anyway, so a matrix with nothing
    // stored passes.
    for (GradientMatrix::InnerIterator it(m, o); it; ++it) {
      if (!Numerics::isFinite(it.value())) return false;
    }
  }
  return true;
}

void throwUnconstrained() { throw Exception("Should not ask, this is default unconstrained problem"); }
void throwCSP() { throw Exception("Should not ask, this is default CSP"); }
void throwShouldNotAsk() { throw Exception("Should not ask"); }

}  // namespace chain

}  // namespace qx::opt
