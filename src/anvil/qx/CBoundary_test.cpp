/*
 * Checks the C boundary helpers by raising chosen exceptions inside each frame and comparing the
 * resulting code, status and text with tables. The exception tables run through small helpers:
 * translate() supplies the catch block that the translator needs, and RecordingSolver stands where
 * a real solver would receive its status. The remaining tests cover ownership and buffer rules:
 * who frees a description, when a buffer is written, and which error survives when several threads
 * fail together.
 */
#include "anvil/qx/CBoundary.h"

#include "opt/common/OptException.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace ex = qv::toolbox::exception;
using namespace qv::k4core::qx;

namespace {

// Has no std::exception base, so it can be caught here only by the catch-all clauses.
struct Foreign {};

// Reaches the std::exception clause but offers no text, which exercises the branch that leaves out
// the "Internal error: " head.
struct Textless : std::exception {
  const char* what() const noexcept override { return ""; }
};

// Runs the callable and translates what it raises while the exception is still being handled, as
// the translator requires.
ErrorReport translate(const std::function<void()>& raise) {
  try {
    raise();
  } catch (...) {
    return translateCurrentException();
  }
  // Records a failure without stopping the test; the empty report returned next then also fails
  // the message comparison, which shows the row.
  ADD_FAILURE() << "nothing raised";
  return {};
}

// Several rows use classes that have no clause of their own, such as NullPointerException,
// UnknownEnumerator and InvalidSignature. They pin the code inherited through a base class, so
// moving a clause or changing a base shows up here.
TEST(CBoundary, CatchClausesGiveTheCodeOfEachClass) {
  struct Row {
    std::function<void()> raise;
    short code;
    const char* message;
  } rows[] = {
      {[] { QV_THROW(ex::InvalidProblem()); }, 3, "The problem given is ill formulated."},
      {[] { QV_THROW(ex::WrongOptionException() << ex::ErrName("A")); }, 6, "Invalid \"A\" option value detected."},
      {[] { QV_THROW(ex::NanInfDataException()); }, 4, "Invalid (NaN or Infinite) value encountered."},
      {[] { QV_THROW(ex::WrongDataException() << ex::ErrMessage("bad")); }, 3, "bad"},
      {[] { QV_THROW(ex::IOStreamReadError()); }, 3, "Failed to read data from the input stream."},
      {[] { QV_THROW(ex::InvalidSignature()); }, 3,
       "I/O stream error: invalid data signature (data could be created in a newer version)."},
      {[] { QV_THROW(ex::WrongLoadedModelFile()); }, 3,
       "Failed to read model data: binary data are corrupted or model was created in a newer version."},
      {[] { QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the K-D tree.")); }, 10,
       "NULL pointer to the K-D tree."},
      {[] { QV_THROW(ex::UnknownEnumerator() << ex::ErrName("order")); }, 10,
       "Invalid or unsupported \"order\" enumerator value detected."},
      {[] { QV_THROW(ex::WrongUsageException()); }, 10,
       "The library cannot solve the problem given by the method requested."},
      {[] { QV_THROW(ex::InterruptedException()); }, 7,
       "Interrupted by user or an error encountered in the user-provided callback function."},
      {[] { QV_THROW(ex::OutOfMemoryException()); }, 12, "Out of memory."},
      {[] { QV_THROW(ex::NotImplementedException()); }, 13, "The requested feature has not been implemented yet."},
      {[] { QV_THROW(ex::FeatureNotSupported()); }, 13,
       "An unsupported algorithm feature is requested in the core algorithms module."},
      {[] { QV_THROW(ex::GeneralAlgorithmError()); }, 5,
       "An unexpected algorithmic error occurred in the core algorithms module."},
      {[] { QV_THROW(ex::InapplicableTechniqueException()); }, 14,
       "The technique requested is incompatible with the problem given."},
      {[] { QV_THROW(ex::UserException("user")); }, 5, "user"},
      {[] { QV_THROW(ex::ImpossibleException("Internal logic has changed.")); }, 5, "Internal logic has changed."},
      {[] { throw std::bad_alloc(); }, 12, "Out of memory."},
      {[] { throw std::bad_array_new_length(); }, 12, "Out of memory."},
      // A standard failure keeps its cause after a fixed head.
      {[] { throw std::runtime_error("not ours"); }, 5, "Internal error: not ours"},
      {[] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread"); }, 5,
       "Internal error: thread: Resource temporarily unavailable"},
      {[] { throw qx::opt::InvalidProblem("optimizer text"); }, 5, "Internal error: optimizer text"},
      {[] { throw Textless(); }, 5, "Internal error."},
      {[] { throw Foreign(); }, 5, "Internal error."},
  };
  for (const Row& r : rows) {
    ErrorReport got = translate(r.raise);
    // The expected message is streamed to identify the failing row, since many rows share a code.
    EXPECT_EQ(got.code, r.code) << r.message;
    EXPECT_EQ(got.message, r.message);
  }
}

TEST(CBoundary, StandardFrameWritesTheOutParameterOnlyAtTheEnd) {
  // Lives on the stack, so a frame that tried to free the earlier value of the out-parameter would
  // be deleting memory that never came from new.
  QXErrorDescriptionImpl stale;
  QXErrorDescriptionImpl* error = &stale;
  // Success must overwrite the stale pointer with null, or a caller testing the pointer would see
  // an error that did not happen.
  EXPECT_EQ(standardFrame<short>(&error, 0, [] { return short(1); }), 1);
  EXPECT_EQ(error, nullptr);

  error = &stale;  // an earlier value is overwritten, not freed
  EXPECT_EQ(standardFrame<short>(&error, 0, []() -> short { throw std::runtime_error("x"); }), 0);
  ASSERT_NE(error, nullptr);
  // A different address proves that a new description was allocated and the stale one was not
  // reused.
  ASSERT_NE(error, &stale);
  EXPECT_EQ(error->code, 5);
  EXPECT_EQ(error->message, "Internal error: x");
  delete error;

  // A double-valued function fails with a quiet NaN; a null out-parameter gets nothing.
  double v = standardFrame<double>(nullptr, std::numeric_limits<double>::quiet_NaN(),
                                   []() -> double { QV_THROW(ex::WrongDataException()); });
  // NaN compares unequal even to itself, so an equality check could not verify this failure value.
  EXPECT_TRUE(std::isnan(v));

  // wrongUsage() follows the same ownership rule as the frame: it overwrites the stale pointer
  // with a new description that the test must delete.
  error = &stale;
  EXPECT_EQ(wrongUsage<void*>(&error, nullptr), nullptr);
  ASSERT_NE(error, &stale);
  EXPECT_EQ(error->code, 10);
  EXPECT_EQ(error->message, "Wrong usage.");
  delete error;
  // Without an out-parameter nothing is allocated, and just the failure value comes back.
  EXPECT_EQ(wrongUsage<short>(nullptr, 0), 0);
}

TEST(CBoundary, CatchAllFrameSwallowsEverything) {
  // The thrown type lies outside std::exception, so this passes only if the frame really catches
  // everything.
  EXPECT_EQ(catchAllFrame<int>(-1, []() -> int { throw Foreign(); }), -1);
  EXPECT_EQ(catchAllFrame<int>(-1, [] { return 3; }), 3);
}

TEST(CBoundary, ObjectLastErrorTexts) {
  std::string last;
  EXPECT_EQ(objectLastErrorFrame("QXApproxComposerFlush", last, []() -> short { throw std::runtime_error("T"); }), 0);
  // The frame adds the closing full stop: the raised text is "T", the stored one ends in "T.".
  EXPECT_EQ(last, "QXApproxComposerFlush() error: T.");
  EXPECT_EQ(objectLastErrorFrame("QXApproxComposerFlush", last, []() -> short { throw Foreign(); }), 0);
  // The second failure replaces the first text and does not append to it.
  EXPECT_EQ(last, "QXApproxComposerFlush() error: internal error.");
  EXPECT_EQ(nullArgumentText("QXApproxComposerAddModel", "model"),
            "QXApproxComposerAddModel() error: NULL pointer to the model argument given.");
}

// The solver frame is a template that needs nothing but setError() from its solver, so this small
// recorder is enough to observe both values.
struct RecordingSolver {
  short status = 0;
  std::string text;
  void setError(short s, const std::string& t) {
    status = s;
    text = t;
  }
};

TEST(CBoundary, SolverStatuses) {
  struct Row {
    std::function<void()> raise;
    // Passed as userExceptionIsUsage: true selects the set All, false selects AllButUserException.
    bool execute;
    short status;
    const char* text;
  } rows[] = {
      {[] { QV_THROW(ex::InvalidProblem()); }, false, 3, "The problem given is ill formulated."},
      {[] { QV_THROW(ex::WrongOptionException() << ex::ErrMessage("opt")); }, false, 6, "opt"},
      {[] { QV_THROW(ex::InapplicableTechniqueException()); }, false, 11,
       "The technique requested is incompatible with the problem given."},
      {[] { QV_THROW(ex::WrongUsageException()); }, false, 10,
       "The library cannot solve the problem given by the method requested."},
      {[] { QV_THROW(ex::InterruptedException() << ex::ErrMessage("stop")); }, true, 10, "stop"},
      {[] { QV_THROW(ex::InterruptedException() << ex::ErrMessage("stop")); }, false, 5, "stop"},
      {[] { QV_THROW(ex::WrongDataException()); }, false, 5, "Invalid data is given."},
      {[] { throw std::bad_alloc(); }, false, 12, "Out-of-memory error occurred!"},
      {[] { throw qx::opt::InvalidProblem("optimizer text"); }, false, 5, "optimizer text"},
      {[] { throw Foreign(); }, false, 5, "Unknown fatal error caught!"},
  };
  // A fresh solver for each row keeps a status left by one row from satisfying the next. The two
  // InterruptedException rows differ only in the flag and give 10 and 5, because UserException is
  // a base of that class and its clause exists just in All.
  for (const Row& r : rows) {
    RecordingSolver solver;
    EXPECT_EQ(solverFrame(solver, r.execute,
                          [&]() -> short {
                            r.raise();
                            // Not reached, since each row raises; the 0 expected from the call is
                            // therefore the frame's failure value.
                            return 1;
                          }),
              0);
    EXPECT_EQ(solver.status, r.status) << r.text;
    EXPECT_EQ(solver.text, r.text);
  }
}

// Each export's clause set: a class without a clause of its own falls to the next
// general clause the set has.
TEST(CBoundary, SolverClauseSets) {
  using C = SolverClauses;
  // The position in this array ties three tables together: entry k here belongs to texts[k] and to
  // statuses[k] of each set. A new exception needs an entry at the same position in each of them,
  // and the bound 9 must grow with it.
  const std::function<void()> raise[] = {
      [] { QV_THROW(ex::InvalidProblem() << ex::ErrMessage("p")); },
      [] { QV_THROW(ex::InapplicableTechniqueException() << ex::ErrMessage("t")); },
      [] { QV_THROW(ex::WrongOptionException() << ex::ErrMessage("o")); },
      [] { QV_THROW(ex::WrongUsageException() << ex::ErrMessage("u")); },
      [] { QV_THROW(ex::WrongDataException() << ex::ErrMessage("d")); },
      [] { QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("g")); },
      [] { throw std::bad_alloc(); },
      [] { throw std::runtime_error("r"); },
      [] { throw Foreign(); },
  };
  const char* texts[] = {
      "p", "t", "o", "u", "d", "g", "Out-of-memory error occurred!", "r", "Unknown fatal error caught!"};
  const struct {
    C clauses;
    // Read across for one set, down for one exception. WrongDataException at index 4 gives 10
    // under All, where the UserException clause takes it, and 5 under the other sets.
    // InvalidProblem at index 0 gives 3 in the first three sets and 5 in the rest.
    short statuses[9];
  } sets[] = {
      {C::All, {3, 11, 6, 10, 10, 5, 12, 5, 5}},
      {C::AllButUserException, {3, 11, 6, 10, 5, 5, 12, 5, 5}},
      {C::ProblemOptionUsage, {3, 5, 6, 10, 5, 5, 12, 5, 5}},
      {C::OptionOnly, {5, 5, 6, 5, 5, 5, 12, 5, 5}},
      {C::StandardOnly, {5, 5, 5, 5, 5, 5, 12, 5, 5}},
      {C::CatchAllOnly, {5, 5, 5, 5, 5, 5, 5, 5, 5}},
  };
  for (const auto& set : sets) {
    for (int k = 0; k < 9; ++k) {
      RecordingSolver solver;
      EXPECT_EQ(solverFrame(solver, set.clauses,
                            [&]() -> short {
                              raise[k]();
                              return 1;
                            }),
                0);
      EXPECT_EQ(solver.status, set.statuses[k]) << int(set.clauses) << " " << k;
      // CatchAllOnly never looks at the exception, so even one with its own text yields the fixed
      // sentence. The other sets change the status but keep the text.
      const bool generic = set.clauses == C::CatchAllOnly;
      EXPECT_EQ(solver.text, generic ? "Unknown fatal error caught!" : texts[k]) << int(set.clauses) << " " << k;
    }
  }
}

TEST(CBoundary, LoaderStatusAndTexts) {
  // Starts at a value the frame never stores, so the check for 0 proves that success writes the
  // status too.
  int status = -1;
  std::string last;
  EXPECT_TRUE(loaderFrame(status, last, [] {}));
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(loaderFrame(status, last, [] { QV_THROW(ex::WrongLoadedModelFile() << ex::ErrMessage("own")); }));
  EXPECT_EQ(status, 1);
  // The message "own" given to the exception must not appear: this class gets the fixed loader
  // text.
  EXPECT_EQ(last,
            "Failed to load model: can be an incompatible model type, corrupt model file, or the file is not a saved "
            "model.");
  EXPECT_FALSE(loaderFrame(status, last, [] { throw std::runtime_error("R"); }));
  // Another standard exception is passed through bare, without the head that
  // translateCurrentException() would put before it.
  EXPECT_EQ(last, "R");
  EXPECT_FALSE(loaderFrame(status, last, [] { throw Foreign(); }));
  EXPECT_EQ(last, "Failed to load model: no particular reason is given.");
}

TEST(CBoundary, TextProtocol) {
  char buffer[8];
  std::size_t size = 0;
  // The fill makes an unwanted write visible: buffer[0] must still be 'x' after the call that just
  // asks for the size.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(copyOutText("abcde", buffer, nullptr), 0);
  // The size query: 0 is less than the 6 bytes needed for five characters and the terminator, so
  // the call stores 6 and copies nothing.
  EXPECT_EQ(copyOutText("abcde", buffer, &size), 1);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(buffer[0], 'x');
  // Depends on the call before it: size is now 6, which is enough, so the null buffer is what
  // makes the result 0. With a smaller size the same call would return 1.
  EXPECT_EQ(copyOutText("abcde", nullptr, &size), 0);
  // More room than needed; the call lowers size to the 6 bytes really used.
  size = 8;
  EXPECT_EQ(copyOutText("abcde", buffer, &size), 1);
  EXPECT_EQ(size, 6u);
  EXPECT_STREQ(buffer, "abcde");
}

// Shared with the allocator function below because a plain function pointer cannot carry captured
// state; the test clears it before use.
std::vector<std::size_t> allocations;
// Takes its memory from malloc, so the test has to release the copied text with std::free and not
// with delete.
void* recordingAllocator(std::size_t n) {
  allocations.push_back(n);
  return std::malloc(n);
}
void* failingAllocator(std::size_t) { return nullptr; }

TEST(CBoundary, AllocatorProtocol) {
  allocations.clear();
  char* text = copyOutByAllocator("hello", recordingAllocator);
  // Stops the test when the count is wrong, so the index in the next check stays within the
  // vector.
  ASSERT_EQ(allocations.size(), 1u);
  // Five characters of "hello" plus the terminator.
  EXPECT_EQ(allocations[0], 6u);
  EXPECT_STREQ(text, "hello");
  std::free(text);

  // The two failures are raised as exceptions, so they go through translate() to check both the
  // class, by way of its code, and the text. The null allocator counts as wrong usage, 10; an
  // allocator that returns null counts as out of memory, 12.
  ErrorReport r = translate([] { copyOutByAllocator("hello", nullptr); });
  EXPECT_EQ(r.code, 10);
  EXPECT_EQ(r.message, "NULL pointer to memory allocator is given.");
  r = translate([] { copyOutByAllocator("hello", failingAllocator); });
  EXPECT_EQ(r.code, 12);
  EXPECT_EQ(r.message, "Failed to allocate 6 bytes");
}

TEST(CBoundary, FirstErrorSlotKeepsTheFirstDescription) {
  {
    FirstErrorSlot slot;
    // A non-null marker that is never dereferenced: with no failure, finish() must replace it with
    // null and return 1.
    QXErrorDescriptionImpl* error = reinterpret_cast<QXErrorDescriptionImpl*>(0x1);
    EXPECT_EQ(slot.finish(&error), 1);
    EXPECT_EQ(error, nullptr);
  }
  {
    // Many chunks fail at once: exactly one description survives, the rest are freed
    // (the leak checker of the sanitizer build verifies the freeing).
    FirstErrorSlot slot;
    std::vector<std::thread> chunks;
    for (int i = 0; i < 8; ++i) {
      // The slot is shared by reference, while i is copied because the loop changes it while the
      // threads run.
      chunks.emplace_back([&slot, i] {
        QXErrorDescriptionImpl* d = new QXErrorDescriptionImpl;
        d->code = static_cast<short>(i);
        slot.offer(d);
      });
    }
    // The joins must come before finish(), so that each offer has already been kept or freed when
    // the slot is emptied.
    for (auto& t : chunks) t.join();
    QXErrorDescriptionImpl* error = nullptr;
    EXPECT_EQ(slot.finish(&error), 0);
    ASSERT_NE(error, nullptr);
    // Which thread gets there first is not fixed, so the test accepts any of the codes 0 to 7.
    EXPECT_GE(error->code, 0);
    EXPECT_LT(error->code, 8);
    // finish() passed ownership to the test, and the slot's destructor will find nothing left to
    // free.
    delete error;
  }
  {
    FirstErrorSlot slot;
    slot.offer(new QXErrorDescriptionImpl);
    slot.offer(nullptr);  // a failing chunk whose description could not be made
    // With no out-parameter, finish() frees the kept description itself. The null offer neither
    // displaced it nor reset the flag, so the result is 0.
    EXPECT_EQ(slot.finish(nullptr), 0);
  }
}

}  // namespace
