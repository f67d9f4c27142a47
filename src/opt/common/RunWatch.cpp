/*
 * Links the watches of a thread into a stack through previous_ and lets check() question the
 * innermost one at a limited rate.
 */
#include "opt/common/RunWatch.h"

#include "opt/common/OptException.h"

#include <omp.h>

namespace qx::opt {

namespace {

thread_local RunWatch* installed = nullptr;

}  // namespace

// The clock starts at installation, so the first question comes no sooner than 20 ms later.
RunWatch::RunWatch(std::function<bool()> mayGoOn)
    : mayGoOn_(std::move(mayGoOn)), previous_(installed), asked_(std::chrono::steady_clock::now()) {
  installed = this;
}

// Watches must end in reverse order of construction, on the thread that made them.
RunWatch::~RunWatch() { installed = previous_; }

void RunWatch::check() {
  RunWatch* watch = installed;
  if (!watch || !watch->mayGoOn_ || omp_in_parallel()) return;
  if (!watch->stopped_) {
    const auto now = std::chrono::steady_clock::now();
    if (now - watch->asked_ < kInterval) return;
    watch->asked_ = now;
    watch->stopped_ = !watch->mayGoOn_();
    if (!watch->stopped_) return;
  }
  throw ExternalInterruptionException("the run was stopped during an internal computation");
}

}  // namespace qx::opt
