/*
 * Checks the digest, the hash text and the saved image against independent sources. SHA-1 is
 * compared with published test vectors, the hash text with fixed strings and with a second
 * implementation built on Boost's SHA-1, and images with the bytes a test component is known to
 * write. Byte-writing lambdas and the StoredScale class stand for models, so both the function
 * overload and the SavableObject overload are exercised.
 */
#include "tarn/codegen/ModelHash.h"

#include "core/IFile.h"
#include "tarn/model/SavableObject.h"

#include <boost/uuid/detail/sha1.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace {

std::string hex(const std::array<unsigned char, 20>& d) {
  std::string s;
  // Two hex digits and the terminating zero that snprintf adds.
  char b[3];
  for (unsigned char c : d) {
    std::snprintf(b, sizeof b, "%02x", c);
    s += b;
  }
  return s;
}

TEST(ModelHash, Sha1MatchesTheStandardTestVectors) {
  struct Case {
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopq"
       "rstu",
       "a49b2446a02c645bf419f995b67091253a04a259"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      // Lengths around the padding boundary: 55, 56 and 64 bytes.
      {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
      {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.digest, hex(codegen::sha1(c.message.data(), c.message.size()))) << c.message.size();
}

TEST(ModelHash, HashTextOfKnownBytes) {
  EXPECT_EQ("9D6T3RS8680L6TQ7", codegen::modelHashText("abc", 3));
  EXPECT_EQ("QEE6ANRBBRXQ0PKA", codegen::modelHashText(nullptr, 0));
  for (int n = 0; n < 50; ++n) {
    const std::string bytes(static_cast<std::size_t>(n), static_cast<char>(n));
    const std::string text = codegen::modelHashText(bytes.data(), bytes.size());
    EXPECT_EQ(16u, text.size());
    EXPECT_EQ(std::string::npos, text.find_first_of("IO"));
  }
}

TEST(ModelHash, ImageHoldsExactlyTheSavedBytes) {
  // Builds a save function that writes the given bytes. The inner lambda holds its own copy, so it
  // stays usable after the outer call has returned.
  auto saver = [](std::string bytes) {
    return [bytes](vex::qx::IFile* f) {
      if (!bytes.empty()) f->write(bytes.data(), 1, static_cast<int32_t>(bytes.size()));
    };
  };
  EXPECT_TRUE(codegen::generateModelHash(saver("")).empty());
  const auto image = codegen::generateModelHash(saver("signature+record"));
  EXPECT_EQ("signature+record", std::string(image.begin(), image.end()));
  EXPECT_NE(codegen::generateModelHash(saver("signature+recorD")), image);
  // Counts the calls: one pass measures, one writes. A save with side effects would therefore show
  // them twice.
  int passes = 0;
  codegen::generateModelHash([&](vex::qx::IFile* f) {
    ++passes;
    f->write("xy", 1, 2);
  });
  EXPECT_EQ(2, passes);
  // An exception from the save must reach the caller unchanged.
  EXPECT_THROW(codegen::generateModelHash([](vex::qx::IFile*) { throw std::runtime_error("save failed"); }),
               std::runtime_error);
}

// A stored component that writes a signature and a few doubles, as the stored parts of
// models do.
class StoredScale : public SavableObject {
 public:
  explicit StoredScale(std::vector<double> values) : values_(std::move(values)) {}
  void save(vex::qx::IFile* stream) const override {
    // An empty component writes nothing, not even its signature, which gives the test an object
    // with an empty image.
    if (values_.empty()) return;
    stream->write("SCL1", 1, 4);
    stream->write(values_.data(), sizeof(double), static_cast<int32_t>(values_.size()));
  }
  // Rebuilds by hand what save writes: the four signature characters followed by the raw memory of
  // the doubles. It must change together with save.
  std::string expectedBytes() const {
    if (values_.empty()) return std::string();
    std::string bytes = "SCL1";
    bytes.append(reinterpret_cast<const char*>(values_.data()), values_.size() * sizeof(double));
    return bytes;
  }

 private:
  std::vector<double> values_;
};

// The hash text from a SHA-1 computed by another implementation: the first ten digest
// bytes as one little-endian 80-bit number, read five bits at a time from the bottom.
std::string independentHashText(const std::vector<unsigned char>& bytes) {
  boost::uuids::detail::sha1 engine;
  if (!bytes.empty()) engine.process_bytes(bytes.data(), bytes.size());
  boost::uuids::detail::sha1::digest_type words;
  engine.get_digest(words);
  unsigned char digest[20];
  // Boost delivers five 32-bit words; the digest bytes are taken from each with the most
  // significant first.
  for (int i = 0; i < 20; ++i) digest[i] = static_cast<unsigned char>(words[i / 4] >> (24 - 8 * (i % 4)));
  unsigned long long low = 0, high = 0;  // bits 0..63 and 64..79
  for (int i = 0; i < 8; ++i) low |= static_cast<unsigned long long>(digest[i]) << (8 * i);
  // Bytes 8 and 9 supply the 16 bits that do not fit into low, completing the 80 bits for 16
  // symbols.
  high = digest[8] | (static_cast<unsigned long long>(digest[9]) << 8);
  std::string text;
  for (int j = 0; j < 16; ++j) {
    text += "0123456789ABCDEFGHXJKLMNWPQRSTUV"[low & 31];
    // The five lowest bits of high move into the places 59 to 63 that the shift of low has just
    // freed. This must happen before high itself is shifted.
    low = (low >> 5) | ((high & 31) << 59);
    high >>= 5;
  }
  return text;
}

TEST(ModelHash, ImageOfAStoredComponentIsItsSavedBytes) {
  const StoredScale empty({});
  EXPECT_TRUE(codegen::generateModelHash(empty).empty());
  // The helper is first tested on the strings pinned above, so that later comparisons with it
  // carry weight.
  EXPECT_EQ("QEE6ANRBBRXQ0PKA", independentHashText({}));
  EXPECT_EQ("9D6T3RS8680L6TQ7", independentHashText({'a', 'b', 'c'}));

  const StoredScale scale({1.5, -0.25, 1e300});
  const auto image = codegen::generateModelHash(scale);
  EXPECT_EQ(scale.expectedBytes(), std::string(image.begin(), image.end()));
  EXPECT_EQ(independentHashText(image), codegen::modelHashText(image.data(), image.size()));
  // Equal components share image and text; one changed value changes both.
  EXPECT_EQ(image, codegen::generateModelHash(StoredScale({1.5, -0.25, 1e300})));
  // Only the last value differs, 1e299 instead of 1e300, and this must be enough to change image
  // and text.
  const auto changed = codegen::generateModelHash(StoredScale({1.5, -0.25, 1e299}));
  EXPECT_NE(image, changed);
  EXPECT_EQ(independentHashText(changed), codegen::modelHashText(changed.data(), changed.size()));
  EXPECT_NE(codegen::modelHashText(image.data(), image.size()), codegen::modelHashText(changed.data(), changed.size()));

  // Images longer than one SHA-1 block.
  std::vector<double> many(100);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = 0.1 * static_cast<double>(i);
  const auto large = codegen::generateModelHash(StoredScale(many));
  // Four signature bytes and 100 doubles of 8 bytes make 804 bytes: twelve full SHA-1 blocks of 64
  // and a remainder of 36.
  EXPECT_EQ(4 + 800u, large.size());
  EXPECT_EQ(independentHashText(large), codegen::modelHashText(large.data(), large.size()));
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
