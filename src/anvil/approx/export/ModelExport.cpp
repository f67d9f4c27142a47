/*
 * Turns a trained model into source text of a chosen format and hands it to a MultifileProject.
 * exportModel checks the model and the name, builds a readable summary and the categorical labels,
 * and then picks the generator for the format. The Octave text is assembled here, with an optional
 * wrapper function that translates labels to codes and back, while the other formats go to the
 * generators in ExportedFormatGenerators. The summary and labels are made before the generator
 * runs, so metainfo that cannot be parsed stops the export before anything is written to the
 * project.
 */
#include "anvil/approx/export/ModelExport.h"

#include "anvil/approx/export/CategoricalLabels.h"
#include "anvil/approx/export/ExportGenerators.h"
#include "anvil/approx/model/ModelInfoText.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/ModelHash.h"
#include "tarn/codegen/MultifileProject.h"
#include "tarn/codegen/OctaveCodeWriter.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/statistics/ValidationResult.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/OptionValue.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <ios>
#include <sstream>

namespace qv {
namespace k4core {
namespace qx {

namespace ex = qv::toolbox::exception;

namespace {

// Pads the text to 28 characters so that the colons of the summary line up: "Inputs number" has 13
// characters and gets 15 blanks. A longer text is kept whole and pushes its colon to the right.
// With list the value starts on the next line.
std::string label(const std::string& text, bool list = false) {
  std::string l = text;
  if (l.size() < 28) l.append(28 - l.size(), ' ');
  return l + (list ? ":\n" : ": ");
}

const char* availability(const QXApproxModelImpl& model, ModelFeature feature) {
  return model.hasFeature(feature) ? "AVAILABLE" : "NOT AVAILABLE";
}

// The count comes from the caller, who reads it from the size member of the array. Values 0 and 2
// give "[0, 2]", and a count of 0 gives "[]".
template <class V>
std::string bracketList(const V& values, std::size_t count) {
  model::codegen::CodeStream s;
  s << "[";
  for (std::size_t i = 0; i < count; ++i) s << (i ? ", " : "") << values[i];
  s << "]";
  return s.str();
}

// A null map leaves out the title too, whereas an empty map still prints the title with no lines
// below it.
void optionLines(std::string& out, const char* title, const qv::toolbox::options::OptionsMap* options,
                 const std::string& indent) {
  if (!options) return;
  out += label(title, true);
  for (const auto& o : *options) out += indent + o.first + "=" + qv::toolbox::options::valueToString(o.second) + "\n";
}

// NaN and Inf are accepted as numbers besides strict JSON. On a syntax error the message ends with
// the offset in the text where parsing stopped.
void parseMetainfo(rapidjson::Document& document, const std::string& text) {
  document.Parse<rapidjson::kParseNanAndInfFlag>(text.c_str(), text.size());
  if (document.HasParseError())
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage("Failed to parse JSON metainfo: " +
                               std::string(rapidjson::GetParseError_En(document.GetParseError())) + " (" +
                               std::to_string(document.GetErrorOffset()) + ")"));
  // The callers look up members with FindMember, which rapidjson allows on an object only, so an
  // array or a plain value at the root is refused here.
  if (!document.IsObject())
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage("Failed to parse JSON metainfo: object must be a root element."));
}

}  // namespace

// Gives an empty text when the model has no general information; otherwise the text begins with a
// line feed. Sections whose data is absent are left out, and metainfo that is present but
// malformed raises WrongArgumentException.
std::string exportedModelSummary(const QXApproxModelImpl& model) {
  if (!model.generalInfo) return std::string();
  std::string out = "\n";
  if (model.comment && !model.comment->empty()) out += label("Comment to the model") + *model.comment + "\n";
  out += label("Inputs number") + std::to_string(model.generalInfo->sizeX) + "\n";
  out += label("Outputs number") + std::to_string(model.generalInfo->sizeF) + "\n";
  rapidjson::Document meta;
  // This flag guards both uses of meta, here and at the training time below. Without metainfo the
  // document stays a JSON null, on which FindMember must not be called.
  const bool haveMeta = model.metainfo && !model.metainfo->empty();
  if (haveMeta) {
    parseMetainfo(meta, *model.metainfo);
    // Looks up "Input Variables" and "Output Variables"; either may be missing without an error.
    for (const char* kind : {"Input", "Output"}) {
      const std::string member = std::string(kind) + " Variables";
      const auto it = meta.FindMember(member.c_str());
      if (it != meta.MemberEnd())
        out += label(member, true) + QXApproxModelImpl::formatMetainfoListing(it->value, kind, "    ");
    }
  }
  out += label("Accuracy evaluation") + availability(model, FeatureAccuracyEvaluation) + "\n";
  out += label("Outputs rearrangement") + availability(model, FeatureOutputsRearrangement) + "\n";
  out += label("Probability estimation") + availability(model, FeatureProbabilities) + "\n";
  out += label("Additionally smoothed model") + (model.hasFeature(FeatureSmoothed) ? "YES" : "NO") + "\n";
  const auto& details = model.trainingDetails;
  out += label("Technique used") + (details.technique.empty() ? std::string("<composed>") : details.technique) + "\n";
  // A count of -1 means that no number is stated, and the line is dropped. The submodels below
  // follow the same rule.
  if (details.samplePointsNumber != -1)
    out += label("Training points number") + std::to_string(details.samplePointsNumber) + "\n";
  optionLines(out, "Training options", details.options.get(), "  ");
  optionLines(out, "Training hints", details.hints.get(), "    ");
  if (details.submodels && !details.submodels->empty()) {
    out += label("Model decomposition", true);
    for (std::size_t k = 0; k < details.submodels->size(); ++k) {
      const auto& s = (*details.submodels)[k];
      out += "  Submodel # " + std::to_string(k) + "\n";
      // These titles are padded by hand: 4 blanks of indent and 24 characters put the colon in the
      // same column as label() does with its 28. A new line here has to keep that width.
      out += "    Technique used          : " + s.technique + "\n";
      out += "    Dependent outputs       : " +
             bracketList(s.dependentOutputs, static_cast<std::size_t>(s.dependentOutputs.size)) + "\n";
      out += "    Categorical inputs      : " +
             bracketList(s.categoricalInputs, static_cast<std::size_t>(s.categoricalInputs.size)) + "\n";
      out += "    Categorical signature   : " +
             bracketList(s.categoricalSignature, static_cast<std::size_t>(s.categoricalSignature.size)) + "\n";
      if (s.samplePointsNumber != -1)
        out += "    Training points number  : " + std::to_string(s.samplePointsNumber) + "\n";
    }
  }
  // The order of this table is the order of the reports in the summary, whatever the order of the
  // keys in validationResults.
  static const std::pair<int32_t, const char*> kStatistics[] = {
      {TrainingInputStatistics, "Statistics of the input part of the training sample:"},
      {TrainingOutputStatistics, "Statistics of the output part of the training sample:"},
      {TrainingWeightsStatistics, "Statistics of the training sample points weights:"},
      {TrainingNoiseStatistics, "Statistics of the training sample output noise variance:"},
      {TestInputStatistics, "Statistics of the input part of the separate test sample:"},
      {TestOutputStatistics, "Statistics of the output part of the separate test sample:"},
      {TestWeightsStatistics, "Statistics of the separate test sample points weights:"},
  };
  for (const auto& kind : kStatistics) {
    const auto it = model.validationResults.find(kind.first);
    // A kind with no entry, a null result or an empty result is skipped together with its title.
    if (it == model.validationResults.end() || !it->second || it->second->empty()) continue;
    out += std::string(kind.second) + model::CrossValidation::formatReport(*it->second, false) + "\n";
  }
  if (haveMeta) {
    const auto it = meta.FindMember("Training Time");
    if (it != meta.MemberEnd())
      out += label("Training Time", true) + QXApproxModelImpl::formatMetainfoListing(it->value, "", "  ");
  }
  return out;
}

namespace {

// The function that takes labels of categorical inputs (a cell array) and gives labels of
// categorical outputs around the model's own function inner.
std::string octaveWrapper(const CategoricalLabels& labels, const std::string& name, const std::string& inner) {
  const std::size_t n = labels.inputCount(), m = labels.outputCount();
  model::codegen::CodeStream s;
  // The points are the columns of the input, so the number of rows must equal the number of model
  // inputs.
  s << "function output = " << name << "(input, varargin)\n  % Setting categorical inputs and/or outputs\n"
    << "  assert(size(input,1) == " << n << ");\n";
  // Only a cell array is translated. A numeric matrix skips this block and reaches the model as it
  // is, so its categorical rows must already hold codes.
  if (labels.hasNonNumericalInputs()) {
    s << "  if iscell(input)\n";
    for (std::size_t i = 0; i < n; ++i) {
      if (labels.inputLabels(i).empty()) continue;
      const std::string row = std::to_string(i + 1);
      const std::string fallback = model::details::OctaveCodeWriter::formatDouble(labels.unknownInputValue(i));
      // No label of this input is a number, so the whole row is matched as text. The index found
      // among the labels picks from the codes, so both lists must run in the same order. With
      // labels 'a', 'b' the row {'b','z','a'} gives known_values [1 0 1] and idx [2 0 1]: the
      // first and third cells take the second and first code, and 'z' takes the fallback. Indexing
      // idx by known_values drops the 0 of 'z', which is no valid Octave index.
      if (labels.inputCodesList(i, true).empty()) {
        s << "    [known_values, idx] = ismember(cellstr(input(" << row << ",:)), {" << labels.inputLabelsList(i, false)
          << "});\n"
          << "    input(" << row << ",known_values) = {" << labels.inputCodesList(i, false)
          << "} (idx(known_values));\n"
          << "    input(" << row << ",~known_values) = " << fallback << ";\n";
        continue;
      }
      // Some labels are numbers, so the row is split by is_numeric, each part is matched against
      // its own list and written back under the same mask. With 5 as the only numeric label, the
      // row {'a',5,7} gives num_input [5 7]: 5 takes its code and 7 the fallback, while 'a' goes
      // through the text list.
      s << "    is_numeric = cellfun(@isnumeric, input(" << row << ",:));\n"
        << "    str_input = cellstr(input(" << row << ",~is_numeric));\n"
        << "    [known_values, idx] = ismember(str_input, {" << labels.inputLabelsList(i, false) << "});\n"
        << "    str_input(known_values) = {" << labels.inputCodesList(i, false) << "} (idx(known_values));\n"
        << "    str_input(~known_values) = " << fallback << ";\n"
        << "    input(" << row << ",~is_numeric) = str_input;\n"
        << "    num_input = cell2mat(input(" << row << ",is_numeric));\n"
        << "    [known_values, idx] = ismember(num_input, [" << labels.inputLabelsList(i, true) << "]);\n"
        << "    num_input(known_values) = [" << labels.inputCodesList(i, true) << "] (idx(known_values));\n"
        << "    num_input(~known_values) = " << fallback << ";\n"
        << "    input(" << row << ",is_numeric) = num2cell(num_input);\n";
    }
    // Joining the cells works only once the labelled rows hold numbers, so it comes after the
    // loop. Rows without labels were not touched and must hold numbers from the start.
    s << "    input = cell2mat(input);\n  end\n";
  }
  s << "  output = " << inner << "(input, varargin{:});\n";
  if (labels.hasNonNumericalOutputs()) {
    // The labels go into a copy, because output has to stay numeric for the ismember and isnan
    // tests of the rows that follow.
    s << "  cell_output = num2cell(output);\n";
    for (std::size_t j = 0; j < m; ++j) {
      if (labels.outputLabels(j).empty()) continue;
      const std::string row = std::to_string(j + 1);
      // Codes are replaced by labels and NaN stays a number. The variable with "index" in its name
      // is a truth value: true when no value of the row is left that is neither a code nor NaN.
      // With codes 1 and 2 the row [2 NaN 1] passes, while a 3 fails the assertion.
      s << "  [known_values, idx] = ismember(output(" << row << ",:), [" << labels.outputCodesList(j) << "]);\n"
        << "  cell_output(" << row << ",known_values) = {" << labels.outputLabelsList(j) << "} (idx(known_values));\n"
        << "  unknown_categorical_output_index = isempty(cell_output(" << row << ",~known_values & ~isnan(output("
        << row << ",:))));\n"
        << "  assert(unknown_categorical_output_index);\n";
    }
    s << "  output = cell_output;\n";
  }
  s << "end\n\n";
  return s.str();
}

// The Octave function file: description, summary and help as comments, then the model's
// code under the name (its private functions in further files). With labels the model's
// code is named "_" + name and the function of that name is the wrapper taking labels.
void writeOctave(const QXApproxModelImpl& model, const std::string& name, const char* description,
                 const std::string& summary, model::MultifileProject& project, uint64_t sizeLimit,
                 const CategoricalLabels& labels) {
  const bool wrapped = labels.hasNonNumericalInputs() || labels.hasNonNumericalOutputs();
  const std::string inner = wrapped ? "_" + name : name;
  const unsigned long long main = project.open(std::string());
  model::SequentialCodeStream& s = project.get(main);
  // A null description writes no comment at all, which is why exportModel passes on the pointer
  // itself and not its text copy.
  if (description) s.write(model::details::octaveCommentText(description, 0));
  if (!summary.empty()) s.write(model::details::octaveCommentText(summary, 0));
  const uint64_t n = model.function->sizeX(), m = model.function->sizeF();
  std::string help = "\nEvaluates a " + std::to_string(m) + "D model function with a " + std::to_string(n) +
                     "D input.\n\nExample:\nEvaluate at x = {";
  // For two inputs and one output the example reads "x = {1,1}" and then "x = [1;1]", a column,
  // since one point is one column. The call shown uses the public name even when a wrapper stands
  // in front of the model.
  for (uint64_t i = 0; i < n; ++i) help += i ? ",1" : "1";
  help += "}:\nx = [";
  for (uint64_t i = 0; i < n; ++i) help += i ? ";1" : "1";
  help += "]\ny = " + name + "(x)\n";
  std::string text = model::details::octaveCommentText(help, 0);
  // The wrapper must come before the model's code: Octave makes the first function of a function
  // file the one callable from outside, and the model's "_" function is then local to that file.
  if (wrapped) text += octaveWrapper(labels, name, inner);
  s.write(text);
  s.setName(name + ".m");
  project.close(model::details::writeOctaveModelCode(*model.function, inner, project, main, sizeLimit));
}

}  // namespace

// A model without a function, a null name, or an empty name for a format other than the C99
// program is refused before any work starts. The callback is passed on only for Octave and the C99
// program.
void exportModel(const QXApproxModelImpl& model, int32_t format, const char* name, const char* description,
                 model::MultifileProject& project, uint64_t sizeLimit, ExportWarningCallback warning) {
  if (!model.function)
    QV_THROW(ex::WrongUsageException() << ex::ErrMessage(
                 "Failed to export model because the required \"model\" section is absent."));
  if (!name) QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("NULL pointer to the input argument is given!"));
  std::string functionName = name;
  if (functionName.empty()) {
    if (format != ExportC99Program)
      QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("The base name of function must be not empty"));
    functionName = "model";
  }
  try {
    const std::string summary = exportedModelSummary(model);
    // The generators take a string, so for them a null description becomes an empty one.
    const std::string text = description ? description : "";
    ExportedModelView view;
    view.function = model.function.get();
    view.sizeX = model.function->sizeX();
    view.sizeF = model.function->sizeF();
    // This flag follows from the interface the function implements, whereas the accuracy arguments
    // in the switch ask the model for FeatureAccuracyEvaluation.
    view.hasErrorPrediction =
        dynamic_cast<const model::SomeFunctionWithErrorPrediction*>(model.function.get()) != nullptr;
    const CategoricalLabels labels =
        makeCategoricalLabels(*model.function, model.metainfo ? *model.metainfo : std::string(), format);
    namespace gen = ExportedFormatGenerators;
    switch (format) {
      case ExportOctave: {
        // The name becomes Octave statements and a file name: only an identifier is taken,
        // short enough for Octave also as the "_" + name of the model's own function that a
        // label wrapper calls.
        functionName = validateAndFixFunctionName(functionName, warning, "Octave", false);
        // A wrapped name of 62 characters makes an inner name of 63 with its "_". The length is
        // tested after the repair, which can itself add a character: 63 characters starting with a
        // digit become 64 and are refused.
        const std::size_t longest = labels.hasNonNumericalInputs() || labels.hasNonNumericalOutputs() ? 62 : 63;
        if (functionName.size() > longest)
          QV_THROW(ex::WrongArgumentException()
                   << ex::ErrMessage("The \"Octave\" model name \"" + functionName +
                                     "\" is invalid:\n- it is longer than " + std::to_string(longest) + " characters"));
        writeOctave(model, functionName, description, summary, project, sizeLimit, labels);
        break;
      }
      case ExportC99Header:
        gen::generate_c99_header(view, functionName, text, summary, project, true);
        break;
      case ExportC99Source:
        gen::generate_c99_source(view, functionName, text, summary, project, sizeLimit, true);
        break;
      case ExportMexSource:
        // With true the MEX source contains the branches for three and four results for every
        // model; one without an accuracy estimate reports that when such a call is made.
        gen::generate_mex_source(view, functionName, text, summary, project, sizeLimit, true, labels);
        break;
      case ExportC99Program:
        // The program offers "-e" only for a model that has accuracy estimates.
        gen::generate_c99_program(view, functionName, text, summary, project, sizeLimit,
                                  model.hasFeature(FeatureAccuracyEvaluation), warning, labels);
        break;
      case ExportExcelDllSource:
        gen::generate_excel_dll(view, model.hasFeature(FeatureAccuracyEvaluation), functionName, text, summary, project,
                                sizeLimit, true, labels);
        break;
      case ExportCSharpSource: {
        // The serialized bytes serve only for the hash, so the name of the implementation depends
        // on the model's content and not on the exported name.
        const std::vector<unsigned char> image = model::codegen::serializeModel(*model.function);
        gen::generate_csharp_source(model.hasFeature(FeatureAccuracyEvaluation), functionName,
                                    "_Impl_" + model::codegen::modelHashText(image.data(), image.size()) + ".Model",
                                    *model.function, text, summary, project, sizeLimit, labels);
        break;
      }
      default:
        break;
    }
  } catch (const ex::Exception&) {
    throw;
  } catch (const std::ios_base::failure&) {
    // Stream failures and std::bad_alloc derive from std::exception, so their handlers must stay
    // ahead of the last one, which would otherwise turn them into WrongUsageException.
    QV_THROW(ex::IOStreamError() << ex::ErrMessage(
                 "Failed to export due to internal output stream error. May be the model is too large for export."));
  } catch (const std::bad_alloc&) {
    // Running out of memory is passed on unchanged, so the caller can tell it from a failed
    // export.
    throw;
  } catch (const std::exception& e) {
    QV_THROW(ex::WrongUsageException() << ex::ErrMessage(std::string("Failed to export, cause: '") + e.what() + "'"));
  }
}

}  // namespace qx
}  // namespace k4core
}  // namespace qv
