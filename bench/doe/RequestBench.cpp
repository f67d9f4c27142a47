// The fixed cost of one design request through the C interface: a Latin hypercube of 2
// points in 1 variable (QXDoEGeneratorAPIBatch, then reading and releasing the sample),
// timed request by request, and a run of requests while a second thread keeps replacing
// the generator's watcher between them.
//   doe_request_bench [requests] [watcher-run requests]
// Prints "requests <n> median_us <m> p90_us <p>" and "watcher_run <n> total_s <t>
// replaced <k>". scripts/bench-doe.sh runs it on one thread and on all of them.

#include "anvil/QXDoE.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const double kLower[1] = {0.0};
const double kUpper[1] = {1.0};
const QXDoEBounds kBox = {kLower, 1, kUpper, 1};

short goOn(void*) { return 1; }

// One request of 2 points; false when it failed.
bool request(QXDoEGeneratorAPI* generator, double* points) {
  QXErrorDescriptionImpl* error = nullptr;
  QXDoESampleAPI* sample = QXDoEGeneratorAPIBatch(generator, 2, 1, &kBox, 0, nullptr, 0, 0, 0, nullptr, 0, 0, &error);
  if (!sample) {
    QXErrorDescriptionFree(error);
    return false;
  }
  uint64_t count = 2;
  const bool read = QXDoESampleRead(sample, 0, &count, points, 1, 1, nullptr) != 0 && count == 2;
  QXDoESampleRelease(sample);
  return read;
}

}  // namespace

int main(int argc, char** argv) {
  const long requests = argc > 1 ? std::atol(argv[1]) : 10000;
  const long watcherRequests = argc > 2 ? std::atol(argv[2]) : 20000;
  QXDoEGeneratorAPI* generator = QXDoEGeneratorAPINew(nullptr, nullptr);
  if (!generator) return 1;
  double points[2];
  double checksum = 0;
  for (int i = 0; i < 100; ++i) {
    if (!request(generator, points)) {
      std::fprintf(stderr, "request failed\n");
      return 1;
    }
  }

  std::vector<double> micros(static_cast<size_t>(requests));
  for (long i = 0; i < requests; ++i) {
    const auto t0 = Clock::now();
    const bool ok = request(generator, points);
    const auto t1 = Clock::now();
    if (!ok) return 1;
    checksum += points[0] + points[1];
    micros[static_cast<size_t>(i)] = std::chrono::duration<double, std::micro>(t1 - t0).count();
  }
  std::sort(micros.begin(), micros.end());
  std::printf("requests %ld median_us %.3f p90_us %.3f\n", requests, micros[micros.size() / 2],
              micros[micros.size() * 9 / 10]);

  // The watcher is replaced between requests by another thread; a replacement while a
  // request runs is refused.
  std::atomic<bool> done{false};
  std::atomic<long> replaced{0};
  std::thread replacer([&] {
    while (!done.load()) {
      if (QXDoEGeneratorAPISetWatcher(generator, &goOn, nullptr)) replaced.fetch_add(1);
      std::this_thread::yield();
    }
  });
  const auto t0 = Clock::now();
  for (long i = 0; i < watcherRequests; ++i) {
    if (!request(generator, points)) return 1;
    checksum += points[0];
  }
  const double total = std::chrono::duration<double>(Clock::now() - t0).count();
  done.store(true);
  replacer.join();
  std::printf("watcher_run %ld total_s %.4f replaced %ld\n", watcherRequests, total, replaced.load());
  QXDoEGeneratorAPIFree(generator);
  return checksum > 0 ? 0 : 1;
}
