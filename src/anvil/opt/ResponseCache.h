#pragma once
// The store of every response value the caller delivered during one run, keyed by the
// point in the optimizer's coordinates (variables, then stochastic variables). A key
// matches a stored one when every coordinate agrees within the matching tolerance
// (relative to the larger magnitude, absolute below 1). Each record keeps one value and
// one known flag per response column; a value carrying the hole marker is never stored.
//
// A transaction holds the cache's lock from its opening to its commit (its destructor):
// the pending records it collects are merged into the store then, also when the
// transaction ends by an exception; a failing merge drops the uncommitted rows and never
// throws out of the destructor.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace qv {
namespace k4core {
namespace qxopt {
namespace details {

class ResponseCache {
 public:
  struct Record {
    std::vector<double> values;
    std::vector<int16_t> known;
  };

  ResponseCache(std::size_t keyWidth, std::size_t responseWidth, double tolerance);

  std::size_t keyWidth() const { return keyWidth_; }
  std::size_t responseWidth() const { return responseWidth_; }
  std::size_t size() const;

  // The record stored for the key (keyWidth values), or false.
  bool find(const double* key, Record& out) const;

  class Transaction {
   public:
    struct Pending {
      std::vector<double> key;
      std::vector<double> values;  // the hole marker on acquisition
      std::vector<int16_t> flags;  // 0 on acquisition
    };
    Transaction(ResponseCache& cache, std::size_t records);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    Pending& record(std::size_t i) { return pending_[i]; }
    std::size_t size() const { return pending_.size(); }
    Pending& addRecord(const double* key);
    // Lookups inside the transaction (the lock is held).
    bool find(const double* key, Record& out) const { return cache_.findLocked(key, out); }

   private:
    ResponseCache& cache_;
    std::unique_lock<std::recursive_mutex> lock_;
    std::vector<Pending> pending_;
  };

 private:
  struct KeyLess {
    double tolerance;
    bool operator()(const std::vector<double>& a, const std::vector<double>& b) const;
  };
  bool findLocked(const double* key, Record& out) const;
  void commit(std::vector<Transaction::Pending>& pending);

  std::size_t keyWidth_;
  std::size_t responseWidth_;
  double tolerance_;
  mutable std::recursive_mutex mutex_;
  std::map<std::vector<double>, Record, KeyLess> store_;
};

}  // namespace details
}  // namespace qxopt
}  // namespace k4core
}  // namespace qv
