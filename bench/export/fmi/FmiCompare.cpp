// A GP trained on 1000 Latin-hypercube points of Borehole (d = 8) through the builder's C
// function, exported as an FMI 2.0 unit (with derivative outputs) and as C99 source; both
// are compiled with gcc -O2 into shared objects in the folder and evaluated point by
// point at 10^5 uniform random points, beside the library's own point evaluation:
//   fmi_compare <folder> [repetitions]
// prints one JSON object per line with the median seconds for all points and the
// seconds per evaluation of: the unit's fmi2SetReal of the 8 inputs + fmi2GetReal of the
// output, the same with the 8 derivative outputs, fmi2SetReal + fmi2GetDirectionalDerivative
// of the output along a seed; the exported function gpCalc for the values and for the
// values and the gradient; QXApproxModelCalcF and QXApproxModelCalcGrad. It also prints
// how many of the unit's values and derivatives differ from the exported function's (its
// values against both exported calls, values alone and values with the gradient) and the
// largest difference of the unit's values and derivatives to the library's.

#include "BenchProblems.h"

#include "anvil/QXApprox.h"
#include "fmi2FunctionTypes.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>
#include <string>
#include <vector>

using namespace bench_approx;

namespace {

std::string folder;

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

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fmi_compare: %s\n", what.c_str());
  std::exit(1);
}

std::vector<std::string> written;

short keep(const char* name, const char* text) {
  const std::string path = folder + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fputs(text, f) < 0 || std::fclose(f) != 0) return 0;
  written.push_back(path);
  return 1;
}

void* load(const std::string& so, const std::vector<std::string>& sources) {
  std::string command = "gcc -std=c99 -O2 -fPIC -shared -I" FMI_DECLARATIONS " -o " + so;
  for (const std::string& s : sources) command += " " + s;
  if (std::system((command + " -lm").c_str()) != 0) fail("cannot compile " + so);
  void* handle = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) fail(dlerror());
  return handle;
}

template <class F>
F* symbol(void* handle, const char* name) {
  F* f = nullptr;
  *reinterpret_cast<void**>(&f) = dlsym(handle, name);
  if (!f) fail(std::string("missing ") + name);
  return f;
}

void logger(fmi2ComponentEnvironment, fmi2String, fmi2Status, fmi2String, fmi2String, ...) {}

void report(const char* call, double total, uint64_t points) {
  std::printf("{\"what\": \"%s\", \"threads\": 1, \"seconds\": %.6f, \"per_evaluation_us\": %.4f}\n", call, total,
              1e6 * total / static_cast<double>(points));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <folder> [repetitions]\n", argv[0]);
    return 2;
  }
  folder = argv[1];
  const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const uint64_t n = 1000, points = 100000;
  const Problem p = problems()[2];  // Borehole, d = 8
  const uint64_t d = static_cast<uint64_t>(p.d);
  QXWarmUp();
  const std::vector<double> x = design(p, n, "LHS", "15313");
  const std::vector<double> y = responses(p, x);
  const std::vector<double> test = design(p, points, "RandomSeq", "101");

  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(nullptr, nullptr);
  QXOptionsManagerImpl* m = nullptr;
  QXApproxBuilderAPIGetOptionsManager(b, &m);
  QXOptionsManagerSetOption(m, "QXApprox/Technique", "GP");
  QXErrorDescriptionImpl* error = nullptr;
  QXApproxModelImpl* model = QXApproxBuilderAPIBuild(b, n, d, 1, x.data(), d, 1, y.data(), 1, 1, nullptr, 0, 0, nullptr,
                                                     0, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, &error);
  QXApproxBuilderAPIFree(b);
  if (!model) fail("training failed");

  const char* const info =
      "{\"model\":{\"id\":\"m1\",\"guid\":\"{bench}\"},\"input\":[{},{},{},{},{},{},{},{}],\"output\":[{}],"
      "\"der_outputs\":true}";
  if (!QXApproxModelExportFMI20Code(model, info, "fmi2_unit", keep, 0, &error)) fail("FMI export failed");
  const std::vector<std::string> unitSources = written;
  written.clear();
  if (!QXApproxModelExportToMultipleFiles(model, QXApproxExportedFormatC99Source, "c99_model", "gp", nullptr, keep, 0,
                                          nullptr, &error))
    fail("C99 export failed");
  void* unit = load(folder + "/fmi2_unit.so", unitSources);
  void* exported = load(folder + "/c99_model.so", written);

  auto* instantiate = symbol<fmi2InstantiateTYPE>(unit, "m1_fmi2Instantiate");
  auto* exitInitialization = symbol<fmi2ExitInitializationModeTYPE>(unit, "m1_fmi2ExitInitializationMode");
  auto* setReal = symbol<fmi2SetRealTYPE>(unit, "m1_fmi2SetReal");
  auto* getReal = symbol<fmi2GetRealTYPE>(unit, "m1_fmi2GetReal");
  auto* directional = symbol<fmi2GetDirectionalDerivativeTYPE>(unit, "m1_fmi2GetDirectionalDerivative");
  auto* freeInstance = symbol<fmi2FreeInstanceTYPE>(unit, "m1_fmi2FreeInstance");
  using Calc = int(const double*, const int, double*, const int, double*, const int, const int);
  auto* gpCalc = symbol<Calc>(exported, "gpCalc");

  const fmi2CallbackFunctions callbacks = {logger, std::calloc, std::free, nullptr, nullptr};
  fmi2Component c = instantiate("bench", fmi2CoSimulation, "{bench}", "", &callbacks, fmi2False, fmi2False);
  if (!c || exitInitialization(c) != fmi2OK) fail("instantiation failed");
  fmi2ValueReference inputs[8], outputs[9], seedInputs[8];
  for (uint64_t i = 0; i < d; ++i) inputs[i] = seedInputs[i] = static_cast<fmi2ValueReference>(i);
  for (uint64_t i = 0; i <= d; ++i) outputs[i] = static_cast<fmi2ValueReference>(d + i);
  const double seed[8] = {1, 0.5, 0.25, 2, 1, 0.5, 0.25, 2};
  std::vector<double> unitF(points * (d + 1)), dv(points), f(points), fWithGrad(points), grad(points * d),
      libF(points), libGrad(points * d);

  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"fmi2SetReal + fmi2GetReal (values)",
       [&] {
         for (uint64_t k = 0; k < points; ++k) {
           setReal(c, inputs, d, &test[k * d]);
           getReal(c, outputs, 1, &unitF[k * (d + 1)]);
         }
       }},
      {"fmi2SetReal + fmi2GetReal (values and der outputs)",
       [&] {
         for (uint64_t k = 0; k < points; ++k) {
           setReal(c, inputs, d, &test[k * d]);
           getReal(c, outputs, d + 1, &unitF[k * (d + 1)]);
         }
       }},
      {"fmi2SetReal + fmi2GetDirectionalDerivative",
       [&] {
         for (uint64_t k = 0; k < points; ++k) {
           setReal(c, inputs, d, &test[k * d]);
           directional(c, outputs, 1, seedInputs, d, seed, &dv[k]);
         }
       }},
      {"exported gpCalc (values)",
       [&] {
         for (uint64_t k = 0; k < points; ++k) gpCalc(&test[k * d], 1, &f[k], 1, nullptr, 0, 0);
       }},
      {"exported gpCalc (values and gradient)",
       [&] {
         for (uint64_t k = 0; k < points; ++k) gpCalc(&test[k * d], 1, &fWithGrad[k], 1, &grad[k * d], 1, 1);
       }},
      {"QXApproxModelCalcF",
       [&] {
         for (uint64_t k = 0; k < points; ++k) QXApproxModelCalcF(model, &test[k * d], 1, &libF[k], 1, nullptr);
       }},
      {"QXApproxModelCalcGrad",
       [&] {
         for (uint64_t k = 0; k < points; ++k)
           QXApproxModelCalcGrad(model, &test[k * d], 1, &libGrad[k * d], d, QX_APPROX_GRAD_F_MAJOR, nullptr);
       }},
  };
  // The cases in turn, repetition by repetition, so that a change of the machine's load
  // falls on all of them alike.
  std::vector<std::vector<double>> times(cases.size());
  for (int r = 0; r < reps; ++r)
    for (std::size_t i = 0; i < cases.size(); ++i) times[i].push_back(seconds(cases[i].second, 1));
  for (std::size_t i = 0; i < cases.size(); ++i) report(cases[i].first, median(times[i]), points);

  // The unit embeds the exported function: the same numbers to the last bit, its values
  // equal to the exported values asked alone and asked with the gradient.
  uint64_t unequal = 0, unequalValuesAlone = 0;
  for (uint64_t k = 0; k < points; ++k) {
    unequal += unitF[k * (d + 1)] != fWithGrad[k];
    unequalValuesAlone += unitF[k * (d + 1)] != f[k];
    for (uint64_t i = 0; i < d; ++i) unequal += unitF[k * (d + 1) + 1 + i] != grad[k * d + i];
  }
  std::printf("{\"what\": \"unit values and derivatives unequal to the exported function's\", \"count\": %llu}\n",
              static_cast<unsigned long long>(unequal));
  std::printf("{\"what\": \"unit values unequal to the exported function's values alone\", \"count\": %llu}\n",
              static_cast<unsigned long long>(unequalValuesAlone));
  // Largest difference over the largest magnitude, per quantity.
  double dValue = 0, value = 0, dDerivative = 0, derivative = 0, dDirectional = 0, directionalSize = 0;
  for (uint64_t k = 0; k < points; ++k) {
    double want = 0;
    dValue = std::max(dValue, std::fabs(unitF[k * (d + 1)] - libF[k]));
    value = std::max(value, std::fabs(libF[k]));
    for (uint64_t i = 0; i < d; ++i) {
      const double g = libGrad[k * d + i];
      dDerivative = std::max(dDerivative, std::fabs(unitF[k * (d + 1) + 1 + i] - g));
      derivative = std::max(derivative, std::fabs(g));
      want += seed[i] * g;
    }
    dDirectional = std::max(dDirectional, std::fabs(dv[k] - want));
    directionalSize = std::max(directionalSize, std::fabs(want));
  }
  std::printf(
      "{\"what\": \"largest difference to the library over the largest magnitude\", \"values\": %.3g, "
      "\"derivatives\": %.3g, \"directional\": %.3g}\n",
      dValue / value, dDerivative / derivative, dDirectional / directionalSize);
  freeInstance(c);
  dlclose(unit);
  dlclose(exported);
  QXApproxModelFree(model, nullptr);
  return 0;
}
