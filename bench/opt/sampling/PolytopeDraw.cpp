// Draws N points from the random polytope sampler in a fixed polytope and prints points per
// second (set-up excluded) and the share of points that lie in the polytope.
//   polytope_draw <case> <N> [threads]   (threads 0: all processors; default 1)
// Cases: box10 (the box [0, 1]^10 cut by five linear inequality rows), box10eq (box10 with
// one linear equality row) and simplex2 (x0 + x1 <= 1 in [0, 1]^2). Each thread draws N /
// threads points with a generator of its own.

#include "opt/adapter/AdapterTestSupport.h"
#include "opt/common/OptionsList.h"
#include "opt/common/RandomGenerator.h"
#include "opt/common/Registry.h"
#include "opt/sampling/RandomPolytope.h"

#include <Eigen/Core>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Rows A x in [lower, upper]; the lower bounds of inequality rows lie below any point of
// the box.
struct Polytope {
  Eigen::MatrixXd rows;
  Eigen::VectorXd lower, upper;
  int dimension = 0;
};

Polytope makeCase(const std::string& name) {
  Polytope p;
  if (name == "simplex2") {
    p.dimension = 2;
    p.rows = Eigen::MatrixXd::Ones(1, 2);
    p.lower = Eigen::VectorXd::Constant(1, -10.0);
    p.upper = Eigen::VectorXd::Constant(1, 1.0);
    return p;
  }
  if (name != "box10" && name != "box10eq") return p;
  const bool equality = name == "box10eq";
  p.dimension = 10;
  const int m = equality ? 6 : 5;
  p.rows = Eigen::MatrixXd::Zero(m, 10);
  p.lower = Eigen::VectorXd::Constant(m, -20.0);
  p.upper = Eigen::VectorXd::Zero(m);
  // x_{2k} + x_{2k+1} <= 1.5 for k < 4, and the sum of all coordinates <= 6.
  for (int k = 0; k < 4; ++k) {
    p.rows(k, 2 * k) = p.rows(k, 2 * k + 1) = 1.0;
    p.upper[k] = 1.5;
  }
  p.rows.row(4).setOnes();
  p.upper[4] = 6.0;
  if (equality) {
    // The first five coordinates sum to the last five.
    p.rows.row(5).head(5).setOnes();
    p.rows.row(5).tail(5).setConstant(-1.0);
    p.lower[5] = p.upper[5] = 0.0;
  }
  return p;
}

class PolytopeAdapter : public qx::opt::testing::FakeMOPAdapter {
 public:
  explicit PolytopeAdapter(const Polytope& p)
      : FakeMOPAdapter(Eigen::VectorXd::Zero(p.dimension), Eigen::VectorXd::Ones(p.dimension)) {
    const Eigen::MatrixXd rows = p.rows;
    setConstraints(p.lower, p.upper, Eigen::VectorXd::Zero(p.lower.size()),
                   [rows](const Eigen::VectorXd& x) { return Eigen::VectorXd(rows * x); });
    linearity_ = std::make_shared<const qx::opt::LinearityTypes>(size_t(p.lower.size()),
                                                                 qx::opt::ExternalUserProblemEnums::LINEAR);
  }
  qx::opt::ConstLinearityTypesPtr constraintsLinearity() override { return linearity_; }

 private:
  qx::opt::ConstLinearityTypesPtr linearity_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: polytope_draw box10|box10eq|simplex2 N [threads, 0 = all]\n");
    return 2;
  }
  const std::string name = argv[1];
  const Polytope polytope = makeCase(name);
  if (polytope.dimension == 0) {
    std::fprintf(stderr, "polytope_draw: unknown case %s\n", name.c_str());
    return 2;
  }
  const long total = std::atol(argv[2]);
  int threads = argc > 3 ? std::atoi(argv[3]) : 1;
  if (threads <= 0) threads = int(std::max(1u, std::thread::hardware_concurrency()));
  if (total <= 0) {
    std::fprintf(stderr, "polytope_draw: N must be positive\n");
    return 2;
  }

  auto registry = std::make_shared<const qx::opt::Registry>([](qx::opt::Registry& r) {
    qx::opt::RandomPolytope::registerOptions(r);
    r.registerOption("/OptimizationManager/clp_cbc_verbosity", 0);
    r.registerOption("/Adapters/DesignArchive/eigenstructure_regulator", 2.220446049250313e-12);
  });
  auto options = std::make_shared<qx::opt::OptionsList>(registry);
  auto generator = std::make_shared<qx::opt::BoostRandomGenerator>();
  generator->setSeed(1);
  qx::opt::RandomPolytope sampler(options, std::make_shared<PolytopeAdapter>(polytope), generator, false, -1.0, 1,
                                  nullptr, nullptr, nullptr);
  if (sampler.status != qx::opt::SUCCESS) {
    std::fprintf(stderr, "polytope_draw: the sampler's set-up failed\n");
    return 1;
  }

  std::atomic<long> failed{0}, outside{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    const long count = total / threads + (t < total % threads ? 1 : 0);
    pool.emplace_back([&, t, count] {
      auto own = std::make_shared<qx::opt::BoostRandomGenerator>();
      own->setSeed(uint32_t(100 + t));
      Eigen::VectorXd x;
      long bad = 0, out = 0;
      for (long k = 0; k < count; ++k) {
        if (sampler.generateScaled(x, own, 1.0) < 1) {
          ++bad;
          continue;
        }
        const Eigen::VectorXd r = polytope.rows * x;
        for (Eigen::Index i = 0; i < r.size(); ++i)
          if (r[i] < polytope.lower[i] - 1e-9 || r[i] > polytope.upper[i] + 1e-9) {
            ++out;
            break;
          }
      }
      failed += bad;
      outside += out;
    });
  }
  for (auto& thread : pool) thread.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s threads %d points %ld seconds %.4f points_per_second %.0f failed %ld outside %ld\n", name.c_str(),
              threads, total, seconds, double(total) / seconds, failed.load(), outside.load());
  return failed.load() == 0 && outside.load() == 0 ? 0 : 1;
}
