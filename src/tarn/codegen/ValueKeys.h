#pragma once
// Constant values as keys of the stores that keep each constant of generated code once.
// Two values are equal when their shapes match and every pair of elements compares equal
// as numbers: a value holding a NaN never equals anything (not even itself), 0.0 equals
// -0.0, and strides or leading dimensions do not count.

#include "tarn/codegen/AlienCodeGenerator.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

struct ValueKeyHash {
  std::size_t operator()(const linalg::Vector& v) const;
  std::size_t operator()(const linalg::Matrix& m) const;
  std::size_t operator()(const linalg::FNDArray& a) const;
  std::size_t operator()(const linalg::IndexVector& v) const;
  std::size_t operator()(const linalg::IndexMatrix& m) const;
  std::size_t operator()(const std::vector<char>& bytes) const;
};

struct ValueKeyEqual {
  bool operator()(const linalg::Vector& a, const linalg::Vector& b) const;
  bool operator()(const linalg::Matrix& a, const linalg::Matrix& b) const;
  bool operator()(const linalg::FNDArray& a, const linalg::FNDArray& b) const;
  bool operator()(const linalg::IndexVector& a, const linalg::IndexVector& b) const;
  bool operator()(const linalg::IndexMatrix& a, const linalg::IndexMatrix& b) const;
  bool operator()(const std::vector<char>& a, const std::vector<char>& b) const { return a == b; }
};

// True when the value holds an element that equals nothing (a NaN).
bool holdsUnequalElement(const linalg::Vector& v);
bool holdsUnequalElement(const linalg::Matrix& m);
bool holdsUnequalElement(const linalg::FNDArray& a);
inline bool holdsUnequalElement(const linalg::IndexVector&) { return false; }
inline bool holdsUnequalElement(const linalg::IndexMatrix&) { return false; }
inline bool holdsUnequalElement(const std::vector<char>&) { return false; }

// Deep copies, so that a key never changes with the caller's object.
linalg::FNDArray deepCopy(const linalg::FNDArray& a);
inline linalg::Vector deepCopy(const linalg::Vector& v) { return v.clone(); }
inline linalg::Matrix deepCopy(const linalg::Matrix& m) { return m.clone(); }
inline linalg::IndexVector deepCopy(const linalg::IndexVector& v) { return v.clone(); }
inline linalg::IndexMatrix deepCopy(const linalg::IndexMatrix& m) { return m.clone(); }
inline std::vector<char> deepCopy(const std::vector<char>& b) { return b; }

// The elements of an array in storage order (first index fastest).
linalg::Vector elementsOf(const linalg::FNDArray& a);

// A store of constant values: value -> recorded text. Values that hold a NaN never enter
// the map (its equality would not be reflexive); each offer of one is recorded on its
// own, in a list that is only appended to.
template <class Key>
class ValueStore {
 public:
  // The recorded text of an equal value, or nullptr.
  const std::string* find(const Key& value) const {
    if (holdsUnequalElement(value)) return nullptr;
    auto it = map_.find(value);
    return it == map_.end() ? nullptr : &it->second;
  }
  void record(const Key& value, const std::string& text) {
    if (holdsUnequalElement(value)) {
      unshared_.emplace_back(deepCopy(value), text);
    } else {
      map_.emplace(deepCopy(value), text);
    }
  }
  std::size_t size() const { return map_.size() + unshared_.size(); }

 private:
  std::unordered_map<Key, std::string, ValueKeyHash, ValueKeyEqual> map_;
  std::vector<std::pair<Key, std::string>> unshared_;
};

// Sets the elements outside the structure's triangle to fill; returns the matrix itself
// (sharing its storage) when they already equal fill, else a changed copy.
linalg::Matrix clearOutsideStructure(const linalg::Matrix& m, AlienCodeGenerator::MatrixStructure structure,
                                     double fill);
linalg::IndexMatrix clearOutsideStructure(const linalg::IndexMatrix& m, AlienCodeGenerator::MatrixStructure structure,
                                          int64_t fill);

// The recorded text of an equal value; otherwise records the producer's answer (called
// once with true) with a copy of the value and returns the empty text.
template <class Key>
std::string offerValue(ValueStore<Key>& store, const Key& value, const std::function<std::string(bool)>& producer) {
  if (const std::string* found = store.find(value)) return *found;
  store.record(value, producer(true));
  return std::string();
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
