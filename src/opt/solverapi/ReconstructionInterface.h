#pragma once
// The reconstruction read-out of a cached user problem: responses that are exactly linear
// or quadratic in the variables, computed from models fitted during a run instead of asking
// the problem. The run object reaches it through the problem it keeps, whatever the
// concrete class.

#include <cstdint>

namespace qx::opt {

class ReconstructionInterface {
 public:
  // At design x (the problem's variables), writes the responses that the models give:
  // objective i to f[i] when f is given, constraint j to c[j] when c is given, and then,
  // for each reconstructed constraint j, its relative bounds violation to violations[j]
  // when violations is given. When mask is given it receives, per response (the objectives
  // first, then the constraints), 1 for a response written and 0 for every other. Entries
  // of responses without a ready model are left untouched. Returns false when a model that
  // was asked for is not ready; never throws for that.
  virtual bool reconstructResponses(const double* x, double* f, double* c, double* violations,
                                    int32_t* mask = nullptr) = 0;

 protected:
  ~ReconstructionInterface() = default;
};

}  // namespace qx::opt
