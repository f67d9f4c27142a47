// Filtering of the mixtures inside a trained model: the walk goes down through the layers
// a model may wrap a mixture in, carrying the sample into each inner model's own input and
// output space, filters every mixture it reaches and rebuilds each layer around the
// filtered inner model. Every layer works on copies; the given model never changes.

#include "linalg/Kernels.h"
#include "tarn/cld/ConstrainedLinearDesign.h"
#include "tarn/common/input/DiscreteClassesFunction.h"
#include "tarn/common/input/InputsEncodingWrapper.h"
#include "tarn/common/input/ProjectedInputFunction.h"
#include "tarn/common/input/PuncturedBallsFunction.h"
#include "tarn/common/limits/LimitedInputFunction.h"
#include "tarn/common/output/ClippedOutputFunction.h"
#include "tarn/common/output/ConcatenatedErrorPredictor.h"
#include "tarn/common/output/ConcatenatedFunction.h"
#include "tarn/common/output/OutputTransformationWrapper.h"
#include "tarn/moa/MixtureOfApproximatorsFactory.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <atomic>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
namespace st = ::qv::k4core::statistics;
using linalg::Matrix;
using linalg::Vector;

namespace {

using Shared = std::shared_ptr<SomeFunction>;

// The filtering options travel together, so that every mixture reached in the walk is filtered
// with the same callback, threshold and statistics.
struct Settings {
  MixtureOfApproximators::FilteringCallback callback;
  double threshold;
  st::StatisticsType error;
  st::StatisticsType aggregation;
};

// The recursive step: it goes back to the public filter(), so layers may be nested to any depth
// and in any order. Null means that no mixture was filtered below this model; otherwise the caller
// takes ownership of the new model.
SomeFunction* filterModel(const SomeFunction* model, const Sample& sample, const Settings& s) {
  return MixtureOfApproximators::filter(model, sample, s.callback, s.threshold, s.error, s.aggregation);
}

// A sample without points or without input columns skips the size check and the conversions
// between spaces, and is handed down as it is.
bool hasPoints(const Sample& s) { return s.inputs.rows > 0 && s.inputs.cols > 0; }

// The parts with each part filtered on its own output columns, or null when none was.
SomeFunction* filterConcatenatedParts(const HDA2::ConcatenatedFunction::Components& parts, const Sample& sample,
                                      const Settings& s) {
  HDA2::ConcatenatedFunction::Components result;
  bool any = false;
  int64_t offset = 0;
  for (const Shared& part : parts) {
    // Parts own consecutive output columns. With parts of 2 and 3 outputs the first gets columns 0
    // to 1 and the second 2 to 4, as the bounds of subarray include the last index. The offset
    // must advance for unfiltered parts too, or later parts would get the wrong columns.
    const int64_t n = part->sizeF();
    Sample own;
    own.inputs = sample.inputs;
    own.supplementary.weights = sample.supplementary.weights;
    if (sample.outputs.rows > 0 && n > 0)
      own.outputs = sample.outputs.subarray(0, sample.outputs.rows - 1, offset, offset + n - 1);
    Shared filtered(filterModel(part.get(), own, s));
    any = any || filtered;
    // An unfiltered part is shared with the given model instead of being copied.
    result.push_back(filtered ? filtered : part);
    offset += n;
  }
  if (!any) return nullptr;
  return HDA2::ConcatenatedErrorPredictor::createWrapped(result, false);
}

// The class models each filtered on the points of its class, or null when none was.
SomeFunction* filterClasses(const DiscreteClassesFunction& function, const Sample& sample, const Settings& s) {
  const DiscreteClassesFunction::Models& models = function.classModels();
  const int64_t K = static_cast<int64_t>(models.size());
  if (K == 0) return nullptr;
  const int64_t n = sample.inputs.rows;
  // K, one past the last class, marks a point that belongs to no class. Such points are not
  // counted and reach none of the class models.
  std::vector<int64_t> classOf(static_cast<std::size_t>(n), K);
  // Several workers may hit the same class at once, hence the atomic counters. The entries of
  // classOf need no such care, because each row is written by one worker.
  std::vector<std::atomic<int64_t>> counts(static_cast<std::size_t>(K));
  for (auto& c : counts) c.store(0);
  toolbox::parallel::parallelFor(
      n,
      [&](int64_t first, int64_t last) {
        for (int64_t r = first; r < last; ++r) {
          const int64_t c = function.findClass(sample.inputs.rowPtr(r), 1);
          classOf[static_cast<std::size_t>(r)] = c;
          if (c < K) counts[static_cast<std::size_t>(c)].fetch_add(1);
        }
      },
      toolbox::parallel::planStaticParFor(n, 0));
  int64_t largest = 0;
  for (const auto& c : counts) largest = std::max<int64_t>(largest, c.load());
  // With no point in a known class, which includes an empty sample, there is nothing to filter on
  // and the whole function is left alone.
  if (largest == 0) return nullptr;

  // Class models take all inputs in the AllInputs mode and just the variable ones otherwise, so
  // the columns picked here must match the input size of the models or filter() refuses the
  // sample.
  std::vector<int64_t> columns;
  if (function.mode() == DiscreteClassesFunction::AllInputs) {
    for (int64_t j = 0; j < sample.inputs.cols; ++j) columns.push_back(j);
  } else {
    const linalg::IndexVector& variable = function.variableInputs();
    for (int64_t j = 0; j < variable.size; ++j) columns.push_back(variable[j]);
  }
  const bool weighted = sample.supplementary.weights.size != 0;
  DiscreteClassesFunction::Models result(models.size());
  bool any = false;
  for (int64_t c = 0; c < K; ++c) {
    // The counts size the matrices exactly. For K = 2 and points of classes 0, 1, 0, none, 1, both
    // classes get 2 rows and the fourth point is dropped.
    const int64_t count = counts[static_cast<std::size_t>(c)].load();
    if (count == 0) continue;
    Sample own;
    own.inputs = Matrix(count, static_cast<int64_t>(columns.size()));
    own.outputs = Matrix(count, sample.outputs.cols);
    if (weighted) own.supplementary.weights = Vector(count);
    // The next free row in the class sample. Inputs, outputs and weight of a point go to the same
    // row, and the order of the points is kept.
    int64_t at = 0;
    for (int64_t r = 0; r < n; ++r) {
      if (classOf[static_cast<std::size_t>(r)] != c) continue;
      for (std::size_t j = 0; j < columns.size(); ++j)
        own.inputs(at, static_cast<int64_t>(j)) = sample.inputs(r, columns[j]);
      for (int64_t j = 0; j < sample.outputs.cols; ++j) own.outputs(at, j) = sample.outputs(r, j);
      if (weighted) own.supplementary.weights[at] = sample.supplementary.weights[r];
      ++at;
    }
    result[static_cast<std::size_t>(c)].reset(filterModel(models[static_cast<std::size_t>(c)].get(), own, s));
    any = any || result[static_cast<std::size_t>(c)];
  }
  if (!any) return nullptr;
  // Classes without points and classes where nothing was filtered get a clone, since create() is
  // given a model for every class.
  for (std::size_t c = 0; c < result.size(); ++c)
    if (!result[c]) result[c].reset(models[c]->clone());
  return DiscreteClassesFunction::create(function.mode(), function.categoricalInputs(), function.signatures(), result);
}

// The explanatory model of a constrained design filtered on the design outputs that copy
// its outputs (the mean of the copies where several do), or null when some explanatory
// output has no copy.
SomeFunction* filterExplanatoryModel(const ConstrainedLinearDesign& design, const Sample& sample, const Settings& s) {
  const linalg::SparseMatrix& S = design.outputMatrix();
  const int64_t rows = sample.outputs.rows;
  // Column p of G collects the values for explanatory output p, and count[p] tells how many design
  // outputs have contributed to it.
  Matrix G(rows, S.cols, 0.0);
  std::vector<int64_t> count(static_cast<std::size_t>(S.cols), 0);
  for (int64_t i = 0; i < S.rows; ++i) {
    const int64_t q = S.rowPointers[i];
    // Design output i is a plain copy only if its row of S holds a single stored entry equal to
    // exactly 1. Rows that scale or combine explanatory outputs are passed over.
    if (S.rowPointers[i + 1] != q + 1 || !(S.values[q] == 1.0)) continue;
    const int64_t p = S.columnIndices[q];
    // A running mean: copies with the values 2, 4 and 9 give 2, then 2 + (4 - 2) / 2 = 3, then 3 +
    // (9 - 3) / 3 = 5.
    const int64_t k = ++count[static_cast<std::size_t>(p)];
    for (int64_t r = 0; r < rows; ++r)
      G(r, p) = k == 1 ? sample.outputs(r, i) : G(r, p) + (sample.outputs(r, i) - G(r, p)) / static_cast<double>(k);
  }
  // One explanatory output without a copy leaves its column without sample values, so the model is
  // not filtered at all.
  for (int64_t c : count)
    if (c == 0) return nullptr;
  Sample inner;
  inner.inputs = sample.inputs;
  inner.outputs = G;
  inner.supplementary.weights = sample.supplementary.weights;
  Shared filtered(filterModel(design.explanatoryModel().get(), inner, s));
  return filtered ? design.replaceModel(filtered) : nullptr;
}

}  // namespace

// Finds the layer by its dynamic type, converts the sample to the space of the inner model,
// recurses and rebuilds the layer. A null result means there was nothing to filter and the caller
// keeps using its own model; a non-null one is a new model that the caller owns.
SomeFunction* MixtureOfApproximators::filter(const SomeFunction* model, const Sample& sample,
                                             FilteringCallback callback, double threshold,
                                             st::StatisticsType errorStatistic,
                                             st::StatisticsType aggregationStatistic) {
  if (!model) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the model is given"));
  if (hasPoints(sample) && (model->sizeX() != sample.inputs.cols || model->sizeF() != sample.outputs.cols))
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "The model given (R^%1%->R^%2%) does not conform the dataset given (R^%3%->R^%4%)") %
                  model->sizeX() % model->sizeF() % sample.inputs.cols % sample.outputs.cols)
                     .str()));
  const Settings s{std::move(callback), threshold, errorStatistic, aggregationStatistic};

  if (const auto* mixture = dynamic_cast<const MixtureOfApproximatorsImpl*>(model)) {
    // The factory starts from the mixture and does the filtering on its own state, then builds a
    // new model from what is left.
    MixtureOfApproximatorsFactory factory(*mixture);
    factory.filterApproximators(sample, s.callback, s.threshold, s.error, s.aggregation);
    return factory.createModel();
  }
  if (const auto* w = dynamic_cast<const OutputTransformationWrapper*>(model)) {
    Sample inner = sample;
    if (hasPoints(sample)) {
      // The inner model works on transformed outputs, so every column is transformed in place, on
      // a clone that leaves the caller's sample as it was.
      inner.outputs = sample.outputs.clone();
      for (int64_t j = 0; j < inner.outputs.cols; ++j)
        OutputTransformationWrapper::transformSampleColumn(w->transformations()[static_cast<std::size_t>(j)],
                                                           inner.outputs.col(j), nullptr);
    }
    std::unique_ptr<SomeFunction> filtered(filterModel(w->innerModel().get(), inner, s));
    if (!filtered) return nullptr;
    // The result is the filtered model itself or a wrapper that owns it.
    SomeFunction* result = OutputTransformationWrapper::create(filtered.get(), w->transformations());
    // Ownership is given up only after create() has returned, so an exception thrown there still
    // frees the filtered model.
    filtered.release();
    return result;
  }
  if (const auto* w = dynamic_cast<const InputsEncodingWrapper*>(model)) {
    Sample inner = sample;
    // The inner model sees encoded inputs, whose number of columns may differ from that of the
    // given sample. The outputs pass unchanged.
    if (hasPoints(sample)) inner.inputs = w->encodeMatrix(sample.inputs, false);
    Shared filtered(filterModel(w->layerInnerModel().get(), inner, s));
    return filtered ? InputsEncodingWrapper::create(filtered, w->parameters(), false) : nullptr;
  }
  if (const auto* c = dynamic_cast<const HDA2::ConcatenatedErrorPredictor*>(model))
    return filterConcatenatedParts(c->function()->components(), sample, s);
  if (const auto* c = dynamic_cast<const HDA2::ConcatenatedFunction*>(model))
    return filterConcatenatedParts(c->components(), sample, s);
  if (const auto* p = dynamic_cast<const PuncturedBallsFunction*>(model)) {
    // This layer, like the limiting and clipping ones below, hands the sample down without any
    // conversion.
    Shared filtered(filterModel(p->layerInnerModel().get(), sample, s));
    return filtered ? PuncturedBallsFunction::create(filtered, p) : nullptr;
  }
  if (const auto* l = dynamic_cast<const LimitedInputFunction*>(model)) {
    Shared filtered(filterModel(l->innerModel().get(), sample, s));
    return filtered ? LimitedInputFunction::create(filtered, l) : nullptr;
  }
  if (const auto* c = dynamic_cast<const ClippedOutputFunction*>(model)) {
    Shared filtered(filterModel(c->innerModel().get(), sample, s));
    if (!filtered) return nullptr;
    SomeFunction* clipped = ClippedOutputFunction::create(filtered, c->lowerBounds(), c->upperBounds());
    // A null from create() means no clipping layer was made. The filtered model is held by a
    // shared pointer that ends here, so the caller gets a clone.
    return clipped ? clipped : filtered->clone();
  }
  if (const auto* p = dynamic_cast<const ProjectedInputFunction*>(model)) {
    Sample inner = sample;
    const Matrix& P = p->projection();
    if (hasPoints(sample)) {
      // Points are rows, so the projected inputs are X times P transposed: 100 points of 5 inputs
      // and a 2 x 5 projection give a 100 x 2 matrix.
      inner.inputs = Matrix(sample.inputs.rows, P.rows);
      linalg::cblas_dgemm(false, true, 1.0, sample.inputs, P, 0.0, inner.inputs);
    }
    std::unique_ptr<SomeFunction> filtered(filterModel(p->innerModel().get(), inner, s));
    if (!filtered) return nullptr;
    SomeFunction* result = ProjectedInputFunction::create(P, filtered.get(), 4.440892098500626e-16);
    SomeFunction* plain = filtered.release();
    // Either the new layer has taken over the filtered model, or create() returned null and the
    // filtered model itself is the result. In both cases the unique pointer must let go of it.
    return result ? result : plain;
  }
  if (const auto* d = dynamic_cast<const DiscreteClassesFunction*>(model)) return filterClasses(*d, sample, s);
  if (const auto* d = dynamic_cast<const ConstrainedLinearDesign*>(model)) return filterExplanatoryModel(*d, sample, s);
  // Any other kind of model holds no mixture that this walk can reach.
  return nullptr;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
