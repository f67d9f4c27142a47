#pragma once
// Operations of tensor-product models on N-dimensional arrays: the product of an array
// with one matrix per axis, and views of an array's elements as one flat vector.

#include "linalg/FNDArray.h"

#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace ndarray {

// result[j_0, .., j_(d-1)] = sum over k of tensor[k_0, .., k_(d-1)] * prod_i op(M_i)[k_i][j_i],
// op(M) being M (s_i x t_i) or, with transpose, M' (M of t_i x s_i). work must hold at least
// 2 * prod_i max(s_i, t_i) contiguous elements; every intermediate array lives in it. An
// existing result of the final shape keeps its storage and receives the values; any other
// result is replaced by a new array. Throws WrongArgumentException when the number of
// matrices is not the number of axes, when work is too short or strided; nothing is
// written before those checks pass.
void directionwiseProduct(linalg::FNDArray tensor, bool transpose, const std::vector<linalg::Matrix>& matrices,
                          linalg::FNDArray& result, linalg::Vector& work);

// Whether the elements lie at the stride of axis 0 apart in axis-0-fastest order (true for
// an array without axes).
bool canReferenceAsVector(const linalg::FNDArray& array);

// The elements as a vector over the array's own data, valid while the array's buffer
// lives. Throws WrongArgumentException for an array that canReferenceAsVector refuses;
// an array without axes gives the empty vector.
linalg::Vector referenceAsVector(const linalg::FNDArray& array);

// The elements in axis-0-fastest order: the view of referenceAsVector when possible, a
// contiguous copy otherwise.
linalg::Vector toVector(const linalg::FNDArray& array);

}  // namespace ndarray
}  // namespace model
}  // namespace k4core
}  // namespace qv
