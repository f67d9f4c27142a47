// The standard-stream file object: mode parsing, the opening messages, update streams,
// deletion on close and the text operations.

#include "qxmodel/runtime/QXFile.h"

#include "qxmodel/runtime/QXErrors.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using vex::qx::IDeprecatedFile;
using vex::qx::IFile;
using vex::qx::qxfile::CFileImpl;

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/qxfile_test_XXXXXX";
    path = ::mkdtemp(pattern);
  }
  // Runs on an early return from a failed ASSERT as well, so no test leaves files behind.
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string file(const char* name, const std::string& contents) const {
    const auto p = path / name;
    // The temporary stream is closed at the end of this statement, so the contents are in the file
    // before its path is returned.
    std::ofstream(p, std::ios::binary) << contents;
    return p.string();
  }
};

std::string contents(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The message of a failed open, or "" when it opened.
std::string openMessage(const char* path, const char* mode) {
  IFile* f = nullptr;
  char* text = nullptr;
  if (CFileImpl::open(path, mode, 0, &f, &text)) {
    f->Release();
    return "";
  }
  std::string m = text ? text : "(none)";
  std::free(text);
  return m;
}

TEST(StdioFile, ModesAreNormalizedOrRefused) {
  struct Case {
    const char* mode;
    const char* normalized;  // null: refused
  } cases[] = {{"rb", "rb"}, {"rbb", "rb"},   {"br", "rb"},     {"b+r", "r+b"}, {"rt", "r"},     {"w+", "w+"},
               {"a", "a"},   {"rw", nullptr}, {"rbt", nullptr}, {"b", nullptr}, {"rx", nullptr}, {"", nullptr}};
  for (const Case& c : cases) {
    std::string n;
    bool binary = false, update = false;
    // The empty mode counts as refused, as in open, which tests for it before it calls
    // normalizeMode.
    const bool ok = CFileImpl::normalizeMode(c.mode, n, binary, update) && *c.mode;
    EXPECT_EQ(c.normalized != nullptr, ok) << c.mode;
    // Comparing a string with a null pointer would crash, so the texts are compared only where
    // both sides exist.
    if (ok && c.normalized) {
      EXPECT_EQ(c.normalized, n) << c.mode;
    }
  }
  TempDir dir;
  const std::string p = dir.file("m.bin", "x");
  EXPECT_EQ("Invalid file open mode: rw", openMessage(p.c_str(), "rw"));
  EXPECT_EQ("Invalid file open mode: rbt", openMessage(p.c_str(), "rbt"));
  EXPECT_EQ("Invalid file open mode: ", openMessage(p.c_str(), ""));
  EXPECT_EQ("Invalid file open mode: <null>", openMessage(p.c_str(), nullptr));
  // The path is checked before the mode, and the result pointer, tried further down, before both.
  EXPECT_EQ("Invalid pointer [_LPCSTR path]", openMessage(nullptr, "rb"));
  EXPECT_EQ("", openMessage(p.c_str(), "rbb"));
  char* text = nullptr;
  EXPECT_EQ(0, CFileImpl::open(p.c_str(), "rb", 0, nullptr, &text));
  EXPECT_STREQ("Invalid pointer [IFile** ppRes]", text);
  std::free(text);
}

// Only regular files open, in every mode; a named pipe without a writer is refused at once
// rather than waited for, and a mode that would create a file leaves it as it was.
TEST(StdioFile, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
  TempDir dir;
  const std::string fifo = (dir.path / "pipe").string(), folder = dir.path.string();
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  // The modes reach the refusal by two routes: "rb" opens the pipe without blocking and fstat
  // rejects it, while "ab" already fails in open because there is no reader, and stat supplies the
  // reason.
  for (const char* mode : {"rb", "r", "r+b", "ab"}) {
    EXPECT_EQ("Opening \"" + fifo + "\" in \"" + std::string(mode) + "\" mode has failed:\n    Not a regular file (a named pipe).",
              openMessage(fifo.c_str(), mode));
    EXPECT_EQ("Opening \"" + folder + "\" in \"" + std::string(mode) + "\" mode has failed:\n    Not a regular file (a directory).",
              openMessage(folder.c_str(), mode));
  }
  EXPECT_EQ("Opening \"/dev/null\" in \"rb\" mode has failed:\n    Not a regular file (a device).",
            openMessage("/dev/null", "rb"));
  struct stat st;
  ASSERT_EQ(0, ::stat(fifo.c_str(), &st));
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(StdioFile, AMissingFileNamesPathModeAndTheSystemsReason) {
  TempDir dir;
  const std::string p = (dir.path / "missing.bin").string();
  // Asked for with "br", reported with "rb": the message carries the normalized mode.
  EXPECT_EQ("Opening \"" + p + "\" in \"rb\" mode has failed:\n    " + std::strerror(ENOENT),
            openMessage(p.c_str(), "br"));
  // Through the error holder.
  IFile* f = nullptr;
  const int code = vex::qx::qxfile::openFile(p.c_str(), "rb", &f);
  EXPECT_EQ(nullptr, f);
  // 0 would mean the file opened and -1 that no message could be registered; a real code is
  // neither.
  ASSERT_NE(0, code);
  ASSERT_NE(-1, code);
  EXPECT_EQ("Opening \"" + p + "\" in \"rb\" mode has failed:\n    " + std::strerror(ENOENT),
            vex::qx::qxerrors::errorText(code));
  EXPECT_TRUE(vex::qx::qxerrors::releaseError(code));
}

TEST(StdioFile, AnUpdateStreamPositionsBetweenReadAndWrite) {
  TempDir dir;
  const std::string p = dir.file("u.bin", "abcdef");
  IFile* f = nullptr;
  ASSERT_EQ(0, vex::qx::qxfile::openFile(p.c_str(), "r+b", &f));
  // The casts go back the way open came when it handed the object out as an IDeprecatedFile.
  auto* impl = static_cast<CFileImpl*>(static_cast<IDeprecatedFile*>(f));
  EXPECT_EQ(3, impl->direction());
  EXPECT_EQ(1, f->isBinary());
  char two[2];
  EXPECT_EQ(2, f->read(two, 1, 2));
  EXPECT_EQ(1, impl->direction());
  // One item of two bytes, so the result is 1; the read above asked for two items of one byte and
  // got 2. This change from reading to writing goes through the seek in beforeWrite.
  EXPECT_EQ(1, f->write("XY", 2, 1));
  EXPECT_EQ(2, impl->direction());
  // Two bytes read and two written.
  EXPECT_EQ(4, f->tell());
  EXPECT_EQ(0, f->seek(0, 0));
  EXPECT_EQ(3, impl->direction());
  f->Release();
  // Read only after Release, because the last reference closes the stream and thereby writes out
  // its buffer.
  EXPECT_EQ("abXYef", contents(p));
  // A stream not opened for update tracks nothing.
  ASSERT_EQ(0, vex::qx::qxfile::openFile(p.c_str(), "r", &f));
  EXPECT_EQ(0, static_cast<CFileImpl*>(static_cast<IDeprecatedFile*>(f))->direction());
  EXPECT_EQ(0, f->isBinary());
  f->Release();
}

TEST(StdioFile, PositionsAreSixtyFourBitAndNullPositionsFailUntouched) {
  TempDir dir;
  const std::string p = dir.file("p.bin", "0123456789");
  IFile* f = nullptr;
  ASSERT_EQ(0, vex::qx::qxfile::openFile(p.c_str(), "rb", &f));
  EXPECT_EQ(0, f->seek(4, 0));
  EXPECT_NE(0, f->getPosition(nullptr));
  EXPECT_NE(0, f->setPosition(nullptr));
  uint64_t at = 0;
  // Still 4 after both null calls, so neither of them moved the stream.
  EXPECT_EQ(0, f->getPosition(&at));
  EXPECT_EQ(4u, at);
  const uint64_t seven = 7;
  EXPECT_EQ(0, f->setPosition(&seven));
  char c = 0;
  EXPECT_EQ(1, f->read(&c, 1, 1));
  EXPECT_EQ('7', c);
  EXPECT_EQ(0, f->seek(0, 2));
  // Seeking to the end does not set the end-of-file mark; only a read that finds nothing does, so
  // isEof is asked after such a read.
  EXPECT_EQ(1, f->read(&c, 1, 1) == 0 ? f->isEof() : 0);
  f->Release();
}

TEST(StdioFile, TextOperationsAndDeletionOnClose) {
  TempDir dir;
  const std::string p = (dir.path / "t.txt").string();
  IFile* f = nullptr;
  // A null errorText is accepted, and the 1 before &f asks for deletion on close.
  ASSERT_EQ(1, CFileImpl::open(p.c_str(), "w+", 1, &f, nullptr));
  void* q = nullptr;
  // A successful query adds a reference, so the object now has two, and both must be released
  // before the file goes.
  ASSERT_EQ(0, f->QueryInterface(vex::qx::IID_IDeprecatedFile, &q));
  auto* text = static_cast<IDeprecatedFile*>(q);
  EXPECT_EQ(-1, text->puts(nullptr));
  EXPECT_GE(text->puts("line one\n"), 0);
  // "42 xy" and the newline make six characters.
  EXPECT_EQ(6, text->printf("%d %s\n", 42, "xy"));
  // Besides going back to the start, this is the positioning that C requires between the writes
  // above and the reads below.
  EXPECT_EQ(0, f->seek(0, 0));
  char buffer[32];
  // A negative size and a null buffer are turned away before the stream is touched, so the first
  // line is still there for the next call.
  EXPECT_EQ(nullptr, text->gets(buffer, -1));
  EXPECT_EQ(nullptr, text->gets(nullptr, 10));
  ASSERT_NE(nullptr, text->gets(buffer, sizeof buffer));
  EXPECT_STREQ("line one\n", buffer);
  int n = 0;
  char word[8];
  // %7s leaves the eighth byte of word for the terminating null.
  EXPECT_EQ(2, text->scanf("%d %7s", &n, word));
  EXPECT_EQ(42, n);
  EXPECT_STREQ("xy", word);
  // The query's reference goes first and the file stays; the last Release closes and removes it.
  text->Release();
  EXPECT_TRUE(std::filesystem::exists(p));
  f->Release();
  EXPECT_FALSE(std::filesystem::exists(p));
}

}  // namespace
