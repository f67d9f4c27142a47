/*
 * Gives generators two places to write: a single output stream, or in-memory files that are passed
 * on when closed. In the second case the generator runs on a worker thread while the calling
 * thread waits in a loop for jobs. Closing a file takes it out of the project, queues a job that
 * calls the sink, and blocks the worker until that job has run. Failures travel both ways: one in
 * the sink is rethrown inside the generator's close, and one leaving the generator is rethrown to
 * the caller after the worker has ended.
 */
#include "anvil/approx/export/ExportProjects.h"

#include "toolbox/exception/Exception.h"

#include <cstdio>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace qv {
namespace k4core {
namespace qx {

namespace ex = qv::toolbox::exception;

// The count grows before the stream is looked at, so size() is right even with no stream.
void StreamBasedCodeStream::write(const char* data, std::size_t length) {
  total_ += length;
  if (length > 0 && stream_) stream_->write(data, static_cast<std::streamsize>(length));
}

unsigned long long SingleFileProject::open(const std::string& initialText) {
  // The state only moves forward from 0 to 1 to 2, so a second open is refused even after the
  // first file was closed.
  if (state_ != 0)
    QV_THROW(
        ex::WrongUsageException() << ex::ErrMessage("Multiple files are not supported in single file export mode."));
  state_ = 1;
  stream_.write(initialText);
  return 1;
}

void SingleFileProject::close(const unsigned long long& handle) {
  // A wrong handle or a repeated close is silently ignored here, whereas CallbackProject raises an
  // error for it.
  if (handle == 1 && state_ == 1) state_ = 2;
}

model::SequentialCodeStream& SingleFileProject::get(const unsigned long long& handle) {
  if (!isOpen(handle)) QV_THROW(ex::IOStreamError() << ex::ErrMessage("Invalid stream encountered."));
  return stream_;
}

namespace {

// Hands jobs from the worker to the calling thread and waits for each to run there.
class Delivery {
 public:
  // Runs the job on the calling thread (from the worker); rethrows its failure.
  void runOnCaller(const std::function<void()>& job) {
    // The job lives on this thread's stack and the queue holds only its address, so this call must
    // not return before done is set.
    Job j{job, false, nullptr};
    std::unique_lock<std::mutex> lock(mutex_);
    queue_.push_back(&j);
    wake_.notify_all();
    wake_.wait(lock, [&] { return j.done; });
    if (j.failure) std::rethrow_exception(j.failure);
  }

  // Runs the work on a new thread and serves its jobs until it ends; rethrows its failure.
  void invoke(const std::function<void()>& work) {
    std::exception_ptr failure;
    std::thread worker([&] {
      std::exception_ptr caught;
      try {
        work();
      } catch (...) {
        // An exception leaving a thread's function would terminate the process, so it is carried
        // over to the calling thread instead.
        caught = std::current_exception();
      }
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
      failure = caught;
      wake_.notify_all();
    });
    {
      std::unique_lock<std::mutex> lock(mutex_);
      for (;;) {
        while (!queue_.empty()) {
          Job* j = queue_.front();
          queue_.pop_front();
          // The job runs without the lock. Its failure is stored before done is set under the
          // lock, so the waiting worker sees both together.
          lock.unlock();
          try {
            j->job();
          } catch (...) {
            j->failure = std::current_exception();
          }
          lock.lock();
          j->done = true;
          wake_.notify_all();
        }
        // Tested only once the queue is empty, so no queued job is left behind. Both threads wait
        // on the same condition variable, each with its own predicate.
        if (finished_) break;
        wake_.wait(lock, [&] { return finished_ || !queue_.empty(); });
      }
    }
    // The join must come before the rethrow, because destroying a joinable std::thread terminates
    // the process.
    worker.join();
    if (failure) std::rethrow_exception(failure);
  }

 private:
  struct Job {
    std::function<void()> job;
    bool done = false;
    std::exception_ptr failure;
  };
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job*> queue_;
  bool finished_ = false;
};

class StringCodeStream : public model::SequentialCodeStream {
 public:
  void write(const char* data, std::size_t length) override { text.append(data, length); }
  uint64_t size() const override { return text.size(); }
  std::string name() const override { return name_; }
  void setName(const std::string& name) override { name_ = name; }
  using model::SequentialCodeStream::write;

  std::string text;

 private:
  std::string name_;
};

// The mutex guards the map and the counter, not the text inside a stream. A reference from get is
// valid only until that file is closed.
class CallbackProject : public model::MultifileProject {
 public:
  CallbackProject(Delivery& delivery, const FileSink& sink) : delivery_(delivery), sink_(sink) {}

  bool isOpen(const unsigned long long& handle) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return files_.count(handle) != 0;
  }

  unsigned long long open(const std::string& initialText) override {
    auto stream = std::make_unique<StringCodeStream>();
    stream->write(initialText);
    std::lock_guard<std::mutex> lock(mutex_);
    const unsigned long long id = ++counter_;
    files_.emplace(id, std::move(stream));
    return id;
  }

  void close(const unsigned long long& handle) override {
    std::unique_ptr<StringCodeStream> file;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = files_.find(handle);
      if (it == files_.end())
        QV_THROW(ex::IOStreamError() << ex::ErrMessage("Stream close operation failure: the stream does not exist."));
      // Taking the file out of the map under the lock makes a second close fail and lets the sink
      // run without the mutex held.
      file = std::move(it->second);
      files_.erase(it);
    }
    if (!sink_) return;
    const uint64_t id = handle;
    // Capturing by reference works because runOnCaller returns only after the job has finished.
    delivery_.runOnCaller([&] {
      if (!sink_(id, file->text, file->name())) QV_THROW(ex::InterruptedException());
    });
  }

  model::SequentialCodeStream& get(const unsigned long long& handle) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = files_.find(handle);
    if (it == files_.end()) QV_THROW(ex::IOStreamError() << ex::ErrMessage("Invalid stream encountered."));
    return *it->second;
  }

  // Returns a copy of the ids, since close erases from the map and takes the same mutex; the map's
  // order makes them ascending.
  std::vector<unsigned long long> openFiles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<unsigned long long> ids;
    for (const auto& f : files_) ids.push_back(f.first);
    return ids;
  }

 private:
  Delivery& delivery_;
  const FileSink& sink_;
  mutable std::mutex mutex_;
  std::map<unsigned long long, std::unique_ptr<StringCodeStream>> files_;
  unsigned long long counter_ = 0;
};

}  // namespace

std::string singleFileText(const std::function<void(model::MultifileProject&)>& write) {
  auto stream = std::make_shared<std::ostringstream>();
  // Without this a failed write would only set a flag and the text would come back cut short.
  stream->exceptions(std::ios::badbit | std::ios::failbit);
  SingleFileProject project(stream);
  write(project);
  return stream->str();
}

std::string deliveredFileName(const std::string& base, uint64_t id, const std::string& name,
                              const std::string& extension) {
  if (!name.empty()) return name;
  char number[32] = "";
  // File 1 keeps an empty number. With base "model" and extension ".c", id 12 gives
  // "model_0012.c"; ids above 9999 simply use more digits.
  if (id >= 2) std::snprintf(number, sizeof number, "_%04llu", static_cast<unsigned long long>(id));
  return base + number + extension;
}

void multifileCodeExport(const std::function<void(model::MultifileProject&)>& generator, const FileSink& sink) {
  if (!generator)
    QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the export procedure is given."));
  Delivery delivery;
  CallbackProject project(delivery, sink);
  // If the generator throws, the closing loop is skipped and the open files vanish with the
  // project.
  delivery.invoke([&] {
    generator(project);
    for (unsigned long long id : project.openFiles()) project.close(id);
  });
}

}  // namespace qx
}  // namespace k4core
}  // namespace qv
