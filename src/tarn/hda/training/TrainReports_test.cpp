// The log lines of every result of the resilient-propagation and the HP-algorithm phases,
// with the limits read from the options (the failure limits derived from the general one
// when left at 0), padded numbers and the refusal of values outside the results.

#include "tarn/hda/training/LMTrainer.h"
#include "tarn/hda/training/RPROPTrainer.h"

#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {
namespace {

namespace opt = toolbox::options;

using Report = std::function<std::string(int, const opt::OptionsMap&, double)>;

// Both static report functions are held as std::function objects at namespace scope. The tables
// below keep references to them, so one loop can run the rows of either phase, and the references
// stay valid as long as the tests run.
const Report rprop = RPROPTrainer::ReportTrainResult;
const Report lm = LMTrainer::ReportTrainResult;

// The limits come from the options map alone. An empty map must give the default texts, with 10000
// iterations and 50 failures for the first phase and 2000 and 10 for the second. A row that sets
// MaxConsequentFailures to 7 must print 7 in place of the derived 50. The result number alone
// selects the text: the goal row passes error 0.5 with goal 0.25, and no comparison of the two
// takes place.
TEST(TrainReports, TextOfEveryResult) {
  struct Case {
    const Report& report;
    int result;
    opt::OptionsMap options;
    const char* text;
  };
  const char* const aborted = "Training is aborted";
  const char* const timeout = "Aborted by timeout";
  // The blanks after 0.5 belong to the expected text, since the error is printed padded to a fixed
  // width. Trimming them here makes the comparison fail. The goal texts print the same 0.5 without
  // padding.
  const char* const nothing =
      "Iterating aborted because there are no internal parameters to tune. Train error is 0.5            ";
  const Case cases[] = {
      {rprop, 0, {}, aborted},
      {rprop, 1, {}, timeout},
      {rprop, 2, {}, "Iterating aborted because maximal number of iterations (10000) achieved"},
      {rprop,
       3,
       {},
       "Iterating aborted because maximal number of failures (50) achieved | optimal RMSE/Std for the "
       "test dataset is 0.5            "},
      {rprop,
       3,
       {{"/HDA/RPROP/MaxConsequentFailures", opt::OptionValue(7)}},
       "Iterating aborted because maximal number of failures (7) achieved | optimal RMSE/Std for the test dataset is "
       "0.5            "},
      {rprop, 4, {}, "Iterating aborted because RMSE/Std for the test dataset 0.5 isn't greater than goal error 1e-06"},
      {rprop, 5, {}, nothing},
      {rprop,
       6,
       {},
       "The average decrease of approximation error during the iterations is below the specified threshold"},
      {rprop, 7, {}, "Internal algorithm error"},
      {rprop, 8, {}, "The norm of the function's parameters correction is below the specified threshold"},
      {lm, 0, {}, aborted},
      {lm, 1, {}, timeout},
      {lm, 2, {}, "Iterating aborted because maximal number of iterations (2000) achieved"},
      {lm,
       3,
       {},
       "Iterating aborted because maximal number of failures (10) achieved | optimal RMSE/Std for the test "
       "dataset is 0.5            "},
      {lm,
       3,
       {{"/HDA/LM/MaxConsequentFailures", opt::OptionValue(3)}},
       "Iterating aborted because maximal number of failures (3) achieved | optimal RMSE/Std for the test dataset is "
       "0.5            "},
      {lm,
       4,
       {{"/HDA/GoalError", opt::OptionValue(0.25)}},
       "Iterating aborted because RMSE/Std for the test dataset 0.5 isn't greater than goal error 0.25"},
      {lm, 5, {}, nothing},
      {lm, 6, {}, "HP-algorithm has been disabled by user"},
      {lm, 7, {}, "HP-algorithm hasn't been applied: the sum of the input and output vectors' dimension is above 24"},
      {lm,
       8,
       {},
       "HP-algorithm hasn't been applied: the ratio of computational complexities of usual training "
       "algorithm and HP-algorithm is below the specified threshold"},
      {lm, 9, {}, "HP-algorithm stopped: there are no sufficient computational resources"},
      {lm,
       10,
       {},
       "HP-algorithm stopped: the norm of the function's parameters correction is below the specified "
       "threshold"},
      {lm,
       11,
       {},
       "HP-algorithm stopped: the average decrease of approximation error during the iterations is below "
       "the specified threshold"},
      {lm,
       12,
       {},
       "The usage of HP-algorithm during the selection of the complexity p does not give additional "
       "significant decrease of the approximation error"},
      {lm, 13, {}, "HP-algorithm hasn't been applied: the number of internal procedure parameters is above 8000"},
      {lm, 14, {}, "HP-algorithm stopped: the Hessian regularization factor overflow"},
  };
  // The final error is 0.5 in every row, a value that prints exactly. EXPECT_EQ does not stop the
  // loop, so one wrong text still leaves the rows after it checked, and the streamed result number
  // tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(c.report(c.result, c.options, 0.5), c.text) << c.result;
}

// The bad values sit directly outside each range: -1 below both, 9 after the last first-phase
// result 8, and 15 after the last second-phase result 14. Adding a result to a phase therefore
// means moving its upper value here too.
TEST(TrainReports, ValuesOutsideTheResultsAreRefused) {
  struct Case {
    const Report& report;
    int bad;
    const char* name;
  };
  const Case cases[] = {
      {rprop, -1, "internal RPROP model training result"},
      {rprop, 9, "internal RPROP model training result"},
      {lm, -1, "LM model training phase result"},
      {lm, 15, "LM model training phase result"},
  };
  for (const Case& c : cases) {
    try {
      c.report(c.bad, {}, 0.5);
      // Reached only when the call returned normally. The failure is recorded and the loop goes on
      // to the next value. An exception of another type is not caught here and ends the test as
      // failed.
      ADD_FAILURE() << c.name << " " << c.bad;
    } catch (const toolbox::exception::UnknownEnumerator& e) {
      const std::string* name = toolbox::exception::attached<toolbox::exception::TagName>(e);
      // The name is attached to the exception as optional data and is looked up by its tag. ASSERT
      // leaves the test on a null pointer, before the next line would dereference it.
      ASSERT_NE(name, nullptr);
      EXPECT_EQ(*name, c.name);
    }
  }
}

}  // namespace
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
