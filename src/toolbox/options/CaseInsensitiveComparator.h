#pragma once
// Ordering of names that ignores the case of ASCII letters. Every comparator owns a table
// of the upper-case form of each byte in the classic locale, built when it is constructed;
// bytes above 127 compare as themselves.

#include <array>
#include <string>

namespace qv {
namespace toolbox {
namespace aux {

template <class S = std::string>
class CaseInsensitiveComparator {
 public:
  CaseInsensitiveComparator() {
    for (int c = 0; c < 256; ++c) upper_[static_cast<size_t>(c)] = (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
  }

  bool operator()(const S& a, const S& b) const {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
      const int ca = upper_[static_cast<unsigned char>(a[i])];
      const int cb = upper_[static_cast<unsigned char>(b[i])];
      if (ca != cb) return ca < cb;
    }
    return a.size() < b.size();
  }

  // True when both names are the same key under this ordering.
  bool equal(const S& a, const S& b) const { return !(*this)(a, b) && !(*this)(b, a); }

 private:
  std::array<int, 256> upper_;
};

}  // namespace aux
}  // namespace toolbox
}  // namespace qv
