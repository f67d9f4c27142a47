// Stored records of the HDA model classes: the current record of every class byte for
// byte against one assembled from the storage primitives, round trips that reproduce the
// bytes and the values, hand-made older records, the smoothing and elastic-net records of
// every version, and the refusal of damaged, inconsistent and hostile records.

#include "core/IFile.h"
#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "linalg/MatrixStorage.h"
#include "linalg/SparseMatrix.h"
#include "tarn/common/blackbox/NaNErrorPredictor.h"
#include "tarn/hda/ApproximatorWithErrorPrediction.h"
#include "tarn/hda/HdaTestSupport.h"
#include "tarn/hda/WeightedAccumulator.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {
namespace {

using namespace testing;
namespace ex = ::qv::toolbox::exception;
namespace io = ::vex::qx::ifile;
namespace sig = ::qv::k4core::model::signatures;
using linalg::SparseMatrix;
using model::testing::Bytes;
using model::testing::bytesOf;
using vex::qx::IFile;

// The byte image of a record, kept in memory so that two models can be compared by comparing their
// records.
Bytes saved(const SomeFunction& f) {
  return bytesOf([&](IFile* out) { f.save(out); });
}

// Besides loading, checks that the reader stopped exactly at the end, so a field left unread is
// noticed even when the model looks right. The check is not fatal and the function is still
// returned; the caller owns it.
std::unique_ptr<SomeFunction> load(const Bytes& b) {
  auto r = model::testing::reader(b);
  std::unique_ptr<SomeFunction> f(SomeFunction::load(r.get()));
  EXPECT_EQ(b.size(), model::testing::position(r.get())) << "the record was not read to its end";
  return f;
}

// One-element blocks of the record format. Such a block is the value followed by two more bytes,
// so u32 takes 6 bytes and the other two take 10; the sizes expected in the elastic-net test rest
// on this.
void u32(IFile* f, uint32_t v) { io::raw_save<uint32_t>(f, 1, &v); }
void f64(IFile* f, double v) { io::raw_save<double>(f, 1, &v); }
void i64(IFile* f, int64_t v) { io::raw_save<int64_t>(f, 1, &v); }

// The values at a few points agree bit for bit.
void expectSameValues(const SomeFunction& a, const SomeFunction& b, const Values& x) {
  // Must stop the helper here: fb gets its length from a, and a model b with more outputs would
  // write past its end.
  ASSERT_EQ(a.sizeF(), b.sizeF());
  Values fa(static_cast<std::size_t>(a.sizeF())), fb(fa.size());
  for (double shift : {0.0, 0.25, -0.5}) {
    Values y = x;
    // The middle one of three coordinates stays put, because in the design matrix record that
    // input is categorical with the levels 1, 2 and 3, and a shift by 0.25 would leave them. The
    // exception goes by the point's length alone, so it also applies to other models of three
    // inputs.
    for (std::size_t j = 0; j < y.size(); ++j)
      if (j != 1 || y.size() != 3) y[j] += shift;
    // A null gradient pointer asks for the values alone; its leading dimension 0 is then of no
    // account.
    a.calc(y.data(), 1, fa.data(), 1, nullptr, 0, GradientFMajor);
    b.calc(y.data(), 1, fb.data(), 1, nullptr, 0, GradientFMajor);
    for (std::size_t i = 0; i < fa.size(); ++i) EXPECT_TRUE(close(fa[i], fb[i], 0.0)) << i;
  }
}

// A smoothing record of the layer over two linear functions with the bias (q = 3) and two
// outputs, in mode 0, with an elastic-net record when asked.
HDAStaticSmoothingParameters smoothingRecord(bool withNet) {
  HDAStaticSmoothingParameters r;
  // The size 3 is two regressors plus the bias. The matrix must be symmetric, as the newer records
  // keep just its lower triangle.
  r.penalizedCovariance = mat({{4, 1, 0.5}, {1, 3, 0.25}, {0.5, 0.25, 2}});
  // One row per coefficient (3) and one column per output (2).
  r.crossCovariance = mat({{1, 2}, {0.5, -1}, {0.25, 3}});
  SparseMatrix s(3, 3, SparseMatrix::CompressedRows);
  s.init(mat({{2, 0, 0}, {0, 1, 0}, {0, 0, 0}}));
  // One curvature matrix per output. The second has no entries, so the storage of an empty sparse
  // matrix is covered as well.
  r.smoothingMatrices = {s, SparseMatrix(3, 3, SparseMatrix::CompressedRows)};
  r.zeroSmoothingRegularization = 1e-4;
  // One level per output. They differ on purpose of the newer layouts; version 1 can hold a single
  // level, and its test has to replace this vector.
  r.outputwiseSmoothingRegularization = vec({0.5, 0.0});
  r.mode = HDAStaticSmoothingParameters::ExtendedCholesky;
  if (withNet) {
    auto net = std::make_shared<ElasticNetCV::ElasticNetParameters>();
    // Only the norms are filled among the three vectors below, which leaves the two mean vectors
    // empty and tests that empty vectors survive storage.
    net->penalties = {{0.1, 0.2}, {0.3, 0.4}};
    net->seeds = {7};
    net->tolerance = 1e-6;
    net->maxIterations = 500;
    net->outputNorms = vec({1.5, 2.5});
    r.elasticNetParameters = net;
  }
  return r;
}

// The stored smoothing record of the given version, from the primitives.
void writeSmoothing(IFile* f, const HDAStaticSmoothingParameters& r, uint32_t version) {
  u32(f, version);
  const uint32_t count = static_cast<uint32_t>(r.smoothingMatrices.size());
  u32(f, count);
  // With no matrices, the covariances and regularization levels are left out too, while the mode
  // and the elastic-net part still follow in the versions that have them. An empty version 4
  // record is therefore the numbers 4, 0, 0, 1, 0.
  if (count > 0) {
    // From version 3 on the symmetric matrix is stored as its lower triangle; versions 1 and 2
    // store it in full.
    if (version >= 3)
      linalg::saveTriMatrix(f, linalg::CblasLower, r.penalizedCovariance);
    else
      linalg::saveMatrix(f, r.penalizedCovariance);
    linalg::saveMatrix(f, r.crossCovariance);
    for (const SparseMatrix& s : r.smoothingMatrices) {
      // The curvature matrices change layout with the version: dense in 1 and 2, sparse lower
      // triangles in 3, full sparse matrices in 4. A version 3 record with matrices cannot come
      // from this helper and fails the test; the tests assemble such records by hand with
      // sparseLowerTriangle.
      if (version == 4)
        linalg::saveSparseMatrix(f, s);
      else if (version == 3)
        ADD_FAILURE() << "no writer of the sparse triangles";
      else
        linalg::saveMatrix(f, s.dense());
    }
    f64(f, r.zeroSmoothingRegularization);
    // Version 1 has one level for all outputs, so just the first entry is written. Levels 0.5 and
    // 0 would come back as 0.5 and 0.5.
    if (version == 1)
      f64(f, r.outputwiseSmoothingRegularization[0]);
    else
      linalg::saveVector(f, r.outputwiseSmoothingRegularization);
  }
  // Versions 1 and 2 end before this field and carry no mode.
  if (version >= 3) i64(f, r.mode);
  if (version == 4) {
    const auto* p = r.elasticNetParameters.get();
    // The elastic-net part has a version number of its own, 1, independent of the version of the
    // record around it.
    u32(f, 1);
    // A count of 0 stands both for a missing net and for one without penalties, and ends the part:
    // none of the fields below is written then.
    u32(f, p ? static_cast<uint32_t>(p->penalties.size()) : 0);
    if (p && !p->penalties.empty()) {
      std::vector<double> pairs;
      // The pairs are flattened in order: (0.1, 0.2) and (0.3, 0.4) become the one block 0.1, 0.2,
      // 0.3, 0.4, whose length is twice the count stored before it.
      for (const auto& pair : p->penalties) {
        pairs.push_back(pair.first);
        pairs.push_back(pair.second);
      }
      io::raw_save<double>(f, static_cast<int32_t>(pairs.size()), pairs.data());
      u32(f, static_cast<uint32_t>(p->seeds.size()));
      // Without seeds the count 0 stands alone and no block follows it. The vectors further down
      // are written even when empty.
      if (!p->seeds.empty()) io::raw_save<uint32_t>(f, static_cast<int32_t>(p->seeds.size()), p->seeds.data());
      f64(f, p->tolerance);
      u32(f, p->maxIterations);
      linalg::saveVector(f, p->outputMeans);
      linalg::saveVector(f, p->inputMeans);
      linalg::saveVector(f, p->outputNorms);
    }
  }
}

std::shared_ptr<SomeFunction> linearTwo() { return std::make_shared<LinearFunctionsCollection>(2, indices({0, 1})); }

// Two regressors, two outputs and a bias: the sizes that smoothingRecord is made for.
std::shared_ptr<SomeFunction> smoothedLayer(bool withNet) {
  return std::shared_ptr<SomeFunction>(
      BasicApproximator::create(linearTwo(), mat({{1, 2}, {3, 4}}), vec({0.5, -0.5}), smoothingRecord(withNet)));
}

// A model together with an independent description of its record. The layout must not call the
// save of the model itself, or the comparison would prove nothing; it may call save on nested
// parts, which have records of their own.
struct Record {
  const char* name;
  std::shared_ptr<SomeFunction> model;
  std::function<void(IFile*)> layout;
  // The first point at which the model and its loaded copy are compared; expectSameValues derives
  // two more from it.
  Values point;
};

// The layouts capture shared pointers by value, since they run after this function has returned
// and its locals are gone.
std::vector<Record> currentRecords() {
  const RegressorCase s = sigmoidCase(), l = linearCase(), r = rbfCase(), d = designCase();
  // The casts to the concrete classes give access to the weights, centres and terms that the
  // layouts write.
  const auto sigmoids = std::dynamic_pointer_cast<BasicSigmoidsCollection>(s.function);
  const auto kernels = std::dynamic_pointer_cast<RBFCollection>(r.function);
  const auto design = std::dynamic_pointer_cast<DesignMatrix>(d.function);
  const auto layer = smoothedLayer(true);
  const auto basic = std::dynamic_pointer_cast<BasicApproximator>(layer);
  const auto plainLayer =
      std::shared_ptr<SomeFunction>(BasicApproximator::create(s.function, mat({{1, 2, 3}}), vec({4}), {}));
  const std::shared_ptr<SomeErrorPredictor> nan(model::details::NaNErrorPredictor::create(2, 1, "nan", "none", 1));
  // The same predictor object is listed twice. The record has no notion of sharing, so the layout
  // below writes it in full both times.
  const auto estimated = std::shared_ptr<SomeFunction>(ApproximatorWithErrorPrediction::create(plainLayer, {nan, nan}));
  // The weights 1 and 3 are given unscaled; the record holds them divided by their sum 4.
  const auto sum =
      std::shared_ptr<SomeFunction>(WeightedAccumulator::create({plainLayer, estimated}, vec({1, 3}), false));
  return {
      {"sigmoids", s.function,
       [sigmoids](IFile* f) {
         // A record opens with the signature of its class and layout, from which the loader tells
         // what follows.
         io::save(f, sig::HDA2_BasicSigmoidsCollection_V1);
         linalg::saveMatrix(f, sigmoids->weights());
         linalg::saveVector(f, sigmoids->biases());
       },
       s.point},
      {"linear functions", l.function,
       [](IFile* f) {
         io::save(f, sig::HDA2_LinearFunctionsCollection_V1);
         // The input count comes first, then the number of indices. Both are 3 here, so this
         // record alone would not reveal a swap; the refused linear records further down use
         // different numbers.
         u32(f, 3);
         u32(f, 3);
         const uint32_t idx[3] = {2, 0, 2};
         io::raw_save<uint32_t>(f, 3, idx);
       },
       l.point},
      {"kernels", r.function,
       [kernels](IFile* f) {
         io::save(f, sig::HDA2_RBFCollection_V1);
         linalg::saveMatrix(f, kernels->centres());
         linalg::saveVector(f, kernels->widths());
       },
       r.point},
      {"design matrix", d.function,
       [design](IFile* f) {
         io::save(f, sig::HDA2_DesignMatrix_V1);
         linalg::saveMatrix(f, design->terms());
         // The number of level vectors, one per input. An empty vector marks a continuous input,
         // so only the middle input is categorical.
         u32(f, 3);
         linalg::saveVector(f, linalg::Vector());
         linalg::saveVector(f, vec({1, 2, 3}));
         linalg::saveVector(f, linalg::Vector());
       },
       d.point},
      {"smoothed layer",
       layer,
       [basic](IFile* f) {
         io::save(f, sig::HDA2_BasicApproximator_V2);
         linalg::saveMatrix(f, basic->weights());
         linalg::saveVector(f, basic->bias());
         // The regressors are a complete record inside this one, with their own signature; the
         // smoothing record comes after them.
         basic->regressors()->save(f);
         writeSmoothing(f, basic->smoothing(), 4);
       },
       {0.3, -0.2}},
      {"layer with error predictors", estimated,
       [plainLayer, nan](IFile* f) {
         io::save(f, sig::HDA2_ApproximatorWithErrorPrediction_V1);
         plainLayer->save(f);
         u32(f, 2);
         // The predictor interface is cast to the savable one at run time. The cast is to a
         // reference, so a predictor that cannot be saved throws here instead of giving a null
         // pointer.
         dynamic_cast<const SavableObject&>(*nan).save(f);
         dynamic_cast<const SavableObject&>(*nan).save(f);
       },
       s.point},
      {"weighted sum", sum,
       [plainLayer, estimated](IFile* f) {
         io::save(f, sig::HDA2_WeightedAccumulator_V1);
         u32(f, 2);
         // Each term is its scaled weight followed by its full record: 1 / 4 here and 3 / 4 for
         // the second.
         f64(f, 0.25);
         plainLayer->save(f);
         f64(f, 0.75);
         estimated->save(f);
       },
       s.point},
  };
}

TEST(HdaStorage, CurrentRecordsAreTheDocumentedLayouts) {
  for (const Record& r : currentRecords()) {
    SCOPED_TRACE(r.name);
    const Bytes b = saved(*r.model);
    EXPECT_EQ(bytesOf(r.layout), b);
    // Loaded back: the same bytes and the same values, bit for bit.
    const auto back = load(b);
    // Saving the loaded model again catches fields that are read but not kept, which a comparison
    // of values could miss.
    EXPECT_EQ(b, saved(*back));
    expectSameValues(*r.model, *back, r.point);
  }
}

TEST(HdaStorage, LoadedModelsKeepTheirStacks) {
  const auto layer = load(saved(*smoothedLayer(false)));
  // What a model can do is asked by a cast to an interface, and the loader has to rebuild the
  // object with the interfaces that fit its content. A layer with smoothing matrices is
  // smoothable; the one without, in the next test, is not.
  EXPECT_TRUE(dynamic_cast<const StaticallySmoothableFunction*>(layer.get()));
  const auto& basic = dynamic_cast<const BasicApproximator&>(*layer);
  EXPECT_EQ(0.5, basic.smoothing().outputwiseSmoothingRegularization[0]);
  // The stored count 0 of the elastic-net part comes back as a null pointer, not as an empty
  // object.
  EXPECT_EQ(nullptr, basic.smoothing().elasticNetParameters);
  EXPECT_EQ(2u, basic.smoothing().smoothingMatrices.size());
  const auto net = load(saved(*smoothedLayer(true)));
  const auto* p = dynamic_cast<const BasicApproximator&>(*net).smoothing().elasticNetParameters.get();
  ASSERT_TRUE(p);
  // The second number of the second pair (0.3, 0.4), so a wrong order in flattening or reading the
  // pairs shows here.
  EXPECT_EQ(0.4, p->penalties[1].second);
  EXPECT_EQ(std::vector<uint32_t>({7}), p->seeds);
  EXPECT_EQ(500u, p->maxIterations);

  const std::shared_ptr<SomeErrorPredictor> nan(model::details::NaNErrorPredictor::create(2, 3, "nan", "none", 1));
  const std::shared_ptr<SomeFunction> withErrors(
      ApproximatorWithErrorPrediction::create(std::shared_ptr<SomeFunction>(sigmoidCase().function->clone()), {nan}));
  const std::unique_ptr<SomeFunction> sum(WeightedAccumulator::create({withErrors, withErrors}, vec({1, 1}), false));
  const auto back = load(saved(*sum));
  // The loaded sum offers error prediction and tunable parameters but not dissolving. A loader
  // that returned one fixed type for sums would fail one of the three checks.
  EXPECT_TRUE(dynamic_cast<const SomeFunctionWithErrorPrediction*>(back.get()));
  EXPECT_TRUE(dynamic_cast<const SomeFunctionTunableParameters*>(back.get()));
  EXPECT_FALSE(dynamic_cast<const DissolvableFunction*>(back.get()));
}

TEST(HdaStorage, OlderRecordsLoad) {
  const RegressorCase s = sigmoidCase(), r = rbfCase();
  const auto& sigmoids = dynamic_cast<const BasicSigmoidsCollection&>(*s.function);
  const auto& kernels = dynamic_cast<const RBFCollection&>(*r.function);
  const Bytes current = saved(*s.function);
  // Both older sigmoid layouts carry data after the biases that the current record has no place
  // for. The loader must read past it, and the model saved again must equal the current record.
  for (const char* older :
       {sig::HDA2_BasicSigmoidsCollection_DeprecatedV1, sig::HDA2_BasicSigmoidsCollection_DeprecatedV2}) {
    const auto back = load(bytesOf([&](IFile* f) {
      io::save(f, older);
      linalg::saveMatrix(f, sigmoids.weights());
      linalg::saveVector(f, sigmoids.biases());
      linalg::saveVector(f, vec({9, 9}));
      // This compares pointers, not text. It works because the loop runs over the very constants
      // named here.
      if (older == sig::HDA2_BasicSigmoidsCollection_DeprecatedV2) f64(f, 1.5);
    }));
    EXPECT_EQ(current, saved(*back));
  }
  const auto kernelsBack = load(bytesOf([&](IFile* f) {
    io::save(f, sig::HDA2_RBFCollection_DeprecatedV1);
    linalg::saveMatrix(f, kernels.centres());
    linalg::saveVector(f, kernels.widths());
    // The vector and the number after the widths are dropped on loading in the same way.
    linalg::saveVector(f, vec({1}));
    f64(f, 2.0);
  }));
  EXPECT_EQ(saved(*r.function), saved(*kernelsBack));

  // The first layout of the basic approximator: no smoothing record; saved again in the
  // current one with an empty record.
  const auto plain =
      std::shared_ptr<SomeFunction>(BasicApproximator::create(s.function, mat({{1, 2, 3}}), vec({4}), {}));
  const auto first = load(bytesOf([&](IFile* f) {
    io::save(f, sig::HDA2_BasicApproximator_V1);
    linalg::saveMatrix(f, mat({{1, 2, 3}}));
    linalg::saveVector(f, vec({4}));
    s.function->save(f);
  }));
  // Without a smoothing record the layer must not claim to be smoothable.
  EXPECT_FALSE(dynamic_cast<const StaticallySmoothableFunction*>(first.get()));
  EXPECT_EQ(saved(*plain), saved(*first));
  const Bytes again = saved(*first);
  // The empty record: version 4, no matrices, mode 0 and the empty elastic-net record.
  const Bytes tail = bytesOf([](IFile* f) {
    u32(f, 4);
    u32(f, 0);
    i64(f, 0);
    u32(f, 1);
    u32(f, 0);
  });
  // The record is compared from its end: the regressors' record stands before the smoothing
  // record, so the five numbers of the tail are the last bytes.
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), again.end() - static_cast<std::ptrdiff_t>(tail.size())));

  // The older signature of the approximator with error predictors.
  const std::shared_ptr<SomeErrorPredictor> nan(model::details::NaNErrorPredictor::create(2, 1, "nan", "none", 0));
  const std::unique_ptr<SomeFunction> estimated(ApproximatorWithErrorPrediction::create(plain, {nan}));
  // The older layout differs in its signature only, so the older record is made by overwriting the
  // head of a current one.
  Bytes older = saved(*estimated);
  const Bytes current2 = older;
  const std::string from = sig::HDA2_ApproximatorWithErrorPrediction_V1,
                    to = sig::HDA2_ApproximatorWithErrorPrediction_V1Older;
  const Bytes olderHeader = bytesOf([&](IFile* f) { io::save(f, to); });
  // The two signatures must be equally long. Otherwise the copy below would cover part of the next
  // field or leave a rest of the old header, and the record would be damaged instead of older.
  ASSERT_EQ(from.size(), to.size());
  // Copies the whole stored signature block, not just its characters, so whatever the primitive
  // writes around the text fits the new text.
  std::copy(olderHeader.begin(), olderHeader.end(), older.begin());
  EXPECT_EQ(current2, saved(*load(older)));
}

// The header of a lower triangle of rows x cols, with its CRC.
void lowerTriangleHeader(IFile* f, uint32_t rows, uint32_t cols) {
  const uint32_t head[3] = {rows, cols, linalg::CblasLower};
  // The three numbers are laid out by hand as 12 bytes, lowest byte first: 3 becomes 03 00 00 00.
  // The check value is computed over exactly these bytes and follows them.
  Bytes h;
  for (uint32_t v : head)
    for (int k = 0; k < 4; ++k) h.push_back(static_cast<uint8_t>(v >> (8 * k)));
  const uint16_t crc = io::updateCrc16(h.data(), h.size(), 0xFFFF);
  f->write(h.data(), 1, 12);
  f->write(&crc, 2, 1);
}

// A dense lower triangle of rows x cols whose stored rows hold ones (the writer keeps to
// triangles no taller than wide).
void denseLowerTriangle(IFile* f, uint32_t rows, uint32_t cols) {
  lowerTriangleHeader(f, rows, cols);
  // For a tall shape the smaller dimension counts: 40 x 2 gives m = 2 and 2 * 3 / 2 = 3 stored
  // ones, although the header says 40 rows.
  const uint32_t m = std::min(rows, cols);
  const std::vector<double> ones(static_cast<std::size_t>(m) * (m + 1) / 2, 1.0);
  f->write(ones.data(), 8, static_cast<int32_t>(ones.size()));
  // The values get a correct check value of their own, so that a refusal comes from the shape and
  // not from a failed checksum.
  const uint16_t crc = io::updateCrc16(ones.data(), ones.size() * 8, 0xFFFF);
  f->write(&crc, 2, 1);
}

// A sparse lower triangle of rows x cols: header, the row starts of the stored entries,
// their columns and values.
void sparseLowerTriangle(IFile* f, uint32_t rows, uint32_t cols, const linalg::IndexVector& starts,
                         const linalg::IndexVector& columns, const Vector& values) {
  // starts has rows + 1 entries, and row i owns the entries from starts[i] up to but not including
  // starts[i + 1]. With starts 0, 0, 1, 2 and columns 0, 2 row 0 is empty, row 1 has column 0 and
  // row 2 has column 2.
  lowerTriangleHeader(f, rows, cols);
  linalg::saveIndexVector(f, starts);
  linalg::saveIndexVector(f, columns);
  linalg::saveVector(f, values);
}

TEST(HdaStorage, SmoothingRecordsOfEveryVersion) {
  const auto read = [](const Bytes& b) {
    auto r = model::testing::reader(b);
    return HDAStaticSmoothingParameters::load(r.get());
  };
  const HDAStaticSmoothingParameters r = smoothingRecord(false);
  // Version 3 is not in this loop because writeSmoothing cannot write its curvature matrices; it
  // is assembled separately below.
  for (const uint32_t version : {1u, 2u, 4u}) {
    SCOPED_TRACE(version);
    HDAStaticSmoothingParameters given = r;
    // The single level of version 1 is expected back for both outputs, so the given record needs
    // two equal ones.
    if (version == 1) given.outputwiseSmoothingRegularization = vec({0.5, 0.5});
    const HDAStaticSmoothingParameters back = read(bytesOf([&](IFile* f) { writeSmoothing(f, given, version); }));
    EXPECT_EQ(model::testing::values(given.outputwiseSmoothingRegularization),
              model::testing::values(back.outputwiseSmoothingRegularization));
    EXPECT_EQ(r.penalizedCovariance(2, 0), back.penalizedCovariance(2, 0));
    // The entry above the diagonal is not in a version 4 record; it is right only if the reader
    // mirrors the lower triangle. In versions 1 and 2 it is read directly.
    EXPECT_EQ(r.penalizedCovariance(0, 2), back.penalizedCovariance(0, 2));
    EXPECT_EQ(r.crossCovariance(2, 1), back.crossCovariance(2, 1));
    ASSERT_EQ(2u, back.smoothingMatrices.size());
    EXPECT_EQ(2.0, back.smoothingMatrices[0].dense()(0, 0));
    EXPECT_EQ(0, back.smoothingMatrices[1].nnz());
    EXPECT_EQ(1e-4, back.zeroSmoothingRegularization);
    EXPECT_NO_THROW(back.validate(2, 2, 2));
  }
  // Version 3: the curvature matrices as sparse lower triangles, mirrored.
  const Bytes v3 = bytesOf([&](IFile* f) {
    u32(f, 3);
    u32(f, 1);
    linalg::saveTriMatrix(f, linalg::CblasLower, r.penalizedCovariance);
    linalg::saveMatrix(f, r.crossCovariance);
    // 3 x 3 lower triangle with the entries (1, 0) = 5 and (2, 2) = 1.
    sparseLowerTriangle(f, 3, 3, indices({0, 0, 1, 2}), indices({0, 2}), vec({5, 1}));
    f64(f, 0.0);
    linalg::saveVector(f, vec({0, 0}));
    i64(f, 1);
  });
  const HDAStaticSmoothingParameters back = read(v3);
  ASSERT_EQ(1u, back.smoothingMatrices.size());
  const Matrix S = back.smoothingMatrices[0].dense();
  EXPECT_EQ(5.0, S(1, 0));
  // Only (1, 0) was stored; its mirror image has to appear, while the diagonal entry (2, 2) must
  // stay 1 and not be doubled.
  EXPECT_EQ(5.0, S(0, 1));
  EXPECT_EQ(1.0, S(2, 2));
  EXPECT_EQ(1, back.mode);
  // Versions other than 1 to 4.
  for (const uint32_t version : {0u, 5u}) {
    // The record ends right after the version number, so the version has to be refused before any
    // further field is read, or the message would be about the end of the stream.
    const Bytes b = bytesOf([&](IFile* f) { u32(f, version); });
    EXPECT_EQ("HDAStaticSmoothingParameters load error: invalid version number: " + std::to_string(version),
              messageOf([&] { read(b); }));
    EXPECT_THROW(read(b), ex::IOStreamReadError);
  }
}

// The symmetric matrices stored as lower triangles are mirrored on reading: a stored
// triangle that is not square is damaged data, refused before any mirror runs past it.
TEST(HdaStorage, StoredTrianglesThatAreNotSquareAreRefused) {
  // The cases are wrong in one shape only; everything else in the records is kept consistent, so
  // that the refusal can be put down to that triangle.
  struct Case {
    const char* name;
    uint32_t version;
    uint32_t rows, cols;   // of the stored penalized covariance
    bool sparseCurvature;  // version 3: a 3 x 1 curvature triangle after a square penalized one
  };
  const Case cases[] = {
      {"tall penalized covariance, version 4", 4, 40, 2, false},
      {"tall penalized covariance, version 3", 3, 3, 1, false},
      {"wide penalized covariance", 4, 1, 3, false},
      {"tall curvature triangle", 3, 1, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes b = bytesOf([&](IFile* f) {
      u32(f, c.version);
      u32(f, 1);
      denseLowerTriangle(f, c.rows, c.cols);
      // One row per row of the penalized covariance and a single output, to go with the one
      // curvature matrix announced above.
      linalg::saveMatrix(f, Matrix(c.rows, 1, 0.5));
      // In the curvature case the penalized triangle is 1 x 1 and valid. The 3 x 1 curvature
      // triangle holds one entry, 5 at (0, 0), so its entries are within bounds and just its shape
      // is wrong.
      if (c.sparseCurvature)
        sparseLowerTriangle(f, 3, 1, indices({0, 1, 1, 1}), indices({0}), vec({5}));
      else if (c.version == 3)
        sparseLowerTriangle(f, 1, 1, indices({0, 1}), indices({0}), vec({5}));
      else
        linalg::saveSparseMatrix(f, SparseMatrix(0, 0, SparseMatrix::CompressedRows));
      // The rest of the record as written: the regularization levels, the mode and an
      // empty elastic-net record.
      f64(f, 0.0);
      linalg::saveVector(f, vec({0}));
      i64(f, 1);
      // The elastic-net part exists in version 4 alone; written after a version 3 record it would
      // be surplus bytes.
      if (c.version == 4) {
        u32(f, 1);
        u32(f, 0);
      }
    });
    auto r = model::testing::reader(b);
    EXPECT_THROW(HDAStaticSmoothingParameters::load(r.get()), ex::IOStreamReadError);
  }
}

TEST(HdaStorage, ElasticNetRecords) {
  const auto saveNet = [](const ElasticNetCV::ElasticNetParameters* p) {
    return bytesOf([&](IFile* f) { ElasticNetCV::ElasticNetParameters::save(f, p); });
  };
  // Two numbers of 6 bytes: the version and the count 0.
  EXPECT_EQ(12u, saveNet(nullptr).size());
  ElasticNetCV::ElasticNetParameters none;
  // Parameters without penalties are stored like a null pointer. Their other fields are not kept,
  // and loading gives null.
  EXPECT_EQ(saveNet(nullptr), saveNet(&none));
  {
    const Bytes b = saveNet(nullptr);
    auto r = model::testing::reader(b);
    EXPECT_EQ(nullptr, ElasticNetCV::ElasticNetParameters::load(r.get()));
    EXPECT_EQ(12u, model::testing::position(r.get()));
  }
  // Three outputs, five regressors, no seeds: 6 + 6 + 50 + 6 + 10 + 6 + 30 + 46 + 30 bytes.
  ElasticNetCV::ElasticNetParameters p;
  // Three pairs are six doubles, 48 bytes plus 2, hence the 50 in the sum above. A vector has a
  // 4-byte length in front: 4 + 24 + 2 = 30 for three entries and 4 + 40 + 2 = 46 for five.
  p.penalties = {{1, 2}, {3, 4}, {5, 6}};
  p.tolerance = 1e-4;
  p.maxIterations = 100;
  p.outputMeans = vec({1, 2, 3});
  p.inputMeans = vec({1, 2, 3, 4, 5});
  p.outputNorms = vec({7, 8, 9});
  const Bytes b = saveNet(&p);
  EXPECT_EQ(190u, b.size());
  auto r = model::testing::reader(b);
  const std::unique_ptr<ElasticNetCV::ElasticNetParameters> back(ElasticNetCV::ElasticNetParameters::load(r.get()));
  EXPECT_EQ(p.penalties, back->penalties);
  EXPECT_TRUE(back->seeds.empty());
  EXPECT_EQ(5, back->inputMeans.size);
  EXPECT_EQ(b, saveNet(back.get()));
  Bytes wrong = b;
  const Bytes two = bytesOf([](IFile* f) { u32(f, 2); });
  // The whole 6-byte block is replaced, including the two bytes after the number, so the version
  // itself is refused and not a damaged block.
  std::copy(two.begin(), two.end(), wrong.begin());
  auto w = model::testing::reader(wrong);
  EXPECT_EQ("ElasticNetParameters load error: invalid version number: 2",
            messageOf([&] { ElasticNetCV::ElasticNetParameters::load(w.get()); }));
}

TEST(HdaStorage, InconsistentRecordsAreRefusedWithTheStreamReadError) {
  const RegressorCase s = sigmoidCase();
  struct Case {
    const char* name;
    std::function<void(IFile*)> write;
  };
  const std::vector<Case> cases = {
      {"linear index not below the input count",
       [](IFile* f) {
         io::save(f, sig::HDA2_LinearFunctionsCollection_V1);
         u32(f, 2);
         u32(f, 1);
         // With two inputs the valid indices are 0 and 1; 2 is the first one outside.
         u32(f, 2);
       }},
      {"linear count larger than the stream",
       [](IFile* f) {
         io::save(f, sig::HDA2_LinearFunctionsCollection_V1);
         u32(f, 2);
         // 2^30 indices of four bytes are 2^32 bytes, which wraps to 0 in 32-bit arithmetic. The
         // stream ends here, so the count has to be refused as unreadable and not lead to a huge
         // allocation.
         u32(f, 0x40000000);
       }},
      {"sigmoid biases of another count",
       [](IFile* f) {
         io::save(f, sig::HDA2_BasicSigmoidsCollection_V1);
         linalg::saveMatrix(f, mat({{1, 2}}));
         // One row of weights is one sigmoid, which needs one bias, not two.
         linalg::saveVector(f, vec({1, 2}));
       }},
      {"kernel widths of another count",
       [](IFile* f) {
         io::save(f, sig::HDA2_RBFCollection_V1);
         linalg::saveMatrix(f, mat({{1, 2}}));
         linalg::saveVector(f, linalg::Vector());
       }},
      {"fewer level vectors than inputs",
       [](IFile* f) {
         io::save(f, sig::HDA2_DesignMatrix_V1);
         linalg::saveMatrix(f, mat({{1}, {0}}));
         // Two rows are two inputs, but a single level vector follows.
         u32(f, 1);
         linalg::saveVector(f, linalg::Vector());
       }},
      {"levels out of order",
       [](IFile* f) {
         io::save(f, sig::HDA2_DesignMatrix_V1);
         linalg::saveMatrix(f, mat({{1}}));
         u32(f, 1);
         // Stored levels must be strictly ascending; this case breaks the order and the next one
         // the strictness.
         linalg::saveVector(f, vec({2, 1}));
       }},
      {"repeated level",
       [](IFile* f) {
         io::save(f, sig::HDA2_DesignMatrix_V1);
         linalg::saveMatrix(f, mat({{1}}));
         u32(f, 1);
         linalg::saveVector(f, vec({1, 1}));
       }},
      {"weights of another regressor count",
       [&](IFile* f) {
         io::save(f, sig::HDA2_BasicApproximator_V1);
         // Two weight columns against the three outputs of the sigmoids.
         linalg::saveMatrix(f, mat({{1, 2}}));
         linalg::saveVector(f, vec({4}));
         s.function->save(f);
       }},
      {"bias of another output count",
       [&](IFile* f) {
         io::save(f, sig::HDA2_BasicApproximator_V1);
         linalg::saveMatrix(f, mat({{1, 2, 3}}));
         linalg::saveVector(f, vec({4, 5}));
         s.function->save(f);
       }},
      {"smoothing record of another output count",
       [&](IFile* f) {
         io::save(f, sig::HDA2_BasicApproximator_V2);
         // This layer is valid by itself, with one output over two regressors; the smoothing
         // record after it is made for two outputs.
         linalg::saveMatrix(f, mat({{1, 2}}));
         linalg::saveVector(f, vec({4}));
         linearTwo()->save(f);
         writeSmoothing(f, smoothingRecord(false), 4);
       }},
      {"sum of no terms",
       [](IFile* f) {
         io::save(f, sig::HDA2_WeightedAccumulator_V1);
         u32(f, 0);
       }},
      {"sum of more terms than the stream holds",
       [](IFile* f) {
         io::save(f, sig::HDA2_WeightedAccumulator_V1);
         // The largest 32-bit count with nothing behind it: the expected error is the stream read
         // error, not a failed allocation.
         u32(f, 0xFFFFFFFF);
       }},
      {"sum of unconformed terms",
       [&](IFile* f) {
         io::save(f, sig::HDA2_WeightedAccumulator_V1);
         u32(f, 2);
         f64(f, 0.5);
         // Both terms are valid records, but the sigmoids have three outputs and the linear
         // functions two, so they cannot be added.
         s.function->save(f);
         f64(f, 0.5);
         linearTwo()->save(f);
       }},
      {"predictor of another input count",
       [&](IFile* f) {
         io::save(f, sig::HDA2_ApproximatorWithErrorPrediction_V1);
         s.function->save(f);
         u32(f, 1);
         // The predictor takes three inputs and the function two; the output counts agree. The
         // temporary owner lives until the end of the statement, so the predictor is still there
         // while it is saved.
         dynamic_cast<const SavableObject&>(
             *std::unique_ptr<SomeErrorPredictor>(model::details::NaNErrorPredictor::create(3, 3, "n", "d", 1)))
             .save(f);
       }},
      {"more predictors than the stream holds",
       [&](IFile* f) {
         io::save(f, sig::HDA2_ApproximatorWithErrorPrediction_V1);
         s.function->save(f);
         u32(f, 0xFFFFFFFF);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes b = bytesOf(c.write);
    auto r = model::testing::reader(b);
    // The unique pointer takes the result, so a record that is wrongly accepted fails the test
    // without leaking the model.
    EXPECT_THROW(std::unique_ptr<SomeFunction>(SomeFunction::load(r.get())), ex::IOStreamReadError);
  }
  // Index 10 is the sum of no terms. The position is fixed by number, so a case inserted before it
  // needs this index changed.
  EXPECT_EQ("No basis functions given", messageOf([&] { load(bytesOf(cases[10].write)); }));
}

TEST(HdaStorage, DamagedAndTruncatedRecordsFail) {
  for (const Record& r : currentRecords()) {
    SCOPED_TRACE(r.name);
    const Bytes good = saved(*r.model);
    // Cuts near the start, in the middle and one byte before the end; the last one loses a single
    // byte and is the easiest for a loader to miss.
    for (const std::size_t cut : {std::size_t(10), good.size() / 2, good.size() - 1}) {
      const Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
      auto in = model::testing::reader(truncated);
      EXPECT_THROW(std::unique_ptr<SomeFunction>(SomeFunction::load(in.get())), ex::IOStreamReadError) << cut;
    }
    Bytes damaged = good;
    // Flips one bit of the third byte from the end. Where the record closes with a block of the
    // usual form, its last two bytes are the check value and this is the last byte of data, so the
    // length stays right and only the check can notice.
    damaged[damaged.size() - 3] ^= 0x40;
    auto in = model::testing::reader(damaged);
    EXPECT_THROW(std::unique_ptr<SomeFunction>(SomeFunction::load(in.get())), ex::IOStreamReadError);
  }
  // A text-mode stream is refused.
  Bytes b;
  auto w = model::testing::writer(b);
  // Wraps a working writer and reports it as not binary, so the mode is the sole reason for the
  // refusal. Both the models and the smoothing record have to test it on saving.
  model::testing::CountingStream text(w.get(), false);
  EXPECT_THROW(sigmoidCase().function->save(&text), ex::BinaryModeRequired);
  EXPECT_THROW(smoothingRecord(false).save(&text), ex::BinaryModeRequired);
  // A null stream has its own exception, distinct from that of the wrong mode.
  EXPECT_THROW(smoothingRecord(false).save(nullptr), ex::NullPointerException);
}

}  // namespace
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
