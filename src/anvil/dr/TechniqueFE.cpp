// Feature extraction: gradients of the responses, from an approximation model of a sample
// or by smoothed central differences at the points of a Faure sequence inside a
// blackbox's box, their principal directions and the recommended dimension, as a
// feature-extraction model.

#include "anvil/QXApprox.h"
#include "anvil/approx/builder/QXApproxBuilderDriverImpl.h"
#include "anvil/doe/techniques/HaltonFaure.h"
#include "anvil/dr/DimensionEstimate.h"
#include "anvil/dr/ModelInfoDocument.h"
#include "anvil/dr/Technique.h"
#include "anvil/qx/callback/StopReport.h"
#include "anvil/dr/model/ModelFE.h"
#include "anvil/dr/options/Options.h"
#include "anvil/dr/transform/CBasicTrf.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/approx/options/Options.h"
#include "anvil/approx/model/SampleData.h"
#include "anvil/qx/BuildInfo.h"
#include "linalg/Kernels.h"
#include "tarn/model/SomeFunction.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/Registry.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>
#include <boost/math/special_functions/binomial.hpp>
#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

namespace qv {
namespace k4core {
namespace qxdr {

namespace la = qv::k4core::linalg;
namespace ex = qv::toolbox::exception;
using rapidjson::Value;

namespace {

// The all-ones value stands for a compressed dimension that was not given; finish then takes the
// estimated one, and the information text leaves out the default dimension.
const uint64_t kNoTarget = ~uint64_t(0);

// Zero outside 0 to n is needed by the stencil weights, which ask for r = p - j - 2 even when it
// is negative. Converted to unsigned, such an r would become a huge number.
double binomial(int64_t n, int64_t r) {
  if (r < 0 || r > n) return 0.0;
  return boost::math::binomial_coefficient<double>(static_cast<unsigned>(n), static_cast<unsigned>(r));
}

// The rows of the next usable stencil: 2 n k points for the k steps the point allows.
la::Matrix differenceStencil(int64_t steps, double h, qxdoe::FaureDoe& sequence, const la::Vector& lower,
                             const la::Vector& upper, int64_t& k) {
  const int64_t n = lower.size;
  std::vector<double> z(static_cast<std::size_t>(n));
  for (;;) {
    // The empty matrix tells evaluateBBGradients that the sequence has ended. It is no error
    // there: the gradients gathered so far are used.
    if (!sequence.nextPoint(z.data())) return la::Matrix();
    const double lo = *std::min_element(z.begin(), z.end()), hi = *std::max_element(z.begin(), z.end());
    const int64_t b = static_cast<int64_t>(std::floor(std::min(lo + 1, 1 - hi) / h));
    // With b = 0 the stencil would have no rows, which the caller would take for the end of the
    // sequence. The next point is drawn instead, at no cost to the budget.
    if (b == 0) continue;
    k = std::min(b, steps);
    break;
  }
  // Every row starts as the same base point, mapped from -1..1 to the bounds, so z = 0 falls
  // midway between them. The loop after it then moves one input per row.
  la::Matrix q(2 * n * k, n);
  for (int64_t e = 0; e < 2 * n * k; ++e)
    for (int64_t i = 0; i < n; ++i) q(e, i) = lower[i] + (upper[i] - lower[i]) * (z[std::size_t(i)] + 1) / 2;
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < k; ++j) {
      const double step = double(j + 1) * h * (upper[i] - lower[i]);
      // Plus and minus points sit in neighbouring rows, ordered by input and then by step. With n
      // = 2 and k = 3, input 1 at j = 2 has rows 10 and 11 of 12. The gradient sum in
      // evaluateBBGradients reads the responses by the same formula, so both must change together.
      q(2 * (i * k + j), i) += step;
      q(2 * (i * k + j) + 1, i) -= step;
    }
  return q;
}

// The name is copied into the document's allocator because callers pass temporaries, such as the
// text of a number. The value is moved: it is taken by copy of the handle and is null after
// AddMember.
void add(Value& object, const char* name, Value value, rapidjson::Document::AllocatorType& a) {
  object.AddMember(Value(name, a), value, a);
}

std::string modelInfo(uint64_t points, int64_t n, int64_t responses, uint64_t target, uint64_t recommended,
                      const la::Matrix& loadings, bool failed, const toolbox::options::OptionsMap& options,
                      bool blackbox, bool stopped) {
  rapidjson::Document document(rapidjson::kObjectType);
  auto& a = document.GetAllocator();
  Value builder(rapidjson::kObjectType);
  add(builder, "Id", Value(qx::buildStamp().c_str(), a), a);
  add(builder, "Timestamp", Value(qxapprox::localTimestamp().c_str(), a), a);
  // For a sample this is its number of rows; for a blackbox it is the whole budget, not the number
  // of evaluations made.
  add(builder, "Number of points", Value(points), a);
  // For a sample only the outputs that vary are counted, for a blackbox all its functions.
  add(builder, "Number of responses", Value(static_cast<uint64_t>(responses)), a);
  add(builder, "Technique", Value(blackbox ? "Blackbox-based Feature Extraction" : "Feature Extraction", a), a);
  Value model(rapidjson::kObjectType);
  add(model, "Original dimension", Value(static_cast<uint64_t>(n)), a);
  // The recommended dimension is always written, but this one only if the caller asked for a
  // dimension, which then overrides the recommendation in the model.
  if (target != kNoTarget) add(model, "Default compressed dimension", Value(target), a);
  add(model, "Recommended dimensionality", Value(recommended), a);
  add(model, "Dimensionality estimation failed", Value(failed), a);
  Value cumulative(rapidjson::kObjectType);
  // Keys count directions from "1", while each array runs over the inputs. Row "2" thus holds the
  // loadings on the first two directions.
  for (int64_t i = 0; i < n; ++i) {
    Value row(rapidjson::kArrayType);
    for (int64_t j = 0; j < n; ++j) row.PushBack(loadings(i, j), a);
    add(cumulative, std::to_string(i + 1).c_str(), std::move(row), a);
  }
  add(model, "Cumulative loadings", std::move(cumulative), a);
  Value root(rapidjson::kObjectType);
  add(root, "Builder", std::move(builder), a);
  add(root, "Model", std::move(model), a);
  return finishModelInfo(document, root, options, stopped);
}

}  // namespace

// Rows of v are inputs and columns are directions, and v needs at least as many columns as rows.
// The sum runs down each input, so values never fall from one row to the next. An input with
// components 0.6 and 0.8 gets 0.6 in row 0 and sqrt(0.36 + 0.64) = 1 in row 1.
la::Matrix cumulativeLoadings(const la::Matrix& v) {
  const int64_t n = v.rows;
  la::Matrix l(n, n);
  for (int64_t j = 0; j < n; ++j) {
    double sum = 0;
    for (int64_t i = 0; i < n; ++i) {
      sum += v(j, i) * v(j, i);
      l(i, j) = std::sqrt(sum);
    }
  }
  return l;
}

// Spends the budget stencil by stencil and collects one gradient row per output from each stencil
// that evaluates cleanly. The centre and half vectors are filled for the caller, which passes them
// to finish as shift and scale.
la::Matrix TechniqueFE::evaluateBBGradients(uint64_t budget, qx::Blackbox& blackbox, la::Vector& centre,
                                            la::Vector& half) {
  const int64_t n = blackbox.defineNumberOfVariables(), m = blackbox.defineNumberOfFunctions();
  const int64_t steps = option::DiffFilterSize.readAndValidate(options_);
  // The number of full-width stencils the budget pays for, rounded down: a budget of 100 with 3
  // steps and 4 inputs gives 100 / 6 / 4 = 4. It serves only the two checks below; the loop may
  // visit more points, since narrower stencils cost less.
  const uint64_t points = static_cast<uint64_t>(static_cast<double>(budget) / double(2 * steps) / double(n));
  if (points == 0)
    QV_THROW(ex::InvalidProblem() << ex::ErrMessage("Budget is too small for central mean subspace estimation!"));
  if (points < uint64_t(n)) log(2, "Budget is too small for reliable central mean subspace estimation!");
  la::Vector lower(n), upper(n);
  blackbox.defineVariablesBounds(lower.data, upper.data);
  centre = la::Vector(n);
  half = la::Vector(n);
  for (int64_t i = 0; i < n; ++i) {
    centre[i] = (upper[i] + lower[i]) / 2;
    half[i] = (upper[i] - lower[i]) / 2;
    // Equal bounds pass. The half-range is then 0 and the two points of each pair coincide in that
    // input.
    if (half[i] < 0)
      QV_THROW(ex::WrongDataException() << ex::ErrMessage("One of lower bounds is greater than upper one!"));
  }
  const double h = option::NumDiffStep.readAndValidate(options_);
  // All settings are constants or follow from n and h, so nothing here differs between two runs of
  // the same problem. The leap grows with the inputs, 70 for 7 of them, up to its cap of 65535.
  qxdoe::FaureDoe sequence;
  sequence.setOption("/QXDOE/Seed", "100");
  sequence.setOption("/QXDOE/Sequential/skip", "1000");
  sequence.setOption("/QXDOE/Sequential/leap", std::to_string(std::min<int64_t>(10 * n, 65535)));
  // Coordinates keep a distance of h from -1 and 1, which normally leaves differenceStencil a b of
  // at least 1.
  sequence.setBounds(qxdoe::BoxDefinition(static_cast<std::size_t>(n), {h - 1, 1 - h}));
  sequence.initialize();
  std::vector<std::vector<double>> rows;
  bool nanSeen = false, infSeen = false;
  uint64_t remaining = budget;
  // The loop goes on only while a full-width stencil is affordable, because k is not known before
  // the point is drawn. With n = 4 and 3 steps that takes 24 evaluations, even if the stencil then
  // has k = 1 and costs 8.
  while (remaining >= uint64_t(2 * n * steps)) {
    // A stop before a stencil ends the training with an exception; the gradients gathered so far
    // are not turned into a model.
    if (watcher_ && !watcher_->watch()) QV_THROW(ex::InterruptedException() << ex::ErrMessage("Interrupted by user!"));
    int64_t k = 0;
    const la::Matrix q = differenceStencil(steps, h, sequence, lower, upper, k);
    if (q.rows == 0) break;
    // The cost is charged before the evaluation, so failed and non-finite stencils are paid for as
    // well. Without that, a blackbox that keeps failing would not bring the loop to its end by
    // budget.
    remaining -= uint64_t(2 * n * k);
    const int64_t p = k - 1;
    try {
      la::Matrix f(q.rows, m);
      blackbox.defineFunctions(uint64_t(q.rows), q.data, uint64_t(q.ld), f.data, uint64_t(f.ld));
      bool bad = false;
      for (int64_t r = 0; r < f.rows; ++r)
        for (int64_t o = 0; o < m; ++o) {
          if (std::isnan(f(r, o))) nanSeen = bad = true;
          if (std::isinf(f(r, o))) infSeen = bad = true;
        }
      // One NaN or infinite value drops the whole stencil, including the gradients of outputs that
      // were finite, so every accepted point contributes exactly m rows.
      if (bad) continue;
      // The smoothed central difference of p + 1 steps, divided by 2^(2p+1) so that
      // stencils of different widths give gradients of one scale.
      const double factor = std::ldexp(1.0, -(2 * static_cast<int>(p) + 1)) / h;
      for (int64_t o = 0; o < m; ++o) {
        std::vector<double> g(static_cast<std::size_t>(n));
        for (int64_t i = 0; i < n; ++i) {
          double sum = 0;
          // For k = 3 (p = 2) the weights are 6 - 1 = 5, 4 - 0 = 4 and 1 - 0 = 1. If a response
          // rises linearly by s over the full range of input i, the differences are 2hs, 4hs and
          // 6hs, the sum is 10 + 16 + 6 = 32 hs, and the factor 1 / (32 h) returns s. For k = 1
          // the single difference 2hs times 1 / (2h) gives s too.
          for (int64_t j = 0; j < k; ++j)
            sum += (binomial(2 * p, p - j) - binomial(2 * p, p - j - 2)) *
                   (f(2 * (i * k + j), o) - f(2 * (i * k + j) + 1, o));
          g[std::size_t(i)] = factor * sum;
        }
        rows.push_back(std::move(g));
      }
    } catch (const ex::InterruptedException&) {
      // A failed or stopped callback ends the training.
      throw;
    } catch (const std::exception& e) {
      // Other failures cost only this stencil: they are logged and the loop goes on with the next
      // point.
      log(2, std::string("Exception occured on point evaluation! Message: ") + e.what());
    }
  }
  // Reached when no stencil was accepted, be it through exceptions, non-finite values or an early
  // end of the sequence. The principal directions need at least one gradient.
  if (rows.empty())
    QV_THROW(ex::InvalidProblem() << ex::ErrMessage(
                 "Budget is too small or function isn't feasible for central mean subspace estimation!"));
  // At most one warning is written for the whole run, and NaN takes precedence over infinity.
  if (nanSeen)
    log(2, "NaN value produced by black box function provided!");
  else if (infSeen)
    log(2, "Inf value produced by black box function provided!");
  la::Matrix g(static_cast<int64_t>(rows.size()), n);
  for (int64_t r = 0; r < g.rows; ++r)
    for (int64_t i = 0; i < n; ++i) g(r, i) = rows[std::size_t(r)][std::size_t(i)];
  return g;
}

IModel* TechniqueFE::train(uint64_t budget, qx::Blackbox& blackbox, TrainInfo&) {
  const int64_t m = blackbox.defineNumberOfFunctions();
  log(1,
      (qv::toolbox::text::classicFormat("Starting Blackbox-based Feature Extraction procedure... Maximum budget = %d") %
       budget)
          .str());
  log(1, "  Started gradient estimation...");
  la::Vector centre, half;
  // This call also fills centre and half, so it has to come before finish.
  const la::Matrix g = evaluateBBGradients(budget, blackbox, centre, half);
  log(1, "  Performing PCA...");
  const PrincipalDirections directions = computePrincipalDirections(g);
  return finish(directions, g, budget, m, centre, half, true);
}

IModel* TechniqueFE::finish(const PrincipalDirections& directions, const la::Matrix& gradients, uint64_t points,
                            int64_t responses, const la::Vector& shift, const la::Vector& scale, bool blackbox) {
  const int64_t n = directions.vectors.rows;
  log(1, "Evaluating recommended dimensionality...");
  int status = 0;
  // The estimate is made even when the caller fixed the dimension, since the information text
  // reports it. A nonzero status only leads to a warning and a flag in that text; k is still used
  // if no dimension was given.
  const uint64_t k = EstimateDimensionality(
      options_, logger_, status, option::FEBootstrapSamples.readAndValidate(options_), directions, gradients, watcher_);
  if (status != 0)
    log(2, blackbox ? "Dimension can't be reduced or budget is too small for reliable estimation!"
                    : "Dimension can't be reduced or not enough points for reliable estimation!");
  else
    log(1, (qv::toolbox::text::classicFormat("Recommended dimensionality: %d") % k).str());
  const la::Matrix loadings = cumulativeLoadings(directions.vectors);
  for (const std::string& line : usedOptionsReport(options_)) log(0, line);
  // Asked after the estimate, which also gets the watcher, so that a stop during the estimate is
  // still recorded in the information text.
  const bool stopped = qx::reportStop(watcher_, logger_);
  const std::string info =
      modelInfo(points, n, responses, compressedDimension_, k, loadings, status != 0, options_, blackbox, stopped);
  const int64_t dimension =
      compressedDimension_ != kNoTarget ? static_cast<int64_t>(compressedDimension_) : static_cast<int64_t>(k);
  // Only a dimension given by the caller is compared with the number of directions found.
  if (compressedDimension_ != kNoTarget && dimension > directions.vectors.cols)
    throw std::runtime_error("Wrong target dimensionality!");
  // The model receives the full matrix of directions together with the number to keep, not a
  // matrix cut to size.
  return new ModelFE(directions.vectors, shift, scale, dimension, info);
}

namespace {

using Surrogate = Options::FEApproxTechnique;

// GP and SGP are treated alike in three places: the accelerator table, the learning mode and the
// number of iterations.
bool gpLike(Surrogate t) { return t == Surrogate::GP || t == Surrogate::SGP; }

// The last factor is 0, so the result does not depend on what the new matrix held before. Neither
// operand is transposed; a's columns must match b's rows.
la::Matrix product(const la::Matrix& a, const la::Matrix& b) {
  la::Matrix c(a.rows, b.cols);
  la::cblas_dgemm(false, false, 1.0, a, b, 0.0, c);
  return c;
}

void wrongData(const std::string& message) { QV_THROW(ex::WrongDataException() << ex::ErrMessage(message)); }

// The techniques of the approximation builder that fit all points of a sample at once need
// 2 (v + m) + 1 points for v varying inputs and m outputs trained together (1 when they
// are trained one at a time, the default): one more than the feature extraction's own
// minimum 2 n + 2 when every input varies. A sample below it fails here with the data
// error, the minimum and the technique named, before the builder would refuse the
// technique as an option that cannot be used. Option errors are left to the builder.
void requireSurrogateSample(const toolbox::options::OptionsMap& options, const qxapprox::SampleData& sample) {
  namespace ao = qxapprox::option;
  using T = qxapprox::Options::Technique;
  T technique;
  bool componentwise;
  try {
    technique = ao::Technique.readAndValidate(options);
    componentwise = qxapprox::componentwiseModeRequested(options);
  } catch (const ex::WrongOptionException&) {
    return;
  }
  if (technique != T::GP && technique != T::HDA && technique != T::HDAGP && technique != T::SGP) return;
  // With 3 varying inputs and 2 outputs, separate training needs 2 (3 + 1) + 1 = 9 points and
  // joint training 2 (3 + 2) + 1 = 11, while the feature extraction's own minimum is 8. Constant
  // inputs do not count, so the need can also be lower than that minimum.
  const uint64_t outputs = componentwise ? 1 : sample.effectiveOutputDimension;
  const uint64_t needed = 2 * (sample.effectiveInputDimension + outputs) + 1;
  const uint64_t size = static_cast<uint64_t>(sample.size());
  if (size < needed)
    wrongData((qv::toolbox::text::classicFormat(
                   "Not enough sample points to build procedure: the %1% approximation of the responses, "
                   "whose gradients give the directions, needs at least %2% points (%3% given)") %
               ao::Technique.getEnumeratorName(technique) % needed % size)
                  .str());
}

}  // namespace

Options::FEApproxTechnique selectSurrogateTechnique(const toolbox::options::OptionsMap& options, uint64_t points) {
  const Surrogate t = option::SurrogateModelType.readAndValidate(options);
  if (t != Surrogate::Auto) return t;
  return points < option::FETechniqueThreshold.readAndValidate(options) ? Surrogate::GP : Surrogate::HDA;
}

// The order of the steps decides which value wins. Fixed defaults come first, then the caller's
// options replace them, and the technique and accelerator are derived only where the caller
// forwarded none.
void configureSurrogateBuilder(qxapprox::QXApproxBuilderDriverImpl& driver, const toolbox::options::OptionsMap& options,
                               uint64_t points) {
  namespace ao = qxapprox::option;
  // The surrogate's log level is one above the caller's, capped at 4: 2 becomes 3, and 4 stays 4.
  const int level = std::min(static_cast<int>(option::LogLevel.readAndValidate(options)) + 1, 4);
  driver.setOption(ao::LogLevel.name(),
                   toolbox::options::OptionValue(ao::LogLevel.getEnumeratorName(static_cast<QXLogLevel>(level))));
  // Set before the loop over the caller's options, so that a forwarded option can still turn one
  // of these on.
  for (const std::string& name : {ao::InternalValidation.name(), ao::AccuracyEvaluation.name(),
                                  ao::LinearityRequired.name(), ao::ExactFitRequired.name()})
    driver.setOption(name, toolbox::options::OptionValue(std::string("off")));
  const std::string forwarded = "/QXDR/Approx/";
  bool techniqueSet = false, acceleratorSet = false;
  for (const auto& entry : options) {
    const std::string& name = entry.first;
    if (name.compare(0, forwarded.size(), forwarded) == 0) {
      // A name "/QXDR/Approx/X" becomes "QXApprox/X", without a leading slash. The comparisons
      // with name() below rely on that form.
      const std::string target = "QXApprox/" + name.substr(forwarded.size());
      // A forwarded name that the registry does not know is skipped without an error.
      if (toolbox::options::Registry::instance()->find(target).empty()) continue;
      driver.setOption(target, entry.second);
      techniqueSet = techniqueSet || target == ao::Technique.name();
      acceleratorSet = acceleratorSet || target == ao::Accelerator.name();
    } else if (!name.empty() && name[0] == '/') {
      // Other names with a leading slash go on unchanged and as text; names without one are not
      // passed to the surrogate's builder.
      driver.setOptionFromText(name, toolbox::options::valueToString(entry.second));
    }
  }
  const Surrogate t = selectSurrogateTechnique(options, points);
  unsigned a = option::Accelerator.readAndValidate(options);
  if (!techniqueSet)
    driver.setOption(ao::Technique.name(),
                     toolbox::options::OptionValue(option::SurrogateModelType.getEnumeratorName(t)));
  if (!acceleratorSet) {
    // The index is a - 1, so a must be 1 to 5. For GP and SGP the values 1 to 5 become 1, 1, 3, 1
    // and 3; for the other techniques they stay as they are.
    static const unsigned gp[5] = {1, 1, 3, 1, 3}, other[5] = {1, 2, 3, 4, 5};
    a = (gpLike(t) ? gp : other)[a - 1];
    driver.setOption(ao::Accelerator.name(), toolbox::options::OptionValue(std::to_string(a)));
  }
  // After the mapping above, accelerators 3 and 5 lead to Robust and 1, 2 and 4 to Accurate.
  if (gpLike(t))
    driver.setOption(ao::GPLearningMode.name(),
                     toolbox::options::OptionValue(std::string(a >= 3 ? "Robust" : "Accurate")));
}

std::pair<la::Matrix, la::Matrix> TechniqueFE::prepareSample(const la::Matrix& x, const la::Matrix& y,
                                                             la::Vector& shift, la::Vector& scale,
                                                             int64_t& effectiveOutputs) const {
  // Only an explicit Off disables normalization; Auto counts as on.
  const bool normalize =
      option::Normalize.readAndValidate(option::Normalize.readValue(options_)) != toolbox::options::OptionAutoBool::Off;
  log(1, std::string("Preparing sample, normalization is ") + (normalize ? "on" : "off"));
  la::Vector yMean, yDeviation;
  DR::columnStatistics(y, yMean, yDeviation);
  std::vector<int64_t> kept;
  // An output with zero deviation has a zero gradient everywhere and would also cause a division
  // by zero below. The list maps the columns of the prepared matrix to the original ones: with
  // output 1 of 3 constant, it holds 0 and 2.
  for (int64_t j = 0; j < y.cols; ++j)
    if (yDeviation[j] != 0) kept.push_back(j);
  effectiveOutputs = static_cast<int64_t>(kept.size());
  if (kept.empty()) wrongData("Effective output dimensionality is zero, can't build feature extraction procedure!");
  // Mean 0 and deviation 1 make the formula below return the outputs unchanged, so one loop serves
  // both cases.
  if (!normalize)
    for (int64_t j = 0; j < y.cols; ++j) {
      yMean[j] = 0;
      if (yDeviation[j] != 0) yDeviation[j] = 1;
    }
  la::Matrix yn(y.rows, effectiveOutputs);
  for (int64_t i = 0; i < y.rows; ++i)
    for (int64_t c = 0; c < effectiveOutputs; ++c) {
      const int64_t j = kept[std::size_t(c)];
      yn(i, c) = (y(i, j) - yMean[j]) / yDeviation[j];
    }
  DR::columnStatistics(x, shift, scale);
  // At least one input has to vary, or there is no direction to find. Single constant inputs are
  // allowed.
  bool varying = false;
  for (int64_t j = 0; j < x.cols; ++j) varying = varying || scale[j] != 0;
  if (!varying) wrongData("Effective input dimensionality is zero, can't build feature extraction procedure!");
  // The means stay in shift, so inputs are centred even without normalization, unlike the outputs.
  // For mean 5 and deviation 2, the value 9 becomes 2 with normalization and 4 without.
  if (!normalize)
    for (int64_t j = 0; j < x.cols; ++j)
      if (scale[j] != 0) scale[j] = 1;
  la::Matrix xn(x.rows, x.cols);
  // A constant input has scale 0 and is copied to avoid the division. Its zero stays in scale,
  // which goes on to the model through finish.
  for (int64_t i = 0; i < x.rows; ++i)
    for (int64_t j = 0; j < x.cols; ++j) xn(i, j) = scale[j] != 0 ? (x(i, j) - shift[j]) / scale[j] : x(i, j);
  return {xn, yn};
}

la::Matrix TechniqueFE::evaluateGradients(const la::Matrix& x, const la::Matrix& y) const {
  log(1, "  Estimating gradients...");
  qxapprox::QXApproxBuilderDriverImpl driver;
  // The options must be set before the logger, because the level given with the logger is read
  // back from the driver.
  configureSurrogateBuilder(driver, options_, static_cast<uint64_t>(x.rows));
  driver.setLogger(logger_, static_cast<int>(qxapprox::option::LogLevel.readAndValidate(driver.options())));
  driver.setWatcher(watcher_);
  const qxapprox::SampleData sample =
      qxapprox::SampleData::create(x, y, model::SupplementaryData(), qxapprox::DuplicatePointsFilteringMode::Ignore);
  // Checked against the driver's final options, since a forwarded technique or training mode
  // changes the minimum.
  requireSurrogateSample(driver.options(), sample);
  std::unique_ptr<QXApproxModelImpl> surrogate(driver.build(sample, nullptr, nullptr));
  if (!surrogate) {
    // A null model can mean a stop as well as a failure. The watcher is asked first, so that a
    // stop is raised as an interruption and not as an algorithmic error.
    if (watcher_ && !watcher_->watch()) QV_THROW(ex::InterruptedException());
    QV_THROW(
        ex::GeneralAlgorithmError("An unexpected algorithmic error occurred in the core algorithms module.")
        << ex::ErrMessage(driver.lastErrorText() ? driver.lastErrorText() : "Failed to build the surrogate model."));
  }
  const int64_t m = y.cols, count = x.rows;
  la::Matrix g(count * m, x.cols);
  // Point i's gradients are rows i m to i m + m - 1, one per output: the outputs go the
  // matrix's row distance apart, which may exceed the number of inputs.
  toolbox::parallel::parallelFor(
      count,
      [&](int64_t begin, int64_t end) {
        // Each point writes only its own block of rows, so the threads need no lock: with 3
        // outputs, point 2 fills rows 6 to 8.
        for (int64_t i = begin; i < end; ++i)
          surrogate->calcGrad(x.rowPtr(i), 1, g.rowPtr(i * m), static_cast<uint64_t>(g.ld), 0);
      },
      toolbox::parallel::planStaticParFor(count, 0));
  return g;
}

IModel* TechniqueFE::train(const la::Matrix& x, const la::Matrix& y, TrainInfo&) {
  if (x.rows != y.rows) wrongData("Inconsistent data samples, size(X, 1) != size(Y, 1)!");
  const int64_t count = x.rows, n = x.cols;
  // For 4 inputs this asks for 10 points. All inputs count here, constant ones included, unlike in
  // requireSurrogateSample.
  if (count < 2 * n + 2)
    wrongData("Not enough sample points to build procedure, user must provide at least N = 2*dim(X) + 2! points");
  la::Vector shift, scale;
  int64_t responses = 0;
  const std::pair<la::Matrix, la::Matrix> prepared = prepareSample(x, y, shift, scale, responses);
  const la::Matrix& xn = prepared.first;
  const la::Matrix& yn = prepared.second;
  const Surrogate t = selectSurrogateTechnique(options_, static_cast<uint64_t>(count));
  // Indexed by the accelerator minus 1, and used only when the number of iterations is left at 0.
  // A GP surrogate then gets 5 iterations at accelerator 1, 2 at 2 or 3, and 1 at 4 or 5; a
  // surrogate that is not GP or SGP gets 1, as its base is 1.
  static const unsigned byAccelerator[5] = {5, 2, 2, 1, 1};
  const unsigned base = gpLike(t) ? 5 : 1, a = option::Accelerator.readAndValidate(options_);
  const unsigned v = option::FENumberOfIterations.readAndValidate(options_);
  unsigned iterations = v;
  if (v == 0)
    iterations = std::min(base, byAccelerator[a - 1]);
  else if (v >= 2 && (t == Surrogate::TA || t == Surrogate::iTA))
    iterations = 1;
  log(1,
      (qv::toolbox::text::classicFormat("Starting Feature Extraction procedure... Iterations count = %d") % iterations)
          .str());
  log(1, (qv::toolbox::text::classicFormat("VEGAS - iteration #%d") % 1).str());
  la::Matrix g = evaluateGradients(xn, yn);
  log(1, "  Performing PCA...");
  PrincipalDirections directions = computePrincipalDirections(g);
  for (unsigned e = 2; e <= iterations; ++e) {
    log(1, (qv::toolbox::text::classicFormat("VEGAS - iteration #%d") % e).str());
    // Each further pass fits a surrogate to the same sample expressed in the directions found so
    // far. The outputs stay as they are.
    const la::Matrix rotated = product(xn, directions.vectors);
    g = evaluateGradients(rotated, yn);
    log(1, "  Performing PCA...");
    const PrincipalDirections next = computePrincipalDirections(g);
    // The new directions refer to the rotated inputs, so they are multiplied from the right. The
    // product again takes prepared inputs to directions, as the next rotation and the model need;
    // the reverse order would mix the two coordinate systems.
    directions.vectors = product(directions.vectors, next.vectors);
    directions.values = next.values;
  }
  return finish(directions, g, static_cast<uint64_t>(count), responses, shift, scale, false);
}

// A sample without responses gives no gradients from which directions could be found.
IModel* TechniqueFE::train(const la::Matrix&, TrainInfo&) { QV_THROW(ex::NotImplementedException()); }

}  // namespace qxdr
}  // namespace k4core
}  // namespace qv
