/*
 * Turns a model or stored component into the bytes its save writes, and turns bytes into a short
 * text based on SHA-1. The generateModelHash overloads return the saved image itself, not a
 * digest; the two object overloads wrap the save in a function and share one implementation. That
 * implementation runs the save through savePass twice, first to measure and then to fill a buffer.
 * A caller then gives the image to modelHashText, which encodes the start of its sha1 digest.
 */
#include "tarn/codegen/ModelHash.h"

#include "core/BufferBasedFile.h"
#include "core/PortableComPtr.h"
#include "tarn/model/SavableObject.h"
#include "tarn/model/SomeFunction.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <cstring>

namespace qv {
namespace k4core {
namespace model {
namespace codegen {

using toolbox::exception::ErrMessage;

namespace {

// n must lie between 1 and 31, since a shift by 32 bits is undefined for this type.
uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Mixes one block of 64 readable bytes into the running state h. The state is updated in place, so
// blocks must be passed in message order.
void sha1Block(uint32_t h[5], const unsigned char* p) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i)
    w[i] = (uint32_t(p[4 * i]) << 24) | (uint32_t(p[4 * i + 1]) << 16) | (uint32_t(p[4 * i + 2]) << 8) | p[4 * i + 3];
  for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    const uint32_t t = rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = t;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

// One pass of the save over a memory stream of the given capacity; returns its position.
uint64_t savePass(const std::function<void(vex::qx::IFile*)>& save, void* memory, uint64_t size) {
  vex::qx::PortableComPtr<vex::qx::IFile> stream;
  stream.attach(toolbox::BufferBasedFile::create(memory, size, false));
  if (!stream)
    QV_THROW(toolbox::exception::WrongArgumentException()
             << ErrMessage("Can not create 'CVectorIFileAppend' instance!"));
  save(stream.get());
  uint64_t position = 0;
  // A nonzero result means failure. Without a valid position the image length would be unknown.
  if (stream->getPosition(&position) != 0)
    QV_THROW(toolbox::exception::IOStreamWriteError() << ErrMessage("Failed to read output stream position!"));
  return position;
}

}  // namespace

std::array<unsigned char, 20> sha1(const void* bytes, uint64_t count) {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  uint64_t left = count;
  for (; left >= 64; left -= 64, p += 64) sha1Block(h, p);
  // Holds the unfinished block plus padding. The marker byte and the 8-byte length need 9 bytes:
  // 55 left over bytes still fit one block (64), while 56 need a second (65).
  unsigned char tail[128] = {};
  // Skipped when nothing is left, so a null pointer with count 0 never reaches memcpy.
  if (left) std::memcpy(tail, p, static_cast<std::size_t>(left));
  tail[left] = 0x80;
  const std::size_t blocks = left + 9 > 64 ? 2 : 1;
  const uint64_t bits = count * 8;
  // The message length in bits is stored big-endian at the very end of the last block.
  for (int i = 0; i < 8; ++i) tail[blocks * 64 - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  for (std::size_t b = 0; b < blocks; ++b) sha1Block(h, tail + 64 * b);
  std::array<unsigned char, 20> digest;
  for (int i = 0; i < 20; ++i) digest[i] = static_cast<unsigned char>(h[i / 4] >> (24 - 8 * (i % 4)));
  return digest;
}

std::string modelHashText(const void* bytes, uint64_t count) {
  static const char alphabet[] = "0123456789ABCDEFGHXJKLMNWPQRSTUV";
  const auto digest = sha1(bytes, count);
  std::string text;
  for (int j = 0; j < 16; ++j) {
    int value = 0;
    for (int b = 0; b < 5; ++b) {
      const int k = 5 * j + b;
      // Bits are taken from the low end of each byte. For "abc" the digest starts a9 99: the low
      // five bits of a9 are 9, giving '9'; its upper three bits (5) and the low two of 99 (1,
      // shifted to 8) make 13, giving 'D'.
      value |= ((digest[k / 8] >> (k % 8)) & 1) << b;
    }
    text += alphabet[value];
  }
  return text;
}

std::vector<unsigned char> generateModelHash(const std::function<void(vex::qx::IFile*)>& save) {
  // The first pass has no memory and relies on the stream still advancing its position.
  const uint64_t n = savePass(save, nullptr, 0);
  std::vector<unsigned char> image(static_cast<std::size_t>(n), 0);
  // The save must write the same bytes in both passes. A shorter second pass trims the image; a
  // longer one cannot grow it beyond n.
  if (n != 0) image.resize(static_cast<std::size_t>(std::min(n, savePass(save, image.data(), n))));
  return image;
}

std::vector<unsigned char> generateModelHash(const SomeFunction& model) {
  return generateModelHash([&model](vex::qx::IFile* f) { model.save(f); });
}

std::vector<unsigned char> generateModelHash(const SavableObject& component) {
  return generateModelHash([&component](vex::qx::IFile* f) { component.save(f); });
}

}  // namespace codegen
}  // namespace model
}  // namespace k4core
}  // namespace qv
