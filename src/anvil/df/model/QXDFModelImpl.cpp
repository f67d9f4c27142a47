/*
 * Evaluates a model held either as one approximation model or, for a difference technique, as a
 * low-fidelity model in models[0] plus a correction in models[1] that is added to it. The four
 * calc methods run checkEvaluation before touching either entry, then delegate to the single model
 * or combine the two. A caller's blackbox can take the place of the low-fidelity part. The feature
 * set is derived from the technique and the models, so both must be assigned before
 * initializeFeaturesList runs. The remaining methods copy the model, export it as one function,
 * and store or look up validation results.
 */
#include "anvil/df/model/QXDFModelImpl.h"

#include "anvil/qx/CBoundary.h"
#include "linalg/Kernels.h"
#include "tarn/common/blackbox/BlackboxBasedFunction.h"
#include "tarn/hda/WeightedAccumulator.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/SomeFunction.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <boost/format.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <variant>
#include <vector>

namespace ex = qv::toolbox::exception;
namespace m = qv::k4core::model;

namespace {

const char* const kUsageText = "The library cannot solve the problem given by the method requested.";

[[noreturn]] void refuseUsage(const char* message) {
  QV_THROW(ex::WrongUsageException(kUsageText) << ex::ErrMessage(message));
}

[[noreturn]] void invalidState() { refuseUsage("This DF model is in invalid state!"); }

// Any value other than 1 maps to F-major, so callers run requireGradientOrder on the raw order
// first.
m::GradientOutputOrder orderOf(int32_t order) { return order == 1 ? m::GradientXMajor : m::GradientFMajor; }

// sqrt(a^2 + b^2) without overflow or underflow; NaN when a is NaN.
double rootSumOfSquares(double a, double b) {
  // Dividing the smaller magnitude by the larger keeps the squared ratio at or below 1. For a = 3
  // and b = 4 the result is 4 * sqrt(1 + 0.5625) = 5. The early return for a zero a also avoids
  // 0/0 when both are zero.
  a = std::fabs(a);
  b = std::fabs(b);
  if (a == 0.0) return b;
  if (a > b) return a * std::sqrt(1.0 + (b / a) * (b / a));
  return b * std::sqrt(1.0 + (a / b) * (a / b));
}

std::string dimensions(int64_t x, int64_t f) {
  return (qv::toolbox::text::classicFormat("R^%1%->R^%2%") % x % f).str();
}

// Merges the models' info texts into one JSON object keyed by 1-based position. A null model or
// unparsable text is skipped without renumbering, so if the first of two fails to parse, the
// second still appears under "2".
std::string composeInfo(const std::vector<std::shared_ptr<QXApproxModelImpl>>& models) {
  rapidjson::Document document(rapidjson::kObjectType);
  auto& allocator = document.GetAllocator();
  for (std::size_t i = 0; i < models.size(); ++i) {
    if (!models[i]) continue;
    rapidjson::Document inner;
    inner.Parse(models[i]->info.c_str());
    if (inner.HasParseError()) continue;
    // A deep copy into the outer document's allocator is needed because inner and its memory are
    // gone at the end of this iteration.
    rapidjson::Value value(inner, allocator);
    const std::string key = std::to_string(i + 1);
    document.AddMember(rapidjson::Value(key.c_str(), allocator), value, allocator);
  }
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
  writer.SetIndent(' ', 2);
  writer.SetFormatOptions(rapidjson::kFormatSingleLineArray);
  writer.SetMaxDecimalPlaces(15);
  // Accept fails when a value cannot be written as JSON, such as a NaN; an empty object is
  // returned then rather than truncated text.
  if (!document.Accept(writer)) return "{}";
  return buffer.GetString();
}

}  // namespace

// The three texts start as empty strings rather than null pointers, because availableSections
// dereferences comment and annotations unchecked.
QXDFModelImpl::QXDFModelImpl()
    : comment(std::make_shared<const std::string>()),
      annotations(std::make_shared<const std::string>()),
      metainfo(std::make_shared<const std::string>()) {}

QXDFModelImpl::QXDFModelImpl(Techniques t, uint64_t x, uint64_t f, std::vector<std::shared_ptr<QXApproxModelImpl>> m,
                             bool compose)
    : QXDFModelImpl() {
  technique = t;
  sizeX = x;
  sizeF = f;
  models = std::move(m);
  if (compose) info = composeInfo(models);
  initializeFeaturesList();
}

// Guarantees what the calc methods rely on: a technique from 1 to 7, two models for a difference
// technique and one otherwise, with no null model or function among them.
void QXDFModelImpl::checkState() const {
  if (technique < 1 || technique > 7)
    QV_THROW(ex::WrongArgumentException("Invalid argument is given")
             << ex::ErrMessage("Invalid or unsupported DF model technique."));
  const std::size_t expected = differenceTechnique(technique) ? 2 : 1;
  if (models.size() != expected) invalidState();
  for (const auto& model : models)
    if (!model || !model->function) invalidState();
}

void QXDFModelImpl::checkEvaluation(const double* x, const double* out) const {
  if (models.empty()) refuseUsage("Failed to evaluate model because the required \"model\" section is absent.");
  if (!x || !out) QV_THROW(ex::NullPointerException("NULL pointer is given."));
  checkState();
}

// Valid only for a difference technique after checkState, since models[1] is dereferenced at once.
// Without a blackbox the stored low-fidelity function is used.
const m::SomeFunction& QXDFModelImpl::lowFidelity(const m::SomeFunction* blackbox) const {
  const m::SomeFunction& difference = *models[1]->function;
  if (!blackbox) return *models[0]->function;
  // Callers size their buffers from the model's dimensions, so a blackbox with more outputs would
  // write past the end of them.
  if (blackbox->sizeX() != difference.sizeX() || blackbox->sizeF() != difference.sizeF())
    QV_THROW(ex::WrongArgumentException("Invalid argument is given") << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat("The blackbox given is %1% while the model expects %2%") %
                  dimensions(blackbox->sizeX(), blackbox->sizeF()) % dimensions(difference.sizeX(), difference.sizeF()))
                     .str()));
  return *blackbox;
}

void QXDFModelImpl::calcF(const m::SomeFunction* blackbox, const double* x, uint64_t incX, double* f,
                          uint64_t incF) const {
  checkEvaluation(x, f);
  if (!differenceTechnique(technique)) {
    if (blackbox)
      models[0]->calcF(blackbox, x, incX, f, incF);
    else
      models[0]->calcF(x, incX, f, incF);
    return;
  }
  const m::SomeFunction& low = lowFidelity(blackbox);
  const m::SomeFunction& difference = *models[1]->function;
  // The correction goes straight into f with the caller's stride, and the low-fidelity values are
  // then added from a contiguous temporary. A correction of 0.5 and a low-fidelity value of 2 give
  // 2.5.
  difference.calc(x, static_cast<int64_t>(incX), f, static_cast<int64_t>(incF), nullptr, 0, m::GradientFMajor);
  std::vector<double> t(static_cast<std::size_t>(difference.sizeF()));
  low.calc(x, static_cast<int64_t>(incX), t.data(), 1, nullptr, 0, m::GradientFMajor);
  for (std::size_t i = 0; i < t.size(); ++i) f[i * incF] += t[i];
}

void QXDFModelImpl::calcGrad(const m::SomeFunction* blackbox, const double* x, uint64_t incX, double* df, uint64_t ld,
                             int32_t order) const {
  checkEvaluation(x, df);
  qv::k4core::qx::requireGradientOrder(order);
  if (!differenceTechnique(technique)) {
    if (blackbox)
      models[0]->calcGrad(blackbox, x, incX, df, ld, order);
    else
      models[0]->calcGrad(x, incX, df, ld, order);
    return;
  }
  const m::SomeFunction& low = lowFidelity(blackbox);
  const m::SomeFunction& difference = *models[1]->function;
  const m::GradientOutputOrder layout = orderOf(order);
  difference.calc(x, static_cast<int64_t>(incX), nullptr, 0, df, static_cast<int64_t>(ld), layout);
  // X-major has one row per input and F-major one row per output. With sizeX = 3 and sizeF = 2,
  // X-major is 3 rows of 2. The temporary is packed with columns as its leading dimension, while
  // df keeps the caller's ld.
  const uint64_t rows = layout == m::GradientXMajor ? sizeX : sizeF;
  const uint64_t columns = layout == m::GradientXMajor ? sizeF : sizeX;
  std::vector<double> t(static_cast<std::size_t>(rows * columns));
  low.calc(x, static_cast<int64_t>(incX), nullptr, 0, t.data(), static_cast<int64_t>(columns), layout);
  for (uint64_t r = 0; r < rows; ++r)
    for (uint64_t c = 0; c < columns; ++c) df[r * ld + c] += t[r * columns + c];
}

void QXDFModelImpl::calcAE(const m::SomeFunction* blackbox, const double* x, uint64_t incX, double* ae,
                           uint64_t incAE) const {
  checkEvaluation(x, ae);
  if (!differenceTechnique(technique)) {
    if (blackbox)
      models[0]->calcAE(blackbox, x, incX, ae, incAE);
    else
      models[0]->calcAE(x, incX, ae, incAE);
    return;
  }
  models[1]->calcAE(x, incX, ae, incAE);
  // A blackbox is taken to add no error of its own, so the correction's estimate is the final one.
  // Otherwise the two estimates are combined as a root of squares.
  if (blackbox) return;
  std::vector<double> t(static_cast<std::size_t>(sizeF));
  models[0]->calcAE(x, incX, t.data(), 1);
  for (uint64_t i = 0; i < sizeF; ++i) ae[i * incAE] = rootSumOfSquares(ae[i * incAE], t[i]);
}

void QXDFModelImpl::calcAEGrad(const m::SomeFunction* blackbox, const double* x, uint64_t incX, double* dae,
                               uint64_t ld, int32_t order) const {
  checkEvaluation(x, dae);
  qv::k4core::qx::requireGradientOrder(order);
  if (!differenceTechnique(technique)) {
    if (blackbox)
      models[0]->calcAEGrad(blackbox, x, incX, dae, ld, order);
    else
      models[0]->calcAEGrad(x, incX, dae, ld, order);
    return;
  }
  // As in calcAE, only the correction's estimate counts here, so its gradient needs no combining.
  if (blackbox) {
    models[1]->calcAEGrad(x, incX, dae, ld, order);
    return;
  }
  // The predictors are called directly and write into work, which is sized from sizeX and sizeF,
  // so their dimensions must match exactly.
  const m::SomeErrorPredictor* predictors[2] = {models[0]->errorPredictor, models[1]->errorPredictor};
  for (const m::SomeErrorPredictor* p : predictors)
    if (!p || static_cast<uint64_t>(p->sizeX()) != sizeX || static_cast<uint64_t>(p->sizeF()) != sizeF)
      refuseUsage("The model does not support accuracy evaluation.");
  // Per output: value and gradient of the low-fidelity estimate, then of the difference's.
  const uint64_t width = 2 * sizeX + 2;
  // One row per output, laid out as a, da, b, db. With sizeX = 2 the width is 6: a at 0, da at 1
  // and 2, b at 3, db at 4 and 5. Passing width as the stride and leading dimension lets both
  // predictors fill their halves of the rows.
  std::vector<double> work(static_cast<std::size_t>(sizeF * width));
  for (int k = 0; k < 2; ++k) {
    double* column = work.data() + k * (sizeX + 1);
    predictors[k]->calc(x, static_cast<int64_t>(incX), column, static_cast<int64_t>(width), column + 1,
                        static_cast<int64_t>(width), m::GradientFMajor);
  }
  // d sqrt(a^2 + b^2) = (a da + b db) / sqrt(a^2 + b^2), summed and scaled as the model
  // function of the stored data (the sum of the two models' estimates) does, so that both
  // give the same bits: the terms in model order, one of a zero estimate left out, then a
  // safe scaling by the reciprocal.
  const int64_t stride = order == 1 ? static_cast<int64_t>(ld) : 1;
  for (uint64_t i = 0; i < sizeF; ++i) {
    const double* row = work.data() + i * width;
    const double a = row[0];
    const double b = row[sizeX + 1];
    const double h = rootSumOfSquares(a, b);
    // Output i is a column of dae in X-major order, stepped by ld, and a contiguous row otherwise.
    double* out = dae + (order == 1 ? i : i * ld);
    for (uint64_t j = 0; j < sizeX; ++j) {
      double value = 0.0;
      // Skipping a zero estimate keeps an infinite or NaN gradient from turning 0 * inf into NaN.
      // With a = 3, b = 4, da = 1 and db = 2 the sum is 11, which scaling by h = 5 makes 2.2.
      if (a != 0.0) value += a * row[1 + j];
      if (b != 0.0) value += b * row[sizeX + 2 + j];
      out[static_cast<int64_t>(j) * stride] = value;
    }
    if (h > 0.0) {
      qv::k4core::linalg::scaleSafely(static_cast<int64_t>(sizeX), h, out, stride);
    } else {
      // Reached when h is zero or NaN. Two zero estimates give a zero gradient instead of 0/0, and
      // a NaN estimate is passed on to the whole gradient of this output.
      for (uint64_t j = 0; j < sizeX; ++j) out[static_cast<int64_t>(j) * stride] = h;
    }
  }
}

void QXDFModelImpl::initializeFeaturesList() {
  features.clear();
  if (!models.empty()) features.insert(ModelsPresent);
  // For a technique out of this range checkState is certain to throw, so it serves here only to
  // raise its technique error.
  if (technique < 1 || technique > 7) checkState();
  const std::size_t expected = differenceTechnique(technique) ? 2 : 1;
  if (models.size() != expected) invalidState();
  for (const auto& model : models)
    if (!model) invalidState();
  if (differenceTechnique(technique)) {
    // With a blackbox the correction's accuracy estimate is enough, while without one both models
    // must supply theirs, matching the two paths in calcAE.
    if (models[1]->hasFeature(FeatureAccuracyEvaluation)) {
      features.insert(BlackboxAccuracyEvaluation);
      if (models[0]->hasFeature(FeatureAccuracyEvaluation)) features.insert(AccuracyEvaluation);
    }
    features.insert(BlackboxEvaluation);
    return;
  }
  const QXApproxModelImpl& single = *models[0];
  const bool accuracy = single.hasFeature(FeatureAccuracyEvaluation);
  if (accuracy) features.insert(AccuracyEvaluation);
  // A single model accepts a blackbox only if its own function is built on one, which the dynamic
  // type reveals; a null function gives a null cast and no feature.
  if (dynamic_cast<const m::BlackboxBasedFunction*>(single.function.get())) features.insert(BlackboxEvaluation);
  if (accuracy && dynamic_cast<const m::BlackboxBasedErrorPredictor*>(single.errorPredictor))
    features.insert(BlackboxAccuracyEvaluation);
}

// The approximation models and the texts are shared with the original through their pointers, not
// duplicated. The unique_ptr frees the half-built copy if an assignment throws, and release hands
// ownership to the caller.
QXDFModelImpl* QXDFModelImpl::clone() const {
  std::unique_ptr<QXDFModelImpl> copy(new QXDFModelImpl());
  copy->info = info;
  copy->buildLog.append(buildLog);
  copy->technique = technique;
  copy->sizeX = sizeX;
  copy->sizeF = sizeF;
  copy->features = features;
  copy->listedFeatures = listedFeatures;
  copy->models = models;
  copy->trainingDatasetDetails = trainingDatasetDetails;
  copy->comment = comment;
  copy->annotations = annotations;
  copy->metainfo = metainfo;
  copy->validationResults = validationResults;
  copy->trainingSampleDetails = trainingSampleDetails;
  return copy.release();
}

// Returns null for a model without the models section. Two models become a sum with unit weights,
// matching calcF without a blackbox, and it is built from clones so that the stored functions are
// not handed out.
m::SomeFunction* QXDFModelImpl::createModelFunction() const {
  if (models.empty()) return nullptr;
  for (const auto& model : models)
    if (!model || !model->function) invalidState();
  if (models.size() == 1) return models[0]->function->clone();
  m::HDA2::WeightedAccumulator::Models functions;
  for (const auto& model : models) functions.emplace_back(model->function->clone());
  qv::k4core::linalg::Vector weights(static_cast<int64_t>(functions.size()));
  weights.fill(1.0);
  return m::HDA2::WeightedAccumulator::create(functions, weights, true);
}

// A null list removes the entry for this kind. Otherwise a new map replaces the old one only once
// it is complete, so a failure midway leaves the previous results in place, and clones holding the
// old map are unaffected.
void QXDFModelImpl::setValidationResults(int32_t kind, const ValidationValues* list, bool detach) {
  if (!list) {
    validationResults.erase(kind);
    return;
  }
  auto copy = std::make_shared<ValidationValues>(*list);
  if (detach)
    for (auto& entry : *copy) {
      // Copying the map alone is not relied on to separate numeric storage, so detach replaces
      // vectors and matrices with their own clones.
      if (auto* v = std::get_if<qv::k4core::linalg::Vector>(&entry.second)) *v = v->clone();
      if (auto* m = std::get_if<qv::k4core::linalg::Matrix>(&entry.second)) *m = m->clone();
    }
  validationResults[kind] = std::move(copy);
}

// Code 0 selects the model's own results; larger codes pack a 1-based training sample and a kind
// from 1 to 5 as n * 256 + k. Code 515 is 2 * 256 + 3, so it reads kind 3 of the second sample.
// The returned pointer is borrowed, and null means nothing was found.
const ValidationValues* QXDFModelImpl::findValidationResult(int32_t code) const {
  if (code == 0) {
    const auto it = validationResults.find(0);
    return it == validationResults.end() ? nullptr : it->second.get();
  }
  // Negative codes also stop here, so the division and remainder below work on positive numbers.
  // Codes from 9 to 255 give n = 0 and are rejected by the next check.
  if (code <= 8) return nullptr;
  const int32_t n = code / 256, k = code % 256;
  if (n < 1 || static_cast<std::size_t>(n) > trainingSampleDetails.size() || k < 1 || k > 5) return nullptr;
  const ValidationResults& statistics = trainingSampleDetails[static_cast<std::size_t>(n - 1)].statistics;
  const auto it = statistics.find(k);
  return it == statistics.end() ? nullptr : it->second.get();
}

// Builds a bit mask of the sections that hold data; a model with only models and info gives 0x1 |
// 0x2 = 3. Validation results count only when stored under kind 0.
uint32_t QXDFModelImpl::availableSections() const {
  uint32_t mask = 0;
  if (!models.empty()) mask |= 0x1;
  if (!info.empty()) mask |= 0x2;
  if (!buildLog.empty()) mask |= 0x4;
  if (validationResults.count(0)) mask |= 0x8;
  if (!comment->empty()) mask |= 0x10;
  if (!trainingDatasetDetails.samples.empty()) mask |= 0x20;
  if (!annotations->empty()) mask |= 0x40;
  return mask;
}
