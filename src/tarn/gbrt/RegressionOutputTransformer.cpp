// The three output transformers of tree-ensemble models: their values, their stored
// records in every version, and their generated C, Octave and C# text.

#include "tarn/codegen/CodeStream.h"
#include "tarn/gbrt/RegressionOutputTransformer.h"

#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "linalg/Vector.h"
#include "tarn/codegen/LinearTransforms.h"
#include "tarn/codegen/Literals.h"
#include "tarn/codegen/Loops.h"
#include "tarn/codegen/OctaveCodeWriter.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <cmath>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace GBRT {

namespace ex = ::qv::toolbox::exception;
using model::codegen::classicFormat;

namespace {

// The argument check of every transformation: false when there is nothing to do.
bool beginTransform(int64_t n, const double* in, const double* out) {
  // The length is judged before the pointers, so a call with length 0 returns quietly even when
  // both pointers are null.
  if (n < 0)
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage((classicFormat("Negative vector length given: %1%") % n).str()));
  if (n == 0) return false;
  if (!in) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the input vector given"));
  if (!out) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the output vector given"));
  return true;
}

// Text placed after an index in generated code. Stride "1" adds nothing, giving x[i], while stride
// "3" gives x[i*3]. The suffix binds only to what stands directly before it, so patterns with a
// compound index put that index in parentheses first.
std::string strideSuffix(const std::string& stride) { return stride == "1" ? std::string() : "*" + stride; }

using CLoop = CCodeTemplates::IncrementalLoop;
using CSLoop = codegen::CSIncrementalLoop;

// Loops run from begin up to but not including end in steps of 1. Whether the loop is written out
// or kept as a loop is asked later through unwound(), and the writers shape their declarations by
// the answer.
CLoop cLoop(const char* name, int64_t begin, int64_t end) {
  return CLoop(name, begin, end, 1, CCodeTemplates::LoopUnwindMode{});
}
CSLoop csLoop(const char* name, int64_t begin, int64_t end) {
  return CSLoop(name, begin, end, 1, codegen::LoopUnwind::Auto);
}

// Logistic output for two classes: 1 / (1 + exp(-(raw + bias))). With outputProbabilities_
// nonzero, transform gives this probability and no separate probabilities exist. With 0, transform
// gives the label 0 or 1 and estimateProbabilities gives the pair of class probabilities.
class RegressionOutputLogInverse : public RegressionOutputTransformer {
 public:
  RegressionOutputLogInverse(double bias, int32_t outputProbabilities)
      : bias_(bias), outputProbabilities_(outputProbabilities) {}

  // The bias comes first and the flag second, the order in which loadLogInverseV2 reads them.
  void save(vex::qx::IFile* stream) const override {
    beginObjectSave(stream, signatures::GBRT_RegressionOutputLogInverse_V2);
    vex::qx::ifile::raw_save<double>(stream, 1, &bias_);
    vex::qx::ifile::raw_save<int32_t>(stream, 1, &outputProbabilities_);
  }
  // The output for a raw value of 0, before any rounding to a label: a bias of 0 gives 1 / (1 + 1)
  // = 0.5.
  double baseValue() const override { return 1.0 / (std::exp(-bias_) + 1.0); }
  // Class labels come from the margin, the raw value plus the bias.
  double baseValueOf(int64_t r) const override { return outputProbabilities_ || r < 0 ? baseValue() : bias_; }
  void transform(int64_t n, const double* raw, int64_t rawStride, double* out, int64_t outStride) const override {
    if (!beginTransform(n, raw, out)) return;
    // An element is read before its own result is written, so out may be the same array as raw
    // when the strides agree.
    for (int64_t i = 0; i < n; ++i) out[i * outStride] = 1.0 / (std::exp(-(raw[i * rawStride] + bias_)) + 1.0);
    // A second pass turns the probabilities already in out into labels. 0.3 becomes floor(0.8) =
    // 0, and exactly 0.5 becomes floor(1.0) = 1, so a tie goes to class 1.
    if (!outputProbabilities_)
      for (int64_t i = 0; i < n; ++i) out[i * outStride] = std::floor(out[i * outStride] + 0.5);
  }
  void estimateProbabilities(int64_t n, const double* raw, int64_t rawStride, double* p,
                             int64_t pStride) const override {
    // The arguments are checked first, so bad ones raise even in probability mode, where nothing
    // is written to p.
    if (!beginTransform(n, raw, p) || outputProbabilities_) return;
    for (int64_t i = 0; i < n; ++i) {
      const double v = 1.0 / (std::exp(-(raw[i * rawStride] + bias_)) + 1.0);
      // A point fills two neighbouring places, class 0 then class 1: point 1 writes places 2 and
      // 3, scaled by pStride. The probability of class 0 is taken as the complement, without a
      // second exponential.
      p[(2 * i + 1) * pStride] = v;
      p[2 * i * pStride] = 1.0 - v;
    }
  }
  int64_t sizeF(int64_t n) const override { return n; }
  // Must agree with what estimateProbabilities writes: nothing in probability mode, otherwise two
  // values for one raw value, so n = 3 needs 6.
  int64_t sizeP(int64_t n) const override { return outputProbabilities_ ? 0 : 2 * n; }

  // Writes the C text of transform. A loop that stays a loop needs the variable i, so the text is
  // wrapped in a block of its own that declares it; an unwound loop is written as bare statements.
  void writeCTransform(int64_t n, const std::string& inName, const std::string& inStride, const std::string& outName,
                       const std::string& outStride, std::ostream& text) const override {
    CLoop loop = cLoop("i", 0, n);
    if (!loop.unwound()) text << "{\n  int i;";
    // The bias is negated and printed with a forced sign so that it can follow "-x[i]" directly: a
    // bias of 0.5 gives exp(-x[i]-0.5), which is exp(-(x[i]+0.5)). The 17 digits are enough to
    // restore a double exactly, and a zero bias leaves the term out.
    const std::string term = bias_ != 0.0 ? (classicFormat("%1$+.17g") % -bias_).str() : std::string();
    const char* pattern = outputProbabilities_ ? "%2%[%1%%3%] = 1. / (1. + exp(-%5%[%1%%6%]%4%));\n"
                                               : "%2%[%1%%3%] = floor(0.5 + 1. / (1. + exp(-%5%[%1%%6%]%4%)));\n";
    {
      // The loop scope lives in an inner block, so it ends before the closing brace of the
      // declaration block is written.
      auto scope = codegen::openLoop(text, loop, loop.unwound() ? "" : "  ");
      while (loop.nextUnwoundIteration())
        text << loop.indent
             << classicFormat(pattern) % loop.indexExpression() % outName % strideSuffix(outStride) % term % inName %
                    strideSuffix(inStride);
    }
    if (!loop.unwound()) text << "}\n";
  }
  void writeOctaveTransform(int64_t, const std::string& inName, const std::string& outName,
                            std::ostream& text) const override {
    // Here the minus stands in front of repmat and the bias keeps its own sign inside: 0.5 gives
    // -repmat(+0.5,size(x)). The constant is spread to the size of the input, so the text works on
    // a whole matrix of points.
    const std::string term =
        bias_ != 0.0 ? (classicFormat("-repmat(%2$+.17g,size(%1%))") % inName % bias_).str() : std::string();
    const char* pattern =
        outputProbabilities_ ? "%2% = 1 ./ (1 + exp(-%1%%3%));\n" : "%2% = floor(0.5 + 1 ./ (1 + exp(-%1%%3%)));\n";
    text << classicFormat(pattern) % inName % outName % term;
  }
  void writeCSharpTransform(int64_t n, const std::string& inName, const std::string& outName,
                            std::ostream& text) const override {
    // The sign is chosen here and only the magnitude is formatted, which avoids text such as "-
    // -0.5". Since the term sits inside the negated exponent, a bias of -0.5 appears as " + 0.5"
    // and a bias of 0.5 as " - 0.5".
    std::string term;
    if (bias_ < 0.0) term = " + " + codegen::formatDouble(-bias_);
    if (bias_ > 0.0) term = " - " + codegen::formatDouble(bias_);
    const char* pattern = outputProbabilities_ ? "%3%[%1%] = 1.0 / (1.0 + Math.Exp(-%2%[%1%]%4%));\n"
                                               : "%3%[%1%] = Math.Floor(0.5 + 1.0 / (1.0 + Math.Exp(-%2%[%1%]%4%)));\n";
    CSLoop loop = csLoop("i", 0, n);
    auto scope = codegen::openLoop(text, loop, "");
    while (loop.nextUnwoundIteration())
      text << loop.indent << classicFormat(pattern) % loop.indexExpression() % inName % outName % term;
  }

 private:
  double bias_;
  int32_t outputProbabilities_;
};

// Adds one bias to the raw values and offers no probabilities. A zero bias is normally represented
// by a null transformer, as createReplicator and loadReplicator do, but the code writers still
// handle zero.
class RegressionOutputReplicator : public RegressionOutputTransformer {
 public:
  explicit RegressionOutputReplicator(double bias) : bias_(bias) {}

  void save(vex::qx::IFile* stream) const override {
    beginObjectSave(stream, signatures::GBRT_RegressionOutputReplicator_V1);
    vex::qx::ifile::raw_save<double>(stream, 1, &bias_);
  }
  double baseValue() const override { return bias_; }
  void transform(int64_t n, const double* raw, int64_t rawStride, double* out, int64_t outStride) const override {
    if (!beginTransform(n, raw, out)) return;
    int64_t i = 0;
    // Four elements a turn, with the rest left to the loop below: for n = 10 this covers 0 to 7
    // and the second loop does 8 and 9.
    for (; i + 4 <= n; i += 4) {
      out[i * outStride] = raw[i * rawStride] + bias_;
      out[(i + 1) * outStride] = raw[(i + 1) * rawStride] + bias_;
      out[(i + 2) * outStride] = raw[(i + 2) * rawStride] + bias_;
      out[(i + 3) * outStride] = raw[(i + 3) * rawStride] + bias_;
    }
    for (; i < n; ++i) out[i * outStride] = raw[i * rawStride] + bias_;
  }
  // Leaves p untouched and skips the argument check, in line with sizeP giving 0.
  void estimateProbabilities(int64_t, const double*, int64_t, double*, int64_t) const override {}
  int64_t sizeF(int64_t n) const override { return n; }
  int64_t sizeP(int64_t) const override { return 0; }

  void writeCTransform(int64_t n, const std::string& inName, const std::string& inStride, const std::string& outName,
                       const std::string& outStride, std::ostream& text) const override {
    // Text is dropped only when it would assign elements to themselves. With a zero bias but
    // another name or stride the copy is still needed, so the loop is written without a bias term.
    if (bias_ == 0.0 && inName == outName && inStride == outStride) return;
    CLoop loop = cLoop("i", 0, n);
    if (!loop.unwound()) text << "{\n  int i;";
    // The bias goes in front of the operand, as in "0.5 + x[i]", so a negative value needs no
    // special treatment of its sign.
    const std::string term = bias_ != 0.0 ? CCodeTemplates::formatDouble(bias_) + " + " : std::string();
    {
      auto scope = codegen::openLoop(text, loop, loop.unwound() ? "" : "  ");
      while (loop.nextUnwoundIteration())
        text << loop.indent
             << classicFormat("%2%[%1%%3%] = %4%%5%[%1%%6%];\n") % loop.indexExpression() % outName %
                    strideSuffix(outStride) % term % inName % strideSuffix(inStride);
    }
    if (!loop.unwound()) text << "}\n";
  }
  void writeOctaveTransform(int64_t, const std::string& inName, const std::string& outName,
                            std::ostream& text) const override {
    // Octave text has no strides, so equal names and a zero bias are enough to omit it. If only
    // the names differ, the statement below adds a matrix of zeros and so acts as a copy.
    if (bias_ == 0.0 && inName == outName) return;
    text << classicFormat("%2% = %1%+repmat(%3%,size(%1%));\n") % inName % outName %
                CCodeTemplates::formatDouble(bias_);
  }
  void writeCSharpTransform(int64_t n, const std::string& inName, const std::string& outName,
                            std::ostream& text) const override {
    if (bias_ == 0.0 && inName == outName) return;
    // As the term is added and not negated, the signs are the reverse of those in the logistic
    // writer: a bias of -0.5 gives " - 0.5".
    std::string term;
    if (bias_ < 0.0) term = " - " + codegen::formatDouble(-bias_);
    if (bias_ > 0.0) term = " + " + codegen::formatDouble(bias_);
    CSLoop loop = csLoop("i", 0, n);
    auto scope = codegen::openLoop(text, loop, "");
    while (loop.nextUnwoundIteration())
      text << loop.indent
           << classicFormat("%2%[%1%] = %3%[%1%]%4%;\n") % loop.indexExpression() % outName % inName % term;
  }

 private:
  double bias_;
};

// Softmax over groups of classCount_ consecutive raw values, where class k of group j is at place
// k + j * classCount_. A base score is added to its class before comparing or exponentiating. The
// outputs are either one zero-based label for a group or one probability for a class, and the C,
// Octave and C# writers follow the same arithmetic as apply.
class RegressionOutputSoftmaxMultiClass : public RegressionOutputTransformer {
 public:
  // A new transformer owned by the caller.
  static RegressionOutputSoftmaxMultiClass* create(const std::vector<double>& baseScores, int outputProbabilities,
                                                   int classCount) {
    if (classCount <= 0)
      QV_THROW(
          ex::WrongArgumentException() << ex::ErrMessage(
              (classicFormat("Invalid number of classes given: %1% (positive value expected)") % classCount).str()));
    // Sized only after the class count is known to be positive. The scores are copied into this
    // vector, so the transformer doesn't depend on the caller's array.
    linalg::Vector scores(classCount);
    // A single score stands for all classes: {0.5} with three classes becomes 0.5, 0.5, 0.5. Any
    // other size must equal the class count, so an empty vector raises the exception below.
    if (baseScores.size() == 1) {
      scores.fill(baseScores[0]);
    } else if (baseScores.size() != static_cast<size_t>(classCount)) {
      QV_THROW(ex::WrongArgumentException()
               << ex::ErrMessage((classicFormat("Invalid size of bias vector given: %1% (expected: %2%)") %
                                  baseScores.size() % classCount)
                                     .str()));
    } else {
      for (int k = 0; k < classCount; ++k) scores[k] = baseScores[static_cast<size_t>(k)];
    }
    return new RegressionOutputSoftmaxMultiClass(scores, outputProbabilities, classCount);
  }

  // The flag and the count come before the scores, since loadSoftmaxV2 needs the count to know how
  // many scores to read.
  void save(vex::qx::IFile* stream) const override {
    beginObjectSave(stream, signatures::GBRT_RegressionOutputSoftmaxMultiClass_V2);
    vex::qx::ifile::raw_save<int32_t>(stream, 1, &outputProbabilities_);
    vex::qx::ifile::raw_save<int32_t>(stream, 1, &classCount_);
    // raw_save is given a plain pointer and a count, so scores held at a stride other than 1 are
    // cloned before they are written.
    const linalg::Vector scores = baseScores_.stride == 1 ? baseScores_ : baseScores_.clone();
    vex::qx::ifile::raw_save<double>(stream, classCount_, scores.data);
  }
  // With probabilities the value is an even share, 0.25 for four classes, whatever the base scores
  // are. With labels it is the mean of the base scores.
  double baseValue() const override {
    if (outputProbabilities_) return 1.0 / classCount_;
    double sum = 0.0;
    for (int k = 0; k < classCount_; ++k) sum += baseScores_[k];
    return sum / classCount_;
  }
  // In label mode, output r belongs to class r modulo the class count: with three classes, r = 5
  // reads score 2. A negative r asks for the overall value.
  double baseValueOf(int64_t r) const override {
    return outputProbabilities_ || r < 0 ? baseValue() : baseScores_[r % classCount_];
  }
  void transform(int64_t n, const double* raw, int64_t rawStride, double* out, int64_t outStride) const override {
    if (!beginTransform(n, raw, out)) return;
    // In label mode out receives n / classCount_ values, otherwise n, as sizeF reports.
    apply(n, raw, rawStride, out, outStride, outputProbabilities_ == 0);
  }
  // Unlike the logistic transformer, this one gives probabilities in both modes, so sizeP is n
  // regardless of the flag.
  void estimateProbabilities(int64_t n, const double* raw, int64_t rawStride, double* p,
                             int64_t pStride) const override {
    if (!beginTransform(n, raw, p)) return;
    apply(n, raw, rawStride, p, pStride, false);
  }
  // Six raw values with three classes make two labels, or six probabilities.
  int64_t sizeF(int64_t n) const override { return outputProbabilities_ ? n : n / classCount_; }
  int64_t sizeP(int64_t n) const override { return n; }

  // Writes one C block that handles G groups of K classes with the steps of apply. The three loops
  // may be unwound separately, which is why declarations and indentation depend on their state.
  void writeCTransform(int64_t n, const std::string& inName, const std::string& inStride, const std::string& outName,
                       const std::string& outStride, std::ostream& text) const override {
    const int64_t K = classCount_, G = n / K;
    const std::string inS = strideSuffix(inStride), outS = strideSuffix(outStride);
    CLoop groups = cLoop("i", 0, G);
    CLoop classes = cLoop("k", 1, K);
    CLoop normalise = cLoop("k", 0, K);
    text << "{\n";
    if (!groups.unwound()) text << "  int i;\n";
    // k is declared only if some loop keeps it. The normalising loop is written in probability
    // mode alone, so it counts only there.
    if (!classes.unwound() || (outputProbabilities_ && !normalise.unwound())) text << "  int k;\n";
    // Labels with equal scores need no table, because a shift common to all classes leaves the
    // largest one in place. The probability text below names base_score in any case, so there the
    // table is always written.
    const bool table = !equalScores() || outputProbabilities_;
    if (table) {
      text << "  static const double base_score[] = {";
      for (int64_t k = 0; k < K; ++k) text << (k ? ", " : "") << CCodeTemplates::formatDouble(baseScores_[k]);
      text << "};\n";
    }
    // The work variables carry the input's name, and wmax changes its role with the mode: an int
    // holding the index of the best class for labels, a double holding the largest margin for
    // probabilities.
    const std::string wmax = "wmax_" + inName, wsum = "wsum_" + inName;
    if (!outputProbabilities_) {
      text << classicFormat("  int %1%;\n") % wmax;
      auto g = codegen::openLoop(text, groups, "  ");
      while (groups.nextUnwoundIteration()) {
        const std::string gi = groups.indexExpression();
        // Class 0 is the first candidate, so the loop over classes starts at 1.
        text << groups.indent << classicFormat("%1% = 0;\n") % wmax;
        {
          auto c = codegen::openLoop(text, classes, groups.indent);
          // The comparison is a strict "less than", so the earlier class wins a tie, as in apply.
          // For group 1 of three classes, class 2 is read at (1*3+2), and the parentheses make a
          // stride apply to the whole index.
          const char* pattern = table ? "if ((%5%[(%3%*%4%+%1%)%6%]+base_score[%1%]) < "
                                        "(%5%[(%3%*%4%+%2%)%6%]+base_score[%2%])) %1% = %2%;\n"
                                      : "if (%5%[(%3%*%4%+%1%)%6%] < %5%[(%3%*%4%+%2%)%6%]) %1% = %2%;\n";
          while (classes.nextUnwoundIteration())
            text << classes.indent << classicFormat(pattern) % wmax % classes.indexExpression() % gi % K % inName % inS;
        }
        text << groups.indent << classicFormat("%3%[%2%%4%] = %1%;\n") % wmax % gi % outName % outS;
      }
    } else {
      text << classicFormat("  double %1%;\n") % wmax << classicFormat("  double %1%;\n") % wsum << "\n";
      auto g = codegen::openLoop(text, groups, "  ");
      while (groups.nextUnwoundIteration()) {
        const std::string gi = groups.indexExpression();
        // The maximum starts from class 0 of the group, and the loop from 1 raises it where a
        // later margin is larger.
        text << groups.indent
             << classicFormat("%2% = %4%[(%1%*%3%)%5%]+base_score[0];\n") % gi % wmax % K % inName % inS;
        {
          auto c = codegen::openLoop(text, classes, groups.indent);
          while (classes.nextUnwoundIteration())
            text << classes.indent
                 << classicFormat(
                        "if (%2% < (%4%[(%1%*%3%+%6%)%5%]+base_score[%6%])) %2% = "
                        "%4%[(%1%*%3%+%6%)%5%]+base_score[%6%];\n\n") %
                        gi % wmax % K % inName % inS % classes.indexExpression();
        }
        text << "\n";
        // The maximum has to be complete by now: subtracting it keeps the exponents at 0 or below,
        // so large margins can't overflow exp. The chained assignment stores the class 0 term and
        // starts the sum with it, and the following loop does the same for the other classes with
        // +=.
        text << groups.indent
             << classicFormat("%2% = %7%[(%1%*%4%+0)%8%] = exp(%5%[(%1%*%4%+0)%6%] + base_score[0] - %3%);\n") % gi %
                    wsum % wmax % K % inName % inS % outName % outS;
        {
          auto c = codegen::openLoop(text, classes, groups.indent);
          while (classes.nextUnwoundIteration())
            text << classes.indent
                 << classicFormat(
                        "%2% += %7%[(%1%*%4%+%9%)%8%] = exp(%5%[(%1%*%4%+%9%)%6%] + base_score[%9%] - %3%);\n") %
                        gi % wsum % wmax % K % inName % inS % outName % outS % classes.indexExpression();
        }
        text << "\n";
        {
          // Division waits until the sum covers the whole group, and this loop starts at 0 because
          // class 0 needs scaling too.
          auto c = codegen::openLoop(text, normalise, groups.indent);
          while (normalise.nextUnwoundIteration())
            text << normalise.indent
                 << classicFormat("%4%[(%1%*%3%+%6%)%5%] /= %2%;\n") % gi % wsum % K % outName % outS %
                        normalise.indexExpression();
        }
      }
    }
    text << "}\n";
  }

  // Works on whole matrices, with one point in a column. For several groups in a point, the values
  // are first rearranged so that a column holds one group, and the result is put back into one
  // column for a point at the end.
  void writeOctaveTransform(int64_t n, const std::string& inName, const std::string& outName,
                            std::ostream& text) const override {
    const int64_t K = classCount_;
    // The scores form a column vector such as "+[0.1;0.2;]", added to the class rows. Equal scores
    // are left out in both modes: a common shift changes neither the largest class nor the
    // softmax, where it cancels.
    std::string term;
    if (!equalScores()) {
      term = "+[";
      for (int64_t k = 0; k < K; ++k) term += details::OctaveCodeWriter::formatDouble(baseScores_[k]) + ";";
      term += "]";
    }
    if (outputProbabilities_) {
      // cur names the variable that holds the values so far. It is the input until a statement
      // assigns the output, so optional steps can be skipped without breaking the chain.
      std::string cur = inName;
      // Several groups per point: the class scores become columns before the base scores
      // are added.
      if (n != K) {
        text << classicFormat("%2%=reshape(%1%,[%3%,numel(%1%)/%3%]);\n") % cur % outName % K;
        cur = outName;
      }
      if (!term.empty()) {
        text << outName << "=" << cur << term << ";\n";
        cur = outName;
      }
      // The column maxima are subtracted before exp, as in apply, to keep the exponents at 0 or
      // below. The row of maxima is repeated K times to match the class rows.
      text << classicFormat("%2%=exp(%1%-repmat(max(%1%),[%3%,1]));\n") % cur % outName % K;
      text << classicFormat("%1% = %1% ./ repmat(sum(%1%),[%2%,1]);\n") % outName % K;
      // Restores one column of n values for a point: with K = 3 and n = 6, two points were handled
      // as 3 by 4 and become 6 by 2 again.
      if (n != K) text << classicFormat("%1% = reshape(%1%,[%2%,numel(%1%)/%2%]);\n") % outName % n;
    } else {
      // max returns the value and the row index; the value goes to a helper variable that is
      // otherwise unused, as the index is the label.
      if (n == K) {
        text << classicFormat("[%2%_maxval,%2%] = max(%1%%3%);\n") % inName % outName % term;
      } else {
        text << classicFormat("[%2%_maxval,%2%] = max(reshape(%1%,[%3%,numel(%1%)/%3%])%4%);\n") % inName % outName %
                    K % term;
        // The labels come out as one row over all groups, so they are folded into n / K rows for a
        // point: with n = 6 and K = 3, two rows.
        text << classicFormat("%1% = reshape(%1%,[%2%,numel(%1%)/%2%]);\n") % outName % (n / K);
      }
      text << classicFormat("%1% = %1% - 1; %% the original code returns 0-based class index\n") % outName;
    }
  }

  // Writes the C# text. The loop over groups runs here in the generator, so the text repeats for
  // the G groups with literal group numbers, while loops over classes may remain loops in the
  // text.
  void writeCSharpTransform(int64_t n, const std::string& inName, const std::string& outName,
                            std::ostream& text) const override {
    const int64_t K = classCount_, G = n / K;
    text << "\n";
    const bool table = !equalScores() || outputProbabilities_;
    if (table)
      text << codegen::arrayInitializer("double[] baseScore = ", ";\n", K,
                                        [&](int64_t k) { return codegen::formatDouble(baseScores_[k]); });
    const std::string maxName = "maxProb" + inName, sumName = "sumProb" + inName;
    for (int64_t g = 0; g < G; ++g) {
      // Several groups each get a scope of their own for the work variables.
      if (G > 1) text << "{\n";
      const std::string gi = std::to_string(g);
      // Made anew for a group, since the passes below iterate it to its end.
      CSLoop classes = csLoop("k", 1, K);
      if (!outputProbabilities_) {
        text << "int " << maxName << " = 0;\n";
        {
          auto c = codegen::openLoop(text, classes, "");
          const char* pattern =
              table ? "if ((%5%[(%3%*%4%+%1%)]+baseScore[%1%]) < (%5%[(%3%*%4%+%2%)]+baseScore[%2%])) { %1% = %2%; }\n"
                    : "if (%5%[%3%*%4%+%1%] < %5%[%3%*%4%+%2%]) { %1% = %2%; }\n";
          while (classes.nextUnwoundIteration())
            text << classes.indent << classicFormat(pattern) % maxName % classes.indexExpression() % gi % K % inName;
        }
        text << classicFormat("%3%[%2%] = %1%;\n") % maxName % gi % outName;
      } else {
        // Despite the shared name, this is the largest margin as a double, while the label branch
        // keeps an int index in it. It starts from class 0 at index g*K.
        text << classicFormat("double %2% = %4%[%1%*%3%]+baseScore[0];\n") % gi % maxName % K % inName;
        {
          auto c = codegen::openLoop(text, classes, "");
          while (classes.nextUnwoundIteration())
            text << classes.indent
                 << classicFormat("%2% = Math.Max(%2%, %4%[%1%*%3%+%5%]+baseScore[%5%]);\n") % gi % maxName % K %
                        inName % classes.indexExpression();
        }
        text << "\n";
        // Class 0 is exponentiated outside the loop, and its stored result then starts the sum, so
        // the loop from 1 can add the remaining classes.
        text << classicFormat("%5%[%1%*%3%] = Math.Exp(%4%[%1%*%3%] + baseScore[0] - %2%);\n") % gi % maxName % K %
                    inName % outName;
        text << classicFormat("double %2% = %4%[%1%*%3%];\n") % gi % sumName % K % outName;
        {
          // A second loop object over the same range, because the pass for the maximum has already
          // iterated the first one to its end.
          CSLoop again = csLoop("k", 1, K);
          auto c = codegen::openLoop(text, again, "");
          while (again.nextUnwoundIteration()) {
            const std::string k = again.indexExpression();
            text << again.indent
                 << classicFormat("%5%[%1%*%3%+%6%] = Math.Exp(%4%[%1%*%3%+%6%] + baseScore[%6%] - %2%);\n") % gi %
                        maxName % K % inName % outName % k;
            text << again.indent << classicFormat("%2% += %4%[%1%*%3%+%5%];\n") % gi % sumName % K % outName % k;
          }
        }
        text << "\n";
        // Runs from 0 so that class 0 is divided as well, and only after the sum has all K terms.
        CSLoop normalise = csLoop("k", 0, K);
        auto c = codegen::openLoop(text, normalise, "");
        while (normalise.nextUnwoundIteration())
          text << normalise.indent
               << classicFormat("%4%[%1%*%3%+%5%] /= %2%;\n") % gi % sumName % K % outName %
                      normalise.indexExpression();
      }
      if (G > 1) text << "}\n";
    }
  }

  // Stores its arguments without checking them. create is the place that ensures a positive class
  // count and a score for each class, which the division by classCount_ and the indexing elsewhere
  // depend on.
  RegressionOutputSoftmaxMultiClass(linalg::Vector scores, int32_t outputProbabilities, int32_t classCount)
      : baseScores_(std::move(scores)), outputProbabilities_(outputProbabilities), classCount_(classCount) {}

 private:
  // True only if the scores are equal and not NaN. The last line matters for a single class, where
  // the loop makes no comparison: a NaN score differs from itself, so the result is false and the
  // score is kept in the generated text.
  bool equalScores() const {
    for (int k = 1; k < classCount_; ++k)
      if (!(baseScores_[k] == baseScores_[0])) return false;
    return !(baseScores_[0] != baseScores_[0]);
  }

  // Shared core of transform and estimateProbabilities. For a group it forms the margins in s,
  // finds the largest, and writes either its index or the normalised exponentials.
  void apply(int64_t n, const double* raw, int64_t rawStride, double* out, int64_t outStride, bool labels) const {
    const int64_t K = classCount_;
    double local[64];
    std::vector<double> heap;
    double* s = local;
    // Up to 64 classes fit in the local array, so usual calls allocate nothing; 65 or more use the
    // vector, which lives until the function returns.
    if (K > 64) {
      heap.resize(static_cast<size_t>(K));
      s = heap.data();
    }
    // The integer division counts complete groups, so values left over at the end are not read: n
    // = 7 with K = 3 handles two groups.
    for (int64_t j = 0; j < n / K; ++j) {
      // The group is copied before anything is written, so out may be the raw array itself when
      // the strides agree.
      for (int64_t k = 0; k < K; ++k) s[k] = raw[(k + j * K) * rawStride] + baseScores_[k];
      int64_t m = 0;
      // Strict comparison keeps the lowest index on a tie: margins 2, 5, 5 give class 1.
      for (int64_t k = 1; k < K; ++k)
        if (s[k] > s[m]) m = k;
      if (labels) {
        out[j * outStride] = static_cast<double>(m);
        continue;
      }
      // Subtracting the largest margin leaves the ratios unchanged and prevents overflow. Margins
      // 1000 and 1001 become exp(-1) = 0.368 and exp(0) = 1, giving about 0.269 and 0.731, whereas
      // exp(1000) is infinite in double precision. For finite margins the sum is at least 1, so
      // the division below can't be by zero.
      const double largest = s[m];
      double sum = 0.0;
      for (int64_t k = 0; k < K; ++k) {
        s[k] = std::exp(s[k] - largest);
        sum += s[k];
      }
      for (int64_t k = 0; k < K; ++k) out[(k + j * K) * outStride] = s[k] / sum;
    }
  }

  linalg::Vector baseScores_;
  int32_t outputProbabilities_;
  int32_t classCount_;
};

// The record is a header without fields, and null is the result for a model with no output
// transformer, not a sign of failure.
RegressionOutputTransformer* loadNone(vex::qx::IFile* stream) {
  beginObjectLoad(stream);
  return nullptr;
}

// The older record holds only the bias, so the flag is set to 1 and the transformer gives
// probabilities.
RegressionOutputTransformer* loadLogInverseV1(vex::qx::IFile* stream) {
  beginObjectLoad(stream);
  double bias = 0.0;
  vex::qx::ifile::raw_load<double>(stream, 1, &bias);
  return new RegressionOutputLogInverse(bias, 1);
}

// Reads the bias and then the flag, as RegressionOutputLogInverse::save writes them.
RegressionOutputTransformer* loadLogInverseV2(vex::qx::IFile* stream) {
  beginObjectLoad(stream);
  double bias = 0.0;
  int32_t flag = 0;
  vex::qx::ifile::raw_load<double>(stream, 1, &bias);
  vex::qx::ifile::raw_load<int32_t>(stream, 1, &flag);
  return new RegressionOutputLogInverse(bias, flag);
}

RegressionOutputTransformer* loadReplicator(vex::qx::IFile* stream) {
  beginObjectLoad(stream);
  double bias = 0.0;
  vex::qx::ifile::raw_load<double>(stream, 1, &bias);
  // Adding zero changes nothing, so such a record loads as no transformer, the same rule as in
  // createReplicator.
  return bias == 0.0 ? nullptr : new RegressionOutputReplicator(bias);
}

// Field order differs from the newer record: the score comes first, then the flag and the count.
RegressionOutputTransformer* loadSoftmaxV1(vex::qx::IFile* stream) {
  beginObjectLoad(stream);
  double score = 0.0;
  int32_t flag = 0, count = 0;
  vex::qx::ifile::raw_load<double>(stream, 1, &score);
  vex::qx::ifile::raw_load<int32_t>(stream, 1, &flag);
  vex::qx::ifile::raw_load<int32_t>(stream, 1, &count);
  // The older layout stores one score for all classes: its count is bounded here, as no
  // model has more than a million forests to read.
  if (count <= 0 || count > (1 << 20)) QV_THROW(ex::IOStreamReadError());
  // The one-element list makes create repeat the score for all classes.
  return RegressionOutputSoftmaxMultiClass::create({score}, flag, count);
}

RegressionOutputTransformer* loadSoftmaxV2(vex::qx::IFile* stream) {
  beginObjectLoad(stream);
  int32_t flag = 0, count = 0;
  vex::qx::ifile::raw_load<int32_t>(stream, 1, &flag);
  vex::qx::ifile::raw_load<int32_t>(stream, 1, &count);
  // The sign is tested before the cast to unsigned, where a negative count would turn into a huge
  // one. requireStored then checks the count against the stream before the vector is sized by it.
  if (count <= 0) QV_THROW(ex::IOStreamReadError());
  vex::qx::ifile::requireStored(stream, static_cast<uint64_t>(count), 8, 2);
  std::vector<double> scores(static_cast<size_t>(count));
  vex::qx::ifile::raw_load<double>(stream, count, scores.data());
  return RegressionOutputSoftmaxMultiClass::create(scores, flag, count);
}

// These constants pair a stored signature with the function that reads its record. The V1 entries
// for the logistic and softmax records serve reading only, since save writes V2 for both. A new
// layout needs a signature and loader of its own, with the old pairs kept so that stored models
// stay readable.
const ObjectLoader<RegressionOutputTransformer> none(signatures::GBRT_NoOutputTransformer_V1, &loadNone);
const ObjectLoader<RegressionOutputTransformer> logInverseV1(signatures::GBRT_RegressionOutputLogInverse_V1,
                                                             &loadLogInverseV1);
const ObjectLoader<RegressionOutputTransformer> logInverseV2(signatures::GBRT_RegressionOutputLogInverse_V2,
                                                             &loadLogInverseV2);
const ObjectLoader<RegressionOutputTransformer> replicator(signatures::GBRT_RegressionOutputReplicator_V1,
                                                           &loadReplicator);
const ObjectLoader<RegressionOutputTransformer> softmaxV1(signatures::GBRT_RegressionOutputSoftmaxMultiClass_V1,
                                                          &loadSoftmaxV1);
const ObjectLoader<RegressionOutputTransformer> softmaxV2(signatures::GBRT_RegressionOutputSoftmaxMultiClass_V2,
                                                          &loadSoftmaxV2);

}  // namespace

std::shared_ptr<RegressionOutputTransformer> RegressionOutputTransformer::createLogInverse(double bias,
                                                                                           int outputProbabilities) {
  return std::make_shared<RegressionOutputLogInverse>(bias, outputProbabilities);
}

// Returns null for a zero bias, so callers must accept a null transformer as meaning that raw
// values pass unchanged.
std::shared_ptr<RegressionOutputTransformer> RegressionOutputTransformer::createReplicator(double bias) {
  if (bias == 0.0) return nullptr;
  return std::make_shared<RegressionOutputReplicator>(bias);
}

std::shared_ptr<RegressionOutputTransformer> RegressionOutputTransformer::createSoftmaxMultiClass(
    const std::vector<double>& baseScores, int outputProbabilities, int classCount) {
  // create hands over a raw pointer, which the shared pointer takes into ownership at once. Its
  // exceptions for a bad class count or score vector pass through to the caller.
  return std::shared_ptr<RegressionOutputTransformer>(
      RegressionOutputSoftmaxMultiClass::create(baseScores, outputProbabilities, classCount));
}

// Accepts null and then writes the empty record under the signature of none, so a record is
// present either way and load gives null back for it.
void RegressionOutputTransformer::save(vex::qx::IFile* stream, const RegressionOutputTransformer* transformer) {
  if (transformer)
    transformer->save(stream);
  else
    beginObjectSave(stream, none.signature);
}

// Takes ownership of what the matching loader made. The result is null for the empty record and
// for a replicator stored with zero bias, so callers test it before use.
std::shared_ptr<RegressionOutputTransformer> RegressionOutputTransformer::load(vex::qx::IFile* stream) {
  return std::shared_ptr<RegressionOutputTransformer>(ObjectLoader<RegressionOutputTransformer>::load(stream));
}

}  // namespace GBRT
}  // namespace model
}  // namespace k4core
}  // namespace qv
