// The error holder: shared by the links of one process through the named object, with
// the fall-backs to a holder of its own where the object cannot be trusted or made.

#include "qxmodel/runtime/QXErrors.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using vex::qx::qxerrors::ErrorHolderLink;

// A name of its own for every test, so that tests never meet each other's objects.
std::string testName(const char* tag) {
  // The tag separates the tests of one run and the process id separates runs that overlap on one
  // machine: tag "fork" in process 812 gives qxmodel_test_fork_812.
  return std::string("qxmodel_test_") + tag + "_" + std::to_string(static_cast<long long>(::getpid()));
}

bool objectExists(const std::string& name) {
  // Without O_CREAT the probe cannot bring the object into being itself. The leading slash belongs
  // to shm_open's naming; the links take their names without it.
  const int fd = ::shm_open(("/" + name).c_str(), O_RDONLY, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The 40 bytes of the named object.
struct SegmentBytes {
  // The fields fill 8 + 8 + 8 + 4 + 4 + 8 = 40 bytes. The explicit padding puts holder at offset
  // 32, so the compiler has no gap of its own to insert.
  uint64_t creationTime;
  uint64_t allocate;
  uint64_t release;
  uint32_t attachments;
  uint32_t padding;
  // An address kept as an integer, meaningful only inside the process that stored it.
  uint64_t holder;
};

SegmentBytes readSegment(const std::string& name) {
  // Zeroed first, so that a missing object reads as no attachments and a null holder, and the
  // caller's expectations fail on defined values.
  SegmentBytes s{};
  const int fd = ::shm_open(("/" + name).c_str(), O_RDONLY, 0);
  if (fd >= 0) {
    EXPECT_EQ(static_cast<ssize_t>(sizeof s), ::pread(fd, &s, sizeof s, 0));
    ::close(fd);
  }
  return s;
}

// A named object made by hand: size bytes, the given creation time.
void makeObject(const std::string& name, off_t size, uint64_t creationTime) {
  // O_EXCL makes the call fail if the name is already taken, so a test cannot start from someone
  // else's object. The ASSERT macros return from this function only, which is why it must be void.
  const int fd = ::shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  // Growing the object fills it with zeros. Apart from the creation time written next at offset 0,
  // the link therefore finds no attachments and a null holder.
  ASSERT_EQ(0, ::ftruncate(fd, size));
  ASSERT_EQ(static_cast<ssize_t>(sizeof creationTime), ::pwrite(fd, &creationTime, sizeof creationTime, 0));
  ::close(fd);
}

TEST(ErrorHolder, FixedTextsNeedNoHolder) {
  EXPECT_STREQ("No errors", vex::qx::qxerrors::errorText(0));
  EXPECT_STREQ("Unspecified error", vex::qx::qxerrors::errorText(-1));
  EXPECT_STREQ("Unknown error (error code is invalid)", vex::qx::qxerrors::errorText(12345));
  // 0 and -1 stand for fixed texts, so their release succeeds with nothing to give back; a code
  // that was never registered is refused.
  EXPECT_TRUE(vex::qx::qxerrors::releaseError(0));
  EXPECT_TRUE(vex::qx::qxerrors::releaseError(-1));
  EXPECT_FALSE(vex::qx::qxerrors::releaseError(12345));
}

TEST(ErrorHolder, ModulesOfOneProcessShareOneHolderUntilTheLastDetaches) {
  const std::string name = testName("share");
  auto first = std::make_unique<ErrorHolderLink>(name);
  ASSERT_TRUE(first->isShared());
  SegmentBytes s = readSegment(name);
  // The start time is what ties a segment to this process; the leftover test below changes just
  // this value.
  EXPECT_EQ(vex::qx::qxerrors::processStartTime(), s.creationTime);
  EXPECT_EQ(1u, s.attachments);
  EXPECT_EQ(reinterpret_cast<uint64_t>(first->holder()), s.holder);
  struct stat st;
  const int fd = ::shm_open(("/" + name).c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, ::fstat(fd, &st));
  ::close(fd);
  EXPECT_EQ(40, st.st_size);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(0600u, st.st_mode & 0777u);

  auto second = std::make_unique<ErrorHolderLink>(name);
  ASSERT_TRUE(second->isShared());
  // Equal addresses, not just equal contents: the second link took over the holder that the first
  // one had recorded in the segment.
  EXPECT_EQ(first->holder(), second->holder());
  EXPECT_EQ(2u, readSegment(name).attachments);

  const int code = first->registerText("Opening the model failed");
  ASSERT_NE(-1, code);
  EXPECT_STREQ("Opening the model failed", second->text(code));
  // One release through either link ends the code for both, so the first link no longer finds its
  // text and a second release returns false.
  EXPECT_TRUE(second->release(code));
  EXPECT_STREQ("Unknown error (error code is invalid)", first->text(code));
  EXPECT_FALSE(first->release(code));

  // The link that made the segment goes first. The holder has to outlive it, because the count
  // only falls from 2 to 1.
  first.reset();
  EXPECT_EQ(1u, readSegment(name).attachments);
  EXPECT_TRUE(objectExists(name));
  const int later = second->registerText("still here");
  EXPECT_STREQ("still here", second->text(later));
  second.reset();
  EXPECT_FALSE(objectExists(name));
}

TEST(ErrorHolder, AForkedChildLeavesItsParentsSegmentAlone) {
  const std::string name = testName("fork");
  {
    auto link = std::make_unique<ErrorHolderLink>(name);
    ASSERT_TRUE(link->isShared());
    const pid_t child = ::fork();
    if (child == 0) {
      // If the child detached here, the count would go from 1 to 0 and the name would vanish under
      // the parent. The checks after the wait look for exactly that.
      link.reset();  // the child's copy of the link goes, as at the child's exit
      // _Exit skips exit handlers, static destructors and stream flushing, so the child neither
      // runs the test program's teardown nor prints its buffered output twice.
      std::_Exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    // The child must have finished dropping its link before the segment is examined.
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_TRUE(objectExists(name));
    EXPECT_EQ(1u, readSegment(name).attachments);
    const int code = link->registerText("parent still served");
    EXPECT_STREQ("parent still served", link->text(code));
  }
  EXPECT_FALSE(objectExists(name));
}

TEST(ErrorHolder, EqualMessagesGetTheirOwnCodesAndShareTheirText) {
  ErrorHolderLink link(testName("equal"));
  const int a = link.registerText("same text");
  const int b = link.registerText("same text");
  ASSERT_NE(-1, a);
  ASSERT_NE(-1, b);
  EXPECT_NE(a, b);
  EXPECT_EQ(link.text(a), link.text(b));  // one entry
  // Only one of two references to the entry goes, so the text has to stay readable through b.
  EXPECT_TRUE(link.release(a));
  EXPECT_STREQ("same text", link.text(b));
  EXPECT_TRUE(link.release(b));
  EXPECT_STREQ("Unknown error (error code is invalid)", link.text(b));
  // The codes carry the process id above a 22-bit counter.
  const int c = link.registerText("x");
  // The shift is done in 32 bits, so only the low ten bits of the process id remain above the
  // counter: process 1234 leaves 210 there.
  EXPECT_EQ((static_cast<uint32_t>(::getpid()) & 0xFFFFu) << 22, static_cast<uint32_t>(c) & ~0x3FFFFFu);
  // This is the third registration in this holder, and releasing a and b gave no number back.
  EXPECT_EQ(3u, static_cast<uint32_t>(c) & 0x3FFFFFu);
}

TEST(ErrorHolder, RegistrationFormatsOnlyWithAPercentSign) {
  const int plain = vex::qx::qxerrors::registerError("no arguments here");
  EXPECT_STREQ("no arguments here", vex::qx::qxerrors::errorText(plain));
  const int formatted = vex::qx::qxerrors::registerError("%d of %s", 3, "four");
  EXPECT_STREQ("3 of four", vex::qx::qxerrors::errorText(formatted));
  EXPECT_TRUE(vex::qx::qxerrors::releaseError(plain));
  EXPECT_TRUE(vex::qx::qxerrors::releaseError(formatted));
  // The module's own link lives under this process's name.
  const std::string name = vex::qx::qxerrors::holderObjectName();
  // rfind with position 0 can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(0u, name.rfind("vex_qx_qxerrors_", 0));
  const std::string tail = "_pid_" + std::to_string(static_cast<long long>(::getpid()));
  EXPECT_EQ(tail, name.substr(name.size() - tail.size()));
  EXPECT_TRUE(objectExists(name));
}

TEST(ErrorHolder, ALeftoverOfAnEarlierProcessIsReplaced) {
  const std::string name = testName("leftover");
  // The size is right and only the creation time differs, so that alone must mark the object as a
  // leftover.
  makeObject(name, 40, vex::qx::qxerrors::processStartTime() + 1);
  {
    ErrorHolderLink link(name);
    EXPECT_TRUE(link.isShared());
    EXPECT_EQ(vex::qx::qxerrors::processStartTime(), readSegment(name).creationTime);
    EXPECT_EQ(1u, readSegment(name).attachments);
    const int code = link.registerText("fresh");
    EXPECT_STREQ("fresh", link.text(code));
  }
  EXPECT_FALSE(objectExists(name));
}

TEST(ErrorHolder, ASegmentThatNeverCompletesIsGivenUpAfterTheWait) {
  const std::string name = testName("incomplete");
  // The creation time matches, so this is no leftover, but the size is 80 instead of 40 and the
  // holder stays null. Nobody will finish it, and the link has to run through its whole wait.
  makeObject(name, 80, vex::qx::qxerrors::processStartTime());
  ErrorHolderLink link(name, ErrorHolderLink::Wait{5, 10});
  EXPECT_FALSE(link.isShared());
  const int code = link.registerText("kept locally");
  EXPECT_STREQ("kept locally", link.text(code));
  EXPECT_FALSE(objectExists(name));  // removed, so that a later first use starts afresh
}

TEST(ErrorHolder, AnObjectOfAnotherUserIsNeitherUsedNorRemoved) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving the object away needs root";
  const std::string name = testName("foreign");
  // Size and creation time are right, and root can open the object whatever its mode, so only the
  // owner is left as a reason to refuse it.
  makeObject(name, 40, vex::qx::qxerrors::processStartTime());
  const int fd = ::shm_open(("/" + name).c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, ::fchown(fd, 4242, 4242));
  ::close(fd);
  {
    ErrorHolderLink link(name);
    EXPECT_FALSE(link.isShared());
    const int code = link.registerText("own holder");
    EXPECT_STREQ("own holder", link.text(code));
  }
  // The link is already destroyed here, so neither its constructor nor its destructor removed the
  // name; the test does that itself.
  EXPECT_TRUE(objectExists(name));
  ::shm_unlink(("/" + name).c_str());
}

TEST(ErrorHolder, WithoutSharedMemoryMessagesStayReadableInTheModule) {
  ErrorHolderLink link("no/such/directory");  // a name shared memory refuses
  EXPECT_FALSE(link.isShared());
  ASSERT_NE(nullptr, link.holder());
  const int code = link.registerText("local only");
  EXPECT_STREQ("local only", link.text(code));
  EXPECT_TRUE(link.release(code));
}

TEST(ErrorHolder, ConcurrentRegistrationsGetUniqueCodes) {
  ErrorHolderLink link(testName("threads"));
  constexpr int kThreads = 8, kEach = 200;
  // Sized before the threads start, so each thread appends to its own inner vector and no lock is
  // needed.
  std::vector<std::vector<int>> codes(kThreads);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Only seven different texts per thread, so each is registered 28 or 29 times and the
        // shared entries are exercised along with the codes.
        const std::string text = "thread " + std::to_string(t) + " message " + std::to_string(i % 7);
        const int code = link.registerText(text);
        if (code == -1 || text != link.text(code)) ++wrong;
        codes[t].push_back(code);
      }
      for (int i = 0; i < kEach; i += 2) link.release(codes[t][i]);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, wrong.load());
  std::set<int> all;
  for (const auto& c : codes) all.insert(c.begin(), c.end());
  // 8 * 200 = 1600 codes with no repetition, although half of them were released while other
  // threads could still be registering.
  EXPECT_EQ(static_cast<size_t>(kThreads * kEach), all.size());
  // Index 1 is odd and was not released. Message 8 had the same text and was, which must not take
  // the text away.
  EXPECT_STREQ("thread 3 message 1", link.text(codes[3][1]));
}

}  // namespace
