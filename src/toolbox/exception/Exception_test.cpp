/*
 * Checks the text and the attached details of the exception family. Each case builds an exception,
 * streams Err... items into it with <<, and then reads the result through what(), attached<>,
 * attachedOrEmpty<> or the boost error-info interface. The expected texts fix an order of
 * precedence: a non-empty message comes first, then a text composed from name, value and what-text
 * in the classes that compose one, then the fixed text of the class. Later cases check which base
 * classes catch which exceptions and that details survive a copy and a move to another thread.
 */
#include "toolbox/exception/Exception.h"

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception/info.hpp>
#include <boost/exception_ptr.hpp>
#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace ex = qv::toolbox::exception;

namespace {

TEST(Exception, MessageWinsOverWhatText) {
  ex::WrongArgumentException e;
  e << ex::ErrMessage("NULL pointer to the options manager holder given");
  EXPECT_STREQ(e.what(), "NULL pointer to the options manager holder given");
  // A second, fresh object shows that the message belongs to the one instance and that the fixed
  // text of the class is unaffected.
  EXPECT_STREQ(ex::WrongArgumentException().what(), "Invalid argument is given");
}

TEST(Exception, EmptyTextsGiveTheFixedText) {
  EXPECT_STREQ(ex::Exception("").what(), "No particular reason is given.");
  ex::Exception e("some what");
  // An empty message counts as no message, so what() falls back to the text given to the
  // constructor.
  e << ex::ErrMessage("");
  EXPECT_STREQ(e.what(), "some what");
  e << ex::ErrWhat("");  // replaces the earlier what-text
  // Message and what-text are both empty now, which leaves the same fixed text as an Exception
  // built from "".
  EXPECT_STREQ(e.what(), "No particular reason is given.");
  EXPECT_STREQ(ex::ImpossibleException().what(), "No particular reason is given.");
}

TEST(Exception, DetailsAreBoostErrorInfoItems) {
  const std::string name = "gradient matrix order";
  ex::WrongArgumentException e;
  // The value "71" comes from a temporary string that is gone when this statement ends, so reading
  // it back below requires the item to own its characters.
  e << ex::ErrName(name) << ex::ErrValue(std::string("7") + "1") << ex::ErrMessage(static_cast<const char*>(nullptr));
  // Read back through the boost interface as well as through attached<>.
  const std::string* viaBoost = boost::get_error_info<boost::error_info<ex::TagName, std::string>>(e);
  // ASSERT rather than EXPECT, because the next line dereferences the pointer and the test has to
  // stop here if it is null.
  ASSERT_NE(viaBoost, nullptr);
  EXPECT_EQ(*viaBoost, name);
  EXPECT_EQ(ex::attachedOrEmpty<ex::TagValue>(e), "71");
  ASSERT_NE(ex::attached<ex::TagMessage>(e), nullptr);  // a null text attaches an empty one
  EXPECT_EQ(*ex::attached<ex::TagMessage>(e), "");
  // Without an attached item attached<> gives a null pointer, which tells "absent" apart from the
  // "present but empty" message above; attachedOrEmpty<> does not make that difference visible.
  EXPECT_EQ(ex::attached<ex::TagValue>(ex::WrongArgumentException()), nullptr);
  // The message attached from the null pointer is empty, so it does not hide the fixed text.
  EXPECT_STREQ(e.what(), "Invalid argument is given");

  // Attaching through the boost interface is seen by what().
  e << boost::error_info<ex::TagMessage, std::string>("from boost");
  // Boost keeps one value per error_info type, so this message has replaced the empty one attached
  // earlier.
  EXPECT_STREQ(e.what(), "from boost");
  // The name does not appear in what() here, but the boost diagnostics list every attached item.
  EXPECT_NE(boost::diagnostic_information(e).find(name), std::string::npos);
}

TEST(Exception, StandardTexts) {
  struct Row {
    // A std::string and not a pointer: the exceptions in the table are temporaries, destroyed
    // before the loop runs, and what() may point into them.
    std::string got;
    const char* expected;
  } rows[] = {
      {ex::WrongDataException().what(), "Invalid data is given."},
      {ex::NanInfDataException().what(), "Invalid (NaN or Infinite) value encountered."},
      {ex::InvalidProblem().what(), "The problem given is ill formulated."},
      {ex::WrongUsageException().what(), "The library cannot solve the problem given by the method requested."},
      {ex::InterruptedException().what(),
       "Interrupted by user or an error encountered in the user-provided callback function."},
      {ex::OutOfMemoryException().what(), "Out of memory."},
      {ex::WrongLoadedModelFile().what(),
       "Failed to read model data: binary data are corrupted or model was created in a newer version."},
      {ex::InapplicableTechniqueException().what(), "The technique requested is incompatible with the problem given."},
      {ex::NullPointerException().what(), "NULL pointer is given."},
      {ex::IOStreamError().what(), "I/O stream error detected."},
      {ex::IOStreamReadError().what(), "Failed to read data from the input stream."},
      {ex::IOStreamWriteError().what(), "Failed to write data to the output stream."},
      {ex::InvalidSignature().what(),
       "I/O stream error: invalid data signature (data could be created in a newer version)."},
      {ex::BinaryModeRequired().what(), "I/O stream must be opened in the binary mode."},
      {ex::GeneralAlgorithmError().what(), "An unexpected algorithmic error occurred in the core algorithms module."},
      {ex::FeatureNotSupported().what(),
       "An unsupported algorithm feature is requested in the core algorithms module."},
  };
  // One side is a std::string, so the contents are compared and not the addresses.
  for (const Row& r : rows) EXPECT_EQ(r.got, r.expected);
}

// The blocks go through the combinations of name, value and what-text, each on a fresh exception
// because the composed text is kept after the first what().
TEST(Exception, WrongOptionComposesItsText) {
  {
    ex::WrongOptionException e;
    e << ex::ErrName("Alpha") << ex::ErrValue("7");
    EXPECT_STREQ(e.what(), "Invalid option value: \"Alpha\"=\"7\".");
  }
  {
    ex::WrongOptionException e;
    e << ex::ErrName("Alpha");
    EXPECT_STREQ(e.what(), "Invalid \"Alpha\" option value detected.");
  }
  {
    ex::WrongOptionException e;
    e << ex::ErrName("Alpha") << ex::ErrWhat("Wrong option value specified!");
    // The what-text follows the sentence built from the name, separated by a space.
    EXPECT_STREQ(e.what(), "Invalid \"Alpha\" option value detected. Wrong option value specified!");
  }
  {
    ex::WrongOptionException e;
    e << ex::ErrWhat("Wrong option value specified!");
    // Without a name there is no sentence to build, so the what-text stands alone.
    EXPECT_STREQ(e.what(), "Wrong option value specified!");
  }
  EXPECT_STREQ(ex::WrongOptionException().what(), "Invalid option value detected.");
  {
    // The composed text is cached; a message attached later still comes first.
    ex::WrongOptionException e;
    e << ex::ErrName("Alpha");
    // This call composes and caches the text for "Alpha"; it has to come before "Beta" is
    // attached, or there would be no cached text to test.
    std::string first = e.what();
    e << ex::ErrName("Beta");
    // The name is now "Beta", yet what() still gives the sentence with "Alpha": items attached
    // after the first call do not renew the composed text.
    EXPECT_EQ(first, e.what());
    e << ex::ErrMessage("explicit");
    EXPECT_STREQ(e.what(), "explicit");
    ex::WrongOptionException copy = e;
    EXPECT_STREQ(copy.what(), "explicit");
  }
  {
    // The composed text travels with a copy taken into an exception pointer.
    ex::WrongOptionException e;
    e << ex::ErrName("Alpha") << ex::ErrValue("7");
    // Calling what() before the copy is made means that the copy is taken from an exception whose
    // text is already composed.
    const std::string first = e.what();
    const boost::exception_ptr p = boost::copy_exception(e);
    try {
      boost::rethrow_exception(p);
    } catch (const ex::WrongOptionException& c) {
      // The handler names the concrete class, so this also depends on the exception pointer
      // keeping the type and not just the text.
      EXPECT_EQ(first, c.what());
    }
  }
}

TEST(Exception, UnknownEnumeratorComposesItsText) {
  {
    ex::UnknownEnumerator e;
    e << ex::ErrName("gradient matrix order");
    EXPECT_STREQ(e.what(), "Invalid or unsupported \"gradient matrix order\" enumerator value detected.");
  }
  {
    ex::UnknownEnumerator e;
    e << ex::ErrName("order") << ex::ErrValue("X");
    EXPECT_STREQ(e.what(), "Invalid or unsupported \"order\" enumerator value detected: \"X\".");
  }
  // With no name attached the class uses a sentence of its own, not the composed one with a gap in
  // it.
  EXPECT_STREQ(ex::UnknownEnumerator().what(),
               "Invalid or unsupported mode of operation requested in the core algorithms module.");
}

TEST(Exception, NotImplementedComposesItsText) {
  ex::NotImplementedException e;
  // Unlike in WrongOptionException, a what-text has no influence here, with a name or without one.
  e << ex::ErrName("export") << ex::ErrWhat("ignored");
  EXPECT_STREQ(e.what(), "The export feature has not been implemented yet.");
  ex::NotImplementedException plain;
  plain << ex::ErrWhat("ignored");
  EXPECT_STREQ(plain.what(), "The requested feature has not been implemented yet.");
}

// In each block the inner handler names a base class of the thrown type. If that relation were
// lost, the exception would pass the inner handler and EXPECT_NO_THROW would report it.
TEST(Exception, HierarchyMatchesTheKinds) {
  EXPECT_NO_THROW({
    try {
      QV_THROW(ex::NanInfDataException());
    } catch (const ex::WrongDataException&) {
    }
  });
  EXPECT_NO_THROW({
    try {
      QV_THROW(ex::FeatureNotSupported());
    } catch (const ex::GeneralAlgorithmError&) {
    }
  });
  EXPECT_NO_THROW({
    try {
      QV_THROW(ex::UnknownEnumerator());
    } catch (const ex::WrongArgumentException&) {
    }
  });
  // Callers that handle UserException as a whole rely on wrong options being among them.
  EXPECT_NO_THROW({
    try {
      QV_THROW(ex::WrongOptionException());
    } catch (const ex::UserException&) {
    }
  });
  EXPECT_NO_THROW({
    try {
      QV_THROW(ex::InvalidSignature());
    } catch (const ex::IOStreamError&) {
    }
  });
  EXPECT_NO_THROW({
    try {
      QV_THROW(ex::InterruptedException());
    } catch (const std::exception&) {
    }
  });
}

TEST(Exception, CarriesDetailsAcrossThreadsWithTheLocationInDiagnosticsOnly) {
  boost::exception_ptr failure;
  // The lambda writes failure by reference, and nothing may leave it: an exception that escapes a
  // thread function ends the program through std::terminate.
  std::thread worker([&] {
    try {
      QV_THROW(ex::WrongDataException() << ex::ErrMessage("bad row") << ex::ErrName("x"));
    } catch (...) {
      // Has to be called inside the handler, while the exception is current. The pointer keeps the
      // exception alive after the worker has ended.
      failure = boost::current_exception();
    }
  });
  // The join orders the worker's write to failure before the reads below; without it they would
  // race.
  worker.join();
  // Stops the test if nothing was captured, as an empty pointer must not be rethrown.
  ASSERT_TRUE(failure);
  try {
    boost::rethrow_exception(failure);
  } catch (const ex::WrongDataException& e) {
    EXPECT_STREQ(e.what(), "bad row");
    EXPECT_EQ(ex::attachedOrEmpty<ex::TagName>(e), "x");
    const std::string diagnostic = boost::diagnostic_information(e);
    // QV_THROW records where it was used, so the diagnostics name this source file while what()
    // stays the plain message for users.
    EXPECT_NE(diagnostic.find("Exception_test.cpp"), std::string::npos);
    EXPECT_EQ(std::string(e.what()).find("Exception_test.cpp"), std::string::npos);
  }
}

}  // namespace
