// The tuning oracle of the factorizations: block sizes, minimum block sizes and
// crossover points by routine name, with the arithmetic check and the shift parameters
// of the multishift QR iteration.

#include "linalg/lapack/Lapack.h"

#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cctype>
#include <cmath>
#include <string>

namespace qv {
namespace k4core {
namespace linalg {
namespace details {

namespace {

using toolbox::exception::ErrMessage;
using toolbox::exception::WrongArgumentException;

// The comparison goes through std::string, so literals match by content, not by address.
bool oneOf(const std::string& s, std::initializer_list<const char*> list) {
  for (const char* c : list)
    if (s == c) return true;
  return false;
}

// Answers of questions 1 to 3 for a parsed name.
int64_t blockAnswer(int ispec, const char* name, int64_t n2, int64_t n4) {
  if (!name) QV_THROW(WrongArgumentException() << ErrMessage("ILAENV: null pointer to function name given"));
  // Folding works on a copy, so lowercase names give the same answers. The cast to unsigned char
  // is needed because toupper is undefined for negative char values.
  std::string s(name);
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // An empty name leaves here with 1 for all three questions, before s[0] or substr look at it.
  // The unknown first letter below does the same, so even the crossover question then answers 1,
  // not 0.
  if (s.empty()) return 1;
  const char c1 = s[0];
  const bool real = c1 == 'S' || c1 == 'D';
  const bool complex = c1 == 'C' || c1 == 'Z';
  if (!real && !complex) return 1;
  // Only the first six letters count; a name too short to form C3 and C4 throws the
  // string's out-of-range error.
  const std::string c2 = s.substr(1, 2);
  // Four letters are enough: a three-letter name gives an empty C3 here and throws on the next
  // line, while "D" already throws here.
  const std::string c3 = s.substr(3, 3);
  const std::string c4 = c3.substr(1, 2);
  // The prefix must fit the arithmetic: DORGQR and ZUNGQR qualify, ZORGQR and DUNGQR do not and
  // end at the defaults.
  const bool orthogonal = (real && c2 == "OR") || (complex && c2 == "UN");
  const bool reflectorForm = oneOf(c4, {"QR", "RQ", "LQ", "QL", "HR", "TR", "BR"});
  if (ispec == 1) {
    if (c2 == "GE") {
      if (c3 == "TRF") return 64;
      if (oneOf(c3, {"QRF", "RQF", "LQF", "QLF", "HRD"})) return 32;
      if (c3 == "BRD") return 16;
      if (c3 == "TRI") return 64;
    } else if (c2 == "PO") {
      if (c3 == "TRF") return 64;
    } else if (c2 == "SY") {
      if (c3 == "TRF") return 64;
      if (real && c3 == "TRD") return 8;
      if (real && c3 == "GST") return 64;
    } else if (complex && c2 == "HE") {
      if (c3 == "TRF" || c3 == "GST") return 64;
      if (c3 == "TRD") return 32;
    } else if (orthogonal) {
      if ((c3[0] == 'G' || c3[0] == 'M') && reflectorForm) return 32;
    } else if (c2 == "GB") {
      // The two band cases read different arguments, n4 here and n2 for PB. Exactly 64 still
      // answers 1, which means unblocked.
      if (c3 == "TRF") return n4 > 64 ? 32 : 1;
    } else if (c2 == "PB") {
      if (c3 == "TRF") return n2 > 64 ? 32 : 1;
    } else if (c2 == "TR") {
      if (c3 == "TRI") return 64;
    } else if (c2 == "LA") {
      if (c3 == "UUM") return 64;
    } else if (real && c2 == "ST") {
      if (c3 == "EBZ") return 1;
    }
    return 1;
  }
  if (ispec == 2) return c2 == "SY" && c3 == "TRF" ? 8 : 2;
  // ispec 3
  if (c2 == "GE" && oneOf(c3, {"QRF", "RQF", "LQF", "QLF", "HRD", "BRD"})) return 128;
  if (real && c2 == "SY" && c3 == "TRD") return 32;
  if (complex && c2 == "HE" && c3 == "TRD") return 32;
  // Only the G forms have a crossover. DORMQR has block size 32 but falls through to 0 here.
  if (orthogonal && c3[0] == 'G' && reflectorForm) return 128;
  return 0;
}

}  // namespace

// Each step feeds the next, so the order matters. With zero 0 and one 1: 1/0 is +inf, 1/(-inf + 1)
// is -0, which must compare equal to 0, and 1/-0 must be -inf again. Adding +0 to -0 must give +0,
// since its reciprocal has to be +inf. The first failed comparison ends the check with false.
bool ieeeck(int ispec, float zero, float one) {
  // volatile keeps every operation at run time, in single precision.
  volatile float posinf = one / zero;
  if (posinf <= one) return false;
  volatile float neginf = -one / zero;
  if (neginf >= zero) return false;
  volatile float negzero = one / (neginf + one);
  if (negzero != zero) return false;
  neginf = one / negzero;
  if (neginf >= zero) return false;
  volatile float newzero = negzero + zero;
  if (newzero != zero) return false;
  posinf = one / newzero;
  if (posinf <= one) return false;
  neginf = neginf * posinf;
  if (neginf >= zero) return false;
  posinf = posinf * posinf;
  if (posinf <= one) return false;
  if (ispec == 0) return true;
  // The operands are the infinities and the negative zero left by the steps above. The first five
  // are invalid operations that must produce NaN; the sixth checks that NaN survives a
  // multiplication by zero.
  volatile float nan1 = posinf + neginf;
  volatile float nan2 = posinf / neginf;
  volatile float nan3 = posinf / posinf;
  volatile float nan4 = posinf * zero;
  volatile float nan5 = neginf * negzero;
  volatile float nan6 = nan5 * zero;
  return std::isnan(nan1) && std::isnan(nan2) && std::isnan(nan3) && std::isnan(nan4) && std::isnan(nan5) &&
         std::isnan(nan6);
}

int64_t iparmq(int ispec, const char* /*name*/, const char* /*opts*/, int64_t /*n*/, int64_t ilo, int64_t ihi) {
  // Size of the active block, both ends included. An empty range gives zero or less and keeps ns
  // at 2.
  const int64_t nh = ihi - ilo + 1;
  int64_t ns = 2;
  if (ispec == 13 || ispec == 15 || ispec == 16) {
    // Later tests overwrite earlier ones, so the thresholds must stay in ascending order.
    if (nh >= 30) ns = 4;
    if (nh >= 60) ns = 10;
    if (nh >= 150) {
      // Adding 0.5 before floor rounds log2(nh) to the nearest integer: for nh = 150, 7.23 becomes
      // 7 and 150 / 7 gives 21, made even as 20 below.
      const int64_t q = static_cast<int64_t>(std::floor(std::log(static_cast<double>(nh)) / std::log(2.0) + 0.5));
      ns = std::max<int64_t>(10, nh / q);
    }
    if (nh >= 590) ns = 64;
    if (nh >= 3000) ns = 128;
    if (nh >= 6000) ns = 256;
    ns = std::max<int64_t>(2, ns - ns % 2);
  }
  switch (ispec) {
    case 12:
      return 75;
    case 13:
      // Above 500 the answer is one and a half times the shift count: nh = 1000 has ns = 64 and
      // answers 96.
      return nh <= 500 ? ns : 3 * ns / 2;
    case 14:
      return 14;
    case 15:
      return ns;
    case 16:
      return 1;
    default:
      return -1;
  }
}

// Only questions 1 to 3 read the name, so a null name is accepted for the others.
int64_t ilaenv(int ispec, const char* name, const char* opts, int64_t n1, int64_t n2, int64_t n3, int64_t n4) {
  switch (ispec) {
    case 1:
    case 2:
    case 3:
      return blockAnswer(ispec, name, n2, n4);
    case 4:
      return 6;
    case 5:
      return 2;
    case 6:
      // The cast truncates: min(10, 7) * 1.6 = 11.2 answers 11.
      return static_cast<int64_t>(static_cast<double>(std::min(n1, n2)) * 1.6);
    case 7:
      return 1;
    case 8:
      return 50;
    case 9:
      return 25;
    case 10:
      return ieeeck(1, 0.0f, 1.0f) ? 1 : 0;
    case 11:
      return ieeeck(0, 0.0f, 1.0f) ? 1 : 0;
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
      // The arguments shift meaning here: n2 arrives as ilo and n3 as ihi, and n4 is not used.
      return iparmq(ispec, name, opts, n1, n2, n3);
    default:
      QV_THROW(WrongArgumentException() << ErrMessage(
                   (qv::toolbox::text::classicFormat("ILAENV: invalid ispec=%1% value") % ispec).str()));
  }
}

}  // namespace details
}  // namespace linalg
}  // namespace k4core
}  // namespace qv
