#include "tarn/model/TrainingHelpers.h"

#include "linalg/Exceptions.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <locale>

namespace qv {
namespace k4core {
namespace model {

namespace la = linalg;

void calculateFunctionValues(const SomeFunction& model, const la::Matrix& X, bool transposed, la::Matrix& Y) {
  if (X.cols != model.sizeX()) QV_THROW(la::UnconformedDimensions());
  const int64_t n = X.rows, f = model.sizeF();
  const int64_t rows = transposed ? f : n, cols = transposed ? n : f;
  if (Y.rows != rows || Y.cols != cols) Y = la::Matrix(rows, cols);
  double* const y = Y.data;
  const int64_t ld = Y.ld;
  const auto plan = toolbox::parallel::planStaticParFor(n, 0, 0);
  toolbox::parallel::parallelFor(
      n,
      [&](int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; ++i) {
          if (transposed)
            model.calc(X.rowPtr(i), 1, y + i, ld, nullptr, 0, GradientFMajor);
          else
            model.calc(X.rowPtr(i), 1, y + i * ld, 1, nullptr, 0, GradientFMajor);
        }
      },
      plan);
}

void intersectNamedValues(NamedValues& a, const NamedValues& b) {
  for (auto it = a.begin(); it != a.end();) {
    const auto found = b.find(it->first);
    if (found != b.end() && found->second == it->second)
      ++it;
    else
      it = a.erase(it);
  }
}

}  // namespace model

void logCreationStart(vex::qx::ILog* log, unsigned level, const std::string& name) {
  if (!log || name.empty()) return;
  log->log(static_cast<vex::qx::ILog::ELogLevel>(level),
           (qv::toolbox::text::classicFormat("Creating %1%...") % name).str().c_str());
}

void logCreationResult(vex::qx::ILog* log, unsigned level, const std::string& name, bool success) {
  if (!log || name.empty()) return;
  std::string text;
  if (success) {
    text = name;
    text[0] = std::toupper(text[0], std::locale::classic());
    text += " successfully created";
  } else {
    text = "Failed to create " + name;
  }
  log->log(static_cast<vex::qx::ILog::ELogLevel>(level), text.c_str());
}

}  // namespace k4core
}  // namespace qv
