// A GP trained on 1000 Latin-hypercube points of Borehole (d = 8) through the builder's C
// function, exported as source code, and evaluated by the library at 10^5 uniform random
// points. Writes into the folder: the training sample and the test points (raw doubles,
// borehole_1000_x.f64 and _y.f64, borehole_test_x.f64), the library's values and
// gradients at the test points (library_f.f64, library_dfdx.f64), the C99 header and
// source of the model (model.h, model.c, function "gp") and the saved model (model.bin).
//   export_compare <folder> [repetitions]
// prints one JSON object per line: the training time; per format (0 Octave, 4 C99 source,
// 6 C#) the median export seconds and the text bytes; per library evaluation (point calls
// of QXApproxModelCalcF, QXApproxModelBatchCalc of values and of gradients on one and on
// all threads) the median seconds for all test points.

#include "BenchProblems.h"

#include "anvil/QXApprox.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace bench_approx;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double seconds(const std::function<void()>& run, int reps) {
  std::vector<double> t;
  for (int r = 0; r < reps; ++r) {
    const auto start = std::chrono::steady_clock::now();
    run();
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return median(t);
}

void fail(const char* what, QXErrorDescriptionImpl* error) {
  char text[2048] = "";
  size_t size = sizeof text;
  if (error) QXErrorDescriptionGetMessage(error, text, &size);
  std::fprintf(stderr, "export_compare: %s failed: %s\n", what, text);
  std::exit(1);
}

std::string exported(const QXApproxModelImpl* model, QXApproxExportedFormat format, const char* name) {
  size_t size = 0;
  QXErrorDescriptionImpl* error = nullptr;
  if (!QXApproxModelExportTo(model, format, name, "Borehole GP", nullptr, &size, nullptr, &error))
    fail("export", error);
  std::string text(size, '\0');
  if (!QXApproxModelExportTo(model, format, name, "Borehole GP", &text[0], &size, nullptr, &error))
    fail("export", error);
  text.resize(size);
  return text;
}

void writeText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "export_compare: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <folder> [repetitions]\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const uint64_t n = 1000, testCount = 100000;
  const Problem p = problems()[2];  // Borehole, d = 8
  const uint64_t d = static_cast<uint64_t>(p.d);
  QXWarmUp();
  const std::vector<double> x = design(p, n, "LHS", "15313");
  const std::vector<double> y = writeSample(folder, p, std::to_string(n), x);
  const std::vector<double> test = design(p, testCount, "RandomSeq", "101");
  write(folder + "/" + p.name + "_test_x.f64", test);

  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(nullptr, nullptr);
  QXOptionsManagerImpl* m = nullptr;
  QXApproxBuilderAPIGetOptionsManager(b, &m);
  QXOptionsManagerSetOption(m, "QXApprox/Technique", "GP");
  QXErrorDescriptionImpl* error = nullptr;
  const auto start = std::chrono::steady_clock::now();
  QXApproxModelImpl* model = QXApproxBuilderAPIBuild(b, n, d, 1, x.data(), d, 1, y.data(), 1, 1, nullptr, 0, 0, nullptr,
                                                     0, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, &error);
  const double training = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!model) fail("training", error);
  QXApproxBuilderAPIFree(b);
  std::printf("{\"what\": \"training\", \"n\": %llu, \"d\": %llu, \"seconds\": %.6f}\n",
              static_cast<unsigned long long>(n), static_cast<unsigned long long>(d), training);
  {
    size_t size = 0;
    QXApproxModelSave(model, nullptr, &size, nullptr);
    std::string bytes(size, '\0');
    if (!QXApproxModelSave(model, reinterpret_cast<unsigned char*>(&bytes[0]), &size, &error)) fail("save", error);
    writeText(folder + "/model.bin", bytes);
  }

  const struct {
    QXApproxExportedFormat format;
    const char* name;
  } formats[] = {{QXApproxExportedFormatOctave, "gp"},
                 {QXApproxExportedFormatC99Source, "gp"},
                 {QXApproxExportedFormatCSharpSource, "Bench.Gp"}};
  for (const auto& f : formats) {
    std::string text;
    const double s = seconds([&] { text = exported(model, f.format, f.name); }, reps);
    std::printf("{\"what\": \"export\", \"format\": %d, \"seconds\": %.6f, \"bytes\": %zu}\n",
                static_cast<int>(f.format), s, text.size());
    if (f.format == QXApproxExportedFormatC99Source) writeText(folder + "/model.c", text);
  }
  writeText(folder + "/model.h", exported(model, QXApproxExportedFormatC99Header, "gp"));

  std::vector<double> values(testCount), gradients(testCount * d);
  const double point = seconds(
      [&] {
        for (uint64_t i = 0; i < testCount; ++i) QXApproxModelCalcF(model, &test[i * d], 1, &values[i], 1, nullptr);
      },
      reps);
  std::printf("{\"what\": \"library\", \"call\": \"QXApproxModelCalcF\", \"threads\": 1, \"seconds\": %.6f}\n", point);
  write(folder + "/library_f.f64", values);
  const int all = static_cast<int>(std::thread::hardware_concurrency());
  for (int threads : {1, all}) {
    QXParallelizationSetup* setup = QXApproxSetupParallelization(threads, 0, nullptr);
    const double batch = seconds(
        [&] {
          if (!QXApproxModelBatchCalc(model, "F", testCount, test.data(), d, 1, values.data(), 1, 1, 1, &error))
            fail("batch", error);
        },
        reps);
    const double gradient = seconds(
        [&] {
          if (!QXApproxModelBatchCalc(model, "dF/dX", testCount, test.data(), d, 1, gradients.data(), d, 1, 1, &error))
            fail("batch", error);
        },
        reps);
    QXApproxCleanupParallelization(setup);
    std::printf(
        "{\"what\": \"library\", \"call\": \"QXApproxModelBatchCalc F\", \"threads\": %d, \"seconds\": %.6f}\n"
        "{\"what\": \"library\", \"call\": \"QXApproxModelBatchCalc dF/dX\", \"threads\": %d, \"seconds\": %.6f}\n",
        threads, batch, threads, gradient);
  }
  write(folder + "/library_dfdx.f64", gradients);
  QXApproxModelFree(model, nullptr);
  return 0;
}
