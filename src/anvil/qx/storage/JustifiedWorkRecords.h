#pragma once
// Records, made with the library's own writers, whose counts are all backed by their bytes
// but ask a loader for work far beyond them (a decomposition, a table, a fit), and their
// modest counterparts that must load as before: the hostile-header test and the fuzz
// seeds share them. The size argument scales each record; the comments give the sizes the
// loaders refuse.

#include "anvil/qx/storage/StorageTestBytes.h"
#include "core/ByteVectorFile.h"
#include "core/PortableComPtr.h"
#include "core/RawIO.h"
#include "linalg/FNDArray.h"
#include "tarn/gbrt/BoostedRegression.h"
#include "tarn/gbrt/RegressionOutputTransformer.h"
#include "tarn/gbrt/RegressionTree.h"
#include "tarn/gbrt/XGBoostFunction.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/multifidelity/MFGPCalculator.h"
#include "tarn/gp/tensored/TensoredGPCalculator.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/model/Sample.h"
#include "tarn/pla/Delaunay.h"
#include "tarn/spline/ConcatenatedFunc.h"
#include "tarn/spline/SplineAE.h"
#include "tarn/spline/TSplineAETrainer.h"
#include "tarn/spline/TSplineFuncSmooth.h"
#include "tarn/spline/TSplineWithAESmooth.h"
#include "tarn/ta/IncompleteTensorApproximator.h"
#include "tarn/ta/MeanTensorFactor.h"
#include "tarn/ta/TensorApproximator.h"
#include "tarn/ta/TensorTestSupport.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

namespace qv {
namespace k4core {
namespace qx {
namespace storage {
namespace testing {

// The bytes a writer puts into a fresh stream.
inline Bytes writtenBy(const std::function<void(vex::qx::IFile*)>& write) {
  Bytes out;
  vex::qx::PortableComPtr<vex::qx::IFile> f;
  f.attach(qv::toolbox::ByteVectorWriter::create(out));
  write(f.get());
  return out;
}

// A multi-fidelity calculator of `levels` one-point levels over one input. The writer
// needs a computed posterior, so it saves a ladder of two and of three levels; the third
// one's record (a repeat of the first) is repeated to reach the count. From about 116
// levels the posterior's covariance blocks exceed what the points justify.
inline Bytes multiFidelityLevels(uint32_t levels) {
  namespace gp = qv::k4core::model::GP;
  const auto ladder = [](int count) {
    gp::MFGPCalculator c;
    c.inputNormalizer.reset(qv::k4core::model::StdDataNormalizer::identity(1));
    gp::MFGPCalculator::LevelData level;
    level.covarianceType = gp::GPCalculator::Wlp;
    level.covarianceParameters.power = 2.0;
    level.covarianceParameters.inputwiseParameters = linalg::Vector(1, 0.0);
    level.covarianceParameters.logCovarianceMagnitude = linalg::Vector(1, 0.0);
    level.covarianceParameters.logNoiseStd = -3.0;
    level.outputNormalizer.reset(qv::k4core::model::StdDataNormalizer::identity(1));
    level.trainPoints = linalg::Matrix(1, 1, 0.5);
    level.trainValues = linalg::Matrix(1, 1, 1.0);
    gp::MFGPCalculator::LevelData top = level;
    level.coarseCoefficient = linalg::Vector(1, 0.9);
    for (int l = 0; l + 1 < count; ++l) c.levels.push_back(level);
    c.levels.push_back(top);
    c.calculatePosteriorParameters();
    return writtenBy([&c](vex::qx::IFile* f) { c.save(f); });
  };
  const Bytes two = ladder(2), three = ladder(3);
  // The records differ first in the level count (its 4 bytes and CRC), then by one level.
  std::size_t at = 0;
  while (two[at] == three[at]) ++at;
  const std::size_t levelSize = three.size() - two.size(), first = at + 6;
  const Bytes count = [levels] {
    const Bytes b = le(levels, 4);
    return cat({b, le(vex::qx::ifile::updateCrc16(b.data(), b.size(), 0xFFFF), 2)});
  }();
  Bytes out(two.begin(), two.begin() + static_cast<std::ptrdiff_t>(at));
  out = cat({out, count});
  for (uint32_t l = 0; l + 1 < levels; ++l) out.insert(out.end(), two.begin() + first, two.begin() + first + levelSize);
  out.insert(out.end(), two.begin() + first + levelSize, two.end());
  return out;
}

// A tensored GP calculator of a factor of n points by one of two, with complete
// parameters. From about 2048 points the factor's decomposition exceeds what the stored
// sample justifies.
inline Bytes tensoredFactor(int64_t n) {
  namespace gp = qv::k4core::model::GP;
  using qv::k4core::model::TA::testing::indices;
  linalg::Matrix points(n, 1), pair(2, 1, 0.0), values(1, 2 * n, 1.0);
  for (int64_t i = 0; i < n; ++i) points(i, 0) = static_cast<double>(i) / static_cast<double>(n);
  pair(1, 0) = 1.0;
  std::unique_ptr<gp::TensoredGPCalculator> c(
      gp::TensoredGPCalculator::create({indices({0}), indices({1})}, {points, pair}, values, 2.0));
  c->parameters.covarianceVariance = linalg::Vector(2, 0.0);
  c->parameters.covarianceMagnitude = linalg::Vector(1, 0.0);
  c->parameters.regularization = linalg::Vector(1, -3.0);
  c->parameters.lowerCovarianceVariance = linalg::Vector(2, 0.01);
  c->parameters.upperCovarianceVariance = linalg::Vector(2, 100.0);
  return writtenBy([&c](vex::qx::IFile* f) { c->save(f); });
}

// A constant function of `columns` outputs over a sample of `rows` one-input points, every
// output column equal to its constant (stored as an empty column). The outputs made from
// them exceed what the record justifies from 2^22 cells and 256 per stored value on.
inline Bytes constantColumns(int64_t rows, int64_t columns) {
  namespace hda = qv::k4core::model::HDA2;
  qv::k4core::model::Sample sample;
  sample.inputs = linalg::Matrix(rows, 1);
  for (int64_t i = 0; i < rows; ++i) sample.inputs(i, 0) = static_cast<double>(i);
  sample.outputs = linalg::Matrix(rows, columns, 1.0);
  const std::unique_ptr<qv::k4core::model::SomeFunction> f(hda::ConstantFunction::create(
      1, linalg::Vector(columns, 1.0), hda::ConstantFunction::Smoothable, linalg::Vector(), sample));
  return writtenBy([&f](vex::qx::IFile* file) { f->save(file); });
}

// A two-dimensional triangulation of `simplices` regular simplices (the first a boundary
// one) whose transforms are all zero, so that none of their vertices can be recovered,
// and one projection simplex. Listing each of them in every cell of the search grid took
// simplices^2 entries.
inline Bytes unrecoverableSimplices(int64_t simplices) {
  namespace qh = qv::k4core::model::qhull;
  linalg::IndexMatrix vertices(simplices + 1, 3), neighbors(simplices, 3);
  for (int64_t s = 0; s <= simplices; ++s)
    for (int64_t k = 0; k < 3; ++k) vertices(s, k) = (s + k) % (simplices + 2);
  for (int64_t s = 0; s < simplices; ++s)
    for (int64_t k = 0; k < 3; ++k) neighbors(s, k) = -1;
  const qh::Delaunay d(linalg::Vector(2, 0.0), linalg::Vector(2, 1.0), vertices, neighbors, 1,
                       linalg::Matrix(simplices + 1, 6, 0.0));
  return writtenBy([&d](vex::qx::IFile* f) { d.save(f); });
}

// A two-dimensional triangulation of `simplices` copies of the unit square's lower
// triangle (the first a boundary simplex, the others joined in a ring), each reaching
// the whole box. Listing each of them in every cell its extent meets took about
// simplices^2 entries of the search grid.
inline Bytes overlappingSimplices(int64_t simplices) {
  namespace qh = qv::k4core::model::qhull;
  linalg::IndexMatrix vertices(simplices, 3), neighbors(simplices, 3);
  linalg::Matrix transforms(simplices, 6, 0.0);
  for (int64_t s = 0; s < simplices; ++s) {
    // Vertices (1, 0), (0, 1), (0, 0): T is the identity and r the origin.
    for (int64_t k = 0; k < 3; ++k) {
      vertices(s, k) = k;
      neighbors(s, k) = s == 0 ? -1 : 1 + s % (simplices - 1);
    }
    transforms(s, 0) = transforms(s, 3) = 1.0;
  }
  const qh::Delaunay d(linalg::Vector(2, 0.0), linalg::Vector(2, 1.0), vertices, neighbors, 1, transforms);
  return writtenBy([&d](vex::qx::IFile* f) { d.save(f); });
}

// A tensor approximator of a Gaussian-process factor of n points by a mean factor. From
// about 2048 points the factor's Gram matrix exceeds what the training values justify.
inline Bytes gaussianProcessAxis(int64_t n) {
  namespace ta = qv::k4core::model::TA;
  using ta::testing::indices;
  const std::shared_ptr<ta::TensorFactor> mean(ta::MeanTensorFactor::create(1));
  const std::unique_ptr<ta::TensorApproximator> model(ta::TensorApproximator::assemble(
      2, 1, {indices({0}), indices({1})}, {linalg::FNDArray(indices({n, 2}), false, linalg::Matrix(n, 2, 1.0))},
      {{ta::testing::gpFactor(0.0, 1.0, n)}, {mean}}, false, false, {}, linalg::Matrix()));
  return writtenBy([&model](vex::qx::IFile* f) { model->save(f); });
}

// The record of gaussianProcessAxis(3) with its input count set to inputs: its two axes
// claim two inputs, so any other count is refused (at 2^30, before any table of that many
// inputs is made).
inline Bytes tensorModelInputs(uint32_t inputs) {
  Bytes b = gaussianProcessAxis(3);
  // Behind the object header (the length of the signature, the signature, its CRC): the
  // input count and its CRC.
  const std::size_t at = 4 + (b[0] | (b[1] << 8) | (b[2] << 16) | (std::size_t(b[3]) << 24)) + 2;
  const Bytes count = le(inputs, 4);
  std::copy(count.begin(), count.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
  const uint16_t crc = vex::qx::ifile::updateCrc16(count.data(), 4, 0xFFFF);
  b[at + 4] = static_cast<uint8_t>(crc);
  b[at + 5] = static_cast<uint8_t>(crc >> 8);
  return b;
}

// An incomplete tensor approximator of two spline axes of 9 nodes with two holes whose fit
// settings never stop the fit before `iterations` steps. The 49 coefficients need no more
// than 4 * 49 + 1024 of them.
inline Bytes incompleteIterations(uint32_t iterations) {
  namespace ta = qv::k4core::model::TA;
  using ta::testing::indices;
  const std::shared_ptr<ta::TensorFactor> spline = ta::testing::splineFactor(0.0, 1.0, 9);
  linalg::Matrix values(9, 9);
  for (int64_t i = 0; i < 9; ++i)
    for (int64_t j = 0; j < 9; ++j) values(i, j) = std::sin(static_cast<double>(i + 2 * j));
  const std::unique_ptr<ta::TensorApproximator> splines(ta::TensorApproximator::assemble(
      2, 1, {indices({0}), indices({1})}, {linalg::FNDArray(indices({9, 9}), false, values)}, {{spline}, {spline}},
      false, false, {}, linalg::Matrix()));
  ta::IncompleteTensorApproximator model(*splines);
  model.setHolesAndWeights(ta::IncompleteTensorApproximator::HolesList, indices({3, 40}), linalg::IndexVector(),
                           linalg::Vector());
  ta::IncompleteTensorApproximator::Settings s;
  s.gradientConvergenceThreshold = 0.0;
  s.objectiveConvergenceThreshold = -1.0;
  s.relativeImprovementThreshold = 0.0;
  s.gradientMaximumIterations = iterations;
  model.setSettings(s);
  const bool fitted = model.calculateCoefficients();
  (void)fitted;
  // The fit caps the limit it keeps; the record states the limit asked for.
  model.setSettings(s);
  return writtenBy([&model](vex::qx::IFile* f) { model.save(f); });
}

// A forest of `trees` copies of a chain of `depth` branches on input 0, each with a leaf
// on its left. A complete layout of each tree took 2^depth leaves (64 KiB per tree of 12
// levels, 176 bytes per stored byte) where the stored nodes justify 2 * depth + 1.
inline Bytes chainTrees(uint32_t trees, uint32_t depth) {
  namespace gb = qv::k4core::model::GBRT;
  std::vector<gb::RegressionTreeNodeEx> nodes;
  for (uint32_t k = 0; k < depth; ++k) {
    gb::RegressionTreeNodeEx branch{}, leaf{};
    branch.value = static_cast<float>(k + 1) / static_cast<float>(depth + 1);
    branch.nodeIndex = leaf.nodeIndex = -1;
    branch.variable = 1;  // input 0, NaN to the left
    branch.rightLeapDistance = 2;
    branch.cover = static_cast<float>(depth - k + 1);
    leaf.value = static_cast<float>(k);
    leaf.cover = 1;
    nodes.push_back(branch);
    nodes.push_back(leaf);
  }
  gb::RegressionTreeNodeEx last{};
  last.value = -1.0f;
  last.nodeIndex = -1;
  last.cover = 1;
  nodes.push_back(last);
  const auto tree = gb::RegressionTree::initializeMasks(nodes.data(), nodes.data() + nodes.size());
  const std::unique_ptr<gb::BoostedRegression> forest(
      gb::BoostedRegression::create(gb::BoostedRegression::Trees(trees, tree)));
  return writtenBy([&forest](vex::qx::IFile* f) { forest->save(f); });
}

// A classifier of one input and one output whose class labels "7" and "9" are stored for
// the output of the given index (0 is its own; any other lies beyond its outputs, and its
// labels would be written there).
inline Bytes labelledClassifier(uint32_t output) {
  namespace gb = qv::k4core::model::GBRT;
  gb::RegressionTreeNodeEx nodes[3] = {};
  nodes[0].value = 0.5f;
  nodes[0].variable = 1;
  nodes[0].rightLeapDistance = 2;
  nodes[0].cover = 2;
  nodes[1].value = -1;
  nodes[1].cover = nodes[2].cover = 1;
  nodes[2].value = 1;
  for (auto& n : nodes) n.nodeIndex = -1;
  const std::shared_ptr<gb::BoostedRegression> forest(
      gb::BoostedRegression::create({gb::RegressionTree::initializeMasks(nodes, nodes + 3)}));
  const std::unique_ptr<qv::k4core::model::SomeFunction> model(gb::XGBoostFunction::create(
      1, gb::RegressionOutputTransformer::createLogInverse(0.0, 0), {forest}, {{"objective", "binary:logistic"}},
      qv::k4core::model::Sample(), {}, {}, {{0, {"7", "9"}}}));
  Bytes b = writtenBy([&model](vex::qx::IFile* f) { model->save(f); });
  // The record ends in the output index, the label count and the two labels, each a
  // checked value or text (4 bytes and a CRC; 4 bytes, the text and a CRC).
  uint8_t* index = &b[b.size() - 2 * 7 - 6 - 6];
  std::memcpy(index, &output, 4);
  const uint16_t crc = vex::qx::ifile::updateCrc16(index, 4, 0xFFFF);
  index[4] = static_cast<uint8_t>(crc);
  index[5] = static_cast<uint8_t>(crc >> 8);
  return b;
}

// A smoothed spline of one output over n knots with the given smoothing factor, and the
// model of it with cross-validated accuracy estimates (5 points per interval, weight
// 0.3). Its load refits the estimates over min(n - 2, 10) folds, each with a band-width
// search when the smoothing factor is positive: work that n justifies.
struct SmoothedSplineWithEstimates {
  linalg::Vector x, y;
  std::shared_ptr<model::tspline::TSplineFuncSmooth> smooth;
  std::shared_ptr<model::tspline::ConcatenatedFuncSmooth> function;
  std::shared_ptr<model::tspline::TSplineWithAESmooth> model;
};

inline SmoothedSplineWithEstimates smoothedSplineWithEstimates(int64_t n, double smoothingFactor) {
  namespace t = model::tspline;
  SmoothedSplineWithEstimates s{linalg::Vector(n), linalg::Vector(n), nullptr, nullptr, nullptr};
  for (int64_t k = 0; k < n; ++k) {
    s.x[k] = static_cast<double>(k * k) / 4;
    s.y[k] = static_cast<double>((k * 7) % 5);
  }
  s.smooth = std::make_shared<t::TSplineFuncSmooth>(s.x, s.y, linalg::Vector(n, 0.5), linalg::Vector(n, 0.3), 1e-7, 40,
                                                    0.5, 0, 1, 0.2, smoothingFactor);
  s.function =
      std::make_shared<t::ConcatenatedFuncSmooth>(s.x, std::vector<std::shared_ptr<t::TSplineFuncSmooth>>{s.smooth}, 1);
  const linalg::Vector xe = t::extendNodes(s.x);
  auto part = std::make_shared<t::SplineAEFuncSmooth>(&s.function->component(0), xe, t::extendValues(s.y), 0.01, 0, 1,
                                                      5, true, 0.3);
  s.model.reset(t::TSplineWithAESmooth::create(
      s.function,
      std::make_shared<t::ConcatenatedAESmooth>(xe, std::vector<std::shared_ptr<t::SplineAEFuncSmooth>>{part}, 1)));
  return s;
}

// The stored model of smoothedSplineWithEstimates with the smoothing factor 0.5.
inline Bytes smoothedSplineEstimates(int64_t n) {
  const SmoothedSplineWithEstimates s = smoothedSplineWithEstimates(n, 0.5);
  return writtenBy([&s](vex::qx::IFile* f) { s.model->save(f); });
}

}  // namespace testing
}  // namespace storage
}  // namespace qx
}  // namespace k4core
}  // namespace qv
