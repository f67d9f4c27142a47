// A componentwise composition of four Gaussian-process models (Hartmann-6 variants, d = 6,
// n = 500 Latin-hypercube points, each model trained by QXApproxBuilderAPIBuild on one
// output) evaluated by QXApproxModelBatchCalc on 10^5 random points, beside the four models
// evaluated one after another on the same points, on one thread and on all; and the time
// of QXApproxModelUnsafeRestrictValidityDomain with the 500 training points valid and 10^3
// restricted points, with the evaluation time it adds. The points and the four responses
// are written to a folder so that scikit-learn's GaussianProcessRegressor can be fitted and
// timed on the same data (scripts/bench-composer-peers.sh).
//   approx_composer_compare <folder> [repetitions]
// prints one JSON object per line;
//   approx_composer_compare <folder> save
// writes the data and the models (composed, restricted, parts 0..3) to the folder, and
//   approx_composer_compare <folder> eval composed|separate|restricted <threads>
// loads them and evaluates the test points once, so that whole commands can be timed.

#include "BenchProblems.h"

#include "anvil/QXApprox.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace bench_approx;

namespace {

const uint64_t kTrain = 500, kTest = 100000, kRestricted = 1000, kParts = 4;

// Output k of the benchmark: Hartmann-6 scaled and tilted along input k.
double response(int k, const double* x) { return hartmann6(x) * (1.0 + 0.25 * k) + k * x[k]; }

QXApproxModelImpl* train(const std::vector<double>& x, const std::vector<double>& y) {
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(nullptr, nullptr);
  QXOptionsManagerImpl* m = nullptr;
  QXApproxBuilderAPIGetOptionsManager(b, &m);
  QXOptionsManagerSetOption(m, "QXApprox/Technique", "GP");
  QXErrorDescriptionImpl* error = nullptr;
  QXApproxModelImpl* model = QXApproxBuilderAPIBuild(b, kTrain, 6, 1, x.data(), 6, 1, y.data(), 1, 1, nullptr, 0, 0,
                                                     nullptr, 0, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, &error);
  QXApproxBuilderAPIFree(b);
  if (!model) {
    std::fprintf(stderr, "training failed\n");
    std::exit(1);
  }
  return model;
}

template <class F>
double medianSeconds(int reps, F&& work) {
  std::vector<double> times;
  for (int r = 0; r < reps; ++r) {
    const auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void batch(const QXApproxModelImpl* model, const std::vector<double>& test, double* out, size_t ld) {
  if (!QXApproxModelBatchCalc(model, "F", kTest, test.data(), 6, 1, out, ld, 1, 0, nullptr)) {
    std::fprintf(stderr, "evaluation failed\n");
    std::exit(1);
  }
}

void saveModel(const QXApproxModelImpl* model, const std::string& path) {
  size_t size = 0;
  QXApproxModelSave(model, nullptr, &size, nullptr);
  std::vector<unsigned char> bytes(size);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || QXApproxModelSave(model, bytes.data(), &size, nullptr) != 1 ||
      std::fwrite(bytes.data(), 1, size, f) != size) {
    std::fprintf(stderr, "cannot save %s\n", path.c_str());
    std::exit(1);
  }
  std::fclose(f);
}

QXApproxModelImpl* loadModel(const std::string& path) {
  std::vector<unsigned char> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f) {
    unsigned char buffer[1 << 16];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
  }
  QXModelLoaderImpl* loader = QXApproxModelLoaderNew();
  QXApproxModelImpl* model = QXApproxModelLoaderLoad(loader, bytes.data(), bytes.size());
  QXApproxModelLoaderFree(loader);
  if (!model) {
    std::fprintf(stderr, "cannot load %s\n", path.c_str());
    std::exit(1);
  }
  return model;
}

// One evaluation of the saved models named by what, on threads threads (0: all).
int evalSaved(const std::string& folder, const std::string& what, int threads) {
  QXParallelizationSetup* setup = QXApproxSetupParallelization(threads, 0, nullptr);
  const std::vector<double> test = read(folder + "/composer_test_x.f64");
  std::vector<double> out(kTest * kParts);
  if (what == "separate") {
    for (uint64_t k = 0; k < kParts; ++k) {
      QXApproxModelImpl* m = loadModel(folder + "/part" + std::to_string(k) + ".model");
      batch(m, test, out.data() + k, kParts);
      QXApproxModelFree(m, nullptr);
    }
  } else if (what == "composed" || what == "restricted") {
    QXApproxModelImpl* m = loadModel(folder + "/" + what + ".model");
    batch(m, test, out.data(), kParts);
    QXApproxModelFree(m, nullptr);
  } else {
    std::fprintf(stderr, "unknown evaluation %s\n", what.c_str());
    return 2;
  }
  QXApproxCleanupParallelization(setup);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <folder> [repetitions]\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const std::string mode = argc > 2 ? argv[2] : "";
  if (mode == "eval") return argc > 4 ? evalSaved(folder, argv[3], std::atoi(argv[4])) : 2;
  const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const Problem p = problems()[1];
  QXWarmUp();
  const std::vector<double> x = design(p, kTrain, "LHS", "15313");
  const std::vector<double> test = design(p, kTest, "RandomSeq", "101");
  const std::vector<double> restricted = design(p, kRestricted, "RandomSeq", "202");
  std::vector<double> ys(kTrain * kParts);
  std::vector<QXApproxModelImpl*> parts;
  for (uint64_t k = 0; k < kParts; ++k) {
    std::vector<double> y(kTrain);
    for (uint64_t i = 0; i < kTrain; ++i) ys[i * kParts + k] = y[i] = response(static_cast<int>(k), &x[i * 6]);
    parts.push_back(train(x, y));
  }
  write(folder + "/composer_x.f64", x);
  write(folder + "/composer_y.f64", ys);
  write(folder + "/composer_test_x.f64", test);

  ApproximationModelComposerImpl* composer = QXApproxCreateComponentwiseModelComposer(6, nullptr, 0);
  for (QXApproxModelImpl* m : parts) QXApproxComposerAppendModel(composer, m);
  QXApproxModelImpl* composed = QXApproxComposerFlush(composer);
  QXApproxModelImpl* narrowed = QXApproxModelModify(composed, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (!composed || !narrowed) {
    std::fprintf(stderr, "composition failed\n");
    return 1;
  }
  const uint64_t strides[2] = {48, 8};
  const double restrictSeconds = medianSeconds(1, [&] {
    QXApproxModelUnsafeRestrictValidityDomain(narrowed, 0, kTrain, x.data(), strides, kRestricted, restricted.data(),
                                              strides, nullptr);
  });

  if (mode == "save") {
    saveModel(composed, folder + "/composed.model");
    saveModel(narrowed, folder + "/restricted.model");
    for (uint64_t k = 0; k < kParts; ++k) saveModel(parts[k], folder + "/part" + std::to_string(k) + ".model");
    return 0;
  }

  std::vector<double> out(kTest * kParts);
  for (const int threads : {1, 0}) {
    QXParallelizationSetup* setup = QXApproxSetupParallelization(threads, 0, nullptr);
    const double joined = medianSeconds(reps, [&] { batch(composed, test, out.data(), kParts); });
    const double separate = medianSeconds(reps, [&] {
      for (uint64_t k = 0; k < kParts; ++k) batch(parts[k], test, out.data() + k, kParts);
    });
    const double restrictedEval = medianSeconds(reps, [&] { batch(narrowed, test, out.data(), kParts); });
    std::printf(
        "{\"threads\": %d, \"composed_seconds\": %.6f, \"separate_seconds\": %.6f, \"overhead\": %.4f, "
        "\"restricted_seconds\": %.6f, \"restriction_overhead\": %.4f, \"restrict_call_seconds\": %.6f}\n",
        threads, joined, separate, joined / separate - 1.0, restrictedEval, restrictedEval / joined - 1.0,
        restrictSeconds);
    QXApproxCleanupParallelization(setup);
  }
  QXApproxModelFree(narrowed, nullptr);
  QXApproxModelFree(composed, nullptr);
  QXApproxFreeModelComposer(composer);
  for (QXApproxModelImpl* m : parts) QXApproxModelFree(m, nullptr);
  return 0;
}
