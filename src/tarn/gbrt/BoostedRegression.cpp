// The boosted forest: creation, node statistics and its stored form.

#include "tarn/gbrt/BoostedRegression.h"

#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>

namespace qv {
namespace k4core {
namespace model {
namespace GBRT {

namespace ex = ::qv::toolbox::exception;

namespace {
// Holds an ordered list of shared regression trees and answers questions about the list by walking
// it. The loader constant ties the stored signature to load, and save writes that same signature,
// then a 32-bit tree count, then the trees in order. load reads the fields back in that order, so
// the two have to change together. create checks its argument and copies only the pointers, so a
// forest and its maker refer to the same tree objects.
const ObjectLoader<BoostedRegression> version1(signatures::GBRT_BoostedRegression_V1, &BoostedRegression::load);
}  // namespace

BoostedRegression::BoostedRegression(Trees trees) : trees_(std::move(trees)) {}
BoostedRegression::~BoostedRegression() = default;

BoostedRegression* BoostedRegression::create(const Trees& trees) {
  if (trees.empty())
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("The vector given contains no regression trees"));
  for (const auto& t : trees)
    if (!t) QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("NULL pointer to the regression tree given"));
  return new BoostedRegression(trees);
}

void BoostedRegression::completeNodeStatistics(const Sample& sample, bool force) {
  for (const auto& t : trees_) t->completeNodeStatistics(sample, force);
}

// Takes the largest bound among the trees: bounds of 3 and 7 give 7, and a forest without trees
// gives 0.
uint64_t BoostedRegression::variableBound() const {
  uint64_t bound = 0;
  for (const auto& t : trees_) bound = std::max(bound, t->variableBound());
  return bound;
}

bool BoostedRegression::usesVariable(uint64_t variable) const {
  for (const auto& t : trees_)
    if (t->usesVariable(variable)) return true;
  return false;
}

void BoostedRegression::save(vex::qx::IFile* stream) const {
  beginObjectSave(stream, version1.signature);
  const uint32_t count = static_cast<uint32_t>(trees_.size());
  vex::qx::ifile::raw_save<uint32_t>(stream, 1, &count);
  for (const auto& t : trees_) t->save(stream);
}

BoostedRegression* BoostedRegression::load(vex::qx::IFile* stream) {
  beginObjectLoad(stream);
  uint32_t count = 0;
  vex::qx::ifile::raw_load<uint32_t>(stream, 1, &count);
  // Every tree record takes more than 32 bytes: its signature, header and one node.
  vex::qx::ifile::requireStored(stream, count, 32);
  // Trees are appended in stored order because predict adds in single precision, where the order
  // of addition can change the rounding.
  Trees trees;
  trees.reserve(count);
  for (uint32_t k = 0; k < count; ++k) trees.emplace_back(ObjectLoader<RegressionTree>::load(stream));
  return new BoostedRegression(std::move(trees));
}

}  // namespace GBRT
}  // namespace model
}  // namespace k4core
}  // namespace qv
