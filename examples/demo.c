/* A short tour of the anvil C interface: version and build information, error
   descriptions, packed argument buffers and statistical distributions. */
#include "anvil/QXCore.h"
#include "anvil/QXData.h"
#include "anvil/QXUtils.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* Asks for the size first, then copies the text into a buffer of that size. */
static char* copy_text(short (*get)(char*, size_t*)) {
  size_t size = 0;
  char* text;
  if (!get(NULL, &size)) return NULL;
  text = (char*)malloc(size);
  if (text && !get(text, &size)) {
    free(text);
    return NULL;
  }
  return text;
}

int main(void) {
  char* version = copy_text(QXUtilsGetVersion);
  char* build = copy_text(QXUtilsGetBuildInfo);
  printf("anvil version %s\n%s\n\n", version ? version : "?", build ? build : "?");
  free(version);
  free(build);

  {
    QXErrorDescriptionImpl* error = QXErrorDescriptionCreate(10, "Wrong usage.");
    short code = 0;
    char message[64];
    size_t size = sizeof message;
    QXErrorDescriptionGetErrorCode(error, &code);
    QXErrorDescriptionGetMessage(error, message, &size);
    printf("error description: code %d, message \"%s\" (%zu bytes)\n\n", code, message, size);
    QXErrorDescriptionFree(error);
  }

  {
    unsigned char area[64];
    void* pos = area;
    double weights[3] = {0.5, 0.25, 0.25};
    double scale = 0;
    uint64_t n = 0, stride = 0;
    double* data = NULL;
    QXDataWriteDouble(&pos, 2.5);
    QXDataWriteDoubleVector(&pos, 3, 1, weights);
    printf("packed %d bytes\n", (int)((unsigned char*)pos - area));
    pos = area;
    QXDataReadDouble(&pos, &scale);
    QXDataReadDoubleVector(&pos, &n, &stride, &data);
    printf("read back scale %g and a vector of %d values starting with %g\n\n", scale, (int)n, data[0]);
  }

  {
    QXBasicDistribution* normal = QXUtilsCreateNormalDistribution(0.0, 1.0);
    QXBasicDistribution* t = QXUtilsCreateStudentsTDistribution(5.0);
    QXBasicDistribution* chi2 = QXUtilsCreateChiSquaredDistribution(3.0);
    printf("%s: P(X <= 1.96) = %.6f, 97.5%% quantile = %.6f\n", QXUtilsDistributionDescription(normal),
           QXUtilsCalculateCDF(normal, 1.96, 0), QXUtilsDistributionQuantile(normal, 0.975, 0));
    printf("%s: 97.5%% quantile = %.6f, variance = %.6f\n", QXUtilsDistributionDescription(t),
           QXUtilsDistributionQuantile(t, 0.975, 0), QXUtilsDistributionVariance(t));
    printf("%s: mean = %g, mode = %g, P(X > 7.81) = %.6f\n", QXUtilsDistributionDescription(chi2),
           QXUtilsDistributionMean(chi2), QXUtilsDistributionMode(chi2), QXUtilsCalculateCDF(chi2, 7.81, 1));
    QXUtilsDeleteDistribution(normal);
    QXUtilsDeleteDistribution(t);
    QXUtilsDeleteDistribution(chi2);
  }
  return 0;
}
