#include "tarn/model/ObjectLoader.h"

#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace test_parts {
// Base types of registries of their own, for these tests only.
struct Part {
  virtual ~Part() = default;
  int tag = 0;
  std::unique_ptr<Part> inner;
};
struct Other {
  virtual ~Other() = default;
};
// A stand-in of the input-limit base type: its registry answers from the table.
struct Limit {
  virtual ~Limit() = default;
};
}  // namespace test_parts

namespace qv {
namespace k4core {
namespace model {
template <>
struct RegistryOf<test_parts::Limit> {
  static constexpr Registry value = Registry::InputLimit;
};
}  // namespace model
}  // namespace k4core
}  // namespace qv

namespace {

using namespace qv::k4core::model;
using namespace qv::k4core::model::testing;
using namespace qv::toolbox::exception;
using test_parts::Part;

// A part whose payload is one byte, its tag, then a flag telling whether a nested part of
// the same registry follows.
constexpr char kSignature[] = "{11111111-2222-3333-4444-555555555555}";
constexpr char kOtherSignature[] = "{AAAAAAAA-BBBB-cccc-DDDD-EEEEEEEEEEEE}";

Part* loadTagged(vex::qx::IFile* f) {
  qv::k4core::beginObjectLoad(f);
  uint8_t payload[2] = {0, 0};
  if (f->read(payload, 1, 2) != 2) QV_THROW(IOStreamReadError());
  auto p = std::make_unique<Part>();
  p->tag = payload[0];
  if (payload[1]) p->inner.reset(ObjectLoader<Part>::load(f));
  return p.release();
}

Part* loadNothing(vex::qx::IFile*) { return nullptr; }
Part* loadFailing(vex::qx::IFile*) { QV_THROW(WrongDataException()); }
test_parts::Other* loadOther(vex::qx::IFile*) { return new test_parts::Other; }

const ObjectLoader<Part> taggedRegistration(kSignature, &loadTagged);
const ObjectLoader<test_parts::Other> otherRegistration(kOtherSignature, &loadOther);

// count nested parts with tags 1, 2, ...
Bytes nested(int count, const std::string& signature = kSignature) {
  Bytes out;
  auto w = writer(out);
  for (int k = 1; k <= count; ++k) {
    qv::k4core::beginObjectSave(w.get(), signature);
    const uint8_t payload[2] = {static_cast<uint8_t>(k), static_cast<uint8_t>(k < count)};
    w->write(payload, 1, 2);
  }
  return out;
}

std::unique_ptr<Part> loadPart(const Bytes& bytes) {
  auto r = reader(bytes);
  return std::unique_ptr<Part>(ObjectLoader<Part>::load(r.get()));
}

TEST(ObjectLoader, LoadsWhatTheRegisteredLoaderReadsNestedPartsIncluded) {
  const auto p = loadPart(nested(3));
  ASSERT_TRUE(p && p->inner && p->inner->inner);
  EXPECT_EQ(1, p->tag);
  EXPECT_EQ(2, p->inner->tag);
  EXPECT_EQ(3, p->inner->inner->tag);
  EXPECT_FALSE(p->inner->inner->inner);
}

TEST(ObjectLoader, NestingIsCappedSoDeepInputFailsWithTheReadError) {
  EXPECT_NO_THROW(loadPart(nested(details::NestedLoadGuard::kMaxNestedLoads)));
  try {
    loadPart(nested(details::NestedLoadGuard::kMaxNestedLoads + 1));
    ADD_FAILURE();
  } catch (const IOStreamReadError& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("nested too deeply"));
  }
  // The count is back at zero after the failure.
  EXPECT_NO_THROW(loadPart(nested(details::NestedLoadGuard::kMaxNestedLoads)));
}

TEST(ObjectLoader, RefusesSignaturesItDoesNotHold) {
  // A signature of another registry, a near miss, the empty text, and a registered text
  // with one letter in the other case.
  std::string caseChanged = kOtherSignature;
  caseChanged[15] = 'C';
  const std::string cases[] = {kOtherSignature, "{11111111-2222-3333-4444-555555555556}", "", caseChanged};
  for (const std::string& s : cases) {
    const Bytes bytes = nested(1, s);
    auto r = reader(bytes);
    EXPECT_THROW(ObjectLoader<Part>::load(r.get()), InvalidSignature) << s;
    EXPECT_EQ(6 + s.size(), position(r.get())) << "the header is consumed: " << s;
  }
  const Bytes bytes = nested(1, caseChanged);
  auto r = reader(bytes);
  EXPECT_THROW(ObjectLoader<test_parts::Other>::load(r.get()), InvalidSignature);
}

TEST(ObjectLoader, RefusesNullAndTextModeStreamsWithoutReading) {
  EXPECT_THROW(ObjectLoader<Part>::load(nullptr), NullPointerException);
  const Bytes bytes = nested(1);
  auto inner = reader(bytes);
  CountingStream text(inner.get(), false);
  EXPECT_THROW(ObjectLoader<Part>::load(&text), BinaryModeRequired);
  EXPECT_EQ(0, text.calls);
}

TEST(ObjectLoader, RegistrationLivesAsLongAsItsObject) {
  const std::string s = "{22222222-0000-0000-0000-000000000000}";
  {
    const ObjectLoader<Part> registration(s.c_str(), &loadNothing);
    EXPECT_EQ(s, registration.signature);
    EXPECT_EQ(nullptr, loadPart(nested(1, s)));  // a null result is passed on
  }
  EXPECT_THROW(loadPart(nested(1, s)), InvalidSignature);
}

TEST(ObjectLoader, NullOrEmptyRegistrationsRegisterNothing) {
  const size_t before = ObjectLoader<Part>::loaderMap()->size();
  {
    const ObjectLoader<Part> nullText(nullptr, &loadNothing);
    const ObjectLoader<Part> nullLoader("{33333333-0000-0000-0000-000000000000}", nullptr);
    const ObjectLoader<Part> emptyText("", &loadNothing);
    EXPECT_TRUE(nullText.signature.empty());
    EXPECT_TRUE(nullLoader.signature.empty());
    EXPECT_TRUE(emptyText.signature.empty());
    EXPECT_EQ(before, ObjectLoader<Part>::loaderMap()->size());
    EXPECT_EQ(ObjectLoader<Part>::loaderMap(), nullText.loaders);
  }
  EXPECT_EQ(before, ObjectLoader<Part>::loaderMap()->size());
}

TEST(ObjectLoader, ASecondRegistrationKeepsTheFirstLoader) {
  // While a library loads a duplicate must not throw; debug builds stop at an assertion.
  EXPECT_DEBUG_DEATH(
      {
        const ObjectLoader<Part> again(kSignature, &loadNothing);
        EXPECT_EQ(1, loadPart(nested(1))->tag);
      },
      "registered twice");
  // Destroying the refused duplicate did not remove the first registration.
  EXPECT_EQ(1, loadPart(nested(1))->tag);
}

TEST(ObjectLoader, AFailingLoaderLeavesTheRegistryUnlocked) {
  const std::string s = "{44444444-0000-0000-0000-000000000000}";
  const ObjectLoader<Part> failing(s.c_str(), &loadFailing);
  EXPECT_THROW(loadPart(nested(1, s)), WrongDataException);
  bool locked = false;
  std::thread([&] {
    locked = ObjectLoader<Part>::loaderMutex()->try_lock();
    if (locked) ObjectLoader<Part>::loaderMutex()->unlock();
  }).join();
  EXPECT_TRUE(locked);
}

TEST(ObjectLoader, ATableRegistryCallsAKnownSignatureOfAClassNotBuiltNotSupported) {
  const Bytes box = nested(1, signatures::model_domain_BoxInputLimit_V1);
  auto r = reader(box);
  try {
    ObjectLoader<test_parts::Limit>::load(r.get());
    ADD_FAILURE();
  } catch (const FeatureNotSupported& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("model_domain::BoxInputLimit")) << e.what();
  }
  // A signature of the table that belongs to another registry is simply invalid.
  for (const char* s : {signatures::GP_GPFunction_V1, kSignature}) {
    const Bytes bytes = nested(1, s);
    auto other = reader(bytes);
    EXPECT_THROW(ObjectLoader<test_parts::Limit>::load(other.get()), InvalidSignature) << s;
  }
}

TEST(ObjectLoader, LoadsOfOneBaseTypeRunFromManyThreads) {
  const Bytes bytes = nested(4);
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int k = 0; k < 50; ++k) {
        const auto p = loadPart(bytes);
        if (p && p->tag == 1 && p->inner->inner->inner->tag == 4) ++good;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(400, good.load());
}

}  // namespace
