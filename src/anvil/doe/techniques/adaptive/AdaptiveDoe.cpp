/*
 * Prepares an adaptive run: it reads the options, intersects the user's box with the black box's,
 * builds a continuous or a grid problem and takes in the initial sample. The setters keep copies
 * of the sample, inputs before responses. After allocateResult has sized the buffers,
 * uploadInitialSample copies all rows into the result, has missing responses evaluated and gives
 * each distinct point to the problem; validateInitialSample then tells whether generation has
 * anything left to do. Contradictory options and data raise exceptions, while a user's stop or a
 * failing callback sets a shared flag and keeps what has been gathered.
 */
#include "anvil/doe/techniques/adaptive/AdaptiveDoe.h"

#include <algorithm>
#include <boost/format.hpp>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <sstream>

#include "anvil/doe/options/Options.h"
#include "anvil/doe/techniques/DesignInputs.h"
#include "anvil/qx/callback/Blackbox.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/OptionBase.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

namespace qv {
namespace k4core {
namespace qxdoe {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
using adaptive::nearlyEqual;
using adaptive::SampleBuffer;

namespace {

[[noreturn]] void raiseOption(const std::string& name, const std::string& message) {
  QV_THROW(opt::optionFailure(name) << ex::ErrMessage(message));
}

[[noreturn]] void wrongData(const std::string& message) {
  QV_THROW(ex::WrongDataException() << ex::ErrMessage(message));
}

// Copies rows x columns values (row stride given) into a new matrix.
linalg::Matrix copyRows(const double* values, uint64_t rows, uint64_t columns, uint64_t stride) {
  linalg::Matrix m(static_cast<int64_t>(rows), static_cast<int64_t>(columns));
  // Rows are copied one at a time because the stride of the source, counted in values and not
  // bytes, may differ from that of the matrix.
  for (uint64_t r = 0; r < rows; ++r)
    std::memcpy(m.rowPtr(static_cast<int64_t>(r)), values + r * stride, columns * sizeof(double));
  return m;
}

// NaN entries are passed over, since a comparison with NaN is false and keeps the current bound.
// For no rows, or for NaN alone, the result is (+inf, -inf), a range whose lower end exceeds its
// upper end.
std::pair<double, double> columnRange(const linalg::Matrix& m, int64_t column) {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (int64_t r = 0; r < m.rows; ++r) {
    lo = std::min(lo, m(r, column));
    hi = std::max(hi, m(r, column));
  }
  return {lo, hi};
}

// Lexicographic row order in which NaN is never less and NaN equals NaN.
bool rowLess(const double* a, const double* b, int64_t n) {
  for (int64_t j = 0; j < n; ++j) {
    const bool an = std::isnan(a[j]), bn = std::isnan(b[j]);
    if (an && bn) continue;
    // NaN sorts behind every number, so (1, 2) comes before (1, NaN). A plain comparison would
    // call NaN equivalent to all numbers and break the strict weak ordering that the sort in
    // findIdenticalRows requires.
    if (an) return false;
    if (bn) return true;
    if (a[j] != b[j]) return a[j] < b[j];
  }
  return false;
}

linalg::Vector toVector(const std::vector<double>& values) {
  linalg::Vector v(static_cast<int64_t>(values.size()));
  std::copy(values.begin(), values.end(), v.data);
  return v;
}

}  // namespace

// The black box may be null; the run then has to work from the given sample alone, and several
// checks below depend on that.
AdaptiveDoe::AdaptiveDoe(std::shared_ptr<qx::Blackbox> blackbox) : blackbox_(std::move(blackbox)) {}

AdaptiveDoe::~AdaptiveDoe() = default;

// --- the run's small operations -----------------------------------------------------

void AdaptiveDoe::initializeRandomGenerator() {
  // A seed of zero asks for a random one. The seed drawn is stored and logged, so the run can be
  // repeated by giving it as the custom seed. The problem set-up methods also take seed_, so this
  // has to run before them.
  seed_ = option::InternalSeed.readAndValidate(options());
  generator_.reset(new Engine());
  if (seed_ != 0) {
    log(0, "Initializing Adaptive DoE with custom seed " + std::to_string(seed_));
  } else {
    seed_ = seedOrRandom(0);
    log(0, "Initializing Adaptive DoE with random seed " + std::to_string(seed_));
  }
  generator_->seed(seed_);
}

bool AdaptiveDoe::continueGeneration() {
  // Tested before the observer is asked, so that after a stop the user is not asked again and the
  // message appears once.
  if (interrupted_) return false;
  if (observe(progress_)) return true;
  log(2, "DoE generation interrupted by user.");
  interrupted_ = true;
  return false;
}

void AdaptiveDoe::logAuxiliary(int level, const std::string& text) {
  // Messages of an auxiliary run are lowered so that they don't look like those of the main run:
  // levels 0 and 1 become 0, levels 2 to 4 become 1, and other levels are dropped. A level 2
  // message, for example, is logged at level 1.
  if (level == 0 || level == 1)
    log(0, "Aux DoE: " + text);
  else if (level >= 2 && level <= 4)
    log(1, "Aux DoE: " + text);
}

void AdaptiveDoe::proceedResponseException(std::exception_ptr failure) {
  // The first reason for stopping is the one reported; a failure after a user's stop adds no
  // second message.
  if (interrupted_) return;
  interrupted_ = true;
  std::string text = "DoE generation was aborted due to an error in adaptive response evaluation. ";
  if (failure) {
    // Rethrowing is the way to reach the text of a stored exception. One not derived from
    // std::exception has no text to read, so the general sentence is logged alone.
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      text += e.what();
    } catch (...) {
    }
  }
  log(2, text);
}

// Null clears the sample. A value that is not finite makes the call return false, and as all
// values are checked before the copy, the previous sample is then still in place.
bool AdaptiveDoe::setInitialX(const double* values, uint64_t rows, uint64_t columns, uint64_t rowStride) {
  if (!values) {
    initialX_ = linalg::Matrix();
    return true;
  }
  for (uint64_t r = 0; r < rows; ++r)
    for (uint64_t c = 0; c < columns; ++c)
      if (!std::isfinite(values[r * rowStride + c])) return false;
  initialX_ = copyRows(values, rows, columns, rowStride);
  return true;
}

// Depends on setInitialX having been called, since the row counts must agree. Values that are not
// finite are accepted here, unlike for the inputs, because uploadInitialSample leaves invalid
// responses out of its averages.
void AdaptiveDoe::setInitialY(const double* values, uint64_t rows, uint64_t columns, uint64_t rowStride) {
  if (!values) {
    initialY_ = linalg::Matrix();
    return;
  }
  // The number of columns can be checked only against a black box; without one the given responses
  // themselves are the only source.
  if (blackbox_ && blackbox_->defineNumberOfFunctions() != columns)
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage("Inconsistent target function values and blackbox output dimension!"));
  if (rows != static_cast<uint64_t>(initialX_.rows))
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage("Inconsistent initial set and target function values counts!"));
  initialY_ = copyRows(values, rows, columns, rowStride);
}

// Gives for each row the index of the first row equal to it, so a row is the representative of its
// group exactly when rep[i] == i. Rows A, B, A, B give 0, 1, 0, 1.
linalg::IndexVector AdaptiveDoe::findIdenticalRows(const linalg::Matrix& m) {
  const int64_t n = m.rows;
  std::vector<int64_t> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  // The sort must be stable: equal rows then stay in index order and the head of a group is its
  // lowest index. uploadInitialSample relies on this, because it needs a representative to be
  // handled before its copies.
  std::stable_sort(order.begin(), order.end(),
                   [&](int64_t a, int64_t b) { return rowLess(m.rowPtr(a), m.rowPtr(b), m.cols); });
  linalg::IndexVector rep(n);
  int64_t head = -1;
  for (const int64_t i : order) {
    // In sorted order a later row is never less than the head, so this one comparison is enough to
    // detect the start of a new group.
    if (head < 0 || rowLess(m.rowPtr(head), m.rowPtr(i), m.cols)) head = i;
    rep[i] = head;
  }
  return rep;
}

// --- problem set-up -----------------------------------------------------------------

LevelsMap AdaptiveDoe::readCategoricalLevels() const {
  LevelsMap levels;
  // The indices are taken as given; readVariablesTypes compares them with the number of inputs
  // before they are used to index anything.
  for (const auto& e : option::InternalCategoricalVariables.readAndValidate(options()))
    levels[e.first] = toVector(e.second);
  return levels;
}

// Reconciles two options, the list of types and the lists of levels. On return each discrete,
// categorical or stepped input has a list of levels, and no continuous or integer input has one.
// The set-up methods count on this when they look up levels with at().
std::vector<VariableType> AdaptiveDoe::readVariablesTypes(const LevelsMap& categorical) {
  const std::string& categoricalName = option::InternalCategoricalVariables.name();
  const std::string& typesName = option::InternalVariablesType2.name();
  std::vector<VariableType> types = option::InternalVariablesType2.read(options());
  const std::size_t n = dimension();
  // Comes first because the indices address the types vector further down.
  for (const auto& e : categorical) {
    if (e.first < 0 || static_cast<std::size_t>(e.first) >= n)
      raiseOption(categoricalName,
                  (qv::toolbox::text::classicFormat(
                       "Option %1% contains invalid index of input: %2% (the number of inputs is %3%).") %
                   categoricalName % e.first % n)
                      .str());
  }
  // Without declared types the lists decide: inputs with a list are categorical and the rest
  // continuous.
  if (types.empty()) {
    types.assign(n, VariableType::Continuous);
    for (const auto& e : categorical) types[static_cast<std::size_t>(e.first)] = VariableType::Categorical;
    return types;
  }
  if (types.size() != n)
    raiseOption(typesName, (qv::toolbox::text::classicFormat(
                                "Option %1% contains invalid number of entries: %2% (the number of inputs is %3%).") %
                            typesName % types.size() % n)
                               .str());
  // A list of types that says Continuous throughout is treated like a missing one, so the level
  // lists prevail. Two continuous inputs with levels for input 1 become continuous and
  // categorical, whereas integer and continuous with the same levels are rejected by the next
  // loop.
  if (std::all_of(types.begin(), types.end(), [](VariableType t) { return t == VariableType::Continuous; }))
    for (const auto& e : categorical) types[static_cast<std::size_t>(e.first)] = VariableType::Categorical;
  for (const auto& e : categorical) {
    const VariableType t = types[static_cast<std::size_t>(e.first)];
    if (t == VariableType::Continuous || t == VariableType::Integer)
      raiseOption(categoricalName, (qv::toolbox::text::classicFormat(
                                        "Unconformed values of %1% and %2% options: variable #%3% marked as %4% and "
                                        "Categorical.") %
                                    categoricalName % typesName % e.first % variableKindName(t))
                                       .str());
  }
  const std::size_t discreteLike =
      static_cast<std::size_t>(std::count_if(types.begin(), types.end(), [](VariableType t) {
        return t == VariableType::Discrete || t == VariableType::Categorical || t == VariableType::Stepped;
      }));
  // The loop above has ruled out lists for continuous and integer inputs, so comparing the counts
  // is enough to find an input that lacks a list. A discrete and a stepped input with one list
  // between them give 2 against 1.
  if (discreteLike != categorical.size())
    raiseOption(categoricalName,
                (qv::toolbox::text::classicFormat(
                     "Unconformed values of %1% and %2% options: some discrete-like variables do not have "
                     "an associated list of valid values.") %
                 categoricalName % typesName)
                    .str());
  return types;
}

// A categorical input spans its own levels, whatever the two boxes say. The other inputs get the
// intersection of the user's range with the black box's.
BoxDefinition AdaptiveDoe::initializeContinuousBounds(const LevelsMap& categorical,
                                                      const std::vector<VariableType>& types) {
  BoxDefinition result;
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (types[i] == VariableType::Categorical) {
      const linalg::Vector& v = categorical.at(static_cast<int64_t>(i));
      const auto range = std::minmax_element(v.data, v.data + v.size);
      result.emplace_back(*range.first, *range.second);
      continue;
    }
    const double lo = bounds()[i].first, hi = bounds()[i].second;
    // Where the black box has no stored bounds for an input, the user's range stands in for them;
    // the intersection then returns it unchanged and no message is logged.
    const bool withBlackbox = blackbox_ && i < blackboxBounds_.size();
    const double blo = withBlackbox ? blackboxBounds_[i].first : lo;
    const double bhi = withBlackbox ? blackboxBounds_[i].second : hi;
    // Both ranges are checked for order first, because the test for an empty intersection below is
    // meaningful only for ordered ranges.
    if (lo > hi || blo > bhi) wrongData("Some lower bounds of the design space are greater than upper bounds!");
    if (hi < blo || lo > bhi)
      wrongData(
          "Intersection of input domain of black-box function and user-specified design domain is empty. DoE "
          "couldn't be generated!");
    // A user's range [0; 10] and a black box range [2; 12] give [2; 10], and the changed lower end
    // leads to the message.
    double l = std::max(lo, blo), u = std::min(hi, bhi);
    const bool changed = l != lo || u != hi;
    // A nearly empty range collapses to its midpoint, so that both ends are exactly equal. This
    // comes after the change test, so the collapse alone is not reported as a reduced domain.
    if (nearlyEqual(l, u)) l = u = (l + u) * 0.5;
    if (changed)
      log(2, (qv::toolbox::text::classicFormat(
                  "Intersection of input domain of BlackBox function and user-specified design domain "
                  "does not coincide with user-specified design domain. DoE will be generated in area "
                  "[%1%; %2%] (component #%3%)") %
              l % u % (i + 1))
                 .str());
    result.emplace_back(l, u);
  }
  return result;
}

// Registers as variables just those inputs that can move; the others keep the fixed value of their
// range. The limit on the discrete range decides how integer inputs are handled and is also
// compared with the length of a stepped input's list.
std::unique_ptr<adaptive::AdaptiveProblem> AdaptiveDoe::initializeContinuousProblem(
    const BoxDefinition& setUpBounds, const LevelsMap& categorical, const std::vector<VariableType>& types,
    int64_t maximalDiscreteRange) {
  using adaptive::ContinuousProblem;
  std::unique_ptr<ContinuousProblem> problem(new ContinuousProblem(setUpBounds, seed_));
  for (std::size_t i = 0; i < types.size(); ++i) {
    const double lo = setUpBounds[i].first, hi = setUpBounds[i].second;
    // A skipped input makes the free count smaller than the number of inputs, which is what
    // triggers the messages after the loop.
    if (nearlyEqual(lo, hi)) continue;
    const int64_t index = static_cast<int64_t>(i);
    switch (types[i]) {
      case VariableType::Continuous:
        if (hi > lo) problem->addVariable(index, lo, hi, ContinuousProblem::Continuous);
        break;
      case VariableType::Integer: {
        const double l = std::round(lo), u = std::round(hi);
        // Both ends may round to the same whole number, as 1.8 and 2.3 do to 2; the input is then
        // not added and does not count as free.
        if (u > l) {
          // A range of 0 to 9 counts as 10 values. It is stepped if the limit is at least 10, and
          // beyond the limit it is treated as a rounded variable.
          const double range = std::trunc(hi) - std::trunc(lo) + 1.0;
          problem->addVariable(index, l, u,
                               range <= static_cast<double>(maximalDiscreteRange) ? ContinuousProblem::Stepped
                                                                                  : ContinuousProblem::Rounded);
        }
        break;
      }
      case VariableType::Discrete:
        problem->addDiscreteVariable(index, categorical.at(index), false);
        break;
      case VariableType::Categorical:
        problem->addCategoricalVariable(index, categorical.at(index));
        break;
      case VariableType::Stepped: {
        const linalg::Vector& levels = categorical.at(index);
        problem->addDiscreteVariable(index, levels, levels.size > maximalDiscreteRange);
        break;
      }
      default:
        QV_THROW(ex::NotImplementedException() << ex::ErrMessage(
                     (qv::toolbox::text::classicFormat(
                          "Technique `%1%` does not support mixing `%2%` and `%3%` variables.") %
                      displayName() % variableKindName(VariableType::Continuous) % variableKindName(types[i]))
                         .str()));
    }
  }
  const std::size_t free = static_cast<std::size_t>(problem->freeVariablesCount());
  if (free < types.size()) {
    const bool some = free > 0;
    if (blackbox_)
      log(2, some ? "Intersection of input domain of black-box function and user-specified design domain has some "
                    "trivial dimensions (the lower bound equals to the upper bound)"
                  : "Intersection of input domain of black-box function and user-specified design domain contains "
                    "only one point");
    else
      log(2, some ? "User-specified design domain has some trivial dimensions (the lower bound equals to the upper "
                    "bound)"
                  : "User-specified design domain contains only one point");
    // A fixed input can conflict with the initial sample: if the user fixed an input at 2 but the
    // sample runs from 1 to 3, the message reports a range of 2. This is logged and does not stop
    // the run.
    if (blackbox_ && initialX_.rows > 0 && initialX_.cols > 0) {
      for (std::size_t i = 0; i < types.size() && static_cast<int64_t>(i) < initialX_.cols; ++i) {
        const double lo = bounds()[i].first, hi = bounds()[i].second;
        if (!nearlyEqual(lo, hi)) continue;
        const auto range = columnRange(initialX_, static_cast<int64_t>(i));
        // A sample that is constant at the fixed value agrees with the domain and needs no
        // message.
        if (nearlyEqual(lo, range.first) && nearlyEqual(hi, range.second)) continue;
        log(2, (qv::toolbox::text::classicFormat(
                    "User-specified design domain has trivial dimension #%1% (the lower bound equals to "
                    "the upper bound) while range of initial sample is %2% for this dimension. Final "
                    "approximation may be unreliable.") %
                i % std::fabs(range.second - range.first))
                   .str());
      }
    }
  }
  return std::unique_ptr<adaptive::AdaptiveProblem>(problem.release());
}

// Turns the admissible values into grid factors and then verifies that the initial sample fits
// them. An input left with fewer than two values inside its range does not become a factor.
std::unique_ptr<adaptive::AdaptiveProblem> AdaptiveDoe::initializeDiscreteProblem(
    const BoxDefinition& setUpBounds, const LevelsMap& categorical, const std::vector<VariableType>& types) {
  log(1, "Categorical variables definition is provided, adaptive DoE will be generated on a given grid");
  // The admissible values of each input: its list, or for an integer input the whole
  // numbers of its set-up range, so that it becomes a grid factor instead of staying fixed.
  LevelsMap admissible = categorical;
  for (std::size_t i = 0; i < types.size() && i < setUpBounds.size(); ++i) {
    if (types[i] != VariableType::Integer || admissible.count(static_cast<int64_t>(i))) continue;
    // Rounding inwards keeps the whole numbers inside the range: 0.4 to 3.7 gives 1, 2 and 3.
    const double lo = std::ceil(setUpBounds[i].first), hi = std::floor(setUpBounds[i].second);
    // One whole number or none offers no choice, so no list is made and the input is not a factor.
    if (!(hi > lo)) continue;
    std::vector<double> values;
    for (double v = lo; v <= hi; v += 1.0) values.push_back(v);
    admissible[static_cast<int64_t>(i)] = toVector(values);
  }
  // Kept apart from the admissible values on purpose. With levels 1, 2, 5 and a range [0; 3] the
  // grid gets 1 and 2, yet an initial point at level 5 still passes the check below, which uses
  // the full list.
  LevelsMap grid;
  for (const auto& e : admissible) {
    const linalg::Vector& v = e.second;
    if (v.size < 2) continue;
    const auto& b = setUpBounds[static_cast<std::size_t>(e.first)];
    std::vector<double> kept;
    for (int64_t j = 0; j < v.size; ++j)
      if (b.first <= v[j] && v[j] <= b.second) kept.push_back(v[j]);
    if (kept.size() >= 2) grid[e.first] = toVector(kept);
  }
  std::unique_ptr<adaptive::DiscreteProblem> problem(new adaptive::DiscreteProblem(setUpBounds, grid, seed_));
  log(0, "Full grid size: " + std::to_string(problem->grid().nodesCount()));
  // A shortage of free nodes is reported and not raised, so the problem is still built and can use
  // the nodes there are.
  if (problem->freePointsCount() < sampleSize())
    log(2, (qv::toolbox::text::classicFormat(
                "Cannot generate %2% points adaptive DoE due to discrete variables: only %1% free nodes "
                "are available on the grid.") %
            problem->freePointsCount() % sampleSize())
               .str());
  if (initialX_.rows > 0) {
    for (std::size_t i = 0; i < setUpBounds.size() && static_cast<int64_t>(i) < initialX_.cols; ++i) {
      const int64_t column = static_cast<int64_t>(i);
      const auto entry = admissible.find(column);
      // An input without a list is no factor of the grid, so its column of the sample has to agree
      // with the set-up range at both ends.
      if (entry == admissible.end()) {
        const auto range = columnRange(initialX_, column);
        const double lo = setUpBounds[i].first, hi = setUpBounds[i].second;
        if (!nearlyEqual(range.first, lo) || !nearlyEqual(range.second, hi))
          wrongData((qv::toolbox::text::classicFormat(
                         "Input #%1% of the initial sample must be constant equal to %2%. Minimal input "
                         "value is %3%, maximal input value is %4%") %
                     (i + 1) % ((lo + hi) * 0.5) % range.first % range.second)
                        .str());
        continue;
      }
      std::vector<double> sorted(entry->second.data, entry->second.data + entry->second.size);
      std::sort(sorted.begin(), sorted.end());
      for (int64_t r = 0; r < initialX_.rows; ++r) {
        const double x = initialX_(r, column);
        // The exact search settles the usual case quickly; the scan with a tolerance runs only for
        // values that miss, such as levels that have lost their last digits. The list is sorted
        // above because it may come in any order.
        bool found = std::binary_search(sorted.begin(), sorted.end(), x);
        for (std::size_t j = 0; !found && j < sorted.size(); ++j) found = nearlyEqual(x, sorted[j]);
        if (found) continue;
        qv::toolbox::text::ClassicStringStream text;
        text << "Input #" << (i + 1) << " of the initial sample contains invalid categorical value: " << x
             << " not in [";
        for (const double v : sorted) text << v << ", ";
        text << "]";
        wrongData(text.str());
      }
    }
  }
  return std::unique_ptr<adaptive::AdaptiveProblem>(problem.release());
}

// --- the initial sample ---------------------------------------------------------------

void AdaptiveDoe::allocateResult(int64_t capacity, int64_t responses) {
  // Unused places hold NaN for points and the not-evaluated marker for responses, so a row without
  // data can be told from a computed one. Without responses the second buffer is left empty. This
  // must precede uploadInitialSample, which appends to both.
  points_ = SampleBuffer(static_cast<int64_t>(dimension()), capacity, std::numeric_limits<double>::quiet_NaN());
  responses_ = responses > 0 ? SampleBuffer(responses, capacity, adaptive::notEvaluatedMarker()) : SampleBuffer();
}

// Entry j of the row list names a point and a response row relative to the two bases. No more rows
// are handled than the budget allows, and the list is cut from its end, so the rows left out keep
// their marker.
void AdaptiveDoe::evaluateRows(adaptive::AdaptiveProblem& problem, int64_t pointBase, int64_t responseBase,
                               const std::vector<int64_t>& rows, bool dryRun, bool& goOn) {
  const int64_t n = static_cast<int64_t>(std::min<uint64_t>(rows.size(), problem.evaluationsLeft()));
  if (n == 0) return;
  const int64_t q = responses_.width(), d = points_.width();
  // A dry run gets zeros as if evaluated. Otherwise the marker is written before the call, so that
  // rows the callback doesn't fill, or that are skipped after a stop, still read as not evaluated.
  const double fill = goOn && dryRun ? 0.0 : adaptive::notEvaluatedMarker();
  for (int64_t j = 0; j < n; ++j)
    std::fill(responses_.row(responseBase + rows[j]), responses_.row(responseBase + rows[j]) + q, fill);
  if (goOn && !dryRun) {
    // The buffers can be passed in place only if both bases agree and the rows follow one another:
    // 4, 5, 6 qualify, while 4, 6 go through copies.
    bool adjacent = pointBase == responseBase;
    for (int64_t j = 1; j < n && adjacent; ++j) adjacent = rows[j] == rows[0] + j;
    try {
      if (adjacent) {
        blackbox_->defineFunctions(static_cast<uint64_t>(n), points_.row(pointBase + rows[0]),
                                   static_cast<uint64_t>(points_.stride()), responses_.row(responseBase + rows[0]),
                                   static_cast<uint64_t>(responses_.stride()));
      } else {
        // Rows that are not adjacent are gathered, evaluated together and scattered back.
        linalg::Matrix x(n, d), f(n, q, adaptive::notEvaluatedMarker());
        for (int64_t j = 0; j < n; ++j)
          std::copy(points_.row(pointBase + rows[j]), points_.row(pointBase + rows[j]) + d, x.rowPtr(j));
        blackbox_->defineFunctions(static_cast<uint64_t>(n), x.data, static_cast<uint64_t>(x.ld), f.data,
                                   static_cast<uint64_t>(f.ld));
        for (int64_t j = 0; j < n; ++j) std::copy(f.rowPtr(j), f.rowPtr(j) + q, responses_.row(responseBase + rows[j]));
      }
      // The user is asked after a batch and not within it, so the responses just computed are kept
      // even if the answer is to stop.
      goOn = continueGeneration();
    } catch (...) {
      // The failure ends here as a flag and a message, which lets the caller finish its
      // bookkeeping. Gathered rows are scattered back after the call returns, so on this path a
      // throw leaves them all marked.
      goOn = false;
      proceedResponseException(std::current_exception());
    }
  }
  // The budget is charged for dry runs, stops and failures too, so the count follows the rows
  // handled and not the success of the call.
  problem.spendEvaluations(static_cast<uint64_t>(n));
}

// The result receives every row of the sample, copies included, while the problem receives each
// distinct point once, since repeated points add nothing to the spacing.
void AdaptiveDoe::uploadInitialSample(adaptive::AdaptiveProblem& problem, bool dryRun) {
  const int64_t N = initialX_.rows;
  if (N == 0) return;
  const int64_t s = static_cast<int64_t>(option::InternalAdaptive_ResponsesScalability.readAndValidate(options()));
  const linalg::IndexVector rep = findIdenticalRows(initialX_);
  int64_t U = 0;
  // A row that is its own representative is a distinct point: A, B, A gives representatives 0, 1,
  // 0 and a count of 2.
  for (int64_t i = 0; i < N; ++i) U += rep[i] == i ? 1 : 0;
  // Taken before the rows are appended, because the result may already hold others; row i of the
  // sample is then base + i.
  const int64_t base = points_.size();
  for (int64_t i = 0; i < N; ++i) points_.append(initialX_.rowPtr(i));
  if (U < N) log(2, "Found duplicated points in initial designs. Corresponding initial responses will be averaged.");

  // With inputs alone there is nothing to evaluate or average, so the distinct points are handed
  // over and the budget is not touched.
  if (problem.responsesCount() == 0) {
    for (int64_t i = 0; i < N; ++i)
      if (rep[i] == i) problem.appendFullVector(points_.row(base + i), nullptr);
    return;
  }

  const bool given = initialY_.rows > 0;
  // Copies are not evaluated again, so only distinct points are held against the budget.
  if (!given && static_cast<uint64_t>(U) > problem.evaluationsLeft())
    QV_THROW(ex::InvalidProblem() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "The number of initial points given exceeds budget of function evaluations: %1% > %2%.") %
                  U % problem.evaluationsLeft())
                     .str()));
  const int64_t rbase = responses_.size();
  for (int64_t i = 0; i < N; ++i) responses_.append(nullptr);  // rows hold the not-evaluated marker
  // Three free variables and one response need 2 * (3 + 1) + 1 = 9 points. Five distinct points
  // with responses and a budget of 3 give 8 and are refused below.
  const uint64_t m = static_cast<uint64_t>(2 * (problem.freeVariablesCount() + problem.responsesCount()) + 1);
  // The distinct points with responses count (copies of a point are averaged into one), and
  // the message gives that count.
  const uint64_t withResponses = given ? static_cast<uint64_t>(U) : 0;
  if (withResponses + problem.evaluationsLeft() < m)
    QV_THROW(ex::InvalidProblem() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "The size of the initial responses given (%1%) and responses evaluations limit (%2%) "
                      "are less than the minimal number of points required to build a model: (%1%+%2%) < "
                      "%3%.") %
                  withResponses % problem.evaluationsLeft() % m)
                     .str()));
  // Asked once before any evaluation. If the answer is to stop, evaluateRows makes no call but
  // still marks the rows, so the sample is carried through in full.
  bool goOn = continueGeneration();

  const int64_t q = responses_.width();
  if (given) {
    // Copies as many columns as both sides have; any response column without given values keeps
    // its marker.
    for (int64_t i = 0; i < N; ++i)
      std::copy(initialY_.rowPtr(i), initialY_.rowPtr(i) + std::min<int64_t>(q, initialY_.cols),
                responses_.row(rbase + i));
  } else {
    // Without duplicates all rows in one call; otherwise the unique rows, each run of them
    // up to the next duplicate (s = 1) or in batches of s, and the duplicates copy their
    // representative's responses.
    std::vector<int64_t> batch;
    // The extra pass at i == N evaluates the last open batch. For A, B, A, C with s = 1, rows 0
    // and 1 are evaluated when the copy at 2 is met, row 2 then copies row 0, and row 3 is
    // evaluated in the extra pass.
    for (int64_t i = 0; i <= N; ++i) {
      const bool end = i == N;
      if (!end && rep[i] == i) {
        batch.push_back(i);
        if (U == N || s == 1 || static_cast<int64_t>(batch.size()) < s) continue;
      } else if (!end && s > 1) {
        continue;  // duplicates are copied after every batch is evaluated
      }
      if (!batch.empty()) evaluateRows(problem, base, rbase, batch, dryRun, goOn);
      batch.clear();
      // With s = 1 only a copy gets this far, since distinct rows continue above. Its
      // representative has a lower index, so it was in this batch or an earlier one.
      if (!end && s == 1)
        std::copy(responses_.row(rbase + rep[i]), responses_.row(rbase + rep[i]) + q, responses_.row(rbase + i));
    }
    // In larger batches a representative may still be waiting when its copy is met, so the copying
    // is put off until all batches are done.
    if (s > 1)
      for (int64_t i = 0; i < N; ++i)
        if (rep[i] != i)
          std::copy(responses_.row(rbase + rep[i]), responses_.row(rbase + rep[i]) + q, responses_.row(rbase + i));
  }

  // Each distinct point once, with the mean of the finite responses of its copies.
  std::vector<int64_t> problemRow(static_cast<std::size_t>(N), -1);
  // Holds, for each distinct point and response, how many valid values its mean contains. It is
  // filled only if there are copies, because otherwise nothing is averaged.
  std::vector<std::vector<int64_t>> counts;
  for (int64_t o = 0; o < N; ++o) {
    if (rep[o] == o) {
      // The next free row of the problem, read before appending, is the one this point will take.
      const int64_t w = problem.pointsCount();
      problem.appendFullVector(points_.row(base + o), responses_.row(rbase + o));
      problemRow[static_cast<std::size_t>(o)] = w;
      if (U < N) {
        std::vector<int64_t> c(static_cast<std::size_t>(q));
        for (int64_t j = 0; j < q; ++j)
          c[static_cast<std::size_t>(j)] = adaptive::isInvalid(problem.responseRow(w)[j]) ? 0 : 1;
        counts.push_back(std::move(c));
      }
      continue;
    }
    const int64_t w = problemRow[static_cast<std::size_t>(rep[o])];
    // Row 0 of the sample is a representative by construction, so problemRow[0] is the first row
    // added here. Subtracting it gives the position in counts even if the problem held points
    // before.
    std::vector<int64_t>& c = counts[static_cast<std::size_t>(w - problemRow[0])];
    double* v = problem.responseRow(w);
    const double* x = responses_.row(rbase + o);
    for (int64_t j = 0; j < q; ++j) {
      if (adaptive::isInvalid(x[j])) continue;
      int64_t& cj = c[static_cast<std::size_t>(j)];
      if (cj > 0) {
        ++cj;
        // Updates the mean without keeping a sum: 2, 4, 9 give 2, then 2 + 2 / 2 = 3, then 3 + 6 /
        // 3 = 5. Responses copied from the representative leave it unchanged, as their difference
        // is zero.
        v[j] += (x[j] - v[j]) / static_cast<double>(cj);
      } else {
        // The first valid value replaces the marker instead of being averaged with it.
        v[j] = x[j];
        cj = 1;
      }
    }
  }
}

// Returns true if generation should go on and false if the result is already final; a sample or
// budget that cannot support a model raises. It reads the result buffers and the problem, so it
// belongs after uploadInitialSample.
bool AdaptiveDoe::validateInitialSample(adaptive::AdaptiveProblem& problem) {
  const int64_t d = problem.freeVariablesCount();
  // With no free variable the design space is one point, so the base point is all there is to
  // deliver, unless the sample already contains it.
  if (d == 0) {
    const std::vector<double>& basePoint = problem.basePoint();
    const int64_t n = static_cast<int64_t>(basePoint.size());
    bool present = false;
    for (int64_t r = 0; r < points_.size() && !present; ++r)
      present = std::equal(basePoint.begin(), basePoint.end(), points_.row(r));
    // The base point is appended only where the result has room left.
    if (!present && points_.size() < points_.capacity() && n == points_.width()) points_.append(basePoint.data());
    return false;
  }
  const int64_t q = problem.responsesCount();
  if (q == 0) return true;
  // A limit of zero does not count as a used-up budget: such a run evaluates nothing and goes on
  // to the checks of the sample size.
  if (problem.evaluationsLeft() == 0 && problem.evaluationsLimit() != 0) {
    // The initial sample used the whole budget: drop the rows without a single valid response.
    std::vector<char> keep(static_cast<std::size_t>(points_.size()), 1);
    for (int64_t r = 0; r < points_.size() && r < responses_.size(); ++r) {
      const double* y = responses_.row(r);
      // One valid response is enough to keep a row; marked entries in its other columns stay as
      // they are.
      keep[static_cast<std::size_t>(r)] = std::any_of(y, y + q, [](double v) { return !adaptive::isInvalid(v); });
    }
    // The predicate sees just the row, so a counter finds its flag, which works because the rows
    // are visited in order. It is reset for the second buffer, so both lose the same rows and
    // points stay matched with their responses.
    int64_t row = 0;
    points_.compact([&](const double*) { return keep[static_cast<std::size_t>(row++)] != 0; });
    row = 0;
    responses_.compact([&](const double*) { return keep[static_cast<std::size_t>(row++)] != 0; });
    return false;
  }
  // The same minimum as in uploadInitialSample, now held against the distinct points in the
  // problem. With d = 2 and q = 1 it is 7, so 4 points need at least 3 further evaluations.
  const uint64_t m = static_cast<uint64_t>(2 * (d + q) + 1);
  const uint64_t P = static_cast<uint64_t>(problem.pointsCount());
  if (P < m) {
    if (blackbox_ && problem.evaluationsLeft() >= m - P) {
      // enough budget to complete the first model's sample
    } else if (blackbox_) {
      std::string text = (qv::toolbox::text::classicFormat(
                              "The specified budget %1% is not enough to generate a blackbox-based adaptive "
                              "DoE for %2% variables.") %
                          (problem.evaluationsUsed() + problem.evaluationsLeft()) % d)
                             .str();
      if (P > 0)
        text += (qv::toolbox::text::classicFormat(
                     " With the initial sample size of %1% unique points, the minimum budget is %2% (a total "
                     "of 2*(%3%+%4%)+1 evaluations are required).") %
                 P % (m - P) % d % q)
                    .str();
      else
        text += (qv::toolbox::text::classicFormat(" The minimum required budget is %1% (2*(%2%+%3%)+1).") % m % d % q)
                    .str();
      QV_THROW(ex::InvalidProblem() << ex::ErrMessage(text));
    } else {
      QV_THROW(ex::InvalidProblem() << ex::ErrMessage(
                   (qv::toolbox::text::classicFormat(
                        "The number of unique initial points given is less than the minimal required initial "
                        "point number (%1% < %2%) while no blackbox function is given.") %
                    P % m)
                       .str()));
    }
  }
  // A black box can still supply points that vary in each input. Without one the model rests on
  // the sample alone and can learn nothing about an input that is constant there.
  if (blackbox_) return true;
  const linalg::Matrix points = problem.pointsView(0);
  for (int64_t k = 0; k < d; ++k) {
    const auto range = columnRange(points, k);
    // Column k counts free variables only, so the message translates it to the number of the input
    // through freeIndices.
    if (nearlyEqual(range.first, range.second))
      wrongData((qv::toolbox::text::classicFormat(
                     "Adaptive DoE process cannot be performed: all the values of the initial training set "
                     "input #%1% are constant (%2%), while design region for this component is non-trivial.") %
                 problem.freeIndices()[static_cast<std::size_t>(k)] % range.first)
                    .str());
  }
  return true;
}

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
