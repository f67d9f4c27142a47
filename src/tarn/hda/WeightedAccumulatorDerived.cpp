// The weighted sum's parameters (the components' own, then the weights) with their
// Jacobian, and the sums derived from it: split by outputs, smoothed, stripped of
// smoothing or error prediction, and flattened.

#include "linalg/SparseGemm.h"
#include "tarn/hda/WeightedAccumulator.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

namespace ex = ::qv::toolbox::exception;

namespace {

// Reads, writes and differentiates the parameters in one shared order: each tunable component's
// own in term order, then one weight per term. The three methods must walk the terms alike, or a
// derivative would belong to another parameter. The remaining methods derive sums from this one:
// they transform the components one by one, carry the weights over and hand the new terms to
// instantiate, which picks the capability layers afresh from what the new components offer.
template <class I>
const I* as(const std::shared_ptr<SomeFunction>& m) {
  return dynamic_cast<const I*>(m.get());
}

// Rounds a row length up to an even number but leaves 0 and 1 alone: 5 gives 6, 4 stays 4.
int64_t evenLd(int64_t n) { return n < 2 ? n : (n + 1) / 2 * 2; }

// Receives blocks into a dense row-major buffer.
class BufferReceiver : public linalg::SparseBlockMatrixCallback {
 public:
  BufferReceiver(double* data, int64_t rows, int64_t cols, int64_t ld)
      : data_(data), rows_(rows), cols_(cols), ld_(ld) {}
  int64_t rows() override { return rows_; }
  int64_t cols() override { return cols_; }
  // Stores rather than adds, and entries that are not sent keep their old content, so the buffer
  // has to be cleared beforehand. The argument ld is the stride of d, ld_ that of the buffer.
  void processBlock(int64_t r, int64_t c, int64_t br, int64_t bc, const double* d, int64_t ld) override {
    for (int64_t i = 0; i < br; ++i)
      for (int64_t j = 0; j < bc; ++j) data_[(r + i) * ld_ + c + j] = d[i * ld + j];
  }
  void processElement(int64_t r, int64_t c, double v) override { data_[r * ld_ + c] = v; }

 private:
  double* data_;
  int64_t rows_, cols_, ld_;
};

}  // namespace

void WeightedAccumulator::readAllParameters(double* destination, int64_t increment) const {
  if (!destination) QV_THROW(ex::NullPointerException());
  // Counts parameters, not doubles: after components with 5 and 7 parameters b is 12, so with
  // increment 2 the first weight goes to destination[24].
  int64_t b = 0;
  for (const WeightedBFC& t : terms_)
    if (const auto* p = as<SomeFunctionTunableParameters>(t.function)) {
      p->readAllParameters(destination + b * increment, increment);
      b += p->tunableParametersCount();
    }
  for (std::size_t k = 0; k < terms_.size(); ++k)
    destination[(b + static_cast<int64_t>(k)) * increment] = terms_[k].weight;
}

// Writes through to the shared components, so other sums holding them see the change. The weights
// are taken as they come, neither rescaled nor checked, and a zero weight keeps its term.
void WeightedAccumulator::writeAllParameters(const double* source, int64_t increment) {
  if (!source) QV_THROW(ex::NullPointerException());
  int64_t b = 0;
  for (const WeightedBFC& t : terms_)
    if (auto* p = dynamic_cast<SomeFunctionTunableParameters*>(t.function.get())) {
      p->writeAllParameters(source + b * increment, increment);
      b += p->tunableParametersCount();
    }
  for (std::size_t k = 0; k < terms_.size(); ++k) terms_[k].weight = source[(b + static_cast<int64_t>(k)) * increment];
}

void WeightedAccumulator::calculateParametersJacobian(const double* x, int64_t incX,
                                                      linalg::SparseBlockMatrixCallback& jacobian,
                                                      GradientOutputOrder order, const double*, int64_t) const {
  const int64_t m = sizeF(), P = componentParameters_;
  // At least 1, so that the buffer has room for the m values of the weight derivative even when no
  // component is tunable.
  int64_t r = 1;
  for (const WeightedBFC& t : terms_)
    if (const auto* p = as<SomeFunctionTunableParameters>(t.function)) r = std::max(r, p->tunableParametersCount());
  const bool xMajor = order != GradientFMajor;
  const int64_t ld = xMajor ? evenLd(m) : evenLd(r);
  std::vector<double> buffer(static_cast<std::size_t>((xMajor ? r : m) * ld));
  int64_t b = 0;
  for (std::size_t k = 0; k < terms_.size(); ++k) {
    const WeightedBFC& t = terms_[k];
    const auto* p = as<SomeFunctionTunableParameters>(t.function);
    const int64_t c = p ? p->tunableParametersCount() : 0;
    if (c > 0) {
      const int64_t rows = xMajor ? c : m, cols = xMajor ? m : c;
      // Values from the pass before are still in the buffer, and the receiver overwrites only what
      // it is sent.
      for (int64_t i = 0; i < rows; ++i) std::fill_n(buffer.data() + i * ld, cols, 0.0);
      BufferReceiver builder(buffer.data(), rows, cols, ld);
      p->calculateParametersJacobian(x, incX, builder, order, nullptr, 0);
      // The derivative of w * f(x; p) by p is w * df/dp.
      for (int64_t i = 0; i < rows; ++i)
        for (int64_t j = 0; j < cols; ++j) buffer[static_cast<std::size_t>(i * ld + j)] *= t.weight;
      if (xMajor)
        jacobian.processBlock(b, 0, c, m, buffer.data(), ld);
      else
        jacobian.processBlock(0, b, m, c, buffer.data(), ld);
      b += c;
    }
    // The derivative by the weight: the component's values.
    t.function->calc(x, incX, buffer.data(), 1, nullptr, 0, GradientFMajor);
    // The weights come after all P component parameters. The buffer is used again in the next
    // pass, so the callback must be done with the data when it returns.
    if (xMajor)
      jacobian.processBlock(P + static_cast<int64_t>(k), 0, 1, m, buffer.data(), m);
    else
      jacobian.processBlock(0, P + static_cast<int64_t>(k), m, 1, buffer.data(), 1);
  }
}

std::vector<std::shared_ptr<SomeFunction>> WeightedAccumulator::decomposeModelOutputs(
    const std::vector<int64_t>& outputs, bool grouped) const {
  const std::size_t g = grouped ? 1 : outputs.size();
  std::vector<Terms> lists(g);
  for (const WeightedBFC& t : terms_) {
    const auto* dissolvable = as<DissolvableFunction>(t.function);
    if (!dissolvable) QV_THROW(ex::FeatureNotSupported());
    const auto parts = dissolvable->decomposeModelOutputs(outputs, grouped);
    // Part i of every component goes into list i, so the counts must agree: outputs {0, 2} need
    // two parts ungrouped and one grouped.
    if (parts.size() != g)
      QV_THROW(ex::GeneralAlgorithmError()
               << ex::ErrMessage("Failed to rearrange outputs of the boosted approximation model."));
    for (std::size_t i = 0; i < g; ++i) lists[i].push_back({t.weight, parts[i]});
  }
  std::vector<std::shared_ptr<SomeFunction>> result;
  for (const Terms& list : lists) result.emplace_back(instantiate(list));
  return result;
}

SomeFunction* WeightedAccumulator::createSmoothClone(const linalg::Matrix& factors, bool outputMajor) const {
  Terms smoothed;
  for (const WeightedBFC& t : terms_) {
    const auto* s = as<StaticallySmoothableFunction>(t.function);
    if (!s) return nullptr;
    // A component without a smoothed copy would drop out of the sum and change it.
    std::shared_ptr<SomeFunction> copy(s->createSmoothClone(factors, outputMajor));
    if (!copy) return nullptr;
    smoothed.push_back({t.weight, copy});
  }
  return instantiate(smoothed);
}

bool WeightedAccumulator::isSmoothed() const {
  for (const WeightedBFC& t : terms_)
    if (const auto* s = as<StaticallySmoothableFunction>(t.function))
      if (s->isSmoothed()) return true;
  return false;
}

SomeFunction* WeightedAccumulator::stripSmoothingInterface() const {
  Terms stripped;
  for (const WeightedBFC& t : terms_) {
    const auto* s = as<StaticallySmoothableFunction>(t.function);
    // A component without the interface is cloned, so it is not shared with this sum.
    std::shared_ptr<SomeFunction> copy(s ? s->stripSmoothingInterface() : t.function->clone());
    if (!copy) return nullptr;
    stripped.push_back({t.weight, copy});
  }
  return instantiate(stripped);
}

SomeFunction* WeightedAccumulator::removeErrorPrediction() const {
  Terms plain;
  for (const WeightedBFC& t : terms_) {
    // A component with nothing to remove stays shared with this sum; a newly made one is owned by
    // f.
    std::shared_ptr<SomeFunction> f = t.function;
    if (const auto* e = as<SomeFunctionWithErrorPrediction>(t.function))
      if (SomeFunction* removed = e->removeErrorPrediction()) f.reset(removed);
    plain.push_back({t.weight, f});
  }
  return instantiate(plain);
}

SomeFunction* WeightedAccumulator::flatten() const {
  Terms flat;
  for (const WeightedBFC& t : terms_) {
    const auto* nested = dynamic_cast<const WeightedAccumulator*>(t.function.get());
    if (!nested) {
      flat.push_back(t);
      continue;
    }
    std::unique_ptr<SomeFunction> inner(nested->flatten());
    // A flattened sum holds no further sums, so one splice is enough; its components are shared
    // into flat before inner is destroyed.
    if (const auto* sum = dynamic_cast<const WeightedAccumulator*>(inner.get())) {
      for (const WeightedBFC& u : sum->terms_) flat.push_back({t.weight * u.weight, u.function});
    } else {
      flat.push_back({t.weight, std::shared_ptr<SomeFunction>(inner.release())});
    }
  }
  // The test is on the products: an inner weight of 0.5 under an outer weight of 2 also counts as
  // 1. A clone is returned because the caller owns the result while the component stays shared.
  if (flat.size() == 1 && flat.front().weight == 1.0) return flat.front().function->clone();
  return instantiate(flat);
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
