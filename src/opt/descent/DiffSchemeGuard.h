#pragma once
// Puts an adapter back at DIFF_ADAPTIVE when the scheme stages of a descent estimate end by
// an exception; the normal exits restore the scheme themselves and dismiss the guard.

#include "opt/adapter/AdapterInterface.h"

namespace qx::opt {

class DiffSchemeGuard {
 public:
  explicit DiffSchemeGuard(AdapterInterface& adapter) : adapter_(adapter) {}
  ~DiffSchemeGuard() {
    if (armed_) adapter_.setDiffScheme(DIFF_ADAPTIVE, false);
  }
  DiffSchemeGuard(const DiffSchemeGuard&) = delete;
  DiffSchemeGuard& operator=(const DiffSchemeGuard&) = delete;
  void arm() { armed_ = true; }
  void dismiss() { armed_ = false; }

 private:
  AdapterInterface& adapter_;
  bool armed_ = false;
};

}  // namespace qx::opt
