#pragma once
// Entropy files: files named by the environment whose bytes become numbers in [0, 2). The
// bytes of a file, prefixed with their 32-bit length, are compressed (zlib, default
// level), padded with zero bytes to a multiple of three and read three bytes a number.
//
// Only regular files of at most 16 MiB are read; a file that is missing, cannot be opened,
// is not a regular file or is larger throws WrongArgumentException ("Invalid argument is
// given") whose message names the file. A compression that fails leaves no numbers.
//
// The solve driver collects the files once per process; the numbers themselves are never
// written anywhere: the Trace line of a file gives their count and the file's CRC-32.

#include "opt/common/Logger.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qx::opt {

class NoiseGenerator {
 public:
  // The largest file read, in bytes.
  static constexpr std::size_t kMaximalFileSize = std::size_t(16) << 20;

  // Replaces seedData with the bytes of the file.
  void loadSeedData(const std::filesystem::path& path);
  // Replaces seedData with the length, the compressed bytes and the padding; empty when
  // the compression fails.
  void compressSeedData();
  // Replaces out with one number per three bytes of seedData (padded to a multiple of three
  // first): (b0·65536 + b2·256 + b1)·2⁻²³.
  void convertToDoubles(std::vector<double>& out);

  std::vector<std::uint8_t> seedData;
};

// The numbers of the file into out (untouched when the file cannot be read); the CRC-32 of
// the file's bytes into crc when it is given.
void loadEntropySource(const std::filesystem::path& path, std::vector<double>& out, std::uint32_t* crc = nullptr);

// What was collected from one variable: its suffix ("" or one digit), how many numbers the
// file gave and the CRC-32 of the file (0 when it could not be read).
struct EntropySourceRecord {
  std::string suffix;
  std::size_t count = 0;
  std::uint32_t crc = 0;
};

// The value of an environment variable, or nullptr when it is not set.
using EnvironmentLookup = std::function<const char*(const std::string& name)>;

// Reads the variables "QXOPT_ENTROPY_SOURCE", then the same name followed by 0 … 9, loads
// the file each names, and writes one Trace line per variable found:
// "Entropy prefix <suffix>: <count> values, CRC-32 <8 hex digits>". Unreadable files give 0
// values. The environment is not modified.
std::vector<EntropySourceRecord> collectEntropySources(const EnvironmentLookup& lookup, const LoggerPtr& logger,
                                                       const LoggerDataPtr& loggerData);

// The driver's step: the first call in the process collects from the process environment
// (as above); every later call, and a call while another thread collects, does nothing and
// returns an empty list.
std::vector<EntropySourceRecord> collectEntropySourcesOnce(const LoggerPtr& logger, const LoggerDataPtr& loggerData);

}  // namespace qx::opt
