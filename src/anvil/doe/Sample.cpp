#include "anvil/doe/Sample.h"

#include <algorithm>
#include <cstring>

namespace qv {
namespace k4core {
namespace qxdoe {

BatchSample::BatchSample(uint64_t rows, uint64_t columns, const Points& points,
                         std::unique_ptr<QXDoESampleAPI> responses)
    : rows_(rows), columns_(columns), points_(rows * columns), responses_(std::move(responses)) {
  for (uint64_t i = 0; i < rows; ++i) std::copy_n(points[i].data(), columns, points_.data() + i * columns);
}

BatchSample::BatchSample(uint64_t rows, uint64_t columns, const double* table,
                         std::unique_ptr<QXDoESampleAPI> responses)
    : rows_(rows), columns_(columns), points_(table, table + rows * columns), responses_(std::move(responses)) {}

bool BatchSample::readNext(double* destination, uint64_t stride) {
  if (cursor_ >= rows_) return false;
  const double* row = points_.data() + cursor_ * columns_;
  if (destination) {
    if (stride == 1) {
      std::memcpy(destination, row, columns_ * sizeof(double));
    } else {
      for (uint64_t j = 0; j < columns_; ++j) destination[j * stride] = row[j];
    }
  }
  ++cursor_;
  return true;
}

bool SequenceGenerator::readNext(double* destination, uint64_t stride) {
  if (!technique_) return false;
  const std::unique_ptr<Point> p = technique_->nextPoint();
  if (!p || p->size() != technique_->dimension()) return false;
  if (destination)
    for (size_t j = 0; j < p->size(); ++j) destination[j * stride] = (*p)[j];
  return true;
}

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
