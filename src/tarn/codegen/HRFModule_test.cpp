// The code module of an export: routine records (raw up to 1024 body bytes, compressed
// beyond), identical routines shared under their first name, renaming of the entry
// routine, and the distribution of generated text over the files of a project.

#include "tarn/codegen/HRFModule.h"

#include "tarn/codegen/MultifileProject.h"
#include "tarn/codegen/RecordingWriters.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace {

using details::C99Module;
using details::HRFModule;
using testing::RecordingHRFWriter;
namespace ex = ::qv::toolbox::exception;

uint64_t field(const HRFModule::CodeEntry& e, int k) {
  uint64_t v = 0;
  std::memcpy(&v, e.data() + 8 * k, 8);
  return v;
}

// A body of n characters that does not compress to nothing.
std::string body(std::size_t n) {
  std::string s(n, ' ');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
  return s;
}

TEST(HRFModule, BodiesAboveTheLimitAreHeldCompressed) {
  C99Module module("k4_");
  const RecordingHRFWriter writer;
  for (const std::size_t n : {std::size_t(0), std::size_t(1024), std::size_t(1025), std::size_t(70000)}) {
    const std::string text = body(n);
    const std::string name = module.addFunction(writer, "void ", "f", "(int x)", text);
    const HRFModule::CodeEntry* e = module.findCode(name);
    ASSERT_TRUE(e);
    EXPECT_EQ(5u, field(*e, 0));
    EXPECT_EQ(7u, field(*e, 1));
    EXPECT_EQ(n, field(*e, 2));
    if (n <= 1024) {
      EXPECT_EQ(0u, field(*e, 3)) << n;
      EXPECT_EQ(32 + 5 + 7 + n, e->size());
    } else {
      EXPECT_GT(field(*e, 3), 0u) << n;
      EXPECT_EQ(32 + 5 + 7 + field(*e, 3), e->size());
    }
    EXPECT_EQ(text, HRFModule::reconstructFunctionCode(*e, name, false));
    EXPECT_EQ("void anyName(int x)", HRFModule::reconstructFunctionCode(*e, "anyName", true));
    EXPECT_EQ(5 + name.size() + 7 + n, module.routines.at(name).codeSize);
  }
  // A damaged compressed body is an algorithmic error, not a short text.
  HRFModule::CodeEntry damaged = *module.findCode(module.addFunction(writer, "", "g", "", body(5000)));
  damaged.back() ^= 0x55;
  damaged[damaged.size() - 20] ^= 0x55;
  try {
    HRFModule::reconstructFunctionCode(damaged, "g", false);
    ADD_FAILURE() << "no error";
  } catch (const ex::GeneralAlgorithmError& e) {
    EXPECT_EQ("Unexpected error occurred while reconstructing compressed source code.",
              ex::attachedOrEmpty<ex::TagMessage>(e));
  }
}

TEST(HRFModule, IdenticalRoutinesShareTheirFirstName) {
  C99Module module("m_");
  const RecordingHRFWriter top("top", 2, 0), deep("deep", 3, 3), middle("middle", 3, 1);
  const std::string first = module.addFunction(top, "void ", "f", "(void)", "{}");
  EXPECT_EQ("m_f", first);
  // The base name takes no part in the identity; the depth is the largest seen.
  EXPECT_EQ(first, module.addFunction(deep, "void ", "other", "(void)", "{}"));
  EXPECT_EQ(first, module.addFunction(middle, "void ", "f", "(void)", "{}"));
  EXPECT_EQ(1u, module.routines.size());
  EXPECT_EQ(3u, module.routines.at(first).depth);
  EXPECT_EQ("void m_f(void)", module.routines.at(first).declaration);
  // Another prefix or suffix is another routine, under the next free name.
  EXPECT_EQ("m_f1", module.addFunction(top, "static void ", "f", "(void)", "{}"));
  EXPECT_EQ("m_f2", module.addFunction(top, "void ", "f", "(int)", "{}"));
  EXPECT_EQ(3u, module.routines.size());
  EXPECT_EQ(3u, module.codebase.size());
}

TEST(HRFModule, RenamingGivesTheEntryRoutineItsPublicName) {
  C99Module module("m_");
  const RecordingHRFWriter writer("w", 2, 2);
  module.usedNames.insert("model");
  const std::string inner = module.addFunction(writer, "void ", "f", "(double* x)", "{ x[0] = 1; }");
  module.renameFunction(inner, inner);
  EXPECT_EQ(1u, module.routines.count(inner)) << "equal names change nothing";
  module.renameFunction("model", inner);
  EXPECT_EQ(0u, module.routines.count(inner));
  const HRFModule::RoutineRecord& r = module.routines.at("model");
  EXPECT_EQ("void model(double* x)", r.declaration);
  EXPECT_EQ(5 + 5 + 11 + 13, r.codeSize);
  EXPECT_EQ(0u, r.depth) << "the old entry's depth is not carried over";
  EXPECT_TRUE(module.findCode("model"));
  EXPECT_EQ(1u, module.usedNames.count(inner)) << "the used names stay";
  try {
    module.renameFunction("x", "missing");
    ADD_FAILURE() << "no error";
  } catch (const ex::GeneralAlgorithmError& e) {
    EXPECT_EQ("Routine name (\"missing\") was not found in the export codebase.",
              ex::attachedOrEmpty<ex::TagMessage>(e));
  }
  // A routine registered again after the renaming is found under the new name.
  EXPECT_EQ("model", module.addFunction(writer, "void ", "f", "(double* x)", "{ x[0] = 1; }"));
}

TEST(HRFModule, TextGoesIntoFilesOfAtMostTheLimit) {
  MemoryMultifileProject project;
  const unsigned long long first = project.open(std::string());
  // Short pieces fill the current file; once it holds the limit a new file is opened.
  unsigned long long current = details::flushToProject("abcd", project, first, 6);
  EXPECT_EQ(first, current);
  current = details::flushToProject("efg", project, current, 6);
  EXPECT_EQ(first, current);
  EXPECT_EQ("abcdefg", project.file(first).text);
  current = details::flushToProject("", project, current, 6);
  EXPECT_NE(first, current) << "an empty piece still opens a new file when the current one is full";
  // A piece of the limit or more gets a file of its own and leaves the current one.
  const unsigned long long before = current;
  current = details::flushToProject("0123456789", project, current, 6);
  EXPECT_EQ(before, current);
  ASSERT_EQ(3u, project.files().size());
  EXPECT_EQ("0123456789", project.files()[2].text);
  EXPECT_FALSE(project.files()[2].open);
  EXPECT_EQ("", project.file(current).text);
  // Without separation a large piece goes into the current file like any other.
  current = details::flushToProject("0123456789", project, current, 6, false);
  EXPECT_EQ(before, current);
  EXPECT_EQ("0123456789", project.file(current).text);
  EXPECT_EQ(3u, project.files().size());
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
