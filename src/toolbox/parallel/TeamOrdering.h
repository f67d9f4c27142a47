#pragma once

// The OpenMP run time is not built for the thread sanitizer, so the start of a parallel
// region and its closing barrier order nothing in the sanitizer's eyes: a team member's
// reads of the opening thread's stack look concurrent with whatever that thread later
// writes at the same addresses. A region that uses `TeamOrdering` makes both edges
// visible: the opening thread publishes before the region, every member takes that at
// the start of its share and publishes at its end, and the opening thread takes all of
// them after the region. In every other build the calls compile to nothing.
//
//   TeamOrdering order;
//   order.open();
//   #pragma omp parallel for
//   for (...) { order.memberBegins(); ...; order.memberEnds(); }
//   order.close();
//
// A member's share with early exits can hold a `TeamOrdering::Member` instead of the two
// calls.

#if defined(__SANITIZE_THREAD__)
#define QV_TEAM_ORDERING_ACTIVE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QV_TEAM_ORDERING_ACTIVE 1
#endif
#endif

#if defined(QV_TEAM_ORDERING_ACTIVE)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace qv {
namespace toolbox {
namespace parallel {

class TeamOrdering {
 public:
  class Member {
   public:
    explicit Member(TeamOrdering& order) : order_(order) { order_.memberBegins(); }
    ~Member() { order_.memberEnds(); }
    Member(const Member&) = delete;
    Member& operator=(const Member&) = delete;

   private:
    TeamOrdering& order_;
  };

#if defined(QV_TEAM_ORDERING_ACTIVE)
  void open() { __tsan_release(&start_); }
  void memberBegins() { __tsan_acquire(&start_); }
  void memberEnds() { __tsan_release(&end_); }
  void close() { __tsan_acquire(&end_); }

 private:
  char start_ = 0;
  char end_ = 0;
#else
  void open() {}
  void memberBegins() {}
  void memberEnds() {}
  void close() {}
#endif
};

}  // namespace parallel
}  // namespace toolbox
}  // namespace qv
