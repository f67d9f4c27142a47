#include "tarn/model/StreamCopy.h"

#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

using qv::k4core::copyStreamBytes;

// Counts the writes that reach it.
class CountingBuffer : public std::stringbuf {
 public:
  std::vector<std::streamsize> writes;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    writes.push_back(n);
    return std::stringbuf::xsputn(s, n);
  }
};

TEST(StreamCopy, MovesBytesInMebibyteBlocks) {
  const uint64_t count = 3 * (uint64_t(1) << 20) + 5;
  std::string text(count + 7, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7);
  std::istringstream in(text);
  CountingBuffer sink;
  std::ostream out(&sink);
  std::vector<char> lent;
  EXPECT_EQ(count, copyStreamBytes(count, in, out, &lent));
  EXPECT_EQ(size_t(1) << 20, lent.size());
  EXPECT_EQ((std::vector<std::streamsize>{1 << 20, 1 << 20, 1 << 20, 5}), sink.writes);
  EXPECT_EQ(text.substr(0, count), sink.str());
  EXPECT_EQ(0u, copyStreamBytes(0, in, out));
}

TEST(StreamCopy, AShortReadFailsInsteadOfPassingStaleBytes) {
  std::istringstream in("abc");
  std::ostringstream out;
  EXPECT_THROW(copyStreamBytes(10, in, out), qv::toolbox::exception::IOStreamReadError);
  EXPECT_EQ("", out.str());
}

TEST(StreamCopy, AFailingWriteRaisesAndTheMaskIsRestored) {
  std::istringstream in("abc");
  std::ostream out(nullptr);  // no buffer: every write sets the bad state
  EXPECT_THROW(copyStreamBytes(3, in, out), std::ios_base::failure);
  EXPECT_EQ(std::ios::goodbit, out.exceptions());
}

}  // namespace
