// The booster read into forests: its JSON model, tree by tree into packed trees with the
// constant trees folded, the output transformer of its objective, the memory estimates,
// and the data matrices of samples.

#include "tarn/gbrt/training/GBTreeInvestigator.h"

#include "tarn/gbrt/training/XGBoostCompat.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/LocaleFreeNumbers.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <xgboost/c_api.h>

#include <rapidjson/document.h>

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <locale>
#include <sstream>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace GBRT {

namespace ex = ::qv::toolbox::exception;
using Json = rapidjson::Value;

namespace {

// Being noreturn, it can end a function that returns a value without a return statement after it.
[[noreturn]] void refuse(const char* why) { QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(why)); }

// The reference points into the parsed document and is valid only while that document lives. A
// missing member throws, so callers can chain lookups; optional members are searched with
// FindMember instead.
const Json& member(const Json& object, const char* name) {
  if (!object.IsObject()) refuse("The gradient boosted tree given cannot be read: invalid model.");
  const auto it = object.FindMember(name);
  if (it == object.MemberEnd())
    QV_THROW(
        ex::WrongArgumentException() << ex::ErrMessage(
            (qv::toolbox::text::classicFormat("The gradient boosted tree given cannot be read: no member %1%.") % name)
                .str()));
  return it->value;
}

// 17 significant digits are enough to bring a double back exactly when the text is parsed again.
std::string text(const Json& v) {
  if (v.IsString()) return std::string(v.GetString(), v.GetStringLength());
  if (v.IsNumber()) return qv::toolbox::text::formatG(v.GetDouble(), 17);
  refuse("The gradient boosted tree given cannot be read: invalid value.");
}

// An integer the booster wrote as text. It writes its parameters through streams of the
// host's C++ global locale, which may group the digits ("1.000"): its separator is left out.
int64_t integerText(const char* text) {
  const auto& numbers = std::use_facet<std::numpunct<char>>(std::locale());
  // An empty grouping, or a first group of 0 or less, means that digits are not grouped. The
  // separator character is then kept, and the check below refuses it.
  const bool grouped = !numbers.grouping().empty() && numbers.grouping()[0] > 0;
  std::string digits;
  for (const char* p = text; *p; ++p)
    if (!grouped || *p != numbers.thousands_sep()) digits += *p;
  char* end = nullptr;
  const long long value = std::strtoll(digits.c_str(), &end, 10);
  // The first test catches text without digits, the second anything left after them, such as "5x".
  if (end == digits.c_str() || *end != '\0') refuse("The gradient boosted tree given cannot be read: invalid value.");
  return value;
}

// Whole numbers are taken directly, so large ones do not lose digits through a double; other
// numbers are cut toward zero, 3.7 giving 3.
int64_t integer(const Json& v) {
  if (v.IsInt64()) return v.GetInt64();
  if (v.IsString()) return integerText(v.GetString());
  if (v.IsNumber()) return static_cast<int64_t>(v.GetDouble());
  refuse("The gradient boosted tree given cannot be read: invalid value.");
}

// Flags may be written as true and false or as 1 and 0; both forms end as 1.0 or 0.0.
double number(const Json& v) {
  if (v.IsNumber()) return v.GetDouble();
  if (v.IsBool()) return v.GetBool() ? 1.0 : 0.0;
  refuse("The gradient boosted tree given cannot be read: invalid value.");
}

// The zeroed node has rightLeapDistance 0, which marks a leaf, so the range of this one node is a
// complete tree.
std::shared_ptr<RegressionTree> constantTree(float value) {
  RegressionTreeNodeEx leaf{};
  leaf.value = value;
  leaf.nodeIndex = -1;
  return RegressionTree::initializeMasks(&leaf, &leaf + 1);
}

bool isConstant(const RegressionTree& t) { return t.nodes().size() == 1; }

// The trees of an existing forest followed by new ones; a forest that is the single
// constant 0 is replaced, and one constant tree after a one-node tree joins it.
std::shared_ptr<BoostedRegression> appendTrees(const BoostedRegression& existing, const BoostedRegression& added) {
  BoostedRegression::Trees trees;
  trees.reserve(existing.trees().size() + added.trees().size());
  const auto& old = existing.trees();
  // This is the placeholder that investigate puts into a group without an initial forest; keeping
  // it would leave a useless tree in front.
  if (old.size() == 1 && isConstant(*old[0]) && old[0]->nodes()[0].value == 0.0f) {
    trees = added.trees();
  } else {
    trees = old;
    const auto& fresh = added.trees();
    // Several new trees, or a single one with splits, are appended unchanged.
    if (fresh.size() != 1 || !isConstant(*fresh[0])) {
      trees.insert(trees.end(), fresh.begin(), fresh.end());
    } else {
      // A lone constant is added to a constant last tree, 0.5 and 0.25 becoming one tree of 0.75.
      // After a tree with splits it is appended, unless it is 0. The old forest must hold at least
      // one tree, since its last one is read.
      const float a = fresh[0]->nodes()[0].value;
      if (isConstant(*trees.back()))
        trees.back() = constantTree(a + trees.back()->nodes()[0].value);
      else if (a != 0.0f)
        trees.push_back(fresh[0]);
    }
  }
  // A new forest is built and the existing one is left as it was, because it may be shared with
  // the initial model.
  return std::shared_ptr<BoostedRegression>(BoostedRegression::create(trees));
}

// The flag admits NaN and Inf, which strict JSON refuses. The returned document owns all values,
// so it must outlive every reference taken from it.
rapidjson::Document parse(const std::string& textJson) {
  rapidjson::Document d;
  d.Parse<rapidjson::kParseNanAndInfFlag>(textJson.c_str(), textJson.size());
  if (d.HasParseError() || !d.IsObject()) refuse("The gradient boosted tree given cannot be read: invalid model.");
  return d;
}

// Other boosters, such as dart or gblinear, are refused here, because the code below reads plain
// tree lists only.
const Json& gradientBooster(const rapidjson::Document& d) {
  const Json& booster = member(member(d, "learner"), "gradient_booster");
  const std::string name = text(member(booster, "name"));
  if (name != "gbtree")
    QV_THROW(
        ex::NotImplementedException() << ex::ErrMessage(
            (qv::toolbox::text::classicFormat("Invalid or unsupported type of the gradient boosted tree: %1%") % name)
                .str()));
  return booster;
}

// The class count decides the number of forests: an absent num_class, 0 and 1 all mean one group,
// while 3 means three.
int64_t groupsOf(const rapidjson::Document& d) {
  const Json& param = member(member(d, "learner"), "learner_model_param");
  const auto it = param.FindMember("num_class");
  const int64_t classes = it == param.MemberEnd() ? 0 : integer(it->value);
  return classes > 1 ? classes : 1;
}

// Describes the matrix by its address, without copying, so the data must stay alive while the text
// is in use. Strides are in bytes: with ld 5 a row starts 40 bytes after the previous one. The
// true after the address marks the data as read-only.
std::string arrayInterface(const linalg::Matrix& m) {
  qv::toolbox::text::ClassicStringStream s;
  s << "{\"data\": [" << reinterpret_cast<uintptr_t>(m.data) << ", true], \"shape\": [" << m.rows << ", " << m.cols
    << "], \"strides\": [" << m.ld * 8 << ", 8], \"typestr\": \"<f8\", \"version\": 3}";
  return s.str();
}

// A matrix whose data starts at a multiple of 8 bytes (a copy otherwise).
linalg::Matrix aligned(const linalg::Matrix& m) {
  // An empty matrix has no element to read, so its address does not matter.
  if (m.rows == 0 || m.cols == 0 || reinterpret_cast<uintptr_t>(m.data) % 8 == 0) return m;
  linalg::Matrix copy(m.rows, m.cols, 0.0);
  for (int64_t i = 0; i < m.rows; ++i)
    for (int64_t j = 0; j < m.cols; ++j) copy(i, j) = m(i, j);
  return copy;
}

}  // namespace

// Walks the tree with an explicit stack and emits each node before its children, the left subtree
// first. A left child thus directly follows its parent, and rightLeapDistance tells how far ahead
// the right child stands. With root 0 having children 1 and 2, and node 1 having 3 and 4, the
// order is 0, 1, 3, 4, 2; the root leaps 4 and node 1 leaps 2. The pointer must refer to a
// rapidjson::Value.
std::vector<RegressionTreeNodeEx> nodesOfJsonTree(const void* jsonTree) {
  const Json& t = *static_cast<const Json*>(jsonTree);
  const Json& left = member(t, "left_children");
  const Json& right = member(t, "right_children");
  const Json& index = member(t, "split_indices");
  const Json& condition = member(t, "split_conditions");
  const Json& defaults = member(t, "default_left");
  const Json& hessian = member(t, "sum_hessian");
  const auto categories = t.FindMember("categories");
  // A tree of several targets keeps a vector per leaf; the installed release writes the
  // size 0 for trees of one target, later ones 1.
  const auto param = t.FindMember("tree_param");
  if (param != t.MemberEnd() && param->value.IsObject()) {
    const auto leafVector = param->value.FindMember("size_leaf_vector");
    if (leafVector != param->value.MemberEnd() && integer(leafVector->value) > 1)
      refuse("Cannot update the multitarget gradient boosted tree.");
  }
  if (categories != t.MemberEnd() && categories->value.IsArray() && !categories->value.Empty())
    refuse("Cannot update the gradient boosted tree with categorical splits.");
  if (!left.IsArray() || left.Empty()) refuse("Empty regression tree given!");
  const rapidjson::SizeType n = left.Size();
  // The loop indexes all these arrays with the same k, so their lengths must agree.
  if (right.Size() != n || index.Size() != n || condition.Size() != n || defaults.Size() != n || hessian.Size() != n)
    refuse("The gradient boosted tree given cannot be updated: invalid tree info.");
  std::vector<RegressionTreeNodeEx> out;
  out.reserve(n);
  // (node, the position of the parent whose right child it is, or -1)
  std::vector<std::pair<int64_t, int64_t>> stack{{0, -1}};
  while (!stack.empty()) {
    const auto [node, parent] = stack.back();
    stack.pop_back();
    // The size test also ends a walk through child links that form a cycle, since no valid tree
    // yields more than n nodes.
    if (node < 0 || node >= static_cast<int64_t>(n) || out.size() >= n)
      refuse("The gradient boosted tree given cannot be updated: invalid tree info.");
    const auto k = static_cast<rapidjson::SizeType>(node);
    const int64_t pos = static_cast<int64_t>(out.size());
    // The whole left subtree has been emitted by now, so the right child lands at the current
    // position.
    if (parent >= 0) out[static_cast<size_t>(parent)].rightLeapDistance = static_cast<uint32_t>(pos - parent);
    RegressionTreeNodeEx e{};
    // The booster keeps the threshold of a split and the value of a leaf in the same array, and
    // the packed node does likewise.
    e.value = static_cast<float>(number(condition[k]));
    e.nodeIndex = -1;
    e.cover = static_cast<float>(number(hessian[k]));
    // A negative left child marks a leaf; its rightLeapDistance stays 0.
    const int64_t l = integer(left[k]);
    if (l >= 0) {
      // The lowest bit holds the default direction and the rest the feature: feature 3 gives 7
      // when missing values go left, 6 otherwise.
      e.variable = static_cast<uint32_t>(integer(index[k])) * 2u + (number(defaults[k]) != 0.0 ? 1u : 0u);
      // The right child is pushed first, so the left one is popped next and follows its parent
      // directly.
      stack.emplace_back(integer(right[k]), pos);
      stack.emplace_back(l, -1);
    }
    out.push_back(e);
  }
  return out;
}

// Gives each output group a starting forest, appends all trees the booster has so far, and then
// derives the transformer from the objective. Later iterations go through update on the returned
// object.
std::unique_ptr<GBTreeInvestigator> GBTreeInvestigator::investigate(void* booster, const XGBoostFunction* initialModel,
                                                                    OutputScale outputScale) {
  if (!booster)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("The boost learner given has not been initialized yet!"));
  const std::string modelText = xgb::modelJson(booster);
  const rapidjson::Document d = parse(modelText);
  // Called for its check alone: another kind of booster is refused before anything is built.
  gradientBooster(d);
  auto result = std::make_unique<GBTreeInvestigator>();
  result->outputScale = outputScale;
  const int64_t groups = groupsOf(d);
  for (int64_t k = 0; k < groups; ++k) {
    // The initial forests are shared, not copied. Groups beyond them start at constant 0, which
    // the first trees read will replace.
    if (initialModel && k < static_cast<int64_t>(initialModel->forests().size()))
      result->regressions.push_back(initialModel->forests()[static_cast<size_t>(k)]);
    else
      result->regressions.emplace_back(BoostedRegression::create({constantTree(0.0f)}));
  }
  // With an initial model the base stays 0, so the transformers below add no booster base score to
  // its forests.
  std::vector<double> base{0.0};
  const Json& learner = member(d, "learner");
  if (!initialModel) {
    base = xgb::baseScore(text(member(member(learner, "learner_model_param"), "base_score")));
    if (base.empty()) base = {0.0};
  }
  // The scale and one forest per group must be set before this call, because it scales leaves and
  // takes the group count from regressions.
  result->updateFromJson(modelText);
  std::string name = text(member(member(learner, "objective"), "name"));
  const Objective objective = objectiveOfName(name);
  const double b = base[0];
  switch (objective) {
    case Objective::RegLinear:
    case Objective::BinaryLogitraw:
      // Undoes the output scaling for the base score: shift 10, scale 2 and base 0.5 give 11.
      result->transformer = RegressionOutputTransformer::createReplicator(outputScale.shift + outputScale.scale * b);
      break;
    case Objective::RegLogistic:
    case Objective::BinaryLogistic: {
      // The base score is a probability; the trees add to its margin.
      const double margin = initialModel ? 0.0 : std::log(b / (1.0 - b));
      result->transformer = RegressionOutputTransformer::createLogInverse(margin, objective == Objective::RegLogistic);
      break;
    }
    case Objective::MultiSoftmax: {
      const Json& objectiveJson = member(learner, "objective");
      const int64_t classes = integer(member(member(objectiveJson, "softmax_multiclass_param"), "num_class"));
      if (classes == 0)
        QV_THROW(ex::NotImplementedException()
                 << ex::ErrMessage("Cannot detect number of classes for output transform algorithm."));
      result->transformer = RegressionOutputTransformer::createSoftmaxMultiClass(base, 0, static_cast<int>(classes));
      break;
    }
    default:
      QV_THROW(ex::NotImplementedException()
               << ex::ErrMessage((qv::toolbox::text::classicFormat(
                                      "Invalid or unknown type of the gradient boosted tree objective function: %1%") %
                                  name)
                                     .str()));
  }
  return result;
}

void GBTreeInvestigator::update(void* booster) {
  if (!booster)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("The boost learner given has not been initialized yet!"));
  const int end = xgb::boostedRounds(booster);
  // Without new rounds there is nothing to append, so repeated calls do not add trees twice.
  if (end <= iterationsRead) return;
  // Both ways append the same rounds. The slice already starts at iterationsRead and skips
  // nothing; the whole model contains the old rounds too, so they are skipped by count.
  if (xgb::slicesReadable())
    updateFromJson(xgb::sliceJson(booster, iterationsRead, end));
  else
    updateFromJson(xgb::modelJson(booster), iterationsRead);
}

// Makes one pass over the tree list for each output group, picking its trees by tree_info, and
// simplifies constants before they join the forest. Finally it advances iterationsRead, on which
// the next update relies.
void GBTreeInvestigator::updateFromJson(const std::string& modelText, int skippedRounds) {
  const rapidjson::Document d = parse(modelText);
  const Json& model = member(gradientBooster(d), "model");
  const Json& trees = member(model, "trees");
  const Json& info = member(model, "tree_info");
  if (!trees.IsArray() || !info.IsArray() || trees.Size() != info.Size())
    refuse("The gradient boosted tree given cannot be updated: invalid tree info.");
  const int64_t groups = static_cast<int64_t>(regressions.size());
  int64_t rounds = 0;
  for (int64_t j = 0; j < groups; ++j) {
    BoostedRegression::Trees fresh;
    size_t lastTree = 0;
    double constantSum = 0.0;
    int64_t count = 0;
    int64_t skipped = 0;
    for (rapidjson::SizeType i = 0; i < info.Size(); ++i) {
      if (integer(info[i]) != j) continue;
      // Each iteration holds one tree per group, so skipping that many trees of this group skips
      // that many rounds.
      if (skipped < skippedRounds) {
        ++skipped;
        continue;
      }
      // Counted before zero trees are dropped below; otherwise iterationsRead would lag and later
      // rounds would be read again.
      ++count;
      std::vector<RegressionTreeNodeEx> nodes = nodesOfJsonTree(&trees[i]);
      // Only leaves are scaled. At a split, value is a threshold in input units and must stay.
      if (outputScale.scale != 1.0)
        for (RegressionTreeNodeEx& e : nodes)
          if (e.rightLeapDistance == 0) e.value = static_cast<float>(static_cast<double>(e.value) * outputScale.scale);
      if (nodes.size() == 1) {
        const double v = nodes[0].value;
        if (v == 0.0) continue;
        constantSum += v;
      } else {
        // lastTree is the length of the list up to and including the latest tree with splits, and
        // constantSum covers just the constants after it.
        lastTree = fresh.size() + 1;
        constantSum = 0.0;
      }
      fresh.push_back(RegressionTree::initializeMasks(nodes.data(), nodes.data() + nodes.size()));
    }
    rounds = std::max(rounds, count);
    // Two or more trailing constants become one. A split tree followed by 0.1 and 0.2 has size 3
    // and lastTree 1, so the list is cut to 1 and a constant of 0.3 is added. A single trailing
    // constant stays as it is, and a sum of 0 adds nothing.
    if (lastTree + 1 < fresh.size()) {
      fresh.resize(lastTree);
      if (constantSum != 0.0) fresh.push_back(constantTree(static_cast<float>(constantSum)));
    }
    // A group that gained only zero trees keeps its forest, though its rounds have been counted.
    if (fresh.empty()) continue;
    const std::unique_ptr<BoostedRegression> added(BoostedRegression::create(fresh));
    regressions[static_cast<size_t>(j)] = appendTrees(*regressions[static_cast<size_t>(j)], *added);
  }
  iterationsRead += static_cast<int>(rounds);
}

// An estimate from fixed costs per forest, tree and node: one forest with one tree of 3 nodes and
// no alternative nodes gives 16 + 48 + 88 + 24 = 176 bytes.
uint64_t GBTreeInvestigator::estimateModelSize() const {
  uint64_t bytes = 0;
  for (const auto& f : regressions) {
    bytes += 16;
    if (!f) continue;
    bytes += 16 * (f->trees().size() + 2);
    for (const auto& t : f->trees()) bytes += 88 + 8 * (t->nodes().size() + 2 * t->alternativeNodes().size());
  }
  return bytes;
}

// The booster is serialised just to learn its length, so the cost grows with the model; a failed
// serialisation gives 0.
uint64_t GBTreeInvestigator::estimateBoostLearnerSize(void* booster) {
  if (!booster) QV_THROW(ex::NullPointerException() << ex::ErrMessage("Null pointer to the XGBooster is given."));
  return xgb::serializedSize(booster);
}

void* GBTreeInvestigator::sampleToDMatrix(const Sample& sample, const CategoricalLevels& levels) {
  if (sample.outputs.cols != 1) refuse("Output (labels) sample for the XGBoost should be 1-dimensional!");
  const linalg::Matrix& X = sample.inputs;
  linalg::Matrix E = X;
  // The booster refuses infinite inputs: they are missing values, as NaN is.
  bool infinite = false;
  for (int64_t r = 0; r < X.rows && !infinite; ++r)
    for (int64_t j = 0; j < X.cols; ++j) infinite = infinite || std::isinf(X(r, j));
  // With categorical levels the encoding below handles infinities itself, so this copy is not
  // needed.
  if (infinite && levels.empty()) {
    // A new matrix is made before writing, so the caller's inputs keep their infinities.
    E = linalg::Matrix(X.rows, X.cols);
    for (int64_t r = 0; r < X.rows; ++r)
      for (int64_t j = 0; j < X.cols; ++j) E(r, j) = std::isinf(X(r, j)) ? std::nan("") : X(r, j);
  }
  if (!levels.empty()) {
    linalg::IndexVector inputs;
    linalg::Vector references;
    const int64_t features = buildFeatureEncoding(X.cols, levels, inputs, references);
    E = linalg::Matrix(X.rows, features);
    for (int64_t r = 0; r < X.rows; ++r)
      for (int64_t k = 0; k < features; ++k) {
        // A NaN reference marks a feature passed through as it is. Otherwise the feature is an
        // indicator: with reference 2, an input of 2 gives 1 and an input of 3 gives 0. A NaN
        // input stays NaN in both cases, and values are compared in single precision.
        const double v = X(r, inputs[k]), m = references[k];
        E(r, k) = std::isinf(v)        ? std::nan("")
                  : (v != v || m != m) ? v
                                       : (static_cast<float>(v) == static_cast<float>(m) ? 1.0 : 0.0);
      }
  }
  // Kept in a local because the interface text carries only its address.
  const linalg::Matrix A = aligned(E);
  DMatrixHandle handle = nullptr;
  // The matrix is built on the booster's thread count.
  const std::string config = "{\"missing\": NaN, \"nthread\": " + std::to_string(xgb::threadsFor(A.rows, A.cols)) + "}";
  if (XGDMatrixCreateFromDense(arrayInterface(A).c_str(), config.c_str(), &handle) != 0)
    xgb::raiseLastError("Failed to create XGBoost data matrix from the training dataset");
  // The caller does not get the handle if a field fails, so it has to be freed here before the
  // exception goes on.
  try {
    setDMatrixInfo(handle, "label", sample.outputs);
    const linalg::Vector& w = sample.supplementary.weights;
    // The vector's stride serves as row distance, so weights that are not contiguous are read
    // correctly without a copy.
    if (w.size > 0) setDMatrixInfo(handle, "weight", linalg::Matrix(w.size, 1, w.data, w.stride));
  } catch (...) {
    XGDMatrixFree(handle);
    throw;
  }
  return handle;
}

// A null matrix is silently ignored, while a failure of the booster throws.
void GBTreeInvestigator::setDMatrixInfo(void* dmatrix, const char* field, const linalg::Matrix& values) {
  if (!dmatrix) return;
  const linalg::Matrix A = aligned(values);
  if (XGDMatrixSetInfoFromInterface(dmatrix, field, arrayInterface(A).c_str()) != 0)
    xgb::raiseLastError(
        (qv::toolbox::text::classicFormat("Failed to set XGBoost matrix info field %1%") % field).str());
}

// Counts 4 bytes per cell and 4 per row for each field that can be read: 100 rows of 3 columns
// give 1200 bytes plus 400 per field. Null or unreadable sizes give 0.
uint64_t GBTreeInvestigator::estimateDMatrixSize(void* dmatrix) {
  if (!dmatrix) return 0;
  bst_ulong rows = 0, cols = 0;
  if (XGDMatrixNumRow(dmatrix, &rows) != 0 || XGDMatrixNumCol(dmatrix, &cols) != 0) return 0;
  uint64_t bytes = static_cast<uint64_t>(rows) * cols * 4;
  for (const char* field : {"label", "weight", "base_margin"}) {
    bst_ulong length = 0;
    const float* data = nullptr;
    if (XGDMatrixGetFloatInfo(dmatrix, field, &length, &data) == 0) bytes += static_cast<uint64_t>(rows) * 4;
  }
  return bytes;
}

}  // namespace GBRT
}  // namespace model
}  // namespace k4core
}  // namespace qv
