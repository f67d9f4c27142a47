#include "tarn/codegen/ModelHash.h"

#include "core/IFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace {

std::string hex(const std::array<unsigned char, 20>& d) {
  std::string s;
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
  auto saver = [](std::string bytes) {
    return [bytes](vex::qx::IFile* f) {
      if (!bytes.empty()) f->write(bytes.data(), 1, static_cast<int32_t>(bytes.size()));
    };
  };
  EXPECT_TRUE(codegen::generateModelHash(saver("")).empty());
  const auto image = codegen::generateModelHash(saver("signature+record"));
  EXPECT_EQ("signature+record", std::string(image.begin(), image.end()));
  EXPECT_NE(codegen::generateModelHash(saver("signature+recorD")), image);
  int passes = 0;
  codegen::generateModelHash([&](vex::qx::IFile* f) {
    ++passes;
    f->write("xy", 1, 2);
  });
  EXPECT_EQ(2, passes);
  EXPECT_THROW(codegen::generateModelHash([](vex::qx::IFile*) { throw std::runtime_error("save failed"); }),
               std::runtime_error);
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
