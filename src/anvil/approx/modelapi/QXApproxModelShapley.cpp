// The exported Shapley contributions of a model's inputs to its outputs at a batch of
// points, with the bias each output takes on average over a reference sample. Three
// estimators: the exact one for outputs that depend on at most one input (the bias the
// pooled training mean or the constant), the contributions a gradient-boosted tree
// ensemble computes itself (also component by component for separately trained outputs),
// and an expected-gradient estimate over a background sample for every other model. The
// background is the caller's or is generated from the training statistics the model
// keeps: a Faure sequence over the continuous inputs, a near-orthogonal array over the
// categorical ones, the training mean elsewhere.

#include "anvil/QXApprox.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/approx/utilities/UtilityArguments.h"
#include "anvil/doe/framework/PointTable.h"
#include "anvil/doe/options/Options.h"
#include "anvil/doe/techniques/HaltonFaure.h"
#include "anvil/doe/techniques/Noa.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/common/input/InputsEncodingWrapper.h"
#include "tarn/common/surgery/ModelSurgery.h"
#include "tarn/gbrt/XGBoostFunction.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/statistics/StatisticsType.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <variant>
#include <vector>

namespace qv {
namespace k4core {
namespace qxapprox {
namespace shapley {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
namespace par = qv::toolbox::parallel;
namespace st = qv::k4core::statistics;
using linalg::Matrix;
using linalg::Vector;
using model::SomeFunction;
using Info = SomeFunction::VariableInfo;
using Kind = SomeFunction::VariableVariability;
using Causality = SomeFunction::VariableCausality;

// The flags are independent. Interactions widens each output's result from X + 1 cells to (X + 1)
// * (X + 1), fast lowers the number of samples in the gradient estimate and is passed on to the
// tree ensembles, and noTrees sends tree models to the gradient estimate too.
struct Modes {
  bool interactions = false;
  bool fast = false;
  bool noTrees = false;
};

// Pieces separated by ',' or ';', each "fast", "interactions" or "no_trees" in any case;
// empty pieces are skipped.
Modes readEvaluationMode(const std::string& text) {
  // "Fast;;no_trees" sets fast and noTrees. Spaces are not trimmed, so " fast" is rejected, and
  // the error quotes the whole text rather than the piece.
  Modes m;
  std::size_t begin = 0;
  while (begin <= text.size()) {
    // When no separator is left, npos is cut to the text's length; begin then becomes length + 1
    // and ends the loop. An empty text passes once with an empty piece.
    const std::size_t end = std::min(text.find_first_of(",;", begin), text.size());
    std::string piece = text.substr(begin, end - begin);
    // The cast to unsigned char is needed because std::tolower is undefined for negative char
    // values.
    for (char& c : piece) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (piece == "fast")
      m.fast = true;
    else if (piece == "interactions")
      m.interactions = true;
    else if (piece == "no_trees")
      m.noTrees = true;
    else if (!piece.empty())
      utilities::throwWrongArgument("Invalid or unsupported mode of Shapley's value calculation is given: \"" + text +
                                    "\"");
    begin = end + 1;
  }
  return m;
}

// Used for limits of the model and equally for generators that give no usable result, so both
// reach the caller as the same kind of error.
void assertFeatureSupported(bool condition, const std::string& detail) {
  if (condition) return;
  QV_THROW(ex::FeatureNotSupported() << ex::ErrMessage("This model cannot approximate input contributions" +
                                                       (detail.empty() ? std::string() : ": " + detail) + "."));
}

// The caller's strided output array.
struct Cells {
  // Strides count doubles, not bytes. With two inputs and two outputs packed tightly, inc is 1,
  // output 3 and point 6, so at(1, 1, 2) is data + 6 + 3 + 2, the bias cell of the second output
  // at the second point.
  double* data;
  uint64_t point, output, inc;
  double* at(uint64_t i, uint64_t j, uint64_t k) const { return data + i * point + j * output + k * inc; }
};

// The background points: row r, column k at data[r * rowStride + k * colStride].
struct ConstSparseMatrix {
  // A view in both cases. For the caller's points owned stays empty; for generated ones it holds
  // the storage that data points into, so the two must be set together.
  const double* data = nullptr;
  uint64_t rowStride = 0, colStride = 0, rows = 0, cols = 0;
  Matrix owned;
};

// ---- training statistics ----

// The first entry of the list whose name is the statistic code (short or componentwise
// name); null when none.
const model::ValidationValue* firstOf(const ValidationValues& list, st::StatisticsType code) {
  // Names that are not statistics make the parser throw; that one exception is swallowed and the
  // search goes on, while others pass through. The result points into the list and must not
  // outlive it.
  for (const auto& entry : list) {
    try {
      if (st::parseStatisticsName(entry.first).first == code) return &entry.second;
    } catch (const ex::WrongArgumentException&) {
      // not a statistic
    }
  }
  return nullptr;
}

// A value read as L numbers: a number or a one-element vector or matrix fills them, a
// vector of L, a row of L or a column of L is copied; false for any other shape.
bool readVector(const model::ValidationValue* value, int64_t L, std::vector<double>& out) {
  // A null value is accepted so that the result of firstOf can be passed straight in. In that case
  // out keeps its old content; after a shape mismatch it holds zeros. Callers must test the result
  // before using out.
  if (!value) return false;
  out.assign(static_cast<std::size_t>(L), 0.0);
  if (const double* d = std::get_if<double>(value)) {
    std::fill(out.begin(), out.end(), *d);
    return true;
  }
  if (const Vector* v = std::get_if<Vector>(value)) {
    // A single element is spread over all L numbers.
    if (v->size != L && v->size != 1) return false;
    for (int64_t k = 0; k < L; ++k) out[static_cast<std::size_t>(k)] = (*v)[v->size == 1 ? 0 : k];
    return true;
  }
  // The value has to hold a matrix by now, as std::get throws for any other alternative.
  const Matrix& m = std::get<Matrix>(*value);
  if (m.rows == 1 && m.cols == 1) {
    std::fill(out.begin(), out.end(), m(0, 0));
    return true;
  }
  if (m.rows == 1 && m.cols == L) {
    for (int64_t k = 0; k < L; ++k) out[static_cast<std::size_t>(k)] = m(0, k);
    return true;
  }
  if (m.cols == 1 && m.rows == L) {
    for (int64_t k = 0; k < L; ++k) out[static_cast<std::size_t>(k)] = m(k, 0);
    return true;
  }
  return false;
}

// Baselines of the outputs: a fixed single value (known outputs), else the count-weighted
// mean of the stored training output means, else 0.
Vector readOutputBaselines(const QXApproxModelImpl& model, std::vector<bool>& known) {
  const SomeFunction& f = *model.function;
  const int64_t F = f.sizeF();
  Vector baselines(F, 0.0);
  known.assign(static_cast<std::size_t>(F), false);
  bool all = true;
  for (int64_t j = 0; j < F; ++j) {
    const Info info = f.variableInfo(Causality::Output, j);
    // An output counts as known when it is not continuous and lists exactly one value that is not
    // NaN. A lone NaN gives no usable constant, so such an output goes on to the training means.
    const bool single = info.variability != Kind::Continuous && info.values.size == 1 && !std::isnan(info.values[0]);
    if (single) {
      known[static_cast<std::size_t>(j)] = true;
      baselines[j] = info.values[0];
    }
    all = all && single;
  }
  // With every output known there is nothing to take from the training statistics.
  if (all) return baselines;
  std::vector<double> pooled(static_cast<std::size_t>(F), 0.0), mean, count;
  for (const TrainingDomain& domain : model.getTrainingDomains()) {
    const auto it = domain.find(TrainingOutputStatistics);
    if (it == domain.end() || !it->second) continue;
    // A mean without its count cannot be weighted, so a domain lacking either is skipped whole.
    if (!readVector(firstOf(*it->second, st::Mean), F, mean) || !readVector(firstOf(*it->second, st::Count), F, count))
      continue;
    for (int64_t j = 0; j < F; ++j) {
      const auto u = static_cast<std::size_t>(j);
      // A zero count is skipped because it carries no information and would give 0 / 0 while
      // nothing is pooled yet.
      if (known[u] || count[u] == 0.0) continue;
      pooled[u] += count[u];
      // Running weighted mean; pooled already includes this domain. A mean of 2 over 10 points
      // followed by 5 over 20 gives 2, then 2 + 3 * 20 / 30 = 4, which equals (20 + 100) / 30.
      baselines[j] += (mean[u] - baselines[j]) * count[u] / pooled[u];
    }
  }
  return baselines;
}

// Statistics of the inputs merged over all training domains, with one entry per model input; N is
// the number of points and later the number of background rows.
struct TrainingSampleProperties {
  Vector min, max, mean;
  int64_t N = 0;
};

TrainingSampleProperties readTrainingSampleProperties(const QXApproxModelImpl& model) {
  const int64_t L = model.function->sizeX();
  TrainingSampleProperties p;
  // The infinities are neutral for the min and max merges below. An input whose bounds no domain
  // supplies keeps them.
  p.min = Vector(L, std::numeric_limits<double>::infinity());
  p.max = Vector(L, -std::numeric_limits<double>::infinity());
  p.mean = Vector(L, 0.0);
  std::vector<double> pooled(static_cast<std::size_t>(L), 0.0), count, values;
  for (const TrainingDomain& domain : model.getTrainingDomains()) {
    const auto it = domain.find(TrainingInputStatistics);
    if (it == domain.end() || !it->second) continue;
    const ValidationValues& list = *it->second;
    // The count is needed for N and for weighting the mean. The bounds are merged further down
    // without it, so a domain lacking counts still widens the range.
    if (readVector(firstOf(list, st::Count), L, count)) {
      double largest = 0.0;
      for (const double c : count) largest = std::max(largest, c);
      // Inputs of one domain may have different counts; the largest stands for the domain. Counts
      // of 95, 100 and 98 add 100 to N.
      p.N += static_cast<int64_t>(largest);
      if (readVector(firstOf(list, st::Mean), L, values))
        for (int64_t k = 0; k < L; ++k) {
          const auto u = static_cast<std::size_t>(k);
          if (count[u] == 0.0) continue;
          // The same weighted mean as for the outputs, except that pooled is raised afterwards and
          // so the divisor adds the new count itself.
          p.mean[k] += (values[u] - p.mean[k]) * count[u] / (pooled[u] + count[u]);
          pooled[u] += count[u];
        }
    }
    if (readVector(firstOf(list, st::Min), L, values))
      for (int64_t k = 0; k < L; ++k) p.min[k] = std::min(p.min[k], values[static_cast<std::size_t>(k)]);
    if (readVector(firstOf(list, st::Max), L, values))
      for (int64_t k = 0; k < L; ++k) p.max[k] = std::max(p.max[k], values[static_cast<std::size_t>(k)]);
  }
  return p;
}

// ---- the background ----

Matrix generateBackground(const QXApproxModelImpl& model, const std::vector<Info>& relevant) {
  const int64_t X = model.function->sizeX();
  const TrainingSampleProperties p = readTrainingSampleProperties(model);
  // N stays 0 when no domain has readable counts, and then there is no size to generate.
  assertFeatureSupported(p.N > 0, "cannot read training sample properties");
  // The pointers refer to elements of relevant, which must not change while they are in use.
  // Inputs of any other kind enter neither list and keep the mean.
  std::vector<const Info*> continuous, categorical;
  for (const Info& info : relevant) {
    if (info.variability == Kind::Continuous) continuous.push_back(&info);
    if (info.variability == Kind::Enumeration || info.variability == Kind::Set) {
      assertFeatureSupported(info.values.size > 0, "");
      categorical.push_back(&info);
    }
  }
  Matrix background(p.N, X);
  // Every column gets its mean first; the two blocks below then overwrite the columns they
  // generate. The fill has to come before them.
  for (int64_t i = 0; i < p.N; ++i)
    for (int64_t k = 0; k < X; ++k) background(i, k) = p.mean[k];
  namespace doe = qv::k4core::qxdoe;
  if (!continuous.empty()) {
    doe::FaureDoe faure;
    // The seed is fixed here and for the array below, so that it does not vary between calls.
    faure.setOptionValue(doe::option::InternalSeed.name(), opt::OptionValue(65521u));
    doe::BoxDefinition box;
    // The generator's dimensions follow the order of continuous, not the model's input order;
    // info->index maps each one back to its column when the points are stored.
    for (const Info* info : continuous) box.emplace_back(p.min[info->index], p.max[info->index]);
    faure.setBounds(box);
    faure.setSampleSize(0);
    faure.initialize();
    std::vector<double> point(continuous.size());
    for (int64_t i = 0; i < p.N; ++i) {
      // A generator that runs out of points fails the call instead of leaving the remaining rows
      // at the mean.
      assertFeatureSupported(faure.nextPoint(point.data()), "");
      for (std::size_t j = 0; j < continuous.size(); ++j) background(i, continuous[j]->index) = point[j];
    }
  }
  if (!categorical.empty()) {
    doe::NOA noa;
    doe::CategoricalMap levels;
    doe::BoxDefinition box;
    for (std::size_t q = 0; q < categorical.size(); ++q) {
      const Vector& v = categorical[q]->values;
      std::vector<double> list(static_cast<std::size_t>(v.size));
      for (int64_t l = 0; l < v.size; ++l) list[static_cast<std::size_t>(l)] = v[l];
      // The level lists are not empty here, as the check during the split into kinds guarantees,
      // so the element iterators may be dereferenced.
      box.emplace_back(*std::min_element(list.begin(), list.end()), *std::max_element(list.begin(), list.end()));
      // Levels are keyed by the position in categorical, the array's own dimension, not by the
      // model's input index.
      levels[static_cast<int64_t>(q)] = std::move(list);
    }
    noa.setOptionValue(doe::option::InternalSeed.name(), opt::OptionValue(65521u));
    noa.setOptionValue(doe::option::InternalCategoricalVariables.name(),
                       doe::option::InternalCategoricalVariables.formatValue(levels));
    // With continuous inputs each array row is joined to a row of the sequence, so the row count
    // must equal N. Without them the count is free, and the option is turned on.
    noa.setOption(doe::option::InternalOrthogonalArray_ComplementFullFactorial.name(),
                  continuous.empty() ? "True" : "False");
    noa.setOption(doe::option::OrthogonalArray_ArrayType.name(), "Irregular");
    noa.setBounds(box);
    // The size is cut to the 32-bit range before the cast; a plain cast would wrap around.
    noa.setSampleSize(static_cast<uint32_t>(std::min<int64_t>(p.N, std::numeric_limits<uint32_t>::max())));
    const doe::PointTablePtr table = noa.generate();
    assertFeatureSupported(table != nullptr, "");
    const doe::PointRows rows = table->toRows();
    if (continuous.empty())
      assertFeatureSupported(!rows.empty(), "");
    else
      assertFeatureSupported(static_cast<int64_t>(rows.size()) == p.N, "");
    // The background keeps at most the rows it was made with.
    const int64_t kept = std::min<int64_t>(p.N, static_cast<int64_t>(rows.size()));
    // The bounds of subarray are inclusive, hence the - 1. With N = 100 and 12 array rows the
    // background shrinks to 12 rows; with 150 rows it keeps 100 and the rest is unused. The check
    // above ensures at least one row.
    if (kept < p.N) background = background.subarray(0, kept - 1, 0, X - 1).clone();
    for (int64_t i = 0; i < kept; ++i) {
      const std::vector<double>& point = rows[static_cast<std::size_t>(i)];
      assertFeatureSupported(point.size() == categorical.size(), "");
      for (std::size_t q = 0; q < categorical.size(); ++q) background(i, categorical[q]->index) = point[q];
    }
  }
  return background;
}

// The background of one call: the caller's points, or generated once and shown to the
// callback (0 from it stops the call).
class BackgroundInitializer {
 public:
  // View, relevant inputs and model are held by reference, so they must outlive this object. The
  // work waits for the call operator, which lets a caller postpone it or skip it.
  BackgroundInitializer(ConstSparseMatrix& view, const std::vector<Info>& relevant, const QXApproxModelImpl& model,
                        uint64_t count, const double* data, uint64_t ld, uint64_t inc,
                        QXApproxShapleyBackgroundCallback callback)
      : view_(view),
        relevant_(relevant),
        model_(model),
        count_(count),
        data_(data),
        ld_(ld),
        inc_(inc),
        callback_(callback) {}

  // Const although it fills the view, which it reaches through a reference.
  void operator()() const {
    const auto X = static_cast<uint64_t>(model_.function->sizeX());
    // The caller's points are used in place with the caller's strides; nothing is generated and
    // the callback is not called.
    if (count_ != 0) {
      view_.data = data_;
      view_.rows = count_;
      view_.cols = X;
      view_.rowStride = ld_;
      view_.colStride = inc_;
      return;
    }
    Matrix generated = generateBackground(model_, relevant_);
    const auto rows = static_cast<uint64_t>(generated.rows);
    const auto ld = static_cast<uint64_t>(generated.ld);
    // The callback sees the points before the view is set, so a stop leaves the view empty. Its
    // last argument is the distance between rows, which can exceed X.
    if (callback_ && callback_(rows, X, generated.data, ld) == 0)
      QV_THROW(ex::InterruptedException() << ex::ErrMessage(
                   "Interrupted by user or an error encountered in the user-provided callback function."));
    // The matrix named generated is a local, so data stays valid after the return only as long as
    // owned holds the same storage.
    view_.owned = generated;
    view_.data = generated.data;
    view_.rows = rows;
    view_.cols = X;
    view_.rowStride = ld;
    view_.colStride = 1;
  }

 private:
  ConstSparseMatrix& view_;
  const std::vector<Info>& relevant_;
  const QXApproxModelImpl& model_;
  uint64_t count_;
  const double* data_;
  uint64_t ld_, inc_;
  QXApproxShapleyBackgroundCallback callback_;
};

// ---- the estimators ----

uint64_t inputCell(uint64_t k, uint64_t X, bool interactions) { return interactions ? k * (X + 2) : k; }

// Baselines into the bias cells; with at most one relevant input the whole result.
bool predictSimpleContributions(const QXApproxModelImpl& model, bool interactions, uint64_t N, const double* points,
                                uint64_t ld, uint64_t inc, const Cells& out, std::vector<Info>& relevant,
                                std::vector<bool>& known) {
  // Returns true when the output is complete and false when an estimator still has to run. In both
  // cases the bias cells are filled, and relevant and known are set for the later steps.
  if (!model.function) utilities::throwNullPointer("NULL pointer to the model is given");
  const SomeFunction& f = *model.function;
  const auto X = static_cast<uint64_t>(f.sizeX()), F = static_cast<uint64_t>(f.sizeF());
  const Vector baselines = readOutputBaselines(model, known);
  relevant.clear();
  // When all outputs are known, relevant stays empty and the function finishes with the constants
  // as biases and zero contributions.
  if (std::find(known.begin(), known.end(), false) != known.end())
    for (uint64_t k = 0; k < X; ++k) {
      Info info = f.variableInfo(Causality::Input, static_cast<int64_t>(k));
      if (info.variability != Kind::Constant && info.variability != Kind::Neglected) relevant.push_back(info);
    }
  // The bias takes the last cell. With X = 3 that is cell 3, or cell 15 of the 4 by 4 matrix when
  // interactions are asked for.
  const uint64_t bias = interactions ? (X + 1) * (X + 1) - 1 : X;
  for (uint64_t j = 0; j < F; ++j)
    for (uint64_t i = 0; i < N; ++i) *out.at(i, j, bias) = baselines[static_cast<int64_t>(j)];
  if (relevant.size() >= 2) return false;
  if (relevant.size() == 1) {
    // With interactions an input's own contribution lies on the diagonal, at k * (X + 1) + k. With
    // X = 3, input 2 goes to cell 10, and without interactions to cell 2.
    const uint64_t r = inputCell(static_cast<uint64_t>(relevant.front().index), X, interactions);
    const auto n = static_cast<int64_t>(N);
    par::parallelFor(
        n,
        [&](int64_t begin, int64_t end) {
          for (int64_t p = begin; p < end; ++p) {
            const auto i = static_cast<uint64_t>(p);
            double* cell = out.at(i, 0, r);
            // The outputs are evaluated straight into the contribution cells, using the distance
            // between outputs as the stride, and the baseline is then taken off. An output of 7
            // with a baseline of 4 leaves 3, so contribution and bias add up to the prediction.
            f.calc(points + i * ld, static_cast<int64_t>(inc), cell, static_cast<int64_t>(out.output), nullptr, 0,
                   model::GradientFMajor);
            for (uint64_t j = 0; j < F; ++j) cell[j * out.output] -= baselines[static_cast<int64_t>(j)];
          }
        },
        par::planStaticParFor(n, 0));
  }
  return true;
}

// Handles one point and writes one output's cells, the bias included, over the baselines stored
// earlier. Each caller passes an ensemble with a single output.
void predictGBRTContributions(const model::GBRT::XGBoostFunction* g, const model::InputsEncodingWrapper* encoder,
                              bool fast, bool interactions, const double* x, uint64_t incX, double* out,
                              uint64_t incOut) {
  if (!g) utilities::throwNullPointer("NULL pointer to the model is given");
  // With an encoder the point holds the encoder's (the model's own) inputs.
  const int64_t inputs = encoder ? encoder->sizeX() : g->sizeX();
  // The const_cast is there because Vector wraps a non-const pointer; the point is only meant to
  // be read.
  const Vector point(inputs, const_cast<double*>(x), static_cast<int64_t>(incX));
  const Matrix c = g->predictContributions(point, fast, interactions, 0, encoder);
  int64_t row = 0;
  // Several rows mean one set of contributions per class, and the row of the predicted class is
  // wanted. With one row the extra evaluation is saved.
  if (c.rows > 1) {
    std::vector<double> encoded(static_cast<std::size_t>(g->sizeX()));
    const double* at = x;
    int64_t stride = static_cast<int64_t>(incX);
    if (encoder) {
      // predictContributions is given the encoder and the original point, but calc on the bare
      // ensemble needs inputs that are already encoded.
      encoder->encode(x, stride, encoded.data(), 1, false);
      at = encoded.data();
      stride = 1;
    }
    // Starting from NaN, an output that calc does not write equals no level and so selects the
    // first row.
    std::vector<double> f(static_cast<std::size_t>(g->sizeF()), std::numeric_limits<double>::quiet_NaN());
    g->calc(at, stride, f.data(), 1, nullptr, 0, model::GradientFMajor);
    if (f.size() == 1) {
      // The output is the predicted class's level (its index unless the classes have
      // numeric labels): the row of that class. A value of no class (or NaN) takes the
      // first row.
      const Vector levels = g->variableInfo(Causality::Output, 0).values;
      // With levels 10, 20 and 30 and an output of 20, row 1 is chosen. The second bound keeps the
      // row inside the contributions even when there are more levels than rows.
      for (int64_t k = 0; k < levels.size && k < c.rows; ++k)
        if (levels[k] == f.front()) {
          row = k;
          break;
        }
    } else {
      row = std::max_element(f.begin(), f.end()) - f.begin();
      if (row >= c.rows) row = 0;
    }
  }
  for (int64_t k = 0; k < c.cols; ++k) out[static_cast<uint64_t>(k) * incOut] = c(row, k);
}

// The caller must ensure at least one background row, as the sum is divided by their number.
// Values are added unfiltered, so a NaN at one row makes that output's bias NaN.
void calculateBackgroundMean(const SomeFunction& f, const ConstSparseMatrix& b, double* bias, uint64_t ldOut) {
  const int64_t F = f.sizeF();
  std::vector<double> sum(static_cast<std::size_t>(F), 0.0), v(static_cast<std::size_t>(F));
  for (uint64_t r = 0; r < b.rows; ++r) {
    std::fill(v.begin(), v.end(), std::numeric_limits<double>::quiet_NaN());
    f.calc(b.data + r * b.rowStride, static_cast<int64_t>(b.colStride), v.data(), 1, nullptr, 0, model::GradientFMajor);
    for (std::size_t j = 0; j < v.size(); ++j) sum[j] += v[j];
  }
  for (int64_t j = 0; j < F; ++j)
    bias[static_cast<uint64_t>(j) * ldOut] = sum[static_cast<std::size_t>(j)] / static_cast<double>(b.rows);
}

// Estimates each contribution as the mean of gradient times (x - background) at random places
// between the point and background rows. On entry the contribution cells must be zero and the bias
// cells filled.
void predictGeneralContributions(const SomeFunction* f, bool fast, bool interactions, const ConstSparseMatrix& b,
                                 const double* x, uint64_t incX, double* out, uint64_t ldOut, uint64_t incOut,
                                 const std::vector<Info>& relevant) {
  assertFeatureSupported(f != nullptr, "");
  const auto X = static_cast<uint64_t>(f->sizeX()), F = static_cast<uint64_t>(f->sizeF());
  // Every input has to be relevant: a model with five inputs, one of them constant, has four
  // relevant ones and is refused.
  assertFeatureSupported(relevant.size() == X, "");
  assertFeatureSupported(b.rows >= 1 && b.cols == X, "");
  // The estimate moves along straight lines and takes derivatives, which has no meaning between
  // category levels.
  for (const Info& info : relevant)
    assertFeatureSupported(info.variability == Kind::Continuous, "model contains categorical inputs");
  if (relevant.empty()) return;
  if (relevant.size() == 1) {
    const uint64_t r = inputCell(static_cast<uint64_t>(relevant.front().index), X, interactions) * incOut;
    f->calc(x, static_cast<int64_t>(incX), out + r, static_cast<int64_t>(ldOut), nullptr, 0, model::GradientFMajor);
    const uint64_t bias = (interactions ? (X + 1) * (X + 1) - 1 : X) * incOut;
    // Relies on the bias already stored by predictSimpleContributions; the remainder is the sole
    // input's contribution.
    for (uint64_t j = 0; j < F; ++j) out[j * ldOut + r] -= out[j * ldOut + bias];
    return;
  }
  if (interactions)
    QV_THROW(ex::NotImplementedException()
             << ex::ErrMessage("Interaction contributions for non-GBRT models have not been implemenetd yet."));
  // A new engine with the same seed for each point: every point gets the same draws, so its result
  // does not depend on the thread or order in which points are handled.
  std::mt19937 random(65521u);
  // Replaces the baseline from the training statistics. The contributions measure the way from the
  // background to the point, so the bias must be the mean over that same background.
  calculateBackgroundMean(*f, b, out + X * incOut, ldOut);
  // Each background row is used once in fast mode and otherwise once per input: 100 rows and 5
  // inputs give 500 samples.
  const uint64_t S = b.rows * (fast ? 1 : b.cols);
  // The samples fall into blocks of a fixed length; each block keeps its own running means
  // and the blocks join in their order, so the sums do not depend on the thread count. The
  // blocks run in rounds of one block per worker: a round's draws are made in sample order
  // and its blocks join before the next round, so the memory stays that of one round
  // whatever the number of samples.
  const std::size_t cells = static_cast<std::size_t>(F * X);
  // The length must stay independent of the thread count, as the block limits decide how the sums
  // are rounded.
  constexpr int64_t kBlock = 64;
  const auto n = static_cast<int64_t>(S);
  // Rounded up: 500 samples make 8 blocks, the last one with 52.
  const int64_t blocks = (n + kBlock - 1) / kBlock;
  const int64_t perRound = std::max<int64_t>(1, std::min<int64_t>(blocks, par::maxThreads()));
  std::vector<double> u(static_cast<std::size_t>(perRound * kBlock));
  std::vector<double> counts(static_cast<std::size_t>(perRound) * cells), means(counts.size());
  // Samples already merged into each cell of the result, over all rounds; the weight for joining
  // the next block.
  std::vector<double> shared(cells, 0.0);
  const uint64_t ld = (X + 1) / 2 * 2;  // gradient rows padded to an even length
  for (int64_t firstBlock = 0; firstBlock < blocks; firstBlock += perRound) {
    const int64_t roundBlocks = std::min(perRound, blocks - firstBlock);
    // With four blocks a round, the second round of 500 samples starts at 256 and has min(500,
    // 512) - 256 = 244.
    const int64_t firstSample = firstBlock * kBlock,
                  samples = std::min(n, (firstBlock + roundBlocks) * kBlock) - firstSample;
    for (int64_t s = 0; s < samples; ++s) {
      const uint64_t r1 = random(), r2 = random();
      // Joins all 32 bits of one draw and the upper 21 of the other into a 53-bit integer, the
      // precision of a double, and scales it into [0, 1). The operands are 64 bits wide, so the
      // shift loses nothing.
      u[static_cast<std::size_t>(s)] = static_cast<double>((r2 << 21) + (r1 >> 11)) * 0x1p-53;
    }
    // The buffers are reused, so the last round's values must be cleared before the workers start.
    std::fill(counts.begin(), counts.end(), 0.0);
    std::fill(means.begin(), means.end(), 0.0);
    par::parallelFor(
        roundBlocks,
        [&](int64_t first, int64_t last) {
          // Scratch space belongs to one range of blocks and is not shared between workers.
          std::vector<double> z(X), d(X), g(F * ld);
          for (int64_t local = first; local < last; ++local) {
            // Each block writes to its own slice of counts and means, so no lock is needed.
            double* count = counts.data() + static_cast<std::size_t>(local) * cells;
            double* mean = means.data() + static_cast<std::size_t>(local) * cells;
            const int64_t block = firstBlock + local;
            for (int64_t s = block * kBlock; s < std::min(n, (block + 1) * kBlock); ++s) {
              const double t = u[static_cast<std::size_t>(s - firstSample)];
              // The samples cycle through the background rows; with 100 rows, sample 237 uses row
              // 37.
              const double* bg = b.data + (static_cast<uint64_t>(s) % b.rows) * b.rowStride;
              for (uint64_t k = 0; k < X; ++k) {
                const double xk = x[k * incX], bk = bg[k * b.colStride];
                // With t = 0 this is the background row and with t = 1 the point. For x = 3, a
                // background value of 1 and t = 0.25, z is 1.5 and d is 2.
                z[k] = t * xk + (1.0 - t) * bk;
                d[k] = xk - bk;
              }
              // Refilled for each sample so that a derivative calc leaves unwritten is skipped
              // below, rather than taken over from the sample before.
              std::fill(g.begin(), g.end(), std::numeric_limits<double>::quiet_NaN());
              // A sample whose evaluation fails is dropped and not counted.
              if (!f->calc(z.data(), 1, nullptr, 0, g.data(), static_cast<int64_t>(ld), model::GradientFMajor))
                continue;
              for (uint64_t i = 0; i < F; ++i)
                for (uint64_t c = 0; c < X; ++c) {
                  const double gi = g[i * ld + c];
                  // Skipping is done per cell: one unusable derivative leaves the other cells of
                  // the sample in use, which is why each cell has its own count.
                  if (!std::isfinite(gi)) continue;
                  const std::size_t cell = static_cast<std::size_t>(i * X + c);
                  count[cell] += 1.0;
                  mean[cell] += (gi * d[c] - mean[cell]) / count[cell];
                }
            }
          }
        },
        par::planStaticParFor(roundBlocks, 0));
    // Runs on the calling thread in block order, which keeps the floating-point result the same
    // for any number of workers.
    for (int64_t local = 0; local < roundBlocks; ++local) {
      const double* count = counts.data() + static_cast<std::size_t>(local) * cells;
      const double* mean = means.data() + static_cast<std::size_t>(local) * cells;
      for (uint64_t i = 0; i < F; ++i)
        for (uint64_t c = 0; c < X; ++c) {
          const std::size_t cell = static_cast<std::size_t>(i * X + c);
          // Avoids 0 / 0 when a block had no usable value. A cell that gets none from any block
          // keeps the zero it had on entry.
          if (count[cell] == 0.0) continue;
          shared[cell] += count[cell];
          double& target = out[i * ldOut + c * incOut];
          // Weighted by sample counts: a block mean of 2 over 64 samples joined with 5 over 32
          // gives 2 + 3 * 32 / 96 = 3.
          target += (mean[cell] - target) * count[cell] / shared[cell];
        }
    }
  }
}

// Ensembles with several outputs give null as well, so they are left to the component path or the
// gradient estimate.
const model::GBRT::XGBoostFunction* singleOutputTrees(const SomeFunction* f) {
  const auto* g = dynamic_cast<const model::GBRT::XGBoostFunction*>(f);
  return g && g->sizeF() == 1 ? g : nullptr;
}

}  // namespace shapley
}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv

namespace ut = qv::k4core::qxapprox::utilities;

// Tries the estimators from the cheapest up: the direct result for at most one relevant input,
// then the tree ensembles, then the gradient estimate. The first that applies returns 1. The
// output is written as the work goes on, so after a failure it may be partly filled.
QX_API short QXApproxModelShapleyValue(const QXApproxModelImpl* model, const char* mode, uint64_t pointsCount,
                                       const double* points, uint64_t ldPoints, uint64_t incPoints,
                                       uint64_t backgroundCount, const double* background, uint64_t ldBackground,
                                       uint64_t incBackground, double* contributions, uint64_t ldContributionsPoint,
                                       uint64_t ldContributionsOutput, uint64_t incContributions,
                                       QXApproxShapleyBackgroundCallback backgroundCallback,
                                       QXErrorDescriptionImpl** error) {
  namespace sh = qv::k4core::qxapprox::shapley;
  namespace par = qv::toolbox::parallel;
  namespace m = qv::k4core::model;
  return ut::utilityFrame<short>(error, 0, [&]() -> short {
    if (!model) ut::throwNullPointer("NULL pointer to the model is given");
    // Null buffers are accepted when their count is 0.
    if (pointsCount > 0 && !points) ut::throwNullPointer("NULL pointer to the input buffer is given");
    if (pointsCount > 0 && !contributions) ut::throwNullPointer("NULL pointer to the output buffer is given");
    if (backgroundCount > 0 && !background) ut::throwNullPointer("NULL pointer to the background buffer is given");
    const sh::Modes modes = sh::readEvaluationMode(mode ? mode : "");
    if (!model->function) ut::throwNullPointer("NULL pointer to the model is given");
    const m::SomeFunction& function = *model->function;
    const auto X = static_cast<uint64_t>(function.sizeX()), F = static_cast<uint64_t>(function.sizeF());
    const uint64_t K = modes.interactions ? (X + 1) * (X + 1) : X + 1;
    const sh::Cells out{contributions, ldContributionsPoint, ldContributionsOutput, incContributions};
    // The estimators rely on these zeros: cells of inputs without influence are not written again.
    // Only addressed cells are touched, so gaps left by the caller's strides keep their content.
    for (uint64_t i = 0; i < pointsCount; ++i)
      for (uint64_t j = 0; j < F; ++j) {
        double* cell = out.at(i, j, 0);
        if (incContributions == 1)
          std::fill(cell, cell + K, 0.0);
        else
          for (uint64_t k = 0; k < K; ++k) cell[k * incContributions] = 0.0;
      }
    std::vector<m::SomeFunction::VariableInfo> relevant;
    std::vector<bool> known;
    // After a false result there are at least two relevant inputs and at least one output that is
    // not known.
    if (sh::predictSimpleContributions(*model, modes.interactions, pointsCount, points, ldPoints, incPoints, out,
                                       relevant, known))
      return 1;

    sh::ConstSparseMatrix view;
    const sh::BackgroundInitializer initialize(view, relevant, *model, backgroundCount, background, ldBackground,
                                               incBackground, backgroundCallback);
    const auto n = static_cast<int64_t>(pointsCount);
    if (!modes.noTrees) {
      const m::SomeFunction* g = &function;
      // An encoding layer is looked through to find the trees. The points stay in the model's own
      // inputs, so the encoder is passed along to translate them.
      const m::InputsEncodingWrapper* encoder = dynamic_cast<const m::InputsEncodingWrapper*>(g);
      if (encoder) g = encoder->layerInnerModel().get();
      // On this path no background is built and the callback is not called.
      if (const auto* trees = sh::singleOutputTrees(g)) {
        par::iterateOver(
            n,
            [&](int64_t p) {
              const auto i = static_cast<uint64_t>(p);
              sh::predictGBRTContributions(trees, encoder, modes.fast, modes.interactions, points + i * ldPoints,
                                           incPoints, out.at(i, 0, 0), incContributions);
            },
            par::AnyDomain);
        return 1;
      }
      m::ModelList parts;
      // Taken only if at least one component is an ensemble; otherwise the whole function goes to
      // the gradient estimate below in one piece.
      if (F > 1 && m::collectConcatenatedComponents(&function, parts) &&
          std::any_of(parts.begin(), parts.end(), [](const std::shared_ptr<m::SomeFunction>& part) {
            return dynamic_cast<const m::GBRT::XGBoostFunction*>(part.get()) != nullptr;
          })) {
        // The background is built by the first thread that meets a component needing it, while the
        // others wait. If all components are trees or known, it is not built at all. An exception
        // from the build leaves the flag unset, as std::call_once specifies.
        std::once_flag built;
        par::iterateOver(
            n,
            [&](int64_t p) {
              const auto i = static_cast<uint64_t>(p);
              // Index of the component's first output in the whole model. Components with 1, 2 and
              // 1 outputs start at 0, 1 and 3, so parts must be in output order.
              uint64_t o = 0;
              for (const std::shared_ptr<m::SomeFunction>& part : parts) {
                const auto outputs = static_cast<uint64_t>(part->sizeF());
                if (const auto* trees = sh::singleOutputTrees(part.get())) {
                  sh::predictGBRTContributions(trees, encoder, modes.fast, modes.interactions, points + i * ldPoints,
                                               incPoints, out.at(i, o, 0), incContributions);
                } else {
                  // Skipped only when every output of the component is known: its bias
                  // holds the constant and its contributions stay 0.
                  bool allKnown = true;
                  for (uint64_t j = o; j < o + outputs && j < known.size(); ++j) allKnown = allKnown && known[j];
                  if (!allKnown) {
                    std::call_once(built, initialize);
                    sh::predictGeneralContributions(part.get(), modes.fast, modes.interactions, view,
                                                    points + i * ldPoints, incPoints, out.at(i, o, 0),
                                                    ldContributionsOutput, incContributions, relevant);
                  }
                }
                o += outputs;
              }
            },
            par::AnyDomain);
        return 1;
      }
    }
    // Built before the points are shared out, so the threads only read the view. This also happens
    // when there are no points, in which case the callback is still called for a generated
    // background.
    initialize();
    par::iterateOver(
        n,
        [&](int64_t p) {
          const auto i = static_cast<uint64_t>(p);
          sh::predictGeneralContributions(&function, modes.fast, modes.interactions, view, points + i * ldPoints,
                                          incPoints, out.at(i, 0, 0), ldContributionsOutput, incContributions,
                                          relevant);
        },
        par::AnyDomain);
    return 1;
  });
}
