/*
 * Exercises the path from a seed file to numbers: the bytes are compressed behind a four-byte
 * length, and each group of three bytes becomes one double in [0, 2). The tests check this against
 * hand-computed values, compare the file loader with NoiseGenerator used directly on the same
 * bytes, and pin the error texts and the size limit. The last test drives the collection with a
 * fake environment lookup and a recording log appender. The fixture gives each test its own
 * temporary directory, which TearDown deletes.
 */
#include "opt/manager/EntropySource.h"

#include "opt/common/CommonTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

namespace qx::opt {
namespace {

namespace ex = qv::toolbox::exception;
namespace fs = std::filesystem;

class EntropySourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number and the test name together keep tests that run at the same time out of
    // each other's directory.
    dir_ = fs::temp_directory_path() / ("entropy-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path file(const std::string& name, const std::string& bytes) const {
    const fs::path p = dir_ / name;
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before its path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // The message of the loader's exception; "(nothing)" when it loads.
  static std::string failure(const fs::path& p, std::vector<double>& out) {
    try {
      // Another type of exception is not caught here and fails the test.
      loadEntropySource(p, out);
    } catch (const ex::WrongArgumentException& e) {
      return ex::attachedDetailOrEmpty(e, ex::Detail::Message);
    }
    return "(nothing)";
  }

  fs::path dir_;
};

TEST_F(EntropySourceTest, TurnsFilesIntoNumbersOfTheLengthPrefixedCompressedBytes) {
  std::vector<double> out;
  loadEntropySource(file("empty", ""), out);
  EXPECT_EQ(out.size(), 4u);  // 4 bytes of length and zlib's 8 bytes of empty input
  EXPECT_EQ(out[0], 0.0);

  std::uint32_t crc = 0;
  // The vector still holds the four numbers of the empty file; the size of 5 below shows that a
  // load replaces the contents instead of appending.
  loadEntropySource(file("abc", "abc"), out, &crc);
  ASSERT_EQ(out.size(), 5u);     // 4 + 11 bytes
  // The first byte of a group weighs 65536, so this is 3 * 65536 / 8388608.
  EXPECT_EQ(out[0], 0.0234375);  // bytes 3, 0, 0 of the length
  for (double v : out) {
    EXPECT_GE(v, 0.0);
    // Three bytes of 0xff give 16777215 / 8388608, which is just below 2.
    EXPECT_LT(v, 2.0);
  }
  EXPECT_EQ(crc, 0x352441c2u);  // the CRC-32 of "abc"

  NoiseGenerator g;
  // Four bytes fill one group and start a second, whose two absent bytes count as zero: 255 *
  // 65536 / 8388608 = 1.9921875.
  g.seedData = {0x01, 0x02, 0x03, 0xff};  // the middle byte is the least significant
  g.convertToDoubles(out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (65536.0 + 3 * 256.0 + 2) / 8388608.0);
  EXPECT_EQ(out[1], 255.0 * 65536.0 / 8388608.0);
}

TEST_F(EntropySourceTest, ReadsLargeFilesInChunksAsIfAtOnce) {
  // The odd length is a multiple of no power of two above one, so reading in such chunks ends with
  // a partial one.
  std::string bytes(3 * (1 << 20) + 5, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
  std::vector<double> loaded;
  loadEntropySource(file("large", bytes), loaded);

  NoiseGenerator direct;
  direct.seedData.assign(bytes.begin(), bytes.end());
  direct.compressSeedData();
  std::vector<double> expected;
  direct.convertToDoubles(expected);
  EXPECT_EQ(loaded, expected);
  // The length 3145733 is 0x300005, stored lowest byte first as 05 00 30 00. The first group is
  // therefore 5, 0, 48, and the number is 5 * 65536 / 8388608 + 48 / 32768.
  EXPECT_EQ(expected[0], (bytes.size() & 0xff) * 65536.0 / 8388608.0 + ((bytes.size() >> 16) & 0xff) / 32768.0 +
                             ((bytes.size() >> 8) & 0xff) / 8388608.0);
}

TEST_F(EntropySourceTest, RefusesWhatIsNotARegularFileOfAtMost16MiB) {
  // A file of exactly the limit still loads; one byte more gives the count 16777217 in the message
  // below.
  const std::string limit(NoiseGenerator::kMaximalFileSize, 'x');
  std::vector<double> out;
  EXPECT_EQ(failure(file("limit", limit), out), "(nothing)");

  // A marker value that shows whether a failed load has written to the vector.
  out = {42.0};
  const fs::path missing = dir_ / "missing", fifo = dir_ / "fifo", large = file("large", limit + "y");
  // Nobody writes to this pipe, so a loader that waited for a writer would hang the test instead
  // of reporting 0 bytes.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(failure(missing, out), "File '" + missing.string() + "' doesn't exists");
  EXPECT_EQ(failure(dir_, out), "Failed to open '" + dir_.string() + "' for reading");
  EXPECT_EQ(failure(fifo, out), "Failed to read from '" + fifo.string() + "' (0 byte read)");
  EXPECT_EQ(failure(large, out), "Failed to read from '" + large.string() + "' (16777217 byte read)");
  EXPECT_EQ(out, std::vector<double>{42.0});  // untouched by a failed load
  // Zero bytes are an error for the pipe above but a valid content for a regular file.
  EXPECT_EQ(failure(file("zero", ""), out), "(nothing)");
}

TEST_F(EntropySourceTest, CollectingLogsCountsAndChecksumsNeverTheNumbers) {
  auto logger = std::make_shared<Logger>(LoggingFacilityEnum::QxOptimizer);
  // The lines are logged at Trace, so a higher level would leave the appender empty.
  logger->setLevel(LoggingLevelEnum::Trace);
  auto appender = std::make_shared<testing::RecordingAppender>();
  logger->addAppender(appender);
  const std::map<std::string, std::string> environment = {
      {"QXOPT_ENTROPY_SOURCE3", file("abc", "abc").string()},
      {"QXOPT_ENTROPY_SOURCE7", (dir_ / "missing").string()},
      {"QXOPT_ENTROPY_SOURCE10", file("other", "abc").string()}};  // not one of the names
  std::vector<std::string> asked;
  const auto records = collectEntropySources(
      [&](const std::string& name) -> const char* {
        asked.push_back(name);
        const auto it = environment.find(name);
        // The pointer goes into a string owned by the map, which outlives the call.
        return it == environment.end() ? nullptr : it->second.c_str();
      },
      logger, nullptr);

  // The eleven names are the bare one and the suffixes 0 to 9, asked in that order; suffix 10 is
  // not asked for, so its file yields no record.
  ASSERT_EQ(asked.size(), 11u);
  EXPECT_EQ(asked.front(), "QXOPT_ENTROPY_SOURCE");
  EXPECT_EQ(asked.back(), "QXOPT_ENTROPY_SOURCE9");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].suffix, "3");
  EXPECT_EQ(records[0].count, 5u);
  EXPECT_EQ(records[0].crc, 0x352441c2u);
  EXPECT_EQ(records[1].suffix, "7");
  // A name whose file cannot be loaded still yields a record, with no values and a zero checksum
  // in its log line.
  EXPECT_EQ(records[1].count, 0u);
  const auto lines = appender->lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].first, LoggingLevelEnum::Trace);
  EXPECT_NE(lines[0].second.find("Entropy prefix 3: 5 values, CRC-32 352441c2"), std::string::npos);
  EXPECT_NE(lines[1].second.find("Entropy prefix 7: 0 values, CRC-32 00000000"), std::string::npos);
  // This is the first number made from "abc", so finding it would mean that the log gives seed
  // values away.
  EXPECT_EQ(lines[0].second.find("0.0234375"), std::string::npos);
}

}  // namespace
}  // namespace qx::opt
