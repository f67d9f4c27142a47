#pragma once
// How a layer that wraps another model hands a batch of points on to it. A layer that
// forwards only some points of a batch (those inside its domain, those of one class)
// gathers them into one block, lets the inner model evaluate the block in one batch and
// copies the results back to the points' places; every point keeps the bits of its own
// call, since the inner batch gives each point the bits of the inner point call.

#include "tarn/model/SomeFunction.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class SomeErrorPredictor;

namespace batch {

// The output buffers of a batch: values (f may be null) at f + p * ldF with stride incF;
// derivatives (d may be null) of point p at d + p * ldD in the layout of order with
// leading dimension ld.
struct Outputs {
  double* f = nullptr;
  int64_t ldF = 0;
  int64_t incF = 0;
  double* d = nullptr;
  int64_t ldD = 0;
  int64_t ld = 0;
  GradientOutputOrder order = GradientFMajor;

  static Outputs values(double* f, int64_t ldF, int64_t incF) {
    Outputs o;
    o.f = f;
    o.ldF = ldF;
    o.incF = incF;
    return o;
  }
  static Outputs withGradients(double* f, int64_t ldF, int64_t incF, double* d, int64_t ldD, int64_t ld,
                               GradientOutputOrder order) {
    Outputs o = values(f, ldF, incF);
    o.d = d;
    o.ldD = ldD;
    o.ld = ld;
    o.order = order;
    return o;
  }
  // The buffers of point p alone.
  double* valuesAt(int64_t p) const { return f ? f + p * ldF : nullptr; }
  double* gradientAt(int64_t p) const { return d ? d + p * ldD : nullptr; }
  // Sets point p's rows values and its rows x cols gradient, where asked, to NaN.
  void fillNaN(int64_t p, int64_t rows, int64_t cols) const;
};

// The points of a batch that an inner model evaluates, with compact buffers for them:
// row k of inputs() holds point k (unit stride), its rows values at values() + k * rows,
// its rows x cols gradient at gradients() + k * rows * cols in the caller's order.
class PointBlock {
 public:
  PointBlock(int64_t count, int64_t sizeX, int64_t rows, int64_t cols, const Outputs& like);

  int64_t count() const { return count_; }
  double* inputs() { return inputs_.data(); }
  int64_t sizeX() const { return sizeX_; }
  // The block's own output buffers (values as asked, gradients as asked), NaN at first.
  const Outputs& outputs() const { return outputs_; }

  // Copies row k of the inputs from a strided point.
  void setInput(int64_t k, const double* x, int64_t incX);
  // Copies point k's values and gradient to point p of out.
  void deliver(int64_t k, const Outputs& out, int64_t p) const;

 private:
  int64_t count_, sizeX_, rows_, cols_;
  std::vector<double> inputs_, values_, gradients_;
  Outputs outputs_;
};

// Evaluates the chosen points (ascending indices of the caller's batch) by
// evaluate(count, x, ldX, incX, outputs): on the caller's buffers when every point is
// chosen, else on a gathered block whose results go back to the chosen points. rows are the
// values per point, cols the inputs of a gradient row. False when evaluate is.
template <class Evaluate>
bool forwardChosen(const std::vector<int64_t>& chosen, int64_t count, int64_t sizeX, const double* x, int64_t ldX,
                   int64_t incX, int64_t rows, int64_t cols, const Outputs& out, const Evaluate& evaluate) {
  if (chosen.empty()) return true;
  if (static_cast<int64_t>(chosen.size()) == count) return evaluate(count, x, ldX, incX, out);
  PointBlock block(static_cast<int64_t>(chosen.size()), sizeX, rows, cols, out);
  for (std::size_t k = 0; k < chosen.size(); ++k) block.setInput(static_cast<int64_t>(k), x + chosen[k] * ldX, incX);
  const bool ok = evaluate(block.count(), block.inputs(), block.sizeX(), int64_t(1), block.outputs());
  for (std::size_t k = 0; k < chosen.size(); ++k) block.deliver(static_cast<int64_t>(k), out, chosen[k]);
  return ok;
}

// Runs body(begin, end) on disjoint runs of points covering [0, count), spread over the
// worker pool.
void forEachRun(int64_t count, const std::function<void(int64_t, int64_t)>& body);

// A layer with a domain: the points inside it (inside(point) tells; it is called from
// several threads at once) go to evaluate as by forwardChosen, each other point p gets
// outside(p), in increasing p on the caller's thread. True when every point is inside and
// evaluate is.
template <class Inside, class Outside, class Evaluate>
bool forwardInside(int64_t count, const double* x, int64_t ldX, int64_t incX, int64_t sizeX, int64_t rows, int64_t cols,
                   const Outputs& out, const Inside& inside, const Outside& outside, const Evaluate& evaluate) {
  const std::size_t n = static_cast<std::size_t>(count > 0 ? count : 0);
  std::vector<char> isInside(n, 0);
  forEachRun(count, [&](int64_t begin, int64_t end) {
    for (int64_t p = begin; p < end; ++p) isInside[static_cast<std::size_t>(p)] = inside(x + p * ldX) ? 1 : 0;
  });
  std::vector<int64_t> chosen;
  chosen.reserve(n);
  for (int64_t p = 0; p < count; ++p) {
    if (isInside[static_cast<std::size_t>(p)])
      chosen.push_back(p);
    else
      outside(p);
  }
  const bool ok = forwardChosen(chosen, count, sizeX, x, ldX, incX, rows, cols, out, evaluate);
  return ok && static_cast<int64_t>(chosen.size()) == count;
}

// The inner model's batch of values and (where asked) derivatives on these buffers.
bool evaluate(const SomeFunction& model, int64_t count, const double* x, int64_t ldX, int64_t incX, const Outputs& out);

// The predictor's batch of estimates and (where asked) their gradients; always true.
bool estimate(const SomeErrorPredictor& predictor, int64_t count, const double* x, int64_t ldX, int64_t incX,
              const Outputs& out);

// The first error predictor of a model that has one, else null.
const SomeErrorPredictor* firstErrorPredictor(const SomeFunction& model);

// A layer that answers inside its domain with the inner model (of sizeX inputs and sizeF
// outputs) and with NaN outside it: values and derivatives of a batch by forwardInside.
template <class Inside>
bool forwardInsideOrNaN(const SomeFunction& inner, int64_t sizeX, int64_t sizeF, int64_t count, const double* x,
                        int64_t ldX, int64_t incX, const Outputs& out, const Inside& inside) {
  return forwardInside(
      count, x, ldX, incX, sizeX, sizeF, sizeX, out, inside, [&](int64_t p) { out.fillNaN(p, sizeF, sizeX); },
      [&](int64_t n, const double* px, int64_t ld, int64_t inc, const Outputs& o) {
        return evaluate(inner, n, px, ld, inc, o);
      });
}

// The same layer's estimates (estimates per point) and their gradients: those of the
// inner model's first error predictor inside the domain, NaN outside it and everywhere
// when the inner model has no predictor.
template <class Inside>
void estimateInsideOrNaN(const SomeFunction& inner, int64_t sizeX, int64_t estimates, int64_t count, const double* x,
                         int64_t ldX, int64_t incX, const Outputs& out, const Inside& inside) {
  if (!out.f && !out.d) return;
  const SomeErrorPredictor* predictor = firstErrorPredictor(inner);
  forwardInside(
      count, x, ldX, incX, sizeX, estimates, sizeX, out, [&](const double* p) { return predictor && inside(p); },
      [&](int64_t p) { out.fillNaN(p, estimates, sizeX); },
      [&](int64_t n, const double* px, int64_t ld, int64_t inc, const Outputs& o) {
        return estimate(*predictor, n, px, ld, inc, o);
      });
}

}  // namespace batch
}  // namespace model
}  // namespace k4core
}  // namespace qv
