/*
 * Keeps the names and empty-sample values of the statistic kinds in one map filled on demand, and
 * builds and decodes marked NaN patterns. Lookups by code go through entry(), which throws when
 * the code is absent, while lookup by name scans the same map. Both reach it through table(),
 * whose spin lock covers the emptiness test and the fill. The NaN functions work on bit patterns
 * alone, and the table takes its usual empty value from them.
 */
#include "tarn/statistics/StatisticsType.h"

#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadPool.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cstring>
#include <locale>
#include <map>
#include <mutex>

namespace qv {
namespace k4core {
namespace statistics {

namespace {

using qv::toolbox::exception::ErrMessage;
using qv::toolbox::exception::WrongArgumentException;

struct Entry {
  std::string name;
  std::string componentwiseName;
  double emptyValue;
};

using Table = std::map<int32_t, Entry>;

qv::toolbox::parallel::details::SpinLock tableLock;

// The table, filled once on first use; afterwards it is only read.
const Table& table() {
  static Table entries;
  // Held for the whole fill, so a second thread waits here until the map is complete. The
  // reference returned outlives the lock, which is sound only as long as nothing changes the map
  // after the fill.
  std::lock_guard<qv::toolbox::parallel::details::SpinLock> guard(tableLock);
  if (entries.empty()) {
    // Indexed by code: the order must follow the StatisticsType values, with one name for each
    // code from 0 to LogLoss.
    static const char* const names[] = {"Min",
                                        "Max",
                                        "Mean",
                                        "RMS",
                                        "RRMS",
                                        "Median",
                                        "Q_0.95",
                                        "Q_0.99",
                                        "RMS/Range",
                                        "Std",
                                        "Var",
                                        "Range",
                                        "Q1",
                                        "Q3",
                                        "IQR",
                                        "NaN Count",
                                        "Inf Count",
                                        "Count",
                                        "Q_0.01",
                                        "Q_0.05",
                                        "R^2",
                                        "False NaN predictions",
                                        "Unpredicted NaN Count",
                                        "Weight",
                                        "LogLoss"};
    for (int32_t code = 0; code <= LogLoss; ++code) {
      Entry e;
      e.name = names[code];
      // Only the componentwise form is lowered: code 21 keeps "False NaN predictions" as its short
      // name but gets "Componentwise false NaN predictions".
      std::string tail = e.name;
      // The marked-NaN counts read as a phrase after the prefix.
      if (code == FalseNaNPredictions || code == UnpredictedNaNCount) tail[0] = static_cast<char>(tail[0] - 'A' + 'a');
      e.componentwiseName = "Componentwise " + tail;
      e.emptyValue = code == Count || code == Weight ? 0.0 : missingValueNaN();
      entries.emplace(code, std::move(e));
    }
  }
  return entries;
}

const Entry& entry(StatisticsType type, const char* what) {
  const Table& t = table();
  const auto it = t.find(static_cast<int32_t>(type));
  // The enum has a fixed underlying type, so a cast can carry any int32_t, such as 25 or -1, to
  // this point. The caller's label appears in brackets at the start of the message.
  if (it == t.end())
    QV_THROW(WrongArgumentException() << ErrMessage(
                 (qv::toolbox::text::classicFormat("[%1%] Invalid or unknown statistics code is given: %2%") % what %
                  static_cast<int32_t>(type))
                     .str()));
  return it->second;
}

bool equalIgnoringCase(const std::string& a, const std::string& b, const std::ctype<char>& facet) {
  // Equal lengths are required before the loop, which indexes b by the length of a.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (facet.toupper(a[i]) != facet.toupper(b[i])) return false;
  return true;
}

double fromBits(uint64_t bits) {
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

}  // namespace

const std::string& getStatisticsName(StatisticsType type, bool componentwise) {
  const Entry& e = entry(type, "stat. name");
  return componentwise ? e.componentwiseName : e.name;
}

double emptySampleStatistics(StatisticsType type) { return entry(type, "empty stat.").emptyValue; }

std::pair<StatisticsType, bool> parseStatisticsName(const std::string& name) {
  // The classic locale's classes and cases: a name reads alike whatever the host's locale.
  const auto& facet = std::use_facet<std::ctype<char>>(std::locale::classic());
  std::size_t begin = 0, end = name.size();
  while (begin < end && facet.is(std::ctype_base::space, name[begin])) ++begin;
  while (end > begin && facet.is(std::ctype_base::space, name[end - 1])) --end;
  // Only the ends are trimmed; blanks inside the name still have to match exactly.
  const std::string trimmed = name.substr(begin, end - begin);
  for (const auto& item : table()) {
    if (equalIgnoringCase(trimmed, item.second.name, facet)) return {static_cast<StatisticsType>(item.first), false};
    if (equalIgnoringCase(trimmed, item.second.componentwiseName, facet))
      return {static_cast<StatisticsType>(item.first), true};
  }
  QV_THROW(WrongArgumentException() << ErrMessage(
               (qv::toolbox::text::classicFormat("Invalid or unknown statistics name given: '%1%'") % trimmed).str()));
}

double markedNaN(uint16_t mark) {
  // Mark 404 is 0x0194, and 0x0194 ^ 0xAAAA = 0xAB3E lands in bits 16 to 31, giving
  // 0x7FFFAAAAAB3E7FFF. The widening to 64 bits must come before the shift, as 0xAB3E << 16 does
  // not fit a 32-bit int.
  return fromBits(0x7FFFAAAA00007FFFull | (uint64_t(static_cast<uint16_t>(mark ^ 0xAAAA)) << 16));
}

double missingValueNaN() { return markedNaN(MissingValueMark); }

double plainNaN() { return fromBits(0x7FF8000000000000ull); }

int32_t nanMark(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // The mask 0x7FFF drops the sign bit. Requiring ones in all 15 remaining bits rejects finite
  // values, infinities and the default quiet NaN.
  if ((bits & 0xFFFF) != 0x7FFF || ((bits >> 48) & 0x7FFF) != 0x7FFF) return -1;
  const auto low = static_cast<uint16_t>(bits >> 16);
  const auto high = static_cast<uint16_t>(bits >> 32);
  if (low != 0xAAAA && high != 0xAAAA) return -1;
  // The exclusive or is symmetric, so it does not matter which word holds 0xAAAA: 0xAAAA with
  // 0xAB3E gives 404 either way. A mark lies in 0 to 65535 and cannot be confused with -1.
  return static_cast<uint16_t>(low ^ high);
}

}  // namespace statistics
}  // namespace k4core
}  // namespace qv
