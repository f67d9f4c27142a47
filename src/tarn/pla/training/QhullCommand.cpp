// The command line of a Delaunay run of Qhull, and the check of the option text handed to it.

#include "tarn/pla/training/QhullCommand.h"

#include "toolbox/options/OptionBase.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace qhull {

namespace {

bool isBoundingOption(const std::string& w) {
  if (w.size() < 3 || w[0] != 'Q') return false;
  return w[1] == 'B' || (w[1] == 'b' && w[2] != 'b');
}

// A token that names a file or directory, or could: it holds a path separator, or begins
// with a dot or a tilde.
bool looksLikePath(const std::string& token) {
  return token.find_first_of("/\\:") != std::string::npos || token.front() == '.' || token.front() == '~';
}

bool isNumber(const std::string& token) {
  bool digit = false;
  for (const char c : token) {
    if (std::isdigit(static_cast<unsigned char>(c)))
      digit = true;
    else if (c != '.' && c != '+' && c != '-')
      return false;
  }
  return digit;
}

// A flag of the precision, Qhull-control or print-control families, written with
// letters, digits, signs and points only.
bool isAdmissibleFlag(const std::string& token) {
  if (std::string("QCAERUVWP").find(token.front()) == std::string::npos) return false;
  return std::all_of(token.begin(), token.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.';
  });
}

}  // namespace

std::string composeQhullCommand(const std::string& options, int64_t dimension, bool furthestSite) {
  std::set<std::string> words;
  std::istringstream in(options);
  for (std::string w; in >> w;) words.insert(w);
  if (words.empty()) {
    words.insert({"Qbb", "Qc", "Qz", "T1"});
    if (dimension >= 5) words.insert("Qx");
  }
  if (furthestSite) {
    words.erase("Qz");
    words.insert("Qu");
  }
  words.insert("Qt");
  if (words.count("QJ")) words.erase("Qt");
  std::string command = "qhull d ";
  for (const std::string& w : words)
    if (!isBoundingOption(w)) command += w + " ";
  return command;
}

void checkQhullOptions(const std::string& optionName, const std::string& text) {
  bool afterFlag = false;
  std::size_t at = 0;
  while (at < text.size()) {
    if (std::isspace(static_cast<unsigned char>(text[at]))) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    const std::string token = text.substr(at, end - at);
    const bool argument = afterFlag && isNumber(token);
    if (!argument && (looksLikePath(token) || !isAdmissibleFlag(token))) {
      toolbox::options::raiseWrongValue(
          optionName, text, "Wrong option value specified!",
          "Wrong option value: '" + optionName + "'='" + text + "'! The Qhull option '" + token +
              "' is not accepted: only precision and output-control options that open no file are.");
    }
    afterFlag = !argument;
    at = end;
  }
}

}  // namespace qhull
}  // namespace model
}  // namespace k4core
}  // namespace qv
