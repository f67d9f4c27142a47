#include "opt/problem/MOPAdapter.h"

#include "opt/problem/MOPAdapterTestSupport.h"
#include "opt/problem/ProblemTestSupport.h"
#include "opt/problem/UserInterface.h"
#include "toolbox/parallel/OpenMPRegionsTestSupport.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <memory>

namespace qx::opt {
namespace {

using qv::toolbox::parallel::testing::openMPRegionsOpened;

// Σ x_i on [lower_i, upper_i], without an initial guess: the adapter picks its own start.
class PlainSum : public UserProblemInterface {
 public:
  explicit PlainSum(int32_t n) : n_(n) {}
  int32_t variablesCount() override { return n_; }
  void defineBounds(double* l, double* u) override {
    // Every kind of box the default point knows: both ends, one end, none.
    for (int32_t i = 0; i < n_; ++i) {
      l[i] = i % 4 == 1 ? -testing::kBigBound : -1.0 - i % 3;
      u[i] = i % 4 == 2 ? testing::kBigBound : 3.0;
      if (i % 4 == 3) l[i] = -testing::kBigBound, u[i] = testing::kBigBound;
    }
  }
  int32_t objectivesCount() override { return 1; }
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    double s = 0;
    for (int32_t i = 0; i < n_; ++i) s += x[i];
    out[0] = s;
  }
  void evaluateConstraints(const double*, double*, const int32_t*, SampleIteratorPtr) override {}

 private:
  int32_t n_;
};

// The default start point is set on the calling thread without entering the OpenMP run
// time unless a team of at least two threads gets 32768 coordinates or more each (on a
// thousand coordinates a team costs more than it saves); the point is the same for any
// team size: the box centre, one unit inside a single finite bound, 0 without bounds.
TEST(MOPAdapterThreads, OnlyManyCoordinatesSetTheStartOnATeam) {
  struct Case {
    int n;
    int regions[2];  // with 1 and 4 threads
  };
  const Case cases[] = {{1000, {0, 0}}, {65535, {0, 0}}, {65536, {0, 1}}};
  const int savedThreads = omp_get_max_threads();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    for (int t = 0; t < 2; ++t) {
      const int threads = t == 0 ? 1 : 4;
      SCOPED_TRACE(threads);
      auto layer = std::make_shared<UserInterface>(std::make_shared<PlainSum>(c.n), 0.0, nullptr, nullptr, 512,
                                                   OPTIMAL_SELECTION_EXTENDED, 0.0);
      auto list = testing::adapterOptions();
      list->setValue("/Adapters/allow_initial_rescaling", false);
      omp_set_num_threads(threads);
      const int before = openMPRegionsOpened();
      auto adapter = std::make_shared<MOPAdapter>(list, layer, nullptr);
      EXPECT_EQ(openMPRegionsOpened() - before, c.regions[t]);
      omp_set_num_threads(savedThreads);
      const Eigen::VectorXd& x = *adapter->currentPoint();
      ASSERT_EQ(x.size(), c.n);
      int wrong = 0;
      for (int i = 0; i < c.n; ++i) {
        const double expected = i % 4 == 1 ? 2.0 : i % 4 == 2 ? -double(i % 3) : i % 4 == 3 ? 0.0 : (2.0 - i % 3) / 2;
        wrong += x[i] != expected;
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

}  // namespace
}  // namespace qx::opt
