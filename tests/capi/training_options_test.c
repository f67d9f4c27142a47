/* The internal options of training through an options manager, by their absolute names:
   every option with its type, default, range and enumerators, then the checks of values
   the manager runs (types when set, ranges when validated, enumerators when set). */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXOptionsManager.h"
#include "check.h"

/* Drives the options manager through its C calls, mostly from a table: test_every_option passes
   each row to check_row, which tries the default, the description, the range ends and the
   enumerators in turn. The later tests cover what a row cannot express, such as a range that ends
   at another option's value or what a refused set leaves behind. Options are read through get and
   messages through last_error. Both return this one buffer, so a result must be used before the
   next call of either. Settings and the last error live in the manager, so the order of set, read
   and message matters within a test. */
static char text[4096];
/* Kept apart from text because last_error fills text while the message built here is being
   compared with it. */
static char expected[4096];

/* The option's text as the call gives it, or "(failed)". */
static const char* get(QXOptionsManagerImpl* m, const char* name, int validated) {
  /* Goes in as the capacity of the buffer, and is set afresh on each call because the library
     receives its address. */
  size_t size = sizeof(text);
  /* The validated read also applies the range, so a stored value can be returned by the plain read
     and still fail here. */
  short ok = validated ? QXOptionsManagerGetValidatedOption(m, name, text, &size)
                       : QXOptionsManagerGetOption(m, name, text, &size);
  /* A failed call leaves a known word in the buffer, so a stale result of an earlier call cannot
     pass for the answer. */
  if (!ok) strcpy(text, "(failed)");
  return text;
}

/* Gives the manager's last message and, through code, its status. The code starts at -1, so a
   status call that writes nothing cannot match the 2 that the tests expect. The text overwrites
   whatever get returned before. */
static const char* last_error(QXOptionsManagerImpl* m, int32_t* code) {
  size_t size = sizeof(text);
  *code = -1;
  QXOptionsManagerGetLastErrorStatus(m, code);
  if (!QXOptionsManagerGetLastError(m, text, &size)) strcpy(text, "(failed)");
  return text;
}

/* Whether the value set under the name is admitted, when set or by the validated read. */
static int admissible(QXOptionsManagerImpl* m, const char* name, const char* value) {
  int ok;
  /* Starting from an empty manager means the value is judged with the other options at their
     defaults. Both ways out empty it again, so a tried value never reaches the caller's next
     check. */
  QXOptionsManagerResetOptions(m);
  /* A range with fixed ends refuses the value when it is set. */
  if (!QXOptionsManagerSetOption(m, name, value)) {
    QXOptionsManagerResetOptions(m);
    return 0;
  }
  /* A value that was stored may still be out of range, so the validated read has the last word.
     The comparison looks for the word that get puts in the buffer on failure. */
  ok = strcmp(get(m, name, 1), "(failed)") != 0;
  QXOptionsManagerResetOptions(m);
  return ok;
}

/* Types whose defaults are compared as numbers. "bool" and "string" stay outside, so the "inf" of
   //Service/OutputUpperBound is compared as text. */
static int numeric_type(const char* type) {
  return strcmp(type, "int") == 0 || strcmp(type, "unsigned") == 0 || strcmp(type, "double") == 0;
}

/* One option: name, the type of its description, its default as read from an empty
   manager (numbers compare by value), its range (the two ends as values to set, whether
   each is admissible, the range as messages show it and a value outside it, printed as
   given) and its enumerators ("a|b|c", in table order). */
typedef struct {
  const char* name;
  /* Must match the type printed in the option's description. Enumerated options are described as
     "int" although they are set and read as words. */
  const char* type;
  /* "nan" is compared as text, even for a double, because NaN is unequal to itself. */
  const char* def;
  /* NULL marks a row without range checks; hi and ends are then NULL too and are not looked at. */
  const char* lo;
  const char* hi;
  /* The first character belongs to lo and the second to hi. A square bracket means that the end
     itself is admissible, so "(]" expects lo to be refused and hi to be accepted. */
  const char* ends; /* "[]", "[)", "(]" or "()" */
  /* Written separately from lo and hi because messages shorten the numbers: 2.220446049250313e-16
     appears as 2.22045e-16. A default lying outside the interval is listed beside it in braces, as
     in "{[0; 15); nan}". */
  const char* shown;
  /* NULL skips the message check, as for /HDA/SingleApproximatorTrainTimeout, whose range runs
     from 0 to 4294967295, all that 32 unsigned bits can hold. An open end can serve as the outside
     value, such as 1 for "(1; 2147483647]". */
  const char* outside;
  /* The spelling is the one read back, whatever case was set, and the order is the one in which
     the error message lists the words. */
  const char* words;
} Row;

/* Only the default and the type are checked. The option may still have a rule on its values:
   /GP/CovariancePower and the covariance modifier step are plain rows here, and their ranges are
   tested in test_linked_and_marked_ranges. */
#define PLAIN(name, type, def) \
  { name, type, def, NULL, NULL, NULL, NULL, NULL, NULL }
/* Give shown and outside together or leave both NULL, since the expected message is formatted from
   the two. */
#define RANGED(name, type, def, lo, hi, ends, shown, outside) \
  { name, type, def, lo, hi, ends, shown, outside, NULL }
/* Words are separated by single bars without spaces, because check_row takes everything between
   two bars as the word. */
#define WORDS(name, def, words) \
  { name, "int", def, NULL, NULL, NULL, NULL, NULL, words }

/* Rows do not depend on each other's order, as check_row empties the manager before it reads a
   default. For /GP/MaxConstraintFailRatio, "[)" means that 0 must be accepted and 1 refused, and
   the outside value 1 must then produce a message ending in "[0; 1)". */
static const Row rows[] = {
    /* Shared training options. */
    RANGED("/HDA/SeedValue", "int", "15313", "0", "2147483647", "[]", "[0; 2147483647]", "-1"),
    PLAIN("/HDA/Componentwise", "bool", "False"),
    PLAIN("/HDA/ErrorPredictors", "bool", "False"),
    PLAIN("/HDA/ExactFitMode", "bool", "False"),
    RANGED("/HDA/TrainRatio", "double", "0.8", "0", "1", "()", "(0; 1)", "1.5"),
    WORDS("/HDA/DatasetPartitioningType", "fixed", "random|fixed"),
    RANGED("/HDA/SingleApproximatorTrainTimeout", "unsigned", "0", "0", "4294967295", "[]", NULL, NULL),
    RANGED("/HDA/HDA/~ProgressIsAbortedRequetstsTimeout", "double", "1", "0", "inf", "[)", "[0; inf)", "-0.5"),
    WORDS("/HDA/HDA/~DefaultLoggingLevel", "info", "debug|info|silent"),
    /* Training outputs, service and normalization options. */
    PLAIN("/HDA/OUT/OptimalError", "double", "nan"),
    PLAIN("/HDA/OUT/TrainExplicitlyAbortedByUser", "bool", "False"),
    PLAIN("/HDA/OUT/EstimatedComplexity", "int", "-1"),
    PLAIN("/HDA/OUT/PhaseCount", "int", "0"),
    PLAIN("/HDA/OUT/MultistartTupleSize", "int", "0"),
    PLAIN("/HDA/OUT/BasicApproximator/Regularization", "double", "0"),
    PLAIN("/HDA/OUT/LM/LMApplied", "bool", "False"),
    PLAIN("/HDA/OUT/LM/TrainOptimalError", "double", "nan"),
    PLAIN("/HDA/OUT/LM/TrainIterationsPerformed", "int", "0"),
    PLAIN("/HDA/OUT/RPROP/TrainOptimalError", "double", "nan"),
    PLAIN("/HDA/OUT/RPROP/TrainIterationsPerformed", "int", "0"),
    WORDS("/Out/SupplementaryDataUsed", "NoSupplementaryData", "NoSupplementaryData|PointsWeight|OutputNoiseVariance"),
    PLAIN("//IterativeIV/SessionIsRunning", "bool", "False"),
    PLAIN("//Service/OutputLowerBound", "string", "-inf"),
    PLAIN("//Service/OutputUpperBound", "string", "inf"),
    PLAIN("/Normalization/RemoveConstColumnsX", "bool", "True"),
    PLAIN("/Normalization/RemoveConstColumnsY", "bool", "True"),
    PLAIN("/Normalization/XColumnsToKeep", "string", "[]"),
    PLAIN("/Normalization/YColumnsToKeep", "string", "[]"),
    /* Gaussian processes: type, covariance and trend. */
    WORDS("/GP/Type", "Wlp", "Wlp|Mahalanobis|Variational|Additive|Periodic|Auto"),
    WORDS("/GP/Trend", "Auto", "None|HDA|Linear|PureQuadratic|Auto"),
    PLAIN("/GP/UseHDA", "bool", "False"),
    PLAIN("/GP/CovariancePower", "string", "Auto"),
    PLAIN("/GP/CovarianceFrequency", "string", "[]"),
    PLAIN("/GP/InteractionsCardinality", "string", "[]"),
    WORDS("/GP/LearningMode", "Accurate", "Accurate|Robust"),
    WORDS("/GP/OptimizationTarget", "Auto", "Auto|likelihood|LOOCV_RMS|LOOCV_MAX|LOOCV_Q95"),
    /* Hyper-parameter search and its initial point. */
    RANGED("/GP/Acceleration", "int", "1", "1", "5", "[]", "[1; 5]", "6"),
    PLAIN("/GP/MinLikelihoodChange", "double", "1e-05"),
    PLAIN("/GP/MinLikelihoodGradient", "double", "0.001"),
    PLAIN("/GP/MinHyperparametersChange", "double", "0.001"),
    RANGED("/GP/WeightsMagnitudeEstimationAcceleration", "int", "3", "1", "5", "[]", "[1; 5]", "0"),
    PLAIN("/GP/InitialTheta", "string", "[]"),
    PLAIN("/GP/InitialPoint/ThetaIterateFrom", "double", "-6"),
    PLAIN("/GP/InitialPoint/ThetaIterateStep", "double", "1"),
    PLAIN("/GP/InitialPoint/ThetaIterateTo", "double", "0"),
    PLAIN("/GP/IncrementalModelTraining", "bool", "False"),
    RANGED("/GP/LikelihoodAccuracy", "double", "0.05", "0", "inf", "[)", "[0; inf)", "-1"),
    RANGED("/GP/TrainErrorAccuracy", "double", "0.01", "0", "inf", "[)", "[0; inf)", "-1"),
    WORDS("/GP/ConstraintType", "exponent", "exponent|straight"),
    PLAIN("/GP/ApplyConstraint", "bool", "False"),
    RANGED("/GP/MaxConstraintFailRatio", "double", "0.5", "0", "1", "[)", "[0; 1)", "1"),
    RANGED("/GP/MinExponentialBound", "double", "2", "0", "inf", "[)", "[0; inf)", "-1"),
    RANGED("/GP/MinNumberPointsInKernel", "int", "3", "0", "2147483647", "[)", "[0; 2147483647)", "-1"),
    PLAIN("/GP/SigmaSquaredMultiplier", "double", "3"),
    PLAIN("/GP/InduceFinalLOOCVTest", "bool", "True"),
    /* Regularisation and conditioning. */
    WORDS("/GP/CovarianceMatrixRegularizationAlgorithm", "ReplaceRegularization",
          "Auto|CheckMinEigenvalue|CheckMinRegularization|ReplaceRegularization"),
    RANGED("/GP/MaxConditionNumber", "double", "0", "0", "1.7976931348623157e308", "[)", "[0; 1.79769e+308)", "-1"),
    PLAIN("/GP/MinEigenvalue", "double", "1e-15"),
    RANGED("/GP/WellConditionedErrorLevel", "double", "1e-05", "0", "inf", "[)", "[0; inf)", "-1"),
    PLAIN("/GP/ApproximateInverseCovarianceMatrix", "string", "Auto"),
    PLAIN("/GP/CoefficientsRegularization", "bool", "True"),
    PLAIN("/GP/VarianceRegularization", "bool", "True"),
    PLAIN("/GP/TuneRegularization", "bool", "False"),
    PLAIN("/GP/UseAprioriBayesianRegularization", "bool", "True"),
    PLAIN("/GP/AprioriBayesianRegularizationMu", "double", "1.5"),
    RANGED("/GP/AprioriBayesianRegularizationSigma", "double", "1.224744871391589", "2.220446049250313e-16", "inf",
           "[)", "[2.22045e-16; inf)", "0"),
    RANGED("/GP/InitialPoint/MaxCovarianceConditionalityModifier", "double", "nan", "0", "15", "[)", "{[0; 15); nan}",
           "15"),
    PLAIN("/GP/InitialPoint/CovarianceConditionalityModifierStep", "double", "nan"),
    /* Sample checks and normalisation: the first of the two distances answers. */
    RANGED("/GP/DistinguishableDistanceX", "double", "1e-15", "2.220446049250313e-16", "inf", "[)",
           "[2.22045e-16; inf)", "0"),
    PLAIN("/GP/DontNormalizeOutput", "bool", "False"),
    PLAIN("/GP/XMeanValue", "string", "[]"),
    PLAIN("/GP/YMeanValue", "string", "[]"),
    /* Logging. */
    WORDS("/GP/~DefaultLoggingLevel", "info", "debug|info|silent"),
    WORDS("/GP/WarningsLevel", "debug", "debug|info|warn|error|silent"),
    /* Sparse, co-kriging and multi-fidelity Gaussian processes. */
    RANGED("/SGP/NumberOfBasePoints", "int", "1000", "1", "2147483647", "(]", "(1; 2147483647]", "1"),
    RANGED("/SGP/SeedValue", "int", "15313", "0", "2147483647", "[]", "[0; 2147483647]", "-1"),
    PLAIN("/CoGP/RegularizeFineCovariance", "bool", "False"),
    PLAIN("/CoGP/RegularizeRho", "bool", "True"),
    WORDS("/CoGP/RhoOptimization", "separate", "separate|joined"),
    PLAIN("/CoGP/ShiftCoarseModel", "bool", "False"),
    RANGED("/MFGP/TotalNumberOfBasePoints", "int", "3000", "1", "2147483647", "(]", "(1; 2147483647]", "1"),
    PLAIN("/MFGP/IgnoreMinimalNumberPseudoPointsPerModel", "bool", "False"),
    /* Tension splines and the smallest sample of HDA tensor factors. */
    PLAIN("/TSplines/Smooth", "bool", "False"),
    RANGED("/TSplines/SmoothParam", "double", "0", "0", "1", "[)", "[0; 1)", "1"),
    PLAIN("/TSplines/EnsureC2", "bool", "True"),
    RANGED("/TSplines/MaxIterationsC2", "unsigned", "100", "1", "1000", "[)", "[1; 1000)", "1000"),
    RANGED("/TSplines/FixedTension", "double", "-1", "2.220446049250313e-13", "100", "[)", "{[2.22045e-13; 100); -1}",
           "0"),
    RANGED("/TSplines/StartTension", "double", "0", "0", "100", "[)", "[0; 100)", "100"),
    RANGED("/TSplines/TensionSmall", "double", "0.5", "0.1", "100", "[)", "[0.1; 100)", "0.05"),
    RANGED("/TSplines/TensionMax", "double", "40", "2.220446049250313e-13", "100", "[)", "[2.22045e-13; 100)", "0"),
    RANGED("/TSplines/TensionZero", "double", "1e-07", "2.220446049250313e-13", "100", "[)", "[2.22045e-13; 100)", "0"),
    RANGED("/TSplines/TensionTolerance", "double", "0.0002384185791015625", "0.00011920928955078125", "1", "[)",
           "[0.000119209; 1)", "1"),
    PLAIN("/TSplines/AE/UseCV", "bool", "True"),
    RANGED("/TSplines/AE/CVWeight", "double", "0.3", "0", "1", "[)", "[0; 1)", "1"),
    RANGED("/TSplines/AE/Points", "int", "20", "2", "1000", "[)", "[2; 1000)", "1"),
    PLAIN("/TSplines/Out/GCV", "double", "0"),
    PLAIN("/TSplines/Out/IterationsC2", "int", "0"),
    RANGED("/TA/MinimalHDASampleSize", "int", "500", "1", "2147483647", "[)", "[1; 2147483647)", "0"),
};

/* Runs the checks of one row on a manager shared by all rows. Each block that sets values empties
   the manager afterwards, so the next block and the next row see defaults again. */
static void check_row(QXOptionsManagerImpl* m, const Row* r) {
  int32_t code;
  size_t size = sizeof(text);
  /* Default on an empty manager. */
  QXOptionsManagerResetOptions(m);
  get(m, r->name, 0);
  /* Comparing values lets the library print more digits than the table does:
     1.0000000000000001e-15 and 1e-15 parse to the same double. The comparison is exact, without a
     tolerance. */
  if (numeric_type(r->type) && strcmp(r->def, "nan") != 0) {
    if (strtod(text, NULL) != strtod(r->def, NULL)) {
      fprintf(stderr, "%s: default %s, expected %s\n", r->name, text, r->def);
      CHECK(0);
    }
  } else {
    CHECK_EQ_STR(text, r->def);
  }
  /* Its description names it with its type. */
  CHECK_EQ_INT(QXOptionsManagerGetOptionInfo(m, r->name, text, &size), 1);
  /* The fragment fixes the description's layout as well: the type follows the name directly, on a
     new line indented by four spaces. */
  snprintf(expected, sizeof(expected), "\"Name\": \"%s\",\n    \"Type\": \"%s\"", r->name, r->type);
  if (!strstr(text, expected)) {
    fprintf(stderr, "%s: description %s\n", r->name, text);
    CHECK(0);
  }
  /* Range ends, and the message of a value outside. */
  if (r->lo) {
    /* Both sides are 0 or 1, so an end that is wrongly accepted fails just like one that is
       wrongly refused. For "()" on /HDA/TrainRatio, 0 must be refused. */
    if (admissible(m, r->name, r->lo) != (r->ends[0] == '[')) {
      fprintf(stderr, "%s: lower end %s\n", r->name, r->lo);
      CHECK(0);
    }
    /* An upper end of "inf" with a round bracket means that infinity itself must be refused,
       although no finite value is too large. */
    if (admissible(m, r->name, r->hi) != (r->ends[1] == ']')) {
      fprintf(stderr, "%s: upper end %s\n", r->name, r->hi);
      CHECK(0);
    }
  }
  if (r->outside) {
    /* Refused when set; a range linked to another option applies on reading. */
    if (QXOptionsManagerSetOption(m, r->name, r->outside)) CHECK_EQ_STR(get(m, r->name, 1), "(failed)");
    snprintf(expected, sizeof(expected), "The value of parameter '%s'='%s' is out of the admissible range %s", r->name,
             r->outside, r->shown);
    CHECK_EQ_STR(last_error(m, &code), expected);
    /* The code was filled by last_error in the comparison above, so the two checks cannot change
       places. */
    CHECK_EQ_INT(code, 2);
    /* Needed when the set succeeded, because the bad value is then still stored. */
    QXOptionsManagerResetOptions(m);
  }
  /* Enumerators: each in capitals reads back as in the table; anything else is refused
     when set, numbers included, with the table in the message. */
  if (r->words) {
    /* A word, with its terminating zero, must fit in 128 characters and the whole quoted list in
       1024; neither copy below checks this. */
    char word[128], upper[128];
    char listed[1024] = "";
    const char* p = r->words;
    /* Walks the words and builds the list the message should show. For "random|fixed" the first
       pass takes 6 characters and steps over the bar, the second finds no bar, takes 5 and lands
       on the final zero, leaving 'random', 'fixed' in listed. */
    while (*p) {
      const char* bar = strchr(p, '|');
      size_t n = bar ? (size_t)(bar - p) : strlen(p), i;
      memcpy(word, p, n);
      word[n] = 0;
      /* Only a to z are changed, so the result does not depend on the locale. Running up to and
         including n copies the terminating zero too. */
      for (i = 0; i <= n; ++i) upper[i] = (char)(word[i] >= 'a' && word[i] <= 'z' ? word[i] - 'a' + 'A' : word[i]);
      CHECK_EQ_INT(QXOptionsManagerSetOption(m, r->name, upper), 1);
      CHECK_EQ_STR(get(m, r->name, 0), word);
      /* The validated read must give the table's spelling as well, not the capitals that were set. */
      CHECK_EQ_STR(get(m, r->name, 1), word);
      /* The separator goes before every word but the first, so the list has no trailing comma. */
      if (listed[0]) strcat(listed, ", ");
      strcat(listed, "'");
      strcat(listed, word);
      strcat(listed, "'");
      p = bar ? bar + 1 : p + n;
    }
    CHECK_EQ_INT(QXOptionsManagerSetOption(m, r->name, "0"), 0);
    /* This must be the last refused value before the message is read, since the expected text
       names 'cubic' and not the "0" tried above it. */
    CHECK_EQ_INT(QXOptionsManagerSetOption(m, r->name, "cubic"), 0);
    snprintf(expected, sizeof(expected), "Unknown enum option value: '%s'='cubic'. Expected values are: %s", r->name,
             listed);
    CHECK_EQ_STR(last_error(m, &code), expected);
    CHECK_EQ_INT(code, 2);
    QXOptionsManagerResetOptions(m);
  }
}

/* One manager serves all rows, so this also shows that the manager keeps working after many
   refused values and resets. */
static void test_every_option(void) {
  QXOptionsManagerImpl* m = QXOptionsManagerNew("QXApprox/");
  size_t i;
  for (i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) check_row(m, &rows[i]);
  QXOptionsManagerFree(m);
}

/* Conversion to the option's type is checked by the set itself, so these cases look at its result
   and at the message rather than at a validated read. */
static void test_types_checked_when_set(void) {
  QXOptionsManagerImpl* m = QXOptionsManagerNew("QXApprox/");
  int32_t code;
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "/HDA/SeedValue", "abc"), 0);
  CHECK_EQ_STR(last_error(m, &code),
               "Wrong option '/HDA/SeedValue' value type! Value 'abc' is not convertible to type 'int'!");
  CHECK_EQ_INT(code, 2);
  /* A fraction is refused for an int rather than cut to 2, and in the next check a negative number
     is refused for an unsigned rather than wrapped round. */
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "/SGP/NumberOfBasePoints", "2.5"), 0);
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "/HDA/SingleApproximatorTrainTimeout", "-1"), 0);
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "/HDA/ExactFitMode", "maybe"), 0);
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "/HDA/ExactFitMode", "on"), 1);
  /* The text is a well-formed vector, so the refusal concerns the element and the message names
     it. The "[1,,2]" below fails on its structure instead. */
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "/GP/InteractionsCardinality", "[1, -2]"), 0);
  CHECK_EQ_STR(last_error(m, &code), "The option vector given contains invalid element: -2");
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "/GP/InitialTheta", "[1,,2]"), 0);
  CHECK_EQ_STR(last_error(m, &code), "The option vector given has invalid structure.");
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "/GP/InitialTheta", " [1, 2.5] "), 1);
  /* A vector is kept as the text that was given, outer spaces included, unlike a word, which is
     read back in its table spelling. The lower-case name must find the same option. */
  CHECK_EQ_STR(get(m, "/gp/initialtheta", 1), " [1, 2.5] ");
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "/GP/ApproximateInverseCovarianceMatrix", "auto"), 1);
  /* The word is stored under its own spelling even though this option's type is string. */
  CHECK_EQ_STR(get(m, "/GP/ApproximateInverseCovarianceMatrix", 1), "Auto");
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "/GP/ApproximateInverseCovarianceMatrix", "sometimes"), 0);
  QXOptionsManagerFree(m);
}

/* Covers ranges that a table row cannot describe: an end taken from another option, a default
   outside the interval, and a word allowed beside numbers. */
static void test_linked_and_marked_ranges(void) {
  QXOptionsManagerImpl* m = QXOptionsManagerNew("QXApprox/");
  int32_t code;
  const char* step = "/GP/InitialPoint/CovarianceConditionalityModifierStep";
  /* With the maximum unset the upper end is NaN: no step is admissible. */
  QXOptionsManagerSetOption(m, step, "1");
  /* The linked range is judged on reading, so the refusal is expected here and the result of the
     set is not looked at. */
  CHECK_EQ_STR(get(m, step, 1), "(failed)");
  CHECK_EQ_STR(last_error(m, &code),
               "The value of parameter '/GP/InitialPoint/CovarianceConditionalityModifierStep'='1' is out of the "
               "admissible range {[2.22045e-16; /GP/InitialPoint/MaxCovarianceConditionalityModifier]; nan}");
  /* The step stored earlier is not set again. Giving the maximum a value is enough to make it
     admissible, because the end is looked up at the time of the read. */
  QXOptionsManagerSetOption(m, "/GP/InitialPoint/MaxCovarianceConditionalityModifier", "5");
  CHECK_NEAR(strtod(get(m, step, 1), NULL), 1.0, 0.0);
  /* The linked end is closed, so a step equal to the maximum passes while the 5.5 below does not. */
  QXOptionsManagerSetOption(m, step, "5");
  CHECK_NEAR(strtod(get(m, step, 1), NULL), 5.0, 0.0);
  QXOptionsManagerSetOption(m, step, "5.5");
  CHECK_EQ_STR(get(m, step, 1), "(failed)");
  /* Just under the lower end of 2.220446049250313e-16, so it fails although it is positive and far
     below the maximum. */
  QXOptionsManagerSetOption(m, step, "2e-16");
  CHECK_EQ_STR(get(m, step, 1), "(failed)");
  /* Admissible even with the maximum at 5, since the range lists nan beside the interval. */
  QXOptionsManagerSetOption(m, step, "nan"); /* the default itself */
  CHECK_EQ_STR(get(m, step, 1), "nan");
  QXOptionsManagerResetOptions(m);

  /* A default outside its range stays admissible. */
  QXOptionsManagerSetOption(m, "/TSplines/FixedTension", "-1");
  /* The interval starts at 2.220446049250313e-13, so -1 passes only because it is the default. The
     1e-12 below passes by lying inside the interval. */
  CHECK_NEAR(strtod(get(m, "/TSplines/FixedTension", 1), NULL), -1.0, 0.0);
  QXOptionsManagerSetOption(m, "/TSplines/FixedTension", "1e-12");
  CHECK_NEAR(strtod(get(m, "/TSplines/FixedTension", 1), NULL), 1e-12, 0.0);

  /* "Auto" or a number in [1, 2]. */
  QXOptionsManagerSetOption(m, "/GP/CovariancePower", "AUTO");
  CHECK_EQ_STR(get(m, "/GP/CovariancePower", 1), "Auto");
  QXOptionsManagerSetOption(m, "/GP/CovariancePower", "2");
  CHECK_EQ_STR(get(m, "/GP/CovariancePower", 1), "2");
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "/GP/CovariancePower", "2.5"), 0);
  /* A refused set must leave the earlier value in place, here the 2 set before. This successful
     read comes between the refusal and last_error, so it must not clear the message about 2.5
     either. */
  CHECK_EQ_STR(get(m, "/GP/CovariancePower", 1), "2");
  CHECK_EQ_STR(last_error(m, &code),
               "The value of parameter '/GP/CovariancePower'='2.5' is neither in the admissible range {[1; 2]; nan} "
               "nor equal to 'Auto'");
  /* Tests the other side of [1; 2]; the stored 2 has to survive again. */
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "/GP/CovariancePower", "0.5"), 0);
  CHECK_EQ_STR(get(m, "/GP/CovariancePower", 1), "2");
  QXOptionsManagerFree(m);
}

static void test_names_and_enumerators(void) {
  QXOptionsManagerImpl* m = QXOptionsManagerNew("QXApprox/");
  /* Output positions, counted from 0: the third output comes first and the first one second, while
     the second is dropped. */
  const size_t order[] = {2, 0};
  /* Names compare ignoring case; the first of two objects under one name answers. */
  CHECK_EQ_STR(get(m, "/gp/TYPE", 0), "Wlp");
  CHECK_NEAR(strtod(get(m, "/GP/DistinguishableDistanceX", 0), NULL), 1e-15, 0.0);
  /* Once set, the name must give the new value to the validated read, not the default that
     answered above. */
  QXOptionsManagerSetOption(m, "/GP/DistinguishableDistanceX", "0.001");
  CHECK_NEAR(strtod(get(m, "/GP/DistinguishableDistanceX", 1), NULL), 0.001, 0.0);
  /* Texts are never read as numbers by an enumerated option. */
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "/GP/~DefaultLoggingLevel", "32"), 0);
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "/GP/~DefaultLoggingLevel", "2.0"), 0);
  /* Each option has its own table: "warn" is missing from this one but belongs to
     /GP/WarningsLevel, which accepts it below. */
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "/GP/~DefaultLoggingLevel", "warn"), 0);
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "/GP/~DefaultLoggingLevel", "Silent"), 1);
  CHECK_EQ_STR(get(m, "/GP/~DefaultLoggingLevel", 0), "silent");
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "/GP/Trend", "pUrEqUaDrAtIc"), 1);
  CHECK_EQ_STR(get(m, "/GP/Trend", 1), "PureQuadratic");
  /* Words are not trimmed, so one trailing space is enough for a refusal, whereas a vector may
     have spaces around it. */
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "/GP/Trend", "Linear "), 0);
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "/GP/WarningsLevel", "warn"), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "/HDA/HDA/~DefaultLoggingLevel", "warn"), 0);
  /* A name that matches no option is accepted without any check of its value, so a misspelt name
     does not show up as a failed set. */
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "/HDA/~DefaultLoggingLevel", "warn"), 1); /* no option of that name */
  /* Clears the levels and the trend set above, so that the JSON below holds just the three options
     set after this. */
  QXOptionsManagerResetOptions(m);

  /* Per-output options follow the outputs. */
  QXOptionsManagerSetOption(m, "/GP/YMeanValue", "[1, 2, 3]");
  QXOptionsManagerSetOption(m, "/Normalization/YColumnsToKeep", "[4,5,6]");
  QXOptionsManagerSetOption(m, "/GP/XMeanValue", "[1, 2, 3]");
  {
    size_t size = sizeof(text);
    /* With the order {2, 0}, "[1, 2, 3]" becomes "[3,1]" and "[4,5,6]" becomes "[6,4]".
       /GP/XMeanValue belongs to the inputs and must come back untouched, its spaces included. */
    CHECK_EQ_INT(QXOptionsManagerRearrangeComponentwiseOptionsValues(m, 2, order, text, &size), 1);
    /* The options are listed by name and not in the order they were set, in which /GP/XMeanValue
       came last. */
    CHECK_EQ_STR(text,
                 "{\n  \"/GP/XMeanValue\": \"[1, 2, 3]\",\n  \"/GP/YMeanValue\": \"[3,1]\",\n"
                 "  \"/Normalization/YColumnsToKeep\": \"[6,4]\"\n}");
  }
  QXOptionsManagerFree(m);
}

/* Each test makes and frees its own manager, so the tests can be run in another order or one at a
   time. */
int main(void) {
  test_every_option();
  test_types_checked_when_set();
  test_linked_and_marked_ranges();
  test_names_and_enumerators();
  return check_summary();
}
