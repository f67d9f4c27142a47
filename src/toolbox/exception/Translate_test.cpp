/*
 * Runs small lambdas that throw through the three guards and checks the type and text that come
 * out. The inputs cover exceptions of the family, standard ones and a type outside std::exception,
 * so that the different handlers behind the guards are reached. A FAIL() after a guarded call is
 * reached when the guard returns without throwing.
 */
#include "toolbox/exception/Translate.h"

#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <ios>
#include <stdexcept>

namespace ex = qv::toolbox::exception;

namespace {

// Has no std::exception base, so there is no what-text to take over.
struct Foreign {};

TEST(Translate, ModelReadFailures) {
  // A foreign std::exception becomes a model-file failure carrying its text.
  try {
    // The return type is spelled out because a lambda that just throws would return void; the
    // guard takes its own return type from the work.
    ex::guardModelRead([]() -> int { throw std::runtime_error("T"); });
    FAIL();
  } catch (const ex::WrongLoadedModelFile& e) {
    EXPECT_STREQ(e.what(), "Failed to load model, cause: 'T'");
  }
  try {
    ex::guardModelRead([] { throw std::runtime_error("T"); }, ex::kModelReadCause);
    FAIL();
  } catch (const ex::WrongLoadedModelFile& e) {
    EXPECT_STREQ(e.what(), "Failed to read model data, cause: 'T'");
  }
  // Stream failures of the family are std::exceptions too.
  try {
    // Being of the family is no exemption here: the fixed text of the read error fills %1%.
    ex::guardModelRead([] { QV_THROW(ex::IOStreamReadError()); });
    FAIL();
  } catch (const ex::WrongLoadedModelFile& e) {
    EXPECT_STREQ(e.what(), "Failed to load model, cause: 'Failed to read data from the input stream.'");
  }
  // A model-file failure passes unchanged.
  try {
    ex::guardModelRead([] { QV_THROW(ex::WrongLoadedModelFile() << ex::ErrMessage("own")); });
    FAIL();
  } catch (const ex::WrongLoadedModelFile& e) {
    EXPECT_STREQ(e.what(), "own");
  }
  try {
    ex::guardModelRead([] { throw Foreign(); });
    FAIL();
  } catch (const ex::WrongLoadedModelFile& e) {
    EXPECT_STREQ(e.what(), "Failed to read model data: internal error.");
  }
  // Without a failure the result of the work comes back unchanged.
  EXPECT_EQ(ex::guardModelRead([] { return 42; }), 42);
}

TEST(Translate, ExportFailures) {
  try {
    // The text "disk" is dropped and the format is not used, since stream failures get a fixed
    // message.
    ex::guardExport([] { throw std::ios_base::failure("disk"); }, ex::kExportCauseQuoted);
    FAIL();
  } catch (const ex::IOStreamError& e) {
    EXPECT_STREQ(e.what(),
                 "Failed to export due to internal output stream error. May be the model is too large for export.");
  }
  try {
    ex::guardExport([] { throw std::logic_error("L"); }, ex::kExportCauseQuoted);
    FAIL();
  } catch (const ex::WrongUsageException& e) {
    EXPECT_STREQ(e.what(), "Failed to export, cause: 'L'");
  }
  try {
    ex::guardExport([] { throw std::logic_error("L"); }, ex::kExportCausePlain);
    FAIL();
  } catch (const ex::WrongUsageException& e) {
    EXPECT_STREQ(e.what(), "Failed to export, cause: L");
  }
  try {
    // The sentence checked below is built from the attached name, so it shows that the item
    // survived the guard.
    ex::guardExport([] { QV_THROW(ex::NotImplementedException() << ex::ErrName("export")); }, ex::kExportCausePlain);
    FAIL();
  } catch (const ex::NotImplementedException& e) {
    EXPECT_STREQ(e.what(), "The export feature has not been implemented yet.");
  }
  // The export translation has no handler for such types, so the original exception comes out.
  EXPECT_THROW(ex::guardExport([] { throw Foreign(); }, ex::kExportCausePlain), Foreign);
}

TEST(Translate, FeatureExtractionFailures) {
  try {
    // The outcome is a new exception of the same class, with the caught text as its message.
    ex::guardFeatureExtraction(
        [] { QV_THROW(ex::InapplicableTechniqueException() << ex::ErrMessage("too few points")); });
    FAIL();
  } catch (const ex::InapplicableTechniqueException& e) {
    EXPECT_STREQ(e.what(), "too few points");
  }
  // Expects the derived type itself, which a translation to WrongDataException would lose.
  EXPECT_THROW(ex::guardFeatureExtraction([] { QV_THROW(ex::NanInfDataException()); }), ex::NanInfDataException);
  EXPECT_THROW(ex::guardFeatureExtraction([] { QV_THROW(ex::WrongOptionException()); }), ex::WrongOptionException);
  try {
    ex::guardFeatureExtraction([] { throw std::runtime_error("R"); });
    FAIL();
  } catch (const ex::Exception& e) {
    EXPECT_STREQ(e.what(), "R");
  }
  try {
    ex::guardFeatureExtraction([] { throw Foreign(); });
    FAIL();
  } catch (const ex::Exception& e) {
    EXPECT_STREQ(e.what(), "Internal error occurred: no particular reason given.");
  }
}

}  // namespace
