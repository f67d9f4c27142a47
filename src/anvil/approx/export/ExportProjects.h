#pragma once
// The projects an export writes into: one output stream (a second file is refused), or
// any number of in-memory files, each handed to the caller as soon as it is closed, on the
// thread that started the export.

#include "tarn/codegen/MultifileProject.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace qv {
namespace k4core {
namespace qx {

// A code stream over an output stream (which may be absent: then only the count grows).
class StreamBasedCodeStream : public model::SequentialCodeStream {
 public:
  explicit StreamBasedCodeStream(std::shared_ptr<std::ostream> stream) : stream_(std::move(stream)) {}
  void write(const char* data, std::size_t length) override;
  uint64_t size() const override { return total_; }
  std::string name() const override { return name_; }
  void setName(const std::string& name) override { name_ = name; }
  using model::SequentialCodeStream::write;

 private:
  std::shared_ptr<std::ostream> stream_;
  std::string name_;
  uint64_t total_ = 0;
};

// One file, handle 1, over one stream: a second open raises WrongUsageException
// ("Multiple files are not supported in single file export mode."), get of anything but
// the open file raises IOStreamError ("Invalid stream encountered."). Nothing flushes or
// closes the stream.
class SingleFileProject : public model::MultifileProject {
 public:
  explicit SingleFileProject(std::shared_ptr<std::ostream> stream) : stream_(std::move(stream)) {}
  bool isOpen(const unsigned long long& handle) const override { return handle == 1 && state_ == 1; }
  unsigned long long open(const std::string& initialText) override;
  void close(const unsigned long long& handle) override;
  model::SequentialCodeStream& get(const unsigned long long& handle) override;

 private:
  StreamBasedCodeStream stream_;
  int state_ = 0;  // 0 nothing opened, 1 open, 2 closed
};

// The whole text that write puts into a single-file project over a memory stream (a
// stream failure raises std::ios_base::failure).
std::string singleFileText(const std::function<void(model::MultifileProject&)>& write);

// Receives a finished file: its id (1, 2, ... in opening order), text and the name the
// generator gave it (may be empty); false stops the export.
using FileSink = std::function<bool(uint64_t id, const std::string& text, const std::string& name)>;

// The name under which a multi-file export hands a file over: the generator's name when it
// gave one, else base + extension for file 1 and base + "_%04d" + extension for file id.
std::string deliveredFileName(const std::string& base, uint64_t id, const std::string& name,
                              const std::string& extension);

// Runs the generator on a worker thread over an in-memory project; every file reaches
// the sink on the calling thread, one at a time, in the order the files are closed (those
// left open after the generator returns in ascending id order). A sink answering false
// ends the export with InterruptedException; the first failure of the generator or the
// sink is raised here, files delivered before it stay delivered and files still open are
// discarded. An empty generator raises NullPointerException; an empty sink drops files.
void multifileCodeExport(const std::function<void(model::MultifileProject&)>& generator, const FileSink& sink);

}  // namespace qx
}  // namespace k4core
}  // namespace qv
