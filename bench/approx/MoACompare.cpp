// A mixture of approximators on Hartmann-6 assembled through the mixture builder's C
// functions: 4000 Latin-hypercube points of the library's DoE, clusters a peer found on the
// normalised inputs (their means, covariances, weights and the assignment of the points),
// a quadratic response surface per cluster trained by QXApproxBuilderAPIBuild on its
// points, and QXApproxModelBatchCalc at 10^5 uniform random points
// (scripts/bench-moa-peers.sh).
//   approx_moa_compare prepare <folder>
//     writes hartmann6_moa_x.f64, _y.f64 (training) and hartmann6_moa_test_x.f64;
//   approx_moa_compare evaluate <folder> <threads: 1 or 0> [repetitions]
//     reads the clusters (moa_normalization.f64: means then deviations of the inputs;
//     moa_means.f64, moa_covariances.f64, moa_weights.f64, moa_labels.f64), assembles the
//     mixture, evaluates the test points, writes hartmann6_moa_ours.f64 and prints one
//     JSON line: the median seconds of assembly and of the batch evaluation.

#include "BenchProblems.h"

#include "anvil/QXApprox.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace bench_approx;

namespace {

// The training size is a precondition of evaluate as well: it refuses a folder whose labels or
// inputs do not hold exactly kPoints points, so changing it means running prepare and the peer's
// clustering again.
constexpr uint64_t kPoints = 4000, kTest = 100000;
constexpr int kD = 6;

// Trains the surface of one cluster with the options fixed below, so the clusters differ only in
// their points. The number of points comes from y, and x must hold kD values for each of them, row
// after row. The caller owns the returned model and frees it.
QXApproxModelImpl* quadratic(const std::vector<double>& x, const std::vector<double>& y, int threads) {
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(nullptr, nullptr);
  QXOptionsManagerImpl* m = nullptr;
  QXApproxBuilderAPIGetOptionsManager(b, &m);
  QXOptionsManagerSetOption(m, "QXApprox/Technique", "RSM");
  QXOptionsManagerSetOption(m, "QXApprox/RSMType", "Quadratic");
  QXOptionsManagerSetOption(m, "QXApprox/RSMFeatureSelection", "LS");
  // The option value "0" goes with threads = 0, the same convention as the command line: all
  // threads.
  QXOptionsManagerSetOption(m, "QXApprox/MaxParallel", threads == 1 ? "1" : "0");
  QXErrorDescriptionImpl* error = nullptr;
  QXApproxModelImpl* model = QXApproxBuilderAPIBuild(b, y.size(), kD, 1, x.data(), kD, 1, y.data(), 1, 1, nullptr, 0, 0,
                                                     nullptr, 0, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, &error);
  // A cluster without a surface leaves the mixture incomplete, so a failed training ends the whole
  // process instead of returning a null model to evaluate.
  if (!model) {
    char text[1024];
    size_t size = sizeof(text);
    QXErrorDescriptionGetMessage(error, text, &size);
    std::fprintf(stderr, "local surface: %s\n", text);
    std::exit(1);
  }
  // The model stays in use after its builder is gone; evaluate puts it into a mixture in each
  // repetition.
  QXApproxBuilderAPIFree(b);
  return model;
}

int evaluate(const std::string& folder, int threads, int reps) {
  const std::vector<double> x = readDoubles(folder + "/hartmann6_moa_x.f64");
  const std::vector<double> y = readDoubles(folder + "/hartmann6_moa_y.f64");
  const std::vector<double> tx = readDoubles(folder + "/hartmann6_moa_test_x.f64");
  const std::vector<double> normalization = readDoubles(folder + "/moa_normalization.f64");
  const std::vector<double> means = readDoubles(folder + "/moa_means.f64");
  const std::vector<double> covariances = readDoubles(folder + "/moa_covariances.f64");
  const std::vector<double> weights = readDoubles(folder + "/moa_weights.f64");
  const std::vector<double> labels = readDoubles(folder + "/moa_labels.f64");
  // The number of clusters is taken from the weights file, and the sizes of the other cluster
  // files are checked against it.
  const std::size_t K = weights.size(), count = tx.size() / kD;
  // For K = 4 clusters the means must hold 24 numbers, the covariances 144 and the normalisation
  // 12; the offsets into these arrays below rely on it.
  if (x.size() != kPoints * kD || labels.size() != kPoints || means.size() != K * kD ||
      covariances.size() != K * kD * kD || normalization.size() != 2 * kD) {
    std::fprintf(stderr, "the data files do not fit\n");
    return 1;
  }
  QXParallelizationSetup* setup = QXApproxSetupParallelization(threads, 0, nullptr);
  // Runs ahead of all timing, so that its cost does not fall on the first repetition.
  QXWarmUp();
  // The local surfaces are trained once, outside the timed part: the assembly time covers putting
  // finished models together, not fitting them.
  std::vector<QXApproxModelImpl*> locals;
  for (std::size_t k = 0; k < K; ++k) {
    std::vector<double> kx, ky;
    // Labels are stored as doubles and cast back to a cluster index. Inputs and outputs are
    // appended in the same pass, so row i of kx keeps its value at ky[i].
    for (uint64_t p = 0; p < kPoints; ++p)
      if (static_cast<std::size_t>(labels[p]) == k) {
        kx.insert(kx.end(), x.begin() + static_cast<std::ptrdiff_t>(p * kD),
                  x.begin() + static_cast<std::ptrdiff_t>((p + 1) * kD));
        ky.push_back(y[p]);
      }
    locals.push_back(quadratic(kx, ky, threads));
  }
  std::vector<double> assemblies, evaluations, values(count);
  for (int r = 0; r < reps; ++r) {
    auto start = std::chrono::steady_clock::now();
    // The mixture is built anew in each repetition from the same local models, which is what gives
    // several assembly times to take a median of.
    QXApproxMixtureOfApproximatorsBuilderImpl* b = QXApproxMixtureOfApproximatorsCreateBuilder(0, K, kD, 1, nullptr);
    // The deviations start kD numbers after the means in the same array, at index 6.
    QXApproxMixtureOfApproximatorsSetInputProperties(b, kD, normalization.data(), 1, kD, normalization.data() + kD, 1);
    for (std::size_t k = 0; k < K; ++k) {
      QXApproxMixtureOfApproximatorsSetApproximator(b, k, locals[k]);
      // Cluster k starts at k * 6 in the means and at k * 36 in the covariances: for k = 2 these
      // are 12 and 72.
      QXApproxMixtureOfApproximatorsSetMean(b, k, means.data() + k * kD, 1);
      QXApproxMixtureOfApproximatorsSetCovariance(b, k, covariances.data() + k * kD * kD, kD, 0);
      QXApproxMixtureOfApproximatorsSetWeight(b, k, weights[k]);
    }
    QXApproxModelImpl* model = QXApproxMixtureOfApproximatorsCreate(b, nullptr);
    if (!model) {
      char text[1024];
      size_t size = sizeof(text);
      // The message is read from the builder, so the builder has to be alive here.
      QXApproxMixtureOfApproximatorsGetLastError(b, text, &size);
      std::fprintf(stderr, "mixture: %s\n", text);
      return 1;
    }
    // The clock is read before the builder is freed, so the assembly time leaves the release out.
    assemblies.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    QXApproxMixtureOfApproximatorsFreeBuilder(b);
    start = std::chrono::steady_clock::now();
    // Each repetition overwrites the same values; the file written at the end holds those of the
    // last one.
    QXApproxModelBatchCalc(model, "F", count, tx.data(), kD, 1, values.data(), 1, 1, 1, nullptr);
    evaluations.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    QXApproxModelFree(model, nullptr);
  }
  // The locals are shared by the mixtures of all repetitions, so they are released only after the
  // last mixture is freed.
  for (QXApproxModelImpl* l : locals) QXApproxModelFree(l, nullptr);
  QXApproxCleanupParallelization(setup);
  write(folder + "/hartmann6_moa_ours.f64", values);
  std::sort(assemblies.begin(), assemblies.end());
  std::sort(evaluations.begin(), evaluations.end());
  // With the times sorted, the element at size / 2 is the median: index 2 of 5 repetitions. For an
  // even number it is the upper of the two middle ones, index 2 of 4.
  std::printf("{\"threads\": \"%s\", \"points\": %llu, \"assembly\": %.6g, \"evaluation\": %.6g}\n",
              threads == 1 ? "one" : "all", static_cast<unsigned long long>(count), assemblies[assemblies.size() / 2],
              evaluations[evaluations.size() / 2]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<Problem> all = problems();
  const Problem* h = findProblem(all, "hartmann6");
  if (argc >= 3 && std::strcmp(argv[1], "prepare") == 0 && h) {
    // The seeds are fixed, so that a repeated prepare asks for the same designs. The test points
    // get a file of inputs only, as the comparison is between predictions.
    writeSample(argv[2], *h, "moa", design(*h, kPoints, "LHS", "15313"));
    write(std::string(argv[2]) + "/hartmann6_moa_test_x.f64", design(*h, kTest, "RandomSeq", "101"));
    return 0;
  }
  if (argc >= 4 && std::strcmp(argv[1], "evaluate") == 0)
    return evaluate(argv[2], std::atoi(argv[3]), argc > 4 ? std::atoi(argv[4]) : 5);
  std::fprintf(stderr,
               "usage: %s prepare <folder>\n"
               "       %s evaluate <folder> <threads: 1 or 0> [repetitions]\n",
               argv[0], argv[0]);
  return 2;
}
