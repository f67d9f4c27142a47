// What the kernels' hash programs share: the hash of the exact bits of doubles, and the
// run of every case on each worker count given on the command line (default 1 4 15), one
// line per case, failing when a case differs between worker counts.
#pragma once

#include "linalg/Kernels.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qv {
namespace k4core {
namespace linalg {
namespace hashing {

constexpr uint64_t kStart = 1469598103934665603ull;

// FNV-1a over the bytes of rows x cols doubles, rows ld apart, columns inc apart.
inline uint64_t hashOf(const double* p, int64_t rows, int64_t cols, int64_t ld, int64_t inc, uint64_t h = kStart) {
  for (int64_t i = 0; i < rows; ++i)
    for (int64_t j = 0; j < cols; ++j) {
      uint64_t bits;
      std::memcpy(&bits, p + i * ld + j * inc, sizeof bits);
      for (int b = 0; b < 8; ++b) h = (h ^ ((bits >> (8 * b)) & 0xff)) * 1099511628211ull;
    }
  return h;
}

using Results = std::vector<std::pair<std::string, uint64_t>>;

inline int runOnWorkerCounts(const char* tool, int argc, char** argv, const std::function<void(Results&)>& cases) {
  std::vector<int> workers;
  for (int i = 1; i < argc; ++i) workers.push_back(std::atoi(argv[i]));
  if (workers.empty()) workers = {1, 4, 15};
  std::map<std::string, uint64_t> first;
  int mismatches = 0;
  for (int w : workers) {
    details::setThreadsNumber(w);
    Results r;
    cases(r);
    for (const auto& [name, h] : r) {
      std::printf("%s %016llx\n", name.c_str(), static_cast<unsigned long long>(h));
      const auto it = first.emplace(name, h).first;
      if (it->second != h) {
        std::fprintf(stderr, "%s: %s differs on %d workers\n", tool, name.c_str(), w);
        ++mismatches;
      }
    }
  }
  details::setThreadsNumber(0);
  return mismatches ? 1 : 0;
}

}  // namespace hashing
}  // namespace linalg
}  // namespace k4core
}  // namespace qv
