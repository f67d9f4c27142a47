// C# code of constrained linear designs: a class beside the explanatory model's class with
// the clipping bounds, a Clip method, one MarkActiveConstraints method per constraint group,
// Calc (the damped correction loop of the library's evaluation, unrolled over the sparse
// rows) and CalcAE (explanatory variances widened by the violated groups and mapped to the
// outputs).

#include "tarn/cld/ConstrainedLinearDesign.h"
#include "tarn/cld/ConstrainedLinearDesignDetails.h"
#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/LoopTexts.h"
#include "tarn/codegen/Loops.h"
#include "tarn/codegen/ModelHash.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/model/FunctionInterfaces.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
using Arg = codegen::MethodArgument;
using CSLoop = codegen::CSIncrementalLoop;
using codegen::StandardMethod;
using linalg::Matrix;
using linalg::SparseMatrix;
using linalg::SparseVector;
using linalg::Vector;
using Constraints = ConstrainedLinearDesign::Constraints;

using cld::rowOf;

namespace {

// Leaves the choice between a written loop and unrolled statements to the loop writer, so callers
// supply one statement pattern that must be valid in both forms.
CSLoop automatic(const std::string& variable, int64_t end) {
  return CSLoop(variable, 0, end, 1, codegen::LoopUnwind::Auto);
}

// The C# expression for the Euclidean norm of the first m residuals. The count is written out
// because resid is sized for the largest group and may hold leftovers of another group behind the
// first m entries.
std::string residualNorm(int64_t m) {
  if (m == 1) return "Math.Abs(resid[0])";
  if (m == 2) return "BLASX.Hypot(resid[0], resid[1])";
  return "BLASX.dnrm2(" + std::to_string(m) + ", resid)";
}

// The row count that sizes the work buffers shared by the groups in the generated methods; 0 when
// there are no groups, in which case the callers emit no buffers at all.
int64_t largestGroup(const std::vector<Constraints>& groups) {
  int64_t M = 0;
  for (const Constraints& g : groups) M = std::max(M, g.leftSide.rows);
  return M;
}

}  // namespace

// Writes the C# method that decides, at run time, which rows of one group can be used at Z. Each
// row starts active and is switched off when a variable it reads is NaN or infinite; the returned
// count lets Calc and CalcAE pass over a group with no usable row.
std::string ConstrainedLinearDesign::exportMarkActiveConstraintsCSharp(AlienCodeGenerator& generator,
                                                                       std::size_t g) const {
  const Constraints& group = constraintGroups_[g];
  const SparseMatrix& A = group.leftSide;
  const int64_t m = A.rows, M = largestGroup(constraintGroups_);
  model::codegen::CodeStream body;
  CSLoop Lm = automatic("i", m);
  codegen::overLoop(body, Lm, "", "active[%1%] = true;\n");
  // The array is shared and sized for the largest group, so the entries past this group's rows are
  // cleared to leave no flag of an earlier group standing.
  if (m < M) body << "for (int i = " << m << "; i < active.Length; ++ i) {\n  active[i] = false;\n}\n";
  body << "\n";
  if (A.rows == 0 || A.cols == 0 || A.nnz() == 0) {
    body << "return 0;\n";
  } else {
    // Tests are grouped to check each variable once. A variable read by several rows gets its own
    // if that clears them all; variables read by a single row are collected in own and joined into
    // one test for that row. With row 0 reading Z[0], Z[1] and row 1 reading Z[1], Z[2], the test
    // of Z[1] clears both rows, then Z[0] is tested for row 0 and Z[2] for row 1.
    std::vector<std::vector<int64_t>> own(static_cast<std::size_t>(m));
    std::vector<bool> tested(static_cast<std::size_t>(m), false);
    for (int64_t j = 0; j < A.cols; ++j) {
      const SparseVector column = A.readColumn(j);
      if (column.values.size == 1) {
        own[static_cast<std::size_t>(column.indices[0])].push_back(j);
      } else if (column.values.size > 1) {
        body << "if (Double.IsNaN(Z[" << j << "]) || Double.IsInfinity(Z[" << j << "])) {\n";
        for (int64_t k = 0; k < column.values.size; ++k) {
          body << "  active[" << column.indices[k] << "] = false;\n";
          tested[static_cast<std::size_t>(column.indices[k])] = true;
        }
        body << "}\n\n";
      }
    }
    for (int64_t r = 0; r < m; ++r) {
      const std::vector<int64_t>& v = own[static_cast<std::size_t>(r)];
      if (v.empty()) continue;
      // A shared variable may already have switched this row off, so its own test is guarded by
      // the flag. This relies on the shared tests being written first, which the column loop above
      // has done.
      const bool t = tested[static_cast<std::size_t>(r)];
      body << "if (";
      if (t) body << "active[" << r << "] && (";
      for (std::size_t k = 0; k < v.size(); ++k)
        body << (k ? " || " : "") << "Double.IsNaN(Z[" << v[k] << "]) || Double.IsInfinity(Z[" << v[k] << "])";
      if (t) body << ")";
      body << ") {\n  active[" << r << "] = false;\n}\n\n";
    }
    body << "int n_active = 0;\n";
    codegen::overLoop(body, Lm, "", "if (active[%1%]) { ++ n_active; }\n");
    body << "return n_active;\n";
  }
  // The result is the method name that the evaluation bodies call; the group number in it keeps
  // the methods of different groups apart.
  return generator.defineMethod(
      Arg{"int", "MarkActiveConstraints" + std::to_string(g), "", "the number of active constraints"},
      {Arg{"double[]", "Z", "", "explanatory variables"},
       Arg{"bool[]", "active", "", "indicators of constraints violations"}},
      body.str(), "Find and mark active (non-degenerated) constraints.", false);
}

// Builds the body of Calc as text. The generated code evaluates the explanatory class, clips, then
// runs one correction loop per group in order, each continuing from the Z the previous group left,
// and finally maps Z and dZdX to the outputs. Sparsity is resolved here, at generation time, while
// activity of rows, step size and convergence are decided when the C# code runs.
std::string ConstrainedLinearDesign::exportEvaluationCSharp(AlienCodeGenerator& generator,
                                                            const std::string& explanatoryClass,
                                                            const std::string& clipName,
                                                            const std::vector<std::string>& markNames) const {
  const int64_t d = outputMatrix_.cols, n = outputMatrix_.rows, p = explanatoryModel_->sizeX();
  const int64_t G = static_cast<int64_t>(constraintGroups_.size()), M = largestGroup(constraintGroups_);
  // With constant b and multiplier -1 this yields the residual b - A z of a row; with 0 and 1 it
  // yields the plain sum.
  const auto E = [&generator](const SparseVector& v, const std::string& name, double constant, double multiplier) {
    return linearExpressionCSharpText(generator, v, name, "", constant, multiplier);
  };
  // The same sum over column k of a jagged array, with elements of the form name[j][k].
  const auto Ek = [&generator](const SparseVector& v, const std::string& name, int64_t k) {
    return linearExpressionCSharpText(generator, v, name, "[" + std::to_string(k) + "]", 0.0, 1.0);
  };
  model::codegen::CodeStream body;
  body << "double[] Z = new double[" << d << "];\n"
       << "double[][] dZdX = (dFdX == null) ? null : new double[" << d << "][];\n\n"
       << "if (!" << codegen::standardMethodName(StandardMethod::Calc, explanatoryClass) << "(X, Z, dZdX)) {\n"
       << "  return false;\n}\n\n";
  if (!clipName.empty()) body << clipName << "(Z, dZdX);\n\n";
  // The buffers are declared once and reused by the groups, so each group has to set its entries
  // before reading them.
  if (G > 0 && M > 0) {
    body << "bool[] active = new bool[" << M << "]; // Indicates whether constraint is active\n"
         << "double[] resid = new double[" << M << "]; // work buffer for the constraints residuals\n"
         << "double[] resid_copy = new double[" << M << "]; // work buffer for the constraints residuals\n"
         << "double[] gradwrk = new double[" << M << "]; // work buffer for the gradient update\n"
         << "double[] dZ = new double[" << d << "]; // update of the explanatory outputs\n"
         << "int n_active;\n";
    for (int64_t g = 0; g < G; ++g) {
      const Constraints& group = constraintGroups_[static_cast<std::size_t>(g)];
      const SparseMatrix& A = group.leftSide;
      const SparseMatrix& U = group.update;
      const int64_t m = A.rows;
      const std::string N = residualNorm(m);
      const std::string T = "ConstraintViolThreshold" + std::to_string(g);
      body << generator.declare(T, group.convergenceThresholds, AlienCodeGenerator::Member,
                                "Thresholds of the constraints group #" + std::to_string(g), "");
      // An inactive row gets residual 0, so it counts neither in the norm nor as a violation and
      // moves no variable. For the row 2 z0 + z1 = 5 at Z = (1, 1) the residual is 2.
      const auto residualLines = [&](const std::string& indent) {
        for (int64_t i = 0; i < m; ++i)
          body << indent << "resid[" << i << "] = active[" << i << "] ? ("
               << E(A.readRow(i), "Z", group.rightSide[i], -1.0) << ") : 0.0;\n";
      };
      body << "\nif ((n_active = " << markNames[static_cast<std::size_t>(g)] << "(Z, active)) > 0) {\n"
           << "  double priorResidNorm = 0.0; /* L2-norm of the residuals before update */\n\n"
           << "  /* initialize residuals */\n";
      residualLines("  ");
      // The reference norm is scaled by the penalty factor, so a step is accepted when it lowers
      // the norm by at least that factor and not merely by rounding. The iteration limit grows
      // with the number of rows active at run time but has a fixed minimum.
      body << "  priorResidNorm = " << generator.formatDouble(cld::kPriorNormPenalty) << " * " << N
           << "; // penalize initial residuals norm2 to avoid tiny updates\n\n"
           << "  for (int iter = Math.Max(" << cld::kIterationsPerConstraint << " * n_active, " << cld::kLeastIterations
           << "); iter > 0; -- iter) {\n"
           << "    double posteriorResidNorm; /* L2-norm of the residuals after update */\n"
           << "    double updatesDownscale = 1.0;\n\n"
           << "    int n_viol = 0; // the number of constraints violation\n";
      CSLoop Lm = automatic("i", m), Ld = automatic("i", d);
      codegen::overLoop(body, Lm, "    ", "if (Math.Abs(resid[%1%]) > " + T + "[%1%]) { ++ n_viol; }\n");
      body << "    if (0 == n_viol) {\n      break; /* converged */\n    }\n\n"
           << "    /* calculate explanatory variables update */\n";
      // The update is the transposed update matrix times the residuals, so each dZ[j] is written
      // from column j. A variable with an empty column does not move in this group.
      std::vector<SparseVector> columns;
      int64_t nz = 0;
      for (int64_t j = 0; j < d; ++j) {
        columns.push_back(U.readColumn(j));
        nz += columns.back().values.size ? 1 : 0;
      }
      // dZ must be reset in every iteration because it last held the new values of Z. When the
      // loops are not unrolled and few variables move, one fill replaces the single zero
      // assignments: d = 20 with nz = 5 gives 16 < 40 and fills, while nz = 13 gives 40 < 40,
      // which is false, and writes all 20 lines.
      const bool fill = !Ld.unwound() && 3 * nz + 1 < 2 * d;
      if (fill) body << "BLASX.fill(dZ, 0.0);\n";
      for (int64_t j = 0; j < d; ++j) {
        const SparseVector& c = columns[static_cast<std::size_t>(j)];
        if (c.values.size)
          body << "    dZ[" << j << "] = " << E(c, "resid", 0.0, 1.0) << ";\n";
        else if (!fill)
          body << "    dZ[" << j << "] = 0.0;\n";
      }
      body << "\n";
      // Keeps the residuals from before the step, because each shortened attempt starts again from
      // them.
      codegen::overLoop(body, Lm, "    ", "resid_copy[%1%] = resid[%1%];\n");
      body << "\n";
      // Moving Z by dZ changes b - A z by -A dZ, so the new residuals follow without touching Z,
      // which is stored later, once the step is accepted.
      for (int64_t i = 0; i < m; ++i)
        body << "    if (active[" << i << "]) {\n"
             << "      resid[" << i << "] -= " << E(A.readRow(i), "dZ", 0.0, 1.0) << ";\n"
             << "    }\n";
      // The negated comparison also catches a NaN norm. The factor shrinks cumulatively: with a
      // prior norm of 2 and a posterior of 4 the first attempt uses 0.5; if the norm is then 3,
      // the second uses 0.5 * 2 / 3 / 2, about 0.17.
      body << "\n    posteriorResidNorm = " << N << ";\n\n"
           << "    /* if we failed to converge then try to fix it */\n"
           << "    if (!(posteriorResidNorm <= priorResidNorm)) {\n"
           << "      for (int counter = 1; counter <= " << cld::kDownscalePasses << "; ++ counter) {\n"
           << "        updatesDownscale *= priorResidNorm / posteriorResidNorm / counter;\n";
      codegen::overLoop(body, Lm, "        ", "resid[%1%] = resid_copy[%1%];\n");
      for (int64_t i = 0; i < m; ++i)
        body << "        if (active[" << i << "]) {\n"
             << "          resid[" << i << "] -= updatesDownscale*(" << E(A.readRow(i), "dZ", 0.0, 1.0) << ");\n"
             << "        }\n";
      body << "        posteriorResidNorm = " << N << ";\n"
           << "        if (posteriorResidNorm <= priorResidNorm) {\n";
      // The attempts scale the step inside the residual formula, so dZ itself is scaled once,
      // after an attempt has succeeded. If none does, the generated loop is left with Z as it was
      // before this step.
      codegen::overLoop(body, Ld, "          ", "dZ[%1%] *= updatesDownscale;\n");
      body << "          break;\n        }\n      }\n\n"
           << "      if (!(posteriorResidNorm <= priorResidNorm)) {\n"
           << "        break; /* convergence failure cannot be fixed */\n"
           << "      }\n    }\n\n"
           << "    priorResidNorm = " << generator.formatDouble(cld::kPriorNormPenalty) << " * posteriorResidNorm;\n\n"
           << "    /* updates could be too small so we use two-pass logic to check whether variables are really "
              "updated */\n"
           << "    bool updated = false;\n";
      // After this line dZ holds the new values, not the step. The compound assignment evaluates
      // every element without short-circuiting, which the copy into Z below depends on. A step
      // lost in rounding, such as 1e-17 added to 1.0, leaves the value equal and does not count as
      // an update.
      codegen::overLoop(body, Ld, "    ", "updated |= (dZ[%1%] += Z[%1%]) != Z[%1%];\n");
      body << "\n    if (!updated) {\n      break; /* update step is too small */\n    }\n\n";
      codegen::overLoop(body, Ld, "    ", "Z[%1%] = dZ[%1%];\n");
      body << "    \n    /* optionally update gradient */\n    if (dFdX != null) {\n";
      // The gradient follows the same linear step with the factor taken as a constant: dZdX loses
      // updatesDownscale times the transposed update matrix times A dZdX. For each input, gradwrk
      // is filled completely before dZdX changes, because the rows of A read the entries that the
      // following lines overwrite.
      for (int64_t k = 0; k < p; ++k) {
        for (int64_t i = 0; i < m; ++i)
          body << "      gradwrk[" << i << "] = active[" << i << "] ? (" << Ek(A.readRow(i), "dZdX", k) << ") : 0.0;\n";
        for (int64_t j = 0; j < d; ++j) {
          const SparseVector& c = columns[static_cast<std::size_t>(j)];
          if (c.values.size)
            body << "      dZdX[" << j << "][" << k << "] -= updatesDownscale*(" << E(c, "gradwrk", 0.0, 1.0) << ");\n";
        }
      }
      body << "    }\n";
      // A step can push values out of their bounds. When clipping changes any of them, the
      // residuals carried along no longer belong to Z, so they and the reference norm are computed
      // afresh before the next iteration.
      if (!clipName.empty()) {
        body << "\n    if (" << clipName << "(Z, dZdX)) {\n      /* re-evaluate residuals */\n";
        residualLines("      ");
        body << "      priorResidNorm = " << generator.formatDouble(cld::kPriorNormPenalty) << " * " << N
             << ";\n    }\n";
      }
      body << "  }\n}\n\n";
    }
  }
  // Values and gradients are written under separate null checks, so a caller may request either
  // alone. The offset enters the values and drops out of the derivatives.
  body << "if (F != null) {\n";
  for (int64_t i = 0; i < n; ++i)
    body << "  F[" << i << "] = " << E(outputMatrix_.readRow(i), "Z", outputOffset_[i], 1.0) << ";\n";
  body << "}\n\nif (dFdX != null) {\n  BLASX.initialize(" << p << ", dFdX, 0.0);\n\n";
  for (int64_t i = 0; i < n; ++i)
    for (int64_t k = 0; k < p; ++k)
      body << "  dFdX[" << i << "][" << k << "] = " << Ek(outputMatrix_.readRow(i), "dZdX", k) << ";\n";
  body << "}\n\nreturn true;\n";
  return body.str();
}

// Builds the body of CalcAE as text, following errorPrediction: explanatory errors become
// variances, groups violated at the clipped values widen them, and the outputs combine them with
// squared coefficients before the square root. Unlike Calc it never corrects Z, so the groups are
// all tested at the same point.
std::string ConstrainedLinearDesign::exportAccuracyEvaluationCSharp(AlienCodeGenerator& generator,
                                                                    const std::string& explanatoryClass,
                                                                    const std::string& clipName,
                                                                    const std::vector<std::string>& markNames) const {
  const int64_t d = outputMatrix_.cols, n = outputMatrix_.rows, p = explanatoryModel_->sizeX();
  const int64_t G = static_cast<int64_t>(constraintGroups_.size()), M = largestGroup(constraintGroups_);
  const bool constrained = constraints_.leftSide.rows > 0;
  const auto E = [&generator](const SparseVector& v, const std::string& name, double constant, double multiplier) {
    return linearExpressionCSharpText(generator, v, name, "", constant, multiplier);
  };
  const auto Ek = [&generator](const SparseVector& v, const std::string& name, int64_t k) {
    return linearExpressionCSharpText(generator, v, name, "[" + std::to_string(k) + "]", 0.0, 1.0);
  };
  // The variance of a sum of scaled terms takes squared coefficients: an output row (2, 0, -3)
  // becomes (4, 0, 9). Signs therefore vanish and terms cannot cancel.
  Matrix squares = outputMatrix_.dense();
  for (int64_t i = 0; i < squares.rows; ++i)
    for (int64_t j = 0; j < squares.cols; ++j) squares(i, j) *= squares(i, j);
  SparseMatrix Q(squares.rows, squares.cols, SparseMatrix::CompressedRows);
  Q.init(squares);
  // For each output, the C# condition that its explanatory errors are all valid; an output reading
  // variables 0 and 2 gets finiteAE[0] && finiteAE[2]. An output without coefficients leaves an
  // empty text, which is not used because the code below gives it constant zeros.
  std::vector<std::string> V(static_cast<std::size_t>(n));
  for (int64_t i = 0; i < n; ++i)
    for (int64_t q = outputMatrix_.rowPointers[i]; q < outputMatrix_.rowPointers[i + 1]; ++q)
      V[static_cast<std::size_t>(i)] += std::string(q == outputMatrix_.rowPointers[i] ? "" : " && ") + "finiteAE[" +
                                        std::to_string(outputMatrix_.columnIndices[q]) + "]";

  model::codegen::CodeStream body;
  body << generator.declare("EPS", 2.220446049250313e-16, AlienCodeGenerator::Local, "", "")
       << generator.declare("SFMIN", 4.450147717014403e-308, AlienCodeGenerator::Local, "", "")
       << "double[] AE = new double[" << d << "]; // AE for explanatory outputs\n"
       << "double[][] dAEdX = (dFdX == null) ? null : new double[" << d << "][]; // dAE/dX for explanatory outputs\n"
       << "bool[] finiteAE = { true";
  // Wraps the initializer after every eight flags. The flags start as true and are cleared for NaN
  // errors, while finiteDX starts as false, the C# default, and is set by the first valid
  // derivative of an input.
  for (int64_t i = 1; i < d; ++i) body << (i % 8 ? ", true" : ",\n" + std::string(19, ' ') + "true");
  body << "};// indicates non-degenerated AE values\n"
       << "bool[] finiteDX = new bool[" << p << "]; // indicates non-categorical inputs\n";
  if (constrained) body << "double[] Z = new double[" << d << "]; // explanatory outputs\n";
  body << "\n"
       << "if (!" << codegen::standardMethodName(StandardMethod::CalcAE, explanatoryClass) << "(X, AE, dAEdX)";
  // Z serves the violation tests alone, so the second evaluation is generated just for constrained
  // designs, and without gradients.
  if (constrained)
    body << " || !" << codegen::standardMethodName(StandardMethod::Calc, explanatoryClass) << "(X, Z, null)";
  body << ") {\n  return false;\n}\n\n";
  if (constrained && !clipName.empty()) body << clipName << "(Z, null);\n\n";
  body << "/* Mark invalid AE values and translate standard deviation to variance */\n"
       << "if (dFdX != null) {\n";
  // The generated code needs this pass over all derivatives before the next one: it replaces NaN
  // by 0 so the sums stay usable, and records in finiteDX which inputs had at least one valid
  // derivative.
  CSLoop Lp = automatic("j", p), Ld = automatic("i", d);
  {
    auto open = codegen::openLoop(body, Lp, "  ");
    while (Lp.nextUnwoundIteration()) {
      auto inner = codegen::openLoop(body, Ld, Lp);
      while (Ld.nextUnwoundIteration()) {
        const std::string& s = Ld.indent;
        const std::string i = Ld.indexExpression(), j = Lp.indexExpression();
        body << s << "if (Double.IsNaN(dAEdX[" << i << "][" << j << "])) {\n"
             << s << "  dAEdX[" << i << "][" << j << "] = 0.0;\n"
             << s << "} else {\n"
             << s << "  finiteDX[" << j << "] = true;\n"
             << s << "}\n";
      }
    }
  }
  {
    // The derivatives are scaled by 2 * AE before AE is squared; in the other order the factor
    // would be taken from the variance. An error of 3 with derivative 0.5 becomes variance 9 with
    // derivative 3.
    auto open = codegen::openLoop(body, Ld, "  ");
    while (Ld.nextUnwoundIteration()) {
      const std::string& s = Ld.indent;
      const std::string i = Ld.indexExpression();
      body << s << "if (Double.IsNaN(AE[" << i << "])) {\n"
           << s << "  BLASX.fill(dAEdX[" << i << "], 0.0);\n"
           << s << "  AE[" << i << "] = 0.0;\n"
           << s << "  finiteAE[" << i << "] = false;\n"
           << s << "} else {\n"
           << s << "  BLASX.dscal(" << p << ", 2.0 * AE[" << i << "], dAEdX[" << i << "]);\n"
           << s << "  AE[" << i << "] *= AE[" << i << "];\n"
           << s << "}\n";
    }
  }
  body << "} else {\n";
  // The variant without gradients does the same marking and squaring but must not touch dAEdX,
  // which is null here.
  codegen::overLoopLines(body, Ld, "  ",
                         "if (Double.IsNaN(AE[%1%])) {\n  AE[%1%] = 0.0;\n  finiteAE[%1%] = false;\n"
                         "} else {\n  AE[%1%] *= AE[%1%];\n}\n");
  body << "}\n\n";
  if (G > 0 && M > 0) {
    body << "bool[] active = new bool[" << M << "]; // Indicates whether constraint is active\n"
         << "double[] aewrk = new double[" << d << "]; // work buffer for AE update\n";
    for (int64_t g = 0; g < G; ++g) {
      const Constraints& group = constraintGroups_[static_cast<std::size_t>(g)];
      const SparseMatrix& A = group.leftSide;
      const SparseMatrix& S = group.squaredCoupling;
      const int64_t m = A.rows;
      const std::string T = "ConstraintViolThreshold" + std::to_string(g);
      body << generator.declare(T, group.convergenceThresholds, AlienCodeGenerator::Member,
                                "Thresholds of the constraints group #" + std::to_string(g), "");
      body << "\nif (" << markNames[static_cast<std::size_t>(g)] << "(Z, active) > 0";
      // The group widens the variances when any active row misses its equation by more than its
      // threshold. The activity flag is tested first in each term, so a row that reads a
      // non-finite value cannot trigger the update.
      for (int64_t i = 0; i < m; ++i)
        body << (i == 0 ? "\n  && (" : "\n   || ") << "(active[" << i << "] && Math.Abs("
             << E(A.readRow(i), "Z", group.rightSide[i], -1.0) << ") > " << T << "[" << i << "])";
      body << ")) {\n  /* at least one constraint violation is detected: update AE*/\n";
      CSLoop Lc = automatic("i", d);
      // The additions read the old variances from this copy; working on AE directly would feed
      // entries already enlarged into later rows.
      codegen::overLoop(body, Lc, "  ", "aewrk[%1%] = AE[%1%];\n");
      body << "\n";
      for (int64_t i = 0; i < d && i < S.rows; ++i) {
        const SparseVector row = S.readRow(i);
        if (row.values.size) body << "  AE[" << i << "] += " << E(row, "aewrk", 0.0, 1.0) << ";\n";
      }
      body << "\n  if (dFdX != null) {\n\n";
      // The derivatives widen with the same coupling, one input at a time. The copy of column k is
      // written once, ahead of the first row that has terms, and left out altogether when the
      // coupling is empty.
      for (int64_t k = 0; k < p; ++k) {
        bool first = true;
        for (int64_t i = 0; i < d && i < S.rows; ++i) {
          const SparseVector row = S.readRow(i);
          if (!row.values.size) continue;
          if (first) {
            CSLoop Lw = automatic("i", d);
            codegen::overLoop(body, Lw, "    ", "aewrk[%1%] = dAEdX[%1%][" + std::to_string(k) + "];\n");
          }
          first = false;
          body << "    dAEdX[" << i << "][" << k << "] += " << E(row, "aewrk", 0.0, 1.0) << ";\n";
        }
        if (!first) body << "\n";
      }
      body << "  }\n\n}\n";
    }
  }
  // Gradients are divided by the output error, so the generated code allocates F itself when the
  // caller passed null.
  body << "\nif (dFdX != null) {\n"
       << "  if (F == null) {\n"
       << "    F = new double[" << n << "];  // AE buffer is required for gradient evaluation\n"
       << "  }\n"
       << "  BLASX.initialize(" << p << ", dFdX, 0.0);\n\n"
       << "  /* translate variance to standard deviation */\n\n";
  for (int64_t i = 0; i < n; ++i) {
    const SparseVector row = Q.readRow(i);
    const std::string gradient = "dFdX[" + std::to_string(i) + "][%1%] = ";
    // Three cases per output. An invalid explanatory error makes error and gradient NaN. The
    // second condition stores the error in F as it tests it; at practically zero the derivative is
    // NaN if the variance still changes, else 0. Otherwise the chain rule applies: variance 36
    // with derivative 12 gives error 6 and gradient 0.5 / 6 * 12 = 1, or NaN for an input without
    // valid derivatives.
    if (row.values.size) {
      body << "  if (!(" << V[static_cast<std::size_t>(i)] << ")) {\n";
      CSLoop Lj = automatic("j", p);
      codegen::overLoop(body, Lj, "    ", gradient + "Double.NaN;\n");
      body << "    F[" << i << "] = Double.NaN;\n"
           << "  } else if ((F[" << i << "] = Math.Sqrt(" << E(row, "AE", 0.0, 1.0) << ")) <= SFMIN) {\n";
      for (int64_t k = 0; k < p; ++k)
        body << "    dFdX[" << i << "][" << k << "] = ((" << Ek(row, "dAEdX", k) << ") > EPS) ? Double.NaN : 0.0;\n";
      body << "  } else {\n    double dAEdVAR = 0.5 / F[" << i << "];\n";
      for (int64_t k = 0; k < p; ++k)
        body << "    dFdX[" << i << "][" << k << "] = finiteDX[" << k << "] ? dAEdVAR*(" << Ek(row, "dAEdX", k)
             << ") : Double.NaN;\n";
      body << "  }\n\n";
    } else {
      // An output that reads no explanatory variable is a constant, so its error and gradient are
      // exactly 0.
      CSLoop Lj = automatic("j", p);
      codegen::overLoop(body, Lj, "  ", gradient + "0.0;\n");
      body << "  F[" << i << "] = 0.0;\n\n";
    }
  }
  body << "} else if (F != null) {\n  /* get valid AE and translate variance back to standard deviation */\n";
  for (int64_t i = 0; i < n; ++i) {
    const SparseVector row = Q.readRow(i);
    if (row.values.size)
      body << "  F[" << i << "] = (" << V[static_cast<std::size_t>(i)] << ") ? Math.Sqrt(" << E(row, "AE", 0.0, 1.0)
           << ") : Double.NaN;\n";
    else
      body << "  F[" << i << "] = 0.0;\n";
  }
  body << "}\nreturn true;\n";
  return body.str();
}

// The order matters: the explanatory class comes first, as its name goes into the calls of both
// evaluation bodies, then Clip and the marking methods, whose returned names those bodies also
// need, and last Calc and CalcAE. A language other than C# or an explanatory model without export
// support is rejected before any class or method is written.
void ConstrainedLinearDesign::exportModel(AlienCodeGenerator& generator) const {
  if (generator.language() != AlienCodeGenerator::kCSharp)
    QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model supports export to C# only."));
  generator.setDescription("Evaluates partially dependent outputs");
  const auto* alienable = dynamic_cast<const AlienableFunction*>(explanatoryModel_.get());
  if (!alienable) QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model does not support export to C#."));
  std::string className = "ExplanatoryModel";
  // The hash of the explanatory model goes along with the request for a nested generator. When
  // none is returned, no class is written here, and className is still what the evaluation code
  // calls.
  const std::vector<unsigned char> bytes = codegen::generateModelHash(*explanatoryModel_);
  if (AlienCodeGenerator* nested =
          generator.createSubgenerator(className, std::vector<char>(bytes.begin(), bytes.end())))
    alienable->exportModel(*nested);
  const int64_t d = outputMatrix_.cols;
  // An empty name means the design has no bounds; both evaluation bodies then leave out every
  // clipping call.
  std::string clipName;
  if (explanatoryBounds_.rows > 0 && explanatoryBounds_.cols > 0) {
    model::codegen::CodeStream body;
    body << generator.declare("LBound", rowOf(explanatoryBounds_, 0), AlienCodeGenerator::Member,
                              "Lower clipping bounds of the independent outputs", "")
         << generator.declare("UBound", rowOf(explanatoryBounds_, 1), AlienCodeGenerator::Member,
                              "Upper clipping bounds of the independent outputs", "")
         << "bool res = false;\n\n";
    CSLoop Ld = automatic("i", d);
    // A clipped value no longer depends on the inputs, so its gradient row is set to zero. NaN is
    // left alone and not reported as a change; the constraints reading it are switched off later
    // by the marking methods.
    codegen::overLoopLines(body, Ld, "",
                           "if (!Double.IsNaN(Y[%1%])) {\n"
                           "  if (Y[%1%] < LBound[%1%]) {\n"
                           "    Y[%1%] = LBound[%1%];\n"
                           "    if (dYdX != null) { BLASX.fill(dYdX[%1%], 0.0); }\n"
                           "    res = true;\n"
                           "  } else if (Y[%1%] > UBound[%1%]) {\n"
                           "    Y[%1%] = UBound[%1%];\n"
                           "    if (dYdX != null) { BLASX.fill(dYdX[%1%], 0.0); }\n"
                           "    res = true;\n"
                           "  }\n"
                           "}\n");
    body << "\nreturn res;\n";
    clipName = generator.defineMethod(Arg{"bool", "Clip", "", "Returns true if any value was modified."},
                                      {Arg{"double[]", "Y", "", "[in, out] array of elements to clip"},
                                       Arg{"double[][]", "dYdX", "", "[in, out] optional array of gradients"}},
                                      body.str(), "Inplace clip given values to interval edges.", false);
  }
  // Names are stored in group order, since the evaluation bodies look them up by group number.
  std::vector<std::string> markNames;
  for (std::size_t g = 0; g < constraintGroups_.size(); ++g)
    markNames.push_back(exportMarkActiveConstraintsCSharp(generator, g));
  codegen::generateStandardMethod(StandardMethod::Calc, generator,
                                  exportEvaluationCSharp(generator, className, clipName, markNames));
  // Whether this very object offers error prediction decides, not the explanatory model: without
  // that layer the class still gets a CalcAE method, but one that just returns false.
  const std::string ae = dynamic_cast<const SomeFunctionWithErrorPrediction*>(this)
                             ? exportAccuracyEvaluationCSharp(generator, className, clipName, markNames)
                             : std::string("return false;\n");
  codegen::generateStandardMethod(StandardMethod::CalcAE, generator, ae);
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
