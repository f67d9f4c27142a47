#include "anvil/doe/Generator.h"

// NaN and infinite numbers (figures of an internal validation) are written as NaN,
// Infinity and -Infinity, as the model information writes them.
#define RAPIDJSON_WRITE_DEFAULT_FLAGS ::rapidjson::kWriteNanAndInfFlag
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <algorithm>
#include <boost/format.hpp>
#include <cmath>

#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/doe/framework/AdaptiveOutcome.h"
#include "anvil/doe/framework/RangeMap.h"
#include "anvil/doe/options/Options.h"
#include "anvil/doe/random/FreshSeed.h"
#include "anvil/qx/BuildInfo.h"
#include "anvil/qx/ParallelizationSetup.h"
#include "anvil/qx/callback/QXTrainingCallback.h"
#include "anvil/qx/storage/IntermediateLogStorage.h"
#include "anvil/qx/storage/IntermediateLogger.h"
#include "toolbox/options/JsonParsing.h"
#include "toolbox/options/Registry.h"
#include "toolbox/text/ClassicFormat.h"

namespace qv {
namespace k4core {
namespace qxdoe {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;

namespace {

const char* const kUsage = "The library cannot solve the problem given by the method requested.";
constexpr uint64_t kSequenceCount = UINT64_MAX;
// The most levels a factor of an orthogonal array takes (its levels are 16-bit indices,
// and a list of 65535 values or more is refused).
constexpr uint64_t kMaxFactorLevels = 65534;

bool isBad(double v) { return !std::isfinite(v) || (v != 0.0 && std::fpclassify(v) == FP_SUBNORMAL); }

[[noreturn]] void raiseOption(const std::string& name, const std::string& message) {
  QV_THROW(opt::optionFailure(name) << ex::ErrMessage(message));
}

// The level sets of an orthogonal array: "QXDOE/OrthogonalArray/LevelsNumber" turned into
// value lists of the categorical map that the technique reads.
void applyOrthogonalArrayLevels(Technique& technique, const opt::OptionsMap& map,
                                const std::vector<VariableType>& kinds, const BoxDefinition& box) {
  using namespace option;
  const auto& levelsOption = OrthogonalArray_LevelsNumber;
  std::vector<unsigned int> counts = levelsOption.parse(levelsOption.effectiveText(map));
  const uint64_t d = box.size();
  if (counts.empty()) counts.assign(static_cast<size_t>(d), 0u);
  if (counts.size() != d) {
    raiseOption(levelsOption.name(), "Number of entries (" + std::to_string(counts.size()) + ") provided by option " +
                                         levelsOption.name() + " does not much the number of variables (" +
                                         std::to_string(d) + ")!");
  }
  CategoricalMap categories = InternalCategoricalVariables.readAndValidate(technique.options());
  for (uint64_t i = 0; i < d; ++i) {
    const uint64_t n = counts[static_cast<size_t>(i)];
    const VariableType t = i < kinds.size() ? kinds[static_cast<size_t>(i)] : VariableType::Continuous;
    const double lo = box[static_cast<size_t>(i)].first, hi = box[static_cast<size_t>(i)].second;
    const auto found = categories.find(static_cast<int64_t>(i));
    if (n > kMaxFactorLevels) {
      QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                   (qv::toolbox::text::classicFormat(
                        "Option %1% specifies %2% levels of variable #%3%, while a factor of an orthogonal "
                        "array takes at most %4% levels.") %
                    levelsOption.name() % n % i % kMaxFactorLevels)
                       .str()));
    }
    if (n == 0) {
      if (found != categories.end() && (t == VariableType::Discrete || t == VariableType::Stepped) &&
          found->second.size() > 2) {
        const auto range = std::minmax_element(found->second.begin(), found->second.end());
        found->second = {*range.first, *range.second};
      }
      continue;
    }
    if (found != categories.end()) {
      std::vector<double>& values = found->second;
      const uint64_t m = values.size();
      const std::string kind = InternalVariablesType2.getEnumeratorName(t);
      if (t == VariableType::Categorical ? n != m : n > m) {
        const char* pattern =
            t == VariableType::Categorical
                ? "%1% option requires %2% levels for %3% factor #%4%, but valid number of levels for this factor is "
                  "either 0 or %5%"
                : "%1% option requires %2% levels for %3% factor #%4%, but valid number of levels for this factor must "
                  "be in [0, %5%] range";
        QV_THROW(ex::InvalidProblem() << ex::ErrMessage(
                     (qv::toolbox::text::classicFormat(pattern) % levelsOption.name() % n % kind % i % m).str()));
      }
      if (n == m) continue;
      std::sort(values.begin(), values.end());
      std::vector<double> chosen;
      if (n == 1) {
        chosen.push_back(values[static_cast<size_t>(m / 2)]);
      } else {
        // Indices round(k (m - 1) / (n - 1)), halves away from zero.
        for (uint64_t k = 0; k < n; ++k)
          chosen.push_back(values[static_cast<size_t>((2 * k * (m - 1) + (n - 1)) / (2 * (n - 1)))]);
      }
      values = std::move(chosen);
      continue;
    }
    std::vector<double> values;
    const double tol = (std::min(std::fabs(lo), std::fabs(hi)) + 1) * 2.220446049250313e-16;
    if (std::fabs(hi - lo) <= tol) {
      if (n != 1) {
        raiseOption(levelsOption.name(),
                    (qv::toolbox::text::classicFormat(
                         "Option %1% specifies %2% levels of variable #%3%, while variable bounds [%4%, %5%] "
                         "only allow single level.") %
                     levelsOption.name() % n % i % lo % hi)
                        .str());
      }
      values.push_back(lo);
    } else if (t == VariableType::Integer) {
      const double c = std::ceil(lo), f = std::floor(hi);
      if (static_cast<double>(n) > f - c + 1) {
        const uint64_t allowed = f - c + 1 > 0 ? static_cast<uint64_t>(f - c + 1) : 0;
        raiseOption(levelsOption.name(),
                    (qv::toolbox::text::classicFormat(
                         "Option %1% specifies %2% levels of integer variable #%3%, while variable bounds "
                         "[%4%, %5%] only allow %6% levels.") %
                     levelsOption.name() % n % i % lo % hi % allowed)
                        .str());
      }
      if (n == 1) {
        values.push_back(std::floor(midpoint(lo, hi)));
      } else {
        const RangeMap steps(c, f, double(n - 1));
        for (uint64_t k = 0; k < n; ++k) values.push_back(std::round(steps.atProduct(double(k))));
      }
    } else if (n == 1) {
      values.push_back(midpoint(lo, hi));
    } else {
      const RangeMap steps(lo, hi, double(n - 1));
      for (uint64_t k = 0; k + 1 < n; ++k) values.push_back(steps.atProduct(double(k)));
      values.push_back(hi);
    }
    categories[static_cast<int64_t>(i)] = std::move(values);
  }
  technique.setOption(InternalCategoricalVariables.name(),
                      std::get<std::string>(CategoricalVariables.formatValue(categories)));
}

}  // namespace

BoxDefinition makeBoxDefinition(uint64_t dimension, const double* lower, int64_t lowerStride, const double* upper,
                                int64_t upperStride) {
  if (!lower) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the lower bounds is given"));
  if (!upper) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the upper bounds is given"));
  if (dimension > kMaxDimension) {
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage("The number of variables (" + std::to_string(dimension) +
                               ") exceeds the largest number of " + std::to_string(kMaxDimension) + "."));
  }
  // One allocation: a box larger than the memory fails here at once.
  BoxDefinition box;
  box.reserve(static_cast<size_t>(dimension));
  for (uint64_t i = 0; i < dimension; ++i) {
    const double lo = lower[static_cast<int64_t>(i) * lowerStride];
    const double up = upper[static_cast<int64_t>(i) * upperStride];
    if (isBad(lo) || isBad(up)) {
      QV_THROW(ex::NanInfDataException() << ex::ErrMessage(
                   (qv::toolbox::text::classicFormat(
                        "Invalid (NaN or Inf or denormalized zero) bounds for the variable #%1%: %2% ... %3%") %
                    (i + 1) % lo % up)
                       .str()));
    }
    box.emplace_back(lo, up);
  }
  return box;
}

StridedMatrix readSparseMatrix(uint64_t rows, uint64_t columns, const double* data, uint64_t rowStride,
                               uint64_t columnStride, const char* name) {
  StridedMatrix m;
  m.rows = rows;
  m.columns = columns;
  if (rows == 0 || columns == 0) return m;
  if (!data) {
    QV_THROW(
        ex::WrongUsageException(kUsage) << ex::ErrMessage(
            (qv::toolbox::text::classicFormat("NULL pointer to the %2%-by-%3% dimensional %1% matrix data is given.") %
             name % rows % columns)
                .str()));
  }
  m.data = data;
  m.rowStride = rowStride;
  m.columnStride = columnStride;
  return m;
}

std::unique_ptr<Technique> createTechnique(TechniqueType type, uint64_t count,
                                           const std::shared_ptr<qx::Blackbox>& blackbox, qx::LoggerInterface* logger) {
  using T = TechniqueType;
  const int id = static_cast<int>(type);
  const std::string word = techniqueName(id);
  T chosen = type;
  if (count == kSequenceCount) {
    if (blackbox) {
      QV_THROW(ex::NotImplementedException()
               << ex::ErrMessage("Available blackbox techniques are not applicable for sequential DoE generation!"));
    }
    if (type == T::Auto) {
      chosen = T::SobolSeq;
    } else if (!(id >= 4 && id <= 7)) {
      raiseOption(
          option::Technique.name(),
          (qv::toolbox::text::classicFormat("Technique `%1%` is incompatible with sequential DoE generation!") % word)
              .str());
    }
  } else if (blackbox) {
    if (type != T::Auto && type != T::Adaptive)
      raiseOption(option::Technique.name(),
                  (qv::toolbox::text::classicFormat("Technique `%1%` cannot be used in blackbox mode.") % word).str());
    chosen = T::Adaptive;
  } else if (type == T::Auto) {
    chosen = count != 0 ? T::LHS : T::FullFactorial;
  } else if (!((id >= 1 && id <= 11) || id == 13 || id == 16)) {
    QV_THROW(ex::InapplicableTechniqueException() << ex::ErrMessage("Unsupported DoE technique: " + word));
  }
  TechniqueArguments arguments;
  if (chosen == T::Adaptive && blackbox) {
    arguments.blackbox = blackbox;
    arguments.count = count;
  }
  std::unique_ptr<Technique> technique = TechniqueFactory::make(chosen, arguments);
  if (!technique) {
    QV_THROW(ex::FeatureNotSupported() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "The DoE technique `%1%` is not available in this build of the library.") %
                  techniqueName(static_cast<int>(chosen)))
                     .str()));
  }
  if (type == T::Auto && logger) {
    logger->log(1, (qv::toolbox::text::classicFormat("Automatically chosen technique - '%1%'") %
                    techniqueName(static_cast<int>(technique->type())))
                       .str());
  }
  return technique;
}

namespace {

// Writes the source's text under the target name once for every name of the source set.
void transferOption(Technique& t, const opt::OptionsMap& map, const opt::OptionBase& source,
                    const std::string& target) {
  for (const std::string& n : source.names()) {
    if (map.find(n) == map.end()) continue;
    t.setOption(target, source.toString(source.readValue(map)));
  }
}

template <class E>
void transferEnumOption(Technique& t, const opt::OptionsMap& map, const DoEOptionEnum<E>& source,
                        const std::string& target) {
  for (const std::string& n : source.names()) {
    if (map.find(n) == map.end()) continue;
    t.setOption(target, source.getEnumeratorName(source.readAndValidate(map)));
  }
}

void transferSame(Technique& t, const opt::OptionsMap& map, const opt::OptionBase& source) {
  transferOption(t, map, source, source.name());
}

// The values of a strided matrix, row after row.
std::vector<double> packRows(const StridedMatrix& m) {
  std::vector<double> packed(static_cast<size_t>(m.rows * m.columns));
  for (uint64_t r = 0; r < m.rows; ++r)
    for (uint64_t c = 0; c < m.columns; ++c)
      packed[static_cast<size_t>(r * m.columns + c)] = m.data[r * m.rowStride + c * m.columnStride];
  return packed;
}

}  // namespace

void configureTechnique(Technique& technique, const opt::OptionsMap& map, const BoxDefinition& box,
                        const StridedMatrix& x, const StridedMatrix& y) {
  using namespace option;
  const uint64_t d = box.size();
  // 1. The seed: the caller's in deterministic mode, else a fresh one.
  uint32_t seed = 0;
  if (Deterministic.readAndValidate(map)) {
    seed = Seed.readAndValidate(map);
  } else {
    seed = freshSeed();
  }
  technique.setOption(InternalSeed.name(), std::to_string(seed));
  // 2. Categorical variable indices must name variables.
  for (const auto& entry : CategoricalVariables.readAndValidate(map)) {
    if (entry.first >= 0 && static_cast<uint64_t>(entry.first) < d) continue;
    raiseOption(CategoricalVariables.name(),
                (qv::toolbox::text::classicFormat("Option %1% contains invalid categorical variable index %2%") %
                 CategoricalVariables.name() % entry.first)
                    .str());
  }
  // 3, 4. Normalization and the categorical variables under their internal names.
  transferOption(technique, map, Normalize, InternalNormalizeInputs.name());
  transferOption(technique, map, CategoricalVariables, InternalCategoricalVariables.name());
  // 5. One variable kind per variable.
  std::vector<VariableType> kinds = InternalVariablesType.read(map);
  if (kinds.empty()) kinds.assign(d, VariableType::Continuous);
  if (kinds.size() != d) {
    raiseOption(InternalVariablesType.name(),
                (qv::toolbox::text::classicFormat(
                     "Length of the %1% option value does not much problem dimensionality: %2% != %3%.") %
                 InternalVariablesType.name() % kinds.size() % d)
                    .str());
  }
  technique.setOption(InternalVariablesType.name(), std::get<std::string>(InternalVariablesType.formatValue(kinds)));
  // 6. The technique's own options.
  switch (technique.type()) {
    case TechniqueType::FullFactorial:
    case TechniqueType::LHS:
    case TechniqueType::ParametricStudy:
    case TechniqueType::Diagonal:
      break;
    case TechniqueType::OLHS:
      transferOption(technique, map, OLHS_Iterations, InternalOLHS_iterations.name());
      transferEnumOption(technique, map, InternalOLHS_Criterion, InternalOLHS_Criterion.name());
      transferSame(technique, map, InternalOLHS_PhiP);
      break;
    case TechniqueType::RandomSeq:
    case TechniqueType::HaltonSeq:
    case TechniqueType::SobolSeq:
    case TechniqueType::FaureSeq:
      transferOption(technique, map, Sequential_Leap, InternalSequential_leap.name());
      transferOption(technique, map, Sequential_Skip, InternalSequential_skip.name());
      break;
    case TechniqueType::Adaptive:
      // The internal model is seeded from the run when the caller asks for reproducible runs.
      transferSame(technique, map, Deterministic);
      transferOption(technique, map, Adaptive_InitialCount, InternalAdaptive_InitialCount.name());
      transferOption(technique, map, Adaptive_OneStepCount, InternalAdaptive_OneStepCount.name());
      transferOption(technique, map, ResponsesScalability, InternalAdaptive_ResponsesScalability.name());
      transferOption(technique, map, Adaptive_TrainIterations, InternalAdaptive_TrainIterations.name());
      transferOption(technique, map, Adaptive_AnnealingCount, InternalAdaptive_AnnealingCount.name());
      transferEnumOption(technique, map, Adaptive_Criterion, InternalAdaptive_Criterion.name());
      transferEnumOption(technique, map, Adaptive_InitialDoeTechnique, InternalAdaptive_InitialDoeTechnique.name());
      transferOption(technique, map, Adaptive_InternalValidation, InternalAdaptive_InternalValidation.name());
      transferOption(technique, map, Adaptive_ExactFitRequired, InternalAdaptive_ExactFitRequired.name());
      transferOption(technique, map, Adaptive_Accelerator, InternalAdaptive_Accelerator.name());
      transferSame(technique, map, InternalAdaptive_MinTargetChange);
      transferSame(technique, map, InternalAdaptive_TargetChangeCount);
      transferSame(technique, map, InternalAdaptive_ReannealCount);
      transferOption(technique, map, Adaptive_InitialModelQualityLevel,
                     InternalAdaptive_InitialModelQualityLevel.name());
      transferOption(technique, map, Adaptive_AcceptableQualityLevel, InternalAdaptive_AcceptableQualityLevel.name());
      transferSame(technique, map, InternalAdaptive_MaximalDiscreteRange);
      break;
    case TechniqueType::OptimalDesign:
      transferEnumOption(technique, map, OptimalDesign_Model, OptimalDesign_Model.name());
      transferEnumOption(technique, map, OptimalDesign_Type, OptimalDesign_Type.name());
      transferSame(technique, map, OptimalDesign_Tries);
      transferSame(technique, map, InternalOptimalDesign_MaxIter);
      transferSame(technique, map, InternalOptimalDesign_MaxCandidates);
      break;
    case TechniqueType::BoxBehnken:
      transferOption(technique, map, BoxBehnken_isFull, InternalBoxBehnken_isFull.name());
      break;
    case TechniqueType::OrthogonalArray:
      transferEnumOption(technique, map, OrthogonalArray_ArrayType, OrthogonalArray_ArrayType.name());
      transferSame(technique, map, OrthogonalArray_MultistartIterations);
      applyOrthogonalArrayLevels(technique, map, kinds, box);
      break;
    default:
      QV_THROW(ex::InapplicableTechniqueException()
               << ex::ErrMessage("Wrong enumeration value: technique is either inapplicable or undefined!"));
  }
  // 7. Internal options pass through unless written above.
  for (const auto& entry : map) {
    if (entry.first.empty() || entry.first[0] != '/') continue;
    if (technique.options().find(entry.first) == technique.options().end())
      technique.setOptionValue(entry.first, entry.second);
  }
  // 8. The box.
  technique.setBounds(box);
  // 9. The initial sample, for the techniques that complete one; an adaptive design also
  // takes the responses.
  auto* adaptive = dynamic_cast<AdaptiveOutcome*>(&technique);
  if (auto* consumer = dynamic_cast<InitialSampleConsumer*>(&technique)) {
    if (!x.empty()) {
      const std::vector<double> packed = packRows(x);
      const char* message = adaptive ? "NaN or inf values of variables detected in the initial input sample."
                                     : "NaN or inf values of variables detected in the initial sample.";
      // Subnormal values are refused here; the technique refuses NaN and infinities.
      const bool subnormal =
          std::any_of(packed.begin(), packed.end(), [](double v) { return std::fpclassify(v) == FP_SUBNORMAL; });
      if (subnormal || !consumer->setInitialX(packed.data(), x.rows, x.columns, x.columns))
        QV_THROW(ex::NanInfDataException() << ex::ErrMessage(message));
    }
  }
  if (adaptive && !y.empty()) {
    const std::vector<double> packed = packRows(y);
    adaptive->setInitialY(packed.data(), y.rows, y.columns, y.columns);
  }
}

std::string generationSummary(const opt::OptionsMap& options, uint64_t count, uint64_t resultSize,
                              const Technique& technique) {
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> w(buffer);
  w.SetIndent(' ', 2);
  w.SetFormatOptions(rapidjson::kFormatSingleLineArray);
  w.SetMaxDecimalPlaces(15);
  std::string stamp = qx::buildStamp();
  const std::string head = "BuildStamp:";
  if (stamp.compare(0, head.size(), head) == 0) {
    size_t k = head.size();
    while (k < stamp.size() && stamp[k] == ' ') ++k;
    stamp = stamp.substr(k);
  }
  const bool sequential = count == kSequenceCount;
  bool ok = w.StartObject() && w.Key("Generator") && w.StartObject();
  ok = ok && w.Key("Buildstamp") && w.String(stamp.c_str(), static_cast<rapidjson::SizeType>(stamp.size()));
  ok = ok && w.Key("Mode") && w.String(sequential ? "Sequential" : "Batch");
  if (!sequential) {
    ok = ok && w.Key("Number of points") && w.Uint64(count);
    ok = ok && w.Key("Number of new points") && w.Uint64(resultSize);
  }
  ok = ok && w.Key("Number of variables") && w.Uint64(technique.dimension());
  const std::string name = techniqueName(static_cast<int>(technique.type()));
  ok = ok && w.Key("Technique") && w.String(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
  ok = ok && w.Key("Options") && w.StartObject();
  const auto registry = opt::Registry::instance();
  for (const auto& entry : options) {
    if (!ok) break;
    ok = w.Key(entry.first.c_str(), static_cast<rapidjson::SizeType>(entry.first.size()));
    const auto found = registry->find(entry.first);
    if (!found.empty()) {
      const std::string text = found.front()->toString(entry.second);
      ok = ok && w.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
      continue;
    }
    switch (entry.second.index()) {
      case opt::kIndexString: {
        const auto& s = std::get<std::string>(entry.second);
        ok = ok && w.String(s.c_str(), static_cast<rapidjson::SizeType>(s.size()));
        break;
      }
      case opt::kIndexBool:
        ok = ok && w.Bool(std::get<bool>(entry.second));
        break;
      case opt::kIndexDouble:
        ok = ok && w.Double(std::get<double>(entry.second));
        break;
      case opt::kIndexInt:
        ok = ok && w.Int(std::get<int>(entry.second));
        break;
      default:
        ok = ok && w.Uint(std::get<unsigned int>(entry.second));
        break;
    }
  }
  ok = ok && w.EndObject();
  if (const auto* adaptive = dynamic_cast<const AdaptiveOutcome*>(&technique)) {
    const std::string validation = adaptive->internalValidationSummary();
    rapidjson::Document doc;
    opt::JsonParseError error;
    if (ok && !validation.empty() && opt::parseJson(doc, validation.c_str(), validation.size(), error, true))
      ok = w.Key("Internal Validation") && doc.Accept(w);
  }
  const std::string own = technique.summary();
  if (ok && !own.empty()) {
    rapidjson::Document doc;
    opt::JsonParseError error;
    if (opt::parseJson(doc, own, error)) ok = w.Key("Summary") && doc.Accept(w);
  }
  ok = ok && w.EndObject() && w.EndObject();
  return ok ? std::string(buffer.GetString(), buffer.GetSize()) : std::string("{}");
}

void reportUsedOptions(const opt::OptionsMap& techniqueOptions, int level, qx::LoggerInterface& logger) {
  if (techniqueOptions.empty()) {
    logger.log(level, "No modified options were used");
    return;
  }
  logger.log(level, "The following options are really used:");
  for (const auto& entry : techniqueOptions)
    logger.log(level, " " + entry.first + ": " + opt::valueToString(entry.second));
}

void warnDeprecatedOptions(const opt::OptionsMap& options, qx::LoggerInterface& logger) {
  const std::string alias = option::CategoricalVariables.checkSynonymicName(options);
  if (alias.empty()) return;
  logger.log(2, (qv::toolbox::text::classicFormat("Option name '%1%' is deprecated! Use new name '%2%'") % alias %
                 option::CategoricalVariables.name())
                    .str());
}

namespace {

// The relay of one request: the training callback that also answers the technique's
// progress questions.
struct TrainingCallbackAsObserver : qx::QXTrainingCallback, Observer {
  bool observe(double) override { return watch(); }
  // The answer does not depend on the progress: a run passes whole while no stop is asked,
  // and a stop asked during it is taken at its first item.
  uint64_t observeRun(uint64_t, uint64_t count, uint64_t) override { return watch() ? count : 0; }
};

// The start of a request: under the handle's mutex it counts the handle busy and copies
// the caller's callbacks, so that the request calls the callbacks it started with while
// SetLogger and SetWatcher, refused from here on, cannot free them. The handle is idle
// again when the scope ends.
struct BusyScope {
  QXDoEGeneratorAPI& g;
  std::function<void(int, const std::string&)> logger;
  std::function<int16_t()> watcher;

  explicit BusyScope(QXDoEGeneratorAPI& generator) : g(generator) {
    std::lock_guard<std::recursive_mutex> lock(g.mutex);
    logger = g.logger;
    watcher = g.watcher;
    ++g.busyCount;
  }
  ~BusyScope() { --g.busyCount; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;
};

// A request's turn on the handle: it waits while a request of another thread runs, and
// refuses a request from the thread that a request is serving (one made from inside that
// request's callbacks), which would otherwise wait for its own caller. Only the thread
// that holds the request lock names itself in servingThread, so finding its own id there
// means that it holds the lock already.
struct RequestTurn {
  QXDoEGeneratorAPI& g;

  explicit RequestTurn(QXDoEGeneratorAPI& generator) : g(generator) {
    if (g.servingThread.load() == std::this_thread::get_id()) {
      QV_THROW(ex::WrongUsageException(kUsage) << ex::ErrMessage(
                   "The generator is serving a request on this thread: a request from inside its callbacks is "
                   "refused."));
    }
    g.requestMutex.lock();
    g.servingThread.store(std::this_thread::get_id());
  }
  ~RequestTurn() {
    g.servingThread.store(std::thread::id());
    g.requestMutex.unlock();
  }
  RequestTurn(const RequestTurn&) = delete;
  RequestTurn& operator=(const RequestTurn&) = delete;
};

// The per-request state: snapshot of the options, relay, generation logger.
struct Run {
  opt::OptionsMap options;
  std::shared_ptr<TrainingCallbackAsObserver> relay;
  std::shared_ptr<qx::IntermediateLogStorage> storage;
  std::unique_ptr<qx::IntermediateLogger> logger;

  Run(QXDoEGeneratorAPI& g, const BusyScope& busy) : options(g.optionsManager.snapshot()) {
    const int level = static_cast<int>(option::LogLevelOption.readAndValidate(options));
    relay = std::make_shared<TrainingCallbackAsObserver>();
    relay->watcher = busy.watcher;
    relay->logLevel = level;
    relay->flushInterval = qx::MonotonicClock::kSecond;
    relay->logger = busy.logger;
    storage = std::make_shared<qx::IntermediateLogStorage>();
    logger.reset(new qx::IntermediateLogger(0, level, busy.logger ? relay.get() : nullptr, storage));
  }
};

// Asks the request's watcher, before the run, whether to go on.
void checkWatcher(const BusyScope& busy) {
  if (busy.watcher && busy.watcher() == 0)
    QV_THROW(ex::InterruptedException() << ex::ErrMessage("Terminated by user."));
}

}  // namespace

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv

using namespace qv::k4core::qxdoe;
namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;

QXDoEGeneratorAPI::QXDoEGeneratorAPI(QXDoECallbackEnter enter, QXDoECallbackLeave leave)
    : callbackEnter(enter), callbackLeave(leave), optionsManager(kPrefix, describeOptions()) {}

QXDoESampleAPI* QXDoEGeneratorAPI::generate(uint64_t count, const BoxDefinition& box, const StridedMatrix& x,
                                            const StridedMatrix& y, bool validation,
                                            const std::shared_ptr<qv::k4core::qx::Blackbox>& blackbox) {
  RequestTurn turn(*this);
  BusyScope busy(*this);
  checkWatcher(busy);
  Run run(*this, busy);
  opt::Registry::instance()->validate(run.options);
  const TechniqueType type = option::Technique.readAndValidate(run.options);
  std::shared_ptr<qv::k4core::qx::Blackbox> relayedBox;
  if (blackbox) {
    run.relay->blackbox = blackbox;
    relayedBox = run.relay;
  }
  std::unique_ptr<Technique> technique = createTechnique(type, count, relayedBox, run.logger.get());
  technique->setLogger(run.logger.get(), 0);
  technique->setObserver(run.relay.get());
  warnDeprecatedOptions(run.options, *run.logger);
  configureTechnique(*technique, run.options, box, x, y);
  technique->setSampleSize(static_cast<uint32_t>(count));
  auto* adaptive = dynamic_cast<AdaptiveOutcome*>(technique.get());
  if (adaptive && blackbox) {
    // The blackbox's own domain, next to the design box.
    const uint32_t n = blackbox->defineNumberOfVariables();
    std::vector<double> lower(n), upper(n);
    blackbox->defineVariablesBounds(lower.data(), upper.data());
    BoxDefinition domain;
    for (uint32_t i = 0; i < n; ++i) domain.emplace_back(lower[i], upper[i]);
    adaptive->setBlackboxBounds(domain);
  }

  const std::vector<double> penalty =
      option::InternalParallelizationPenalty.parse(option::InternalParallelizationPenalty.effectiveText(run.options));
  const unsigned nested = option::InternalMaxNestedParallel.readAndValidate(run.options);
  const unsigned threads = option::MaxParallel.readAndValidate(run.options);
  qv::k4core::qx::IntermediateLogger* log = run.logger.get();
  qv::k4core::qx::ParallelizationSetup parallel(
      static_cast<int32_t>(threads), static_cast<int32_t>(nested),
      [log](int32_t level, const std::string& text) { log->log(level, text); }, penalty);
  const uint32_t timeLimit = option::InternalTimeLimit.readAndValidate(run.options);
  const uint32_t minimumInterval =
      static_cast<uint32_t>(option::InternalMinimumWorkingInterval.readAndValidate(run.options));

  std::unique_ptr<QXDoESampleAPI> result;
  Technique* t = technique.get();
  run.relay->invoke(
      [&result, t, validation] {
        if (validation) {
          const Technique::IdleLoop idle = t->estimateBudget();
          result.reset(new BudgetEstimation(idle.nDoe));
          result->info = idle.dump();
          return;
        }
        // A sequence may leave its rows to be written when they are read (straight into the
        // caller's buffer), its run decided as for a table.
        std::unique_ptr<DeferredRows> deferred;
        PointTablePtr points = t->generate(&deferred);
        if (deferred) {
          result.reset(new BatchSample(std::move(deferred)));
          return;
        }
        if (!points || points->empty()) return;
        // The sample takes the technique's table over as it is; an adaptive design adds its
        // responses, a copy of its model and its outcome.
        std::unique_ptr<QXDoESampleAPI> responses;
        auto* outcome = dynamic_cast<AdaptiveOutcome*>(t);
        if (outcome) {
          PointTable table = outcome->responsesTable();
          if (!table.empty() && table.dimension() > 0) responses.reset(new BatchSample(std::move(table), nullptr));
        }
        std::unique_ptr<BatchSample> sample(new BatchSample(std::move(*points), std::move(responses)));
        if (outcome) {
          if (const QXApproxModelImpl* model = outcome->finalModel()) sample->setModel(model->clone());
          sample->status = outcome->outcomeStatus();
        }
        result = std::move(sample);
      },
      minimumInterval, timeLimit);
  if (!result) {
    QV_THROW(ex::WrongDataException("The algorithm failed to converge")
             << ex::ErrMessage("No resulting points generated without an specific error."));
  }
  reportUsedOptions(technique->options(), 0, *run.logger);
  if (!validation) result->info = generationSummary(run.options, count, result->maximalSize(), *technique);
  result->buildLog = run.storage->text();
  return result.release();
}

QXDoESampleAPI* QXDoEGeneratorAPI::createSequence(const BoxDefinition& box) {
  RequestTurn turn(*this);
  BusyScope busy(*this);
  checkWatcher(busy);
  Run run(*this, busy);
  run.logger->log(1, "Build stamp information:");
  run.logger->log(1, qv::k4core::qx::buildStamp());
  opt::Registry::instance()->validate(run.options);
  const TechniqueType type = option::Technique.readAndValidate(run.options);
  std::unique_ptr<Technique> technique = createTechnique(type, UINT64_MAX, nullptr, run.logger.get());
  auto* sequential = dynamic_cast<SequentialTechnique*>(technique.get());
  if (!sequential) {
    QV_THROW(ex::InvalidProblem() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "The selected DoE technique (%1%) does not support sequential generation.") %
                  techniqueName(static_cast<int>(technique->type())))
                     .str()));
  }
  technique.release();
  std::unique_ptr<SequenceGenerator> sample(new SequenceGenerator(std::unique_ptr<SequentialTechnique>(sequential)));
  sequential->setLogger(run.logger.get(), 0);
  sequential->setObserver(run.relay.get());
  warnDeprecatedOptions(run.options, *run.logger);
  configureTechnique(*sequential, run.options, box, StridedMatrix(), StridedMatrix());
  sequential->setSampleSize(0);
  sequential->initialize();
  reportUsedOptions(sequential->options(), 0, *run.logger);
  run.relay->invoke([] {}, 0, 0);
  sample->info = generationSummary(run.options, UINT64_MAX, sample->maximalSize(), *sequential);
  sample->status = 9;
  sample->buildLog = run.storage->text();
  sequential->setLogger(nullptr, 0);
  sequential->setObserver(nullptr);
  return sample.release();
}
