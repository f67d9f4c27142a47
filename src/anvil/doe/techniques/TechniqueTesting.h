#pragma once
// Test helpers for the design techniques: a logger that keeps what it gets, an observer
// that stops after a number of calls, and the configuration of a technique in the order
// the generator uses.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "anvil/doe/framework/Technique.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace testing {

struct Messages : qx::LoggerInterface {
  std::vector<std::pair<int, std::string>> got;
  void log(int level, const std::string& text) override { got.emplace_back(level, text); }
  bool has(int level, const std::string& text) const {
    for (const auto& m : got)
      if (m.first == level && m.second == text) return true;
    return false;
  }
};

struct StopAfter : Observer {
  int left;
  explicit StopAfter(int n) : left(n) {}
  bool observe(double) override { return --left > 0; }
};

// Options are given by their name after the internal prefix, e.g. {"Seed", "5"}.
template <class T>
std::unique_ptr<T> configured(const BoxDefinition& box, uint32_t count,
                              const std::map<std::string, std::string>& opts = {}) {
  std::unique_ptr<T> t(new T());
  for (const auto& o : opts) t->setOption("/QXDOE/" + o.first, o.second);
  t->setBounds(box);
  t->setSampleSize(count);
  return t;
}

template <class T>
PointRows generated(const BoxDefinition& box, uint32_t count, const std::map<std::string, std::string>& opts = {}) {
  return configured<T>(box, count, opts)->generate()->toRows();
}

// A generated table as rows, held as the table was.
inline std::unique_ptr<PointRows> rowsOf(const PointTablePtr& table) {
  return std::unique_ptr<PointRows>(new PointRows(table->toRows()));
}

// Coordinate k of every point.
inline std::vector<double> column(const PointRows& points, std::size_t k) {
  std::vector<double> out;
  for (const Point& p : points) out.push_back(p[k]);
  return out;
}
inline std::vector<double> column(const PointTable& points, std::size_t k) { return column(points.toRows(), k); }

// The user message of a failure of class E raised by f; fails the test for anything else.
template <class E, class F>
std::string failureMessage(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "<no failure>";
}

}  // namespace testing
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
