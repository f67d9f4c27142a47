/*
 * Forwards a batch of points to an inner model or error predictor and carries the results back to
 * the caller's strided buffers. A wrapping layer fills a PointBlock with setInput, has the inner
 * batch write through outputs(), then calls deliver to put point k of the block at point p of the
 * caller. Points left out of the block can be set to NaN by fillNaN. An Outputs value does not own
 * its buffers, so their owner must outlive the calls that use it.
 */
#include "tarn/model/BatchForwarding.h"

#include "tarn/model/FunctionInterfaces.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <limits>

namespace qv {
namespace k4core {
namespace model {
namespace batch {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}  // namespace

void forEachRun(int64_t count, const std::function<void(int64_t, int64_t)>& body) {
  if (count <= 0) return;
  namespace par = ::qv::toolbox::parallel;
  par::parallelFor(count, body, par::planStaticParFor(count, 0));
}

PointBlock::PointBlock(int64_t count, int64_t sizeX, int64_t rows, int64_t cols, const Outputs& like)
    : count_(count), sizeX_(sizeX), rows_(rows), cols_(cols) {
  inputs_.assign(static_cast<std::size_t>(count * sizeX), 0.0);
  if (like.f) values_.assign(static_cast<std::size_t>(count * rows), kNaN);
  if (like.d) gradients_.assign(static_cast<std::size_t>(count * rows * cols), kNaN);
  // Which index runs along a row of the gradient depends on the order: with 2 rows and 3 cols, ld
  // is 3 for GradientFMajor and 2 otherwise, and a point takes 6 entries both ways.
  outputs_ = Outputs::withGradients(like.f ? values_.data() : nullptr, rows, 1, like.d ? gradients_.data() : nullptr,
                                    rows * cols, like.order == GradientFMajor ? cols : rows, like.order);
}

void PointBlock::setInput(int64_t k, const double* x, int64_t incX) {
  double* row = inputs_.data() + k * sizeX_;
  for (int64_t j = 0; j < sizeX_; ++j) row[j] = x[j * incX];
}

void PointBlock::deliver(int64_t k, const Outputs& out, int64_t p) const {
  if (out.f) {
    const double* v = values_.data() + k * rows_;
    double* f = out.f + p * out.ldF;
    for (int64_t i = 0; i < rows_; ++i) f[i * out.incF] = v[i];
  }
  if (out.d) {
    const double* g = gradients_.data() + k * rows_ * cols_;
    double* d = out.d + p * out.ldD;
    const int64_t ld = outputs_.ld;
    for (int64_t i = 0; i < rows_; ++i)
      for (int64_t j = 0; j < cols_; ++j) {
        // The block took its order from the Outputs it was built with, so out must have the same
        // order here; the leading dimensions may differ.
        if (out.order == GradientFMajor)
          d[i * out.ld + j] = g[i * ld + j];
        else
          d[j * out.ld + i] = g[j * ld + i];
      }
  }
}

void Outputs::fillNaN(int64_t p, int64_t rows, int64_t cols) const {
  if (double* v = valuesAt(p))
    for (int64_t i = 0; i < rows; ++i) v[i * incF] = kNaN;
  if (double* g = gradientAt(p)) {
    const int64_t r = order == GradientFMajor ? rows : cols, c = order == GradientFMajor ? cols : rows;
    for (int64_t i = 0; i < r; ++i)
      for (int64_t j = 0; j < c; ++j) g[i * ld + j] = kNaN;
  }
}

const SomeErrorPredictor* firstErrorPredictor(const SomeFunction& model) {
  const auto* predicting = dynamic_cast<const SomeFunctionWithErrorPrediction*>(&model);
  return predicting && predicting->size() != 0 ? &predicting->getErrorPredictor(0) : nullptr;
}

bool evaluate(const SomeFunction& model, int64_t count, const double* x, int64_t ldX, int64_t incX,
              const Outputs& out) {
  if (out.d)
    return model.calcGradientBatch(count, x, ldX, incX, out.f, out.ldF, out.incF, out.d, out.ldD, out.ld, out.order);
  // With neither buffer given there is nothing to compute, and the model is not called.
  if (!out.f) return true;
  return model.calcBatch(count, x, ldX, incX, out.f, out.ldF, out.incF);
}

bool estimate(const SomeErrorPredictor& predictor, int64_t count, const double* x, int64_t ldX, int64_t incX,
              const Outputs& out) {
  if (out.d)
    predictor.calcGradientBatch(count, x, ldX, incX, out.f, out.ldF, out.incF, out.d, out.ldD, out.ld, out.order);
  else if (out.f)
    predictor.calcBatch(count, x, ldX, incX, out.f, out.ldF, out.incF);
  return true;
}

}  // namespace batch
}  // namespace model
}  // namespace k4core
}  // namespace qv
