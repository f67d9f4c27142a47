// Callbacks that throw through the C interface: each stops the run with status 7 and a
// message that names the callback and what it threw, through the optimizer's own driver.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "anvil/QXOpt.h"

namespace {

// Runs a one-variable problem three times through the C interface, with a different callback
// throwing each time. The object behind the user data pointer says which callback throws, and all
// three callbacks read it from their data argument. The test builds a fresh solver for each case,
// executes it, then compares its status and last error text with the expected ones.
struct Throwing {
  int thrower;  // 0 evaluate, 1 watcher, 2 logger
  int evaluations = 0;
};

short evaluate(double* points, double* responses, short* requested, void* data, short* returned, unsigned count,
               unsigned width, unsigned m) {
  auto* t = static_cast<Throwing*>(data);
  ++t->evaluations;
  if (t->thrower == 0) throw std::runtime_error("user evaluate failure");
  for (unsigned q = 0; q < count; ++q)
    for (unsigned r = 0; r < m; ++r) {
      // An entry counts as answered only once returned is set, so unrequested ones are left as
      // they are.
      if (!requested[q * m + r]) continue;
      const double x = points[q * width];
      responses[q * m + r] = (x - 0.3) * (x - 0.3);
      returned[q * m + r] = 1;
    }
  return 1;
}

short watcher(short, short, QXOptSolverImpl*, void* data) {
  if (static_cast<Throwing*>(data)->thrower == 1) throw std::logic_error("user watcher failure");
  return 1;
}

short logger(int, const char*, void* data) {
  // An int is no std::exception and has no what() text, hence the generic wording expected below.
  if (static_cast<Throwing*>(data)->thrower == 2) throw 42;
  return 1;
}

std::string lastError(QXOptSolverImpl* s) {
  // The first call, with a null buffer, fetches the size and the second the text; the size
  // includes the terminating null, which resize drops.
  size_t size = 0;
  QXOptSolverGetLastError(s, nullptr, &size);
  std::string text(size, '\0');
  QXOptSolverGetLastError(s, &text[0], &size);
  text.resize(size ? size - 1 : 0);
  return text;
}

TEST(SolverCallbackFailures, AThrowingCallbackStopsTheRunWithStatusSevenAndSaysWhy) {
  const struct {
    int thrower;
    const char* message;
  } cases[] = {
      {0, "Error in evaluate callback! It threw an exception: user evaluate failure"},
      {1, "Error in watcher callback! It threw an exception: user watcher failure"},
      {2, "Error in logging callback! It threw an exception: an exception of unknown type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Throwing t{c.thrower};
    QXOptSolverImpl* s = QXOptSolverNew(&t);
    const double box[2] = {0.0, 1.0};
    const double* bounds[1] = {box};
    ASSERT_EQ(QXOptSolverSetCallbacks(s, logger, watcher), 1);
    ASSERT_EQ(QXOptSolverSetVariables(s, 1, nullptr, nullptr, bounds, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                      nullptr),
              1);
    ASSERT_EQ(QXOptSolverSetResponses(s, evaluate, 1, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, nullptr,
                                      nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr),
              1);
    QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "/QXOpt/WatcherCallGap", "0");
    QXOptSolverExecute(s, 0, nullptr);
    // Starts at a value other than 7, so a status left unwritten fails the check.
    int status = -1;
    QXOptSolverGetStatus(s, &status);
    EXPECT_EQ(status, 7);
    EXPECT_EQ(lastError(s), c.message);
    QXOptSolverFree(s);
  }
}

}  // namespace
