#pragma once
// The sparse approximate-inverse preconditioner object. So far only its failure: the
// matrix a factorization (or a solve that relies on one) meets is not symmetric positive
// definite.

#include "opt/common/OptException.h"

namespace qx {
namespace opt {

class SAINV {
 public:
  struct NotSPDMatrix : Exception {
    using Exception::Exception;
  };
};

}  // namespace opt
}  // namespace qx
