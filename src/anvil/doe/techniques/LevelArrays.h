#pragma once
// Level arrays of near-orthogonal designs: one column of level indices per factor, one
// entry per run. Rows are compared through mixed-radix row codes, arrays are judged by the
// orthogonality criterion J2 of every factor prefix against its closed-form lower bound
// (an array meeting every bound is a balanced orthogonal array of strength 2).

#include <cstdint>
#include <vector>

namespace qv {
namespace k4core {
namespace qxdoe {
namespace noa {

using Column = std::vector<uint16_t>;
using LevelColumns = std::vector<Column>;

constexpr uint64_t kAllOnes = ~uint64_t(0);

// The run count of an array (0 without columns).
inline uint64_t rowCount(const LevelColumns& columns) { return columns.empty() ? 0 : columns[0].size(); }
// Sums and products that stop at all ones instead of wrapping.
inline uint64_t saturatingAdd(uint64_t a, uint64_t b) { return a > kAllOnes - b ? kAllOnes : a + b; }
inline uint64_t saturatingMul(uint64_t a, uint64_t b) { return b != 0 && a > kAllOnes / b ? kAllOnes : a * b; }

// The code of every row in [firstRow, min(N, endRow)), factor 0 most significant, with
// wrapping arithmetic; codes is resized to N and other rows keep their codes. No columns
// empty the codes.
void computeRowCodes(const LevelColumns& columns, const std::vector<uint16_t>& levels, std::vector<uint64_t>& codes,
                     uint64_t firstRow = 0, uint64_t endRow = kAllOnes);
// Per row the number of rows equal to it (itself included). With columns given, equal
// codes are confirmed level by level (codes may collide when the level product passes 64
// bits).
std::vector<uint32_t> pointMultiplicities(const std::vector<uint64_t>& codes, const LevelColumns* columns);
// The share of J2 over factors 0 .. lastFactor of the pairs a < b with b in
// [firstRow, min(N, endRow)); all ones on overflow.
uint64_t prefixCriterion(const LevelColumns& columns, const std::vector<uint16_t>& levels, std::size_t lastFactor,
                         uint64_t firstRow = 0, uint64_t endRow = kAllOnes);
// B(i) = N (E(i) (N - E(i)) + i (i + 1) N) / 2 with E(i) = L0 + ... + Li, per factor;
// 0 where that value is negative (J2 is never below 0), all ones beyond 64 bits.
std::vector<uint64_t> orthogonalityBounds(const std::vector<uint16_t>& levels, uint64_t runs);
// J2 of every prefix of the whole array, entry 0 always 0; a saturated entry and all later
// ones are all ones. Empty for an empty array.
std::vector<uint64_t> orthogonalityCriteria(const LevelColumns& columns, const std::vector<uint16_t>& levels);
// 0 when the criteria meet their bounds; otherwise max(2^-52, |r| / sqrt(k)) with
// r(i) = (criteria[i] - bounds[i]) / bounds[i] (divided by 1 for bounds below 2).
double nominalError(const std::vector<uint64_t>& criteria, const std::vector<uint64_t>& bounds);
// How often each level combination of factors 0 .. prefixLength - 1 occurs in rows
// 0 .. rowCount - 1, indexed by the combination's code (factor 0 most significant).
std::vector<uint64_t> levelCombinationCounts(std::size_t prefixLength, uint64_t rowCount, const LevelColumns& columns,
                                             const std::vector<uint16_t>& levels);

}  // namespace noa
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
