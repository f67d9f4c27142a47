/*
 * Decodes UTF-8 by the lead byte and writes each code point as one or two UTF-16 units, replacing
 * bytes that do not decode one at a time.
 */
#include "qxmodel/TextEncoding.h"

namespace qv {
namespace k4core {
namespace qxmodel {

std::u16string utf16FromUtf8(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned c = s[i];
    unsigned cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if (c >= 0xC2 && c < 0xE0) {
      len = 2;
    } else if (c >= 0xE0 && c < 0xF0) {
      len = 3;
    } else if (c >= 0xF0 && c < 0xF5) {
      len = 4;
    }
    if (len > 1) {
      bool ok = i + len <= n;
      // Keeps the payload bits of the lead byte: 0xE2 with len 3 gives 0xE2 & 0x0F = 2, and the
      // bytes 0x82 0xAC extend it to 0x20AC.
      unsigned v = c & (0xFF >> (len + 1));
      for (size_t k = 1; ok && k < len; ++k) {
        if ((s[i + k] & 0xC0) != 0x80)
          ok = false;
        else
          v = (v << 6) | (s[i + k] & 0x3F);
      }
      const unsigned minimum = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
      if (ok && v >= minimum && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
        cp = v;
      } else {
        // Skips the lead byte alone, so a valid character right after a broken sequence is still
        // decoded.
        len = 1;
      }
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

}  // namespace qxmodel
}  // namespace k4core
}  // namespace qv
