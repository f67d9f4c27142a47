/*
 * Checks the object layer from the outside: the byte layout of the identifiers, one count shared
 * by the interfaces of an object, and the reference that a smart pointer adds, adopts or gives
 * back. Counts are read from the results of AddRef and Release, and destruction from an int that
 * the test object increments. Where a count is merely being looked at, the AddRef is paired with a
 * Release, so that the later numbers stay comparable.
 */
#include "core/BufferBasedFile.h"
#include "core/CUnknown.h"
#include "core/PortableComPtr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

namespace {

using namespace vex::qx;

TEST(PortableGuid, MemoryOrderOfTheIdentifiers) {
  struct Row {
    const PortableGuid* iid;
    uint8_t bytes[16];
  } rows[] = {
      {&IID_IPortableUnknown, {0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46}},
      {&IID_IFile, {0x53, 0x64, 0x48, 0x41, 0x11, 0x35, 0x49, 0x42, 0x9D, 0x51, 0x46, 0xBF, 0x8A, 0xEC, 0xD5, 0xCC}},
      {&IID_ILog, {0x70, 0x35, 0x04, 0x08, 0xA4, 0x64, 0x66, 0x49, 0x91, 0x2F, 0x76, 0xF4, 0x33, 0xBA, 0xA2, 0x91}},
      {&IID_IProgress,
       {0x97, 0x78, 0x9B, 0x09, 0xB3, 0x5D, 0xBD, 0x4D, 0xAD, 0x5F, 0x40, 0x85, 0x49, 0xBB, 0xF1, 0x30}},
  };
  // The numeric fields lie little-endian in memory: data1 of IID_IFile, 0x41486453, must appear as
  // 53 64 48 41.
  for (const Row& row : rows) EXPECT_EQ(0, std::memcmp(row.iid, row.bytes, 16));
}

// Counts destructor runs of a test object.
struct Counted : com_impl::CUnknown, IFile {
  explicit Counted(int* destroyed) : destroyed_(destroyed) {}
  // The counter belongs to the test and must outlive the object.
  ~Counted() override { ++*destroyed_; }
  int32_t nonDelegatingQueryInterface(const PortableGuid& iid, void** out) override {
    if (iid == IID_IFile) return answer(static_cast<IFile*>(this), out);
    return CUnknown::nonDelegatingQueryInterface(iid, out);
  }
  void clearError() override {}
  int32_t isEof() override { return 0; }
  int32_t error() override { return 0; }
  int32_t flush() override { return 0; }
  int32_t getPosition(uint64_t*) override { return 0; }
  int32_t setPosition(const uint64_t*) override { return 0; }
  int32_t read(void*, int32_t, int32_t) override { return 0; }
  int32_t write(const void*, int32_t, int32_t) override { return 0; }
  int32_t seek(int32_t, int32_t) override { return 0; }
  int32_t tell() override { return 0; }
  int32_t isBinary() override { return 1; }
  int* destroyed_;
};

TEST(CUnknown, CountAndDestructionThroughEveryInterface) {
  int destroyed = 0;
  auto* object = com_impl::CUnknownCreator<Counted>::make(&destroyed);
  ASSERT_NE(nullptr, object);
  IFile* file = object;
  EXPECT_EQ(2u, file->AddRef());
  EXPECT_EQ(1u, file->Release());

  void* root = nullptr;
  EXPECT_EQ(0, file->QueryInterface(IID_IPortableUnknown, &root));
  // CUnknown and IFile each bring their own IPortableUnknown sub-object, so a direct cast would be
  // ambiguous; the root answer is the one reached through CUnknown.
  EXPECT_EQ(static_cast<IPortableUnknown*>(static_cast<com_impl::CUnknown*>(object)), root);
  void* asFile = nullptr;
  EXPECT_EQ(0, static_cast<IPortableUnknown*>(root)->QueryInterface(IID_IFile, &asFile));
  EXPECT_EQ(file, asFile);

  PortableGuid almost = IID_IFile;
  // One flipped bit in the last byte shows that the comparison reaches the identifier's end; none
  // starts non-null so that the reset to null is visible.
  almost.data4[7] ^= 1;
  void* none = &destroyed;
  EXPECT_EQ(-1, file->QueryInterface(almost, &none));
  EXPECT_EQ(nullptr, none);

  // Three references now: the creator's, the root one and the IFile one.
  EXPECT_EQ(2u, static_cast<IPortableUnknown*>(root)->Release());
  EXPECT_EQ(1u, static_cast<IFile*>(asFile)->Release());
  EXPECT_EQ(0, destroyed);
  EXPECT_EQ(0u, file->Release());
  EXPECT_EQ(1, destroyed);
}

TEST(PortableComPtr, HoldsAdoptsAndReleases) {
  int destroyed = 0;
  IFile* file = com_impl::CUnknownCreator<Counted>::make(&destroyed);
  {
    PortableComPtr<IFile> held(file);
    // The creator's reference, the holder's and this one make 3.
    EXPECT_EQ(3u, file->AddRef());
    file->Release();
    PortableComPtr<IFile> copy = held;
    EXPECT_EQ(4u, file->AddRef());
    file->Release();
    copy = nullptr;
    EXPECT_EQ(3u, file->AddRef());
    file->Release();
  }
  // Not released here: this second reference is the one that adopted takes over below.
  EXPECT_EQ(2u, file->AddRef());
  {
    PortableComPtr<IFile> adopted;
    adopted.attach(file);  // takes over the extra reference
    EXPECT_EQ(1, adopted->isBinary());
  }
  EXPECT_EQ(0, destroyed);
  file->Release();
  EXPECT_EQ(1, destroyed);

  PortableComPtr<IFile> empty;
  try {
    empty->isEof();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("Invalid pointer", e.what());
  }
}

TEST(CUnknown, StreamAnswersOnlyItsInterfaces) {
  IFile* file = qv::toolbox::BufferBasedFile::create(nullptr, 0, false);
  void* out = nullptr;
  EXPECT_EQ(0, file->QueryInterface(IID_IFile, &out));
  EXPECT_EQ(file, out);
  // The refused query clears out, but the reference from the first query stays, so file is
  // released twice.
  EXPECT_EQ(-1, file->QueryInterface(IID_ILog, &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(1u, file->Release());
  EXPECT_EQ(0u, file->Release());
}

}  // namespace
