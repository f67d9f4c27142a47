/*
 * Wraps the C interface of XGBoost for the training code: it reads a booster as JSON, whole or as
 * a range of rounds, measures it, saves it and sets its threads. Most failures become exceptions
 * carrying the library's last error, but serializedSize answers 0 and saveToNewFile false.
 * Boosters passed in stay with the caller; only the slice created here is freed here. A Session
 * encloses a training, since the log callback and the configuration are set outside any one
 * booster: its constructor saves and changes them, its destructor puts the configuration back.
 */
#include "tarn/gbrt/training/XGBoostCompat.h"

#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/LocaleFreeNumbers.h"

#include <xgboost/c_api.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <locale>
#include <sstream>
#include <unistd.h>

namespace qv {
namespace k4core {
namespace model {
namespace GBRT {
namespace xgb {

namespace ex = ::qv::toolbox::exception;

namespace {
const char kJsonFormat[] = "{\"format\":\"json\"}";

// The callback left registered after a training: the library calls whatever is
// registered, so it is never left null.
void silence(const char*) {}

// The bytes belong to the booster and later calls may overwrite them, so they are copied at once.
std::string bufferText(Handle booster) {
  bst_ulong length = 0;
  const char* bytes = nullptr;
  if (XGBoosterSaveModelToBuffer(booster, kJsonFormat, &length, &bytes) != 0)
    raiseLastError("Failed to read the XGBoost model");
  return std::string(bytes, static_cast<size_t>(length));
}
}  // namespace

std::string lastError() {
  const char* text = XGBGetLastError();
  return text ? std::string(text) : std::string();
}

// Does not return. The error text is read first, before another library call can replace it.
void raiseLastError(const std::string& context) {
  const std::string text = lastError();
  const std::string message =
      (context.empty() ? std::string("XGBoost error: ") : context + ": ") + (text.empty() ? "Unknown error" : text);
  QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage(message));
}

std::string modelJson(Handle booster) { return bufferText(booster); }

std::string sliceJson(Handle booster, int begin, int end) {
  BoosterHandle slice = nullptr;
  if (XGBoosterSlice(booster, begin, end, 1, &slice) != 0 || !slice)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Incremental read of the boosted regression has failed."));
  // Reading the slice may throw, so it is freed on both paths.
  try {
    const std::string text = bufferText(slice);
    XGBoosterFree(slice);
    return text;
  } catch (...) {
    XGBoosterFree(slice);
    throw;
  }
}

bool slicesReadable() {
  // What a stream the library creates writes for a number with a fraction and one with
  // more than three digits.
  std::ostringstream probe;
  // A new stream takes the global locale. One that writes "0,5 1.234.567" gives false, and update
  // then reads the whole model instead.
  probe << 0.5 << ' ' << 1234567;
  return probe.str() == "0.5 1234567";
}

std::string hostLocaleName() { return std::locale().name(); }

int boostedRounds(Handle booster) {
  int rounds = 0;
  if (XGBoosterBoostedRounds(booster, &rounds) != 0) raiseLastError("Failed to read the XGBoost iteration count");
  return rounds;
}

uint64_t serializedSize(Handle booster) {
  bst_ulong length = 0;
  const char* bytes = nullptr;
  if (XGBoosterSerializeToBuffer(booster, &length, &bytes) != 0) return 0;
  return static_cast<uint64_t>(length);
}

// Accepts a single number or a list: "0.5" gives one value, "[0.25,0.5]" two. Reading stops at the
// first text that is no number, so the result may be empty.
std::vector<double> baseScore(const std::string& text) {
  std::vector<double> out;
  const char* p = text.c_str();
  while (*p == ' ' || *p == '[') ++p;
  while (*p) {
    char* end = nullptr;
    const double v = qv::toolbox::text::strtodClassic(p, &end);
    if (end == p) break;
    out.push_back(v);
    p = end;
    while (*p == ' ' || *p == ',' || *p == ']') ++p;
  }
  return out;
}

// Small data gets fewer threads, but at least one: 0 rows give 1, and the process limit is the
// upper bound.
int threadsFor(int64_t rows, int64_t columns) {
  const int64_t cells = std::max<int64_t>(rows, 0) * std::max<int64_t>(columns, 1);
  return static_cast<int>(
      std::min<int64_t>(std::max(1, toolbox::parallel::maxThreads()), std::max<int64_t>(1, cells / kCellsPerThread)));
}

void setThreads(Handle booster, int threads) {
  const std::string n = std::to_string(threads);
  if (XGBoosterSetParam(booster, "nthread", n.c_str()) != 0)
    raiseLastError((qv::toolbox::text::classicFormat("Failed to set XGBoost parameter %1%=%2%") % "nthread" % n).str());
}

bool saveToNewFile(Handle booster, const std::string& path) {
  bst_ulong length = 0;
  const char* bytes = nullptr;
  if (XGBoosterSaveModelToBuffer(booster, kJsonFormat, &length, &bytes) != 0) return false;
  // O_EXCL makes an existing path fail, so no file is overwritten and the unlink below removes
  // only what was created here.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  // write may take fewer bytes than offered, so it continues from where it stopped.
  while (done < length) {
    const ssize_t n = ::write(fd, bytes + done, static_cast<size_t>(length) - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // close comes first in the condition so that it runs even after a short write; it can also
  // report a late write error.
  const bool ok = ::close(fd) == 0 && done == length;
  if (!ok) ::unlink(path.c_str());
  return ok;
}

// The configuration is copied before the verbosity changes it. A negative verbosity leaves the
// setting alone.
Session::Session(void (*callback)(const char*), int verbosity) {
  const char* config = nullptr;
  if (XGBGetGlobalConfig(&config) == 0 && config) saved_ = config;
  XGBRegisterLogCallback(callback);
  if (verbosity >= 0) XGBSetGlobalConfig(("{\"verbosity\": " + std::to_string(verbosity) + "}").c_str());
}

// The callback is replaced first, so messages after the training no longer reach it.
Session::~Session() {
  XGBRegisterLogCallback(&silence);
  if (!saved_.empty()) XGBSetGlobalConfig(saved_.c_str());
}

}  // namespace xgb
}  // namespace GBRT
}  // namespace model
}  // namespace k4core
}  // namespace qv
