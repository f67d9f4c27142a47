/* A design of experiments through the anvil C interface: a generator fills a box with a
   space-filling design, prints its points and measures how well they fill the box.
   The technique is the first argument ("LHS" by default; "RandomSeq" when the library
   has no Latin hypercube), for example: anvil_demo RandomSeq */
#include "anvil/QXCore.h"
#include "anvil/QXDoE.h"
#include "anvil/QXUtils.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* Builds one design, prints it and rates it, with a single fallback. A helper sets up a generator,
   takes one batch of points from it and frees it again, so that only the sample comes back to
   main, which reads it into a local array, measures that array and releases the sample. When the
   batch fails, a flag passed by pointer tells main whether to try RandomSeq. */
enum { kPoints = 12, kDimension = 2 };

static void print_error(const char* what, QXErrorDescriptionImpl* error) {
  short code = 0;
  char message[512];
  size_t size = sizeof message;
  QXErrorDescriptionGetErrorCode(error, &code);
  QXErrorDescriptionGetMessage(error, message, &size);
  printf("%s failed: code %d, %s\n", what, code, message);
  QXErrorDescriptionFree(error);
}

/* Generates the design with the technique; null (after a message) when it fails. */
static QXDoESampleAPI* design(const char* technique, short* notAvailable) {
  static const double lower[kDimension] = {0.0, -5.0};
  static const double upper[kDimension] = {1.0, 5.0};
  const QXDoEBounds box = {lower, 1, upper, 1};
  QXDoEGeneratorAPI* generator = QXDoEGeneratorAPINew(NULL, NULL);
  QXOptionsManagerImpl* options = NULL;
  QXErrorDescriptionImpl* error = NULL;
  QXDoESampleAPI* sample;
  short code = 0;
  QXDoEGeneratorAPIGetOptionsManager(generator, &options);
  /* A refused name returns before notAvailable is touched, so a misspelt technique ends the
     program and does not lead to the fallback. */
  if (!QXOptionsManagerSetOption(options, "QXDoE/Technique", technique)) {
    printf("unknown technique \"%s\"\n", technique);
    QXDoEGeneratorAPIFree(generator);
    return NULL;
  }
  QXOptionsManagerSetOption(options, "QXDoE/Deterministic", "True");
  QXOptionsManagerSetOption(options, "QXDoE/Seed", "2026");
  sample = QXDoEGeneratorAPIBatch(generator, kPoints, kDimension, &box, 0, NULL, 0, 0, 0, NULL, 0, 0, &error);
  if (!sample) {
    /* The code has to be read here, because print_error frees the description. */
    QXErrorDescriptionGetErrorCode(error, &code);
    *notAvailable = code == 13;
    print_error(technique, error);
  }
  QXDoEGeneratorAPIFree(generator);
  return sample;
}

int main(int argc, char** argv) {
  const char* technique = argc > 1 ? argv[1] : "LHS";
  /* The same box as lower and upper in design, as one matrix: row 0 the lower bounds, row 1 the
     upper. Change both together, or the points are rated against another box. */
  static const double bounds[2][kDimension] = {{0.0, -5.0}, {1.0, 5.0}};
  double points[kPoints][kDimension];
  double minimax = 0, phip = 0, potential = 0;
  uint64_t count = kPoints, i;
  short notAvailable = 0;
  char version[32];
  size_t size = sizeof version;
  QXDoESampleAPI* sample;

  QXUtilsGetVersion(version, &size);
  printf("anvil %s: a space-filling design of %d points in [0, 1] x [-5, 5]\n\n", version, kPoints);
  sample = design(technique, &notAvailable);
  /* Only the default is replaced: with a technique on the command line argc is at least 2, and its
     failure gives exit status 1. */
  if (!sample && notAvailable && argc <= 1) {
    technique = "RandomSeq";
    printf("using %s instead\n\n", technique);
    sample = design(technique, &notAvailable);
  }
  if (!sample) return 1;

  /* Rows lie kDimension doubles apart, so point i = 2 fills doubles 4 and 5 of the array, which is
     points[2]. From here on count limits the loop and the measures. */
  QXDoESampleRead(sample, 0, &count, &points[0][0], kDimension, 1, NULL);
  printf("technique %s, %d points:\n", technique, (int)count);
  for (i = 0; i < count; ++i) printf("  %2d  %8.5f  %8.5f\n", (int)i + 1, points[i][0], points[i][1]);

  /* Distances in units of the box. */
  QXDoEMeasureMinimaxInterpoint(count, kDimension, &bounds[0][0], kDimension, &points[0][0], kDimension, &minimax, 1);
  QXDoEMeasurePhiP(50.0, count, kDimension, &bounds[0][0], kDimension, &points[0][0], kDimension, &phip, 1);
  QXDoEMeasurePotential(count, kDimension, &bounds[0][0], kDimension, &points[0][0], kDimension, &potential, 1);
  printf("\nquality (distances in units of the box):\n");
  printf("  largest nearest-neighbour distance  %.6f\n", minimax);
  printf("  phi-p criterion, p = 50             %.6f (smaller is better)\n", phip);
  printf("  potential energy                    %.6f (smaller is better)\n", potential);
  /* The text comes from the sample, so this stays before the release. */
  printf("\ngeneration summary:\n%s\n", QXDoESampleInfo(sample));
  printf(
      "\nTo change the technique, name it as the first argument, for example\n"
      "  ./build/release/examples/anvil_demo RandomSeq\n"
      "(the option QXDoE/Technique; \"Auto\" lets the generator choose).\n");
  QXDoESampleRelease(sample);
  return 0;
}
