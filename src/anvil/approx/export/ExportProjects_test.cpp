// The single-stream project and the multi-file engine: files reach the sink on the calling
// thread in the order they are closed, a refusing sink or a failing generator ends the
// export, and nothing open is delivered after a failure.

#include "anvil/approx/export/ExportProjects.h"

#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace k4core {
namespace qx {
namespace {

namespace ex = qv::toolbox::exception;

TEST(SingleFileProject, OneFileOnly) {
  auto out = std::make_shared<std::ostringstream>();
  SingleFileProject project(out);
  const unsigned long long h = project.open("abc");
  EXPECT_EQ(1u, h);
  project.get(h).write("def");
  EXPECT_EQ(6u, project.get(h).size());
  EXPECT_THROW(project.get(2), ex::IOStreamError);
  try {
    project.open("");
    ADD_FAILURE();
  } catch (const ex::WrongUsageException& e) {
    EXPECT_STREQ("Multiple files are not supported in single file export mode.", e.what());
  }
  project.close(h);
  EXPECT_FALSE(project.isOpen(h));
  EXPECT_THROW(project.get(h), ex::IOStreamError);
  EXPECT_EQ("abcdef", out->str());
}

struct Delivered {
  uint64_t id;
  std::string text, name;
};

TEST(MultifileCodeExport, DeliversInCloseOrderOnCallingThread) {
  std::vector<Delivered> got;
  const std::thread::id caller = std::this_thread::get_id();
  bool offThread = false;
  multifileCodeExport(
      [](model::MultifileProject& p) {
        const unsigned long long a = p.open("abc"), b = p.open(""), c = p.open("");
        p.get(a).write("def");
        p.get(b).setName("named.txt");
        p.close(b);
        EXPECT_FALSE(p.isOpen(b));
        (void)c;  // left open: delivered after the generator returns, by id
      },
      [&](uint64_t id, const std::string& text, const std::string& name) {
        offThread = offThread || std::this_thread::get_id() != caller;
        got.push_back({id, text, name});
        return true;
      });
  EXPECT_FALSE(offThread);
  ASSERT_EQ(3u, got.size());
  EXPECT_EQ(2u, got[0].id);
  EXPECT_EQ("named.txt", got[0].name);
  EXPECT_EQ(1u, got[1].id);
  EXPECT_EQ("abcdef", got[1].text);
  EXPECT_EQ("", got[1].name);
  EXPECT_EQ(3u, got[2].id);
}

TEST(MultifileCodeExport, FailuresEndTheExport) {
  int calls = 0;
  auto counting = [&](uint64_t, const std::string&, const std::string&) { return ++calls < 1; };
  // A refusing sink: code 7 and no later file.
  EXPECT_THROW(multifileCodeExport(
                   [](model::MultifileProject& p) {
                     p.close(p.open(""));
                     p.close(p.open(""));
                   },
                   counting),
               ex::InterruptedException);
  EXPECT_EQ(1, calls);
  // A generator failing after one file: that file stays delivered, the open one is dropped.
  calls = 0;
  auto all = [&](uint64_t, const std::string&, const std::string&) { return ++calls > 0; };
  EXPECT_THROW(multifileCodeExport(
                   [](model::MultifileProject& p) {
                     p.close(p.open(""));
                     p.open("");
                     throw std::runtime_error("generator failed");
                   },
                   all),
               std::runtime_error);
  EXPECT_EQ(1, calls);
  // A second close of one file.
  EXPECT_THROW(multifileCodeExport(
                   [](model::MultifileProject& p) {
                     const unsigned long long h = p.open("");
                     p.close(h);
                     p.close(h);
                   },
                   all),
               ex::IOStreamError);
  EXPECT_THROW(multifileCodeExport(nullptr, all), ex::NullPointerException);
  // No sink: files are dropped.
  EXPECT_NO_THROW(multifileCodeExport([](model::MultifileProject& p) { p.close(p.open("x")); }, FileSink()));
}

}  // namespace
}  // namespace qx
}  // namespace k4core
}  // namespace qv
