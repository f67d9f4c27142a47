/*
 * Checks the predictor against a separate dense computation of the same kriging model, and the
 * text dump of the parameters against expected phrases. The model struct fills a parameter state
 * by hand: the sample, then one level, then the total matrix, and last the factors, mean and
 * scaling taken from that matrix, in this order because each stage reads the one before. The first
 * test compares values, errors, correlations and gradients with dense solves and finite
 * differences. The second builds undefined, empty and partly filled states and looks for the
 * wording printed for each.
 */
#include "opt/surrogate/HQFTpredictor.h"

#include "opt/surrogate/Correlator.h"
#include "opt/surrogate/HQFTparameters.h"
#include "opt/surrogate/SurrogateTestSupport.h"

#include <Eigen/Cholesky>
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace qx::opt {
namespace {

using testing::surrogateTestOptions;

// A one-input model of one output over six points, with or without one level on three of
// them, its factorizations made here from the dense total correlation matrix.
struct Model {
  explicit Model(double amplitude) : correlator(std::make_shared<const Correlator>(surrogateTestOptions(), 1)) {
    const int n = 6;
    p = std::make_shared<HQFTparameters>(1);
    p->sampleSize = n;
    p->inputs = std::make_shared<Eigen::MatrixXd>(1, n);
    p->outputs = std::make_shared<Eigen::MatrixXd>(1, n);
    for (int i = 0; i < n; ++i) {
      (*p->inputs)(0, i) = 0.7 * i;
      (*p->outputs)(0, i) = std::sin(1.3 * i) + 0.2 * i;
    }
    p->correlationParameters[0] = Eigen::VectorXd::Constant(1, 0.5);
    auto level = std::make_shared<HQFTparameters::Level>();
    level->designs = {0, 2, 4};
    level->correlationParameters = Eigen::VectorXd::Constant(1, -0.5);
    level->amplitude = amplitude;
    const Eigen::MatrixXd Kl = levelKernel(*level);
    factor(Kl, level->transpositions, level->inverseDiagonal, level->whitening);
    Eigen::MatrixXd S(n, 3);
    // Row i is Kl⁻¹ v(x_i), with v the level's correlations at sample point i, so the overlap has
    // one row per sample point and one column per level design.
    for (int i = 0; i < n; ++i) S.row(i) = Kl.ldlt().solve(levelVector(*level, xAt(i))).transpose();
    level->overlap = S.sparseView();
    // The level must be in place before K is filled, because total() reads levels[0].
    p->sigmas[0]->levels.push_back(level);
    K = Eigen::MatrixXd(n, n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) K(i, j) = total(xAt(i), xAt(j));
    auto& s = *p->sigmas[0];
    factor(K, s.transpositions, s.inverseDiagonal, s.whitening);
    const Eigen::VectorXd y = p->outputs->row(0).transpose();
    const Eigen::VectorXd ones = Eigen::VectorXd::Ones(n);
    // No permutation is needed here: reordering a vector of ones changes nothing.
    s.whitenedOnes = s.whitening * ones;
    // Generalized least squares mean, 1ᵀK⁻¹y / 1ᵀK⁻¹1.
    s.mean = ones.dot(K.ldlt().solve(y)) / ones.dot(K.ldlt().solve(ones));
    // The residuals are permuted first and whitened after, the order in which the factorization K
    // = PᵀLDLᵀP applies them.
    s.whitenedResiduals = s.whitening * (s.transpositions * (y - s.mean * ones));
    // This equals rᵀK⁻¹r / n for the residuals r: after whitening only the diagonal D⁻¹ is left
    // between the two factors.
    s.scaling = s.whitenedResiduals.cwiseAbs2().dot(s.inverseDiagonal) / n;
  }
  Eigen::VectorXd xAt(int i) const { return p->inputs->col(i); }
  Eigen::MatrixXd levelKernel(const HQFTparameters::Level& l) const {
    Eigen::MatrixXd Kl(3, 3);
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b)
        Kl(a, b) = k(xAt(l.designs[size_t(a)]), xAt(l.designs[size_t(b)]), l.correlationParameters);
    return Kl;
  }
  Eigen::VectorXd levelVector(const HQFTparameters::Level& l, const Eigen::VectorXd& x) const {
    Eigen::VectorXd v(3);
    for (int j = 0; j < 3; ++j) v[j] = k(x, xAt(l.designs[size_t(j)]), l.correlationParameters);
    return v;
  }
  double k(const Eigen::VectorXd& a, const Eigen::VectorXd& b, const Eigen::VectorXd& theta) const {
    return correlator->evaluate(a.data(), b.data(), theta.data());
  }
  // Top level correlation plus amplitude · v(a)ᵀ Kl⁻¹ v(b). The level kernel is rebuilt and solved
  // on each call, so the reference does not lean on the stored factors or overlap that the
  // predictor is given.
  double total(const Eigen::VectorXd& a, const Eigen::VectorXd& b) const {
    const auto& l = *p->sigmas[0]->levels[0];
    const Eigen::MatrixXd Kl = levelKernel(l);
    return k(a, b, p->correlationParameters[0]) +
           l.amplitude * levelVector(l, a).dot(Kl.ldlt().solve(levelVector(l, b)));
  }
  // Splits M = PᵀLDLᵀP and keeps P, D⁻¹ and W = L⁻¹, so that M⁻¹ = Pᵀ Wᵀ D⁻¹ W P. M has to be
  // positive definite, since a zero pivot would make the inverse diagonal infinite.
  static void factor(const Eigen::MatrixXd& M, HQFTparameters::Transpositions& P, Eigen::VectorXd& inverseDiagonal,
                     Eigen::MatrixXd& W) {
    const Eigen::LDLT<Eigen::MatrixXd> ldlt(M);
    P = ldlt.transpositionsP();
    inverseDiagonal = ldlt.vectorD().cwiseInverse();
    W = ldlt.matrixL().solve(Eigen::MatrixXd::Identity(M.rows(), M.cols()));
  }
  std::shared_ptr<const Correlator> correlator;
  std::shared_ptr<HQFTparameters> p;
  Eigen::MatrixXd K;
};

TEST(HQFTpredictorTest, PredictsTheKrigingFormulaOfTheTotalCorrelation) {
  // With amplitude 0 the level adds nothing and the model is plain kriging; 0.3 brings the level
  // term into each compared quantity.
  for (double amplitude : {0.0, 0.3}) {
    SCOPED_TRACE(amplitude);
    const Model m(amplitude);
    const HQFTpredictor predictor(m.correlator);
    Eigen::VectorXd values, errors;
    Eigen::MatrixXd G, E;
    // At a copy of a sample point: the observed value and the error floor.
    ASSERT_TRUE(predictor.predict(Eigen::VectorXd(m.xAt(3)), m.p, values, errors, nullptr, nullptr));
    EXPECT_NEAR(values[0], (*m.p->outputs)(0, 3), 1e-9);
    // The variance vanishes at a sample point, so only the floor of 2⁻⁵² is left under the root,
    // and its root is 2⁻²⁶, about 1.5e-8.
    EXPECT_NEAR(errors[0], std::pow(2.0, -26), 1e-7);
    // Between the points: the dense formula.
    Eigen::VectorXd x(1);
    // The inputs are multiples of 0.7, so 1.9 lies between points 2 (1.4) and 3 (2.1).
    x << 1.9;
    ASSERT_TRUE(predictor.predict(x, m.p, values, errors, &G, &E));
    Eigen::VectorXd t(6);
    for (int i = 0; i < 6; ++i) t[i] = m.total(x, m.xAt(i));
    const auto& s = *m.p->sigmas[0];
    const Eigen::VectorXd y = m.p->outputs->row(0).transpose();
    EXPECT_NEAR(values[0], s.mean + t.dot(m.K.ldlt().solve(y - s.mean * Eigen::VectorXd::Ones(6))), 1e-10);
    // The prior variance at x includes the level's share, so it is not just k(x, x) once the
    // amplitude is positive.
    const double v = m.total(x, x);
    EXPECT_NEAR(errors[0], std::sqrt(std::max(2.220446049250313e-16, s.scaling * (v - t.dot(m.K.ldlt().solve(t))))),
                1e-10);
    Eigen::VectorXd correlations(6);
    ASSERT_TRUE(predictor.totalCorrelations(x.data(), m.p, correlations.data(), 0));
    EXPECT_LT((correlations - t).cwiseAbs().maxCoeff(), 1e-14);
    // Central differences have an error of order h², so a step of 1e-6 leaves mostly rounding
    // error, well within the 1e-6 tolerance.
    const double h = 1e-6;
    Eigen::VectorXd vu, eu, vd, ed;
    predictor.predict(Eigen::VectorXd::Constant(1, x[0] + h), m.p, vu, eu, nullptr, nullptr);
    predictor.predict(Eigen::VectorXd::Constant(1, x[0] - h), m.p, vd, ed, nullptr, nullptr);
    EXPECT_NEAR(G(0, 0), (vu[0] - vd[0]) / (2 * h), 1e-6);
    EXPECT_NEAR(E(0, 0), (eu[0] - ed[0]) / (2 * h), 1e-6);
  }
  const HQFTparameters untrained(1);
  // The 7 is a marker: it must still be there after the refused call.
  Eigen::VectorXd values = Eigen::VectorXd::Constant(1, 7.0), errors;
  EXPECT_FALSE(HQFTpredictor(Model(0.0).correlator)
                   .predict(Eigen::VectorXd::Zero(1), std::make_shared<const HQFTparameters>(1), values, errors,
                            nullptr, nullptr));
  EXPECT_EQ(values[0], 7.0);
}

TEST(HQFTparametersTest, TextDump) {
  std::ostringstream undefined;
  undefined << HQFTparameters(2);
  EXPECT_EQ(undefined.str(), "HQFT parameters are yet UNDEFINED");
  HQFTparameters none(0);
  // A sample size alone does not make the state defined; with no outputs the dump gives the other
  // message.
  none.sampleSize = 5;
  std::ostringstream zero;
  zero << none;
  EXPECT_EQ(zero.str(), "Zero responses count - HQFT parameters are yet UNDEFINED");

  HQFTparameters p(2);
  p.sampleSize = 3;
  p.correlationParameters[0] = Eigen::VectorXd::Constant(1, 0.5);
  p.correlationParameters[1] = Eigen::VectorXd::Constant(1, 1.5);
  auto& s = *p.sigmas[0];
  s.whitening = Eigen::MatrixXd::Identity(3, 3);
  // The inverse diagonal (0.5, 2, 1) stands for pivots 2, 0.5 and 1, so the conditioning expected
  // below is 2 / 0.5 = 4.
  s.inverseDiagonal = Eigen::Vector3d(0.5, 2, 1);
  auto voidLevel = std::make_shared<HQFTparameters::Level>();
  // The two amplitudes lie on either side of the dump's cut for a void level: 1e-13 is printed as
  // void, while 1e-11 gets its details listed.
  voidLevel->amplitude = 1e-13;
  auto level = std::make_shared<HQFTparameters::Level>();
  level->amplitude = 1e-11;
  // Only the designs are set, so the dump has to report the parameters, the kernel and the overlap
  // as illegal instead of reading them.
  level->designs = {0, 2};
  s.levels = {voidLevel, level};
  // A null entry for the second output must be reported, while its top level parameters are still
  // printed.
  p.sigmas[1] = nullptr;
  std::ostringstream out;
  out << p;
  const std::string text = out.str();
  EXPECT_NE(text.find("--- BEGIN dump of HQFT parameters, sample size 3 ---\n"), std::string::npos);
  EXPECT_NE(text.find("        Conditioning: 4\n"), std::string::npos);
  EXPECT_NE(text.find("      Mixing amplitude       1e-13\n      Void level\n"), std::string::npos);
  EXPECT_NE(text.find("      Number of designs      2\n      ILLEGAL correlation parameters!\n      ILLEGAL kernel!\n"
                      "      ILLEGAL overlap!\n"),
            std::string::npos);
  EXPECT_NE(text.find("  Top level correlation parameters:  1.5  \n  ILLEGAL correlation data!\n"), std::string::npos);
  EXPECT_NE(text.find("--- DONE  dump of HQFT parameters, sample size 3 ---\n"), std::string::npos);
}

}  // namespace
}  // namespace qx::opt
