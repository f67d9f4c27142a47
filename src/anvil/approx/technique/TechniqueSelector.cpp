/*
 * Decides which approximation technique trains a given sample and creates its train driver.
 * Creating a selector fills a table with one verdict per technique: some rows are settled at once,
 * the others by building a temporary driver and asking it about the sample. The selection itself
 * reads only this table and the options, and either returns a technique or throws with the
 * collected reasons. Settings for the tensored techniques are written into the selector's options
 * before the validation, so that the temporary and the final drivers see the same values. The
 * translation of options at the end works without a selector.
 */
#include "anvil/approx/technique/TechniqueSelector.h"

#include "anvil/approx/options/Options.h"
#include "anvil/approx/technique/AdvancedTechniqueSelection.h"
#include "anvil/approx/technique/TechniqueGP.h"
#include "anvil/approx/technique/TechniqueGBRT.h"
#include "anvil/approx/technique/TechniqueHDA.h"
#include "anvil/approx/technique/TechniqueHDAGP.h"
#include "anvil/approx/technique/TechniquePLA.h"
#include "anvil/approx/technique/TechniqueRSM.h"
#include "anvil/approx/technique/TechniqueSGP.h"
#include "anvil/approx/technique/TechniqueSPLT.h"
#include "anvil/approx/technique/TechniqueITA.h"
#include "anvil/approx/technique/TechniqueTA.h"
#include "anvil/approx/technique/TechniqueTGP.h"
#include "anvil/approx/technique/TechniqueTBL.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <memory>

namespace qv {
namespace k4core {
namespace qxapprox {

namespace ex = qv::toolbox::exception;
using T = Options::Technique;

namespace {

std::string nameOf(int32_t technique) { return techniqueName(static_cast<T>(technique)); }

std::string format1(const char* pattern, const std::string& argument) {
  return (qv::toolbox::text::classicFormat(pattern) % argument).str();
}

// The techniques with a training class of the library; the others (MoA) have an external train
// driver or none.
bool hasTechniqueClass(T technique) {
  // This list and the branches of newTechnique must agree: a technique accepted here without a
  // branch there would silently get the GP driver.
  switch (technique) {
    case T::SPLT:
    case T::HDA:
    case T::GP:
    case T::HDAGP:
    case T::SGP:
    case T::TA:
    case T::RSM:
    case T::iTA:
    case T::TGP:
    case T::GBRT:
    case T::PLA:
    case T::TBL:
      return true;
    default:
      return false;
  }
}

// The caller owns the new driver, which has no options yet. Values without a class, Auto among
// them, are refused before the branches.
model::BasicTrainDriver* newTechnique(T technique, vex::qx::ILog* log, vex::qx::IProgress* progress) {
  if (!hasTechniqueClass(technique))
    QV_THROW(ex::InapplicableTechniqueException() << ex::ErrMessage(
                 format1("The %1% technique does not have associated learning driver", techniqueName(technique))));
  if (technique == T::SPLT) return new TechniqueSPLT(log, progress);
  if (technique == T::SGP) return new TechniqueSGP(log, progress);
  if (technique == T::RSM) return new TechniqueRSM(log, progress);
  if (technique == T::PLA) return new TechniquePLA(log, progress);
  if (technique == T::GBRT) return new TechniqueGBRT(log, progress);
  if (technique == T::HDA) return new TechniqueHDA(log, progress);
  if (technique == T::HDAGP) return new TechniqueHDAGP(log, progress);
  if (technique == T::TBL) return new TechniqueTBL(log, progress);
  if (technique == T::TA) return new TechniqueTA(log, progress);
  if (technique == T::iTA) return new TechniqueITA(log, progress);
  if (technique == T::TGP) return new TechniqueTGP(log, progress);
  // GP is what remains after the branches above, so it needs no test of its own.
  return new TechniqueGP(log, progress);
}

// What to set so that a build trains after all: a technique that is only not preferred
// trains when requested by name. Empty when no technique is.
std::string requestHint(const std::vector<TechniqueVerdict>& table) {
  std::vector<std::string> names;
  for (const TechniqueVerdict& v : table)
    if (v.status == TechniqueVerdict::NotPreferred) names.push_back(nameOf(v.technique));
  if (names.empty()) return std::string();
  std::string hint = "\nTo train a model anyway, set " + option::Technique.name() + " to " + names.front();
  // Joins the names as a sentence does: three names become "A, B or C" and two become "A or B".
  for (std::size_t i = 1; i < names.size(); ++i) hint += (i + 1 == names.size() ? " or " : ", ") + names[i];
  return hint;
}

}  // namespace

// The options are kept as a copy, since filling the table changes them and the caller's map must
// stay as it is.
QXApproxTechniqueSelectorImpl::QXApproxTechniqueSelectorImpl(const SampleData& sample,
                                                             const model::SomeFunction* initialModel,
                                                             const opt::OptionsMap& options)
    : sample_(sample), initialModel_(initialModel), options_(options) {}

QXApproxTechniqueSelectorImpl* QXApproxTechniqueSelectorImpl::create(const SampleData& sample,
                                                                     const model::SomeFunction* initialModel,
                                                                     const opt::OptionsMap& options) {
  // Held by a smart pointer until the table is complete, so an invalid option that throws on the
  // way does not leak the selector. The caller owns the result.
  std::unique_ptr<QXApproxTechniqueSelectorImpl> selector(
      new QXApproxTechniqueSelectorImpl(sample, initialModel, options));
  selector->buildTechniqueTable();
  return selector.release();
}

// The order of the rows matters: among techniques of equal status, automatic selection takes the
// one appended first. The tensored techniques therefore come before SPLT, and SPLT before HDA, GP
// and the rest.
void QXApproxTechniqueSelectorImpl::buildTechniqueTable() {
  const T requested = option::Technique.readAndValidate(options_);
  table_.clear();
  auto append = [&](T technique, int32_t status, uint32_t flags, const std::string& reason) {
    table_.push_back(TechniqueVerdict{status, static_cast<int32_t>(technique), flags, reason});
  };
  const T tensor[] = {T::iTA, T::TA, T::TGP};
  // The switch for tensored techniques counts only in automatic mode; one requested by name is
  // validated even when the feature is off.
  if (requested == T::Auto && !option::EnableTensorFeature.readAndValidate(options_)) {
    static const std::string reason =
        format1("tensored techniques has been turned off (see %1% option)", option::EnableTensorFeature.name());
    for (const T t : tensor) append(t, TechniqueVerdict::Unusable, 0, reason);
  } else {
    const auto dryRun = option::DryRun.readAndValidate(option::DryRun.readValue(options_));
    // The factors are read when a tensored technique is named, or in automatic mode when the dry
    // run was set explicitly.
    const bool analyse = requested == T::TA || requested == T::iTA || requested == T::TGP ||
                         (requested == T::Auto && dryRun != opt::OptionAutoBool::Auto);
    if (analyse) {
      auto factors = option::TensorFactors.get(options_);
      // Given the condition above, this holds only for a tensored technique requested by name with
      // the dry run left at Auto.
      if (dryRun == opt::OptionAutoBool::Auto) {
        // Without given factors each input column becomes a factor of its own: three inputs yield
        // the factors {0}, {1} and {2}.
        if (factors.empty())
          for (int64_t i = 0; i < sample_.inputs.cols; ++i)
            factors.push_back({{static_cast<uint64_t>(i)}, model::TensorApproximationTechnique::Auto});
        options_[option::TensorFactors.name()] = opt::OptionValue(option::TensorFactors.toString(factors));
        // As many factors as input columns means a full factorial structure. Two factors over
        // three inputs would be multidimensional instead.
        const auto structure = static_cast<int64_t>(factors.size()) == sample_.inputs.cols
                                   ? QXCartesianStructureEstimation::FullFactorial
                                   : QXCartesianStructureEstimation::MultidimensionalFactorial;
        options_["/iTA/EstimatedCartesian"] = opt::OptionValue(static_cast<int>(structure));
      }
    }
    for (const T t : tensor) append(t, TechniqueVerdict::NotValidated, 0, std::string());
  }
  for (const T t : {T::SPLT, T::HDA, T::GP, T::HDAGP, T::SGP, T::RSM})
    append(t, TechniqueVerdict::NotValidated, 0, std::string());
  // These techniques are available only by name. Marking them unusable here keeps them out of the
  // automatic choice while their reason still appears in the error text.
  for (const T t : {T::GBRT, T::PLA, T::TBL}) {
    if (requested == T::Auto)
      append(t, TechniqueVerdict::Unusable, 0, format1("the %1% technique cannot be auto selected", techniqueName(t)));
    else
      append(t, TechniqueVerdict::NotValidated, 0, std::string());
  }
  // Settled at once, so the validation passes over this row. A request for it by name ends in an
  // exception that carries this reason.
  append(T::MoA, TechniqueVerdict::Unusable, TechniqueVerdict::ExternalTrainDriver,
         format1("the %1% technique cannot be used on this platform", techniqueName(T::MoA)));
  validateTechniques();
}

// Turns open rows into verdicts by asking a real driver that has the selector's options. Rows
// settled earlier keep their status.
void QXApproxTechniqueSelectorImpl::validateTechniques() {
  const T requested = option::Technique.readAndValidate(options_);
  const bool automatic = requested == T::Auto;
  for (TechniqueVerdict& verdict : table_) {
    if (verdict.status != TechniqueVerdict::NotValidated) continue;
    // With a named technique the other rows stay unvalidated, which avoids building their drivers.
    // The selection ignores rows in that state.
    if (!automatic && verdict.technique != static_cast<int32_t>(requested)) continue;
    const T technique = static_cast<T>(verdict.technique);
    if (verdict.flags & TechniqueVerdict::ExternalTrainDriver) {
      verdict.status = automatic ? TechniqueVerdict::Unusable : TechniqueVerdict::Failed;
      verdict.reason = format1("the %1% technique cannot be used on this platform", techniqueName(technique));
      continue;
    }
    try {
      std::unique_ptr<model::BasicTrainDriver> driver(createTrainDriver(technique, nullptr, nullptr));
      // The flag is settled before the check, so it remains correct when the check throws.
      if (dynamic_cast<model::IncrementalTrainingDriver*>(driver.get()))
        verdict.flags &= ~static_cast<uint32_t>(TechniqueVerdict::NoIncrementalTraining);
      else
        verdict.flags |= TechniqueVerdict::NoIncrementalTraining;
      // The interface is preferred because it sees the whole sample and can, for instance, refuse
      // ambiguous points. A driver without it can judge by the sizes alone.
      if (const auto* advanced = dynamic_cast<const AdvancedTechniqueSelection*>(driver.get()))
        verdict.reason = advanced->isTechniqueApplicable(sample_);
      else
        verdict.reason = driver->check(sample_.size(), static_cast<int64_t>(sample_.effectiveInputDimension),
                                       static_cast<int64_t>(sample_.effectiveOutputDimension));
      // Here text means a reservation, not a refusal; refusals arrive as exceptions.
      verdict.status = verdict.reason.empty() ? TechniqueVerdict::Applicable : TechniqueVerdict::NotPreferred;
    } catch (const ex::WrongOptionException& e) {
      // A wrong option counts as a failure even in automatic mode, where a failed row aborts the
      // whole selection.
      verdict.status = TechniqueVerdict::Failed;
      verdict.reason = e.what();
    } catch (const ex::UserException& e) {
      // Other user errors only rule out this technique in automatic mode, so another can still be
      // chosen. For a named technique they are final.
      verdict.status = automatic ? TechniqueVerdict::Unusable : TechniqueVerdict::Failed;
      verdict.reason = e.what();
    }
  }
}

// Works in two passes over the table. The first sorts the verdicts into errors, which end the
// selection, and reasons, which are reported only if nothing suitable is found; the second picks
// the technique.
Options::Technique QXApproxTechniqueSelectorImpl::selectTechnique(qx::LoggerInterface* logger) const {
  const T requested = option::Technique.readAndValidate(options_);
  std::string reasons, errors;
  for (const TechniqueVerdict& v : table_) {
    const std::string name = nameOf(v.technique);
    switch (v.status) {
      case TechniqueVerdict::Failed:
        if (requested == T::Auto)
          errors += name + " technique cannot be used: " + v.reason + "\n";
        else if (v.technique == static_cast<int32_t>(requested))
          errors += "Manually selected " + name + " technique cannot be used: " + v.reason + "\n";
        else
          reasons += "\n* " + name + " cannot be used: " + v.reason;
        break;
      case TechniqueVerdict::Unusable:
        reasons += "\n* " + name + " cannot be used: " + v.reason;
        break;
      case TechniqueVerdict::NotPreferred:
        reasons += "\n* " + name + " is not preferred: " + v.reason;
        break;
      default:
        break;
    }
  }
  // Thrown before the choice is made, so in automatic mode one failed row prevents a result even
  // if another technique is applicable.
  if (!errors.empty()) QV_THROW(ex::WrongOptionException() << ex::ErrMessage(errors));

  int32_t status = TechniqueVerdict::Unusable;
  int32_t chosen = static_cast<int32_t>(requested);
  std::string reason;
  if (requested != T::Auto) {
    bool found = false;
    for (const TechniqueVerdict& v : table_)
      if (v.technique == static_cast<int32_t>(requested)) {
        // A request by name overrides a mere preference. This is what makes the advice of
        // requestHint work: the same technique trains once it is named.
        status = v.status == TechniqueVerdict::NotPreferred ? TechniqueVerdict::Applicable : v.status;
        reason = v.reason;
        found = true;
        break;
      }
    // The status is still Unusable in this case, so the message is thrown at the end.
    if (!found)
      reason = (qv::toolbox::text::classicFormat("Unknown technique '%s' requested") % techniqueName(requested)).str();
  } else {
    const TechniqueVerdict* best = nullptr;
    int64_t count = 0;
    std::string applicable;
    for (const TechniqueVerdict& v : table_) {
      // Statuses are compared as numbers, so the values of the enumeration rank them. The strict
      // comparison keeps the earliest row among equals and leaves best null when no row ranks
      // above Unusable.
      if (v.status > (best ? best->status : static_cast<int32_t>(TechniqueVerdict::Unusable))) best = &v;
      if (v.status == TechniqueVerdict::Applicable) {
        applicable += (count ? ", " : "") + nameOf(v.technique);
        ++count;
      }
    }
    if (logger)
      logger->log(static_cast<int>(QX_LOG_LEVEL_DEBUG),
                  (qv::toolbox::text::classicFormat(
                       "The number of approximation techniques that meet all requirements: %1% (%2%)") %
                   count % applicable)
                      .str());
    if (best) {
      status = best->status;
      chosen = best->technique;
    }
    // The best row may be one that is only not preferred. Automatic mode does not train it but
    // throws, listing the reasons and the names that could be requested instead.
    if (status != TechniqueVerdict::Applicable)
      reason = format1("Appropriate approximation technique is not found. The specific reasons are: %1%", reasons) +
               requestHint(table_);
  }
  if (status == TechniqueVerdict::Applicable) return static_cast<T>(chosen);
  QV_THROW(ex::WrongOptionException() << ex::ErrMessage(reason));
}

// The driver receives the selector's options, including the tensor settings added while the table
// was filled. The caller owns it; validation calls this with null for log and progress.
model::BasicTrainDriver* QXApproxTechniqueSelectorImpl::createTrainDriver(T technique, vex::qx::ILog* log,
                                                                          vex::qx::IProgress* progress) const {
  std::unique_ptr<model::BasicTrainDriver> driver(newTechnique(technique, log, progress));
  driver->setOptions(options_);
  return driver.release();
}

// The reference points into the table and is valid only until the table is filled again. A value
// without a row, such as Auto, throws.
const TechniqueVerdict& QXApproxTechniqueSelectorImpl::verdictOf(T technique) const {
  for (const TechniqueVerdict& v : table_)
    if (v.technique == static_cast<int32_t>(technique)) return v;
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Invalid or unsupported technique requested"));
}

// True for MoA, the one row that is given this flag; an unlisted technique throws instead of
// returning false.
bool QXApproxTechniqueSelectorImpl::externalTrainDriver(T technique) const {
  return (verdictOf(technique).flags & TechniqueVerdict::ExternalTrainDriver) != 0;
}

bool QXApproxTechniqueSelectorImpl::externalComponentwiseMode(T technique) const {
  return (verdictOf(technique).flags & TechniqueVerdict::ExternalComponentwise) != 0;
}

// Techniques without a class pass the user's options through unchanged. For the others a temporary
// driver does the translation and is discarded, so the result lives in out alone.
void translateTechniqueOptions(T technique, const model::SomeFunction* initialModel, const model::Sample& sample,
                               const opt::OptionsMap& userOptions, opt::OptionsMap& out) {
  if (!hasTechniqueClass(technique)) {
    out = userOptions;
    return;
  }
  std::unique_ptr<model::BasicTrainDriver> driver(newTechnique(technique, nullptr, nullptr));
  driver->setOptions(userOptions);
  // The cast to a reference throws std::bad_cast for a driver without the interface, so each class
  // built by newTechnique has to implement it; the validation above tolerates its absence.
  dynamic_cast<AdvancedTechniqueSelection&>(*driver).effectiveOptions(initialModel, sample, out);
}

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
