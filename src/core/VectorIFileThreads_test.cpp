/*
 * Runs four threads that write 16-byte records to one shared append stream, then takes the bytes
 * over and checks that the records are unbroken and complete in number.
 */
#include "core/VectorIFile.h"

#include "core/PortableComPtr.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

using qv::toolbox::CVectorIFileAppend;

// Writers of one append stream are serialized: every record lands whole, in one piece, and
// none is lost.
TEST(CVectorIFileAppend, ThreadsAppendWholeRecords) {
  CVectorIFileAppend* append = CVectorIFileAppend::create();
  ASSERT_NE(nullptr, append);
  vex::qx::PortableComPtr<vex::qx::IFile> f;
  f.attach(append);
  constexpr int kThreads = 4, kRecords = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&f, t] {
      std::array<uint8_t, 16> record;
      // Each thread fills its record with its own number, so interleaved writes would show as
      // mixed bytes within one record.
      record.fill(static_cast<uint8_t>(t + 1));
      for (int k = 0; k < kRecords; ++k) {
        EXPECT_EQ(1, f->write(record.data(), 16, 1));
        EXPECT_EQ(0, f->error());
      }
    });
  }
  // All writers must be done before releaseData, or later records would go to the replacement
  // vector.
  for (auto& t : threads) t.join();
  std::unique_ptr<std::vector<uint8_t>> bytes(append->releaseData());
  ASSERT_EQ(static_cast<std::size_t>(kThreads * kRecords * 16), bytes->size());
  // Indexed by thread number 1 to 4; slot 0 stays unused.
  std::array<int, kThreads + 1> seen{};
  for (std::size_t r = 0; r < bytes->size(); r += 16) {
    const uint8_t owner = (*bytes)[r];
    for (std::size_t j = 1; j < 16; ++j) ASSERT_EQ(owner, (*bytes)[r + j]) << "record " << r / 16;
    ++seen[owner];
  }
  for (int t = 1; t <= kThreads; ++t) EXPECT_EQ(kRecords, seen[t]);
}

}  // namespace
