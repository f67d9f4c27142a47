/*
 * Turns a caller's strided array into a matrix, rejects matrices with non-finite entries, and
 * derives internal-validation settings from an option map and a point count. The functions share
 * no state and do not call each other; reading a matrix does not inspect its values, so the
 * finiteness check is a separate call. The validation settings are worked out in a fixed order:
 * the subset count comes first, because the number of sessions is computed from it and capped by
 * it.
 */
#include "anvil/approx/builder/BuilderReaders.h"

#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace qv {
namespace k4core {
namespace qx {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;

linalg::Matrix readSparseMatrix(uint64_t rows, uint64_t columns, const double* data, uint64_t rowStride,
                                uint64_t columnStride, const std::string& name, bool copy) {
  // The empty result keeps its shape, so 0 rows by 2 columns still reports 2 columns. The unsigned
  // counts are clamped to fit the signed fields.
  if (rows == 0 || columns == 0) {
    linalg::Matrix empty;
    empty.rows = static_cast<int64_t>(std::min<uint64_t>(rows, INT64_MAX));
    empty.cols = static_cast<int64_t>(std::min<uint64_t>(columns, INT64_MAX));
    return empty;
  }
  if (!data) {
    QV_THROW(ex::WrongUsageException("The library cannot solve the problem given by the method requested.")
             << ex::ErrMessage((qv::toolbox::text::classicFormat(
                                    "NULL pointer to the %2%-by-%3% dimensional %1% matrix data is given.") %
                                name % rows % columns)
                                   .str()));
  }
  if (rows > static_cast<uint64_t>(INT64_MAX) || columns > static_cast<uint64_t>(INT64_MAX)) throw std::bad_alloc();
  const int64_t r = static_cast<int64_t>(rows);
  const int64_t c = static_cast<int64_t>(columns);
  // The matrix type takes a non-const pointer, so constness is cast away here. Writing through the
  // returned view would change the caller's array, and the view is valid only as long as that
  // array is.
  double* p = const_cast<double*>(data);
  // With a single column the column stride is never used, so any value is acceptable. A row stride
  // too large for the signed leading dimension goes to the element-wise copy below.
  if ((columnStride == 1 || columns == 1) && rowStride <= static_cast<uint64_t>(INT64_MAX)) {
    linalg::Matrix view(r, c, p, static_cast<int64_t>(rowStride));
    return copy ? view.clone() : view;
  }
  linalg::Matrix out(r, c);
  for (int64_t i = 0; i < r; ++i)
    for (int64_t j = 0; j < c; ++j)
      out(i, j) = data[static_cast<uint64_t>(i) * rowStride + static_cast<uint64_t>(j) * columnStride];
  return out;
}

// Scans row by row, so the entry reported is the first in that order. Denormalized numbers are
// finite and pass.
void requireFinite(const linalg::Matrix& m, const std::string& name) {
  for (int64_t i = 0; i < m.rows; ++i)
    for (int64_t j = 0; j < m.cols; ++j)
      if (!std::isfinite(m(i, j)))
        QV_THROW(
            ex::NanInfDataException("Invalid (NaN or Infinite) value encountered.") << ex::ErrMessage(
                (qv::toolbox::text::classicFormat("The %1% holds a non-finite value (%2%) at point %3%, component %4% "
                                                  "(0-based).") %
                 name % m(i, j) % i % j)
                    .str()));
}

IVCommonOptions readIVOptions(uint64_t n, const opt::OptionsMap& map, const UnsignedClosedOption& subsetCountOption,
                              const UnsignedClosedOption& subsetSizeOption,
                              const UnsignedClosedOption& trainingCountOption,
                              const opt::OptionAutoBool& savePredictionsOption) {
  IVCommonOptions result;
  const uint64_t a = subsetCountOption.readAndValidate(map);
  const uint64_t b = subsetSizeOption.readAndValidate(map);
  uint64_t subsets = 0;
  if (b != 0) {
    if (a != 0) {
      QV_THROW(
          ex::WrongOptionException() << ex::ErrMessage(
              (qv::toolbox::text::classicFormat("Options %1% and %3% are mutually exclusive. Current options values "
                                                "are %1%=%2%, %3%=%4%.") %
               subsetCountOption.name() % a % subsetSizeOption.name() % b)
                  .str()));
    }
    // Rounds to the nearest count instead of down: 100 points in subsets of 40 give (100 + 20) /
    // 40 = 3, where plain division would give 2.
    subsets = (n + b / 2) / b;
  } else {
    subsets = a;
    // Zero means that no count was requested and skips the check. One subset is accepted only for
    // a single point, since with more points there would be nothing left to train on.
    if (a != 0 && (a > n || (n > 1 && a < 2))) {
      QV_THROW(ex::WrongOptionException() << ex::ErrMessage(
                   (qv::toolbox::text::classicFormat("Invalid option value: %1%=%2% not in [2, %3%] range") %
                    subsetCountOption.name() % a % n)
                       .str()));
    }
  }
  const uint64_t c = trainingCountOption.readAndValidate(map);
  if (subsets == 0) subsets = std::min<uint64_t>(n, 10);
  uint64_t sessions = 0;
  if (c == 0) {
    uint64_t count = 1;
    if (n != 0) {
      // f is the target number of validated points: all of them up to 10, then about n / sqrt(n -
      // 10). At n = 11 that formula would give 11, so 9 is set by hand and the targets for 10, 11
      // and 12 points run 10, 9, 8.
      double f;
      if (n <= 10)
        f = static_cast<double>(n);
      else if (n == 11)
        f = 9.0;
      else
        f = std::floor(static_cast<double>(n) / std::sqrt(static_cast<double>(n - 10)) + 0.5);
      // h is 100 / n rounded up, a lower bound on the sessions that matters for small samples: 2
      // for 50 points, 1 from 100 points on. p is the size of a subset, also rounded up, and s
      // keeps its divisor above zero.
      const uint64_t h = (100 + n - 1) / n;
      const uint64_t s = std::max<uint64_t>(subsets, 1);
      const uint64_t p = (n + s - 1) / s;
      const uint64_t perSubset = static_cast<uint64_t>(std::ceil(f / static_cast<double>(p)));
      count = std::max<uint64_t>(1, std::min<uint64_t>(n, std::max<uint64_t>(perSubset, h)));
    }
    // A session needs a subset of its own, so the number of sessions cannot exceed the number of
    // subsets, whether it is computed or requested.
    sessions = std::min(count, subsets);
  } else {
    sessions = std::min(c, subsets);
  }
  // For an empty sample both numbers are still 0 at this point; raising them to 1 spares callers a
  // zero count.
  result.subsetCount = std::max<uint64_t>(subsets, 1);
  result.trainingCount = std::max<uint64_t>(sessions, 1);
  const auto it = savePredictionsOption.findValue(map);
  const opt::OptionAutoBool::AutoBoolValue state =
      savePredictionsOption.readAndValidate(it == map.end() ? savePredictionsOption.defaultValue() : it->second);
  switch (state) {
    case opt::OptionAutoBool::Off:
      result.savePredictions = false;
      break;
    // Auto means the same as On here: predictions are saved unless the option is explicitly off.
    case opt::OptionAutoBool::Auto:
    case opt::OptionAutoBool::On:
      result.savePredictions = true;
      break;
    default:
      QV_THROW(ex::WrongOptionException()
               << ex::ErrMessage((qv::toolbox::text::classicFormat("Unknown auto-bool option value: %1%=%2%") %
                                  savePredictionsOption.name() % static_cast<int>(state))
                                     .str()));
  }
  return result;
}

}  // namespace qx
}  // namespace k4core
}  // namespace qv
