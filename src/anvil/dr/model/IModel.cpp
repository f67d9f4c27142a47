/*
 * Keeps a process-wide table from model-kind identifiers to reader functions and uses it to turn
 * stored data into a model. Loading takes the identifier from the stream, looks up its factory and
 * hands over the stream at the kind's payload, so kinds must be registered before the first load.
 * The rest is shared by the kinds: point-by-point batch loops, texts held through shared pointers,
 * and helpers for identified text sections.
 */
#include "anvil/dr/model/IModel.h"

#include "anvil/approx/model/ModelInfoText.h"
#include "core/IFileUtils.h"
#include "toolbox/exception/Exception.h"

#include <map>
#include <mutex>

namespace qv {
namespace k4core {
namespace qxdr {

namespace ex = qv::toolbox::exception;

namespace {

struct KindTable {
  std::mutex mutex;
  std::map<std::string, IModel::Factory> factories;
};

// A function-local static is built on first use, so registrations that run during static
// initialization of other source files find a constructed table whatever the initialization order.
KindTable& kinds() {
  static KindTable table;
  return table;
}

}  // namespace

void IModel::compressBatch(uint64_t count, const double* x, uint64_t xPoint, uint64_t incX, double* y, uint64_t yPoint,
                           uint64_t incY, uint64_t compressedDimension) const {
  // Point p starts p * xPoint values after x: with xPoint 3, point 2 is read from x + 6.
  for (uint64_t p = 0; p < count; ++p) compress(x + p * xPoint, incX, y + p * yPoint, incY, compressedDimension);
}

void IModel::decompressBatch(uint64_t count, const double* y, uint64_t yPoint, uint64_t incY, double* x,
                             uint64_t xPoint, uint64_t incX, uint64_t compressedDimension) const {
  for (uint64_t p = 0; p < count; ++p) decompress(y + p * yPoint, incY, x + p * xPoint, incX, compressedDimension);
}

void IModel::registerKind(const char* identifier, Factory factory) {
  if (!identifier || !factory) return;
  KindTable& table = kinds();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.factories.emplace(identifier, factory);
}

IModel* IModel::load(vex::qx::IFile* file) {
  if (!file) QV_THROW(ex::NullPointerException());
  if (!file->isBinary()) QV_THROW(ex::BinaryModeRequired());
  std::string identifier;
  vex::qx::ifile::load(file, identifier);
  Factory factory = nullptr;
  {
    KindTable& table = kinds();
    // The lock covers the lookup alone. The factory runs after its release, so a slow read does
    // not block other loads, and a factory that loads a nested model cannot deadlock on this
    // non-recursive mutex.
    std::lock_guard<std::mutex> lock(table.mutex);
    const auto found = table.factories.find(identifier);
    if (found != table.factories.end()) factory = found->second;
  }
  if (!factory) QV_THROW(ex::InvalidSignature());
  IModel* model = factory(file);
  if (!model) throw std::runtime_error("Failed to load model!");
  return model;
}

ModelTexts::ModelTexts()
    : info_(std::make_shared<const std::string>()),
      comment_(std::make_shared<const std::string>()),
      annotations_(std::make_shared<const std::string>()),
      metainfo_(std::make_shared<const std::string>()) {}

void ModelTexts::setComment(const Text& text) { comment_ = details::orEmpty(text); }
void ModelTexts::setAnnotations(const Text& text) { annotations_ = details::orEmpty(text); }
void ModelTexts::setMetainfo(const Text& text) { metainfo_ = details::orEmpty(text); }

// Copies pointers, not characters. The setters replace a pointer and leave the string untouched,
// so a later change in one model does not show in the other.
void ModelTexts::shareTexts(const ModelTexts& other) {
  info_ = other.info_;
  comment_ = other.comment_;
  annotations_ = other.annotations_;
  metainfo_ = other.metainfo_;
}

void ModelTexts::takeTexts(std::string info, std::string comment, std::string annotations, std::string metainfo) {
  info_ = std::make_shared<const std::string>(std::move(info));
  comment_ = std::make_shared<const std::string>(std::move(comment));
  annotations_ = std::make_shared<const std::string>(std::move(annotations));
  metainfo_ = std::make_shared<const std::string>(std::move(metainfo));
}

namespace details {

IModel::Text orEmpty(const IModel::Text& text) { return text ? text : std::make_shared<const std::string>(); }

bool readIdentifier(vex::qx::IFile* file, const char* expected) {
  std::string text;
  vex::qx::ifile::load(file, text);
  return text == expected;
}

bool readTextSection(vex::qx::IFile* file, const char* identifier, std::string& text) {
  if (!readIdentifier(file, identifier)) return false;
  vex::qx::ifile::load(file, text);
  // The repair works on a copy, because a failed attempt must leave the stored text as it was
  // read.
  std::string repaired = text;
  if (qxapprox::normalizeModelInfo(repaired)) text.swap(repaired);
  return true;
}

void writeTextSection(vex::qx::IFile* file, const char* identifier, const std::string& text) {
  vex::qx::ifile::save(file, identifier);
  vex::qx::ifile::save(file, text);
}

}  // namespace details

}  // namespace qxdr
}  // namespace k4core
}  // namespace qv
