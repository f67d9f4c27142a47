/*
 * Turns the information text of a model into something rapidjson can read. normalizeModelInfo
 * first tries the text as it stands; only after a failed parse does repair build a second string,
 * which replaces the caller's text only if it parses too. The scan in repair steps over whole
 * quoted strings, so bareWord is tried only outside them.
 */
#include "anvil/approx/model/ModelInfoText.h"

#include "toolbox/options/JsonParsing.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace qv {
namespace k4core {
namespace qxapprox {

namespace {

// These are the four whitespace characters that JSON allows between tokens.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

struct Word {
  const char* from;
  const char* to;
};
// Only these exact spellings are replaced; Inf and NaN are the forms that rapidjson reads when its
// NaN and Inf parsing is on.
const Word kWords[] = {{"True", "true"}, {"False", "false"}, {"None", "null"}, {"inf", "Inf"}, {"nan", "NaN"}};

// The replacement of a bare word starting at i, with its length, or null.
const Word* bareWord(const std::string& text, std::size_t i) {
  for (const Word& w : kWords) {
    const std::size_t n = std::strlen(w.from);
    if (text.compare(i, n, w.from) != 0) continue;
    std::size_t j = i + n;
    while (j < text.size() && isBlank(text[j])) ++j;
    // The word must end its value: "nan ]" matches, while "information" begins with inf but goes
    // on with o and stays as it is.
    if (j == text.size() || text[j] == ',' || text[j] == ']' || text[j] == '}') return &w;
    return nullptr;
  }
  return nullptr;
}

// One pass over the text; false when a single-quoted string is not closed.
bool repair(const std::string& text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      // A double-quoted string is copied with its escapes.
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      // A backslash at the very end can push j past the text, so the end is clamped before the
      // copy.
      j = std::min(j + 1, text.size());
      out.append(text, i, j - i);
      i = j;
    } else if (c == '\'') {
      std::size_t j = i + 1;
      while (j < text.size() && !(text[j] == '\'' && text[j - 1] != '\\')) ++j;
      if (j >= text.size()) return false;
      out += '"';
      out.append(text, i + 1, j - i - 1);
      out += '"';
      i = j + 1;
    } else if (const Word* w =
                   (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1]))) ? bareWord(text, i) : nullptr) {
      out += w->to;
      i += std::strlen(w->from);
    } else {
      out += c;
      ++i;
    }
  }
  return true;
}

}  // namespace

bool parseModelInfo(rapidjson::Document& document, const std::string& text) {
  toolbox::options::JsonParseError error;
  return toolbox::options::parseJson(document, text.data(), text.size(), error, true);
}

bool normalizeModelInfo(std::string& text) {
  if (text.empty()) return true;
  rapidjson::Document document;
  if (parseModelInfo(document, text)) return true;
  std::string repaired;
  // The original text stays untouched until the repaired one has parsed.
  if (repair(text, repaired) && parseModelInfo(document, repaired)) {
    text.swap(repaired);
    return true;
  }
  text.clear();
  return false;
}

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
