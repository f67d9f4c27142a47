// The command line of a Delaunay run of Qhull.

#include "tarn/pla/training/QhullCommand.h"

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

}  // namespace qhull
}  // namespace model
}  // namespace k4core
}  // namespace qv
