#pragma once
// The one place where the boosting library's C interface is called, and where the
// differences of its installed release are absorbed: the thread count is a booster
// parameter (the release refuses a global one), models are read as JSON text (the
// release reports leaf vectors of size 0 to its C++ interface), the base score is read
// as a bare number or an array, and the booster's configuration after training is not
// relied on (the release reports it empty).

#include <cstdint>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GBRT {
namespace xgb {

using Handle = void*;

// Raises GeneralAlgorithmError with the context (or "XGBoost error" when empty), ": " and
// the library's last error text ("Unknown error" when it has none).
[[noreturn]] void raiseLastError(const std::string& context);
// The library's last error text, empty when it has none.
std::string lastError();

// The booster's model as JSON text; the iterations [begin, end) of it when end > 0
// (a failed slice raises WrongArgumentException "Incremental read of the boosted
// regression has failed.").
std::string modelJson(Handle booster);
std::string sliceJson(Handle booster, int begin, int end);
// Whether the library's own texts read back under the host's C++ global locale. The
// library writes its parameters into texts through streams that follow that locale and
// reads them back as C numbers: a slice copies the booster through such texts and fails
// where the locale writes a decimal comma or groups digits ("0,3", "2.026"). The model's
// JSON form writes its numbers without a locale and reads under any.
bool slicesReadable();
// The name of the host's C++ global locale ("*" when it has none).
std::string hostLocaleName();
int boostedRounds(Handle booster);
// The bytes of the booster's full serialised form (model and configuration).
uint64_t serializedSize(Handle booster);
// The numbers of a base-score text: a bare number or an array of numbers.
std::vector<double> baseScore(const std::string& text);

// The booster's thread count.
void setThreads(Handle booster, int threads);
// The thread count of the booster and its data matrix for a sample of rows points of
// columns features: one per kCellsPerThread of its cells, at least one and at most the
// worker pool's count. The library's OpenMP threads wait for one another, spinning, at
// every step of every iteration; on a machine busy with other work each wait can last a
// scheduler slice, which only that much work per thread wins back (a 50-point sample
// trained hundreds of times slower on the pool's count of threads than on one).
int threadsFor(int64_t rows, int64_t columns);
constexpr int64_t kCellsPerThread = int64_t(1) << 20;
// The booster saved as JSON into a new file at the path; false (nothing written over an
// existing file) when that fails.
bool saveToNewFile(Handle booster, const std::string& path);

// Sets the library's log callback and verbosity for one training and puts back what was
// there when destroyed: the callback removed, the configuration text re-applied.
class Session {
 public:
  Session(void (*callback)(const char*), int verbosity);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

 private:
  std::string saved_;
};

}  // namespace xgb
}  // namespace GBRT
}  // namespace model
}  // namespace k4core
}  // namespace qv
