// Stored forms of the covariance kinds: round trips through the loader registry, the
// byte layout of the weighted L_p record, the older Mahalanobis form, and refusals of
// records that do not describe a valid calculator.

#include "core/RawIO.h"
#include "linalg/MatrixStorage.h"
#include "tarn/gp/CovarianceTestSupport.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

namespace ex = ::qv::toolbox::exception;
using model::testing::Bytes;
using model::testing::le;
using model::testing::reader;
using model::testing::writer;
using Loader = ObjectLoader<CovarianceCalculator>;

// Checks the binary form of the covariance calculators entirely in memory. A calculator is saved
// to a byte vector, which is then compared with a hand-built record, loaded back, cut short, or
// replaced by a malformed record. The helpers below rebuild the expected layout field by field,
// checksums included, so that a change of format shows up as a byte difference. The round-trip and
// truncation tests take their calculators from the shared case list, so a kind added there is
// covered by both without further code.
Bytes saved(const CovarianceCalculator& k) {
  Bytes out;
  auto f = writer(out);
  k.save(f.get());
  return out;
}

// Only the bytes are passed in, so the kind of calculator has to come from the signature in the
// record. The loader hands back a raw pointer, and the unique_ptr takes ownership of it.
std::unique_ptr<CovarianceCalculator> loaded(const Bytes& in) {
  auto f = reader(in);
  return std::unique_ptr<CovarianceCalculator>(Loader::load(f.get()));
}

// The checksum starts from 0xFFFF and takes two bytes. The layout test matches only while this
// start value agrees with the one used on saving.
Bytes crcOf(const void* data, std::size_t n) { return le(vex::qx::ifile::updateCrc16(data, n, 0xFFFF), 2); }

// A header is a four-byte length, the characters without their terminating zero, and a checksum
// over the characters alone, not the length. A signature of 38 characters therefore takes 4 + 38 +
// 2 = 44 bytes.
Bytes header(const char* signature) {
  const std::size_t n = std::strlen(signature);
  Bytes b = le(n, 4);
  for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(signature[i]));
  return model::testing::cat({b, crcOf(signature, n)});
}

// The bit pattern of each value is copied, so the comparison is exact. One checksum closes the
// whole run: a single value takes 8 + 2 = 10 bytes, two take 18. No count is written here; a
// caller that needs one adds it in front.
Bytes doubles(const std::vector<double>& v) {
  Bytes b;
  for (double x : v) {
    uint64_t bits;
    std::memcpy(&bits, &x, 8);
    const Bytes e = le(bits, 8);
    b.insert(b.end(), e.begin(), e.end());
  }
  return model::testing::cat({b, crcOf(b.data(), b.size())});
}

TEST(CovarianceStorage, EveryKindRoundTripsThroughTheRegistry) {
  for (const auto& c : testing::kindCases()) {
    const auto k = c.make(c.parameters);
    const Bytes bytes = saved(*k);
    const auto back = loaded(bytes);
    ASSERT_NE(nullptr, back) << c.name;
    // Dereferencing the pointers makes typeid report the dynamic type, so a record loaded as
    // another kind fails here even if its values agree.
    EXPECT_EQ(typeid(*k), typeid(*back)) << c.name;
    // Saving the loaded object again compares its whole stored state, including fields that a
    // single evaluation might not reveal.
    EXPECT_EQ(bytes, saved(*back)) << c.name;
    const std::vector<double> x = testing::point(c.d, 2), y = testing::point(c.d, 9);
    // The comparison has no tolerance: the stored bits are restored exactly, so both calculators
    // must give the same result.
    EXPECT_EQ(k->calc(x.data(), 1, y.data(), 1), back->calc(x.data(), 1, y.data(), 1)) << c.name;
  }
}

TEST(CovarianceStorage, WeightedRecordHoldsPowerAndWeights) {
  const double theta[2] = {0.25, -1.5};
  const CovarianceExpARDCalculator k(1.5, 2, theta, 1);
  // The record holds weights, not the log parameters passed in: each is exp(2 * theta), so 0.25
  // becomes exp(0.5) and -1.5 becomes exp(-3).
  const std::vector<double> w = {std::exp(0.5), std::exp(-3.0)};
  EXPECT_EQ(
      model::testing::cat({header(signatures::GP_CovarianceExpARDCalculator_V1), doubles({1.5}), le(2, 4), doubles(w)}),
      saved(k));
}

TEST(CovarianceStorage, OlderMahalanobisFormDropsItsLeadingValue) {
  linalg::Matrix G(2, 2, 0.0);
  // The entry (1, 0) stays zero while (0, 1) is -0.25, so a load that swapped rows and columns
  // would be noticed.
  G(0, 0) = 1.5, G(0, 1) = -0.25, G(1, 1) = 0.75;
  // The NaN shows that the leading value is skipped without being checked, and not merely ignored
  // when it is finite.
  for (double leading : {0.0, 123.0, std::numeric_limits<double>::quiet_NaN()}) {
    Bytes bytes;
    {
      auto f = writer(bytes);
      beginObjectSave(f.get(), signatures::GP_CovarianceExpMahalCalculator_DeprecatedV1);
      vex::qx::ifile::raw_save<double>(f.get(), 1, &leading);
      linalg::saveMatrix(f.get(), G);
    }
    const auto k = loaded(bytes);
    // The cast to a reference throws std::bad_cast if the old signature leads to another kind,
    // which fails the test.
    const auto& m = dynamic_cast<const CovarianceExpMahalCalculator&>(*k);
    ASSERT_EQ(2, m.dimension);
    for (int64_t i = 0; i < 2; ++i)
      for (int64_t j = 0; j < 2; ++j) EXPECT_EQ(G(i, j), m.G(i, j));
    // The current form is written on save.
    Bytes current;
    {
      auto f = writer(current);
      beginObjectSave(f.get(), signatures::GP_CovarianceExpMahalCalculator_V1);
      linalg::saveMatrix(f.get(), G);
    }
    EXPECT_EQ(current, saved(*k));
  }
}

TEST(CovarianceStorage, InvalidRecordsAreRefused) {
  // Writes a proper header before the given fields, so a refusal must come from the fields and not
  // from the signature.
  const auto record = [](const char* signature, const std::function<void(vex::qx::IFile*)>& fields) {
    Bytes bytes;
    auto f = writer(bytes);
    beginObjectSave(f.get(), signature);
    fields(f.get());
    return bytes;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A factor that is not square.
  EXPECT_THROW(loaded(record(signatures::GP_CovarianceExpMahalCalculator_V1,
                             [](vex::qx::IFile* f) { linalg::saveMatrix(f, linalg::Matrix(2, 3, 1.0)); })),
               ex::IOStreamReadError);
  // A NaN power with weights.
  EXPECT_THROW(loaded(record(signatures::GP_CovarianceExpARDCalculator_V1,
                             [&](vex::qx::IFile* f) {
                               vex::qx::ifile::raw_save<double>(f, 1, &nan);
                               linalg::saveVector(f, linalg::Vector(2, 1.0));
                             })),
               ex::WrongArgumentException);
  // Frequencies of another count than the weights, or not finite.
  for (const linalg::Vector& frequencies : {linalg::Vector(1, 1.0), linalg::Vector(2, nan)})
    EXPECT_THROW(loaded(record(signatures::GP_CovarianceExpPeriodCalculator_V1,
                               [&](vex::qx::IFile* f) {
                                 linalg::saveVector(f, linalg::Vector(2, 1.0));
                                 linalg::saveVector(f, frequencies);
                               })),
                 ex::WrongArgumentException);
  // An additive record with a cardinality above its input count.
  EXPECT_THROW(loaded(record(signatures::GP_CovarianceAdditiveCalculator_V1,
                             [](vex::qx::IFile* f) {
                               const double p = 2.0;
                               vex::qx::ifile::raw_save<double>(f, 1, &p);
                               // One cardinality and one log magnitude agree in count, so the only
                               // thing wrong is the cardinality 3 against two inputs.
                               linalg::saveIndexVector(f, linalg::IndexVector(1, 3));
                               linalg::saveVector(f, linalg::Vector(1, 0.0));
                               linalg::saveVector(f, linalg::Vector(2, 0.0));
                             })),
               ex::WrongArgumentException);
  // An unknown signature.
  EXPECT_THROW(loaded(header("{00000000-0000-0000-0000-000000000000}")), ex::IOStreamError);
}

TEST(CovarianceStorage, TruncatedRecordsFailAsReadErrors) {
  for (const auto& c : testing::kindCases()) {
    const Bytes bytes = saved(*c.make(c.parameters));
    // Tries each proper prefix, from the empty stream to one byte short, so cuts fall inside the
    // header, the counts, the values and the checksums. The full length is left out because it
    // loads.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      const Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
      EXPECT_THROW(loaded(cut), ex::IOStreamReadError) << c.name << " cut at " << n;
    }
  }
}

TEST(CovarianceStorage, NullAndTextStreamsAreRefused) {
  const auto cases = testing::kindCases();
  // These positions pick one case of each kind: weighted L_p, Mahalanobis, periodic and additive.
  // Reordering the case list means choosing them again.
  for (std::size_t i : {std::size_t(0), std::size_t(5), std::size_t(7), std::size_t(11)}) {
    const auto k = cases[i].make(cases[i].parameters);
    EXPECT_THROW(k->save(nullptr), ex::NullPointerException) << cases[i].name;
    Bytes out;
    auto inner = writer(out);
    model::testing::CountingStream text(inner.get(), false);
    EXPECT_THROW(k->save(&text), ex::BinaryModeRequired) << cases[i].name;
  }
  // The static loaders are called directly, so the null check tested is their own and not the
  // registry's.
  EXPECT_THROW(CovarianceExpARDCalculator::loadVersion1(nullptr), ex::NullPointerException);
  EXPECT_THROW(CovarianceExpMahalCalculator::loadDeprecatedVersion1(nullptr), ex::NullPointerException);
  EXPECT_THROW(CovarianceExpPeriodCalculator::loadVersion1(nullptr), ex::NullPointerException);
  EXPECT_THROW(CovarianceAdditiveCalculator::loadVersion1(nullptr), ex::NullPointerException);
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
