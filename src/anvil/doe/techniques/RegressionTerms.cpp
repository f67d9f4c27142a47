#include "anvil/doe/techniques/RegressionTerms.h"

#include <algorithm>
#include <boost/format.hpp>
#include <sstream>

#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

namespace qv {
namespace k4core {
namespace qxdoe {

namespace ex = qv::toolbox::exception;

namespace {

std::string listValues(const std::vector<double>& values) {
  std::ostringstream s;
  for (double v : values) s << v << " ";
  return s.str();
}

}  // namespace

std::vector<double> evaluateDesignMatrix(const std::vector<double>& points, std::size_t d, int flags,
                                         const std::map<int64_t, std::vector<double>>& categorical,
                                         std::size_t& termCount) {
  if (flags & ~15) {
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (boost::format("Can't create design model requested: 0x%1$X (0x%2$X flags are unknown). Known flags: "
                                "0x1 (constant), 0x2 (linear), 0x4 (interaction), 0x8 (squared).") %
                  flags % (flags & ~15))
                     .str()));
  }
  // Per variable its ascending levels (categorical) or none.
  std::vector<std::vector<double>> levels(d);
  for (const auto& entry : categorical) {
    if (entry.first < 0 || static_cast<std::size_t>(entry.first) >= d) continue;
    std::vector<double> sorted = entry.second;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
      QV_THROW(ex::WrongArgumentException()
               << ex::ErrMessage("The categorical variable #" + std::to_string(entry.first) +
                                 " contains duplicated values: [ " + listValues(entry.second) + "]"));
    }
    levels[static_cast<std::size_t>(entry.first)] = sorted;
  }
  const auto isCategorical = [&](std::size_t k) { return categorical.count(static_cast<int64_t>(k)) != 0; };
  std::vector<std::size_t> linearWidth(d);
  for (std::size_t k = 0; k < d; ++k)
    linearWidth[k] = isCategorical(k) ? (levels[k].empty() ? 0 : levels[k].size() - 1) : 1;
  std::size_t t = (flags & 1) ? 1 : 0;
  std::size_t linear = 0, numeric = 0;
  for (std::size_t k = 0; k < d; ++k) {
    linear += linearWidth[k];
    numeric += isCategorical(k) ? 0 : 1;
  }
  if (flags & 2) t += linear;
  if (flags & 4)
    for (std::size_t i = 0; i < d; ++i)
      for (std::size_t j = i + 1; j < d; ++j) t += linearWidth[i] * linearWidth[j];
  if (flags & 8) t += numeric;
  termCount = t;
  const std::size_t m = d == 0 ? 0 : points.size() / d;
  std::vector<double> out(m * t);
  toolbox::parallel::parallelFor(
      static_cast<int64_t>(m),
      [&](int64_t begin, int64_t end) {
        std::vector<std::vector<double>> lin(d);
        for (int64_t r = begin; r < end; ++r) {
          const double* x = &points[static_cast<std::size_t>(r) * d];
          for (std::size_t k = 0; k < d; ++k) {
            lin[k].clear();
            if (!isCategorical(k)) {
              lin[k].push_back(x[k]);
              continue;
            }
            const auto& L = levels[k];
            const auto it = std::find(L.begin(), L.end(), x[k]);
            if (it == L.end()) {
              std::ostringstream s;
              s << x[k];
              QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                           "The dataset given contains invalid value of categorical variable #" + std::to_string(k) +
                           ": " + s.str() + "\nValid values are: [ " + listValues(L) + "]"));
            }
            for (std::size_t l = 1; l < L.size(); ++l) lin[k].push_back(it == L.begin() + l ? 1.0 : 0.0);
          }
          double* row = &out[static_cast<std::size_t>(r) * t];
          std::size_t c = 0;
          if (flags & 1) row[c++] = 1.0;
          if (flags & 2)
            for (std::size_t k = 0; k < d; ++k)
              for (double v : lin[k]) row[c++] = v;
          if (flags & 4)
            for (std::size_t i = 0; i < d; ++i)
              for (std::size_t j = i + 1; j < d; ++j)
                for (double a : lin[i])
                  for (double b : lin[j]) row[c++] = a * b;
          if (flags & 8)
            for (std::size_t k = 0; k < d; ++k)
              if (!isCategorical(k)) row[c++] = x[k] * x[k];
        }
      },
      toolbox::parallel::planStaticParFor(static_cast<int64_t>(m), static_cast<int64_t>(t) + 1));
  return out;
}

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
