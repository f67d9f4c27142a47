// Trains the optimizer's surrogate models through the model factory on Latin-hypercube
// designs of Branin (d = 2) and Hartmann-6 (d = 6), and reports per model, case and thread
// count the median training time, the RMSE on 2,000 held-out points and the time of 10⁴
// predictions with errors, one JSON line each. The designs and test points are written to
// the work folder as text, so that a peer trains on exactly the same data. Models: qft and
// hqft train once on the whole design; hqft-levels trains the hierarchical model on the
// first half of the design and then adds the two quarters as two more levels (the time is
// that of the three trainings).
//   opt_surrogate_compare cases <work> <repetitions> [model]   (model: all three when absent)
//   opt_surrogate_compare one <work> <function> <n> <threads> [model]   (one training, for timing whole runs)

#include "opt/assembly/InstallOptimizer.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/surrogate/SurrogateModelFactory.h"
#include "opt/surrogate/SurrogateModelInterface.h"

#include <Eigen/Core>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using qx::opt::SurrogateModelFactory;
using qx::opt::SurrogateModelInterface;

// Takes u in the unit square and maps it to the usual domain, x1 in [-5, 10] and x2 in [0, 15], so
// both functions share designs on [0, 1]^d. For u = (0, 0), x1 = -5 and x2 = 0 give v of about
// -17.19 and a result of about 308.13.
double branin(const Eigen::VectorXd& u) {
  const double pi = 3.14159265358979323846;
  const double x1 = -5 + 15 * u[0], x2 = 15 * u[1];
  const double b = 5.1 / (4 * pi * pi), c = 5 / pi, t = 1 / (8 * pi);
  const double v = x2 - b * x1 * x1 + c * x1 - 6;
  return v * v + 10 * (1 - t) * std::cos(x1) + 10;
}

// Each row i adds a bump centred at P[i], with height alpha[i] and widths set by A[i]. The
// exponent is never positive and the heights add up to 8.4, so results stay between -8.4 and 0.
double hartmann6(const Eigen::VectorXd& x) {
  static const double alpha[4] = {1.0, 1.2, 3.0, 3.2};
  static const double A[4][6] = {
      {10, 3, 17, 3.5, 1.7, 8}, {0.05, 10, 17, 0.1, 8, 14}, {3, 3.5, 1.7, 10, 17, 8}, {17, 8, 0.05, 10, 0.1, 14}};
  static const double P[4][6] = {{0.1312, 0.1696, 0.5569, 0.0124, 0.8283, 0.5886},
                                 {0.2329, 0.4135, 0.8307, 0.3736, 0.1004, 0.9991},
                                 {0.2348, 0.1451, 0.3522, 0.2883, 0.3047, 0.6650},
                                 {0.4047, 0.8828, 0.8732, 0.5743, 0.1091, 0.0381}};
  double sum = 0;
  for (int i = 0; i < 4; ++i) {
    double inner = 0;
    for (int j = 0; j < 6; ++j) inner += A[i][j] * (x[j] - P[i][j]) * (x[j] - P[i][j]);
    sum += alpha[i] * std::exp(-inner);
  }
  return -sum;
}

// d must equal the number of entries f reads, because it sizes every design, test point and model
// input.
struct Function {
  std::string name;
  int d;
  double (*f)(const Eigen::VectorXd&);
};

// Returns a pointer into a static table, valid for the whole run, or null for an unknown name.
const Function* functionByName(const std::string& name) {
  static const Function functions[] = {{"branin", 2, branin}, {"hartmann6", 6, hartmann6}};
  for (const auto& f : functions)
    if (f.name == name) return &f;
  return nullptr;
}

// Points in [0, 1]^d: a Latin hypercube (cell centres jittered) or uniform ones.
Eigen::MatrixXd latinHypercube(int d, int n, unsigned seed) {
  // The sequence of draws depends on the seed, but std::shuffle and the distribution may differ
  // between standard libraries, so the same seed need not give the same design elsewhere.
  std::mt19937 engine(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Eigen::MatrixXd X(d, n);
  for (int j = 0; j < d; ++j) {
    std::vector<int> cells(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) cells[size_t(i)] = i;
    // A separate permutation per dimension puts exactly one point in each of the n slices of every
    // axis.
    std::shuffle(cells.begin(), cells.end(), engine);
    // The offset spans the whole cell: with n = 20, cell 3 and a draw of 0.5 give 3.5 / 20 =
    // 0.175.
    for (int i = 0; i < n; ++i) X(j, i) = (cells[size_t(i)] + u(engine)) / n;
  }
  return X;
}

Eigen::MatrixXd uniform(int d, int n, unsigned seed) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Eigen::MatrixXd X(d, n);
  // Filling point by point makes a shorter set a prefix of a longer one with the same seed and d.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < d; ++j) X(j, i) = u(engine);
  return X;
}

void writePoints(const std::string& path, const Eigen::MatrixXd& X, const Function& f) {
  std::ofstream out(path);
  // 17 significant digits let a double survive the round trip through text unchanged.
  out.precision(17);
  for (Eigen::Index i = 0; i < X.cols(); ++i) {
    for (Eigen::Index j = 0; j < X.rows(); ++j) out << X(j, i) << " ";
    out << f.f(X.col(i)) << "\n";
  }
}

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

const char* const kModels[] = {"qft", "hqft", "hqft-levels"};

// Returns null when an update fails and then leaves elapsed untouched. The time covers creating
// the model, evaluating f, adding the points and all updates, but not setting up the options.
std::shared_ptr<SurrogateModelInterface> train(const Function& f, const Eigen::MatrixXd& X, int threads,
                                               const std::string& kind, double& elapsed) {
  auto options = std::make_shared<qx::opt::OptionsList>(qx::opt::Registry::instance());
  // Only the option is capped: with 64 threads it gets 32, while OpenMP is given 64.
  options->setValue<int>("/OptimizationManager/allow_multithreading", std::min(32, threads));
  // This setting outlasts the call, so it also governs OpenMP regions entered during the
  // predictions that follow.
  omp_set_num_threads(threads);
  const auto start = std::chrono::steady_clock::now();
  const auto type = kind == "qft" ? SurrogateModelFactory::QFT_APPROX_MODEL : SurrogateModelFactory::HQFT_APPROX_MODEL;
  auto model = SurrogateModelFactory::create(SurrogateModelFactory::Type(type), options, f.d, 1, nullptr, nullptr);
  const Eigen::Index n = X.cols();
  std::vector<Eigen::Index> ends = {n};
  // Cumulative end indices, not batch sizes: n = 50 gives 25, 37 and 50, so batches of 25, 12 and
  // 13. The last end is n, so integer division loses no point.
  if (kind == "hqft-levels") ends = {n / 2, (3 * n) / 4, n};
  // Declared outside the loop so that each stage adds only the points after the previous end, to
  // the same model.
  Eigen::Index i = 0;
  for (const Eigen::Index end : ends) {
    for (; i < end; ++i) {
      Eigen::VectorXd y(1);
      y << f.f(X.col(i));
      model->addPoint(X.col(i), y, nullptr);
    }
    const auto status = model->update(nullptr, false);
    if (status.value() != SurrogateModelInterface::SUCCESS) {
      std::cerr << kind << " training failed: " << status.toString() << "\n";
      return nullptr;
    }
  }
  elapsed = seconds(start);
  return model;
}

// T needs at least one column, since the sum is divided by their number. The reference values are
// computed afresh from f.
double rmse(const SurrogateModelInterface& model, const Function& f, const Eigen::MatrixXd& T) {
  double sum = 0;
  Eigen::VectorXd v(1);
  for (Eigen::Index i = 0; i < T.cols(); ++i) {
    model.calcValues(T.col(i), v);
    const double e = v[0] - f.f(T.col(i));
    sum += e * e;
  }
  return std::sqrt(sum / double(T.cols()));
}

// Times a value and an error estimate for each point, one point per call; the results themselves
// are discarded.
double predictionTime(const SurrogateModelInterface& model, const Eigen::MatrixXd& P) {
  Eigen::VectorXd v(1), e(1);
  const auto start = std::chrono::steady_clock::now();
  for (Eigen::Index i = 0; i < P.cols(); ++i) {
    model.calcValues(P.col(i), v);
    model.calcErrors(P.col(i), e);
  }
  return seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  qx::opt::installOptimizer();
  const std::string mode = argc > 1 ? argv[1] : "";
  // hardware_concurrency() may return 0 when the count is unknown; the lower limit keeps the
  // thread count valid.
  const int all = std::max(1, int(std::thread::hardware_concurrency()));
  if (mode == "one" && (argc == 6 || argc == 7)) {
    const Function* f = functionByName(argv[3]);
    if (!f) return 2;
    const int n = std::stoi(argv[4]);
    double elapsed = 0;
    // The seed follows the same rule as in the cases mode, so equal function and n give the same
    // design there and here.
    const auto model = train(*f, latinHypercube(f->d, n, 1000u + unsigned(n)), std::stoi(argv[5]),
                             argc == 7 ? argv[6] : "qft", elapsed);
    if (!model) return 1;
    // Prints only the RMSE, as the caller times the whole process. Exit code 1 means failed
    // training, 2 bad arguments.
    std::printf("%.6g\n", rmse(*model, *f, uniform(f->d, 2000, 7u)));
    return 0;
  }
  if (mode != "cases" || (argc != 4 && argc != 5)) {
    std::cerr << "usage: opt_surrogate_compare cases <work> <repetitions> [model] | one <work> <function> <n> "
                 "<threads> [model]\n";
    return 2;
  }
  const std::string work = argv[2];
  // At least one repetition is needed, or there would be no median time and no model to score
  // below.
  const int reps = std::max(1, std::stoi(argv[3]));
  std::vector<std::string> models(std::begin(kModels), std::end(kModels));
  if (argc == 5) models = {argv[4]};
  const std::pair<const char*, int> cases[] = {{"branin", 20},    {"branin", 50},     {"branin", 100},
                                               {"hartmann6", 50}, {"hartmann6", 100}, {"hartmann6", 200}};
  for (const auto& c : cases) {
    // The result is dereferenced unchecked, so each name in cases must also be in the table of
    // functionByName().
    const Function& f = *functionByName(c.first);
    const int n = c.second;
    const Eigen::MatrixXd X = latinHypercube(f.d, n, 1000u + unsigned(n));
    // The fixed seeds give all sizes of one function the same test points, which keeps their RMSE
    // values comparable.
    const Eigen::MatrixXd T = uniform(f.d, 2000, 7u);
    const Eigen::MatrixXd P = uniform(f.d, 10000, 11u);
    const std::string stem = work + "/" + f.name + "_" + std::to_string(n);
    writePoints(stem + "_train.txt", X, f);
    writePoints(stem + "_test.txt", T, f);
    writePoints(stem + "_predict.txt", P, f);
    for (const std::string& kind : models) {
      for (int threads : {1, all}) {
        std::vector<double> times;
        std::shared_ptr<SurrogateModelInterface> model;
        for (int r = 0; r < reps; ++r) {
          double elapsed = 0;
          // Each repetition trains a new model from scratch; the last one is kept for the RMSE and
          // the prediction time.
          model = train(f, X, threads, kind, elapsed);
          if (!model) return 1;
          times.push_back(elapsed);
        }
        // Sorting makes the middle entry the median. For an even count it is the upper of the two
        // middle times: 4 repetitions pick the third smallest.
        std::sort(times.begin(), times.end());
        std::printf(
            "{\"model\": \"%s\", \"function\": \"%s\", \"n\": %d, \"threads\": %d, \"train_s\": %.6g, "
            "\"rmse\": %.6g, \"predict_s\": %.6g}\n",
            kind.c_str(), f.name.c_str(), n, threads, times[times.size() / 2], rmse(*model, f, T),
            predictionTime(*model, P));
        // Flushing after each line lets a reader follow a long run as its results arrive.
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
