// Gradient-boosted tree training through the boosting library: checks of the sample, the
// booster's parameters, the boosting loop with its memory budget and stop requests, the
// reading of the trees, and the learning data kept for continued training.

#include "tarn/gbrt/training/XGBoostFactory.h"

#include "core/ILog.h"
#include "tarn/common/input/EncodingOptions.h"
#include "tarn/common/input/InputsEncodingWrapper.h"
#include "tarn/common/layers/RebuildableLayer.h"
#include "tarn/common/output/ClippedOutputFunction.h"
#include "tarn/gbrt/training/GBTreeInvestigator.h"
#include "tarn/gbrt/training/XGBoostCompat.h"
#include "tarn/model/Random.h"
#include "tarn/train/framework/GBRTOptions.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/LocaleFreeNumbers.h"
#include "toolbox/text/ClassicFormat.h"

#include <xgboost/c_api.h>

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace GBRT {

namespace ex = ::qv::toolbox::exception;
namespace go = gbrt_options;
using linalg::Matrix;
using linalg::Vector;
using qv::toolbox::text::classicFormat;

namespace {

// One pointer per thread, because the library's callback is a plain function with no room for a
// log of its own. trainBoostedRegression sets it and its ClearLog guard resets it, so two
// trainings on different threads keep separate logs. A message that arrives on a thread where it
// was never set finds null and is dropped.
thread_local vex::qx::ILog* trainingLog = nullptr;

void forwardBoosterLog(const char* text) {
  if (text && trainingLog) trainingLog->log(vex::qx::ILog::Debug, text);
}

[[noreturn]] void wrongData(const std::string& why) { QV_THROW(ex::WrongDataException() << ex::ErrMessage(why)); }
[[noreturn]] void wrongOption(const std::string& why) { QV_THROW(ex::WrongOptionException() << ex::ErrMessage(why)); }

// The value of a vector option (its default when not given).
template <class Option>
auto parsed(const Option& o, const toolbox::options::OptionsMap& map) {
  return o.parse(o.effectiveText(map));
}

// True only for a finite double beyond the float range, such as 1e39. Infinities and NaN give
// false, so callers that must refuse those test for them separately.
bool overflows(double v) { return std::isfinite(v) && std::isinf(static_cast<float>(v)); }

// The standard deviation of the column about mean, computed on the deviations divided by
// the largest of them, so that squares of tiny deviations do not underflow to zero.
double smallDeviation(const Matrix& y, double mean) {
  // For two outputs at -1e-200 and 1e-200 about a mean of 0, the plain squares would be zero. Here
  // largest is 1e-200, both quotients have size 1, squares is 2, and the result is 1e-200 * sqrt(2
  // / 2) = 1e-200. A constant column and one with an infinite deviation both return 0, which the
  // caller takes as "no scale".
  double largest = 0.0;
  for (int64_t r = 0; r < y.rows; ++r) largest = std::max(largest, std::fabs(y(r, 0) - mean));
  if (!(largest > 0.0) || !std::isfinite(largest)) return 0.0;
  double squares = 0.0;
  for (int64_t r = 0; r < y.rows; ++r) {
    const double t = (y(r, 0) - mean) / largest;
    squares += t * t;
  }
  return largest * std::sqrt(squares / static_cast<double>(y.rows));
}

// The trees compare inputs in single precision: an input whose training values vary below
// its resolution at their magnitude (a spread of 15 about 1e8, where floats lie 8 apart)
// keeps only a few of its distinct values, and the model can tell only those apart. Such
// an input is named in the log; shifting or rescaling it keeps its variation.
void warnCoarseInputs(const Matrix& x, vex::qx::ILog& log) {
  std::vector<double> v;
  for (int64_t j = 0; j < x.cols; ++j) {
    v.clear();
    for (int64_t r = 0; r < x.rows; ++r)
      if (std::isfinite(x(r, j))) v.push_back(x(r, j));
    // Sorting puts equal values side by side, and rounding to float keeps the order, so both
    // counts below need only compare neighbours.
    std::sort(v.begin(), v.end());
    size_t distinct = 0, rounded = 0;
    for (size_t i = 0; i < v.size(); ++i) {
      if (i == 0 || v[i] != v[i - 1]) ++distinct;
      if (i == 0 || static_cast<float>(v[i]) != static_cast<float>(v[i - 1])) ++rounded;
    }
    // Warns when at most half of the distinct values survive rounding. The 16 integers from 1e8 to
    // 1e8 + 15 round to the three floats 1e8, 1e8 + 8 and 1e8 + 16; 2 * 3 is not above 16, so the
    // input is reported. A constant input has nothing to lose and is passed over.
    if (distinct < 2 || 2 * rounded > distinct) continue;
    const std::string text =
        (classicFormat(
             "Input %1% of the GBRT training sample varies below the resolution of single precision at its "
             "magnitude: its %2% distinct values give %3% once rounded to single precision, as the trees compare "
             "them. Shift or rescale the input so that the model can follow it.") %
         j % distinct % rounded)
            .str();
    log.log(vex::qx::ILog::Warn, text.c_str());
  }
}

// Compares without regard to case. It is used for booster parameter names and objective names,
// which come from stored models as well as from the options.
bool sameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (std::tolower(static_cast<unsigned char>(a[k])) != std::tolower(static_cast<unsigned char>(b[k]))) return false;
  return true;
}

// Tells an option set by the caller from one that merely has its default. Continued training
// depends on the difference: what is not given must not override or contradict the initial model.
bool given(const toolbox::options::OptionsMap& options, const toolbox::options::OptionBase& option) {
  return option.findValue(options) != options.end();
}

// The numbers the texts stand for, or nothing when one of them is not a number.
std::vector<double> numericLabels(const std::vector<std::string>& texts) {
  std::vector<double> values;
  for (const std::string& text : texts) {
    char* end = nullptr;
    const double v = qv::toolbox::text::strtodClassic(text.c_str(), &end);
    // The end pointer must reach the end of the text, so "3a" is refused. The empty text needs its
    // own test, since there the end equals the start. One bad label discards the whole list, and
    // the caller reads an empty list as "these labels are not numbers".
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(v)) return {};
    values.push_back(v);
  }
  return values;
}

// The position of v among the levels, or -1.
int64_t levelOf(const std::vector<double>& levels, double v) {
  // The comparison is exact, so a value must be bit for bit the number the level was parsed to or
  // collected from (0 and -0 count as equal). NaN matches no level.
  for (std::size_t k = 0; k < levels.size(); ++k)
    if (levels[k] == v) return static_cast<int64_t>(k);
  return -1;
}

std::string fixed(double v) { return qv::toolbox::text::formatF(v); }

// The booster's handles, freed on every exit.
struct Handles {
  DMatrixHandle dmatrix = nullptr;
  BoosterHandle booster = nullptr;
  // The booster was created over the matrix, so it is released first.
  ~Handles() {
    XGBoosterFree(booster);
    XGDMatrixFree(dmatrix);
  }
};

// The feature vector of a point as the model's trees read it.
const double* featuresOf(const XGBoostFunction& model, const double* x, std::vector<double>& scratch) {
  // Without categorical inputs the point is returned as it is and nothing is copied. Otherwise the
  // result points into scratch and holds only until the next call with the same buffer, which is
  // why the parallel loops give each task its own.
  if (model.acceptedLevels().empty()) return x;
  scratch.resize(static_cast<size_t>(model.featureInputs().size));
  model.encodeFeatures(x, 1, scratch.data());
  return scratch.data();
}

// Copies the chosen rows in the order of the index vector. Only inputs, outputs and weights are
// carried over; anything else a sample holds stays at its default in the result.
Sample rowsOf(const Sample& s, const linalg::IndexVector& rows) {
  Sample out;
  out.inputs = Matrix(rows.size, s.inputs.cols);
  out.outputs = Matrix(rows.size, s.outputs.cols);
  const bool weighted = s.supplementary.weights.size > 0;
  if (weighted) out.supplementary.weights = Vector(rows.size);
  for (int64_t k = 0; k < rows.size; ++k) {
    const int64_t r = rows[k];
    for (int64_t j = 0; j < s.inputs.cols; ++j) out.inputs(k, j) = s.inputs(r, j);
    for (int64_t j = 0; j < s.outputs.cols; ++j) out.outputs(k, j) = s.outputs(r, j);
    if (weighted) out.supplementary.weights[k] = s.supplementary.weights[r];
  }
  return out;
}

// The rows of a followed by those of b (columns of a; b's outputs from its first column).
Sample stacked(const Sample& a, const Sample& b) {
  Sample out;
  const int64_t n = a.inputs.rows, m = b.inputs.rows;
  out.inputs = Matrix(n + m, a.inputs.cols);
  out.outputs = Matrix(n + m, 1);
  // The first sample decides whether the result has weights. If a has none, those of b are lost;
  // if a has them and b does not, the rows of b count with weight 1.
  const bool weighted = a.supplementary.weights.size > 0;
  if (weighted) out.supplementary.weights = Vector(n + m);
  for (int64_t r = 0; r < n + m; ++r) {
    const Sample& s = r < n ? a : b;
    const int64_t i = r < n ? r : r - n;
    for (int64_t j = 0; j < out.inputs.cols; ++j) out.inputs(r, j) = s.inputs(i, j);
    out.outputs(r, 0) = s.outputs(i, 0);
    if (weighted) out.supplementary.weights[r] = s.supplementary.weights.size > i ? s.supplementary.weights[i] : 1.0;
  }
  return out;
}

}  // namespace

XGBoostFactory::XGBoostFactory(const toolbox::options::OptionsMap& options, std::shared_ptr<ProgressCallback> progress)
    : options_(options), progress_(std::move(progress)) {}

void XGBoostFactory::warn(const std::string& text) const {
  vex::qx::ILog* log = progress_ ? progress_->rootLog() : nullptr;
  if (log) log->log(vex::qx::ILog::Warn, text.c_str());
}

std::mt19937& XGBoostFactory::generator() {
  // The generator is made on first use and then kept, so the selection of the initial model's
  // points and the later selection of this training's points draw successive numbers from one
  // stream. With a seed given, both selections can be repeated.
  if (!generator_) {
    uint32_t seed = go::SeedValue.readAndValidate(options_);
    // A seed of 0 asks for a random one. The remainder lies in 0 to 32766 and may itself be 0, so
    // a second draw is taken then.
    if (seed == 0) seed = randomSeed() % 32767;
    if (seed == 0) seed = randomSeed();
    generator_ = std::make_shared<std::mt19937>(seed);
  }
  return *generator_;
}

// Entry point of the training. It peels the layers off the initial model by calling itself, checks
// the sample once the bare model is reached, and trains on a factory made for this one call. The
// caller owns the returned function. A null initial model fails every cast below and so starts a
// fresh training.
SomeFunction* XGBoostFactory::create(const SomeFunction* initialModel, const Sample& sample,
                                     const toolbox::options::OptionsMap& options,
                                     std::shared_ptr<ProgressCallback> progress, CompletionStatus& status) {
  status = Completed;
  // The layers around the initial model (input limits, punctured balls, output clipping,
  // input encoding) go around the new model too; an encoding layer trains on the encoded
  // sample.
  if (const auto* layer = dynamic_cast<const RebuildableLayer*>(initialModel)) {
    // The copy lets the inputs be replaced by their encoded form while the caller's sample keeps
    // its own. An empty sample is not encoded. On the way back each level rebuilds its own layer
    // around the result, so the layers end up in the order they had.
    Sample inner = sample;
    if (const auto* encoding = dynamic_cast<const InputsEncodingWrapper*>(initialModel))
      if (sample.inputs.rows > 0 && sample.inputs.cols > 0) inner.inputs = encoding->encodeMatrix(sample.inputs, false);
    const std::shared_ptr<SomeFunction> trained(
        create(layer->layerInnerModel().get(), inner, options, std::move(progress), status));
    return layer->rebuildLayer(trained);
  }
  if (const auto* clipped = dynamic_cast<const ClippedOutputFunction*>(initialModel)) {
    const std::shared_ptr<SomeFunction> trained(
        create(clipped->innerModel().get(), sample, options, std::move(progress), status));
    return ClippedOutputFunction::create(trained, clipped->lowerBounds(), clipped->upperBounds());
  }
  const auto* initial = dynamic_cast<const XGBoostFunction*>(initialModel);
  // After the unwrapping only a boosted model can be continued; any other kind is refused here
  // rather than ignored.
  if (initialModel && !initial) wrongData("The initial model given is incompatible with the GBRT technique!");
  if (sample.outputs.cols != 1)
    wrongData((classicFormat("GBRT technique requires 1-dimensional output part of the training dataset while "
                             "%1%-dimensional output part of the training dataset given.") %
               sample.outputs.cols)
                  .str());
  const std::string overflow =
      (classicFormat(
           "Overflow detected: GBRT technique requires all training dataset values to be in [-%1%, %1%] range.") %
       qv::toolbox::text::formatG(std::numeric_limits<float>::max()))
          .str();
  // The inputs go to the booster in single precision, so a finite value beyond the float range
  // would silently become infinite. NaN and infinite inputs are not refused by this check.
  for (int64_t r = 0; r < sample.inputs.rows; ++r)
    for (int64_t j = 0; j < sample.inputs.cols; ++j)
      if (overflows(sample.inputs(r, j))) wrongData(overflow);
  const Vector& w = sample.supplementary.weights;
  for (int64_t r = 0; r < sample.outputs.rows; ++r) {
    const double y = sample.outputs(r, 0);
    if (w.size == 0) {
      if (overflows(y)) wrongData(overflow);
      continue;
    }
    const double weight = w[r];
    if (overflows(weight) || overflows(y)) wrongData(overflow);
    // The product is checked as well, since two values that fit may not fit once multiplied: 1e30
    // with a weight of 1e10 gives 1e40, above the float maximum of about 3.4e38. Under a finite
    // weight an infinite or NaN output is refused too.
    if (std::isfinite(weight) && (overflows(y * weight) || !std::isfinite(y))) wrongData(overflow);
  }
  XGBoostFactory factory(options, std::move(progress));
  return factory.trainBoostedRegression(sample, initial, status);
}

std::vector<std::string> XGBoostFactory::indexCategoricalOutput(Sample& sample,
                                                                const std::vector<std::vector<std::string>>& labels,
                                                                const XGBoostFunction* initialModel,
                                                                unsigned int cardinality, unsigned int classes) {
  // y is a reference to the sample's outputs, not a copy. They are therefore replaced only at the
  // end, after the last read through y. The early empty returns leave the sample as it was.
  const Matrix& y = sample.outputs;
  if (y.cols != 1) return {};
  std::vector<double> distinct;
  for (int64_t r = 0; r < y.rows; ++r) {
    // NaN labels are the booster's to refuse.
    if (std::isnan(y(r, 0))) return {};
    distinct.push_back(y(r, 0));
  }
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  const auto contained = [&](const std::vector<double>& levels) {
    for (const double v : distinct)
      if (levelOf(levels, v) < 0) return false;
    return true;
  };
  std::vector<double> levels;
  std::vector<std::string> texts;
  // The levels of the initial model are tried first, so that an index keeps the meaning its trees
  // were trained with. They are used only when they cover each value of the sample; otherwise the
  // values are examined afresh.
  if (initialModel) {
    const auto kept = initialModel->describeOutputLabels(0);
    for (int64_t k = 0; k < kept.second.size; ++k) levels.push_back(kept.second[k]);
    const auto own = initialModel->outputLabels().find(0);
    if (own != initialModel->outputLabels().end()) texts = own->second;
  }
  if (levels.empty() || !contained(levels)) {
    // K is the largest class count that the cardinality, the class option or the data suggest.
    // Values 0, 1, 2 with K = 3 are already indices and stay as they are. Values 1, 2, 3 are not,
    // since 3 is not below K, so they become levels and train as 0, 1, 2.
    const double K = static_cast<double>(
        std::max<uint64_t>({uint64_t{cardinality}, uint64_t{classes}, static_cast<uint64_t>(distinct.size())}));
    bool indices = true;
    for (const double v : distinct) indices = indices && v >= 0 && v < K && v == std::trunc(v);
    if (indices) return {};
    const bool given = !labels.empty() && !labels[0].empty();
    // Labels given by the caller fix the order of the levels; without them the sorted distinct
    // values do. Given labels must be numbers and must cover the data, or a value would have no
    // index.
    levels = given ? numericLabels(labels[0]) : distinct;
    if (given && (levels.empty() || !contained(levels)))
      QV_THROW(ex::WrongDataException() << ex::ErrMessage(
                   "The values of the categorical output are neither class indices nor among its labels."));
    texts.clear();
    if (given) {
      texts = labels[0];
    } else {
      for (const double v : levels) {
        // Fifteen digits give the short form, "0.1" for 0.1. If that does not read back to the
        // same number, as with 0.30000000000000004, 17 digits are written, which identify a double
        // exactly.
        std::string text = qv::toolbox::text::formatG(v, 15);
        if (qv::toolbox::text::parseDouble(text).value != v) text = qv::toolbox::text::formatG(v, 17);
        texts.push_back(std::move(text));
      }
    }
  }
  Matrix indexed(y.rows, 1);
  for (int64_t r = 0; r < y.rows; ++r) indexed(r, 0) = static_cast<double>(levelOf(levels, y(r, 0)));
  sample.outputs = indexed;
  return texts;
}

CategoricalLevels XGBoostFactory::collectCategoricalLevels(const Sample& sample, const XGBoostFunction* initialModel,
                                                           const std::vector<unsigned int>& categorical,
                                                           const std::vector<std::vector<double>>& enumerators) {
  CategoricalLevels levels;
  // The initial model's levels come first and keep their order. Its trees read encoded features,
  // so moving a level would change what they mean.
  if (initialModel) levels = initialModel->restoreCategoricalLevels();
  if (levels.empty()) {
    for (const unsigned int k : categorical)
      if (!levels.count(k)) levels[k] = Vector();
    if (levels.empty()) return levels;
  } else if (!categorical.empty()) {
    // When the caller names categorical variables, they must be the ones the initial model knows,
    // in any order. Naming none accepts the model's own set.
    bool same = categorical.size() == levels.size();
    for (const unsigned int k : categorical) same = same && levels.count(k);
    if (!same) {
      std::string message =
          "The initial model given cannot be used because it was trained with different set of categorical "
          "variables: [";
      for (const auto& e : levels) message += std::to_string(e.first) + ", ";
      message += "] != [";
      for (const unsigned int k : categorical) message += std::to_string(k) + ", ";
      wrongOption(message + "]");
    }
  }
  for (auto& entry : levels) {
    const int64_t k = entry.first;
    if (k >= sample.inputs.cols)
      wrongOption((classicFormat("Index of categorical variable (%1%) is out of valid range [0; %2%).") % k %
                   sample.inputs.cols)
                      .str());
    std::vector<float> list;
    std::set<float> taken;
    // Adds a value the first time its float form is seen and skips NaN. Levels are held in single
    // precision, so two doubles that round to the same float are one level.
    const auto take = [&](double v) {
      const float f = static_cast<float>(v);
      if (f != f || taken.count(f)) return;
      taken.insert(f);
      list.push_back(f);
    };
    for (int64_t l = 0; l < entry.second.size; ++l) {
      const float f = static_cast<float>(entry.second[l]);
      taken.insert(f);
      list.push_back(f);
    }
    // New levels are appended after the known ones: first the enumerators declared for the
    // variable, then the values found in the sample in row order. Known levels 5, 2 with a sample
    // of 2, 7, 5 give 5, 2, 7.
    if (static_cast<size_t>(k) < enumerators.size())
      for (const double v : enumerators[static_cast<size_t>(k)]) take(v);
    for (int64_t r = 0; r < sample.inputs.rows; ++r) take(sample.inputs(r, k));
    if (static_cast<int64_t>(list.size()) > entry.second.size) {
      Vector v(static_cast<int64_t>(list.size()));
      for (size_t i = 0; i < list.size(); ++i) v[static_cast<int64_t>(i)] = list[i];
      entry.second = v;
    }
  }
  return levels;
}

// Draws k distinct points, favouring high scores, and returns their indices in ascending order.
// Points are laid end to end by ascending score, each as long as its score; each round draws a
// position in the top 1/k of the remaining length, takes the point found there, drops the points
// wholly inside that slice, and goes on below with k - 1. k must be at least 1 when there are
// points; k >= n returns all of them.
linalg::IndexVector XGBoostFactory::selectWeightedSubset(int64_t k, const Vector& scores, std::mt19937& generator) {
  const int64_t n = scores.size;
  if (k >= n) {
    linalg::IndexVector all(n);
    for (int64_t i = 0; i < n; ++i) all[i] = i;
    return all;
  }
  std::vector<int64_t> order(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
  // Comparing the logarithms in single precision treats scores that differ only by rounding as
  // equal, and the stable sort then leaves them in point order. The result so does not hang on the
  // last bits of the sums.
  std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
    return static_cast<float>(std::log(scores[a])) < static_cast<float>(std::log(scores[b]));
  });
  // A running mean, multiplied by n, gives the total length D from which the slices are cut.
  double mean = 0.0;
  for (int64_t j = 0; j < n; ++j) mean += (scores[j] - mean) / static_cast<double>(j + 1);
  double D = static_cast<double>(n) * mean;
  int64_t m = n;
  std::vector<int64_t> result(static_cast<size_t>(k));
  const auto score = [&](int64_t position) { return scores[order[static_cast<size_t>(position)]]; };
  const auto uniform = [&generator] {
    for (;;) {
      // A 32-bit draw divided by 2^32 lies in [0, 1). Doing it by hand rather than through a
      // standard distribution, whose algorithm is left to the implementation, gives the same
      // numbers for a seed on each platform.
      const double u = static_cast<double>(generator()) * (1.0 / 4294967296.0);
      if (u < 1.0) return u;
    }
  };
  for (;;) {
    // As many points are left as are still wanted, so the rest are taken without a draw. The loops
    // below never let m fall under the number wanted, which keeps these reads in range.
    if (k >= m) {
      for (int64_t i = 0; i < k; ++i) result[static_cast<size_t>(i)] = order[static_cast<size_t>(i)];
      break;
    }
    // F is the lower edge of the top slice and G a position in it. With four scores of 1 and k =
    // 2, D is 4 and F is 2. A draw of 0.25 gives G = 2.5, which falls in the third point (2 to 3).
    // The next round has D = 2, F = 0; a draw of 0.75 gives G = 1.5, the second point. The result
    // is {1, 2}.
    const double F = D - D / static_cast<double>(k);
    const double G = F + (D - F) * uniform();
    double O = 0.0;
    // Walks down from the highest score. O is the length passed so far, so D - O is where the
    // current point begins; the point is found once G lies above that. Stopping at m == k keeps
    // enough points for the remaining picks.
    while (m > k) {
      O += score(m - 1);
      if (G > D - O) break;
      --m;
    }
    --m;
    result[static_cast<size_t>(k - 1)] = order[static_cast<size_t>(m)];
    // Points lying wholly above F are dropped with the slice. One that straddles F stays and can
    // still be picked in the next round, unless it was the one just taken.
    while (m > k - 1) {
      const double A = O + score(m - 1);
      if (F > D - A) break;
      --m;
      O = A;
      if (m <= k - 1) break;
    }
    D -= O;
    if (k == 1) break;
    --k;
  }
  // The picks were made by score; sorting brings them back to the order of the sample.
  std::sort(result.begin(), result.end());
  linalg::IndexVector out(static_cast<int64_t>(result.size()));
  for (size_t i = 0; i < result.size(); ++i) out[static_cast<int64_t>(i)] = result[i];
  return out;
}

// Divides m trees into blocks, each of which gets its own row of n scores, and returns the trees
// per block and the block count. The budget is in bytes, and 0 means no limit.
XGBoostFactory::ScoreBlocks XGBoostFactory::planScoreBlocks(int64_t n, int64_t m, uint64_t budget) {
  int64_t B = 128;
  if (budget != 0) {
    // The budget pays 16 bytes a point for the leaf pairs and 8 bytes a point for each row of
    // scores. With 1000 points and 40000 bytes, (40000 - 16000) / 8000 allows 3 blocks. At least
    // one block is planned even when the budget does not cover it, and at most 128.
    const uint64_t points = static_cast<uint64_t>(std::max<int64_t>(n, 1)), pairs = 16 * points;
    B = pairs < budget
            ? static_cast<int64_t>(std::min<uint64_t>(std::max<uint64_t>((budget - pairs) / (8 * points), 1), 128))
            : 1;
  }
  if (m <= 0) return {0, 0};
  // The block size is m / B rounded up, then raised to a multiple of 8. For 100 trees and B = 3
  // that is 34, then 40, giving three blocks of 40, 40 and 20 trees. When m is below one and a
  // half blocks, as with 10 trees and a size of 8, a single block takes them all instead of
  // leaving a small second one.
  const int64_t q = (m + B - 1) / B + 7, r = (q / 8) * 8;
  const int64_t e = m < (q / 8) * 12 ? m : r;
  return {e, (m + e - 1) / e};
}

uint64_t XGBoostFactory::remainingBudget(uint64_t limit, uint64_t used) {
  if (limit == 0) return 0;
  // Returns 1 when the budget is used up, because 0 would be read as "no limit" by
  // planScoreBlocks.
  return used < limit ? limit - used : 1;
}

// Scores each point by how sparsely its leaves are filled: in each tree the points of a leaf share
// a score of 1. Four points in one leaf get 0.25 each, a lone point gets 1. Points that few others
// resemble thus rank high and are more likely to be kept by selectWeightedSubset. The points are
// numbered through the matrices in list order.
Vector XGBoostFactory::computePointScores(const std::vector<Matrix>& inputs, const XGBoostFunction& model,
                                          const XGBoostFunction* prior, uint64_t budget) {
  int64_t n = 0;
  for (const Matrix& m : inputs) n += m.rows;
  Vector scores(n, n <= 1 ? 1.0 : 0.0);
  if (n <= 1) return scores;
  // Adds one tree's leaf shares to a row of n: the points of one leaf in point order, each
  // 1 / (their count).
  using Pairs = std::vector<std::pair<uint64_t, int64_t>>;
  const auto shares = [&](const RegressionTree& tree, Pairs& pairs, std::vector<double>& scratch, double* row) {
    int64_t p = 0;
    for (const Matrix& m : inputs)
      for (int64_t r = 0; r < m.rows; ++r, ++p)
        pairs[static_cast<size_t>(p)] = {tree.leafIndex(featuresOf(model, m.rowPtr(r), scratch), 1), p};
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < pairs.size();) {
      size_t j = i;
      while (j < pairs.size() && pairs[j].first == pairs[i].first) ++j;
      const double share = 1.0 / static_cast<double>(j - i);
      for (size_t q = i; q < j; ++q) row[pairs[q].second] += share;
      i = j;
    }
  };
  const auto& forests = model.forests();
  for (size_t f = 0; f < forests.size(); ++f) {
    // The trees of the prior model are skipped by count, which relies on the model's forests
    // beginning with the prior's trees in the same order. Only the trees added since then are
    // scored.
    const size_t c = prior && f < prior->forests().size() ? prior->forests()[f]->trees().size() : 0;
    const auto& trees = forests[f]->trees();
    if (c >= trees.size()) continue;
    const int64_t m = static_cast<int64_t>(trees.size() - c);
    const ScoreBlocks plan = planScoreBlocks(n, m, budget);
    // Each block writes to its own row, so the tasks need no lock. The rows are added up
    // afterwards in block order, so the rounding of the sums does not depend on the number of
    // threads.
    Matrix rows(plan.count, n, 0.0);
    toolbox::parallel::parallelFor(
        plan.count,
        [&](int64_t b, int64_t e) {
          Pairs pairs(static_cast<size_t>(n));
          std::vector<double> scratch;
          for (int64_t k = b; k < e; ++k) {
            const int64_t last = std::min(m, (k + 1) * plan.size);
            for (int64_t t = k * plan.size; t < last; ++t)
              shares(*trees[c + static_cast<size_t>(t)], pairs, scratch, rows.rowPtr(k));
          }
        },
        toolbox::parallel::planStaticParFor(plan.count, n * plan.size * 16));
    for (int64_t k = 0; k < plan.count; ++k)
      for (int64_t p = 0; p < n; ++p) scores[p] += rows(k, p);
  }
  return scores;
}

void XGBoostFactory::selectPoints(const Sample& source, int64_t count, const Vector& scores, Sample& destination) {
  // The selection is completed before destination is written, since a caller may pass the same
  // sample as source and destination, as selectInitialModelData does.
  const Sample chosen = rowsOf(source, selectWeightedSubset(count, scores, generator()));
  destination = chosen;
}

Sample XGBoostFactory::selectInitialModelData(const Sample& current, const XGBoostFunction& initialModel,
                                              uint64_t budget) {
  const Sample& stored = initialModel.trainingSample();
  if (stored.inputs.rows == 0 || stored.inputs.cols == 0) {
    warn(
        "The initial model given does not contain its learning dataset. It may degrade incremental learning "
        "quality.");
    return Sample();
  }
  // Weights must agree between the old points and the new. If only the old ones have them they are
  // dropped with a warning. If only the new ones have them the training is refused, as no weight
  // is known for the old points.
  const bool storedWeights = stored.supplementary.weights.size > 0,
             currentWeights = current.supplementary.weights.size > 0;
  bool dropWeights = false;
  if (storedWeights && !currentWeights) {
    warn(
        "The initial model given has points weights while the current training dataset has not. Ignoring initial "
        "model points weights.");
    dropWeights = true;
  } else if (!storedWeights && currentWeights) {
    wrongData(
        "The initial model given cannot be used because it was trained without specifying points weights while "
        "now training dataset includes points weights.");
  }
  // A deep copy, so that the thinning below does not reach the sample the initial model still
  // holds.
  Sample data = stored.clone();
  const auto& stages = initialModel.trainingStages();
  // Thins the stored points only when the model has had a single training and still holds as many
  // points as that training used. A sample already reduced is not reduced again.
  if (stages.size() == 1 && static_cast<int64_t>(stages[0].sampleSize) == data.inputs.rows) {
    const Vector scores = computePointScores({data.inputs}, initialModel, nullptr, budget);
    const double ratio = go::InitialModelPointsRatio.readAndValidate(options_);
    // The count is the floor of the share plus one, so a small sample still gives a point: a ratio
    // of 0.5 on 100 rows asks for 51, on one row for 1.
    selectPoints(data, static_cast<int64_t>(std::floor(ratio * static_cast<double>(data.inputs.rows))) + 1, scores,
                 data);
  }
  if (dropWeights) data.supplementary.weights = Vector();
  return data;
}

Sample XGBoostFactory::composeLearningDataset(const Sample& current, const XGBoostFunction& model,
                                              const XGBoostFunction* initialModel, const Sample& initialData,
                                              uint64_t budget) {
  const int64_t a = current.inputs.rows;
  const double ratio = go::InitialModelPointsRatio.readAndValidate(options_);
  const int64_t c = static_cast<int64_t>(std::floor(ratio * static_cast<double>(a))) + 1;
  std::vector<Matrix> list{current.inputs};
  const bool old = initialData.inputs.rows > 0 && initialData.inputs.cols > 0;
  if (old) list.push_back(initialData.inputs);
  // The new trees are scored on the current and the old points together, so an old point in a leaf
  // lowers the score of the new ones beside it. New points in regions the old data already covers
  // are then less likely to be chosen.
  const Vector all = computePointScores(list, model, initialModel, budget);
  // The current points came first in the list, so their scores are the first a; the end of the
  // subarray is inclusive. The old points are kept whole and need no score here.
  const Vector scores = all.subarray(0, a - 1).clone();
  Sample chosen;
  selectPoints(current, c, scores, chosen);
  if (!old) return chosen;
  return stacked(initialData, chosen);
}

SomeFunction* XGBoostFactory::trainBoostedRegression(const Sample& sample, const XGBoostFunction* initialModel,
                                                     CompletionStatus& status) {
  vex::qx::ILog* log = progress_ ? progress_->rootLog() : nullptr;
  trainingLog = log;
  struct ClearLog {
    ~ClearLog() { trainingLog = nullptr; }
  } clearLog;
  // Locals are destroyed in reverse order: first the library handles, then this session, which
  // removes the callback, and last the log pointer. Keep ClearLog declared before the session, so
  // that the pointer outlives the callback.
  xgb::Session session(&forwardBoosterLog, log ? 1 : -1);
  Handles h;
  const uint64_t G = go::MaximalMemoryUsage.readAndValidate(options_);
  const uint64_t S = std::max(1u, go::MaximalMemoryUsageScale.readAndValidate(options_));
  // The limit in bytes. A G of 0 gives 0, which turns the memory checks off. The scale divides G,
  // so G = 1 with S = 2 gives half the bytes of S = 1; it is raised to at least 1 to keep the
  // division defined.
  const uint64_t limit = G * 858783744ull / S;
  status = Completed;
  if (log) warnCoarseInputs(sample.inputs, *log);
  stages_.clear();
  if (initialModel) stages_ = initialModel->trainingStages();
  static const toolbox::options::OptionVector<unsigned int> discreteVariables("/TA/DiscreteVariables", "[]");
  categoricalLevels_ = collectCategoricalLevels(sample, initialModel, parsed(discreteVariables, options_),
                                                parsed(encoding_options::inputsEnumerators(), options_));
  const std::vector<unsigned int> cardinality = parsed(go::CategoricalOutputsCardinality, options_);
  const std::vector<std::vector<std::string>> labelsOption = parsed(go::CategoricalOutputsValues, options_);
  const bool categoricalOutput = !cardinality.empty() && cardinality[0] != 0;
  const Objective objectiveOption = go::Objective.readAndValidate(options_);
  // Indexed by the Objective enumerators, so the two orders must agree. The first name is replaced
  // below by "reg:squarederror", the name that is also stored with the model and compared on
  // continuation.
  const char* const names[] = {"reg:linear",      "reg:logistic",  "binary:logistic",
                               "binary:logitraw", "multi:softmax", "multi:softprob"};
  std::string objective =
      objectiveOption == Objective::RegLinear ? "reg:squarederror" : names[static_cast<int>(objectiveOption)];
  unsigned int classes = go::NumberOfClasses.readAndValidate(options_);
  // Without an explicit objective a continued training takes over the one its initial model was
  // trained with. A class count given by the caller still stands. Categorical outputs choose their
  // objective further down.
  if (initialModel && !given(options_, go::Objective) && !categoricalOutput) {
    // Objective and class count of the model being continued.
    for (const auto& p : initialModel->boosterParameters()) {
      if (sameText(p.first, "objective")) objective = p.second;
      if (sameText(p.first, "num_class") && !given(options_, go::NumberOfClasses))
        classes = static_cast<unsigned int>(std::strtoul(p.second.c_str(), nullptr, 10));
    }
  }
  Sample initialData;
  if (initialModel) {
    if (given(options_, go::Objective) && !categoricalOutput) {
      std::string previous;
      int64_t previousClasses = -1;
      for (const auto& p : initialModel->boosterParameters()) {
        if (sameText(p.first, "objective")) previous = p.second;
        if (sameText(p.first, "num_class")) previousClasses = std::strtoll(p.second.c_str(), nullptr, 10);
      }
      const std::string format3 =
          "The initial model given cannot be used because it was trained with option %3%=%1% "
          "while now %3%=%2%";
      // An objective given explicitly must match the stored one, since the old trees' sums only
      // serve as a starting margin for the same kind of output. Models without a stored objective
      // are let through.
      if (!previous.empty() && !sameText(previous, objective))
        wrongOption((classicFormat(format3) % previous % objective % "/GBRT/Objective").str());
      if (!previous.empty() && previousClasses != -1 && given(options_, go::NumberOfClasses) &&
          previousClasses != static_cast<int64_t>(classes))
        wrongOption((classicFormat(format3) % previousClasses % classes % "/GBRT/NumberOfClasses").str());
    }
    linalg::IndexVector fi;
    Vector fr;
    const int64_t features = buildFeatureEncoding(sample.inputs.cols, categoricalLevels_, fi, fr);
    // Four bytes for each encoded feature and for the output of each row, and for each weight.
    // 1000 unweighted rows with 9 features come to 40000 bytes, which are taken off the budget
    // before the old points are scored.
    const uint64_t dataBytes = (static_cast<uint64_t>(features + 1) * static_cast<uint64_t>(sample.inputs.rows) +
                                static_cast<uint64_t>(sample.supplementary.weights.size)) *
                               4;
    initialData = selectInitialModelData(sample, *initialModel, remainingBudget(limit, dataBytes));
  }
  // This training's rows come first and the initial model's retained rows follow. From here on M
  // is what the booster sees, while sample still means the new rows alone.
  Sample M = initialData.inputs.rows > 0 && initialData.inputs.cols > 0 ? stacked(sample, initialData) : sample;
  OutputLabels outputLabels;
  if (categoricalOutput) {
    // Outputs labelled other than by class index train on the indices of their levels.
    const std::vector<std::string> levels =
        indexCategoricalOutput(M, labelsOption, initialModel, cardinality[0], classes);
    if (!levels.empty()) outputLabels[0] = levels;
  }
  // A regression trains on its outputs brought to a unit scale, so that the fit does not
  // depend on their units: the booster keeps its gradients in single precision (an offset
  // of 1e12 left it nothing to fit) and ends a branch whose gain in squared units falls
  // below a fixed threshold (outputs of 1e-10 got no branch). The outputs are shifted by
  // their mean (by the initial model's base value when it continues, whose trees then
  // give the margin in the unit scale) and divided by their standard deviation; the new
  // trees' leaves and the transformer's base value map the trees back.
  OutputScale unit;
  const bool regression = sameText(objective, "reg:squarederror") || sameText(objective, "reg:linear");
  const bool continuedRegression =
      initialModel && initialModel->outputTransformer() && initialModel->forests().size() == 1;
  if (regression && !categoricalOutput && M.outputs.rows > 0 && (!initialModel || continuedRegression)) {
    double sum = 0.0, squares = 0.0;
    for (int64_t r = 0; r < M.outputs.rows; ++r) sum += M.outputs(r, 0);
    const double mean = sum / static_cast<double>(M.outputs.rows);
    for (int64_t r = 0; r < M.outputs.rows; ++r) squares += (M.outputs(r, 0) - mean) * (M.outputs(r, 0) - mean);
    double deviation = std::sqrt(squares / static_cast<double>(M.outputs.rows));
    // Squares this small have lost digits or become zero: deviations of 1e-160 have squares of
    // 1e-320. The deviation is then computed again in a form that does not underflow.
    if (squares < std::numeric_limits<double>::min()) deviation = smallDeviation(M.outputs, mean);
    // The trees keep their leaves in single precision: a spread below its normal range
    // would leave them nothing but zeros, a constant model that fits nothing.
    if (deviation > 0.0 && deviation < std::numeric_limits<float>::min()) {
      wrongData(
          (classicFormat("Underflow detected: GBRT technique requires the standard deviation of the training outputs "
                         "to be 0 or at least %1%, while it is %2%.") %
           qv::toolbox::text::formatG(std::numeric_limits<float>::min()) % qv::toolbox::text::formatG(deviation))
              .str());
    }
    // On continuation the shift has to be the old base value, not the mean, because the old trees'
    // sums are offsets from that value. The scale stays at its default for constant outputs, which
    // avoids a division by zero.
    unit.shift = initialModel ? initialModel->outputTransformer()->baseValue() : mean;
    if (!std::isfinite(unit.shift)) unit.shift = 0.0;
    if (std::isfinite(deviation) && deviation > 0.0) unit.scale = deviation;
  }
  const bool normalized = unit.shift != 0.0 || unit.scale != 1.0;
  if (normalized) {
    // The scaled outputs go into a new matrix, so M keeps its own units. Outputs 10, 20, 30 have
    // mean 20 and deviation about 8.165 and train as about -1.225, 0 and 1.225.
    Sample N = M;
    N.outputs = Matrix(M.outputs.rows, 1);
    for (int64_t r = 0; r < M.outputs.rows; ++r) N.outputs(r, 0) = (M.outputs(r, 0) - unit.shift) / unit.scale;
    h.dmatrix = GBTreeInvestigator::sampleToDMatrix(N, categoricalLevels_);
  } else {
    h.dmatrix = GBTreeInvestigator::sampleToDMatrix(M, categoricalLevels_);
  }
  if (categoricalOutput) {
    std::vector<double> y(static_cast<size_t>(M.outputs.rows));
    for (int64_t r = 0; r < M.outputs.rows; ++r) y[static_cast<size_t>(r)] = M.outputs(r, 0);
    std::sort(y.begin(), y.end());
    int64_t distinct = 0;
    for (size_t i = 0; i < y.size(); ++i)
      if (i == 0 || !(y[i] == y[i - 1])) ++distinct;
    // Takes the largest of the declared cardinality, the classes present and the class option, so
    // that no index in the data reaches the class count because of a low declaration.
    classes = static_cast<unsigned int>(std::max<int64_t>({cardinality[0], distinct, classes}));
    // Levels kept from the initial model count even when this sample lacks some.
    if (outputLabels.count(0)) classes = std::max(classes, static_cast<unsigned int>(outputLabels[0].size()));
    if (!labelsOption.empty() && !labelsOption[0].empty()) {
      // Labels are attached by class index, so there must be exactly one for each class. They
      // replace the texts found by the indexing above.
      if (labelsOption[0].size() != classes)
        wrongOption(
            (classicFormat("Inconsistent lengths of categorical output %3% labels vector and cardinality %1%!=%2%.") %
             labelsOption[0].size() % classes % 0)
                .str());
      outputLabels[0] = labelsOption[0];
    }
    // Two classes need one forest, whose sum decides between them; three or more use one forest
    // for each class.
    objective = classes < 3 ? "binary:logistic" : "multi:softmax";
  }
  const bool multi = objective.compare(0, 6, "multi:") == 0;
  if (initialModel) {
    // The number of margin columns must equal the number of forests. Only categorical outputs can
    // differ here: an initial model with three forests does not fit two classes, for which width
    // is 1.
    const int64_t width =
        categoricalOutput ? (classes < 3 ? 1 : classes) : static_cast<int64_t>(initialModel->forests().size());
    if (static_cast<int64_t>(initialModel->forests().size()) != width)
      wrongOption(
          (classicFormat("The initial model given cannot be used because it was trained with option %3%=%1% while now "
                         "%3%=%2%") %
           initialModel->forests().size() % width % "/GBRT/NumberOfClasses")
              .str());
    // The booster starts empty and never sees the old trees. Their sums are handed to it as the
    // starting margin of each row, so the new trees fit what the old ones leave over. Each row is
    // written by one task only.
    Matrix margin(M.inputs.rows, width, 0.0);
    const auto& forests = initialModel->forests();
    toolbox::parallel::parallelFor(
        M.inputs.rows,
        [&](int64_t begin, int64_t end) {
          std::vector<double> scratch;
          for (int64_t i = begin; i < end; ++i) {
            const double* f = featuresOf(*initialModel, M.inputs.rowPtr(i), scratch);
            for (int64_t j = 0; j < width; ++j) margin(i, j) = forests[static_cast<size_t>(j)]->predict(f, 1);
          }
        },
        toolbox::parallel::ParForPlan{0, toolbox::parallel::Static, true});
    // The old trees speak in the outputs' units. With shift 20, scale 4 and a tree sum of 6, the
    // old prediction is 26 and its margin 1.5, which is (26 - 20) / 4. Column 0 is enough, as a
    // normalized continuation has a single forest.
    if (normalized)
      for (int64_t i = 0; i < M.inputs.rows; ++i) margin(i, 0) /= unit.scale;
    GBTreeInvestigator::setDMatrixInfo(h.dmatrix, "base_margin", margin);
  }
  DMatrixHandle matrices[1] = {h.dmatrix};
  if (XGBoosterCreate(matrices, 1, &h.booster) != 0) xgb::raiseLastError("Failed to create XGBoost booster");
  uint32_t seed = go::SeedValue.readAndValidate(options_);
  if (seed == 0) seed = randomSeed() % 32767;
  std::map<std::string, std::string> parameters;
  if (multi) parameters["num_class"] = std::to_string(classes);
  parameters["objective"] = objective;
  std::vector<std::pair<std::string, std::string>> ordered(parameters.begin(), parameters.end());
  ordered.emplace_back("seed", std::to_string(seed));
  const bool continuing = initialModel != nullptr;
  // A fresh training sends each option, default or not. A continued one sends only those the
  // caller gave, and the others are left to the booster's own defaults. The list kept with the
  // model holds just what was sent.
  const auto real = [&](const char* name, const toolbox::options::OptionBase& option, double value) {
    if (!continuing || given(options_, option)) ordered.emplace_back(name, fixed(value));
  };
  real("eta", go::Shrinkage, go::Shrinkage.readAndValidate(options_));
  real("gamma", go::MinLossReduction, go::MinLossReduction.readAndValidate(options_));
  if (!continuing || given(options_, go::MaxDepth))
    ordered.emplace_back("max_depth", std::to_string(go::MaxDepth.readAndValidate(options_)));
  real("subsample", go::SubsampleRation, go::SubsampleRation.readAndValidate(options_));
  real("colsample_bytree", go::ColsampleRation, go::ColsampleRation.readAndValidate(options_));
  real("min_child_weight", go::MinChildWeight, go::MinChildWeight.readAndValidate(options_));
  for (const auto& p : ordered)
    if (XGBoosterSetParam(h.booster, p.first.c_str(), p.second.c_str()) != 0)
      xgb::raiseLastError((classicFormat("Failed to set XGBoost parameter %1%=%2%") % p.first % p.second).str());
  if (normalized) {
    // The unit outputs start from 0, and the loss reduction a branch needs keeps its
    // meaning in the outputs' own squared units.
    std::vector<std::pair<std::string, std::string>> unitParameters{{"base_score", "0"}};
    // Gains in unit outputs are smaller by the square of the scale, so the threshold is divided by
    // it: a gamma of 2 with scale 4 becomes 0.125. Set after the general parameters, it overrides
    // the value sent there, while the parameters stored with the model keep the caller's 2.
    const double gamma = go::MinLossReduction.readAndValidate(options_);
    if (gamma != 0.0)
      unitParameters.emplace_back("gamma", qv::toolbox::text::formatG(gamma / (unit.scale * unit.scale), 17));
    for (const auto& p : unitParameters)
      if (XGBoosterSetParam(h.booster, p.first.c_str(), p.second.c_str()) != 0)
        xgb::raiseLastError((classicFormat("Failed to set XGBoost parameter %1%=%2%") % p.first % p.second).str());
  }
  xgb::setThreads(h.booster, xgb::threadsFor(M.inputs.rows, M.inputs.cols));
  // The part of the memory use that does not grow with the iterations: the data matrix, and 8
  // bytes for each number of the old points held alongside it.
  const uint64_t fixedBytes =
      GBTreeInvestigator::estimateDMatrixSize(h.dmatrix) +
      8 * static_cast<uint64_t>(initialData.inputs.rows * (initialData.inputs.cols + initialData.outputs.cols) +
                                initialData.supplementary.weights.size);
  int n = static_cast<int>(go::NumberOfTrees.readAndValidate(options_));
  if (initialModel && go::AutoSelectIncrementalNumberOfTrees.readAndValidate(options_)) {
    double P = 0.0;
    for (const auto& s : initialModel->trainingStages()) P += s.sampleSize;
    size_t T = 0;
    for (const auto& f : initialModel->forests()) T = std::max(T, f->trees().size());
    // Without stages the option's count stands.
    if (P > 0.0)
      n = static_cast<int>(
          std::max(20.0, std::floor(static_cast<double>(sample.inputs.rows) * static_cast<double>(T) / P + 0.5)));
  }
  std::unique_ptr<GBTreeInvestigator> investigator;
  // Where the booster's slices do not read back under the host's C++ global locale its
  // trees are read from its whole model: after each iteration only when the memory limit
  // needs their size, once after the last one otherwise.
  const bool readEachIteration = limit != 0 || xgb::slicesReadable();
  // Counts the finished iterations. It is declared outside the try block because the training
  // stage recorded below needs it after an early end.
  int i = 0;
  try {
    while (i < n) {
      if (XGBoosterUpdateOneIter(h.booster, i, h.dmatrix) != 0) {
        const std::string why = xgb::lastError();
        const std::string message =
            "Failed to train boosted regression tree: " + (why.empty() ? "unknown error." : why);
        // A failure in the first iteration leaves nothing to return, so it is raised. In a later
        // one the error is logged and the trees grown so far are kept.
        if (i == 0) QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage(message));
        if (log) log->log(vex::qx::ILog::Error, message.c_str());
        break;
      }
      if (!investigator)
        investigator = GBTreeInvestigator::investigate(h.booster, initialModel, unit);
      else if (readEachIteration)
        investigator->update(h.booster);
      // Leaves before the memory and progress checks, so a training that has completed its last
      // iteration is not reported as cut short.
      if (++i >= n) break;
      if (limit != 0 &&
          fixedBytes + investigator->estimateModelSize() + GBTreeInvestigator::estimateBoostLearnerSize(h.booster) >
              limit) {
        status = MemoryLimitReached;
        const std::string budget =
            S == 1 ? (classicFormat("%1%GB ") % G).str() : (classicFormat("%1%/%2% GB ") % G % S).str();
        // Thrown to the handler just below, not to the caller: an investigator exists by now, so
        // the reason is logged and the trees already grown become the model. The status set above
        // tells the caller that it stopped early.
        QV_THROW(ex::InterruptedException() << ex::ErrMessage(
                     (classicFormat("%1%memory limit is almost reached after %2% of %3% boosting iterations") % budget %
                      i % n)
                         .str()));
      }
      if (progress_ && !progress_->proceed(0, 0, false)) {
        status = Interrupted;
        break;
      }
    }
  } catch (const std::exception& e) {
    // No investigator means no tree was read, so there is no partial model to fall back on and the
    // error goes to the caller.
    if (!investigator) throw;
    if (log) {
      const std::string* message = nullptr;
      if (const auto* b = dynamic_cast<const ex::Exception*>(&e)) message = ex::attached<ex::TagMessage>(*b);
      std::string why = message ? *message : std::string(e.what());
      if (why.empty()) why = "no reason given";
      log->log(vex::qx::ILog::Warn,
               ("GBRT model traning was aborted: " + why +
                "\nPlease, consider model training on a smaller dataset using the model created as an initial one.")
                   .c_str());
    }
  }
  // The iterations not read yet: a booster whose trees cannot all be read fails the
  // training rather than give a model without them.
  try {
    investigator->update(h.booster);
  } catch (const ex::Exception& e) {
    // Where slices do read back, the locale is not the cause and the error passes unchanged.
    // Otherwise it is raised again with the locale's name, which points the user to the setting
    // involved.
    if (xgb::slicesReadable()) throw;
    const std::string* message = ex::attached<ex::TagMessage>(e);
    QV_THROW(
        ex::GeneralAlgorithmError() << ex::ErrMessage(
            (classicFormat("The boosted regression trained cannot be read back from the boosting library under the "
                           "host's C++ global locale '%1%': %2%") %
             xgb::hostLocaleName() % (message ? *message : std::string(e.what())))
                .str()));
  }
  // Records the new rows only, without the old points trained alongside, and the iterations done
  // rather than those planned. Later continuations derive their automatic tree count from these
  // sizes.
  stages_.push_back({static_cast<uint32_t>(sample.inputs.rows), static_cast<uint32_t>(i)});
  BoosterParameters kept(parameters.begin(), parameters.end());
  // The objective and class count are already in kept through parameters; skipping them here
  // prevents duplicates.
  for (const auto& p : ordered)
    if (p.first != "num_class" && p.first != "objective") kept.push_back(p);
  std::sort(kept.begin(), kept.end());
  // The model is built twice. This first one carries no learning sample and exists to score the
  // points, since the choice of what to keep depends on the finished trees. The reference built
  // refers to it and must not be used after the reset below.
  std::unique_ptr<SomeFunction> model(XGBoostFunction::create(sample.inputs.cols, investigator->transformer,
                                                              investigator->regressions, kept, Sample(), stages_,
                                                              categoricalLevels_, outputLabels));
  const auto& built = dynamic_cast<const XGBoostFunction&>(*model);
  Sample learning;
  const uint64_t estimate = investigator->estimateModelSize();
  try {
    learning = composeLearningDataset(sample, built, initialModel, initialData, remainingBudget(limit, estimate));
  } catch (const std::bad_alloc& e) {
    // The model stands without this training's points for a later continuation: said, as
    // the boosting loop says what ends it early.
    learning = initialData;
    if (log)
      log->log(vex::qx::ILog::Warn, (std::string("GBRT model's learning sample could not be composed: ") + e.what() +
                                     "\nA training that continues from this model will not reuse the points of "
                                     "this training.")
                                        .c_str());
  }
  model.reset(XGBoostFunction::create(sample.inputs.cols, investigator->transformer, investigator->regressions, kept,
                                      learning, stages_, categoricalLevels_, outputLabels));
  const std::vector<std::string> paths = parsed(go::DebugModelPath, options_);
  // The booster is saved only when exactly one nonempty path is given. A failure here costs a
  // warning, not the model.
  if (paths.size() == 1 && !paths[0].empty() && !xgb::saveToNewFile(h.booster, paths[0])) {
    warn((classicFormat("Failed to save XGBoost model to %1%") % paths[0]).str());
    const std::string why = xgb::lastError();
    if (!why.empty()) warn(why);
  }
  return model.release();
}

// Unwraps the layers as create does, but collects a reason and returns false instead of throwing.
// A null model counts as not GBRT here, although create takes null as "no initial model".
bool validateInitialModel(const SomeFunction* model, const Sample& sample, std::vector<std::string>& reasons) {
  // Tested before the general layer case, so that the sample is encoded on the way in instead of
  // being passed on as it is.
  if (const auto* encoding = dynamic_cast<const InputsEncodingWrapper*>(model)) {
    Sample encoded = sample;
    if (sample.inputs.rows > 0 && sample.inputs.cols > 0) encoded.inputs = encoding->encodeMatrix(sample.inputs, false);
    return validateInitialModel(encoding->layerInnerModel().get(), encoded, reasons);
  }
  if (const auto* layer = dynamic_cast<const RebuildableLayer*>(model))
    return validateInitialModel(layer->layerInnerModel().get(), sample, reasons);
  if (const auto* clipped = dynamic_cast<const ClippedOutputFunction*>(model))
    return validateInitialModel(clipped->innerModel().get(), sample, reasons);
  const auto* f = dynamic_cast<const XGBoostFunction*>(model);
  if (!f) {
    reasons.push_back("the initial model given is not GBRT model");
    return false;
  }
  const Sample& stored = f->trainingSample();
  // The same rule as in selectInitialModelData: new weights cannot be combined with stored points
  // that have none. A model without stored points passes, as there is nothing to combine.
  if (sample.supplementary.weights.size > 0 && stored.inputs.rows > 0 && stored.inputs.cols > 0 &&
      stored.supplementary.weights.size == 0) {
    reasons.push_back(
        "the initial model given was trained without specifying points weights while now training dataset includes "
        "points weights");
    return false;
  }
  return true;
}

}  // namespace GBRT
}  // namespace model
}  // namespace k4core
}  // namespace qv
