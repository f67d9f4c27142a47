/*
 * Fits a pair of normalizers, one for inputs and one for outputs, and applies them to samples and
 * models. NormalizationWrapper::create reads the options, builds the pair for the requested type
 * and hands it to one of three wrappers. normalizeSample maps the data with that pair, dropping
 * unused columns, and wrapModel passes the same pair to an applicator around the model, so data
 * and model cannot be treated by different maps. The pair is held by shared pointers, as the
 * applicators take it too.
 */
#include "tarn/common/training/NormalizationPolicies.h"

#include "tarn/common/input/ClassTrainingOptions.h"

#include "linalg/Exceptions.h"
#include "tarn/common/normalization/MapStdApplicator.h"
#include "tarn/common/normalization/MinmaxApplicator.h"
#include "tarn/common/normalization/MinmaxDataNormalizer.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/statistics/ComponentwiseStatistics.h"
#include "tarn/model/SampleValidation.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

namespace normalization_options {
// This switch and the one for Y are read for NoNormalization and MapMinmax; the MapStd branch of
// create does not consult them.
const opt::Option<bool> RemoveConstColumnsX("/Normalization/RemoveConstColumnsX", true);
const opt::Option<bool> RemoveConstColumnsY("/Normalization/RemoveConstColumnsY", true);
const opt::DiscreteTrainingAffectedVector<opt::OptionVector<unsigned int>, 1> XColumnsToKeep(
    opt::OptionVector<unsigned int>("/Normalization/XColumnsToKeep", "[]"));
const opt::ComponentwiseAffectedVector<opt::OptionVector<unsigned int>> YColumnsToKeep(
    opt::OptionVector<unsigned int>("/Normalization/YColumnsToKeep", "[]"));
}  // namespace normalization_options

namespace {

namespace ex = ::qv::toolbox::exception;
namespace no = normalization_options;
using linalg::IndexVector;
using linalg::Matrix;
using linalg::Vector;
using toolbox::options::OptionsMap;

// The text is parsed anew on each call, and the element type follows from the option.
template <class V>
std::vector<typename V::ParsedValue::value_type> readList(const V& option, const OptionsMap& map) {
  return option.parse(option.effectiveText(map));
}

IndexVector indexVector(const std::vector<unsigned int>& values) {
  IndexVector v(static_cast<int64_t>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) v[static_cast<int64_t>(i)] = values[i];
  return v;
}

// The input keep list without the entries at the positions of the categorical inputs.
IndexVector inputKeepList(const OptionsMap& map) {
  // The list holds column numbers, while the categorical option holds positions within this list.
  std::vector<unsigned int> keep = readList(no::XColumnsToKeep, map);
  std::vector<int> positions = readList(classTrainingVariablesOption(), map);
  // With an empty keep list there is nothing to erase, and the positions are not checked either.
  if (!keep.empty() && !positions.empty()) {
    // A position given twice would otherwise erase a second, unrelated entry.
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    // Erasing from the highest position down keeps the lower ones valid. With entries [4, 7, 9]
    // and positions [0, 2], 9 goes first, then 4, leaving [7]; in ascending order, position 2
    // would lie outside the remaining two entries.
    for (auto p = positions.rbegin(); p != positions.rend(); ++p) {
      if (*p < 0 || static_cast<std::size_t>(*p) >= keep.size())
        QV_THROW(ex::WrongArgumentException()
                 << ex::ErrMessage((qv::toolbox::text::classicFormat(
                                        "Categorical variable position %1% lies outside the %2% entries of %3%") %
                                    *p % keep.size() % no::XColumnsToKeep.name())
                                       .str()));
      keep.erase(keep.begin() + *p);
    }
  }
  return indexVector(keep);
}

// Unlike the input list, this one is used just as given, without regard to categorical variables.
IndexVector outputKeepList(const OptionsMap& map) { return indexVector(readList(no::YColumnsToKeep, map)); }

// A standard normalizer that only drops columns: constant columns when remove is set,
// every other column mapped by the identity; the kept columns always pass.
std::shared_ptr<StdDataNormalizer> identityNormalizer(const Matrix& sample, bool remove, const IndexVector& keep) {
  const int64_t d = sample.cols;
  // Mean 0 and deviation 1 are the identity, so a column not touched below passes unchanged.
  Vector mean(d, 0.0), deviation(d, 1.0);
  // Without rows there are no statistics and no first row to read, so every column stays.
  if (remove && sample.rows >= 1) {
    std::vector<Vector> stats;
    statistics::calculateComponentwiseStatistics({statistics::Mean, statistics::Std}, sample, Vector(), stats,
                                                 linalg::CblasRowwise, nullptr);
    for (int64_t c = 0; c < d; ++c) {
      const double s = stats[1][c];
      // A column counts as constant when its deviation is zero, not finite, or so extreme that its
      // square or reciprocal leaves the normal range. For example, 1e-160 squares to 1e-320, below
      // DBL_MIN, and 1e308 has a subnormal reciprocal.
      const bool usable = std::isnormal(s) && s >= DBL_MIN && s * s >= DBL_MIN && std::isnormal(1.0 / s);
      if (!usable) {
        // Deviation 0 marks the column as dropped. The mean takes the value of the first row
        // itself, not a computed average that may carry rounding error.
        deviation[c] = 0.0;
        mean[c] = sample(0, c);
      }
    }
  }
  // This must follow the search for constant columns, as it undoes their removal for the listed
  // ones. Indices are checked even when remove is off.
  for (int64_t k = 0; k < keep.size; ++k) {
    const int64_t c = keep[k];
    if (c < 0 || c >= d)
      QV_THROW(linalg::IndexOutOfBounds()
               << ex::ErrMessage((qv::toolbox::text::classicFormat(
                                      "Invalid index %1% of 'keep denormalized' indicies. Valid range is [0, %2%)") %
                                  c % d)
                                     .str()));
    deviation[c] = 1.0;
    mean[c] = 0.0;
  }
  auto normalizer = std::make_shared<StdDataNormalizer>();
  normalizer->initialize(mean, deviation);
  return normalizer;
}

// The scale of data column c in the normalized space.
double factor(const StdDataNormalizer& n, int64_t c) { return n.scale()[c]; }
// The two overloads give normalizeSample one name for both normalizer types. The index is the
// column of the data, not its position among the kept columns.
double factor(const MinmaxDataNormalizer& n, int64_t c) { return n.gain()[c]; }

// A matrix of the shape that does not share storage with the source, reused when it is.
void prepare(Matrix& m, int64_t rows, int64_t cols, const Matrix& source) {
  // Repeated calls with the same target need no new allocation. Storage shared with the source
  // must be replaced, or writing the mapped rows would overwrite data still to be read.
  if (m.rows == rows && m.cols == cols && !m.overlaps(source)) return;
  m = Matrix(rows, cols);
}

// Holds what the three wrappers have in common; they differ in the normalizer type N, the Type
// constant and wrapModel.
template <class N, NormalizationWrapper::NormalizationType Type>
class NormalizationPolicy : public NormalizationWrapper {
 public:
  NormalizationPolicy(std::shared_ptr<N> input, std::shared_ptr<N> output)
      : input_(std::move(input)), output_(std::move(output)) {}

  void normalizeSample(const Sample& in, Sample& out) const override {
    // Comes first, because the loops below index rows and columns by the normalizers' sizes
    // without further checks.
    checkDatasetConformance(input_->size(), output_->size(), in, true);
    // The shortcut needs both normalizers to be replicators; if just one drops a column, both
    // matrices take the full path.
    if (Type == NoNormalization && input_->isReplicator() && output_->isReplicator()) {
      out = in;
      return;
    }
    const int64_t n = in.inputs.rows;
    const int64_t rx = input_->usedSize(), rf = output_->usedSize();
    const Matrix& noise = in.supplementary.outputNoiseVariance;
    // Noise variances are optional, and an empty matrix stands for none.
    const bool withNoise = noise.rows != 0 && noise.cols != 0;
    prepare(out.inputs, n, rx, in.inputs);
    prepare(out.outputs, n, rf, in.outputs);
    if (withNoise) prepare(out.supplementary.outputNoiseVariance, n, rf, noise);
    const Vector& w = in.supplementary.weights;
    Vector& ow = out.supplementary.weights;
    if (w.size == 0 || ow.size < w.size || ow.overlaps(w))
      ow = w;
    else
      for (int64_t i = 0; i < w.size; ++i) ow[i] = w[i];

    // Maps the position of a kept output to its source column: with columns 0 and 2 kept, used[1]
    // is 2.
    const IndexVector& used = output_->usedComponents();
    const Matrix &x = in.inputs, &y = in.outputs, &ox = out.inputs, &oy = out.outputs,
                 &onoise = out.supplementary.outputNoiseVariance;
    // Work per row as the number of values handled; noise counts the outputs twice. Four inputs
    // and two outputs give 6, or 8 with noise.
    const int64_t cost = x.cols + (withNoise ? 2 : 1) * y.cols;
    // Each task writes just the rows of its own range, so the tasks need no locking.
    toolbox::parallel::parallelFor(
        n,
        [&](int64_t begin, int64_t end) {
          for (int64_t r = begin; r < end; ++r) {
            // Reads a full source row and writes the kept columns side by side.
            input_->apply(x.rowPtr(r), 1, ox.rowPtr(r), 1);
            output_->apply(y.rowPtr(r), 1, oy.rowPtr(r), 1);
            if (withNoise)
              for (int64_t k = 0; k < rf; ++k) {
                // A variance scales with the square of the factor: a factor of 0.5 turns a
                // variance of 4 into 1. The factor is looked up by source column, the result
                // stored by kept position.
                const double g = factor(*output_, used[k]);
                onoise(r, k) = g * g * noise(r, used[k]);
              }
          }
        },
        toolbox::parallel::planStaticParFor(n, cost));
  }

  std::pair<int64_t, int64_t> normalizedSizes() const override { return {input_->usedSize(), output_->usedSize()}; }
  NormalizationType normalizationType() const override { return Type; }
  // Returns clones, so a caller who changes them does not alter the normalizers' own index lists.
  std::pair<IndexVector, IndexVector> retainedColumns() const override {
    return {input_->usedComponents().clone(), output_->usedComponents().clone()};
  }

 protected:
  std::shared_ptr<N> input_;
  std::shared_ptr<N> output_;
};

class NoNormalizationWrapper final
    : public NormalizationPolicy<StdDataNormalizer, NormalizationWrapper::NoNormalization> {
 public:
  using NormalizationPolicy::NormalizationPolicy;
  // The caller should go on with the returned pointer alone: it is either the model itself or an
  // applicator that has taken the model over. Comparing sizes is enough here, because the columns
  // that remain are mapped by the identity.
  SomeFunction* wrapModel(SomeFunction* model) const override {
    // Nothing dropped: the model itself goes back to the caller.
    if (input_->usedSize() == input_->size() && output_->usedSize() == output_->size()) return model;
    return MapStdApplicator::create(std::shared_ptr<SomeFunction>(model), input_, output_);
  }
};

class MapStdNormalizationWrapper final : public NormalizationPolicy<StdDataNormalizer, NormalizationWrapper::MapStd> {
 public:
  using NormalizationPolicy::NormalizationPolicy;
  // Values are rescaled even when no column is dropped, so the model is wrapped in every case.
  // Ownership passes to the shared pointer, and the caller must not delete the model afterwards.
  SomeFunction* wrapModel(SomeFunction* model) const override {
    return MapStdApplicator::create(std::shared_ptr<SomeFunction>(model), input_, output_);
  }
};

class MapMinmaxNormalizationWrapper final
    : public NormalizationPolicy<MinmaxDataNormalizer, NormalizationWrapper::MapMinmax> {
 public:
  using NormalizationPolicy::NormalizationPolicy;
  // Takes over the model in the same way, but with the applicator that fits minmax normalizers.
  SomeFunction* wrapModel(SomeFunction* model) const override {
    return MinmaxApplicator::create(std::shared_ptr<SomeFunction>(model), input_, output_);
  }
};

}  // namespace

// The caller owns the returned wrapper. Differing row counts are refused before any option is read
// or normalizer fitted.
NormalizationWrapper* NormalizationWrapper::create(NormalizationType type, const Matrix& X, const Matrix& Y,
                                                   const Vector& weights, const OptionsMap& options) {
  if (X.rows != Y.rows)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "The number of vectors in the input and output datasets are different: %1% != %2%") %
                  X.rows % Y.rows)
                     .str()));
  switch (type) {
    // The weights play no part here, since this type only looks for constant columns. The output
    // side is built first, so an invalid output keep list is reported before an invalid input one.
    case NoNormalization: {
      const auto output =
          identityNormalizer(Y, no::RemoveConstColumnsY.readAndValidate(options), outputKeepList(options));
      const auto input =
          identityNormalizer(X, no::RemoveConstColumnsX.readAndValidate(options), inputKeepList(options));
      return new NoNormalizationWrapper(input, output);
    }
    // Here the weights enter the fit, and the same weights serve inputs and outputs.
    case MapStd: {
      const std::shared_ptr<StdDataNormalizer> input(
          StdDataNormalizer::create(X, weights, Vector(), inputKeepList(options)));
      const std::shared_ptr<StdDataNormalizer> output(
          StdDataNormalizer::create(Y, weights, Vector(), outputKeepList(options)));
      return new MapStdNormalizationWrapper(input, output);
    }
    case MapMinmax: {
      // Whether constant columns go is decided by the normalizer's own create function, which
      // receives the switch and the keep list together.
      const std::shared_ptr<MinmaxDataNormalizer> input(MinmaxDataNormalizer::create(
          no::RemoveConstColumnsX.readAndValidate(options), X, weights, inputKeepList(options)));
      const std::shared_ptr<MinmaxDataNormalizer> output(MinmaxDataNormalizer::create(
          no::RemoveConstColumnsY.readAndValidate(options), Y, weights, outputKeepList(options)));
      return new MapMinmaxNormalizationWrapper(input, output);
    }
  }
  // Each case above returns, so this is reached only by a value outside the three enumerators,
  // such as an integer cast to the type.
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
               (qv::toolbox::text::classicFormat("Unknown enumerator %1%") % static_cast<int>(type)).str()));
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
