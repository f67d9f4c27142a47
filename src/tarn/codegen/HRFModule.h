#pragma once
// The module of one code export: the routines the writers finished, de-duplicated by
// their code; the names given out; and five pools of constants kept once each. The
// naming rule is the one operation each target language supplies. C99Module also writes
// the routines, the internal BLAS-like routines they call and the pooled constants into
// the files of a project.

#include "linalg/FNDArray.h"
#include "tarn/codegen/MultifileProject.h"
#include "tarn/codegen/ValueKeys.h"

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class HRFWriter;

namespace details {

// One pool of constants: each distinct (value, flag, NaN text) once, in registration
// order. Values holding a NaN are never shared.
template <class Value>
class ConstantPool {
 public:
  struct Entry {
    Value value;
    bool flag;
    std::string nanText;
    std::string name;
  };

  const Entry* find(const Value& value, bool flag, const std::string& nanText) const {
    if (holdsUnequalElement(value)) return nullptr;
    auto range = index_.equal_range(ValueKeyHash()(value));
    for (auto it = range.first; it != range.second; ++it) {
      const Entry& e = entries_[it->second];
      if (e.flag == flag && e.nanText == nanText && ValueKeyEqual()(e.value, value)) return &e;
    }
    return nullptr;
  }
  void add(const Value& value, bool flag, const std::string& nanText, const std::string& name) {
    if (!holdsUnequalElement(value)) index_.emplace(ValueKeyHash()(value), entries_.size());
    entries_.push_back(Entry{deepCopy(value), flag, nanText, name});
  }
  const std::vector<Entry>& entries() const { return entries_; }
  // Removes the entry of a name (the Octave module writes and drops entries one by one).
  void remove(const std::string& name);

 private:
  std::vector<Entry> entries_;
  std::unordered_multimap<std::size_t, std::size_t> index_;
};

template <class Value>
void ConstantPool<Value>::remove(const std::string& name) {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].name != name) continue;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    index_.clear();
    for (std::size_t k = 0; k < entries_.size(); ++k)
      if (!holdsUnequalElement(entries_[k].value)) index_.emplace(ValueKeyHash()(entries_[k].value), k);
    return;
  }
}

class HRFModule {
 public:
  struct RoutineRecord {
    std::string declaration;
    uint64_t codeSize = 0;
    uint64_t depth = 0;
  };
  using CodeEntry = std::vector<unsigned char>;

  explicit HRFModule(const std::string& name);
  virtual ~HRFModule() = default;

  // A name not given out before, which is then taken.
  virtual std::string makeUniqueName(const std::string& requested) = 0;

  // Registers a finished routine and returns its final name: the name of an identical
  // routine registered earlier, or a new unique name.
  std::string addFunction(const HRFWriter& writer, const std::string& prefix, const std::string& requestedName,
                          const std::string& argumentList, const std::string& body);
  // The declaration (prefix + name + argument list) or the body stored in a code entry.
  static std::string reconstructFunctionCode(const CodeEntry& entry, const std::string& name, bool declarationOnly);
  void renameFunction(const std::string& newName, const std::string& oldName);

  std::string poolConstant(const std::string& name, const linalg::Vector& value, bool single, const char* nanText);
  std::string poolConstant(const std::string& name, const linalg::Matrix& value, bool single, const char* nanText);
  std::string poolConstant(const std::string& name, const linalg::FNDArray& value, bool single, const char* nanText);
  std::string poolConstant(const std::string& name, const linalg::IndexVector& value, bool indexFlag);
  std::string poolConstant(const std::string& name, const linalg::IndexMatrix& value, bool indexFlag);

  // The code entry of a routine not written yet, or nullptr.
  const CodeEntry* findCode(const std::string& routineName) const;
  void eraseCode(const std::string& routineName);

  std::string name;
  // Set when a routine of the export answers requests for accuracy estimates with NaN
  // because its model has none (HRFWriter::noAccuracyEstimateStub).
  bool accuracyUnavailable = false;
  std::set<std::string> usedNames;
  // Routines not written yet, in registration order: code entry and final name.
  std::list<std::pair<CodeEntry, std::string>> codebase;
  std::map<std::string, RoutineRecord> routines;
  ConstantPool<linalg::Vector> vectorPool;
  ConstantPool<linalg::Matrix> matrixPool;
  ConstantPool<linalg::FNDArray> arrayPool;
  ConstantPool<linalg::IndexVector> indexVectorPool;
  ConstantPool<linalg::IndexMatrix> indexMatrixPool;

 private:
  std::unordered_map<std::string, std::list<std::pair<CodeEntry, std::string>>::iterator> codeIndex_;
};

// Writes a text into the project: with separateLarge a text of at least limit characters
// into a file of its own; otherwise into the current file, which is first replaced by a new
// one when it has reached the limit. Returns the current file.
unsigned long long flushToProject(const std::string& text, MultifileProject& project, unsigned long long handle,
                                  uint64_t limit, bool separateLarge = true);

class C99Module : public HRFModule {
 public:
  explicit C99Module(const std::string& name) : HRFModule(name) {}

  // name + requested, then name + requested + 1, 2, ...
  std::string makeUniqueName(const std::string& requested) override;

  // Writes the named routines with their prototypes and internal-routine declarations into
  // one file; adds the internal routine rows they use to usedInternal.
  void writeRoutines(const std::vector<std::string>& names, SequentialCodeStream& stream,
                     std::set<std::size_t>& usedInternal, bool singleFile);
  // Returns the rows whose names were redefined with the module prefix (none in single-file mode).
  std::vector<std::size_t> writeInternalRoutines(SequentialCodeStream& stream, const std::set<std::size_t>& rows,
                                                 bool declarationsOnly, bool singleFile);
  void writeInternalUndefinitions(SequentialCodeStream& stream, const std::vector<std::size_t>& redefinedRows);
  unsigned long long writeConstantPools(MultifileProject& project, unsigned long long file, uint64_t limit);
};

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv
