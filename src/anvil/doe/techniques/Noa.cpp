/*
 * Generates designs from discrete factor levels, optionally around an initial sample. getPoints
 * derives the factors, shuffles their values, plans a queue of jobs, has buildJob fill each with
 * level indices and finally translates the indices into variable values. A dry run stops after
 * planning and reports the planned count. The factor count, the levels and the hash flag are
 * members that getPoints sets first, because context, searchSettings and buildJob read them. One
 * seeded engine serves the shuffles and all jobs in turn, so adding or moving a draw changes
 * everything after it.
 */
#include "anvil/doe/techniques/Noa.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <algorithm>
#include <boost/format.hpp>
#include <cmath>
#include <deque>
#include <new>

#include "anvil/doe/options/Options.h"
#include "anvil/doe/framework/RangeMap.h"
#include "anvil/doe/techniques/NoaFactors.h"
#include "toolbox/text/ClassicFormat.h"

namespace qv {
namespace k4core {
namespace qxdoe {

using noa::DesignType;
using noa::kAllOnes;

namespace {

// The remainder test avoids the overflow that a + b - 1 could cause; 10 by 4 gives 2 + 1 = 3. A
// zero divisor yields 0.
uint64_t ceilDiv(uint64_t a, uint64_t b) { return b == 0 ? 0 : a / b + (a % b != 0 ? 1 : 0); }

const char* outputTypeText(DesignType type) {
  switch (type) {
    case DesignType::FullFactorial:
      return "FullFactorial";
    case DesignType::Orthogonal:
      return "Orthogonal";
    case DesignType::Balanced:
      return "Balanced";
    default:
      return "Irregular";
  }
}

// The two vectors are only pointed to, so they must live until writeSummary returns. A null
// pointer is written as an empty array.
struct SummaryValues {
  uint64_t initialCount = 0;
  uint64_t inputCount = 0;
  uint64_t outputCount = 0;
  std::string inputType;
  std::string outputType;
  const std::vector<uint64_t>* lowerBounds = nullptr;
  const std::vector<uint64_t>* achievedCriteria = nullptr;
  uint64_t discretization = 1;
  uint64_t firstOrthogonal = 1, nextOrthogonal = 1, firstBalanced = 1, nextBalanced = 1;
};

std::string writeSummary(const SummaryValues& s) {
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> w(buffer);
  w.SetIndent(' ', 2);
  // Arrays stay on one line while the object's members are indented.
  w.SetFormatOptions(rapidjson::kFormatSingleLineArray);
  auto array = [&](const char* key, const std::vector<uint64_t>* values) {
    w.Key(key);
    w.StartArray();
    if (values)
      for (uint64_t v : *values) w.Uint64(v);
    w.EndArray();
  };
  w.StartObject();
  w.Key("Initial sample count");
  w.Uint64(s.initialCount);
  w.Key("Input count");
  w.Uint64(s.inputCount);
  w.Key("Output count");
  w.Uint64(s.outputCount);
  w.Key("Input type");
  w.String(s.inputType.c_str());
  w.Key("Output type");
  w.String(s.outputType.c_str());
  array("Lower bounds", s.lowerBounds);
  array("Achieved criteria", s.achievedCriteria);
  w.Key("Discretization");
  w.Uint64(s.discretization);
  w.Key("First Orthogonal");
  w.Uint64(s.firstOrthogonal);
  w.Key("Next Orthogonal");
  w.Uint64(s.nextOrthogonal);
  w.Key("First Balanced");
  w.Uint64(s.firstBalanced);
  w.Key("Next Balanced");
  w.Uint64(s.nextBalanced);
  w.EndObject();
  // The text is copied into the returned string before the buffer that owns it is destroyed.
  return buffer.GetString();
}

// Off only when the option is false; on for true and "Auto".
bool complementOn(const opt::OptionsMap& options) {
  const auto& o = option::InternalOrthogonalArray_ComplementFullFactorial;
  return o.readAndValidate(o.readValue(options)) != opt::OptionAutoBool::Off;
}

// Accepts zero and normal numbers only, so NaN, infinities and subnormals such as 1e-310 are
// refused.
bool admissible(double x) {
  const int kind = std::fpclassify(x);
  return kind == FP_ZERO || kind == FP_NORMAL;
}

}  // namespace

// The old sample is dropped first, so a null pointer clears it and a rejected or failed call
// leaves it empty. All values are checked before anything is allocated.
bool NOA::setInitialSample(const double* values, uint64_t rows, uint64_t columns, uint64_t leadingDimension) {
  initialSample_ = noa::InitialSample();
  if (!values) return true;
  for (uint64_t r = 0; r < rows; ++r)
    for (uint64_t c = 0; c < columns; ++c)
      if (!admissible(values[r * leadingDimension + c])) return false;
  // Rows of two or more columns are padded to an even length: 3 columns take 4 places, 4 stay at
  // 4, and 0 or 1 is left alone.
  const uint64_t stride = columns < 2 ? columns : (columns + 1) / 2 * 2;
  // Dividing the limit tests the size without computing a product that might wrap, and the zero
  // test guards the division.
  if (stride != 0 && rows > static_cast<uint64_t>(INT64_MAX) / stride) throw std::bad_alloc();
  noa::InitialSample sample;
  sample.rows = rows;
  sample.columns = columns;
  sample.stride = stride;
  sample.values.assign(static_cast<std::size_t>(rows * stride), 0.0);
  // The source steps by leadingDimension and the copy by its own stride; the padding keeps the
  // zero from assign.
  for (uint64_t r = 0; r < rows; ++r)
    for (uint64_t c = 0; c < columns; ++c) sample.values[r * stride + c] = values[r * leadingDimension + c];
  initialSample_ = std::move(sample);
  return true;
}

// A negative option value means automatic, and the two options are judged separately, so one may
// be explicit while the other takes the computed number.
NOA::SearchSettings NOA::searchSettings(uint64_t newCount, Requirements requirements) const {
  const int m = option::OrthogonalArray_MultistartIterations._readAndValidate(options());
  const int r = option::InternalOrthogonalArray_RerollAttempts._readAndValidate(options());
  uint64_t automatic = 0;
  if (m < 0 || r < 0) {
    if (requirements == Requirements::Irregular) {
      // 20 new points give 200 tries, and from 50 points on the limit of 500 applies.
      automatic = std::min<uint64_t>(noa::saturatingMul(10, newCount), 500);
    } else {
      // Here 500 is the minimum, raised to the number of new points or to the product of the two
      // largest level counts. Levels 4, 30 and 25 with 100 points give max(500, 30 * 25) = 750.
      automatic = std::max<uint64_t>(newCount, 500);
      if (levels_.size() == 1) {
        automatic = std::max<uint64_t>(automatic, levels_[0]);
      } else if (levels_.size() >= 2) {
        // A copy is sorted because the order of levels_ ties each count to its design column.
        std::vector<uint16_t> sorted(levels_);
        std::sort(sorted.rbegin(), sorted.rend());
        // The cast keeps the product of two 16-bit counts from being computed in int, where it
        // could overflow.
        automatic = std::max<uint64_t>(automatic, uint64_t(sorted[0]) * sorted[1]);
      }
    }
  }
  SearchSettings s;
  s.iterations = m >= 0 ? static_cast<uint64_t>(m) : automatic;
  // With an explicit iteration count this is 0, which buildJob treats like 1: a single design
  // without rebuilds. Automatic orthogonal requests get as many designs as there are factors.
  s.designsCount = m >= 0 ? 0 : (requirements == Requirements::Orthogonal ? factorsCount_ : 1);
  s.extendIterations = m < 0 && requirements == Requirements::Orthogonal;
  // An explicit 0 is raised to one attempt.
  s.rerollAttempts = r >= 0 ? std::max<uint64_t>(static_cast<uint64_t>(r), 1) : automatic;
  s.extendRerolls = r < 0 && requirements == Requirements::Orthogonal;
  return s;
}

// The callbacks capture this object, so the context must not be used after it is gone.
noa::Context NOA::context() {
  noa::Context c;
  c.levels = levels_;
  c.hashSafe = hashSafe_;
  c.log = [this](int level, const std::string& message) { log(level, message); };
  c.observe = [this](double progress) { return observe(progress); };
  return c;
}

// The initial rows are taken off in signed arithmetic, so a smaller table gives a negative number
// instead of wrapping. A requested size of zero leaves nothing to compare with.
void NOA::reportGeneratedCount(const PointTable& points) const {
  const int64_t generated = static_cast<int64_t>(points.size()) - static_cast<int64_t>(initialSample_.rows);
  const uint64_t requested = sampleSize();
  if (requested == 0 || generated == static_cast<int64_t>(requested)) return;
  log(2, (qv::toolbox::text::classicFormat("`%1%` technique generated %2% unique points, %3% points were requested.") %
          displayName() % generated % requested)
             .str());
}

PointTablePtr NOA::onePoint(IdleLoop* idle, bool complement, const noa::Properties& P) {
  // A requested size of zero still yields one row.
  const uint64_t copies = complement ? 1 : std::max<uint64_t>(sampleSize(), 1);
  SummaryValues s;
  s.initialCount = initialSample_.rows;
  s.inputCount = sampleSize();
  s.outputCount = (complement ? 0 : initialSample_.rows) + copies;
  s.inputType = option::OrthogonalArray_ArrayType.getEnumeratorName(P.requirements);
  s.outputType = "FullFactorial";
  // The summary is stored before the dry-run return, so both kinds of call leave one behind.
  info_ = writeSummary(s);
  if (idle) {
    idle->nDoe = 1;
    return nullptr;
  }
  const std::size_t d = dimension();
  PointTablePtr points(new PointTable(d));
  if (!complement)
    for (uint64_t r = 0; r < initialSample_.rows; ++r) {
      double* p = points->appendRow();
      for (std::size_t v = 0; v < d; ++v) p[v] = v < initialSample_.columns ? initialSample_.at(r, v) : 0.0;
    }
  Point upper(d);
  for (std::size_t v = 0; v < d; ++v) upper[v] = bounds()[v].second;
  for (uint64_t c = 0; c < copies; ++c) points->appendRow(upper);
  reportGeneratedCount(*points);
  return points;
}

// Fills the job by one of three routes: a single factor, the full factorial, or a search for a
// near-orthogonal array. type is shared by all jobs of the queue, so what one job sets is carried
// into the next.
void NOA::buildJob(noa::Job& job, const noa::Properties& P, DesignType& type, Engine& engine) {
  const noa::Context ctx = context();
  const bool complement = complementOn(options());
  // With a single factor there is no pair of factors to score, so the bound and the criterion are
  // both 0.
  if (factorsCount_ == 1) {
    job.design = noa::oneFactorDesign(ctx, job.count, engine, job.initialPart);
    job.lowerBounds = {0};
    job.achievedCriteria = {0};
  } else if (job.fullFactorial) {
    // Initial rows, if present, are completed to the whole space instead of generating it from
    // scratch.
    job.design = noa::rowCount(job.initialPart) == 0 ? noa::fullFactorialArray(ctx, job.count)
                                                     : noa::complementFullFactorial(ctx, job.initialPart, P.spaceSize);
    job.lowerBounds = noa::orthogonalityBounds(levels_, P.spaceSize);
    // A full factorial meets its bounds, so the costly pass over row pairs is spared.
    job.achievedCriteria = job.lowerBounds;
  } else {
    if (job.newCount > 200) log(2, "The requested count is too large, the generation process may take a long time.");
    SearchSettings s = searchSettings(job.newCount, P.requirements);
    if (s.designsCount > 1)
      log(1, (qv::toolbox::text::classicFormat("Generating design %1% of %2%.") % 1 % s.designsCount).str());
    uint64_t runs = job.count;
    // Slightly more runs are built when that reaches a multiple of the balanced step. With step
    // 12, 47 runs become 48, as 1 < (47 + 9) / 10 = 5; 40 runs stay at 40, as 8 is not below 4.
    if (P.balancedStep != kAllOnes) {
      const uint64_t rounded = noa::saturatingMul(P.balancedStep, ceilDiv(job.count, P.balancedStep));
      if (rounded - job.count < (job.count + 9) / 10) runs = rounded;
    }
    job.design = noa::buildNearOrthogonalArray(ctx, runs, engine, s, job.initialPart);
    // The surplus runs are cut before scoring, so criteria and bounds both refer to job.count
    // rows.
    for (noa::Column& column : job.design) column.resize(static_cast<std::size_t>(job.count));
    job.lowerBounds = noa::orthogonalityBounds(levels_, job.count);
    job.achievedCriteria = noa::orthogonalityCriteria(job.design, levels_);
    double error = noa::nominalError(job.achievedCriteria, job.lowerBounds);
    log(1, (qv::toolbox::text::classicFormat("Desing is%1% orthogonal. Nominal error is %2%") %
            (error > 0 ? " not" : "") % error)
               .str());
    const uint64_t designs = s.designsCount;
    // The design above counts as the first. Rebuilding ends when an error of 0 is reached, the
    // designs are used up or the observer stops it, and a stop keeps the best design so far.
    for (uint64_t k = 1; designs > 1 && error > 0 && k < designs;) {
      if (!observe(double(k) / double(designs))) break;
      ++k;
      log(1, (qv::toolbox::text::classicFormat("Generating design %1% of %2%.") % k % designs).str());
      // Each rebuild gets its own copy, so a change made to the settings during one build cannot
      // reach the next.
      SearchSettings again = s;
      noa::LevelColumns design = noa::buildNearOrthogonalArray(ctx, job.count, engine, again, job.initialPart);
      std::vector<uint64_t> criteria = noa::orthogonalityCriteria(design, levels_);
      const double next = noa::nominalError(criteria, job.lowerBounds);
      log(1, (qv::toolbox::text::classicFormat("Desing is%1% orthogonal. Nominal error is %2% (optimal %3%)") %
              (next > 0 ? " not" : "") % next % std::min(next, error))
                 .str());
      // Only a strictly smaller error replaces the design, and its criteria move along with it so
      // that the two stay matched.
      if (next < error) {
        job.design = std::move(design);
        job.achievedCriteria = std::move(criteria);
        error = next;
      }
    }
    // An irregular type is final: later jobs skip this block. The std::max calls follow the order
    // of the enumerators, so changing that order would change the classification.
    if (type != DesignType::Irregular) {
      type = std::max(type, DesignType::Orthogonal);
      for (std::size_t f = 0; f < levels_.size(); ++f) {
        // Levels cannot occur equally often unless their number divides the run count; 10 runs
        // cannot be shared evenly among 4 levels.
        if (job.count % levels_[f] != 0) {
          type = DesignType::Irregular;
          break;
        }
        // A criterion above its bound means that the array is not orthogonal.
        if (f < job.achievedCriteria.size() && job.achievedCriteria[f] > job.lowerBounds[f])
          type = std::max(type, DesignType::Balanced);
      }
    }
    const uint64_t initialRows = noa::rowCount(job.initialPart);
    if (initialRows != 0) {
      // Given initial rows may upset the balance even when the run count divides evenly, so the
      // levels are actually counted. Eight runs split 5 and 3 over two levels make the design
      // irregular.
      if (type == DesignType::Balanced) {
        for (std::size_t f = 0; f < job.design.size() && type == DesignType::Balanced; ++f) {
          std::vector<uint64_t> counts(levels_[f], 0);
          for (uint16_t level : job.design[f]) ++counts[level];
          // Looks for two neighbouring counts that differ; finding none means that all are equal.
          if (std::adjacent_find(counts.begin(), counts.end(), std::not_equal_to<uint64_t>()) != counts.end())
            type = DesignType::Irregular;
        }
      }
      // getPoints writes the initial rows itself, so they are removed from the front here. This
      // has to follow the scoring and counting, which cover the whole array.
      if (!complement)
        for (noa::Column& column : job.design)
          column.erase(column.begin(),
                       column.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(initialRows, column.size())));
    }
  }
  // Replaces the planned number with the rows actually present; getPoints sizes the table and
  // advances its cursor by it.
  job.newCount = noa::rowCount(job.design);
}

PointTablePtr NOA::getPoints(IdleLoop* idle) {
  noa::Factors factors = noa::preprocess(bounds(), options(), sampleSize(), !initialSample_.empty(),
                                         [this](int level, const std::string& message) { log(level, message); });
  // P is a reference, so the count set below also reaches the queue inputs through factors.
  noa::Properties& P = factors.properties;
  factorsCount_ = factors.factorsCount;
  levels_ = factors.levels;
  hashSafe_ = factors.hashSafe;
  const bool complement = complementOn(options());
  // Without a requested size the design takes one orthogonal step.
  if (P.count == 0) P.count = P.orthogonalStep;
  if (P.spaceSize < 2) return onePoint(idle, complement, P);

  Engine engine(P.seed);
  // Shuffling the values makes the link between level index and value random. It comes before any
  // job because all jobs must share the same assignment.
  for (auto& factor : factors.values) shuffleInPlace(engine, factor.second.data(), factor.second.size());

  std::deque<noa::Job> queue;
  const noa::QueueInputs inputs{
      P, factors.values, levels_, hashSafe_, complement, initialSample_, [this](int level, const std::string& message) {
        log(level, message);
      }};
  DesignType type = noa::workQueue(inputs, queue);

  SummaryValues s;
  s.initialCount = initialSample_.rows;
  s.inputCount = sampleSize();
  s.inputType = option::OrthogonalArray_ArrayType.getEnumeratorName(P.requirements);
  s.discretization = P.levelsNumber;
  // Rounds the requested size up to a multiple of the step without wrapping, then caps it at the
  // space size: size 10 with step 9 gives 18, cut to 9 in a space of 9.
  s.firstOrthogonal =
      std::min(P.spaceSize, noa::saturatingMul(P.orthogonalStep, ceilDiv(sampleSize(), P.orthogonalStep)));
  s.nextOrthogonal = P.orthogonalStep;
  s.firstBalanced = P.balancedStep;
  s.nextBalanced = std::min(
      P.spaceSize, std::max(P.balancedStep, noa::saturatingMul(P.balancedStep, ceilDiv(sampleSize(), P.balancedStep))));
  const std::vector<uint64_t> none;

  // A dry run adds up the planned counts and returns null without building any array.
  if (idle) {
    uint64_t planned = 0;
    for (const noa::Job& job : queue) planned += job.newCount;
    idle->nDoe = planned;
    s.outputCount = planned;
    s.outputType = outputTypeText(type);
    if (queue.size() == 1) {
      s.lowerBounds = &none;
      s.achievedCriteria = &none;
    }
    info_ = writeSummary(s);
    return nullptr;
  }

  // The jobs must run in queue order, since they draw from the same engine and update the same
  // type.
  for (noa::Job& job : queue) buildJob(job, P, type, engine);

  uint64_t total = 0;
  for (const noa::Job& job : queue) total += job.newCount;
  const std::size_t d = dimension();
  // Every row starts at the midpoints, so variables that are not factors, or that the initial
  // sample does not cover, keep a value inside their bounds.
  Point centre(d);
  for (std::size_t v = 0; v < d; ++v) centre[v] = midpoint(bounds()[v].first, bounds()[v].second);
  const uint64_t leading = complement ? 0 : initialSample_.rows;
  PointTablePtr points(new PointTable(static_cast<std::size_t>(leading + total), centre));
  for (uint64_t r = 0; r < leading; ++r)
    for (std::size_t v = 0; v < d && v < initialSample_.columns; ++v) (*points)[r][v] = initialSample_.at(r, v);
  uint64_t cursor = leading;
  // Each job's rows follow those of the previous one. A factor's first member names its variable
  // and the second holds the shuffled values, so level 2 of the values 5, 1, 3 writes 3.
  for (const noa::Job& job : queue) {
    for (uint64_t l = 0; l < job.newCount; ++l)
      for (std::size_t k = 0; k < factors.values.size() && k < job.design.size(); ++k)
        (*points)[cursor + l][factors.values[k].first] = factors.values[k].second[job.design[k][l]];
    cursor += job.newCount;
  }

  s.outputCount = total;
  s.outputType = outputTypeText(type);
  // Bounds and criteria belong to one job, so they are reported only when that job is the whole
  // design. The pointers lead into the queue, which outlives writeSummary.
  if (queue.size() == 1) {
    s.lowerBounds = &queue.front().lowerBounds;
    s.achievedCriteria = &queue.front().achievedCriteria;
  }
  info_ = writeSummary(s);
  reportGeneratedCount(*points);
  return points;
}

namespace {
// The initialiser is run for its effect, registering the technique during static initialisation;
// the value itself is not read, hence the attribute.
[[maybe_unused]] const bool kRegistered = TechniqueFactory::add(
    TechniqueType::OrthogonalArray, [](const TechniqueArguments&) { return std::unique_ptr<Technique>(new NOA()); });
}  // namespace

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
