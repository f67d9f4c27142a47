/* The options manager functions, called as a C caller calls them, and every tool's
   options with a range of fixed ends refused at set time just outside those ends. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXApprox.h"
#include "anvil/QXDF.h"
#include "anvil/QXDR.h"
#include "anvil/QXDoE.h"
#include "anvil/QXOpt.h"
#include "anvil/QXSDA.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "check_error.h"

/* Each test builds its own manager or tool handle, drives it through the C functions, and compares
   return values, recorded error codes and copied-out text with exact expectations. The tests do
   not depend on each other's order; main runs them in turn and returns the value of check_summary.
   They share this buffer: most copy-outs and check_last_error write into it, so a result has to be
   compared before the next such call. The range test works differently: it reads each option's
   described range out of the info text and derives from it the values to try. */
static char text[4096];

/* The text a function copies out into a buffer of the right size, or "(failed)". */
#define COPY_OUT(call_with_buffer_size)                     \
  do {                                                      \
    size_t size = sizeof(text);                             \
    char* buffer = text;                                    \
    memset(text, 0x7f, sizeof(text));                       \
    if (!(call_with_buffer_size)) strcpy(text, "(failed)"); \
  } while (0)

/* Reads the code and the message of the manager's last error and compares both. It overwrites the
   shared text buffer, so an earlier copy-out must be checked before this is called. */
static void check_last_error(QXOptionsManagerImpl* m, int32_t code, const char* message) {
  /* Starts at a value no caller expects, so a getter that returned 1 without writing the status
     could not pass for code 0. */
  int32_t status = -1;
  size_t size = sizeof(text);
  CHECK_EQ_INT(QXOptionsManagerGetLastErrorStatus(m, &status), 1);
  CHECK_EQ_INT(status, code);
  CHECK_EQ_INT(QXOptionsManagerGetLastError(m, text, &size), 1);
  CHECK_EQ_STR(text, message);
  /* The reported size counts the terminating zero: an empty message gives 1. */
  CHECK_EQ_INT(size, strlen(message) + 1);
}

static void test_fresh_and_null_arguments(void) {
  QXOptionsManagerImpl* m = QXOptionsManagerNew("QXApprox/");
  size_t size = 0, count = 0;
  int32_t status = 0;
  CHECK(m != NULL);
  check_last_error(m, 0, "");
  CHECK(QXOptionsManagerNew(NULL) == NULL);

  /* A null manager records nothing anywhere. */
  CHECK_EQ_INT(QXOptionsManagerFree(NULL), 0);
  CHECK_EQ_INT(QXOptionsManagerGetLastError(NULL, text, &size), 0);
  CHECK_EQ_INT(QXOptionsManagerGetLastErrorStatus(NULL, &status), 0);
  CHECK_EQ_INT(QXOptionsManagerGetOption(NULL, "QXApprox/Seed", text, &size), 0);
  CHECK_EQ_INT(QXOptionsManagerGetOptionsNames(NULL, &count, text, &size), 0);
  CHECK_EQ_INT(QXOptionsManagerResetOptions(NULL), 0);
  CHECK_EQ_INT(QXOptionsManagerSetOption(NULL, "QXApprox/Seed", "1"), 0);
  CHECK_EQ_INT(QXOptionsManagerSetOptionJSON(NULL, "QXApprox/Seed", "1"), 0);
  CHECK_EQ_INT(QXOptionsManagerRearrangeComponentwiseOptionsValues(NULL, 0, NULL, text, &size), 0);
  CHECK_EQ_INT(QXOptionsManagerGetLastErrorStatus(m, NULL), 0);
  CHECK_EQ_INT(QXOptionsManagerGetLastError(m, text, NULL), 0);
  /* The two error getters refuse a null output without recording an error of their own, so the
     manager still shows code 0. The option getters below do record one, with code 3. */
  check_last_error(m, 0, "");

  CHECK_EQ_INT(QXOptionsManagerSetOption(m, NULL, "1"), 0);
  check_last_error(m, 1, "NULL option name given.");
  CHECK_EQ_INT(QXOptionsManagerSetOptionJSON(m, NULL, "1"), 0);
  CHECK_EQ_INT(QXOptionsManagerGetOptionInfo(m, NULL, text, &size), 0);
  check_last_error(m, 1, "NULL option name given.");
  CHECK_EQ_INT(QXOptionsManagerGetOption(m, "QXApprox/Seed", text, NULL), 0);
  check_last_error(m, 3, "NULL option to the 'size' output variable given.");
  CHECK_EQ_INT(QXOptionsManagerGetOption(m, NULL, text, NULL), 0); /* the name is checked first */
  check_last_error(m, 1, "NULL option name given.");
  CHECK_EQ_INT(QXOptionsManagerGetOptionsValues(m, text, NULL), 0);
  check_last_error(m, 3, "NULL option to the 'size' output variable given.");
  CHECK_EQ_INT(QXOptionsManagerRearrangeComponentwiseOptionsValues(m, 2, NULL, text, &size), 0);
  check_last_error(m, 3, "NULL pointer to the required argument is given.");
  /* A count of 0 allows a null order, as test_rearrangement shows, so the refusal here comes from
     the null size alone. */
  CHECK_EQ_INT(QXOptionsManagerRearrangeComponentwiseOptionsValues(m, 0, NULL, text, NULL), 0);
  check_last_error(m, 3, "NULL pointer to the required argument is given.");
  CHECK_EQ_INT(QXOptionsManagerFree(m), 1);
}

static void test_names_values_and_errors(void) {
  QXOptionsManagerImpl* m = QXOptionsManagerNew("QXApprox/");
  char small[4];
  size_t size;

  /* Names are looked up with their tool prefix; neither the bare name nor the prefix alone is an
     option. */
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "Accelerator", "2"), 0);
  check_last_error(m, 1, "Unknown option name 'Accelerator'!");
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXApprox/", "2"), 0);
  check_last_error(m, 1, "Unknown option name 'QXApprox/'!");

  /* A value out of range is refused when it is set, as a value of the wrong kind is; the
     value set before stays. A default outside the range means "automatic" and may be
     given. */
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "qxapprox/accelerator", "3"), 1);
  check_last_error(m, 1, "Unknown option name 'QXApprox/'!"); /* success keeps the last error */
  {
    static const struct {
      const char* prefix;
      const char* name;
      const char* value;
      int accepted;
    } cases[] = {
        {"QXApprox/", "QXApprox/Accelerator", "7", 0},
        {"QXApprox/", "QXApprox/MaxParallel", "0", 1},
        {"QXApprox/", "QXApprox/MaxParallel", "513", 0},
        {"QXDOE/", "QXDOE/Adaptive/AnnealingCount", "0", 1},
        {"QXDOE/", "QXDOE/Adaptive/AnnealingCount", "2147483647", 0},
        {"QXOpt/", "QXOpt/Seed", "0", 0},
        {"QXOpt/", "QXOpt/GradientTolerance", "nan", 0},
        {"QXOpt/", "QXOpt/GradientTolerance", "2", 0},
        {"QXOpt/", "QXOpt/GradientTolerance", "0.5", 1},
        {"QXOpt/", "QXOpt/MaxParallel", "0", 1},
    };
    size_t i;
    for (i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
      /* Each row needs a fresh manager. A successful set keeps the last error, so on a shared
         manager the code 2 of a refused row would still be there after an accepted one, where 0 is
         expected. */
      QXOptionsManagerImpl* tool = QXOptionsManagerNew(cases[i].prefix);
      int32_t status = -1;
      const short r = QXOptionsManagerSetOption(tool, cases[i].name, cases[i].value);
      if (r != cases[i].accepted) fprintf(stderr, "option %s = %s\n", cases[i].name, cases[i].value);
      CHECK_EQ_INT(r, cases[i].accepted);
      QXOptionsManagerGetLastErrorStatus(tool, &status);
      CHECK_EQ_INT(status, cases[i].accepted ? 0 : 2);
      /* The getters replace size with the size of the result, so it is set back to the buffer's
         capacity before each call. COPY_OUT does this itself, with its own size and buffer that
         hide any outer ones. */
      size = sizeof(text);
      CHECK_EQ_INT(QXOptionsManagerGetValidatedOption(tool, cases[i].name, text, &size), 1);
      if (!cases[i].accepted) {
        /* The manager holds no value: the validated read gives the default. */
        COPY_OUT(QXOptionsManagerGetOptionsValues(tool, buffer, &size));
        CHECK_EQ_STR(text, "{}");
      }
      QXOptionsManagerFree(tool);
    }
  }
  /* Accelerator holds 3 at this point. The refused 9 records code 2 and must leave that 3 in
     place, which the read below confirms. */
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "qxapprox/accelerator", "9"), 0);
  {
    int32_t status = 0;
    QXOptionsManagerGetLastErrorStatus(m, &status);
    CHECK_EQ_INT(status, 2);
  }
  COPY_OUT(QXOptionsManagerGetOption(m, "QXApprox/Accelerator", buffer, &size));
  CHECK_EQ_STR(text, "3");
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXApprox/Technique", "Kriging"), 0);
  check_last_error(m, 2,
                   "Unknown enum option value: 'QXApprox/Technique'='Kriging'. Expected values are: 'Auto', 'SPLT', "
                   "'HDA', 'GP', 'HDAGP', 'SGP', 'TA', 'RSM', 'iTA', 'MoA', 'TGP', 'GBRT', 'PLA', 'TBL'");

  /* Copy-out: a buffer one byte short stays untouched and the call still succeeds. */
  size = 3;
  /* The option is unset and reads as its default 15313, which takes 6 bytes with the terminator.
     Told that 3 bytes are available, the call reports 6 and leaves the letters as they were. */
  memcpy(small, "abc", 4);
  CHECK_EQ_INT(QXOptionsManagerGetOption(m, "QXApprox/Seed", small, &size), 1);
  CHECK_EQ_INT(size, 6);
  CHECK_EQ_STR(small, "abc");
  size = 0;
  CHECK_EQ_INT(QXOptionsManagerGetOption(m, "QXApprox/Seed", NULL, &size), 1);
  CHECK_EQ_INT(size, 6);
  /* A null buffer makes the call a size query whatever size holds on entry: 0 and 100 both come
     back as 6. */
  size = 100;
  CHECK_EQ_INT(QXOptionsManagerGetOption(m, "QXApprox/Seed", NULL, &size), 1);
  CHECK_EQ_INT(size, 6);
  COPY_OUT(QXOptionsManagerGetOption(m, "QXApprox/Seed", buffer, &size));
  CHECK_EQ_STR(text, "15313");

  /* Hidden names need no option; an unset one reads empty. */
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "//Anything/Else", "x y"), 1);
  /* Set in one letter case and read in another: the lookup ignores case for hidden names as well. */
  COPY_OUT(QXOptionsManagerGetOption(m, "//ANYTHING/else", buffer, &size));
  CHECK_EQ_STR(text, "x y");
  COPY_OUT(QXOptionsManagerGetOptionInfo(m, "//Anything/Else", buffer, &size));
  CHECK_EQ_STR(text, "");

  COPY_OUT(QXOptionsManagerGetOptionsValues(m, buffer, &size));
  /* The list is ordered by name, not by the order of setting, since the hidden name was set last
     and comes first. Each key keeps the spelling it was set with, here the lower-case one. */
  CHECK_EQ_STR(text, "{\n  \"//Anything/Else\": \"x y\",\n  \"qxapprox/accelerator\": \"3\"\n}");

  /* A null value removes the value set. */
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXApprox/Accelerator", NULL), 1);
  /* Removing a value still needs a known name; a null value does not bypass the name check. */
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXApprox/Nothing", NULL), 0);
  COPY_OUT(QXOptionsManagerGetOptionsValues(m, buffer, &size));
  CHECK_EQ_STR(text, "{\n  \"//Anything/Else\": \"x y\"\n}");
  CHECK_EQ_INT(QXOptionsManagerResetOptions(m), 1);
  COPY_OUT(QXOptionsManagerGetOptionsValues(m, buffer, &size));
  CHECK_EQ_STR(text, "{}");

  COPY_OUT(QXOptionsManagerGetOptionInfo(m, "QXApprox/Accelerator", buffer, &size));
  CHECK_EQ_STR(text,
               "{\n  \"OptionDescription\": {\n    \"Name\": \"QXApprox/Accelerator\",\n    \"Type\": \"unsigned\",\n"
               "    \"Default\": \"1\"\n  }\n}");
  QXOptionsManagerFree(m);
}

static void test_json_values(void) {
  QXOptionsManagerImpl* m = QXOptionsManagerNew("QXApprox/");
  /* A JSON string loses its quotes and the blanks around it, and an enum value is stored in the
     option's own spelling, so gp reads back as GP. */
  CHECK_EQ_INT(QXOptionsManagerSetOptionJSON(m, "QXApprox/Technique", " \"gp\" "), 1);
  COPY_OUT(QXOptionsManagerGetOption(m, "QXApprox/Technique", buffer, &size));
  CHECK_EQ_STR(text, "GP");
  /* An array is stored as the text given, down to the trailing blank, and is not written anew from
     the parsed document. */
  CHECK_EQ_INT(QXOptionsManagerSetOptionJSON(m, "QXApprox/GPMeanValue", "[1, 2.5] "), 1);
  COPY_OUT(QXOptionsManagerGetOption(m, "QXApprox/GPMeanValue", buffer, &size));
  CHECK_EQ_STR(text, "[1, 2.5] ");
  /* The JSON literal null stores an empty text, and the name stays in the list of values at the
     end of this test. A null pointer, used for Technique further down, removes the entry instead. */
  CHECK_EQ_INT(QXOptionsManagerSetOptionJSON(m, "//Free", "null"), 1);
  COPY_OUT(QXOptionsManagerGetOption(m, "//Free", buffer, &size));
  CHECK_EQ_STR(text, "");

  CHECK_EQ_INT(QXOptionsManagerSetOptionJSON(m, "QXApprox/Technique", ""), 0);
  /* The number in parentheses is the offset at which parsing stopped: 0 for an empty document, 3
     for the end of the three characters of the next case. */
  check_last_error(m, 3,
                   "The QXApprox/Technique option value given is not valid JSON string: The document is empty. (0)");
  CHECK_EQ_INT(QXOptionsManagerSetOptionJSON(m, "QXApprox/Technique", "[1,"), 0);
  check_last_error(m, 3, "The QXApprox/Technique option value given is not valid JSON string: Invalid value. (3)");
  /* The document is valid JSON, so the failure comes from the option's own check and has code 2,
     while a syntax error has code 3. */
  CHECK_EQ_INT(QXOptionsManagerSetOptionJSON(m, "QXApprox/Seed", "true"), 0); /* the text "true" is no number */
  {
    int32_t status = 0;
    QXOptionsManagerGetLastErrorStatus(m, &status);
    CHECK_EQ_INT(status, 2);
  }
  COPY_OUT(QXOptionsManagerGetOption(m, "QXApprox/Technique", buffer, &size));
  CHECK_EQ_STR(text, "GP");
  CHECK_EQ_INT(QXOptionsManagerSetOptionJSON(m, "QXApprox/Technique", NULL), 1);
  COPY_OUT(QXOptionsManagerGetOptionsValues(m, buffer, &size));
  CHECK_EQ_STR(text, "{\n  \"//Free\": \"\",\n  \"QXApprox/GPMeanValue\": \"[1, 2.5] \"\n}");
  QXOptionsManagerFree(m);
}

static void test_lists(void) {
  QXOptionsManagerImpl* none = QXOptionsManagerNew("QXNone/");
  QXOptionsManagerImpl* m = QXOptionsManagerNew("QXApprox/");
  size_t size = sizeof(text), count = 99, needed;
  /* Nonzero bytes here and 99 in count show that the call really writes its result. A list without
     names is still two zero bytes, with size 2. */
  memset(text, 1, 4);
  CHECK_EQ_INT(QXOptionsManagerGetOptionsNames(none, &count, text, &size), 1);
  CHECK_EQ_INT(count, 0);
  CHECK_EQ_INT(size, 2);
  CHECK(text[0] == 0 && text[1] == 0);

  size = sizeof(text);
  CHECK_EQ_INT(QXOptionsManagerGetOptionsNames(m, &count, text, &size), 1);
  /* An exact count: adding or removing a listed QXApprox option means changing this number. */
  CHECK_EQ_INT(count, 79);
  CHECK_EQ_STR(text, "QXApprox/Accelerator");
  CHECK_EQ_STR(text + strlen("QXApprox/Accelerator") + 1, "QXApprox/AccuracyEvaluation");
  /* The last two bytes are the last name's terminator and the zero that closes the list; the byte
     before them must belong to a name. */
  CHECK(text[size - 1] == 0 && text[size - 2] == 0 && text[size - 3] != 0);
  CHECK_EQ_INT(QXOptionsManagerGetOptionsNames(m, NULL, NULL, &size), 1);

  /* Values map: the size first; a large enough size without a count pointer fails. */
  QXOptionsManagerSetOption(m, "qxapprox/seed", "7");
  QXOptionsManagerSetOption(m, "//X", "");
  size = 0;
  CHECK_EQ_INT(QXOptionsManagerGetOptionsValuesMap(m, &count, NULL, &size), 1);
  /* Each name and each value ends with a zero, and one more zero closes the map: 3 + 2 for the
     hidden name and its empty value, 13 + 1 + 2 for the seed and its 7, and 1 at the end, 22 bytes
     in all. */
  needed = strlen("//X") + 2 + strlen("qxapprox/seed") + strlen("7") + 2 + 1;
  CHECK_EQ_INT(size, needed);
  /* Size holds the 22 bytes just reported, so the buffer is large enough and only the null count
     can make this call fail. A reader needs that count, since an empty value also puts two zeros
     in a row inside the map. */
  CHECK_EQ_INT(QXOptionsManagerGetOptionsValuesMap(m, NULL, text, &size), 0);
  count = 0;
  memset(text, 1, sizeof(text));
  CHECK_EQ_INT(QXOptionsManagerGetOptionsValuesMap(m, &count, text, &size), 1);
  CHECK_EQ_INT(count, 2);
  CHECK_EQ_INT(size, needed);
  /* The literal is split before the 7 because a zero escape directly followed by that digit would
     be read as the single octal escape for character 7. */
  CHECK(memcmp(text,
               "//X\0\0qxapprox/seed\0"
               "7\0\0",
               needed) == 0);
  CHECK_EQ_INT(QXOptionsManagerGetOptionsValuesMap(m, &count, text, NULL), 0);
  check_last_error(m, 3, "NULL option to the 'size' output variable given.");
  QXOptionsManagerFree(none);
  QXOptionsManagerFree(m);
}

static void test_rearrangement(void) {
  QXOptionsManagerImpl* m = QXOptionsManagerNew("QXApprox/");
  /* Entry i names the old component that becomes component i, so 2, 0 turns [1, 2, 3] into [3,1]
     and drops the middle one. Technique is not a list by component and passes through unchanged. */
  const size_t order[] = {2, 0};
  /* The lists have three components, so index 3 lies just past the end. The call still succeeds
     and returns the lists in their original text, blanks included. */
  const size_t beyond[] = {3};
  QXOptionsManagerSetOption(m, "QXApprox/GPMeanValue", "[1, 2, 3]");
  QXOptionsManagerSetOption(m, "QXApprox/OutputTransformation", "[none, lnp1, lnp1]");
  QXOptionsManagerSetOption(m, "QXApprox/Technique", "gp");
  COPY_OUT(QXOptionsManagerRearrangeComponentwiseOptionsValues(m, 2, order, buffer, &size));
  CHECK_EQ_STR(text,
               "{\n  \"QXApprox/GPMeanValue\": \"[3,1]\",\n  \"QXApprox/OutputTransformation\": \"[lnp1,none]\",\n"
               "  \"QXApprox/Technique\": \"GP\"\n}");
  COPY_OUT(QXOptionsManagerRearrangeComponentwiseOptionsValues(m, 1, beyond, buffer, &size));
  CHECK_EQ_STR(text,
               "{\n  \"QXApprox/GPMeanValue\": \"[1, 2, 3]\",\n  \"QXApprox/OutputTransformation\": "
               "\"[none, lnp1, lnp1]\",\n  \"QXApprox/Technique\": \"GP\"\n}");
  COPY_OUT(QXOptionsManagerRearrangeComponentwiseOptionsValues(m, 0, NULL, buffer, &size));
  CHECK_EQ_STR(text,
               "{\n  \"QXApprox/GPMeanValue\": \"[]\",\n  \"QXApprox/OutputTransformation\": \"[]\",\n"
               "  \"QXApprox/Technique\": \"GP\"\n}");
  QXOptionsManagerFree(m);
}

/* depth nested arrays around a number, in a new text the caller frees. */
static char* nested(size_t depth) {
  /* One opening and one closing bracket per level, the digit and the terminator: depth 256 takes
     514 bytes. */
  char* out = (char*)malloc(2 * depth + 2);
  memset(out, '[', depth);
  out[depth] = '1';
  memset(out + depth + 1, ']', depth);
  out[2 * depth + 1] = 0;
  return out;
}

static void test_deep_json(void) {
  QXOptionsManagerImpl* m = QXOptionsManagerNew("QXApprox/");
  QXDoEGeneratorAPI* g = QXDoEGeneratorAPINew(NULL, NULL);
  QXOptionsManagerImpl* doe = NULL;
  /* The two sides of the limit: 256 levels are accepted and 257 are refused. In the refused text
     the bracket that goes too deep is the 257th character, hence offset 256 in the message. */
  char* limit = nested(256);
  char* beyond = nested(257);
  /* Parsed recursively, this nesting overflows any thread's stack. */
  char* huge = nested(1000000);
  const char* deep =
      "The //Free option value given is not valid JSON string: The document nests arrays and objects deeper than "
      "256 levels. (256)";

  CHECK_EQ_INT(QXOptionsManagerSetOptionJSON(m, "//Free", limit), 1);
  COPY_OUT(QXOptionsManagerGetOption(m, "//Free", buffer, &size));
  CHECK_EQ_STR(text, limit);
  /* Stores a short value first, so that the read after both refusals shows they left it alone. */
  CHECK_EQ_INT(QXOptionsManagerSetOptionJSON(m, "//Free", "\"kept\""), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOptionJSON(m, "//Free", beyond), 0);
  check_last_error(m, 3, deep);
  /* The same message and offset as for 257 levels: parsing ends at the first bracket that is too
     deep, however many follow. */
  CHECK_EQ_INT(QXOptionsManagerSetOptionJSON(m, "//Free", huge), 0);
  check_last_error(m, 3, deep);
  COPY_OUT(QXOptionsManagerGetOption(m, "//Free", buffer, &size));
  CHECK_EQ_STR(text, "kept");

  /* The categorical variables of a design are read as JSON as well. */
  CHECK_EQ_INT(QXDoEGeneratorAPIGetOptionsManager(g, &doe), 1);
  /* The text now starts with an array holding 0 and a comma, so the nested brackets begin at
     offset 3. The bracket at offset k opens level k - 1, and level 257 is therefore reached at
     offset 258. */
  huge[0] = '[';
  huge[1] = '0';
  huge[2] = ',';
  /* This option parses its own value, so even the plain setter meets the depth limit and reports
     it as a bad value, code 2. The JSON setter below refuses the same text at its own parse, with
     code 3. */
  CHECK_EQ_INT(QXOptionsManagerSetOption(doe, "QXDOE/CategoricalVariables", huge), 0);
  check_last_error(doe, 2, "JSON parse error: The document nests arrays and objects deeper than 256 levels. (258)");
  CHECK_EQ_INT(QXOptionsManagerSetOptionJSON(doe, "QXDOE/CategoricalVariables", huge), 0);
  check_last_error(doe, 3,
                   "The QXDOE/CategoricalVariables option value given is not valid JSON string: The document nests "
                   "arrays and objects deeper than 256 levels. (258)");
  COPY_OUT(QXOptionsManagerGetOptionsValues(doe, buffer, &size));
  CHECK_EQ_STR(text, "{}");
  free(limit);
  free(beyond);
  free(huge);
  QXDoEGeneratorAPIFree(g);
  QXOptionsManagerFree(m);
}

/* The design generator's manager: what it lists and how it writes automatic values. */
static void test_doe_manager(void) {
  QXDoEGeneratorAPI* g = QXDoEGeneratorAPINew(NULL, NULL);
  QXOptionsManagerImpl* m = NULL;
  size_t size = sizeof(text), count = 0, i;
  const char* name;
  int listed_iterations = 0;
  CHECK_EQ_INT(QXDoEGeneratorAPIGetOptionsManager(g, &m), 1);

  /* Every name listed is public; the orthogonal-array iteration limit is internal. */
  CHECK_EQ_INT(QXOptionsManagerGetOptionsNames(m, &count, text, &size), 1);
  /* Each name starts one byte past the terminator of the one before; the count ends the walk. */
  for (i = 0, name = text; i < count; ++i, name += strlen(name) + 1) {
    CHECK(strncmp(name, "QXDOE/", 6) == 0);
    if (strstr(name, "OrthogonalArray/MaxIterations")) listed_iterations = 1;
  }
  CHECK_EQ_INT(listed_iterations, 0);
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXDOE/OrthogonalArray/MaxIterations", "5"), 0);
  check_last_error(m, 1, "Unknown option name 'QXDOE/OrthogonalArray/MaxIterations'!");
  /* A leading slash reaches the internal option whose public spelling was just refused. Once set,
     it does appear among the values, though not among the names. */
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "/QXDOE/OrthogonalArray/MaxIterations", "5"), 1);

  /* An automatic value reads back as the option writes it, whatever its spelling. */
  {
    const char* given[3] = {"auto", "AUTO", "Auto"};
    for (i = 0; i < 3; ++i) {
      CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXDOE/OrthogonalArray/MultistartIterations", given[i]), 1);
      COPY_OUT(QXOptionsManagerGetOption(m, "QXDOE/OrthogonalArray/MultistartIterations", buffer, &size));
      CHECK_EQ_STR(text, "Auto");
      COPY_OUT(QXOptionsManagerGetValidatedOption(m, "QXDOE/OrthogonalArray/MultistartIterations", buffer, &size));
      CHECK_EQ_STR(text, "Auto");
    }
    CHECK_EQ_INT(QXOptionsManagerSetOption(m, "/QXDOE/OrthogonalArray/RerollAttempts", "auto"), 1);
    COPY_OUT(QXOptionsManagerGetOptionsValues(m, buffer, &size));
    CHECK_EQ_STR(text,
                 "{\n  \"/QXDOE/OrthogonalArray/MaxIterations\": \"5\",\n  \"/QXDOE/OrthogonalArray/RerollAttempts\": "
                 "\"Auto\",\n  \"QXDOE/OrthogonalArray/MultistartIterations\": \"Auto\"\n}");
    CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXDOE/OrthogonalArray/MultistartIterations", "12"), 1);
    COPY_OUT(QXOptionsManagerGetOption(m, "QXDOE/OrthogonalArray/MultistartIterations", buffer, &size));
    CHECK_EQ_STR(text, "12");
  }
  /* Only the generator is freed; the manager was obtained from it and was not made by
     QXOptionsManagerNew. */
  QXDoEGeneratorAPIFree(g);
}

/* The text of the JSON member "key": "..." in info, or "" (no escapes are expected). */
static const char* member(const char* info, const char* key, char* out, size_t capacity) {
  char pattern[64];
  const char* at;
  size_t n = 0;
  /* The pattern includes the colon, one blank and the opening quote, so it matches only a string
     member written in exactly this layout; for anything else the result is the empty text set
     below. */
  snprintf(pattern, sizeof pattern, "\"%s\": \"", key);
  out[0] = 0;
  at = strstr(info, pattern);
  if (!at) return out;
  at += strlen(pattern);
  while (at[n] && at[n] != '"' && n + 1 < capacity) ++n;
  /* The scan stops at the closing quote or at capacity - 1 characters, so there is room for the
     terminator and longer text is cut. */
  memcpy(out, at, n);
  out[n] = 0;
  return out;
}

/* Counts the values tried just outside an end. Without it, a change in the layout of the info text
   could make check_fixed_ends skip every option and still pass. */
static int tried_ends;

/* Sets the value; expected refused: code 2 and the value set before kept. */
static void try_value(QXOptionsManagerImpl* m, const char* name, const char* value, int refused) {
  static char before[4096], after[4096];
  size_t size = sizeof before;
  int32_t status = -1;
  short got;
  /* A failed read is replaced by a fixed text, before and after alike, so the comparison below
     never uses stale bytes. */
  if (!QXOptionsManagerGetOption(m, name, before, &size)) strcpy(before, "(failed)");
  got = QXOptionsManagerSetOption(m, name, value);
  QXOptionsManagerGetLastErrorStatus(m, &status);
  size = sizeof after;
  if (!QXOptionsManagerGetOption(m, name, after, &size)) strcpy(after, "(failed)");
  /* A refusal must return 0, record code 2 and leave the readable value unchanged. For an accepted
     value only the return is tested, because success keeps the code of an earlier refusal. */
  if (refused ? (got != 0 || status != 2 || strcmp(before, after) != 0) : got != 1) {
    fprintf(stderr, "  %s = %s: set %d, status %d (%s refused)\n", name, value, got, (int)status,
            refused ? "to be" : "not to be");
    CHECK(0);
  }
  /* Clears the option, so that the next try starts from its default. */
  QXOptionsManagerSetOption(m, name, NULL);
}

/* Every listed option whose described range has a numeric end: a value just past a fixed
   end (the end itself when open, the next integer or double beyond it when closed) is
   refused when set, the end of a closed range accepted. Ranges whose ends are other
   options, and values equal to the default (an automatic default may lie outside), are
   left to the validated read. */
static void check_fixed_ends(QXOptionsManagerImpl* m) {
  /* Static because of their size: 256 KiB for the names and 16 KiB for one option's info. */
  static char names[1 << 18], info[1 << 14];
  size_t size = sizeof names, count = 0, i;
  const char* name;
  CHECK_EQ_INT(QXOptionsManagerGetOptionsNames(m, &count, names, &size), 1);
  for (i = 0, name = names; i < count; ++i, name += strlen(name) + 1) {
    char ranges[256], type[64], fallback[256], value[64];
    const char* p;
    char* end;
    double ends[2];
    int closed[2], k, integer;
    size_t infoSize = sizeof info;
    if (!QXOptionsManagerGetOptionInfo(m, name, info, &infoSize)) continue;
    member(info, "Ranges", ranges, sizeof ranges);
    member(info, "Type", type, sizeof type);
    member(info, "Default", fallback, sizeof fallback);
    if (ranges[0] != '[' && ranges[0] != '(') continue;
    closed[0] = ranges[0] == '[';
    /* For [1, 65535] this reads 1 and stops at the comma, and the second call reads 65535 and
       stops at the bracket. An end that does not start as a number leaves the pointer where it
       was, and the option is skipped. */
    ends[0] = strtod(ranges + 1, &end);
    if (end == ranges + 1 || strncmp(end, ", ", 2) != 0) continue;
    p = end + 2;
    ends[1] = strtod(p, &end);
    if (end == p || (*end != ']' && *end != ')')) continue;
    closed[1] = *end == ']';
    /* Any type but double is stepped by whole numbers. */
    integer = strcmp(type, "double") != 0;
    for (k = 0; k < 2; ++k) {
      double outside = ends[k];
      /* Infinite ends have nothing beyond them, and the integer after 2147483647 no longer fits a
         signed 32-bit type. */
      if (!isfinite(ends[k]) || (integer && fabs(ends[k]) >= 2147483647.0)) continue;
      /* A negative number is an unsigned option's automatic value. */
      if (integer && k == 0 && ends[0] <= 0) continue;
      /* An open end is itself outside the range and is tried as it stands. For the closed integer
         range [1, 65535] the values are 0 and 65536; for a closed double end it is the nearest
         double beyond. */
      if (closed[k]) outside = integer ? ends[k] + (k ? 1 : -1) : nextafter(ends[k], k ? INFINITY : -INFINITY);
      /* 17 significant digits carry a double through text exactly; with fewer, the neighbour of an
         end could be rounded back onto the end and be accepted. */
      snprintf(value, sizeof value, "%.17g", outside);
      /* An empty default also converts to 0, so the second test keeps a missing default from
         hiding an outside value of 0. A default that is a word converts to 0 too, and then 0 is
         not tried. */
      if (strtod(fallback, NULL) == outside && fallback[0]) continue;
      ++tried_ends;
      try_value(m, name, value, 1);
      if (closed[k]) {
        snprintf(value, sizeof value, "%.17g", ends[k]);
        try_value(m, name, value, 0);
      }
    }
  }
}

static void test_fixed_ends_refused_when_set(void) {
  QXApproxBuilderAPI* approx = QXApproxBuilderAPINew(NULL, NULL);
  QXDoEGeneratorAPI* doe = QXDoEGeneratorAPINew(NULL, NULL);
  QXDFBuilderAPI* df = QXDFBuilderAPINew(NULL, NULL);
  QXDRBuilderAPI* dr = QXDRBuilderAPINew(NULL, NULL);
  QXSDABuilderAPI* sda = QXSDABuilderAPINew(NULL, NULL);
  QXOptSolverImpl* solver = QXOptSolverNew(NULL);
  QXOptionsManagerImpl* m = NULL;
  tried_ends = 0;
  if (QXApproxBuilderAPIGetOptionsManager(approx, &m)) check_fixed_ends(m);
  if (QXDoEGeneratorAPIGetOptionsManager(doe, &m)) check_fixed_ends(m);
  if (QXDFBuilderAPIGetOptionsManager(df, &m)) check_fixed_ends(m);
  if (QXDRBuilderAPIGetOptionsManager(dr, &m)) check_fixed_ends(m);
  if (QXSDABuilderAPIGetOptionsManager(sda, &m)) check_fixed_ends(m);
  /* The optimizer returns its manager directly, while the other tools write it through a pointer
     and return whether they succeeded. */
  m = QXOptSolverGetOptionsManager(solver);
  if (m) check_fixed_ends(m);
  /* The design generator's multistart limit [1, 65535] among them. */
  CHECK(tried_ends > 20);
  CHECK_EQ_INT(QXDoEGeneratorAPIGetOptionsManager(doe, &m), 1);
  /* Tried by name as well, so these two values are covered even if the scan skips the option or
     one of its ends. */
  try_value(m, "QXDOE/OrthogonalArray/MultistartIterations", "0", 1);
  try_value(m, "QXDOE/OrthogonalArray/MultistartIterations", "65536", 1);
  QXApproxBuilderAPIFree(approx);
  QXDoEGeneratorAPIFree(doe);
  QXDFBuilderAPIFree(df);
  QXDRBuilderAPIFree(dr);
  QXSDABuilderAPIFree(sda);
  QXOptSolverFree(solver);
}

static void* allocate(uint64_t size) { return malloc(size); }

/* The name of letters A with prefix in front. */
static void with_prefix(char* name, const char* prefix) {
  /* The letters are restored first because the prefixes differ in length: writing QXDoE/ straight
     over QXApprox/ would leave ox/ behind it. The prefix is copied without its terminator, so the
     long name continues after it; it must not exceed 16 bytes. */
  memset(name, 'A', 16);
  memcpy(name, prefix, strlen(prefix));
}

/* A name of 10 MiB, a caller's text, is quoted in the messages that name it by its first
   256 bytes and its size: the options manager's unknown name and invalid JSON value, the
   design generator's default of an unknown option, the optimizer's name normalization. */
static void test_long_names(void) {
  /* 10 shifted left by 20 is 10485760, the byte count expected in the messages. */
  enum { N = 10 << 20 };
  char* name = malloc(N + 1);
  char expected[1024];
  QXOptionsManagerImpl* m = QXOptionsManagerNew("QXApprox/");
  QXErrorDescriptionImpl* error = NULL;
  uint64_t size = sizeof(text);
  size_t length = sizeof(text);
  if (!name || !m) {
    CHECK(0);
    return;
  }
  memset(name, 'A', N);
  name[N] = 0;
  with_prefix(name, "QXApprox/");
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, name, "1"), 0);
  snprintf(expected, sizeof expected, "Unknown option name '%.256s... (%d bytes)'!", name, (int)N);
  check_last_error(m, 1, expected);
  CHECK_EQ_INT(QXOptionsManagerSetOptionJSON(m, name, "[1,"), 0);
  snprintf(expected, sizeof expected, "The %.256s... (%d bytes) option value given is not valid JSON string: ", name,
           (int)N);
  /* Only the start is compared, since the parser's own text follows it. The bound of 512 shows
     that the quoted name was cut: 256 bytes of it plus the fixed wording fit, ten mebibytes do
     not. */
  CHECK_EQ_INT(QXOptionsManagerGetLastError(m, text, &length), 1);
  CHECK(strncmp(text, expected, strlen(expected)) == 0 && length < 512);
  QXOptionsManagerFree(m);

  with_prefix(name, "QXDoE/");
  CHECK_EQ_INT(QXDoEDefaultOptionValue(name, text, &size, &error), 0);
  snprintf(expected, sizeof expected, "Unknown option name is given: %.256s... (%d bytes)", name, (int)N);
  check_error(error, 6, expected);

  with_prefix(name, "QXOpt/");
  CHECK_EQ_INT(QXOptNormalizeOptionName2(name, allocate, &error), 0);
  snprintf(expected, sizeof expected, "Unknown option name '%.256s... (%d bytes)'!", name, (int)N);
  check_error(error, 6, expected);
  free(name);
}

int main(void) {
  test_fresh_and_null_arguments();
  test_names_values_and_errors();
  test_json_values();
  test_lists();
  test_rearrangement();
  test_deep_json();
  test_doe_manager();
  test_fixed_ends_refused_when_set();
  test_long_names();
  return check_summary();
}
