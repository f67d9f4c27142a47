// The exported setters that change a model in place after training: its build log, its
// training options or hints, and the record of the model it was trained from. They take
// no lock; the caller gives each the model to itself.

#include "anvil/QXApprox.h"
#include "anvil/approx/model/ModelCFrame.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/approx/modelapi/JsonPath.h"
#include "anvil/qx/options/QXJsonUtilities.h"
#include "anvil/qx/storage/IntermediateLogStorage.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/JsonParsing.h"

#include <rapidjson/document.h>

#include <memory>
#include <string>

namespace qx = qv::k4core::qx;
namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
using qv::k4core::qxapprox::modelCall;

QX_API short QXApproxModelUnsafeSetLog(QXApproxModelImpl* model, const char* text, QXErrorDescriptionImpl** error) {
  if (!model || !text) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] {
    qx::IntermediateLogStorage log;
    log.appendText(text);
    model->buildLog.pending.swap(log.pending);
    model->buildLog.blocks.swap(log.blocks);
  });
}

QX_API short QXApproxModelUnsafeSetOptions(QXApproxModelImpl* model, short selector, const char* optionsJson,
                                           QXErrorDescriptionImpl** error) {
  if (!model || !optionsJson) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] {
    auto map = std::make_shared<opt::OptionsMap>();
    qx::readJsonOptions(optionsJson, *map);
    (selector != 0 ? model->trainingDetails.options : model->trainingDetails.hints) = std::move(map);
    (selector != 0 ? model->trainingDetails.storedOptionTexts : model->trainingDetails.storedHintTexts).reset();
  });
}

namespace {

// The words NaN, Infinity and -Infinity of the information texts are read as numbers.
void parseInfo(rapidjson::Document& document, const std::string& text, const char* what) {
  opt::JsonParseError e;
  if (!opt::parseJson(document, text.data(), text.size(), e, true))
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(std::string("Failed to parse ") + what + " model info: " +
                                                            e.message + " (" + std::to_string(e.offset) + ")"));
}

}  // namespace

QX_API short QXApproxModelUnsafeSetInitialModelInfo(QXApproxModelImpl* model, QXApproxModelImpl* initialModel,
                                                    QXErrorDescriptionImpl** error) {
  if (!model) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] {
    if (!initialModel) return;
    // The training domains of an initial model are taken over only by models that reuse
    // the initial model's training sample in their own (incremental gradient-boosted
    // trees, mixtures with a low-fidelity model); no such model class exists here, so the
    // model keeps its own domains.
    const std::string initialInfo = initialModel->info;
    if (initialInfo.empty()) return;
    rapidjson::Document target;
    parseInfo(target, model->info, "target");
    rapidjson::Document initial(&target.GetAllocator());
    parseInfo(initial, initialInfo, "initial");
    rapidjson::Value& slot =
        qx::jsonFindPath(target, {"ModelInfo", "Builder", "Initial Model"}, &target.GetAllocator());
    slot = static_cast<rapidjson::Value&>(initial).Move();
    model->info = qx::writeInfoJson(target);
  });
}
