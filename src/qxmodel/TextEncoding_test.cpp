// UTF-8 to UTF-16 for the Java binding.

#include "qxmodel/TextEncoding.h"

#include <gtest/gtest.h>

namespace {

using qv::k4core::qxmodel::utf16FromUtf8;

TEST(TextEncoding, CharactersOfEveryPlaneBecomeUtf16) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"plain", u"plain"},
      {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},               // two-byte sequences
      {"\xE2\x82\xAC", u"\u20AC"},                           // three bytes
      {"x\xF0\x9F\x98\x80y", u"x\xD83D\xDE00y"},             // outside the BMP: a surrogate pair
      {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},                 // the last code point
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},  // a zero stays a zero
  };
  for (const Case& c : cases) EXPECT_EQ(c.utf16, utf16FromUtf8(c.utf8)) << c.utf8;
}

TEST(TextEncoding, MalformedSequencesBecomeReplacementCharacters) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"\xC3", u"\uFFFD"},                                // cut short
      {"\xC3x", u"\uFFFDx"},                              // a continuation missing
      {"\x80", u"\uFFFD"},                                // a lone continuation byte
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(c.utf16, utf16FromUtf8(c.utf8));
}

}  // namespace
