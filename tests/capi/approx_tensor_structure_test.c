/* The tensor-structure checks through the public header: grids of single inputs and of
   groups of inputs, incomplete grids judged by how much of the spanned grid they fill,
   the answers without reading the points ("Quick" dry run), the two service options the
   full check records and the incomplete check reuses, and the -1 failures. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "anvil/QXApprox.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"

static const char* option_text(QXOptionsManagerImpl* m, const char* name) {
  static char text[256];
  size_t size = sizeof(text);
  if (!QXOptionsManagerGetOption(m, name, text, &size)) return "(failed)";
  return text;
}

static void check_recorded(QXOptionsManagerImpl* m, const char* structure, const char* estimate) {
  CHECK_EQ_STR(option_text(m, "//Service/CartesianStructure"), structure);
  CHECK_EQ_STR(option_text(m, "//Service/CartesianStructureEstimation"), estimate);
}

static QXOptionsManagerImpl* manager_with(const char* name, const char* value) {
  QXOptionsManagerImpl* m = QXOptionsManagerNew("QXApprox/");
  if (name) CHECK_EQ_INT(QXOptionsManagerSetOption(m, name, value), 1);
  return m;
}

/* The 2 x 2 grid, three of its points, and one point four times. */
static const double kGrid[8] = {0, 0, 1, 0, 0, 1, 1, 1};
static const double kCorner[6] = {0, 0, 0, 1, 1, 0};
static const double kEqual[8] = {2, 3, 2, 3, 2, 3, 2, 3};

static void test_trivial_and_failures(void) {
  /* One point or one input is no grid, whatever the pointer; a missing sample and a row
     shorter than the inputs are failures. */
  CHECK_EQ_INT(QXApproxUtilitiesFullCheckTensorStructure(1, 2, NULL, 2, NULL), 0);
  CHECK_EQ_INT(QXApproxUtilitiesFullCheckTensorStructure(2, 1, NULL, 1, NULL), 0);
  CHECK_EQ_INT(QXApproxUtilitiesCheckIncompleteTensorStructure(1, 3, NULL, 3, NULL), 0);
  CHECK_EQ_INT(QXApproxUtilitiesFullCheckTensorStructure(2, 2, NULL, 2, NULL), -1);
  CHECK_EQ_INT(QXApproxUtilitiesCheckIncompleteTensorStructure(2, 2, NULL, 2, NULL), -1);
  CHECK_EQ_INT(QXApproxUtilitiesFullCheckTensorStructure(4, 2, kGrid, 1, NULL), -1);
  CHECK_EQ_INT(QXApproxUtilitiesCheckIncompleteTensorStructure(4, 2, kGrid, 1, NULL), -1);

  /* A factor beyond the inputs, or one mixing a categorical and a continuous input,
     fails and leaves the service options as they were. */
  {
    QXOptionsManagerImpl* m = manager_with("QXApprox/TensorFactors", "[[0],[1],[2]]");
    CHECK_EQ_INT(QXApproxUtilitiesFullCheckTensorStructure(4, 2, kGrid, 2, m), -1);
    check_recorded(m, "[]", "Unknown");
    QXOptionsManagerFree(m);
  }
  {
    QXOptionsManagerImpl* m = manager_with("QXApprox/CategoricalVariables", "[0]");
    CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXApprox/TensorFactors", "[[0,1]]"), 1);
    CHECK_EQ_INT(QXApproxUtilitiesFullCheckTensorStructure(4, 2, kGrid, 2, m), -1);
    check_recorded(m, "[]", "Unknown");
    QXOptionsManagerFree(m);
  }
}

static void test_single_input_grids(void) {
  /* Without a manager nothing is recorded; with one the factors and the estimate are, and
     the incomplete check reuses the estimate even for other points. */
  QXOptionsManagerImpl* m = QXOptionsManagerNew("QXApprox/");
  CHECK_EQ_INT(QXApproxUtilitiesFullCheckTensorStructure(4, 2, kGrid, 2, NULL), 2);
  CHECK_EQ_INT(QXApproxUtilitiesFullCheckTensorStructure(4, 2, kGrid, 2, m), 2);
  check_recorded(m, "[[0,\"Auto\"],[1,\"Auto\"]]", "FullFactorial");
  CHECK_EQ_INT(QXApproxUtilitiesCheckIncompleteTensorStructure(4, 2, kEqual, 2, m), 2);
  CHECK_EQ_INT(QXApproxUtilitiesCheckIncompleteTensorStructure(4, 2, kGrid, 2, NULL), 2);

  /* The grid's points in another order and inside wider rows (leading dimension 3). */
  {
    static const double wide[12] = {1, 1, 9, 0, 1, 9, 1, 0, 9, 0, 0, 9};
    CHECK_EQ_INT(QXApproxUtilitiesFullCheckTensorStructure(4, 2, wide, 3, NULL), 2);
    CHECK_EQ_INT(QXApproxUtilitiesCheckIncompleteTensorStructure(4, 2, wide, 3, NULL), 2);
  }
  /* The caller's factors are checked against the points, in any order. */
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXApprox/TensorFactors", "[[1],[0]]"), 1);
  CHECK_EQ_INT(QXApproxUtilitiesFullCheckTensorStructure(4, 2, kGrid, 2, m), 2);
  check_recorded(m, "[[0,\"Auto\"],[1,\"Auto\"]]", "FullFactorial");
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXApprox/TensorFactors", "[[0],[1]]"), 1);
  CHECK_EQ_INT(QXApproxUtilitiesFullCheckTensorStructure(4, 2, kGrid, 2, m), 2);
  check_recorded(m, "[[0,\"Auto\"],[1,\"Auto\"]]", "FullFactorial");
  QXOptionsManagerFree(m);
}

static void test_incomplete_grids(void) {
  /* Three corners of the square: P = 4 distinct-value combinations against u = 3 points,
     r = ln 4 / ln 3 - 1 = 0.2619. The threshold (0.5 by default) must exceed r and P must
     stay below the dictionary size. */
  struct {
    const char* name;
    const char* value;
    int32_t expected;
  } cases[] = {
      {NULL, NULL, 3},
      {"/iTA/ProximityTresholdMain", "0.27", 3},
      {"/iTA/ProximityTresholdMain", "0.26", 0},
      {"/iTA/MaximalDictionarySize", "5", 3},
      {"/iTA/MaximalDictionarySize", "4", 0},
  };
  size_t i;
  for (i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    QXOptionsManagerImpl* m = manager_with(cases[i].name, cases[i].value);
    CHECK_EQ_INT(QXApproxUtilitiesFullCheckTensorStructure(3, 2, kCorner, 2, m), cases[i].expected);
    check_recorded(m, "[]", cases[i].expected == 3 ? "IncompleteFullFactorial" : "NoCartesianProduct");
    /* A recorded 0 or 3 is the incomplete check's answer as well. */
    CHECK_EQ_INT(QXApproxUtilitiesCheckIncompleteTensorStructure(4, 2, kGrid, 2, m), cases[i].expected);
    QXOptionsManagerFree(m);
    m = manager_with(cases[i].name, cases[i].value);
    CHECK_EQ_INT(QXApproxUtilitiesCheckIncompleteTensorStructure(3, 2, kCorner, 2, m), cases[i].expected);
    check_recorded(m, "[]", "Unknown");
    QXOptionsManagerFree(m);
  }
  /* The incomplete check counts repeated points: with the corners twice, n = 6 and
     r = ln 4 / ln 6 - 1 < 0; the full check counts the 3 distinct points. */
  {
    static const double twice[12] = {0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0};
    QXOptionsManagerImpl* m = manager_with("/iTA/ProximityTresholdMain", "0.0");
    CHECK_EQ_INT(QXApproxUtilitiesCheckIncompleteTensorStructure(6, 2, twice, 2, m), 3);
    CHECK_EQ_INT(QXApproxUtilitiesFullCheckTensorStructure(6, 2, twice, 2, m), 0);
    QXOptionsManagerFree(m);
  }
  /* Equal points span a grid of one point: no structure, for either check. */
  CHECK_EQ_INT(QXApproxUtilitiesFullCheckTensorStructure(4, 2, kEqual, 2, NULL), 0);
  CHECK_EQ_INT(QXApproxUtilitiesCheckIncompleteTensorStructure(4, 2, kEqual, 2, NULL), 0);
}

/* Inputs 0 and 1 move together over two values, input 2 over three: a grid of two
   factors, {0, 1} and {2}, of 6 points, rows in grid order. */
static const double kPaired[18] = {0, 0, 0, 1, 1, 0, 0, 0, 1, 1, 1, 1, 0, 0, 2, 1, 1, 2};

static void test_multidimensional_factors(void) {
  QXOptionsManagerImpl* m = QXOptionsManagerNew("QXApprox/");
  CHECK_EQ_INT(QXApproxUtilitiesFullCheckTensorStructure(6, 3, kPaired, 3, m), 4);
  check_recorded(m, "[[0,1,\"Auto\"],[2,\"Auto\"]]", "MultidimensionalFactorial");
  /* A recorded 4 is not reused: counted with the points, P = 12 against n = 6,
     r = ln 12 / ln 6 - 1 = 0.387. */
  CHECK_EQ_INT(QXApproxUtilitiesCheckIncompleteTensorStructure(6, 3, kPaired, 3, m), 3);
  QXOptionsManagerFree(m);

  /* The given factors: the true ones hold, single inputs do not and are dropped. */
  m = manager_with("QXApprox/TensorFactors", "[[0,1],[2]]");
  CHECK_EQ_INT(QXApproxUtilitiesFullCheckTensorStructure(6, 3, kPaired, 3, m), 4);
  check_recorded(m, "[[0,1,\"Auto\"],[2,\"Auto\"]]", "MultidimensionalFactorial");
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXApprox/TensorFactors", "[[0],[1],[2]]"), 1);
  CHECK_EQ_INT(QXApproxUtilitiesFullCheckTensorStructure(6, 3, kPaired, 3, m), 3);
  check_recorded(m, "[]", "IncompleteFullFactorial");
  QXOptionsManagerFree(m);
}

static void test_saturation(void) {
  /* 40 inputs of three distinct values each span 3^40 > 2^62 combinations: the product
     stays at 2^62 - 1, beyond any dictionary size, however generous the threshold. */
  enum { kInputs = 40 };
  double x[3 * kInputs];
  int i, j;
  QXOptionsManagerImpl* m = manager_with("/iTA/ProximityTresholdMain", "1e300");
  for (i = 0; i < 3; ++i)
    for (j = 0; j < kInputs; ++j) x[i * kInputs + j] = i;
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, "/iTA/MaximalDictionarySize", "4294967295"), 1);
  CHECK_EQ_INT(QXApproxUtilitiesFullCheckTensorStructure(3, kInputs, x, kInputs, m), 0);
  CHECK_EQ_INT(QXApproxUtilitiesCheckIncompleteTensorStructure(3, kInputs, x, kInputs, NULL), 0);
  QXOptionsManagerFree(m);
}

static void test_quick_dry_run(void) {
  /* The points are not read: NaN coordinates make no difference. */
  struct {
    const char* technique;
    const char* moa;
    const char* factors;
    int32_t expected;
    const char* structure;
  } cases[] = {
      {"TGP", NULL, NULL, 2, "[[0,\"Auto\"],[1,\"Auto\"],[2,\"Auto\"]]"},
      {"TA", NULL, NULL, 2, "[[0,\"Auto\"],[1,\"Auto\"],[2,\"Auto\"]]"},
      {"iTA", NULL, NULL, 3, "[]"},
      {"GP", NULL, NULL, 0, "[]"},
      {"MoA", "TA", NULL, 2, "[[0,\"Auto\"],[1,\"Auto\"],[2,\"Auto\"]]"},
      {"MoA", "iTA", NULL, 3, "[]"},
      {"MoA", NULL, NULL, 0, "[]"},
      {"GP", NULL, "[[0],[1],[2]]", 2, "[[0,\"Auto\"],[1,\"Auto\"],[2,\"Auto\"]]"},
      {"GP", NULL, "[[0,2],[1]]", 4, "[[0,2,\"Auto\"],[1,\"Auto\"]]"},
  };
  const double x[6] = {NAN, NAN, NAN, NAN, NAN, NAN};
  size_t i;
  for (i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    QXOptionsManagerImpl* m = manager_with("/QXApprox/DryRun", "Quick");
    CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXApprox/Technique", cases[i].technique), 1);
    if (cases[i].moa) CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXApprox/MoATechnique", cases[i].moa), 1);
    if (cases[i].factors) CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXApprox/TensorFactors", cases[i].factors), 1);
    CHECK_EQ_INT(QXApproxUtilitiesFullCheckTensorStructure(2, 3, x, 3, m), cases[i].expected);
    CHECK_EQ_STR(option_text(m, "//Service/CartesianStructure"), cases[i].structure);
    QXOptionsManagerFree(m);
  }
}

int main(void) {
  test_trivial_and_failures();
  test_single_input_grids();
  test_incomplete_grids();
  test_multidimensional_factors();
  test_saturation();
  test_quick_dry_run();
  return check_summary();
}
