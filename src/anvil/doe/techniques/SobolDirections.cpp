#include "anvil/doe/techniques/SobolDirections.h"

// The primitive polynomials and initial direction integers of the search criterion D(6)
// (the 2008 construction with good two-dimensional projections), as Boost.Random carries
// them: polynomial(j - 1) is the polynomial of dimension j with its leading and constant
// terms, minit(j - 1, k) its direction integer m(k + 1, j).
#include <boost/random/detail/sobol_table.hpp>
#include <vector>

namespace qv {
namespace k4core {
namespace qxdoe {

namespace {

using Source = boost::random::detail::qrng_tables::sobol;
static_assert(Source::max_dimension >= kSobolDimensions, "the source table covers the Sobol dimensions");

unsigned degreeOf(unsigned polynomial) {
  unsigned degree = 0;
  while (polynomial >> (degree + 1)) ++degree;
  return degree;
}

std::vector<uint32_t> buildDirections() {
  std::vector<uint32_t> table(kSobolBits * kSobolDimensions);
  std::vector<uint32_t> m(kSobolBits);
  for (unsigned j = 0; j < kSobolDimensions; ++j) {
    if (j == 0) {
      m.assign(kSobolBits, 1u);
    } else {
      const unsigned polynomial = Source::polynomial(j - 1);
      const unsigned s = degreeOf(polynomial);
      for (unsigned k = 0; k < s && k < kSobolBits; ++k) m[k] = Source::minit(j - 1, k);
      // m(k) = m(k-s) ^ (m(k-s) << s) ^ sum over i = 1 .. s-1 of a(i) * (m(k-i) << i), where
      // a(i) is the coefficient of x^(s-i).
      for (unsigned k = s; k < kSobolBits; ++k) {
        uint32_t v = m[k - s] ^ (m[k - s] << s);
        for (unsigned i = 1; i < s; ++i)
          if ((polynomial >> (s - i)) & 1u) v ^= m[k - i] << i;
        m[k] = v;
      }
    }
    for (unsigned c = 0; c < kSobolBits; ++c) table[c * kSobolDimensions + j] = m[c] << (31 - c);
  }
  return table;
}

}  // namespace

const uint32_t* sobolDirections() {
  static const std::vector<uint32_t> table = buildDirections();
  return table.data();
}

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
