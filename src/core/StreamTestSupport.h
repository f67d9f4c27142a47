#pragma once
// Small helpers for tests of stream users: adopting a created stream and asking its
// position.

#include "core/IFile.h"
#include "core/PortableComPtr.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vex {
namespace qx {
namespace testing {

inline PortableComPtr<IFile> adopt(IFile* f) {
  PortableComPtr<IFile> p;
  p.attach(f);
  return p;
}

inline uint64_t position(IFile* f) {
  uint64_t p = 0;
  EXPECT_EQ(0, f->getPosition(&p));
  return p;
}

}  // namespace testing
}  // namespace qx
}  // namespace vex
