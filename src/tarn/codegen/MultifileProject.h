#pragma once
// The target of a code export: a set of generated text files addressed by handle.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

// The text of one generated file, written front to back.
class SequentialCodeStream {
 public:
  virtual ~SequentialCodeStream() = default;
  virtual void write(const char* data, std::size_t length) = 0;
  // Characters written to the file so far.
  virtual uint64_t size() const = 0;
  // The file's name; empty until set.
  virtual std::string name() const = 0;
  virtual void setName(const std::string& name) = 0;

  void write(const std::string& text) { write(text.data(), text.size()); }
};

class MultifileProject {
 public:
  virtual ~MultifileProject() = default;
  virtual bool isOpen(const unsigned long long& handle) const = 0;
  // Starts a new file whose text begins with initialText.
  virtual unsigned long long open(const std::string& initialText) = 0;
  virtual void close(const unsigned long long& handle) = 0;
  virtual SequentialCodeStream& get(const unsigned long long& handle) = 0;
};

// A project that keeps every file in memory, in the order the files were opened
// (handles 1, 2, ...). Used by tests and by exports that hand the texts on afterwards.
class MemoryMultifileProject : public MultifileProject {
 public:
  struct File {
    std::string name;
    std::string text;
    bool open = true;
  };

  MemoryMultifileProject();
  ~MemoryMultifileProject() override;
  MemoryMultifileProject(const MemoryMultifileProject&) = delete;
  MemoryMultifileProject& operator=(const MemoryMultifileProject&) = delete;
  bool isOpen(const unsigned long long& handle) const override;
  unsigned long long open(const std::string& initialText) override;
  void close(const unsigned long long& handle) override;
  SequentialCodeStream& get(const unsigned long long& handle) override;

  // The files in opening order; handle h is element h - 1.
  const std::vector<File>& files() const { return files_; }
  const File& file(unsigned long long handle) const;

 private:
  class Stream;
  std::vector<File> files_;
  std::map<unsigned long long, std::unique_ptr<Stream>> streams_;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
