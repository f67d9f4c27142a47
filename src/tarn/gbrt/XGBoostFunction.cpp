// The tree-ensemble model function: construction with its feature encoding, evaluation,
// class probabilities, variable information, copies and published parameters.

#include "tarn/gbrt/XGBoostFunction.h"

#include "linalg/Exceptions.h"
#include "tarn/common/layers/FunctionWrappers.h"
#include "tarn/common/limits/LimitedInputFunction.h"
#include "tarn/model/VariableInfo.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/OptionEnum.h"
#include "toolbox/options/OptionValue.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/LocaleFreeNumbers.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace qv {
namespace k4core {
namespace model {
namespace GBRT {

namespace ex = ::qv::toolbox::exception;
using linalg::Vector;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The position of a name is the numeric value of its Objective, because objectiveOfName casts the
// index. Reordering the list or adding to it means changing the enum and the count 6 used there as
// well.
const char* const kObjectiveNames[] = {"reg:linear",      "reg:logistic",  "binary:logistic",
                                       "binary:logitraw", "multi:softmax", "multi:softprob"};

// Compares without regard to case, after the lengths have been found equal. The casts to unsigned
// char are needed because tolower is undefined for negative char values.
bool sameText(const std::string& a, const char* b) {
  const std::string c(b);
  if (a.size() != c.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (std::tolower(static_cast<unsigned char>(a[k])) != std::tolower(static_cast<unsigned char>(c[k]))) return false;
  return true;
}

[[noreturn]] void refuse(const std::string& why) { QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(why)); }

// NaN into a block of rows x columns entries of the gradient layout.
void fillGradient(double* d, int64_t ld, int64_t sizeX, int64_t outputs, GradientOutputOrder order) {
  // A null block means that the caller wants no gradient.
  if (!d) return;
  // Rows lie ld entries apart, and anything between the last column and ld stays untouched. With
  // the outputs as rows, output 1 and input 2 meet at d[ld + 2].
  const int64_t rows = order == GradientFMajor ? outputs : sizeX;
  const int64_t cols = order == GradientFMajor ? sizeX : outputs;
  for (int64_t i = 0; i < rows; ++i)
    for (int64_t j = 0; j < cols; ++j) d[i * ld + j] = kNaN;
}

// A scratch array on the stack for up to 64 values.
class Scratch {
 public:
  // The heap is used only above 64 values. The stack array is not initialised, so callers must
  // write an entry before reading it.
  explicit Scratch(int64_t n) {
    if (n > 64) heap_.resize(static_cast<size_t>(n));
  }
  // An empty heap vector is the sign that the stack array is in use. The pointer is valid only as
  // long as this object lives.
  double* data() { return heap_.empty() ? local_ : heap_.data(); }

 private:
  double local_[64];
  std::vector<double> heap_;
};

}  // namespace

Objective objectiveOfName(const std::string& name) {
  // This spelling is a second name for reg:linear and is absent from the table, so it needs its
  // own test.
  if (sameText(name, "reg:squarederror")) return Objective::RegLinear;
  for (int k = 0; k < 6; ++k)
    if (sameText(name, kObjectiveNames[k])) return static_cast<Objective>(k);
  toolbox::options::details::raiseUnknownEnumValue("/GBRT/Objective", toolbox::options::OptionValue(name),
                                                   std::vector<std::string>(kObjectiveNames, kObjectiveNames + 6));
}

// Lays out the features the trees test. An input without levels passes through as one feature; one
// with m levels becomes m - 1 indicators, or one if m is 1. With 3 inputs and levels {5, 7, 9} on
// input 1, featureInputs is 0, 1, 1, 2 and featureReferences is NaN, 5, 7, NaN.
int64_t buildFeatureEncoding(int64_t inputCount, const CategoricalLevels& levels, linalg::IndexVector& featureInputs,
                             linalg::Vector& featureReferences) {
  int64_t count = inputCount;
  // Each input already counts once, so m levels add m - 2 more, and one or two levels add nothing.
  // Keys outside the input range are skipped, as the filling loop below never looks them up.
  for (const auto& entry : levels)
    if (entry.first >= 0 && entry.first < inputCount && entry.second.size >= 3) count += entry.second.size - 2;
  featureInputs = linalg::IndexVector(count);
  // A NaN reference marks a feature that passes its input through; encodeFeatures and
  // restoreCategoricalLevels both rely on this mark.
  featureReferences = Vector(count, kNaN);
  int64_t j = 0;
  for (int64_t k = 0; k < inputCount; ++k) {
    const auto it = levels.find(k);
    if (it == levels.end() || it->second.size == 0) {
      featureInputs[j++] = k;
      continue;
    }
    const int64_t m = it->second.size;
    // The last level gets no indicator and is recognised by zeros in all the others, so the order
    // of the levels matters.
    for (int64_t l = 0; l < std::max<int64_t>(m - 1, 1); ++l) {
      featureInputs[j] = k;
      featureReferences[j] = it->second[l];
      ++j;
    }
  }
  return count;
}

XGBoostFunction::XGBoostFunction(int64_t inputsCount, std::shared_ptr<RegressionOutputTransformer> outputTransformer,
                                 Forests forests, BoosterParameters boosterParameters, const Sample& trainingSample,
                                 Stages stages, const CategoricalLevels& levels, OutputLabels outputLabels)
    : forests_(std::move(forests)),
      outputTransformer_(std::move(outputTransformer)),
      inputsCount_(inputsCount),
      trainingSample_(trainingSample),
      boosterParameters_(std::move(boosterParameters)),
      trainingStages_(std::move(stages)) {
  using qv::toolbox::text::classicFormat;
  // The order of the steps below counts: the levels fix the number of features, which bounds the
  // variables of the trees, and only then are node statistics computed from the sample.
  if (inputsCount_ < 1) refuse((classicFormat("Invalid number of inputs: %1%") % inputsCount_).str());
  // A null forest is refused here because the rest of the class dereferences the pointers without
  // a check.
  for (const auto& f : forests_)
    if (!f) refuse("NULL pointer to the boosted regression given");
  if (!levels.empty()) {
    for (const auto& entry : levels) {
      if (entry.first < 0 || entry.first >= inputsCount_)
        refuse((classicFormat("Invalid categorical input index: %1% (valid range is [0, %2%))") % entry.first %
                inputsCount_)
                   .str());
      if (entry.second.size == 0)
        refuse((classicFormat("No levels given for the categorical input #%1%") % entry.first).str());
    }
    // Runs only after every index and level list has passed the checks, so each entry of levels
    // gets its features.
    buildFeatureEncoding(inputsCount_, levels, featureInputs_, featureReferences_);
    for (const auto& entry : levels) {
      // Levels are kept in single precision, the precision in which the points are compared with
      // them later.
      std::set<float>& accepted = acceptedLevels_[entry.first];
      for (int64_t l = 0; l < entry.second.size; ++l) accepted.insert(static_cast<float>(entry.second[l]));
    }
  }
  const uint64_t features = static_cast<uint64_t>(featuresCount());
  for (const auto& f : forests_)
    if (f->variableBound() > features)
      refuse((classicFormat("The regression trees test a variable beyond the %1% model features") % features).str());
  // An empty sample is allowed. Outputs and weights may each be left out, but if present they need
  // one entry per input row.
  const Sample& S = trainingSample_;
  const int64_t rows = S.inputs.rows;
  if ((rows > 0 && S.inputs.cols != inputsCount_) || (S.outputs.rows != 0 && S.outputs.rows != rows) ||
      (S.supplementary.weights.size != 0 && S.supplementary.weights.size != rows))
    refuse("The training sample given does not match the model");
  // The trees test features: with categorical inputs the statistics come from the encoded
  // sample.
  if (acceptedLevels_.empty() || rows == 0) {
    for (const auto& f : forests_) f->completeNodeStatistics(S, false);
  } else {
    // The copy carries only the weights and the encoded inputs, and it is dropped once the
    // statistics are done; trainingSample_ keeps the inputs as given.
    Sample encoded;
    encoded.supplementary.weights = S.supplementary.weights;
    encoded.inputs = linalg::Matrix(rows, featureInputs_.size);
    for (int64_t r = 0; r < rows; ++r) encodeFeatures(S.inputs.rowPtr(r), 1, encoded.inputs.rowPtr(r));
    for (const auto& f : forests_) f->completeNodeStatistics(encoded, false);
  }
  for (const auto& p : boosterParameters_)
    if (p.first == "objective") {
      // The first objective entry decides and later ones are ignored. An unknown name makes the
      // constructor throw.
      objectiveKind_ = static_cast<int>(objectiveOfName(p.second));
      break;
    }
  const int64_t outputs = sizeF();
  for (const auto& entry : outputLabels)
    if (entry.first < 0 || entry.first >= outputs)
      refuse((classicFormat("Invalid labelled output index: %1% (valid range is [0, %2%))") % entry.first % outputs)
                 .str());
  outputLabels_ = std::move(outputLabels);
  // Numeric labels of a class output are the values its class indices stand for.
  if (classesCount() > 0)
    for (const auto& entry : outputLabels_) {
      // describeOutputLabels reads outputLabels_, so the member must be assigned before this loop.
      // Text labels come back as an empty vector, which leaves the output without an entry in
      // outputValues_ and its class index unchanged.
      const Vector values = describeOutputLabels(entry.first).second;
      for (int64_t k = 0; k < values.size; ++k) outputValues_[entry.first].push_back(values[k]);
    }
}

// Replaces a class index by the number its label stands for, in place. With values {10, 20, 30} an
// index of 2 becomes 30, while 3, 1.5 or NaN becomes NaN. The range is tested before the cast,
// which would otherwise be undefined for such values.
void XGBoostFunction::labelOutputs(double* f, int64_t incF) const {
  for (const auto& entry : outputValues_) {
    double& v = f[entry.first * incF];
    const std::vector<double>& values = entry.second;
    v = v >= 0 && v < static_cast<double>(values.size()) && v == std::trunc(v) ? values[static_cast<size_t>(v)] : kNaN;
  }
}

XGBoostFunction::~XGBoostFunction() = default;

// Picks the class of the model: a transformer that yields class probabilities needs the
// probabilistic wrapper, any other case the plain function. The caller owns the returned object.
SomeFunction* XGBoostFunction::create(int64_t inputsCount, std::shared_ptr<RegressionOutputTransformer> transformer,
                                      Forests forests, BoosterParameters parameters, const Sample& sample,
                                      Stages stages, const CategoricalLevels& levels, OutputLabels labels) {
  // The number of forests is read before the vector is moved from.
  const int64_t n = static_cast<int64_t>(forests.size());
  if (transformer && transformer->sizeP(n) > 0)
    return new ProbabilisticFunctionWrapper<XGBoostFunction>(inputsCount, transformer, std::move(forests),
                                                             std::move(parameters), sample, std::move(stages), levels,
                                                             std::move(labels));
  return new XGBoostFunction(inputsCount, std::move(transformer), std::move(forests), std::move(parameters), sample,
                             std::move(stages), levels, std::move(labels));
}

// Each forest gives one raw value; a transformer may turn these into a different number of
// outputs.
int64_t XGBoostFunction::sizeF() const {
  const int64_t n = static_cast<int64_t>(forests_.size());
  return outputTransformer_ ? outputTransformer_->sizeF(n) : n;
}

// Zero means that the model has no class probabilities, and callers use it as that test.
int64_t XGBoostFunction::classesCount() const {
  return outputTransformer_ ? outputTransformer_->sizeP(static_cast<int64_t>(forests_.size())) : 0;
}

// Tells whether each categorical input holds one of its levels. The match is exact after rounding
// to single precision, and NaN passes as a missing value.
bool XGBoostFunction::acceptsLevels(const double* x, int64_t incX) const {
  for (const auto& entry : acceptedLevels_) {
    const float v = static_cast<float>(x[entry.first * incX]);
    if (v == v && entry.second.find(v) == entry.second.end()) return false;
  }
  return true;
}

// Writes featureInputs_.size values to z. With levels 1, 2, 3 the input 2 gives 0, 1 and the input
// 3 gives 0, 0. An unknown level such as 7 also gives 0, 0 and would pass for the last one, so
// callers must consult acceptsLevels themselves.
void XGBoostFunction::encodeFeatures(const double* x, int64_t incX, double* z) const {
  const int64_t n = featureInputs_.size;
  for (int64_t j = 0; j < n; ++j) {
    const double v = x[featureInputs_[j] * incX];
    const double ref = featureReferences_[j];
    // A NaN input makes all its indicators NaN, so the trees treat them as missing and not as
    // zero. A NaN reference copies the input as it is.
    if (v != v || ref != ref)
      z[j] = v;
    else
      z[j] = static_cast<float>(v) == static_cast<float>(ref) ? 1.0 : 0.0;
  }
}

// Writes one value per forest, before any transformer or label is applied. It does not check the
// levels.
void XGBoostFunction::rawOutputs(const double* x, int64_t incX, double* raw, int64_t incRaw) const {
  const size_t R = forests_.size();
  if (acceptedLevels_.empty()) {
    for (size_t r = 0; r < R; ++r) raw[static_cast<int64_t>(r) * incRaw] = forests_[r]->predict(x, incX);
    return;
  }
  // The features are encoded once and shared by all the forests.
  Scratch z(featureInputs_.size);
  encodeFeatures(x, incX, z.data());
  for (size_t r = 0; r < R; ++r) raw[static_cast<int64_t>(r) * incRaw] = forests_[r]->predict(z.data(), 1);
}

bool XGBoostFunction::calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
                           GradientOutputOrder order) const {
  if (!x) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the input vector given"));
  const int64_t m = sizeF();
  // No derivatives are computed: a requested gradient is NaN for every point, also when the call
  // returns true.
  fillGradient(dfdx, lddfdx, inputsCount_, m, order);
  if (!acceptsLevels(x, incX)) {
    // The outputs are set to NaN as well, so a caller who ignores the return value doesn't read
    // stale numbers.
    if (f)
      for (int64_t i = 0; i < m; ++i) f[i * incF] = kNaN;
    return false;
  }
  // Without an output array the call still serves to check the levels.
  if (!f) return true;
  const int64_t R = static_cast<int64_t>(forests_.size());
  if (!outputTransformer_) {
    rawOutputs(x, incX, f, incF);
  } else if (m == R) {
    // With as many outputs as forests, f has room for the raw values and the transformer works in
    // place.
    rawOutputs(x, incX, f, incF);
    outputTransformer_->transform(R, f, incF, f, incF);
  } else {
    // Here f may be shorter than the raw values, for instance when three forests lead to one class
    // index, so they go to a separate array.
    Scratch raw(R);
    rawOutputs(x, incX, raw.data(), 1);
    outputTransformer_->transform(R, raw.data(), 1, f, incF);
  }
  // Labels come last because they replace the class index that the transformer has just produced.
  labelOutputs(f, incF);
  return true;
}

// Evaluates points in blocks of 64 shared out among threads; each block converts its points, lets
// every tree add to all of them, then finishes point by point. Returns false if some point has an
// unknown level, and the other points still get their values. For 300 points there are (300 + 63)
// / 64 = 5 blocks, the last one with 44 points.
bool XGBoostFunction::calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                                int64_t incF) const {
  if (count <= 0) return true;
  if (!x) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the input vector given"));
  // Without an output array this returns true at once, without looking at the levels, unlike calc.
  if (!f) return true;
  constexpr int64_t kBlock = 64;
  const int64_t R = static_cast<int64_t>(forests_.size()), m = sizeF();
  const int64_t features = featuresCount();
  const bool encoded = !acceptedLevels_.empty();
  // Several threads may clear the flag. It is never set back to true, so the order of the writes
  // does not matter.
  std::atomic<bool> valid(true);
  toolbox::parallel::parallelFor((count + kBlock - 1) / kBlock,
                                 [&](int64_t begin, int64_t end) {
                                   // The buffers belong to one range of blocks, so threads share
                                   // none of them, and they are reused from block to block. z
                                   // stays empty when the inputs need no encoding.
                                   std::vector<double> z(static_cast<size_t>(encoded ? features : 0));
                                   // The trees compare the features in single precision.
                                   std::vector<float> xf(static_cast<size_t>(kBlock * features));
                                   // One row of R sums per point: with two forests, point 3 and
                                   // forest 1 use slot 7.
                                   std::vector<float> sums(static_cast<size_t>(kBlock * R));
                                   std::vector<double> raw(static_cast<size_t>(R));
                                   std::vector<char> accepted(static_cast<size_t>(kBlock));
                                   for (int64_t block = begin; block < end; ++block) {
                                     const int64_t first = block * kBlock, n = std::min(kBlock, count - first);
                                     for (int64_t p = 0; p < n; ++p) {
                                       const double* xp = x + (first + p) * ldX;
                                       // A refused point is still encoded and run through the
                                       // trees, which keeps the block dense; its sums are
                                       // discarded further down.
                                       accepted[static_cast<size_t>(p)] = acceptsLevels(xp, incX);
                                       const double* point = xp;
                                       int64_t stride = incX;
                                       if (encoded) {
                                         encodeFeatures(xp, incX, z.data());
                                         point = z.data();
                                         stride = 1;
                                       }
                                       for (int64_t j = 0; j < features; ++j)
                                         xf[static_cast<size_t>(p * features + j)] =
                                             static_cast<float>(point[j * stride]);
                                     }
                                     // The trees add to these sums, so what the previous block
                                     // left has to be cleared.
                                     std::fill(sums.begin(), sums.end(), 0.0f);
                                     // One scan over the block's n points tells every tree whether
                                     // it has to expect NaN. The range is n * features, because a
                                     // short last block leaves old values behind it.
                                     const bool missing = RegressionTree::anyMissing(xf.data(), n * features);
                                     // The outer loops run over the trees and the points are
                                     // handled inside, so each point's sum grows in tree order,
                                     // whatever the thread count.
                                     for (int64_t r = 0; r < R; ++r)
                                       for (const auto& tree : forests_[static_cast<size_t>(r)]->trees())
                                         tree->addLeafValues(xf.data(), features, n, sums.data() + r, R, missing);
                                     for (int64_t p = 0; p < n; ++p) {
                                       double* fp = f + (first + p) * ldF;
                                       if (!accepted[static_cast<size_t>(p)]) {
                                         // Only this point is lost; the loop goes on with the rest
                                         // of the block.
                                         for (int64_t i = 0; i < m; ++i) fp[i * incF] = kNaN;
                                         valid = false;
                                         continue;
                                       }
                                       // The sums are widened to double, the type the transformer
                                       // takes.
                                       for (int64_t r = 0; r < R; ++r)
                                         raw[static_cast<size_t>(r)] = sums[static_cast<size_t>(p * R + r)];
                                       if (!outputTransformer_) {
                                         for (int64_t r = 0; r < R; ++r) fp[r * incF] = raw[static_cast<size_t>(r)];
                                       } else {
                                         outputTransformer_->transform(R, raw.data(), 1, fp, incF);
                                       }
                                       labelOutputs(fp, incF);
                                     }
                                   }
                                 },
                                 toolbox::parallel::planStaticParFor((count + kBlock - 1) / kBlock, 0));
  return valid.load();
}

// Writes the class probabilities of one point to p, which needs room for classesCount() values.
// The output index is only checked against the range and does not change the result.
void XGBoostFunction::estimateProbabilities(int64_t output, const double* x, int64_t incx, double* p, int64_t incp,
                                            double* dp, int64_t lddp, GradientOutputOrder order) const {
  const int64_t m = sizeF();
  if (output < 0 || output >= m)
    QV_THROW(
        linalg::IndexOutOfBounds() << ex::ErrMessage(
            (qv::toolbox::text::classicFormat("Model output index %1% is out of valid bounds [0, %2%).") % output % m)
                .str()));
  if (!x) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the input vector given"));
  const int64_t classes = classesCount();
  // The gradient has one row or column per class here, not per output as in calc.
  fillGradient(dp, lddp, inputsCount_, classes, order);
  // Without classes there is nothing to estimate and p stays as the caller left it.
  if (!p || !outputTransformer_ || classes == 0) return;
  if (!acceptsLevels(x, incx)) {
    for (int64_t k = 0; k < classes; ++k) p[k * incp] = kNaN;
    return;
  }
  const int64_t R = static_cast<int64_t>(forests_.size());
  // As in calc, the raw values may use the result array only if both have the same length; one
  // forest behind two classes needs the scratch array.
  if (classes == R) {
    rawOutputs(x, incx, p, incp);
    outputTransformer_->estimateProbabilities(R, p, incp, p, incp);
  } else {
    Scratch raw(R);
    rawOutputs(x, incx, raw.data(), 1);
    outputTransformer_->estimateProbabilities(R, raw.data(), 1, p, incp);
  }
}

// Rebuilds the levels in an order that yields the same features again: first those with an
// indicator, then the one without. For levels given as {5, 9, 7} the references hold 5 and 9, the
// search finds 7 unused, and the result is 5, 9, 7.
CategoricalLevels XGBoostFunction::restoreCategoricalLevels() const {
  CategoricalLevels out;
  if (acceptedLevels_.empty()) return out;
  std::map<int64_t, std::vector<double>> grouped;
  // A reference that differs from itself is NaN and belongs to a plain input, which has no levels.
  for (int64_t j = 0; j < featureInputs_.size; ++j)
    if (featureReferences_[j] == featureReferences_[j]) grouped[featureInputs_[j]].push_back(featureReferences_[j]);
  for (auto& entry : grouped) {
    std::vector<double>& list = entry.second;
    const auto accepted = acceptedLevels_.find(entry.first);
    if (accepted != acceptedLevels_.end())
      for (const float level : accepted->second) {
        bool used = false;
        for (const double r : list) used = used || static_cast<float>(r) == level;
        if (!used) {
          list.push_back(static_cast<double>(level));
          // Among distinct levels at most one lacks an indicator, so the search ends at the first.
          // A single level has its own indicator and nothing is added.
          break;
        }
      }
    Vector v(static_cast<int64_t>(list.size()));
    for (size_t k = 0; k < list.size(); ++k) v[static_cast<int64_t>(k)] = list[k];
    out[entry.first] = v;
  }
  return out;
}

// Returns the labels joined by commas and, if every one of them reads as a number, their values.
// One text label empties the vector for the whole output; an output without labels gives an empty
// pair.
std::pair<std::string, Vector> XGBoostFunction::describeOutputLabels(int64_t output) const {
  const auto it = outputLabels_.find(output);
  if (it == outputLabels_.end()) return {std::string(), Vector()};
  std::string text;
  std::vector<double> values;
  bool numeric = true;
  for (const std::string& label : it->second) {
    // Comparing addresses, not texts, finds the first label, so a later label with the same text
    // still gets its separator.
    if (&label != &it->second.front()) text += ", ";
    text += label;
    if (!numeric) continue;
    const char* start = label.c_str();
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it, so a leftover ERANGE could be
    // mistaken for one.
    errno = 0;
    const double v = qv::toolbox::text::strtodClassic(start, &end);
    // A label counts as text if no number can be read or the number overflows. A range error from
    // a tiny value is accepted.
    if (end == start || (errno == ERANGE && std::fabs(v) == HUGE_VAL))
      numeric = false;
    else
      values.push_back(v);
  }
  Vector out;
  if (numeric && !values.empty()) {
    out = Vector(static_cast<int64_t>(values.size()));
    for (size_t k = 0; k < values.size(); ++k) out[static_cast<int64_t>(k)] = values[k];
  }
  return {text, out};
}

// Maps class indices to text labels: {"no", "yes"} gives 0 to no and 1 to yes. Numeric labels give
// an empty map, since calc already returns their values in place of the indices.
std::map<int64_t, std::string> XGBoostFunction::getOutputEncoding(int64_t output) const {
  std::map<int64_t, std::string> out;
  const auto it = outputLabels_.find(output);
  if (it == outputLabels_.end() || describeOutputLabels(output).second.size > 0) return out;
  for (size_t k = 0; k < it->second.size(); ++k) out[static_cast<int64_t>(k)] = it->second[k];
  return out;
}

SomeFunction::VariableInfo XGBoostFunction::variableInfo(VariableCausality causality, int64_t index) const {
  validateVariableInfoParameters(causality, index, sizeX(), sizeF());
  if (causality == VariableCausality::Input) {
    if (acceptedLevels_.count(index))
      return VariableInfo::enumeration(causality, index, restoreCategoricalLevels()[index]);
    // Trees know features, not inputs. If input 0 has three levels, input 1 is feature 2, so its
    // first feature must be looked up.
    int64_t feature = index;
    if (!acceptedLevels_.empty())
      for (int64_t j = 0; j < featureInputs_.size; ++j)
        if (featureInputs_[j] == index) {
          feature = j;
          break;
        }
    VariableInfo info;
    info.causality = causality;
    info.index = index;
    // An input counts as neglected until some forest is found that tests its feature.
    info.variability = VariableVariability::Neglected;
    for (const auto& f : forests_)
      if (f->usesVariable(static_cast<uint64_t>(feature))) {
        info.variability = VariableVariability::Continuous;
        break;
      }
    return info;
  }
  const int64_t classes = classesCount();
  if (classes > 0) {
    const auto labelled = outputValues_.find(index);
    // A labelled output lists its numeric label values; otherwise the class indices 0 to classes -
    // 1 are listed, which matches what labelOutputs leaves in the result.
    Vector values(labelled != outputValues_.end() ? static_cast<int64_t>(labelled->second.size()) : classes);
    for (int64_t k = 0; k < values.size; ++k)
      values[k] = labelled != outputValues_.end() ? labelled->second[static_cast<size_t>(k)] : static_cast<double>(k);
    return VariableInfo::enumeration(causality, index, values);
  }
  const int64_t R = static_cast<int64_t>(forests_.size());
  // The fallback to forest 0 only keeps the access in range when there are more outputs than
  // forests; the constant test below then fails on R == sizeF().
  const auto& trees = forests_[static_cast<size_t>(index < R ? index : 0)]->trees();
  // One tree with at most its root has no split, so the output cannot depend on the inputs.
  if (R == sizeF() && trees.size() == 1 && trees[0]->nodes().size() <= 1) {
    // A tree without nodes has no value to report and gives NaN.
    double c = trees[0]->nodes().empty() ? kNaN : static_cast<double>(trees[0]->nodes()[0].value);
    if (outputTransformer_) {
      std::vector<double> raw(static_cast<size_t>(R), 0.0), out(static_cast<size_t>(R), 0.0);
      raw[static_cast<size_t>(index)] = c;
      outputTransformer_->transform(R, raw.data(), 1, out.data(), 1);
      c = out[static_cast<size_t>(index)];
    }
    return VariableInfo::constant(causality, index, c);
  }
  VariableInfo info;
  info.causality = causality;
  info.index = index;
  info.variability = VariableVariability::Continuous;
  return info;
}

// Goes through create so that the choice between plain and probabilistic class is made again. The
// copy refers to the same forest objects, and the rebuilt levels keep the feature order that their
// trees expect.
SomeFunction* XGBoostFunction::clone() const {
  return create(inputsCount_, outputTransformer_, forests_, boosterParameters_, trainingSample_, trainingStages_,
                restoreCategoricalLevels(), outputLabels_);
}

std::unique_ptr<GeneralModelParameters> XGBoostFunction::createParametersCollection() const {
  std::vector<Vector> levels;
  if (!acceptedLevels_.empty()) {
    // One slot per input; those of plain inputs stay empty. If no input is categorical the whole
    // list is empty.
    levels.resize(static_cast<size_t>(inputsCount_));
    for (const auto& entry : acceptedLevels_) {
      Vector v(static_cast<int64_t>(entry.second.size()));
      int64_t k = 0;
      // The set yields the levels in ascending order, which can differ from the feature order that
      // restoreCategoricalLevels keeps.
      for (const float level : entry.second) v[k++] = static_cast<double>(level);
      levels[static_cast<size_t>(entry.first)] = v;
    }
  }
  return createGeneralModelParameters(inputsCount_, sizeF(), levels);
}

}  // namespace GBRT
}  // namespace model
}  // namespace k4core
}  // namespace qv
