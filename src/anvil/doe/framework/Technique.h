#pragma once
// The base of every design-of-experiments technique: the design box, the requested point
// count, the technique's options as values by name, a logger and a progress observer.
//
// A technique is driven in a fixed order: created by type (TechniqueFactory), then
// setLogger and setObserver, one setOption per option, setBounds, setSampleSize, and at
// last generate (the points) or estimateBudget (a dry run that only counts them). The
// technique never owns its logger or observer. Options are read through the option
// objects of anvil/doe/options, never parsed from the map by hand.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "anvil/doe/framework/PointTable.h"
#include "anvil/doe/options/Enumerations.h"
#include "anvil/qx/storage/LoggerInterface.h"
#include "toolbox/options/OptionValue.h"

namespace qv {
namespace k4core {
namespace qx {
class Blackbox;
}  // namespace qx
namespace qxdoe {

// Asks whether a running technique may go on.
class Observer {
 public:
  // progress: the fraction of the work done, 0 to 1. True: go on; false: stop.
  virtual bool observe(double progress) = 0;
  // The answers for items first, first + 1, ..., first + count - 1 of total done in turn
  // (the progress of item i is i / total): the number of items answered true before the
  // first false, count when all are. By default one observe per item; an observer whose
  // answer does not depend on the progress answers a whole run at once.
  virtual uint64_t observeRun(uint64_t first, uint64_t count, uint64_t total);
  virtual ~Observer() = default;
};

// The rows of a design written when they are read, handed over by a technique that can
// make any run of its points from their positions alone (see Technique::generate).
class DeferredRows {
 public:
  virtual ~DeferredRows() = default;
  virtual uint64_t rows() const = 0;
  virtual uint64_t dimension() const = 0;
  // Writes rows first .. first + count - 1 (first + count <= rows()), row first + r at
  // out + r * rowStride with its coordinates packed, rowStride >= dimension(); from any
  // thread, the same values whenever and in whatever order. May spread the rows over the
  // worker pool, on at most workers threads at a time (one or fewer: on the caller alone).
  virtual void write(uint64_t first, uint64_t count, double* out, uint64_t rowStride, int32_t workers) const = 0;
};

// Calls body(begin, end) over runs of at most chunk items that cover [0, count) once each,
// on the worker pool (cost: an item's cost as the pool's planner weighs it) but on at most
// workers threads at a time: on the caller alone for one worker or fewer, and as the
// pool's own chunked loop for at least as many workers as the pool has.
void forRunsOnWorkers(uint64_t count, uint64_t chunk, int64_t cost, int32_t workers,
                      const std::function<void(uint64_t, uint64_t)>& body);

// One (lower, upper) pair per variable.
using BoxDefinition = std::vector<std::pair<double, double>>;
// One point, where a single point stands alone; designs are PointTables.
using Point = std::vector<double>;

class Technique {
 public:
  using Type = TechniqueType;
  using VariableType = qxdoe::VariableType;

  // The record of a dry run.
  struct IdleLoop {
    uint64_t nDoe = 0;             // points the technique would generate
    uint64_t nTrain = 0;           // points an adaptive technique would evaluate adaptively
    uint64_t fixedExternally = 0;  // the requested count; non-zero: fixed by the caller
    // {"_details":{"Adaptive":{"N_train":n},"DoE":{"N_doe":m,"fixed_externally":b}}}, the
    // "Adaptive" member only when nTrain is not 0; counts as their low 32 bits, signed.
    std::string dump() const;
  };

  Technique() = default;
  Technique(const Technique&) = delete;
  Technique& operator=(const Technique&) = delete;
  virtual ~Technique() = default;

  // A technique-specific summary as JSON text; empty by default.
  virtual std::string summary() const { return std::string(); }
  virtual Type type() const = 0;
  // The points; with a record, a dry run that fills it and returns null.
  virtual PointTablePtr getPoints(IdleLoop* idle) = 0;

  void setBounds(const BoxDefinition& bounds) { bounds_ = bounds; }
  void setLogger(qx::LoggerInterface* logger, int level) {
    logger_ = logger;
    logLevel_ = level;
  }
  void setSampleSize(uint32_t count) { sampleSize_ = count; }
  void setObserver(Observer* observer) { observer_ = observer; }
  // Stores the text under the name, replacing the value of an entry whose name differs
  // only in letter case (the stored name stays).
  void setOption(const std::string& name, const std::string& value);
  // Stores a value of any type the same way.
  void setOptionValue(const std::string& name, const toolbox::options::OptionValue& value);

  // Raises WrongArgumentException "Design space dimensionality should be greater than
  // zero!" for an empty box; otherwise the points of getPoints(nullptr). With a slot, a
  // technique that decides its whole run (the count, the observer's answers, a stop, its
  // log) without the values may instead leave the rows in the slot, to be written when
  // read, and return null.
  PointTablePtr generate(std::unique_ptr<DeferredRows>* deferred = nullptr);
  // The same check; then a dry run whose record gets the requested count as
  // fixedExternally.
  IdleLoop estimateBudget();

  const BoxDefinition& bounds() const { return bounds_; }
  const toolbox::options::OptionsMap& options() const { return options_; }
  uint64_t sampleSize() const { return sampleSize_; }
  std::size_t dimension() const { return bounds_.size(); }

  // The technique's word as the technique option spells it, for example "RandomSeq".
  std::string displayName() const;

  // True when the bounds agree within (min(|lower|, |upper|) + 1) * 2^-52; never for NaN.
  static bool isFrozen(double lower, double upper);

 protected:
  // Passes the message on when a logger is set and level >= the logger's level.
  void log(int level, const std::string& message) const;
  // Whether log passes a message of that level on (so that one need not be composed).
  bool logs(int level) const { return logger_ && level >= logLevel_; }
  // The observer's answer, or true without one.
  bool observe(double progress);
  // The observer's Observer::observeRun, or count without one.
  uint64_t observeRun(uint64_t first, uint64_t count, uint64_t total);
  // Removes duplicate points, keeping the survivors in generation order (see the .cpp).
  PointTablePtr keepUniquePoints(PointTablePtr points, bool algorithmLimitations);
  // Whether keepUniquePoints looks for duplicates at all (otherwise it returns the table
  // as it is).
  bool seeksDuplicates(bool algorithmLimitations) const;
  // The slot of the running generate, or null.
  std::unique_ptr<DeferredRows>* deferredSlot() const { return deferred_; }

 private:
  BoxDefinition bounds_;
  int logLevel_ = 0;
  toolbox::options::OptionsMap options_;
  qx::LoggerInterface* logger_ = nullptr;
  uint64_t sampleSize_ = 0;
  Observer* observer_ = nullptr;
  std::unique_ptr<DeferredRows>* deferred_ = nullptr;
};

// A technique that completes an initial sample given by the caller.
class InitialSampleConsumer {
 public:
  // Replaces the initial sample (rows x columns values, element (r, c) at
  // values[r * rowStride + c]); false when a value is NaN, infinite or subnormal.
  virtual bool setInitialX(const double* values, uint64_t rows, uint64_t columns, uint64_t rowStride) = 0;

 protected:
  ~InitialSampleConsumer() = default;
};

// Sits between a base and a concrete technique and reports the technique's type id.
template <class Base, TechniqueType Id>
class TechniqueTraits : public Base {
 public:
  TechniqueType type() const override { return Id; }
};

// What a technique receives at creation: the requested count (all bits set in sequence
// mode) and the caller's blackbox, if any.
struct TechniqueArguments {
  uint64_t count = 0;
  std::shared_ptr<qx::Blackbox> blackbox;
};

// Makers of the techniques by type id. Each technique registers its maker from a static
// initialiser of its own source (the modules are linked whole), so the front end and
// other users create techniques without depending on the technique modules.
class TechniqueFactory {
 public:
  using Maker = std::function<std::unique_ptr<Technique>(const TechniqueArguments&)>;

  // Registers (or replaces) the maker of a type; returns true so that it can initialise a
  // static flag.
  static bool add(TechniqueType type, Maker maker);
  // A new technique of that type, or null when no technique of that type is built in.
  static std::unique_ptr<Technique> make(TechniqueType type, const TechniqueArguments& arguments);
  static bool has(TechniqueType type);
};

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
