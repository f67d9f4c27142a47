/* What a caller gets from loose option texts and from setting no technique: the values the
   optimizer's options read from texts such as "yes", "1e1" and "0x10", what they refuse,
   and the local technique a problem with bounds only takes by its number of variables. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "opt_support.h"

/* Each text is accepted when set (or refused) and reads back as the value given. */
static void test_loose_option_texts(void) {
  static const struct {
    const char* name;
    const char* text;
    const char* reads; /* NULL: refused when set */
  } cases[] = {
      {"QXOpt/Deterministic", "yes", "True"},
      {"QXOpt/Deterministic", " Off ", "False"},
      {"QXOpt/Deterministic", "auto", "Auto"},
      {"QXOpt/Deterministic", "2", NULL},
      {"QXOpt/VerboseOutput", "Y", "True"},
      {"QXOpt/MaximumIterations", "1e1", "10"},
      {"QXOpt/MaximumIterations", "0x10", "16"},
      {"QXOpt/MaximumIterations", " 12 ", "12"},
      {"QXOpt/MaximumIterations", "12.5", NULL},
      {"QXOpt/MaximumIterations", "12abc", NULL},
      /* The combination is the run's to refuse (below), not the setter's. */
      {"QXOpt/Techniques", "[SQP, NCG]", "[SQP, NCG]"},
      {"QXOpt/Techniques", "SQP", NULL},
      {"QXOpt/Techniques", "[SQP, Foo]", NULL},
  };
  size_t i;
  for (i = 0; i < sizeof cases / sizeof *cases; ++i) {
    QXOptSolverImpl* s = QXOptSolverNew(NULL);
    QXOptionsManagerImpl* m = QXOptSolverGetOptionsManager(s);
    char value[256];
    size_t size = sizeof value;
    const short set = QXOptionsManagerSetOption(m, cases[i].name, cases[i].text);
    if (set != (cases[i].reads != NULL)) fprintf(stderr, "  %s = '%s': set %d\n", cases[i].name, cases[i].text, set);
    CHECK_EQ_INT(set, cases[i].reads != NULL);
    if (cases[i].reads) {
      CHECK_EQ_INT(QXOptionsManagerGetValidatedOption(m, cases[i].name, value, &size), 1);
      CHECK_EQ_STR(value, cases[i].reads);
    }
    QXOptSolverFree(s);
  }
}

/* (x_i - 1)^2 summed over n variables in [-2, 2], with its gradient; user data: n. */
static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  const unsigned n = *(const unsigned*)userData;
  unsigned k, i;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    double* v = responses + (size_t)k * responseCount;
    short* done = returned + (size_t)k * responseCount;
    double f = 0;
    for (i = 0; i < n; ++i) {
      f += (x[i] - 1) * (x[i] - 1);
      v[1 + i] = 2 * (x[i] - 1);
    }
    v[0] = f;
    for (i = 0; i < responseCount; ++i) done[i] = requested[(size_t)k * responseCount + i] ? 1 : 0;
  }
  return 1;
}

/* Without a technique named, feasible directions up to about 5500 variables, nonlinear
   conjugate gradients above; "[SQP, NCG]" is refused by the run with status 6. */
static void test_the_default_technique_by_size(void) {
  static const struct {
    unsigned n;
    const char* techniques;
    int status;
    const char* says; /* in the information, else in the message */
  } cases[] = {
      {2, NULL, 0, "\"Solvers\": [\"FeasibleDirections\"]"},
      {5000, NULL, 0, "\"Solvers\": [\"FeasibleDirections\"]"},
      {6000, NULL, 0, "\"Solvers\": [\"NonlinearCG\"]"},
      {2, "[SQP, NCG]", 6, "Only one gradient technique can be set."},
  };
  static const double box[2] = {-2, 2};
  static char info[1 << 16];
  size_t c;
  for (c = 0; c < sizeof cases / sizeof *cases; ++c) {
    const unsigned n = cases[c].n;
    const double** bounds = (const double**)malloc(n * sizeof *bounds);
    int* rows = (int*)calloc(n, sizeof *rows);
    int* columns = (int*)malloc(n * sizeof *columns);
    QXOptSolverImpl* s = QXOptSolverNew((void*)&cases[c].n);
    unsigned i;
    size_t size = sizeof info;
    for (i = 0; i < n; ++i) {
      bounds[i] = box;
      columns[i] = (int)i;
    }
    CHECK_EQ_INT(QXOptSolverSetVariables(s, n, NULL, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
    CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, 1, n, rows, columns, 0, 0,
                                         NULL, NULL, NULL, NULL),
                 1);
    if (cases[c].techniques)
      CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/Techniques", cases[c].techniques),
                   1);
    QXOptSolverExecute(s, 0, NULL);
    CHECK_EQ_INT(status_of(s), cases[c].status);
    if (cases[c].status == 0) {
      CHECK_EQ_INT(QXOptSolverGetInfo(s, info, &size), 1);
      CHECK(strstr(info, cases[c].says) != NULL);
    } else {
      CHECK(strstr(solver_message(s), cases[c].says) != NULL);
    }
    QXOptSolverFree(s);
    free(bounds);
    free(rows);
    free(columns);
  }
}

int main(void) {
  test_loose_option_texts();
  test_the_default_technique_by_size();
  return check_summary();
}
