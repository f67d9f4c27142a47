/*
 * Turns files named by environment variables into lists of numbers and logs a short record of
 * each. A file passes through one NoiseGenerator in a fixed order: load the bytes, compress them,
 * convert them to doubles. The steps share seedData, which each rewrites or pads in place, so the
 * CRC-32 of the file must be taken between loading and compressing.
 */
#include "opt/manager/EntropySource.h"

#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <system_error>

namespace ex = qv::toolbox::exception;

namespace qx::opt {

namespace {

// Files are read in pieces of 1 MiB, so an oversized one is noticed soon after it passes the
// limit.
constexpr std::size_t kChunk = std::size_t(1) << 20;

[[noreturn]] void fileError(const std::string& message) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

std::string readFailure(const std::filesystem::path& path, std::size_t total) {
  return (qv::toolbox::text::classicFormat("Failed to read from '%1%' (%2% byte read)") % path.string() % total).str();
}

}  // namespace

void NoiseGenerator::loadSeedData(const std::filesystem::path& path) {
  // Cleared first, so a failed load leaves no bytes of an earlier file behind.
  seedData.clear();
  std::error_code code;
  const auto status = std::filesystem::status(path, code);
  // Tested before the error code, because status() may set the code for a missing file as well.
  if (status.type() == std::filesystem::file_type::not_found)
    fileError((qv::toolbox::text::classicFormat("File '%1%' doesn't exists") % path.string()).str());
  if (code) throw std::filesystem::filesystem_error("entropy source", path, code);
  // A directory cannot be opened as a stream; FIFOs, devices and sockets are not opened at
  // all (reading them need not end).
  if (status.type() != std::filesystem::file_type::regular && status.type() != std::filesystem::file_type::directory)
    fileError(readFailure(path, 0));

  std::ifstream in;
  if (status.type() == std::filesystem::file_type::regular) in.open(path, std::ios::in | std::ios::binary);
  if (!in.is_open() || in.fail() || in.bad())
    fileError((qv::toolbox::text::classicFormat("Failed to open '%1%' for reading") % path.string()).str());

  std::vector<std::vector<std::uint8_t>> chunks;
  std::size_t total = 0;
  while (in.good()) {
    std::vector<std::uint8_t> chunk(kChunk, 0);
    in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(kChunk));
    // The last read is usually short and ends the loop by setting the end-of-file state; gcount()
    // keeps just the bytes that arrived.
    chunk.resize(static_cast<std::size_t>(in.gcount()));
    total += chunk.size();
    chunks.push_back(std::move(chunk));
    // The file may have grown since its size was asked: the limit holds for what is read.
    if (total > kMaximalFileSize) fileError(readFailure(path, total));
  }
  if (in.bad()) fileError(readFailure(path, total));
  in.close();

  seedData.resize(total);
  std::size_t at = 0;
  for (const auto& chunk : chunks) {
    std::copy(chunk.begin(), chunk.end(), seedData.begin() + static_cast<std::ptrdiff_t>(at));
    at += chunk.size();
  }
}

void NoiseGenerator::compressSeedData() {
  const std::size_t n = seedData.size();
  if (n > std::numeric_limits<std::uint32_t>::max()) {  // the length field has 32 bits
    seedData.clear();
    return;
  }
  const uLong bound = compressBound(static_cast<uLong>(n));
  // Four bytes in front for the length, plus room for the padding behind the compressed data.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(bound) + 7, 0);
  uLongf length = bound + 3;
  const int status = compress(buffer.data() + 4, &length, seedData.data(), static_cast<uLong>(n));
  if (status != Z_OK) {
    seedData.clear();
    return;
  }
  // Rounds length + 4 up to a multiple of three: 11 compressed bytes give 15, and 12 give 18 with
  // two zero bytes at the end.
  buffer.resize((static_cast<std::size_t>(length) + 6) / 3 * 3);
  const auto n32 = static_cast<std::uint32_t>(n);
  // Lowest byte first: a length of 258 is stored as 2, 1, 0, 0.
  for (int i = 0; i < 4; ++i) buffer[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n32 >> (8 * i));
  seedData = std::move(buffer);
}

void NoiseGenerator::convertToDoubles(std::vector<double>& out) {
  out.clear();
  out.reserve((seedData.size() + 2) / 3);
  // After compressSeedData() the size already fits; this serves callers who convert other bytes.
  if (seedData.size() % 3 != 0) seedData.resize(seedData.size() + 3 - seedData.size() % 3, 0);
  for (std::size_t k = 0; k + 2 < seedData.size(); k += 3) {
    const double b0 = seedData[k], b1 = seedData[k + 1], b2 = seedData[k + 2];
    // The third byte weighs more than the second. The factor is 2⁻²³, so bytes 128, 0, 0 give 1.0
    // and three bytes of 255 give just under 2.
    out.push_back((b0 * 65536.0 + b2 * 256.0 + b1) * 1.1920928955078125e-7);
  }
}

void loadEntropySource(const std::filesystem::path& path, std::vector<double>& out, std::uint32_t* crc) {
  NoiseGenerator generator;
  generator.loadSeedData(path);
  if (crc) {
    *crc = static_cast<std::uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), generator.seedData.data(), static_cast<uInt>(generator.seedData.size())));
  }
  // Even an empty file yields numbers, since the length and the zlib framing remain.
  generator.compressSeedData();
  generator.convertToDoubles(out);
}

std::vector<EntropySourceRecord> collectEntropySources(const EnvironmentLookup& lookup, const LoggerPtr& logger,
                                                       const LoggerDataPtr& loggerData) {
  std::vector<EntropySourceRecord> records;
  // -1 stands for the name without a suffix, so at most eleven variables are looked up.
  for (int n = -1; n <= 9; ++n) {
    EntropySourceRecord record;
    record.suffix = n < 0 ? std::string() : std::to_string(n);
    const char* value = lookup("QXOPT_ENTROPY_SOURCE" + record.suffix);
    if (!value) continue;
    std::vector<double> numbers;
    try {
      loadEntropySource(std::filesystem::path(value), numbers, &record.crc);
    } catch (const std::exception&) {
      // The driver ignores an entropy file that cannot be read, whatever the failure.
      record.crc = 0;
      // The CRC may already have been set when a later step failed; both are reset so that the
      // record shows a plain failure.
      numbers.clear();
    }
    record.count = numbers.size();
    // A text of this build: the numbers themselves never reach a log.
    logTrace(logger, loggerData,
             qv::toolbox::text::classicFormat("Entropy prefix %1%: %2% values, CRC-32 %3$08x") % record.suffix %
                 record.count % record.crc);
    // Unreadable files are recorded too, with count 0; only unset variables are skipped.
    records.push_back(std::move(record));
  }
  return records;
}

std::vector<EntropySourceRecord> collectEntropySourcesOnce(const LoggerPtr& logger, const LoggerDataPtr& loggerData) {
  static std::atomic<bool> pending{true};
  // The exchange lets exactly one caller through, even among threads. The flag is spent before
  // collecting starts, so an exception during the collection does not allow another try.
  if (!pending.exchange(false)) return {};
  return collectEntropySources([](const std::string& name) { return std::getenv(name.c_str()); }, logger, loggerData);
}

}  // namespace qx::opt
