// Tensor training through QXApproxBuilderAPIBuild on full grids ("TA") and on the same
// grids with 30 % of their nodes removed by a fixed seed ("iTA"): Branin over a 50 x 50
// grid, Ishigami over 20^3 and a smooth 4-D function over 12^4, with 10^4 uniform random
// test points, written to a folder so that the peers fit the same points
// (scripts/bench-ta-peers.sh).
//   ta_training_compare prepare <folder>
//     writes <case>_x.f64, <case>_y.f64, <case>_test_x.f64 and <case>_test_y.f64 for the
//     cases branin, ishigami, smooth4 and their incomplete variants (suffix _holes);
//   ta_training_compare fit <folder> <case> <threads> [repetitions] [Name=Value | log]...
//     trains (TA for a full grid, iTA with holes; threads 1 or 0 for all) and prints one
//     JSON line: the median build seconds over the repetitions and the test RMSE. Each
//     Name=Value after the repetitions sets one more builder option; "log" writes the
//     builder's log to the standard error.

#include "anvil/QXApprox.h"
#include "anvil/QXOptionsManager.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Writes training grids and test points for three analytic functions, then trains models on them
// and reports build time and test error. Preparation must run first, because fitting reads its
// data only from the folder. The case table ties both steps together: it supplies the box, grid
// and function for writing, and the input dimension for reading. A name ending in the holes suffix
// picks the thinned grid and the other training technique. Only the build call is timed, while the
// error is computed afterwards from single-point predictions.
const double kPi = 3.14159265358979323846;

// Every axis has the same number of levels. The bounds have room for four inputs, but only the
// first d entries are read, so shorter cases fill the rest with zeros.
struct Case {
  const char* name;
  int d;
  int levels;
  double lo[4], hi[4];
  double (*f)(const double*);
};

// A handy check: at (pi, 2.275) the squared term vanishes, since 2.275 - 1.275 + 5 - 6 = 0, and
// the value is 10 / (8 pi), about 0.398.
double branin(const double* x) {
  const double a = x[1] - 5.1 / (4 * kPi * kPi) * x[0] * x[0] + 5 / kPi * x[0] - 6;
  return a * a + 10 * (1 - 1 / (8 * kPi)) * std::cos(x[0]) + 10;
}
double ishigami(const double* x) {
  const double s = std::sin(x[1]);
  return std::sin(x[0]) + 7 * s * s + 0.1 * std::pow(x[2], 4) * std::sin(x[0]);
}
// The products tie x1 to x2 and x0 to x3, so the function isn't a plain sum of one-input terms.
double smooth4(const double* x) {
  return std::sin(2 * x[0]) + std::cos(3 * x[1]) * x[2] + 0.5 * std::exp(x[3]) + x[0] * x[3];
}

const Case kCases[] = {
    {"branin", 2, 50, {-5, 0, 0, 0}, {10, 15, 0, 0}, branin},
    {"ishigami", 3, 20, {-kPi, -kPi, -kPi, 0}, {kPi, kPi, kPi, 0}, ishigami},
    {"smooth4", 4, 12, {0, 0, 0, 0}, {1, 1, 1, 1}, smooth4},
};

void write(const std::string& path, const std::vector<double>& v) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(double)));
}

std::vector<double> read(const std::string& path) {
  // Opened at the end so that tellg gives the size in bytes; the seek back to 0 has to come before
  // the read.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const auto size = static_cast<std::size_t>(in.tellg());
  std::vector<double> v(size / sizeof(double));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(size));
  return v;
}

int prepare(const std::string& folder) {
  for (const Case& c : kCases) {
    int64_t n = 1;
    // The full grids have 50^2 = 2500, 20^3 = 8000 and 12^4 = 20736 nodes.
    for (int a = 0; a < c.d; ++a) n *= c.levels;
    std::vector<double> x(static_cast<std::size_t>(n * c.d)), y(static_cast<std::size_t>(n));
    for (int64_t g = 0; g < n; ++g) {
      int64_t rest = g;
      for (int a = 0; a < c.d; ++a) {
        // Takes the digits of g in base levels, first axis fastest, and divides by levels - 1 so
        // that both bounds are nodes. For branin, g = 53 gives digits 3 and 1, hence x0 = -5 +
        // 3/49 * 15, about -4.08, and x1 = 15/49, about 0.31.
        const double t = static_cast<double>(rest % c.levels) / (c.levels - 1);
        x[static_cast<std::size_t>(g * c.d + a)] = c.lo[a] + t * (c.hi[a] - c.lo[a]);
        rest /= c.levels;
      }
      y[static_cast<std::size_t>(g)] = c.f(&x[static_cast<std::size_t>(g * c.d)]);
    }
    const std::string stem = folder + "/" + c.name;
    write(stem + "_x.f64", x);
    write(stem + "_y.f64", y);
    // 30 % of the nodes removed by a fixed seed.
    std::vector<int64_t> order(static_cast<std::size_t>(n));
    // Shuffling the node numbers and dropping the first three tenths removes distinct nodes and an
    // exact count: 750 of 2500 for branin. The division rounds down, so smooth4 loses 6220 of
    // 20736.
    for (int64_t g = 0; g < n; ++g) order[static_cast<std::size_t>(g)] = g;
    std::mt19937 generator(20261228u);
    std::shuffle(order.begin(), order.end(), generator);
    std::vector<int64_t> kept(order.begin() + static_cast<std::ptrdiff_t>(n * 3 / 10), order.end());
    // Sorting brings the surviving nodes back into grid order, as in the full file.
    std::sort(kept.begin(), kept.end());
    std::vector<double> hx, hy;
    for (const int64_t g : kept) {
      for (int a = 0; a < c.d; ++a) hx.push_back(x[static_cast<std::size_t>(g * c.d + a)]);
      hy.push_back(y[static_cast<std::size_t>(g)]);
    }
    write(stem + "_holes_x.f64", hx);
    write(stem + "_holes_y.f64", hy);
    std::vector<double> tx(static_cast<std::size_t>(10000 * c.d)), ty(10000);
    // A generator of its own, so the test points don't depend on how many numbers the shuffle
    // used.
    std::mt19937 test(7u);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int i = 0; i < 10000; ++i) {
      for (int a = 0; a < c.d; ++a) tx[static_cast<std::size_t>(i * c.d + a)] = c.lo[a] + u(test) * (c.hi[a] - c.lo[a]);
      ty[static_cast<std::size_t>(i)] = c.f(&tx[static_cast<std::size_t>(i * c.d)]);
    }
    write(stem + "_test_x.f64", tx);
    write(stem + "_test_y.f64", ty);
    // The same test set is stored again under the suffixed name, because fit forms every path from
    // the full case name. The errors with and without holes are therefore measured at the same
    // points.
    write(stem + "_holes_test_x.f64", tx);
    write(stem + "_holes_test_y.f64", ty);
  }
  return 0;
}

// Goes to the standard error so that the standard output carries just the JSON line.
void printLog(int level, const char* message, void*) { std::fprintf(stderr, "[%d] %s\n", level, message); }

int fit(const std::string& folder, const std::string& name, const char* threads, int reps,
        const std::vector<std::string>& extra) {
  // The length test keeps the compare position valid and the base name non-empty. For
  // branin_holes, 12 characters, the suffix starts at 6 and the base is branin.
  const bool holes = name.size() > 6 && name.compare(name.size() - 6, 6, "_holes") == 0;
  const std::string base = holes ? name.substr(0, name.size() - 6) : name;
  const Case* c = nullptr;
  for (const Case& k : kCases)
    if (base == k.name) c = &k;
  if (!c) {
    std::fprintf(stderr, "unknown case %s\n", name.c_str());
    return 2;
  }
  // Uses the name with its suffix; the base served only to find the table entry.
  const std::string stem = folder + "/" + name;
  const std::vector<double> x = read(stem + "_x.f64"), y = read(stem + "_y.f64");
  const std::vector<double> tx = read(stem + "_test_x.f64"), ty = read(stem + "_test_y.f64");
  const uint64_t n = y.size(), d = static_cast<uint64_t>(c->d);
  std::vector<double> times;
  double rmse = 0;
  // Called before the loop, so its cost is in none of the measured times.
  QXWarmUp();
  for (int r = 0; r < reps; ++r) {
    // A new builder for each repetition, so no options or state pass from one build to the next.
    QXApproxBuilderAPI* b = QXApproxBuilderAPINew(nullptr, nullptr);
    QXOptionsManagerImpl* m = nullptr;
    QXApproxBuilderAPIGetOptionsManager(b, &m);
    QXOptionsManagerSetOption(m, "QXApprox/Technique", holes ? "iTA" : "TA");
    QXOptionsManagerSetOption(m, "QXApprox/MaxParallel", threads);
    for (const std::string& e : extra) {
      if (e == "log") {
        QXApproxBuilderAPISetLogger(b, printLog, nullptr);
        continue;
      }
      // The log word is handled above because it has no equals sign. Splitting at the first one
      // lets a value contain more of them. These options are set after the technique and the
      // thread limit.
      const std::size_t eq = e.find('=');
      if (eq == std::string::npos || !QXOptionsManagerSetOption(m, e.substr(0, eq).c_str(), e.substr(eq + 1).c_str())) {
        std::fprintf(stderr, "%s: option %s not set\n", name.c_str(), e.c_str());
        QXApproxBuilderAPIFree(b);
        return 2;
      }
    }
    QXErrorDescriptionImpl* error = nullptr;
    // The clock starts once all options are set and stops right after the build.
    const auto start = std::chrono::steady_clock::now();
    QXApproxModelImpl* model = QXApproxBuilderAPIBuild(b, n, d, 1, x.data(), d, 1, y.data(), 1, 1, nullptr, 0, 0,
                                                       nullptr, 0, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, &error);
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!model) {
      char text[1024];
      // Starts as the buffer's capacity and is passed by pointer along with it.
      size_t size = sizeof(text);
      QXErrorDescriptionGetMessage(error, text, &size);
      std::fprintf(stderr, "%s: %s\n", name.c_str(), text);
      return 1;
    }
    double sse = 0;
    // Test points lie d doubles apart, so point i starts at i * d; each is predicted by a call of
    // its own.
    for (std::size_t i = 0; i < ty.size(); ++i) {
      double f = 0;
      QXApproxModelCalcF(model, &tx[i * d], 1, &f, 1, nullptr);
      sse += (f - ty[i]) * (f - ty[i]);
    }
    // Overwritten in each repetition: the printed error belongs to the last model, while the
    // printed seconds are the median over all.
    rmse = std::sqrt(sse / static_cast<double>(ty.size()));
    QXApproxModelFree(model, nullptr);
    QXApproxBuilderAPIFree(b);
  }
  std::sort(times.begin(), times.end());
  // The median needs at least one repetition. A thread argument of 1 is reported as one and 0 as
  // all.
  std::printf("{\"case\": \"%s\", \"threads\": \"%s\", \"seconds\": %.6g, \"rmse\": %.6g}\n", name.c_str(),
              threads[0] == '1' ? "one" : "all", times[times.size() / 2], rmse);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "prepare") == 0) return prepare(argv[2]);
  // Without a repetition count one build is run. The min keeps the range of extra options valid:
  // with 5 arguments both ends are argv + 5 and the list is empty, with 8 it holds argv[6] and
  // argv[7].
  if (argc >= 5 && std::strcmp(argv[1], "fit") == 0)
    return fit(argv[2], argv[3], argv[4], argc > 5 ? std::atoi(argv[5]) : 1,
               std::vector<std::string>(argv + std::min(argc, 6), argv + argc));
  std::fprintf(stderr,
               "usage: %s prepare <folder> | fit <folder> <case> <threads> [repetitions] [Name=Value | log]...\n",
               argv[0]);
  return 2;
}
