// Thread count, processor topology (read from /sys), processor queries (CPUID) and the
// pool's warm-up and shut-down.

#include "toolbox/parallel/Topology.h"

#include "toolbox/parallel/Environment.h"
#include "toolbox/parallel/ThreadPool.h"

#include <boost/lexical_cast.hpp>
#include <omp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define QV_HAVE_CPUID 1
#endif

namespace qv {
namespace toolbox {
namespace parallel {

using details::ThreadPool;

namespace {

std::mutex gSettingsMutex;
std::atomic<int32_t> gDefaultThreads{0};
std::atomic<int32_t> gProcessorCount{0};
std::atomic<int32_t> gPhysicalCores{0};
std::atomic<int32_t> gHyperThreading{-1};
std::atomic<int32_t> gL1Cache{0};
std::atomic<int32_t> gL2Cache{0};
std::atomic<int32_t> gAvx{-1};

const char* const kSysCpu = "/sys/devices/system/cpu";
const char* const kSysNode = "/sys/devices/system/node";

bool readText(const std::string& path, std::string& text) {
  std::ifstream in(path);
  if (!in) return false;
  std::getline(in, text);
  return static_cast<bool>(in) || !text.empty();
}

bool readInt(const std::string& path, long& value) {
  std::string text;
  if (!readText(path, text)) return false;
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  return end != text.c_str();
}

// Parses a processor list such as "0-3,8,10-11".
std::set<int> parseCpuList(const std::string& text) {
  std::set<int> cpus;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ',')) {
    if (item.empty()) continue;
    const size_t dash = item.find('-');
    char* end = nullptr;
    const long lo = std::strtol(item.c_str(), &end, 10);
    if (end == item.c_str()) continue;
    long hi = lo;
    if (dash != std::string::npos) hi = std::strtol(item.c_str() + dash + 1, nullptr, 10);
    for (long c = lo; c <= hi && c < CPU_SETSIZE; ++c) cpus.insert(static_cast<int>(c));
  }
  return cpus;
}

// Online processors the process may run on.
std::set<int> usableCpus() {
  std::string online;
  if (!readText(std::string(kSysCpu) + "/online", online)) return {};
  std::set<int> cpus = parseCpuList(online);
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
    for (auto it = cpus.begin(); it != cpus.end();) it = CPU_ISSET(*it, &allowed) ? std::next(it) : cpus.erase(it);
  }
  return cpus;
}

struct CpuInfo {
  long package = 0;
  long core = 0;
  long die = 0;
};

// The cores of the usable processors: key (package, die, core) to its processors.
bool readCores(std::map<std::tuple<long, long, long>, std::set<int>>& cores) {
  const std::set<int> cpus = usableCpus();
  if (cpus.empty()) return false;
  for (int cpu : cpus) {
    const std::string base = std::string(kSysCpu) + "/cpu" + std::to_string(cpu) + "/topology/";
    CpuInfo info;
    if (!readInt(base + "physical_package_id", info.package) || !readInt(base + "core_id", info.core)) return false;
    readInt(base + "die_id", info.die);
    cores[std::make_tuple(info.package, info.die, info.core)].insert(cpu);
  }
  return true;
}

#ifdef QV_HAVE_CPUID
bool cpuid(unsigned leaf, unsigned sub, unsigned regs[4]) {
  if (static_cast<unsigned>(__get_cpuid_max(leaf & 0x80000000u, nullptr)) < leaf) return false;
  __cpuid_count(leaf, sub, regs[0], regs[1], regs[2], regs[3]);
  return true;
}
#endif

bool hyperThreadingFlag() {
  int32_t v = gHyperThreading.load();
  if (v >= 0) return v == 1;
  v = 0;
#ifdef QV_HAVE_CPUID
  unsigned r[4] = {0, 0, 0, 0};
  if (cpuid(0, 0, r)) {
    char vendor[13] = {};
    std::memcpy(vendor, &r[1], 4);
    std::memcpy(vendor + 4, &r[3], 4);
    std::memcpy(vendor + 8, &r[2], 4);
    unsigned l1[4] = {0, 0, 0, 0}, l11[4] = {0, 0, 0, 0};
    if (std::string(vendor) == "GenuineIntel" && cpuid(1, 0, l1) && ((l1[3] >> 28) & 1u) && !((l1[2] >> 31) & 1u) &&
        cpuid(11, 0, l11) && (l11[1] & 0xFFFFu) > 1 && ((l11[2] >> 8) & 0xFFu) == 1) {
      v = 1;
    }
  }
#endif
  gHyperThreading.store(v);
  return v == 1;
}

int32_t cacheSize(unsigned leaf, unsigned shift, unsigned bits, int32_t defaultKiB) {
  int32_t kib = defaultKiB;
#ifdef QV_HAVE_CPUID
  unsigned top[4] = {0, 0, 0, 0}, r[4] = {0, 0, 0, 0};
  if (cpuid(0x80000000u, 0, top) && top[0] >= leaf && cpuid(leaf, 0, r) && r[2] != 0) {
    kib = static_cast<int32_t>((r[2] >> shift) & ((1u << bits) - 1u));
  }
#else
  (void)leaf;
  (void)shift;
  (void)bits;
#endif
  return kib * 1024;
}

}  // namespace

std::vector<TopologyEntry> processorTopology() {
  std::map<std::tuple<long, long, long>, std::set<int>> cores;
  if (!readCores(cores)) return {};
  // Packages are numbered in the order the system lists them.
  std::map<long, uint16_t> packageIndex;
  for (const auto& kv : cores) packageIndex.emplace(std::get<0>(kv.first), 0);
  uint16_t next = 0;
  for (auto& kv : packageIndex) kv.second = next++;
  std::map<int, uint32_t> nodeOf;
  std::string nodes;
  if (readText(std::string(kSysNode) + "/online", nodes)) {
    for (int node : parseCpuList(nodes)) {
      std::string list;
      if (!readText(std::string(kSysNode) + "/node" + std::to_string(node) + "/cpulist", list)) continue;
      for (int cpu : parseCpuList(list)) nodeOf[cpu] = static_cast<uint32_t>(node);
    }
  }
  std::vector<TopologyEntry> entries;
  for (const auto& kv : cores) {
    // A core whose processors span two groups of 64 gives one entry per group.
    std::map<uint16_t, TopologyEntry> perGroup;
    for (int cpu : kv.second) {
      TopologyEntry& e = perGroup[static_cast<uint16_t>(cpu / 64)];
      e.group = static_cast<uint16_t>(cpu / 64);
      e.mask |= uint64_t(1) << (cpu % 64);
      e.package = packageIndex[std::get<0>(kv.first)];
      auto node = nodeOf.find(cpu);
      if (node != nodeOf.end()) e.numaNode = node->second;
    }
    for (const auto& g : perGroup) entries.push_back(g.second);
  }
  return entries;
}

int32_t physicalCoreCount() {
  int32_t v = gPhysicalCores.load();
  if (v == 0) {
    std::lock_guard<std::mutex> lock(gSettingsMutex);
    v = gPhysicalCores.load();
    if (v == 0) {
      std::map<std::tuple<long, long, long>, std::set<int>> cores;
      v = readCores(cores) && !cores.empty() ? static_cast<int32_t>(cores.size()) : -1;
      gPhysicalCores.store(v);
    }
  }
  return v < 0 ? 0 : v;
}

int32_t processorCount() {
  int32_t v = gProcessorCount.load();
  if (v != 0) return v;
  const int32_t fromTopology = static_cast<int32_t>(processorTopology().size());
  const int32_t legacy = fromTopology == 0 ? physicalCoreCount() : 0;
  std::lock_guard<std::mutex> lock(gSettingsMutex);
  v = gProcessorCount.load();
  if (v != 0) return v;
  v = fromTopology != 0 ? fromTopology : legacy;
  if (v < 1) {
    v = omp_get_num_procs();
    if (hyperThreadingFlag()) v /= 2;
  }
  gProcessorCount.store(v);
  return v;
}

int32_t defaultThreadsNumber() {
  int32_t v = gDefaultThreads.load();
  if (v != 0) return v;
  const int32_t processors = processorCount();
  std::lock_guard<std::mutex> lock(gSettingsMutex);
  v = gDefaultThreads.load();
  if (v != 0) return v;
  v = 0;
  if (const char* text = std::getenv("OMP_NUM_THREADS")) {
    // A list such as "4,2" gives the thread counts of nested levels: the pool takes the
    // first.
    std::string first(text);
    first.erase(std::min(first.find(','), first.size()));
    v = boost::lexical_cast<int32_t>(first);
  }
  if (v <= 0) v = std::max(processors, 1);
  gDefaultThreads.store(v);
  return v;
}

int32_t l1CacheSize() {
  int32_t v = gL1Cache.load();
  if (v == 0) gL1Cache.store(v = cacheSize(0x80000005u, 24, 8, 32));
  return v;
}

int32_t l2CacheSize() {
  int32_t v = gL2Cache.load();
  if (v == 0) gL2Cache.store(v = cacheSize(0x80000006u, 16, 16, 256));
  return v;
}

bool avxEnabled(uint32_t leaf1Ecx, uint64_t xcr0) {
  const uint32_t osxsave = 1u << 27, avx = 1u << 28;
  const uint64_t sseAndYmmState = 0x6;
  return (leaf1Ecx & (osxsave | avx)) == (osxsave | avx) && (xcr0 & sseAndYmmState) == sseAndYmmState;
}

bool hasAvx() {
  int32_t v = gAvx.load();
  if (v < 0) {
    v = 0;
#ifdef QV_HAVE_CPUID
    unsigned r[4] = {0, 0, 0, 0};
    if (cpuid(1, 0, r)) {
      uint64_t xcr0 = 0;
      // XGETBV exists only where the operating system has enabled XSAVE.
      if ((r[2] >> 27) & 1u) {
        uint32_t lo = 0, hi = 0;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        xcr0 = (uint64_t(hi) << 32) | lo;
      }
      v = avxEnabled(r[2], xcr0) ? 1 : 0;
    }
#endif
    gAvx.store(v);
  }
  return v == 1;
}

// Warm-up and shut-down.

namespace {

// A stack size as OMP_STACKSIZE gives it: a number with an optional unit B, K, M or G
// (K when none); 0 when the text is not one.
size_t parseStackSize(const char* text) {
  if (!text) return 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text) return 0;
  while (*end == ' ') ++end;
  unsigned shift = 10;
  switch (*end) {
    case 'b':
    case 'B':
      shift = 0;
      ++end;
      break;
    case 'k':
    case 'K':
      shift = 10;
      ++end;
      break;
    case 'm':
    case 'M':
      shift = 20;
      ++end;
      break;
    case 'g':
    case 'G':
      shift = 30;
      ++end;
      break;
    default:
      break;
  }
  while (*end == ' ') ++end;
  if (*end != '\0' || value > (~0ull >> shift)) return 0;
  return static_cast<size_t>(value << shift);
}

// Address space one more OpenMP thread takes: its stack and some room besides.
size_t openMpThreadBytes() {
  size_t stack = parseStackSize(std::getenv("OMP_STACKSIZE"));
  if (stack == 0) stack = parseStackSize(std::getenv("GOMP_STACKSIZE"));
  if (stack == 0) {
    pthread_attr_t attr;
    if (pthread_getattr_default_np(&attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack);
      pthread_attr_destroy(&attr);
    }
  }
  if (stack == 0) stack = size_t(8) << 20;
  return stack + (size_t(1) << 20);
}

// The largest team, up to team, whose new threads fit below the address-space limit
// with some room to spare.
int32_t teamWithinAddressSpace(int32_t team) {
  rlimit limit;
  if (team <= 1 || getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return team;
  unsigned long long pages = 0;
  std::ifstream statm("/proc/self/statm");
  if (!(statm >> pages)) return 1;
  const unsigned long long used = pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
  const unsigned long long room = 16ull << 20;
  if (used + room >= limit.rlim_cur) return 1;
  const unsigned long long fit = (limit.rlim_cur - used - room) / openMpThreadBytes();
  return static_cast<int32_t>(std::min<unsigned long long>(static_cast<unsigned long long>(team), 1 + fit));
}

// The OpenMP region of the warm-up, alone in its function so that the thread sanitizer's
// suppression can name it: the OpenMP run time is not instrumented.
int runOpenMpRegion(int32_t team) {
  std::atomic<int> counter{0};
#pragma omp parallel num_threads(team)
  { counter.fetch_add(1); }
  return counter.load();
}

}  // namespace

int warmUp() {
  // Creates and starts the pool on first use; a pool that cannot start its threads
  // throws here, before OpenMP creates any.
  const int32_t n = maxThreads();
  setMaxThreads(n);
  // The OpenMP run time ends the process when it fails to create a thread, so its team
  // asks for no more threads than the pool could start and the address space still
  // holds. A child made by fork() runs the region alone: its OpenMP run time would wait
  // for threads of the parent that do not exist in the child.
  ThreadPool* pool = ThreadPool::instance(false);
  int32_t team = std::max(1, omp_get_max_threads());
  team = std::min(team, pool ? std::max(1, pool->startedThreads()) : 1);
  if (details::forkedChild()) team = 1;
  team = teamWithinAddressSpace(team);
  return runOpenMpRegion(team) != 0 ? 1 : 0;
}

void shutdown() {
  if (ThreadPool* p = ThreadPool::instance(false)) p->stop();
}

void shutdownOnUnload() { ThreadPool::instance(true); }

}  // namespace parallel
}  // namespace toolbox
}  // namespace qv
