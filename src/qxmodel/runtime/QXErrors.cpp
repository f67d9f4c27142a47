/*
 * Turns error messages into integer codes and codes back into text, with a store that the modules
 * of a process can share. registerError formats a message and hands it through the module's
 * ErrorHolderLink to a CErrHolder, which maps the code to a text id and the id to the text. The
 * link finds the holder through a small shared-memory segment that carries its address; the holder
 * itself lies on the heap. A code keeps its entry until it is released or the holder is destroyed.
 */
#include "qxmodel/runtime/QXErrors.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>
#include <typeinfo>

namespace vex {
namespace qx {
namespace qxerrors {

const char* const kNoErrorsText = "No errors";
const char* const kUnspecifiedText = "Unspecified error";
const char* const kUnknownCodeText = "Unknown error (error code is invalid)";

namespace {

using AllocateFunction = void* (*)(size_t);
using ReleaseFunction = void (*)(void*);

constexpr off_t kSegmentSize = 40;
// Marks a segment under construction: create() sizes the object to 80 bytes first and cuts it to
// 40 once the contents are complete, the size attach() waits for.
constexpr off_t kIncompleteSize = 80;
constexpr auto kLockWait = std::chrono::seconds(10);

// Memory of the holder comes from the creating module's functions, kept with the holder.
template <class T>
struct HolderAllocator {
  using value_type = T;
  // Modules may be linked to different heaps, so memory must return through the release function
  // that belongs to its allocation, whichever module frees it.
  AllocateFunction allocate_;
  ReleaseFunction release_;

  HolderAllocator(AllocateFunction a, ReleaseFunction r) : allocate_(a), release_(r) {}
  template <class U>
  HolderAllocator(const HolderAllocator<U>& o) : allocate_(o.allocate_), release_(o.release_) {}

  T* allocate(size_t n) {
    void* p = allocate_(n * sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) { release_(p); }
  // Equal allocators may free each other's memory, which holds only when both functions match.
  template <class U>
  bool operator==(const HolderAllocator<U>& o) const {
    return allocate_ == o.allocate_ && release_ == o.release_;
  }
  template <class U>
  bool operator!=(const HolderAllocator<U>& o) const {
    return !(*this == o);
  }
};

using HolderString = std::basic_string<char, std::char_traits<char>, HolderAllocator<char>>;
using HolderWideString = std::basic_string<wchar_t, std::char_traits<wchar_t>, HolderAllocator<wchar_t>>;

// The kernel's thread id: the same number for a thread in every module.
int64_t currentThread() { return static_cast<int64_t>(::syscall(SYS_gettid)); }

// Recursive for its owner thread; waited for at most the given time.
class RecursiveSpinLock {
 public:
  // Finding its own id in owner_ can only mean that this thread holds the lock, so depth_ needs no
  // atomic access. Each successful lock() needs its own unlock().
  bool lock(std::chrono::steady_clock::duration limit) {
    const int64_t self = currentThread();
    if (owner_.load(std::memory_order_acquire) == self) {
      ++depth_;
      return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (int spins = 0;; ++spins) {
      int64_t expected = -1;
      if (owner_.compare_exchange_weak(expected, self, std::memory_order_acquire)) {
        depth_ = 1;
        return true;
      }
      // The first 65 failed attempts (spins 0 to 64) retry at once; after that each one checks the
      // deadline and yields.
      if (spins > 64) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::yield();
      }
    }
  }
  void unlock() {
    // The release store makes the owner's writes visible to the thread that acquires the lock
    // next.
    if (--depth_ == 0) owner_.store(-1, std::memory_order_release);
  }

 private:
  std::atomic<int64_t> owner_{-1};
  int32_t depth_ = 0;
};

class SpinLock {
 public:
  void lock() {
    while (flag_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  }
  void unlock() { flag_.clear(std::memory_order_release); }

 private:
  std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};

struct TextEntry {
  HolderString narrow;
  HolderWideString wide;
  uint32_t references;
};

template <class K, class V>
using HolderMap = std::map<K, V, std::less<K>, HolderAllocator<std::pair<const K, V>>>;
template <class K, class V>
using HolderMultimap = std::multimap<K, V, std::less<K>, HolderAllocator<std::pair<const K, V>>>;

// Texts by id, equal texts sharing one entry.
class TextTable {
 public:
  TextTable(AllocateFunction a, ReleaseFunction r)
      : entries_(HolderAllocator<char>(a, r)), index_(HolderAllocator<char>(a, r)) {}

  // The id of an entry with these texts, its reference count raised.
  uint32_t add(TextEntry&& entry) {
    std::lock_guard<SpinLock> guard(lock_);
    const size_t h = hashOf(entry.narrow);
    auto range = index_.equal_range(h);
    for (auto it = range.first; it != range.second; ++it) {
      TextEntry& e = entries_.at(it->second);
      // Different texts can have the same hash, so the hash only narrows the search and both
      // strings are compared.
      if (e.narrow == entry.narrow && e.wide == entry.wide) {
        ++e.references;
        return it->second;
      }
    }
    // The first id is 1. When the counter wraps, the loop steps over 0 and over ids still in use.
    uint32_t id = ++nextId_;
    while (id == 0 || entries_.count(id)) id = ++nextId_;
    entry.references = 1;
    entries_.emplace(id, std::move(entry));
    index_.emplace(h, id);
    return id;
  }
  // The pointer remains usable after the lock is let go, because map nodes stay in place when
  // others come and go; it ends when drop() removes this entry.
  const char* narrow(uint32_t id) {
    std::lock_guard<SpinLock> guard(lock_);
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : it->second.narrow.c_str();
  }
  void drop(uint32_t id) {
    std::lock_guard<SpinLock> guard(lock_);
    auto it = entries_.find(id);
    // With two codes on one text the count is 2: the first drop leaves 1 and returns here, the
    // second goes on to remove the entry.
    if (it == entries_.end() || --it->second.references > 0) return;
    // The index is cleaned first, as its key is computed from the text that entries_.erase
    // destroys.
    auto range = index_.equal_range(hashOf(it->second.narrow));
    for (auto i = range.first; i != range.second; ++i) {
      if (i->second == id) {
        index_.erase(i);
        break;
      }
    }
    entries_.erase(it);
  }

 private:
  static size_t hashOf(const HolderString& s) {
    return std::hash<std::string_view>()(std::string_view(s.data(), s.size()));
  }

  HolderMap<uint32_t, TextEntry> entries_;
  HolderMultimap<size_t, uint32_t> index_;
  uint32_t nextId_ = 0;
  SpinLock lock_;
};

// Pairs with destroyWith, not delete: the memory comes from the given function and goes back to
// release if the constructor throws.
template <class T, class... Args>
T* makeWith(AllocateFunction allocate, ReleaseFunction release, Args&&... args) {
  void* p = allocate(sizeof(T));
  if (!p) throw std::bad_alloc();
  try {
    return new (p) T(std::forward<Args>(args)...);
  } catch (...) {
    release(p);
    throw;
  }
}

template <class T>
void destroyWith(ReleaseFunction release, T* p) {
  if (!p) return;
  p->~T();
  release(p);
}

}  // namespace

class CErrHolder {
 public:
  // The shift keeps only the low ten bits of the process id, placed in bits 22 to 31. For process
  // 1234 these are 210, so the base is 210 * 4194304 = 880803840 and the first code 880803841. Low
  // bits of 512 and more give negative codes, so a negative code is not in itself a failure.
  CErrHolder(AllocateFunction a, ReleaseFunction r, uint32_t processId)
      : texts_(nullptr),
        codes_(nullptr),
        codeBase_(static_cast<int>((processId & 0xFFFFu) << 22)),
        allocate_(a),
        release_(r) {
    texts_ = makeWith<TextTable>(a, r, a, r);
    try {
      codes_ = makeWith<HolderMap<int, uint32_t>>(a, r, HolderAllocator<char>(a, r));
    } catch (...) {
      // The destructor does not run when the constructor throws, so texts_ is destroyed by hand.
      destroyWith(r, texts_);
      throw;
    }
  }
  ~CErrHolder() {
    destroyWith(release_, codes_);
    destroyWith(release_, texts_);
  }

  AllocateFunction allocateFunction() const { return allocate_; }
  ReleaseFunction releaseFunction() const { return release_; }

  // Both strings are built before the lock is taken, which keeps conversion out of the locked
  // stretch. Returns -1 when the lock is not obtained in time or the code is taken.
  int add(const std::string& text) {
    TextEntry entry{HolderString(text.c_str(), text.size(), HolderAllocator<char>(allocate_, release_)),
                    HolderWideString(HolderAllocator<wchar_t>(allocate_, release_)), 0};
    entry.wide = widened(text);
    if (!lock_.lock(kLockWait)) return -1;
    struct Unlock {
      RecursiveSpinLock& l;
      ~Unlock() { l.unlock(); }
    } unlock{lock_};
    // The counter has the low 22 bits to itself up to 4194303; beyond that the OR can yield an
    // earlier code again. A code still registered is refused, not overwritten, and the next call
    // moves on to another number.
    ++counter_;
    const int code = static_cast<int>(static_cast<uint32_t>(codeBase_) | static_cast<uint32_t>(counter_));
    if (codes_->count(code)) return -1;
    const uint32_t id = texts_->add(std::move(entry));
    try {
      codes_->emplace(code, id);
    } catch (...) {
      // The text already counts this code as a reference, which would otherwise never be given
      // back.
      texts_->drop(id);
      throw;
    }
    return code;
  }
  // Null stands for an unknown code and for a lock timeout alike; the link answers both with the
  // unknown-code text.
  const char* text(int code) {
    if (!lock_.lock(kLockWait)) return nullptr;
    const char* result = nullptr;
    auto it = codes_->find(code);
    if (it != codes_->end()) result = texts_->narrow(it->second);
    lock_.unlock();
    return result;
  }
  bool release(int code) {
    if (!lock_.lock(kLockWait)) return false;
    bool known = false;
    auto it = codes_->find(code);
    if (it != codes_->end()) {
      // Only this code's reference goes; the text stays while other codes share it.
      texts_->drop(it->second);
      codes_->erase(it);
      known = true;
    }
    lock_.unlock();
    return known;
  }

 private:
  // Converts in two passes, first counting, then writing. A byte sequence invalid in the current C
  // locale leaves the wide text empty, and the message is still registered with its narrow text.
  HolderWideString widened(const std::string& text) const {
    HolderWideString wide{HolderAllocator<wchar_t>(allocate_, release_)};
    std::mbstate_t state{};
    const char* src = text.c_str();
    const size_t n = std::mbsrtowcs(nullptr, &src, 0, &state);
    if (n == static_cast<size_t>(-1)) return wide;
    wide.resize(n);
    src = text.c_str();
    // The second pass must start from a fresh conversion state and from the start of the text.
    state = std::mbstate_t{};
    if (std::mbsrtowcs(&wide[0], &src, n, &state) == static_cast<size_t>(-1)) wide.clear();
    return wide;
  }

  TextTable* texts_;
  HolderMap<int, uint32_t>* codes_;
  RecursiveSpinLock lock_;
  int counter_ = 0;
  int codeBase_;
  AllocateFunction allocate_;
  ReleaseFunction release_;
};

// A layout agreed between separately built modules: 8 + 8 + 8 + 4 + 4 + 8 = 40 bytes. holder is a
// plain address and means something only in the process that stored it, which creationTime serves
// to check.
struct HolderSegment {
  uint64_t creationTime;
  AllocateFunction allocate;
  ReleaseFunction release;
  std::atomic<uint32_t> attachments;
  uint32_t padding;
  CErrHolder* holder;
};
static_assert(sizeof(HolderSegment) == kSegmentSize, "the shared segment is 40 bytes");
static_assert(offsetof(HolderSegment, attachments) == 24 && offsetof(HolderSegment, holder) == 32,
              "the shared segment's layout");

uint64_t processStartTime() {
  // Field 22 of /proc/self/stat: the start time in clock ticks after boot. The command
  // name (field 2) may hold blanks and parentheses, so fields are counted after its last ')'.
  // Read at each call: a forked child has a start time of its own.
  uint64_t value = 0;
  if (FILE* f = std::fopen("/proc/self/stat", "r")) {
    char buffer[1024];
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    buffer[n] = '\0';
    const char* p = std::strrchr(buffer, ')');
    // From the ')' that ends field 2, each step reaches the blank before the next field, so 20
    // steps stop just before field 22. If a blank is missing, the value stays 0.
    for (int field = 2; p && field < 22; ++field) p = std::strchr(p + 1, ' ');
    if (p) value = std::strtoull(p + 1, nullptr, 10);
  }
  return value;
}

std::string holderObjectName() {
  char pid[32];
  std::snprintf(pid, sizeof pid, "%lld", static_cast<long long>(::getpid()));
  std::string name = std::string("vex_qx_") + "qxerrors" + "_" + typeid(CErrHolder).name() + "_pid_" + pid;
  // The characters replaced include any '/', which a shared-memory name may not hold after its
  // first. Modules meet only if they arrive at the same string, type name included.
  for (char& c : name) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) c = '_';
  }
  return name;
}

ErrorHolderLink::ErrorHolderLink(std::string name, Wait wait)
    : name_(std::move(name)), wait_(wait), processId_(static_cast<long>(::getpid())) {
  try {
    const Attachment a = attach();
    // Only Missing leads on to create(); Refused goes straight to a private holder. If that cannot
    // be made either, holder_ stays null and the methods answer with their failure values.
    if (a == Attachment::Refused || (a == Attachment::Missing && !create())) {
      holder_ =
          makeWith<CErrHolder>(&std::malloc, &std::free, &std::malloc, &std::free, static_cast<uint32_t>(::getpid()));
      ownsPrivate_ = true;
    }
  } catch (...) {
    holder_ = nullptr;
  }
}

ErrorHolderLink::~ErrorHolderLink() {
  // A private holder has no segment, count or name to give up, so detach() is skipped.
  if (ownsPrivate_) {
    destroyWith(&std::free, holder_);
    holder_ = nullptr;
    return;
  }
  detach(false);
}

ErrorHolderLink::Attachment ErrorHolderLink::attach() {
  const std::string path = "/" + name_;
  const int fd = ::shm_open(path.c_str(), O_RDWR, 0);
  // ENOENT alone means that the name is free to create.
  if (fd < 0) return errno == ENOENT ? Attachment::Missing : Attachment::Refused;
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
    ::close(fd);  // not ours: keep a holder of our own and leave the object alone
    return Attachment::Refused;
  }
  // The default of 100 rounds of 100 ms waits up to about 10 seconds for a creator to finish.
  for (int round = 0; st.st_size != kSegmentSize && round < wait_.rounds; ++round) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_.roundMs);
    std::this_thread::sleep_until(until);
    if (::fstat(fd, &st) != 0) break;
  }
  if (st.st_size != kSegmentSize) {
    // A creator that never completed: the object is removed so that a later first use
    // starts afresh, and this module keeps a holder of its own.
    ::close(fd);
    ::shm_unlink(path.c_str());
    return Attachment::Refused;
  }
  void* map = ::mmap(nullptr, kSegmentSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    ::close(fd);
    return Attachment::Refused;
  }
  auto* segment = static_cast<HolderSegment*>(map);
  // Compared before the count is changed or the holder address used, since process ids are reused.
  if (segment->creationTime != processStartTime()) {
    // A leftover of an earlier process with the same id.
    ::munmap(map, kSegmentSize);
    ::close(fd);
    ::shm_unlink(path.c_str());
    return Attachment::Missing;
  }
  segment->attachments.fetch_add(1);
  // Stored before the holder is tested, so that detach() can unmap and close them.
  fd_ = fd;
  segment_ = segment;
  holder_ = segment->holder;
  if (!holder_) {
    // The last module let go while this one attached: no holder to share.
    detach(false);
    return Attachment::Refused;
  }
  return Attachment::Attached;
}

// O_EXCL lets one creator through; an existing name gives false. After that, each failure ends in
// detach(true), which closes the object and removes its name.
bool ErrorHolderLink::create() {
  const std::string path = "/" + name_;
  const int fd = ::shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return false;
  fd_ = fd;
  if (::ftruncate(fd, kIncompleteSize) != 0) {
    detach(true);
    return false;
  }
  void* map = ::mmap(nullptr, kSegmentSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    detach(true);
    return false;
  }
  std::memset(map, 0, kSegmentSize);
  auto* segment = new (map) HolderSegment{};
  segment->allocate = &std::malloc;
  segment->release = &std::free;
  try {
    segment->holder =
        makeWith<CErrHolder>(&std::malloc, &std::free, &std::malloc, &std::free, static_cast<uint32_t>(::getpid()));
  } catch (...) {
    ::munmap(map, kSegmentSize);
    detach(true);
    return false;
  }
  segment->attachments.store(1);
  segment->creationTime = processStartTime();
  CErrHolder* holder = segment->holder;
  ::munmap(map, kSegmentSize);
  void* again = MAP_FAILED;
  // This cut to 40 bytes publishes the segment, so the count, start time and holder must be
  // written before it.
  if (::ftruncate(fd, kSegmentSize) == 0)
    again = ::mmap(nullptr, kSegmentSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (again == MAP_FAILED) {
    destroyWith(&std::free, holder);
    detach(true);
    return false;
  }
  segment_ = static_cast<HolderSegment*>(again);
  holder_ = holder;
  return true;
}

void ErrorHolderLink::detach(bool remove) {
  if (processId_ != static_cast<long>(::getpid())) {
    // A child forked after the link was made inherits the mapping of its parent's
    // segment: it leaves the count, the holder and the name to the parent.
    if (segment_) ::munmap(segment_, kSegmentSize);
    if (fd_ >= 0) ::close(fd_);
    segment_ = nullptr;
    fd_ = -1;
    holder_ = nullptr;
    return;
  }
  bool last = false;
  if (segment_ && segment_->holder) {
    // fetch_sub returns the old value, so 1 means that this was the last link. The creator's
    // release function is read from the segment, because the holder was allocated by its
    // counterpart.
    if (segment_->attachments.fetch_sub(1) == 1) {
      CErrHolder* holder = segment_->holder;
      ReleaseFunction release = segment_->release;
      segment_->holder = nullptr;
      destroyWith(release, holder);
      last = true;
    }
  } else {
    remove = true;
  }
  if (segment_) ::munmap(segment_, kSegmentSize);
  if (fd_ >= 0) ::close(fd_);
  if (last || remove) ::shm_unlink(("/" + name_).c_str());
  segment_ = nullptr;
  fd_ = -1;
  holder_ = nullptr;
}

// Turns exceptions, such as a failed allocation, into -1.
int ErrorHolderLink::registerText(const std::string& text) {
  if (!holder_) return -1;
  try {
    return holder_->add(text);
  } catch (...) {
    return -1;
  }
}

const char* ErrorHolderLink::text(int code) const {
  if (code == 0) return kNoErrorsText;
  if (code == -1) return kUnspecifiedText;
  if (!holder_) return kUnknownCodeText;
  const char* t = holder_->text(code);
  return t ? t : kUnknownCodeText;
}

bool ErrorHolderLink::release(int code) {
  if (code == 0 || code == -1) return true;
  if (!holder_) return false;
  return holder_->release(code);
}

// The local static is built on the first call, and the language makes concurrent first callers
// wait for it.
ErrorHolderLink& errorHolder() {
  static ErrorHolderLink link(holderObjectName());
  return link;
}

int registerError(const char* format, ...) {
  if (!format) return -1;
  try {
    std::string text;
    if (std::strchr(format, '%')) {
      va_list args;
      // Measuring consumes the argument list, so it runs on a copy and args is kept for the real
      // formatting.
      va_start(args, format);
      va_list copy;
      va_copy(copy, args);
      const int n = std::vsnprintf(nullptr, 0, format, copy);
      va_end(copy);
      if (n < 0) {
        va_end(args);
        return -1;
      }
      // One extra character holds the terminator and is cut off again: "code %d" with 42 measures
      // 7, is written into 8 and ends as 7.
      text.resize(static_cast<size_t>(n) + 1);
      std::vsnprintf(&text[0], text.size(), format, args);
      va_end(args);
      text.resize(static_cast<size_t>(n));
    } else {
      text = format;
    }
    return errorHolder().registerText(text);
  } catch (...) {
    return -1;
  }
}

const char* errorText(int code) {
  // The fixed codes are answered here so that they do not cause the link to be created;
  // releaseError does the same.
  if (code == 0) return kNoErrorsText;
  if (code == -1) return kUnspecifiedText;
  return errorHolder().text(code);
}

bool releaseError(int code) {
  if (code == 0 || code == -1) return true;
  return errorHolder().release(code);
}

}  // namespace qxerrors
}  // namespace qx
}  // namespace vex
