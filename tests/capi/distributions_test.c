/* Statistical distributions through the public header, against closed forms. */
#include "anvil/QXUtils.h"
#include "check.h"

#include <float.h>

static const double kPi = 3.14159265358979323846;

static void test_closed_forms(void) {
  QXBasicDistribution* chi2 = QXUtilsCreateChiSquaredDistribution(2.0);
  QXBasicDistribution* t1 = QXUtilsCreateStudentsTDistribution(1.0);
  QXBasicDistribution* t2 = QXUtilsCreateStudentsTDistribution(2.0);
  QXBasicDistribution* f22 = QXUtilsCreateFisherFDistribution(2.0, 2.0);
  QXBasicDistribution* inv = QXUtilsCreateInverseChiSquaredDistribution(2.0, 0.5);
  QXBasicDistribution* normal = QXUtilsCreateNormalDistribution(1.0, 2.0);
  double xs[] = {0.1, 0.5, 1.0, 2.5, 7.0};
  size_t k;
  CHECK(chi2 && t1 && t2 && f22 && inv && normal);
  for (k = 0; k < sizeof xs / sizeof xs[0]; ++k) {
    double x = xs[k];
    /* chi-squared with 2 degrees of freedom: 1 - exp(-x/2) */
    CHECK_NEAR(QXUtilsCalculateCDF(chi2, x, 0), 1.0 - exp(-x / 2), 1e-14);
    CHECK_NEAR(QXUtilsCalculateCDF(chi2, x, 1), exp(-x / 2), 1e-14);
    CHECK_NEAR(QXUtilsCalculatePDF(chi2, x), 0.5 * exp(-x / 2), 1e-14);
    CHECK_NEAR(QXUtilsDistributionQuantile(chi2, 1.0 - exp(-x / 2), 0), x, 1e-12);
    CHECK_NEAR(QXUtilsDistributionQuantile(chi2, exp(-x / 2), 1), x, 1e-12);
    /* Student's t with 1 degree of freedom (Cauchy) and with 2 */
    CHECK_NEAR(QXUtilsCalculateCDF(t1, x, 0), 0.5 + atan(x) / kPi, 1e-14);
    CHECK_NEAR(QXUtilsCalculatePDF(t1, -x), 1.0 / (kPi * (1 + x * x)), 1e-14);
    CHECK_NEAR(QXUtilsCalculateCDF(t2, -x, 0), 0.5 - x / (2 * sqrt(2 + x * x)), 1e-14);
    /* Fisher F(2, 2): x / (1 + x) */
    CHECK_NEAR(QXUtilsCalculateCDF(f22, x, 0), x / (1 + x), 1e-14);
    CHECK_NEAR(QXUtilsCalculatePDF(f22, x), 1.0 / ((1 + x) * (1 + x)), 1e-14);
    /* scaled inverse chi-squared, 2 degrees of freedom, scale s: exp(-s / x) */
    CHECK_NEAR(QXUtilsCalculateCDF(inv, x, 0), exp(-0.5 / x), 1e-13);
    /* normal N(1, 2^2) */
    CHECK_NEAR(QXUtilsCalculateCDF(normal, x, 0), 0.5 * erfc(-(x - 1) / (2 * sqrt(2.0))), 1e-14);
    CHECK_NEAR(QXUtilsCalculatePDF(normal, x), exp(-(x - 1) * (x - 1) / 8) / (2 * sqrt(2 * kPi)), 1e-14);
  }
  CHECK_NEAR(QXUtilsDistributionQuantile(normal, 0.5, 0), 1.0, 1e-15);
  CHECK_NEAR(QXUtilsDistributionMean(normal), 1.0, 0);
  CHECK_NEAR(QXUtilsDistributionMedian(normal), 1.0, 0);
  CHECK_NEAR(QXUtilsDistributionMode(normal), 1.0, 0);
  CHECK_NEAR(QXUtilsDistributionStandardDeviation(normal), 2.0, 0);
  CHECK_NEAR(QXUtilsDistributionVariance(normal), 4.0, 0);
  CHECK_NEAR(QXUtilsDistributionSkewness(normal), 0.0, 0);
  CHECK_NEAR(QXUtilsDistributionKurtosis(normal), 3.0, 0);
  /* Any nonzero complement selects the complement, 256 included. */
  CHECK_NEAR(QXUtilsCalculateCDF(chi2, 1.0, 256), exp(-0.5), 1e-14);
  CHECK_NEAR(QXUtilsDistributionQuantile(chi2, exp(-0.5), 256), 1.0, 1e-12);

  QXUtilsDeleteDistribution(chi2);
  QXUtilsDeleteDistribution(t1);
  QXUtilsDeleteDistribution(t2);
  QXUtilsDeleteDistribution(f22);
  QXUtilsDeleteDistribution(inv);
  QXUtilsDeleteDistribution(normal);
}

static void test_chi_squared_edges(void) {
  QXBasicDistribution* neg = QXUtilsCreateChiSquaredDistribution(-1.0);
  double dfs[] = {1.0, 2.0, 3.0, 7.5};
  double pdf0[] = {INFINITY, 0.5, 0.0, 0.0};
  size_t k;
  CHECK(neg != NULL);
  CHECK_NAN(QXUtilsCalculateCDF(neg, 1.0, 0));
  CHECK_NAN(QXUtilsDistributionMedian(neg));
  CHECK_NEAR(QXUtilsDistributionMean(neg), -1.0, 0);
  QXUtilsDeleteDistribution(neg);

  for (k = 0; k < 4; ++k) {
    QXBasicDistribution* d = QXUtilsCreateChiSquaredDistribution(dfs[k]);
    double df = dfs[k];
    CHECK_NEAR(QXUtilsCalculatePDF(d, 0.0), pdf0[k], 0);
    if (df < 2) {
      CHECK_NAN(QXUtilsDistributionMode(d));
    } else {
      CHECK_NEAR(QXUtilsDistributionMode(d), df - 2, 1e-15);
    }
    CHECK_NEAR(QXUtilsDistributionKurtosis(d), 3 + 12 / df, 1e-14);
    CHECK_NEAR(QXUtilsDistributionQuantile(d, 1.0, 0), INFINITY, 0);
    CHECK_NEAR(QXUtilsDistributionQuantile(d, 0.0, 0), 0.0, 0);
    CHECK_NAN(QXUtilsDistributionQuantile(d, 1.5, 0));
    CHECK_NAN(QXUtilsDistributionQuantile(d, -0.1, 1));
    CHECK_NAN(QXUtilsDistributionQuantile(d, NAN, 0));
    QXUtilsDeleteDistribution(d);
  }
}

static void test_students_t_moments(void) {
  /* df, mean, variance, skewness, kurtosis (NAN where the moment does not exist) */
  struct {
    double df, mean, var, skew, kurt;
  } rows[] = {
      {0.5, NAN, NAN, NAN, NAN},  {1.0, NAN, NAN, NAN, NAN},
      {1.5, 0, NAN, NAN, NAN},    {2.0, 0, NAN, NAN, NAN},
      {3.0, 0, 3.0, NAN, NAN},    {4.0, 0, 2.0, 0, NAN},
      {6.0, 0, 1.5, 0, 6.0},      {9007199254740992.0 * 4, 0, 1.0, 0, 3.0},
      {INFINITY, 0, 1.0, 0, 3.0}, {NAN, NAN, NAN, NAN, NAN},
  };
  size_t k;
  for (k = 0; k < sizeof rows / sizeof rows[0]; ++k) {
    QXBasicDistribution* d = QXUtilsCreateStudentsTDistribution(rows[k].df);
    CHECK(d != NULL);
    if (!isnan(rows[k].df)) {
      CHECK_NEAR(QXUtilsDistributionMedian(d), 0.0, 0);
      CHECK_NEAR(QXUtilsDistributionMode(d), 0.0, 0);
    }
    CHECK_NEAR(QXUtilsDistributionMean(d), rows[k].mean, 0);
    CHECK_NEAR(QXUtilsDistributionVariance(d), rows[k].var, 1e-15);
    CHECK_NEAR(QXUtilsDistributionSkewness(d), rows[k].skew, 0);
    CHECK_NEAR(QXUtilsDistributionKurtosis(d), rows[k].kurt, 1e-15);
    QXUtilsDeleteDistribution(d);
  }
}

static void test_fisher_and_inverse_thresholds(void) {
  struct {
    double df1, df2;
    int mean, var, skew, kurt, mode;
  } rows[] = {
      {3, 2, 0, 0, 0, 0, 1}, {3, 3, 1, 0, 0, 0, 1}, {3, 5, 1, 1, 0, 0, 1},
      {2, 7, 1, 1, 1, 0, 0}, {4, 9, 1, 1, 1, 1, 1}, {1, 5, 1, 1, 0, 0, 0},
  };
  size_t k;
  for (k = 0; k < sizeof rows / sizeof rows[0]; ++k) {
    QXBasicDistribution* f = QXUtilsCreateFisherFDistribution(rows[k].df1, rows[k].df2);
    CHECK_EQ_INT(!isnan(QXUtilsDistributionMean(f)), rows[k].mean);
    CHECK_EQ_INT(!isnan(QXUtilsDistributionVariance(f)), rows[k].var);
    CHECK_EQ_INT(!isnan(QXUtilsDistributionSkewness(f)), rows[k].skew);
    CHECK_EQ_INT(!isnan(QXUtilsDistributionKurtosis(f)), rows[k].kurt);
    CHECK_EQ_INT(!isnan(QXUtilsDistributionMode(f)), rows[k].mode);
    QXUtilsDeleteDistribution(f);
  }
  {
    /* the mode of F(df1, df2) is df2 (df1 - 2) / (df1 (df2 + 2)) */
    QXBasicDistribution* f = QXUtilsCreateFisherFDistribution(6.0, 2.0);
    CHECK_NEAR(QXUtilsDistributionMode(f), 2.0 * 4.0 / (6.0 * 4.0), 1e-15);
    QXUtilsDeleteDistribution(f);
  }
  {
    QXBasicDistribution* f = QXUtilsCreateFisherFDistribution(-1.0, 10.0);
    CHECK_NAN(QXUtilsDistributionMean(f));
    CHECK_NAN(QXUtilsDistributionVariance(f));
    CHECK_NAN(QXUtilsDistributionSkewness(f));
    CHECK_NAN(QXUtilsDistributionKurtosis(f));
    CHECK_NAN(QXUtilsDistributionMode(f));
    QXUtilsDeleteDistribution(f);
  }
  {
    double df1s[] = {1.0, 2.0, 3.0};
    double pdf0[] = {INFINITY, 1.0, 0.0};
    for (k = 0; k < 3; ++k) {
      QXBasicDistribution* f = QXUtilsCreateFisherFDistribution(df1s[k], 5.0);
      CHECK_NEAR(QXUtilsCalculatePDF(f, 0.0), pdf0[k], 0);
      QXUtilsDeleteDistribution(f);
    }
  }
  {
    /* inverse chi-squared: thresholds on df, mode defined for df >= 0 */
    struct {
      double df;
      int mean, var, skew, kurt, mode;
    } inv[] = {
        {-1, 0, 0, 0, 0, 0}, {2, 0, 0, 0, 0, 1}, {3, 1, 0, 0, 0, 1},
        {5, 1, 1, 0, 0, 1},  {7, 1, 1, 1, 0, 1}, {9, 1, 1, 1, 1, 1},
    };
    for (k = 0; k < sizeof inv / sizeof inv[0]; ++k) {
      QXBasicDistribution* d = QXUtilsCreateInverseChiSquaredDistribution(inv[k].df, 1.0);
      CHECK_EQ_INT(!isnan(QXUtilsDistributionMean(d)), inv[k].mean);
      CHECK_EQ_INT(!isnan(QXUtilsDistributionVariance(d)), inv[k].var);
      CHECK_EQ_INT(!isnan(QXUtilsDistributionSkewness(d)), inv[k].skew);
      CHECK_EQ_INT(!isnan(QXUtilsDistributionKurtosis(d)), inv[k].kurt);
      CHECK_EQ_INT(!isnan(QXUtilsDistributionMode(d)), inv[k].mode);
      if (inv[k].df > 0) {
        CHECK_NEAR(QXUtilsCalculatePDF(d, 0.0), 0.0, 0);
        CHECK_NEAR(QXUtilsCalculateCDF(d, 0.0, 0), 0.0, 0);
        CHECK_NEAR(QXUtilsCalculateCDF(d, 0.0, 1), 1.0, 0);
      }
      QXUtilsDeleteDistribution(d);
    }
  }
}

static void test_descriptions_and_null_handles(void) {
  struct {
    QXBasicDistribution* d;
    const char* text;
  } rows[5];
  size_t k;
  rows[0].d = QXUtilsCreateNormalDistribution(0, 1);
  rows[0].text = "Normal distribution with mean 0 and standard deviation 1";
  rows[1].d = QXUtilsCreateChiSquaredDistribution(3);
  rows[1].text = "Chi-squared distribution with 3 degrees of freedom";
  rows[2].d = QXUtilsCreateFisherFDistribution(0.5, 1234567);
  rows[2].text =
      "Fisher F-distribution with 0.5 numerator degrees of freedom and 1.23457e+06 denominator degrees of freedom";
  rows[3].d = QXUtilsCreateInverseChiSquaredDistribution(4, 0.25);
  rows[3].text =
      "Scaled inverse-chi-squared distribution. Chi-squared degrees of freedom is 4, scaling parameter is 0.25.";
  rows[4].d = QXUtilsCreateStudentsTDistribution(2.5);
  rows[4].text = "Student's t-distribution with 2.5 degrees of freedom";
  for (k = 0; k < 5; ++k) {
    const char* text = QXUtilsDistributionDescription(rows[k].d);
    CHECK_EQ_STR(text, rows[k].text);
    CHECK(QXUtilsDistributionDescription(rows[k].d) == text); /* held by the object */
    CHECK_EQ_INT(QXUtilsDeleteDistribution(rows[k].d), 1);
  }

  CHECK(QXUtilsDistributionDescription(NULL) == NULL);
  CHECK_EQ_INT(QXUtilsDeleteDistribution(NULL), 1);
  CHECK_NAN(QXUtilsCalculateCDF(NULL, 0, 0));
  CHECK_NAN(QXUtilsCalculatePDF(NULL, 0));
  CHECK_NAN(QXUtilsDistributionQuantile(NULL, 0.5, 0));
  CHECK_NAN(QXUtilsDistributionMean(NULL));
  CHECK_NAN(QXUtilsDistributionMedian(NULL));
  CHECK_NAN(QXUtilsDistributionMode(NULL));
  CHECK_NAN(QXUtilsDistributionStandardDeviation(NULL));
  CHECK_NAN(QXUtilsDistributionVariance(NULL));
  CHECK_NAN(QXUtilsDistributionSkewness(NULL));
  CHECK_NAN(QXUtilsDistributionKurtosis(NULL));
}

/* F(2, n) has the closed form P(F > x) = (1 + 2x/n)^(-n/2), and by F(m, n) = 1/F(n, m)
 * also P(F(n, 2) <= x) = (1 + 2/(n x))^(-n/2); both hold for any n, however large. */
static void test_fisher_closed_forms_at_large_degrees_of_freedom(void) {
  double ns[] = {1e6, 1e20, 1e25, 1e300};
  double xs[] = {0.01, 1.0, 5.0, 50.0, 700.0};
  double ps[] = {1e-10, 0.3, 0.9};
  size_t i, k;
  for (i = 0; i < sizeof ns / sizeof ns[0]; ++i) {
    double n = ns[i];
    QXBasicDistribution* f2n = QXUtilsCreateFisherFDistribution(2.0, n);
    QXBasicDistribution* fn2 = QXUtilsCreateFisherFDistribution(n, 2.0);
    for (k = 0; k < sizeof xs / sizeof xs[0]; ++k) {
      double x = xs[k];
      double upper = -(n / 2) * log1p(2 * x / n);   /* log P(F(2, n) > x) */
      double lower = -(n / 2) * log1p(2 / (n * x)); /* log P(F(n, 2) <= x) */
      CHECK_NEAR(QXUtilsCalculateCDF(f2n, x, 1), exp(upper), 1e-13);
      CHECK_NEAR(QXUtilsCalculateCDF(f2n, x, 0), -expm1(upper), 1e-13);
      CHECK_NEAR(QXUtilsCalculatePDF(f2n, x), exp(upper) / (1 + 2 * x / n), 1e-13);
      CHECK_NEAR(QXUtilsCalculateCDF(fn2, x, 0), exp(lower), 1e-13);
      CHECK_NEAR(QXUtilsCalculateCDF(fn2, x, 1), -expm1(lower), 1e-13);
    }
    for (k = 0; k < sizeof ps / sizeof ps[0]; ++k) {
      double p = ps[k];
      CHECK_NEAR(QXUtilsDistributionQuantile(f2n, p, 0), (n / 2) * expm1(-(2 / n) * log1p(-p)), 1e-12);
      CHECK_NEAR(QXUtilsDistributionQuantile(f2n, p, 1), (n / 2) * expm1(-(2 / n) * log(p)), 1e-12);
      CHECK_NEAR(QXUtilsDistributionQuantile(fn2, p, 0), 2 / (n * expm1(-(2 / n) * log(p))), 1e-12);
    }
    QXUtilsDeleteDistribution(f2n);
    QXUtilsDeleteDistribution(fn2);
  }
}

/* With both degrees of freedom past 1e40, log F has a spread below 1e-19: F is the point
 * mass at 1 to double precision, with P(F <= 1) = 1/2. */
static void test_fisher_point_mass_limit(void) {
  double pairs[][2] = {{1e40, 1e40}, {1e300, 1e300}, {1e40, 1e300}, {1.7e308, 1e50}};
  double below = nextafter(1.0, 0.0), above = nextafter(1.0, 2.0);
  size_t k;
  for (k = 0; k < sizeof pairs / sizeof pairs[0]; ++k) {
    double m = pairs[k][0], n = pairs[k][1];
    QXBasicDistribution* f = QXUtilsCreateFisherFDistribution(m, n);
    CHECK_NEAR(QXUtilsCalculateCDF(f, 1.0, 0), 0.5, 0);
    CHECK_NEAR(QXUtilsCalculateCDF(f, 1.0, 1), 0.5, 0);
    CHECK_NEAR(QXUtilsCalculateCDF(f, below, 0), 0.0, 0);
    CHECK_NEAR(QXUtilsCalculateCDF(f, above, 0), 1.0, 0);
    CHECK_NEAR(QXUtilsCalculateCDF(f, above, 1), 0.0, 0);
    CHECK_NEAR(QXUtilsDistributionQuantile(f, 1e-300, 0), 1.0, 0);
    CHECK_NEAR(QXUtilsDistributionQuantile(f, 1e-300, 1), 1.0, 0);
    CHECK_NEAR(QXUtilsDistributionQuantile(f, 0.0, 0), 0.0, 0);
    CHECK_NEAR(QXUtilsDistributionQuantile(f, 1.0, 0), INFINITY, 0);
    CHECK_NEAR(QXUtilsDistributionMedian(f), 1.0, 0);
    /* the density of the normal limit N(1, 2/m + 2/n) at its centre */
    CHECK_NEAR(QXUtilsCalculatePDF(f, 1.0), 1 / sqrt(4 * kPi * (1 / m + 1 / n)), 1e-14);
    CHECK_NEAR(QXUtilsCalculatePDF(f, above), 0.0, 0);
    CHECK_NEAR(QXUtilsDistributionMean(f), 1.0, 1e-15);
    CHECK_NEAR(QXUtilsDistributionMode(f), 1.0, 1e-15);
    CHECK_NEAR(QXUtilsDistributionVariance(f), 2 / m + 2 / n, 1e-14);
    CHECK_NEAR(QXUtilsDistributionKurtosis(f), 3.0, 1e-15);
    QXUtilsDeleteDistribution(f);
  }
}

/* Moments whose textbook formulas overflow at large degrees of freedom, against their
 * values: F(3, n) tends to chi-squared(3)/3, F(m, 10) to 10/chi-squared(10). */
static void test_moments_at_large_parameters(void) {
  QXBasicDistribution* f = QXUtilsCreateFisherFDistribution(3.0, 1e300);
  QXBasicDistribution* g = QXUtilsCreateFisherFDistribution(1e300, 10.0);
  QXBasicDistribution* h = QXUtilsCreateFisherFDistribution(1e200, 1e200);
  QXBasicDistribution* inv = QXUtilsCreateInverseChiSquaredDistribution(1e300, 1e10);
  CHECK_NEAR(QXUtilsDistributionMean(f), 1.0, 1e-15);
  CHECK_NEAR(QXUtilsDistributionVariance(f), 2.0 / 3, 1e-15);
  CHECK_NEAR(QXUtilsDistributionSkewness(f), sqrt(8.0 / 3), 1e-15);
  CHECK_NEAR(QXUtilsDistributionKurtosis(f), 3 + 12.0 / 3, 1e-15);
  CHECK_NEAR(QXUtilsDistributionMode(f), 1.0 / 3, 1e-15);
  CHECK_NEAR(QXUtilsDistributionMean(g), 10.0 / 8, 1e-15);
  CHECK_NEAR(QXUtilsDistributionVariance(g), 2 * 100.0 / (64 * 6), 1e-15);
  CHECK_NEAR(QXUtilsDistributionSkewness(g), 4 * sqrt(2.0 * 6) / 4, 1e-15);
  CHECK_NEAR(QXUtilsDistributionKurtosis(g), 3 + 12 * 28.0 / (4 * 2), 1e-15);
  CHECK_NEAR(QXUtilsDistributionMode(g), 10.0 / 12, 1e-15);
  CHECK_NEAR(QXUtilsDistributionVariance(h), 4e-200, 1e-14);
  CHECK_NEAR(QXUtilsDistributionStandardDeviation(h), 2e-100, 1e-14);
  CHECK_NEAR(QXUtilsDistributionMode(h), 1.0, 1e-15);
  CHECK_NEAR(QXUtilsDistributionMean(inv), 1e10, 1e-15);
  CHECK_NEAR(QXUtilsDistributionMode(inv), 1e10, 1e-15);
  CHECK_NEAR(QXUtilsDistributionVariance(inv), 2e-280, 1e-14);
  CHECK_NEAR(QXUtilsDistributionKurtosis(inv), 3.0, 1e-15);
  QXUtilsDeleteDistribution(f);
  QXUtilsDeleteDistribution(g);
  QXUtilsDeleteDistribution(h);
  QXUtilsDeleteDistribution(inv);
}

/* Degrees of freedom at which the incomplete beta function gives wrong answers or does
 * not end: every query returns, and its answer is NaN or lies in its range. */
static void test_every_fisher_query_returns_in_range(void) {
  double dfs[] = {0.5, 5.0, 1e12, 1e14, 1e22, 1e25, 1e35, 1e300};
  double xs[] = {0.0, 0.5, 1.0, 1.0000001, 3.0, 1e300};
  double ps[] = {1e-300, 0.3, 0.5, 1.0};
  size_t i, j, k;
  for (i = 0; i < sizeof dfs / sizeof dfs[0]; ++i) {
    for (j = 0; j < sizeof dfs / sizeof dfs[0]; ++j) {
      QXBasicDistribution* f = QXUtilsCreateFisherFDistribution(dfs[i], dfs[j]);
      double m;
      for (k = 0; k < sizeof xs / sizeof xs[0]; ++k) {
        double c = QXUtilsCalculateCDF(f, xs[k], 0), q = QXUtilsCalculateCDF(f, xs[k], 1);
        double d = QXUtilsCalculatePDF(f, xs[k]);
        CHECK(isnan(c) || (c >= 0 && c <= 1));
        CHECK(isnan(q) || (q >= 0 && q <= 1));
        CHECK(isnan(c) || isnan(q) || fabs(c + q - 1) < 1e-12);
        CHECK(isnan(d) || d >= 0);
      }
      for (k = 0; k < sizeof ps / sizeof ps[0]; ++k) {
        double a = QXUtilsDistributionQuantile(f, ps[k], 0), b = QXUtilsDistributionQuantile(f, ps[k], 1);
        CHECK(isnan(a) || a >= 0);
        CHECK(isnan(b) || b >= 0);
      }
      m = QXUtilsDistributionMedian(f);
      CHECK(isnan(m) || m >= 0);
      QXUtilsDeleteDistribution(f);
    }
  }
}

/* Fisher F with both degrees of freedom between 1e9 and the limit laws' thresholds, where
 * the incomplete beta function fails, against an independent high-precision computation:
 * the probabilities are integrals of the exact density of l = ln F,
 *   exp(p l + p ln(p/q) - ln B(p, q) - (p + q) ln(1 + (p/q) e^l)),  p = df1/2, q = df2/2,
 * by quadrature in 70-digit arithmetic (log-gamma and quadrature of a multiple-precision
 * library), the densities that density divided by x, and the quantiles the roots of the
 * integral; each rounded to 17 digits. The x are the doubles nearest exp(t / sqrt(N)),
 * N = p q / (p + q), at the standard deviations t of the comment. The answer's condition
 * there is about 1 + t^2 (the normal tail's): the tolerance is four ulps times that.
 * Quantiles, the median among them, are within two ulps. */
static void test_fisher_between_the_limits(void) {
  static const struct {
    double df1, df2, x, lower, upper, density, tolerance;
  } cdfs[] = {
      {1e+22, 1e+22, 0.9999999995, 3.0565379098837171e-138, 1.0, 3.8267663744912883e-126, 5.6e-13}, /* t = -25 */
      {1e+22, 1e+22, 0.99999999994, 1.3498969311532925e-3, 9.9865010306884671e-1, 2.2159225553866877e+8,
       8.9e-15},                                                            /* t = -3 */
      {1e+22, 1e+22, 1.0, 5.0e-1, 5.0e-1, 1.9947114020071634e+10, 8.9e-16}, /* t = 0 */
      {1e+22, 1e+22, 1.000000000014, 7.5803497917247646e-1, 2.4196502082752354e-1, 1.561274456912529e+10,
       1.3e-15}, /* t = 0.7 */
      {1e+22, 1e+22, 1.00000000012, 9.9999999901341537e-1, 9.8658463090469526e-10, 3.0379323821477084e+2,
       3.3e-14}, /* t = 6 */
      {3000000000000.0, 1e+35, 0.9999795877938087, 3.063234281998013e-138, 1.0, 9.3942561508887957e-131,
       5.6e-13}, /* t = -25 */
      {3000000000000.0, 1e+35, 0.9999975505132572, 1.349904665793285e-3, 9.9865009533420671e-1, 5.4279168525166521e+3,
       8.9e-15}, /* t = -3 */
      {3000000000000.0, 1e+35, 1.0, 5.0000010857833598e-1, 4.9999989142166402e-1, 4.8860251190289278e+5,
       8.9e-16}, /* t = 0 */
      {3000000000000.0, 1e+35, 1.00000057154777, 7.5803645358982474e-1, 2.4196354641017526e-1, 3.8243116702866365e+5,
       1.3e-15}, /* t = 0.7 */
      {3000000000000.0, 1e+35, 1.0000048989914856, 9.9999999901344377e-1, 9.8655622619074558e-10, 7.44115117623483e-3,
       3.3e-14}, /* t = 6 */
      {1e+35, 3000000000000.0, 0.9999795877938087, 3.0501730106243182e-138, 1.0, 9.3543910902124323e-131,
       5.6e-13}, /* t = -25 */
      {1e+35, 3000000000000.0, 0.9999975505132572, 1.3498913976333408e-3, 9.9865010860236666e-1, 5.4278769657832414e+3,
       8.9e-15}, /* t = -3 */
      {1e+35, 3000000000000.0, 1.0, 4.9999989142166402e-1, 5.0000010857833598e-1, 4.8860251190289278e+5,
       8.9e-16}, /* t = 0 */
      {1e+35, 3000000000000.0, 1.00000057154777, 7.5803624197778149e-1, 2.4196375802221851e-1, 3.824312027296763e+5,
       1.3e-15}, /* t = 0.7 */
      {1e+35, 3000000000000.0, 1.0000048989914856, 9.9999999901338094e-1, 9.8661906473334293e-10, 7.4415886376569297e-3,
       3.3e-14}, /* t = 6 */
      {10000000000000.0, 50000000000000.0, 0.9999877526262858, 3.0593100780379605e-138, 1.0, 1.5637003902504598e-130,
       5.6e-13}, /* t = -25 */
      {10000000000000.0, 50000000000000.0, 0.9999985303072343, 1.3499006849080237e-3, 9.9865009931509198e-1,
       9.0464992777880192e+3, 8.9e-15}, /* t = -3 */
      {10000000000000.0, 50000000000000.0, 1.0, 5.0000004343133439e-1, 4.9999995656866561e-1, 8.1433751983818584e+5,
       8.9e-16}, /* t = 0 */
      {10000000000000.0, 50000000000000.0, 1.0000003429286228, 7.580363901261999e-1, 2.419636098738001e-1,
       6.3738544192152721e+5, 1.3e-15}, /* t = 0.7 */
      {10000000000000.0, 50000000000000.0, 1.0000029393920113, 9.9999999901342492e-1, 9.8657507736564345e-10,
       1.240216165681163e-2, 3.3e-14}, /* t = 6 */
      {2000000000.0, 3000000000.0, 0.9989798999300278, 3.122743164250462e-138, 1.0, 1.9170917702021469e-132,
       5.6e-13}, /* t = -25 */
      {2000000000.0, 3000000000.0, 0.9998775330125547, 1.349964379040866e-3, 9.9865003562095913e-1,
       1.0857495810822772e+2, 8.9e-15}, /* t = -3 */
      {2000000000.0, 3000000000.0, 1.0, 5.0000108578335985e-1, 4.9999891421664015e-1, 9.7720502370269042e+3,
       8.9e-16}, /* t = 0 */
      {2000000000.0, 3000000000.0, 1.0000285777886697, 7.580374058104167e-1, 2.419625941895833e-1,
       7.6484059238711844e+3, 1.3e-15}, /* t = 0.7 */
      {2000000000.0, 3000000000.0, 1.000244978976728, 9.9999999901372645e-1, 9.8627354606632754e-10,
       1.4874795301548199e-4, 3.3e-14}, /* t = 6 */
  };
  static const struct {
    double df1, df2, p, lower, upper;
  } quantiles[] = {
      {1e+22, 1e+22, 1e-300, 9.9999999925905807e-1, 1.0000000007409419},
      {1e+22, 1e+22, 0.02, 9.9999999995892502e-1, 1.000000000041075},
      {1e+22, 1e+22, 0.5, 1.0, 1.0},
      {1e+22, 1e+22, 0.75, 1.0000000000134898, 9.999999999865102e-1},
      {3000000000000.0, 1e+35, 1e-300, 9.9996975147731247e-1, 1.0000302491322375},
      {3000000000000.0, 1e+35, 0.02, 9.9999832312175147e-1, 1.0000016768796787},
      {3000000000000.0, 1e+35, 0.5, 9.9999999999977778e-1, 9.9999999999977778e-1},
      {3000000000000.0, 1e+35, 0.75, 1.0000005507184538, 9.9999944928130397e-1},
      {1e+35, 3000000000000.0, 1e-300, 9.9996975178274486e-1, 1.0000302494376883},
      {1e+35, 3000000000000.0, 0.02, 9.9999832312313322e-1, 1.0000016768810605},
      {1e+35, 3000000000000.0, 0.5, 1.0000000000002222, 1.0000000000002222},
      {1e+35, 3000000000000.0, 0.75, 1.0000005507189993, 9.9999944928184951e-1},
      {10000000000000.0, 50000000000000.0, 1e-300, 9.9998185083156797e-1, 1.000018149424523},
      {10000000000000.0, 50000000000000.0, 0.02, 9.9999899387296217e-1, 1.0000010061277185},
      {10000000000000.0, 50000000000000.0, 0.5, 9.9999999999994667e-1, 9.9999999999994667e-1},
      {10000000000000.0, 50000000000000.0, 0.75, 1.0000003304311341, 9.9999966956884418e-1},
      {2000000000.0, 3000000000.0, 1e-300, 9.9848862547187371e-1, 1.0015135092866972},
      {2000000000.0, 3000000000.0, 0.02, 9.9991615922119417e-1, 1.0000838471177374},
      {2000000000.0, 3000000000.0, 0.5, 9.9999999988888889e-1, 9.9999999988888889e-1},
      {2000000000.0, 3000000000.0, 0.75, 1.0000275361714768, 9.9997246431397986e-1},
  };
  size_t k;
  for (k = 0; k < sizeof cdfs / sizeof cdfs[0]; ++k) {
    QXBasicDistribution* f = QXUtilsCreateFisherFDistribution(cdfs[k].df1, cdfs[k].df2);
    CHECK_NEAR(QXUtilsCalculateCDF(f, cdfs[k].x, 0), cdfs[k].lower, cdfs[k].tolerance);
    CHECK_NEAR(QXUtilsCalculateCDF(f, cdfs[k].x, 1), cdfs[k].upper, cdfs[k].tolerance);
    CHECK_NEAR(QXUtilsCalculatePDF(f, cdfs[k].x), cdfs[k].density, cdfs[k].tolerance);
    QXUtilsDeleteDistribution(f);
  }
  for (k = 0; k < sizeof quantiles / sizeof quantiles[0]; ++k) {
    QXBasicDistribution* f = QXUtilsCreateFisherFDistribution(quantiles[k].df1, quantiles[k].df2);
    CHECK_NEAR(QXUtilsDistributionQuantile(f, quantiles[k].p, 0), quantiles[k].lower, 4.5e-16);
    CHECK_NEAR(QXUtilsDistributionQuantile(f, quantiles[k].p, 1), quantiles[k].upper, 4.5e-16);
    if (quantiles[k].p == 0.5) CHECK_NEAR(QXUtilsDistributionMedian(f), quantiles[k].lower, 4.5e-16);
    QXUtilsDeleteDistribution(f);
  }
}

/* F(m, n) with m = 2^33 and n = 2^130 equals chi-squared(m)/m up to a relative 2^-64, and
 * the two are computed independently (the chi-squared law through the incomplete gamma
 * function, whose tails are less accurate at this size, hence |t| <= 7). m is a power of
 * two, so that m x is exact. At m = 2^43 the chi-squared law itself fails (NaN), and so
 * did F(2^43, 2^140), which stood for it. */
static void test_fisher_beside_the_chi_squared_limit(void) {
  const double m = 0x1p33, n = 0x1p130;
  const double ts[] = {-4.0, -1.0, 0.0, 0.3, 2.0, 7.0};
  const double ps[] = {1e-5, 0.3, 0.5, 0.999};
  QXBasicDistribution* big = QXUtilsCreateFisherFDistribution(0x1p43, 0x1p140);
  /* P(G <= p) = 1/2 + 1/(3 sqrt(2 pi p)) + O(p^-3/2) for G of the gamma law of shape p = 2^42 */
  CHECK_NEAR(QXUtilsCalculateCDF(big, 1.0, 0), 0.5 + 1 / (3 * sqrt(kPi * 0x1p43)), 1e-12);
  QXUtilsDeleteDistribution(big);
  QXBasicDistribution* f = QXUtilsCreateFisherFDistribution(m, n);
  QXBasicDistribution* chi = QXUtilsCreateChiSquaredDistribution(m);
  size_t k;
  for (k = 0; k < sizeof ts / sizeof ts[0]; ++k) {
    double x = exp(ts[k] / sqrt(m / 2)), tolerance = 8 * DBL_EPSILON * (1 + ts[k] * ts[k]);
    CHECK_NEAR(QXUtilsCalculateCDF(f, x, 0), QXUtilsCalculateCDF(chi, m * x, 0), tolerance);
    CHECK_NEAR(QXUtilsCalculateCDF(f, x, 1), QXUtilsCalculateCDF(chi, m * x, 1), tolerance);
    CHECK_NEAR(QXUtilsCalculatePDF(f, x), m * QXUtilsCalculatePDF(chi, m * x), tolerance);
  }
  for (k = 0; k < sizeof ps / sizeof ps[0]; ++k) {
    CHECK_NEAR(QXUtilsDistributionQuantile(f, ps[k], 0), QXUtilsDistributionQuantile(chi, ps[k], 0) / m,
               4 * DBL_EPSILON);
    CHECK_NEAR(QXUtilsDistributionQuantile(f, ps[k], 1), QXUtilsDistributionQuantile(chi, ps[k], 1) / m,
               4 * DBL_EPSILON);
  }
  QXUtilsDeleteDistribution(f);
  QXUtilsDeleteDistribution(chi);
}

/* Quantiles where one degree of freedom is large and the incomplete beta function's own
 * inversion does not converge: each is the least double at which the cdf reaches p (for
 * the complement, falls to p). The median of F(1e9, 1e30) is that of chi-squared(1e9)/1e9,
 * 1 - 2/(3e9) up to terms of order 1e-18. */
static void test_fisher_quantiles_where_the_inversion_fails(void) {
  static const struct {
    double df1, df2, p;
    short complement;
  } cases[] = {{10, 1e10, 1e-200, 0},  {1e10, 10, 1e-200, 1}, {1e5, 1e25, 0.5, 0},
               {1e5, 1e25, 1e-200, 0}, {1e25, 1e5, 0.9, 0},   {1e25, 1e5, 1e-200, 1},
               {1e9, 1e30, 0.5, 0},    {1e9, 1e30, 0.9, 1},   {3e8, 1e30, 1e-200, 0}};
  size_t k;
  for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    QXBasicDistribution* f = QXUtilsCreateFisherFDistribution(cases[k].df1, cases[k].df2);
    const short c = cases[k].complement;
    const double p = cases[k].p, q = QXUtilsDistributionQuantile(f, p, c);
    const double at = QXUtilsCalculateCDF(f, q, c), below = QXUtilsCalculateCDF(f, nextafter(q, 0.0), c);
    CHECK(q > 0 && isfinite(q));
    CHECK(c ? at <= p && below > p : at >= p && below < p);
    QXUtilsDeleteDistribution(f);
  }
  {
    QXBasicDistribution* f = QXUtilsCreateFisherFDistribution(1e9, 1e30);
    CHECK_NEAR(QXUtilsDistributionMedian(f), 1 - 2 / 3e9, 1e-15);
    QXUtilsDeleteDistribution(f);
  }
}

int main(void) {
  test_closed_forms();
  test_chi_squared_edges();
  test_students_t_moments();
  test_fisher_and_inverse_thresholds();
  test_descriptions_and_null_handles();
  test_fisher_closed_forms_at_large_degrees_of_freedom();
  test_fisher_point_mass_limit();
  test_moments_at_large_parameters();
  test_every_fisher_query_returns_in_range();
  test_fisher_between_the_limits();
  test_fisher_beside_the_chi_squared_limit();
  test_fisher_quantiles_where_the_inversion_fails();
  return check_summary();
}
