// Source code of the triangulation's point location: a routine in C99, Octave or C# that
// searches the simplices in table order as find_simplex does (the same tolerances, the
// same bounding-box and projection steps) and returns the simplex, its vertices, the
// barycentric coordinates and their gradient.

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/Loops.h"
#include "tarn/pla/Delaunay.h"
#include "tarn/pla/PLACode.h"
#include "toolbox/exception/Exception.h"

#include <cmath>
#include <functional>
#include <sstream>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace qhull {

namespace {

// What shapes the code of one triangulation and mode.
struct Facts {
  // These counts go into the generated text as literals, so a routine fits the one triangulation
  // it was written from. R <= S holds for a checked triangulation, and S == R means there are no
  // projection simplices.
  int64_t d, R, S;
  // Each flag adds or removes whole statements of the generated routine. The three writers have to
  // read them alike, or the routines would search by different rules.
  bool anyDegenerate, countMode, boxTest, projection;
};

// Derives the flags once from the tables and the mode, so that the writers need not look at mode
// again.
Facts factsOf(const Delaunay& t, Delaunay::SearchMode mode) {
  Facts f;
  f.d = t.dimension();
  f.R = t.neighbors().rows;
  f.S = t.simplices().rows;
  f.anyDegenerate = false;
  // The scan runs over all S rows, so a degenerate projection simplex sets the flag too. One NaN
  // entry anywhere is enough.
  for (int64_t s = 0; s < f.S; ++s)
    for (int64_t k = 0; k < t.transforms().cols; ++k)
      f.anyDegenerate = f.anyDegenerate || std::isnan(t.transforms()(s, k));
  // Extrapolation without projection simplices: a point beyond a hull facet is given the boundary
  // simplex where that shows, so the routine counts such facets instead of giving up at the first
  // one.
  f.countMode = mode == Delaunay::Extrapolate && f.S == f.R;
  // Leaving the box early is right only if an outside point gets -1 or goes on to the projection
  // simplices. In count mode it still needs a regular simplex, so the test is left out there.
  f.boxTest = mode == Delaunay::InsideOnly || f.S > f.R;
  f.projection = mode == Delaunay::Extrapolate && f.S > f.R;
  return f;
}

// The transforms as an S x (d + 1) x d array: [s][k][j] is T[k][j] for k < d, r[j] for k = d.
linalg::FNDArray transformArray(const Delaunay& t) {
  // A transform row holds d * d entries of T and then the d entries of r. For d = 2, w is 6 and
  // the row reads T00 T01 T10 T11 r0 r1, so entry [s][k][j] lies at s * 6 + k * 2 + j.
  const int64_t d = t.dimension(), S = t.simplices().rows, w = d * (d + 1);
  linalg::Vector flat(S * w);
  for (int64_t s = 0; s < S; ++s)
    for (int64_t k = 0; k < w; ++k) flat[s * w + k] = t.transforms()(s, k);
  // The shape lists the fastest-running index first. The C99 and C# text therefore reads
  // [s][k][j], while Octave reads the same entry as (j, k, s), counted from 1.
  linalg::IndexVector shape(3);
  shape[0] = d;
  shape[1] = d + 1;
  shape[2] = S;
  return linalg::FNDArray(shape, flat);
}

// c[k] = row k of the transform times r, written out; c[d] = 1 - the others.
void coefficientLine(std::ostream& out, const std::string& indent, const std::string& c, const std::string& row,
                     int64_t k, int64_t d, const char* one) {
  // For k = 0 and d = 2 with the names used in C99 this writes c[0] = row[0][0]*r[0] +
  // row[0][1]*r[1]; the text relies on r already holding x minus the intercept.
  out << indent << c << "[" << k << "] = ";
  if (k == d) {
    // One less the sum of the others, added in order as the library adds them.
    out << one;
    // The parentheses matter: 1 - (a + b) and 1 - a - b can round differently, and the result is
    // compared with tolerances near machine precision. For d = 2 the text is 1. - (c[0] + c[1]).
    for (int64_t i = 0; i < d; ++i) out << (i ? " + " : " - (") << c << "[" << i << "]";
    out << (d > 0 ? ");\n" : ";\n");
    return;
  }
  for (int64_t i = 0; i < d; ++i) {
    if (i > 0 && i % 2 == 0) out << "\n" << indent << "    ";
    out << (i ? " + " : "") << row << "[" << k << "][" << i << "]*r[" << i << "]";
  }
  out << ";\n";
}

// The bounding-box condition over every coordinate.
void boxCondition(std::ostream& out, const Delaunay& t, const std::string& first, const std::string& next,
                  const std::function<std::string(double)>& number) {
  // Writes the condition that x is outside the box and opens its block; the caller must write the
  // body and the closing brace. first starts the statement and next joins the later coordinates,
  // so each language brings its own indentation.
  for (int64_t j = 0; j < t.dimension(); ++j)
    out << (j ? next : first) << "x[" << j << "] < (" << number(t.lowerBound()[j]) << " - tol) || x[" << j << "] > ("
        << number(t.upperBound()[j]) << " + tol)";
  out << " ) {\n";
}

// Writes the body in the order search, projection, outputs. The generated code uses c as working
// storage during the search, so c must always point to d + 1 doubles, whereas vertices and gradc
// may be null. After a return of -1, c may hold values of a simplex that was tried and rejected.
void writeC99(std::ostream& b, const Delaunay& t, const Facts& f, const std::string& TS, const std::string& TN,
              const std::string& TT, HRFWriter& writer) {
  const int64_t d = f.d;
  const std::string R = std::to_string(f.R), S = std::to_string(f.S), D = std::to_string(d);
  // C99 text needs i and j declared ahead of the loops that use them; up to the unwinding limit
  // they are left out.
  const bool loop = d > CCodeTemplates::loopUnwindLimit();
  b << "  int isimplex = 0;\n";
  if (loop) b << "  int i;\n  int j;\n";
  // The wider bound applies only at a face shared with a degenerate simplex. With tol = 2.22e-14
  // it is about -1.5e-7.
  if (f.anyDegenerate) b << "  const double lb_broad = -sqrt(tol);\n";
  b << "  const double ub = 1. + tol;\n  double r[" << d << "];\n\n";
  if (f.boxTest) {
    boxCondition(b, t, "  if ( ", "\n    || ", [&](double v) { return writer.formatDouble(v, 0); });
    b << "    /* the point given is out of bounding box */\n";
    b << (f.projection ? "    isimplex = " + R + ";\n" : "    return -1;\n") << "  }\n";
  }
  // The loop has no start value because the box test may already have set isimplex to R, which
  // skips the regular simplices altogether.
  b << "  for (; isimplex < " << R << "; ++ isimplex) {\n";
  b << "    const double* intercept = " << TT << "[isimplex][" << d << "];\n";
  b << "    int positive_count = 0;\n";
  if (f.countMode) b << "    int negative_count = 0;\n";
  // A degenerate simplex has its whole transform row set to NaN, which the C99 table shows as
  // HUGE_VAL, so looking at one entry is enough.
  if (f.anyDegenerate)
    b << "    if (intercept[0] == HUGE_VAL) {\n      /* degenerated simplex - ignore it */\n      continue;\n    }\n";
  eachIndex(b, "i", d, "    ", false,
            [](const std::string& i) { return "r[" + i + "] = x[" + i + "] - intercept[" + i + "];\n"; });
  const std::string row = TT + "[isimplex]";
  // The d + 1 coordinate tests are written out one after another for every d, never as a loop in
  // the generated code: their break and continue must act on the loop over the simplices.
  // Computing one coordinate at a time also lets a simplex be rejected before the rest are worked
  // out.
  for (int64_t k = 0; k <= d; ++k) {
    const std::string K = std::to_string(k);
    coefficientLine(b, "    ", "c", row, k, d, "1.");
    // A negative c[k] puts x beyond the face opposite vertex k. If that face is a hull facet, x is
    // outside the convex hull and no later regular simplex can hold it, so the search can end
    // here. The test for a negative neighbour must come first, as the next branch uses the
    // neighbour as a table index.
    b << "    if (c[" << K << "] < -tol) {\n      if (" << TN << "[isimplex][" << K << "] < 0) {\n";
    if (f.countMode)
      b << "        ++ negative_count;\n";
    else if (f.projection)
      b << "        isimplex = " << R << ";\n        break;\n";
    else
      b << "        return -1;\n";
    // A degenerate neighbour is skipped by the search, so a point just across that face would find
    // no home. With tol = 2.22e-14, c[k] = -1e-9 fails -tol but not lb_broad, and this simplex may
    // still take the point; with a regular neighbour the same value moves the search on.
    if (f.anyDegenerate)
      b << "      } else if (" << TT << "[" << TN << "[isimplex][" << K << "]][0][0] != HUGE_VAL || c[" << K
        << "] < lb_broad) {\n";
    else
      b << "      } else {\n";
    b << "        continue;\n      }\n    } else if (c[" << K << "] > ub) {\n      ++ positive_count;\n    }\n";
  }
  // Take T as the identity, r = 0 and x = (2, 0.5): c is (2, 0.5, -1.5). If the face opposite the
  // last vertex is a hull facet, negative_count is 1 and the simplex is accepted although c[0]
  // exceeds ub. Without a negative facet, a coordinate above ub still rejects the simplex.
  if (f.countMode)
    b << "    if (negative_count || !positive_count) {\n      break;\n    }\n";
  else
    b << "    if (!positive_count) {\n      break;\n    }\n";
  b << "  }\n";
  // isimplex reaches R in up to three ways: the loop ran out, the box test set it, or a hull facet
  // was crossed. This one test catches them all.
  b << "  if (isimplex >= " << R << ") {\n";
  if (!f.projection) {
    b << "    return -1;\n";
  } else {
    // A projection simplex stands for the cone from the centroid through its hull facet. x belongs
    // to it when the first d coordinates are not negative, within tol, and the centroid's
    // coordinate is at most tol, which puts x on the facet or beyond it. For example (0.8, 0.7,
    // -0.5) is accepted, while (0.3, 0.3, 0.4) lies on the inner side and the loop goes on.
    b << "    /* Find projection to the outer space by evaluating special projection simplices. */\n"
      << "    /* The last vertex in these simplices is always opposite to the convex hull facet. */\n"
      << "    for (isimplex = " << R << "; isimplex < " << S << "; ++ isimplex) {\n";
    eachIndex(b, "i", d, "      ", false, [&](const std::string& i) {
      return "r[" + i + "] = x[" + i + "] - " + TT + "[isimplex][" + D + "][" + i + "];\n";
    });
    for (int64_t k = 0; k < d; ++k) {
      coefficientLine(b, "      ", "c", row, k, d, "1.");
      // The negated comparison also turns down NaN, for which every ordered comparison is false.
      // This loop has no separate test for degenerate simplices, so rewriting it as c <= -tol
      // would change which ones pass.
      b << "      if (!(c[" << k << "] > -tol)) {\n        continue;\n      }\n";
    }
    coefficientLine(b, "      ", "c", row, d, d, "1.");
    b << "      if (c[" << d << "] <= tol) {\n        break;\n      }\n    }\n";
    b << "    if (isimplex >= " << S
      << ") {\n      /* paranoid check - can't be, actually */\n      return -1;\n    }\n";
  }
  b << "  }\n\n";
  b << "  /* at this point baricentric coordinates are valid */\n";
  b << "  if (vertices) {\n";
  eachIndex(b, "i", d + 1, "    ", false,
            [&](const std::string& i) { return "vertices[" + i + "] = " + TS + "[isimplex][" + i + "];\n"; });
  b << "  }\n\n  if (gradc) {\n";
  // Row d starts at zero because the next statements subtract every other row from it.
  eachIndex(b, "j", d, "    ", false, [&](const std::string& j) { return "gradc[" + D + "][" + j + "] = 0.;\n"; });
  // The coordinates sum to 1, so their gradients sum to zero and the last row is minus the sum of
  // the others. For T the identity in two dimensions the rows are (1, 0), (0, 1) and (-1, -1). The
  // chained assignment stores an entry and subtracts it in one statement.
  eachIndex(b, "i", d, "    ", false, [&](const std::string& i) {
    model::codegen::CodeStream inner;
    eachIndex(inner, "j", d, "", false, [&](const std::string& j) {
      return "gradc[" + D + "][" + j + "] -= (gradc[" + i + "][" + j + "] = " + TT + "[isimplex][" + i + "][" + j +
             "]);\n";
    });
    return inner.str();
  });
  b << "  }\n\n  return isimplex;\n";
}

// Handles many points, one per column of x, and computes all coordinates of a simplex at once
// instead of one by one. Indices count from 1 here, so a neighbour of 0 marks a hull facet and an
// isimplex of 0 a point without a simplex.
void writeOctave(std::ostream& b, const Facts& f, const std::string& TS, const std::string& TN, const std::string& TT,
                 const std::string& lb, const std::string& ub) {
  const int64_t d = f.d;
  // The zeros are the results for a point that finds no simplex; later statements overwrite them
  // only on success.
  b << "  nx = size(x,2);\n  isimplex = zeros(1, nx);\n  vertices = zeros(size(x,1) + 1, nx);\n"
    << "  bcoords = zeros(size(x,1) + 1, nx);\n";
  if (f.anyDegenerate) b << "  tol_broad = -sqrt(tol);\n";
  // Column k of t is row k of T, because the first index runs fastest, so the row vector (x - r)'
  // times t(:,1:d) gives the first d coordinates. The last one is added by the callers as 1 minus
  // their sum.
  b << "  bcoord0 = @(x, t)((x-t(:," << d + 1 << "))'*t(:,1:" << d << "));\n";
  const std::string guardOpen = f.anyDegenerate ? "        if ~any(isnan(" + TT + "(:,:,s)(:)))\n" : "";
  const std::string guardClose = f.anyDegenerate ? "        endif\n" : "";
  b << "  for i=1:nx\n";
  if (f.countMode) {
    b << "      for s=1:" << f.R << "\n" << guardOpen;
    b << "          c0 = bcoord0(x(:,i), " << TT << "(:,:,s));\n          c = [c0,1.-sum(c0)];\n"
      << "          if any(c < -tol)\n            neigh = " << TN << "(s, :);\n"
      << "            ninval = ((c < -tol) & (neigh > 0));\n            if any(ninval)";
    if (f.anyDegenerate) b << " && ~(all(isnan(" << TT << "(1,1,neigh(ninval)))) && all(c(ninval) >= tol_broad))";
    b << "\n              continue\n            elseif any((c < -tol) & (~neigh))\n              % extrapolate\n"
      << "              isimplex(i) = s;\n              bcoords(:,i) = c;\n              break\n            endif\n"
      << "          elseif ~any(c > (1.+tol))\n            isimplex(i) = s;\n            bcoords(:,i) = c;\n"
      << "            break\n          endif\n"
      << guardClose << "      endfor\n";
  } else {
    // A point outside the box skips the regular simplices with isimplex(i) still 0, the same state
    // that a crossed hull facet leaves behind.
    if (f.boxTest)
      b << "    if all(x(:,i) >= (" << lb << " - tol) & x(:,i) <= (" << ub << " + tol))\n";
    else
      b << "    if true\n";
    b << "      for s=1:" << f.R << "\n" << guardOpen;
    b << "          c0 = bcoord0(x(:,i), " << TT << "(:,:,s));\n          c = [c0,1.-sum(c0)];\n"
      << "          if any(c < -tol)\n            neigh = " << TN << "(s, :);\n"
      << "            bad = (c < -tol);\n"
      << "            if any(bad & (~neigh))\n              break % point is out of convex hull\n";
    // max(neigh, 1) keeps the index valid at hull facets, whose neighbour is 0; the neigh > 0 mask
    // then discards the value read for them. A point slightly past a degenerate neighbour, within
    // tol_broad, is not sent on.
    if (f.anyDegenerate)
      b << "            elseif any(bad & (neigh > 0) & ~isnan(" << TT << "(1,1,max(neigh, 1))(:)')) || any(bad & (c < "
        << "tol_broad))\n";
    else
      b << "            else\n";
    b << "              continue % point is out of simplex\n            endif\n          endif\n"
      << "          if ~any(c > (1.+tol))\n            isimplex(i) = s;\n            bcoords(:,i) = c;\n"
      << "            break\n          endif\n"
      << guardClose << "      endfor\n    endif\n";
    // Runs for every point still without a simplex. NaN coordinates fail the all() test, so
    // degenerate projection simplices need no guard here.
    if (f.projection)
      b << "    \n    if ~isimplex(i)\n      for s=" << f.R + 1 << ":" << f.S << "\n"
        << "          c0 = bcoord0(x(:,i), " << TT << "(:,:,s));\n"
        << "          if all(c0 > -tol) && (1.-sum(c0)) <= tol\n            isimplex(i) = s;\n"
        << "            bcoords(:,i) = [c0,1.-sum(c0)];\n            break\n          endif\n      endfor\n    endif\n";
  }
  // Only the found points are looked up, since 0 is not a valid row index; the other columns of
  // vertices stay 0.
  b << "  endfor\n  mask = isimplex > 0;\n  vertices(:,mask) = " << TS << "(isimplex(mask), :)';\n";
}

}  // namespace

// The tables are declared first because the body is built from the names that declareConstant
// returns. The argument names below are also spelled out in the body text, so renaming one means
// changing the writer as well.
std::string Delaunay::writeHRF(SearchMode mode, HRFWriter& writer) const {
  const Facts f = factsOf(*this, mode);
  const int64_t d = f.d;
  const std::string TS = writer.declareConstant("simplices", simplices_, HRFWriter::kIndexValues, 6);
  const std::string TN = writer.declareConstant("neighbors", neighbors_, HRFWriter::kIndexValues, 6);
  // The C99 body recognises degenerate simplices by comparing with HUGE_VAL, so this argument and
  // those comparisons have to change together. The Octave body uses isnan instead.
  const std::string TT =
      writer.declareConstant("transforms", transformArray(*this), 6, writer.isC99() ? "HUGE_VAL" : nullptr);
  model::codegen::CodeStream body;
  if (writer.mode == 1) {
    std::string lb, ub;
    // Only the Octave text reads the bounds from named constants; the C99 text has them as
    // literals in the condition.
    if (f.boxTest) {
      lb = writer.declareConstant("lbound", lowerBound_.clone(), 0, nullptr);
      ub = writer.declareConstant("rbound", upperBound_.clone(), 0, nullptr);
    }
    writer.declareFunctionArgument(HRFWriter::Input, "x", HRFWriter::ArgumentType::matrix(d, -1), "input points");
    writer.declareFunctionArgument(HRFWriter::Input, "tol", HRFWriter::ArgumentType::make(3, -1, -1),
                                   "simplex search tolerance");
    writer.declareFunctionArgument(HRFWriter::Output, "vertices", HRFWriter::ArgumentType::matrix(d + 1, -1),
                                   "vector of simplices vertices indices, where 0 indicates simplex not found");
    writer.declareFunctionArgument(HRFWriter::Output, "bcoords", HRFWriter::ArgumentType::matrix(d + 1, -1),
                                   "barycentric coordinates of input points");
    writeOctave(body, f, TS, TN, TT, lb, ub);
  } else if (writer.isC99()) {
    writer.declareFunctionNativeReturnType("int");
    writer.declareFunctionArgument(HRFWriter::Input, "x", HRFWriter::ArgumentType::fixedArray(d), "input point");
    writer.declareFunctionArgument(HRFWriter::Input, "tol", HRFWriter::ArgumentType::make(3, -1, -1),
                                   "barycentric coordinates threshold");
    HRFWriter::ArgumentType ints = HRFWriter::ArgumentType::make(HRFWriter::ArgumentType::CustomType, -1, -1);
    // The custom type and suffix together give an int array of fixed length, for d = 2 with the
    // suffix [3].
    ints.customType = "int";
    ints.customSuffix = "[" + std::to_string(d + 1) + "]";
    writer.declareFunctionArgument(HRFWriter::Output, "vertices", ints, "indices of the simplex vertices");
    writer.declareFunctionArgument(HRFWriter::Output, "c", HRFWriter::ArgumentType::fixedArray(d + 1),
                                   "barycentric coordinates of x in the simplex found");
    writer.declareFunctionArgument(HRFWriter::Output, "gradc",
                                   HRFWriter::ArgumentType::make(HRFWriter::ArgumentType::FixedArray2D, d + 1, d),
                                   "barycentric gradient of the input point for the simplex found (f-major)");
    writeC99(body, *this, f, TS, TN, TT, writer);
  } else {
    QV_THROW(toolbox::exception::NotImplementedException());
  }
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

// Follows the same steps as the C99 writer, with NaN tests in place of HUGE_VAL and jagged arrays
// for the tables. A change to the search rules must be made in both, and in the Octave text.
std::string Delaunay::writeCSharp(SearchMode mode, AlienCodeGenerator& generator, const std::string& name) const {
  using G = AlienCodeGenerator;
  const Facts f = factsOf(*this, mode);
  const int64_t d = f.d;
  const std::string R = std::to_string(f.R), S = std::to_string(f.S), D = std::to_string(d);
  model::codegen::CodeStream b;
  b << generator.declare("simplices", simplices_, G::Member, "indices of simplices", G::Full, "", "int")
    << generator.declare("neighbors", neighbors_, G::Member, "indices of neighboring facets", G::Full, "", "int")
    << generator.declare("transforms", transformArray(*this), G::Member, "barycentric transforms", "");
  b << "double ub = 1.0 + tol;\n";
  if (f.anyDegenerate) b << "double lb_broad = -Math.Sqrt(tol);\n";
  b << "double[] r = new double[" << d << "];\n\n";
  // C serves as working storage for the search, so it must have d + 1 entries even when the caller
  // passes null.
  b << "if (C == null || C.Length != " << d + 1 << ") {\n  C = new double[" << d + 1 << "];\n}\n";
  // The last gradient row is only ever subtracted from further down, so the clearing has to come
  // before that.
  b << "if (dCdX != null) {\n  BLASX.initialize(" << d << ", dCdX, 0.0);\n}\n";
  b << "int isimplex = 0;\n";
  if (f.boxTest) {
    boxCondition(b, *this, "if ( ", "\n  || ", [&](double v) { return generator.formatDouble(v); });
    b << "  /* the point given is out of bounding box */\n";
    b << (f.projection ? "  isimplex = " + R + ";\n" : "  return -1;\n") << "}\n";
  }
  b << "for (; isimplex < " << R << "; ++ isimplex) {\n  double[][] transform = transforms[isimplex];\n";
  if (f.anyDegenerate)
    b << "  if (Double.IsNaN(transform[0][0])) {\n    /* degenerated simplex - ignore it */\n    continue;\n  }\n";
  b << "  double[] intercept = transform[" << d << "];\n";
  eachIndex(b, "i", d, "  ", true,
            [](const std::string& i) { return "r[" + i + "] = x[" + i + "] - intercept[" + i + "];\n"; });
  b << "  int positive_count = 0;\n";
  if (f.countMode) b << "  int negative_count = 0;\n";
  // As in C99, the tests are written out for each k so that break and continue act on the loop
  // over the simplices.
  for (int64_t k = 0; k <= d; ++k) {
    const std::string K = std::to_string(k);
    coefficientLine(b, "  ", "C", "transform", k, d, "1.0");
    b << "  if (C[" << K << "] < -tol) {\n    if (neighbors[isimplex][" << K << "] < 0) {\n";
    if (f.countMode)
      b << "      ++ negative_count;\n";
    else if (f.projection)
      b << "      isimplex = " << R << ";\n      break;\n";
    else
      b << "      return -1;\n";
    // This branch is reached only with a neighbour index of 0 or more, which makes the lookup in
    // transforms valid.
    if (f.anyDegenerate)
      b << "    } else if (!Double.IsNaN(transforms[neighbors[isimplex][" << K << "]][0][0]) || C[" << K
        << "] < lb_broad) {\n";
    else
      b << "    } else {\n";
    b << "      continue;\n    }\n  } else if (C[" << K << "] > ub) {\n    ++ positive_count;\n  }\n";
  }
  if (f.countMode)
    b << "  if (negative_count > 0 || 0 == positive_count) {\n    break;\n  }\n";
  else
    b << "  if (0 == positive_count) {\n    break;\n  }\n";
  b << "}\n";
  b << "if (isimplex >= " << R << ") {\n";
  if (!f.projection) {
    b << "  return -1;\n";
  } else {
    b << "  /* Find projection to the outer space by evaluating special projection simplices. */\n"
      << "  /* The last vertex in these simplices is always opposite to the convex hull facet. */\n"
      << "  for (isimplex = " << R << "; isimplex < " << S << "; ++ isimplex) {\n"
      << "    double[][] transform = transforms[isimplex];\n    double[] intercept = transform[" << d << "];\n";
    eachIndex(b, "i", d, "    ", true,
              [](const std::string& i) { return "r[" + i + "] = x[" + i + "] - intercept[" + i + "];\n"; });
    for (int64_t k = 0; k < d; ++k) {
      coefficientLine(b, "    ", "C", "transform", k, d, "1.0");
      // A NaN coordinate fails the comparison and the simplex is passed over.
      b << "    if (!(C[" << k << "] > -tol)) {\n      continue;\n    }\n";
    }
    coefficientLine(b, "    ", "C", "transform", d, d, "1.0");
    b << "    if (C[" << d << "] <= tol) {\n      break;\n    }\n  }\n";
    b << "  if (isimplex >= " << S << ") {\n    /* paranoid check - can't be, actually */\n    return -1;\n  }\n";
  }
  b << "}\n";
  // From here on isimplex is a valid row, since every failure has already returned. V is written
  // without a null test and must have room for d + 1 indices.
  b << "/* at this point baricentric coordinates are valid */\nint[] vertices = simplices[isimplex];\n";
  eachIndex(b, "i", d + 1, "", true, [](const std::string& i) { return "V[" + i + "] = vertices[" + i + "];\n"; });
  // transform is declared anew in each block that needs it. C# rejects a nested local that reuses
  // the name of an enclosing one, so moving one declaration to method level would break the
  // others.
  b << "if (dCdX != null) {\n  double[][] transform = transforms[isimplex];\n";
  eachIndex(b, "i", d, "  ", true, [&](const std::string& i) {
    model::codegen::CodeStream inner;
    eachIndex(inner, "j", d, "", true, [&](const std::string& j) {
      return "dCdX[" + D + "][" + j + "] -= (dCdX[" + i + "][" + j + "] = transform[" + i + "][" + j + "]);\n";
    });
    return inner.str();
  });
  b << "}\nreturn isimplex;\n";
  G::MethodArgument result{"int", name, "",
                           "index of the simplex found or a negative number if x is out of convex hull"};
  // The names x, tol, V, C and dCdX appear literally in the body text above, and their order here
  // is the order in which callers pass them.
  const std::vector<G::MethodArgument> arguments = {{"double[]", "x", "", "[in] input point"},
                                                    {"double", "tol", "", "[in] barycentric coordinates threshold"},
                                                    {"int[]", "V", "", "[out] array of vertices indices"},
                                                    {"double[]", "C", "", "[out] array of barycentric coordinates"},
                                                    {"double[][]", "dCdX", "", "[out] array of barycentric gradients"}};
  return generator.defineMethod(result, arguments, b.str(), "", false);
}

}  // namespace qhull
}  // namespace model
}  // namespace k4core
}  // namespace qv
