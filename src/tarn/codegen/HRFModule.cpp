/*
 * Collects the routines and constants of a generated program and writes them out as C99 source.
 * Routines are packed into byte entries that double as lookup keys, so equal code is stored once,
 * and constants are shared through pools in the same spirit. For output, the C99 part unpacks the
 * requested bodies, searches them for identifiers to learn which prototypes, type definitions and
 * internal routines they need, and puts these ahead of the bodies. The codebase, its index and the
 * routine records describe the same routines and must be changed together, but a record outlives
 * its entry: writing a routine erases the entry, while the record still supplies the declaration.
 */
#include "tarn/codegen/HRFModule.h"

#include "tarn/codegen/CConstants.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/Literals.h"
#include "toolbox/exception/Exception.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace qv {
namespace k4core {
namespace model {
namespace details {

using toolbox::exception::ErrMessage;
using toolbox::exception::GeneralAlgorithmError;

namespace {

// Four 64-bit lengths: prefix at 0, arguments at 8, body at 16 and compressed body at 24, where 0
// marks a body stored as it is.
constexpr std::size_t kHeader = 32;
// The comparison is strict: a body of 1024 bytes stays plain and one of 1025 is compressed.
constexpr uint64_t kCompressAbove = 1024;

// Copying bytes avoids any demand on alignment. The lengths are in the byte order of the machine,
// and the caller must leave eight bytes of room at the offset.
void putLength(HRFModule::CodeEntry& e, std::size_t at, uint64_t v) { std::memcpy(e.data() + at, &v, sizeof v); }
uint64_t getLength(const HRFModule::CodeEntry& e, std::size_t at) {
  uint64_t v = 0;
  std::memcpy(&v, e.data() + at, sizeof v);
  return v;
}

// The parts follow the header in the order prefix, arguments, body. With 5, 10 and 100 bytes the
// entry has 147 bytes and the body starts at 47. The lengths in front keep different splits of the
// same text apart. The routine's name is left out, so routines that differ only in name give equal
// entries.
HRFModule::CodeEntry packEntry(const std::string& prefix, const std::string& args, const std::string& body) {
  std::vector<unsigned char> stored;
  uint64_t compressed = 0;
  if (body.size() > kCompressAbove) {
    // compressBound is the worst case; compress then sets size to the length really used, and the
    // buffer is cut to it.
    uLongf size = compressBound(static_cast<uLong>(body.size()));
    stored.resize(size);
    if (compress(stored.data(), &size, reinterpret_cast<const Bytef*>(body.data()), static_cast<uLong>(body.size())) !=
        Z_OK)
      QV_THROW(GeneralAlgorithmError() << ErrMessage("Unexpected error occurred while compressing source code."));
    stored.resize(size);
    compressed = size;
  } else {
    stored.assign(body.begin(), body.end());
  }
  HRFModule::CodeEntry e(kHeader + prefix.size() + args.size() + stored.size());
  putLength(e, 0, prefix.size());
  putLength(e, 8, args.size());
  putLength(e, 16, body.size());
  putLength(e, 24, compressed);
  unsigned char* p = e.data() + kHeader;
  std::memcpy(p, prefix.data(), prefix.size());
  std::memcpy(p + prefix.size(), args.data(), args.size());
  // An empty vector may have a null data pointer, which memcpy must not receive even for zero
  // bytes.
  if (!stored.empty()) std::memcpy(p + prefix.size() + args.size(), stored.data(), stored.size());
  return e;
}

// All bytes of the entry form the key, zeros included, so a match means identical contents and not
// merely an equal hash.
std::string entryKey(const HRFModule::CodeEntry& e) { return std::string(e.begin(), e.end()); }

}  // namespace

HRFModule::HRFModule(const std::string& n) : name(n) {}

// Returns the name under which the routine is stored, and callers must use that name in the code
// they generate. If the same prefix, arguments and body are already present, the earlier name
// comes back and the requested one is ignored.
std::string HRFModule::addFunction(const HRFWriter& writer, const std::string& prefix, const std::string& requestedName,
                                   const std::string& argumentList, const std::string& body) {
  CodeEntry entry = packEntry(prefix, argumentList, body);
  // The key has to be taken before the entry is moved into the codebase.
  const std::string key = entryKey(entry);
  auto found = codeIndex_.find(key);
  if (found != codeIndex_.end()) {
    RoutineRecord& r = routines[found->second->second];
    // The greatest depth wins because writeRoutines declares only callees at least as deep as the
    // calling routine. A routine first added at depth 1 and again at depth 3 is recorded at 3, so
    // a caller at depth 2 still gets its prototype.
    r.depth = std::max(r.depth, writer.depth);
    return found->second->second;
  }
  const std::string finalName = makeUniqueName(requestedName);
  codebase.emplace_back(std::move(entry), finalName);
  // The index stores iterators, so the codebase container has to keep them valid while other
  // entries are added or erased.
  codeIndex_[key] = std::prev(codebase.end());
  // A record already present under this name is kept unchanged. The recorded size counts the
  // uncompressed body.
  if (!routines.count(finalName))
    routines[finalName] =
        RoutineRecord{prefix + finalName + argumentList,
                      prefix.size() + finalName.size() + argumentList.size() + body.size(), writer.depth};
  return finalName;
}

// Returns either the declaration, made of prefix, name and arguments, or the body alone, never
// both. The name matters only for the declaration, which is built without unpacking the body.
std::string HRFModule::reconstructFunctionCode(const CodeEntry& e, const std::string& routineName,
                                               bool declarationOnly) {
  auto fail = [] {
    QV_THROW(GeneralAlgorithmError() << ErrMessage(
                 "Unexpected error occurred while reconstructing compressed source code."));
  };
  // The lengths are checked before any use. P is compared with room first, because room - P is
  // unsigned and would wrap around if P were larger.
  if (e.size() < kHeader) fail();
  const uint64_t P = getLength(e, 0), A = getLength(e, 8), B = getLength(e, 16), C = getLength(e, 24);
  const uint64_t room = e.size() - kHeader;
  if (P > room || A > room - P) fail();
  const char* p = reinterpret_cast<const char*>(e.data() + kHeader);
  if (declarationOnly) return std::string(p, P) + routineName + std::string(p + P, A);
  const unsigned char* stored = e.data() + kHeader + P + A;
  const uint64_t storedSize = room - P - A;
  // A plain body must fill the rest of the entry exactly; so must a compressed one, measured by C.
  if (C == 0) {
    if (B != storedSize) fail();
    return std::string(reinterpret_cast<const char*>(stored), B);
  }
  if (C != storedSize) fail();
  std::string body(B, '\0');
  uLongf size = static_cast<uLongf>(B);
  // On entry size is the capacity of the buffer and on return the number of bytes produced; fewer
  // than B bytes count as an error too.
  if (uncompress(reinterpret_cast<Bytef*>(&body[0]), &size, stored, static_cast<uLong>(C)) != Z_OK || size != B) fail();
  return body;
}

// Returns null for a name without an entry, which includes routines already written. The pointer
// is good only until that entry is erased.
const HRFModule::CodeEntry* HRFModule::findCode(const std::string& routineName) const {
  for (const auto& e : codebase)
    if (e.second == routineName) return &e.first;
  return nullptr;
}

// Leaves the record in routines, whose declaration later prototypes may need. An unknown name
// changes nothing.
void HRFModule::eraseCode(const std::string& routineName) {
  for (auto it = codebase.begin(); it != codebase.end(); ++it) {
    if (it->second != routineName) continue;
    // The index goes first, since its key is computed from the bytes of the entry.
    codeIndex_.erase(entryKey(it->first));
    codebase.erase(it);
    return;
  }
}

// Moves the record and renames the entry, rebuilding the declaration from the packed parts. The
// index needs no update, because its keys contain no names. Bodies that call the routine by its
// old name are not rewritten.
void HRFModule::renameFunction(const std::string& newName, const std::string& oldName) {
  auto it = routines.find(oldName);
  if (it == routines.end())
    QV_THROW(GeneralAlgorithmError() << ErrMessage("Routine name (\"" + oldName +
                                                   "\") was not found in the export codebase."));
  if (newName == oldName) return;
  // Only the name's share of the size changes: 100 bytes with a name going from 8 to 3 characters
  // become 95.
  const uint64_t codeSize = it->second.codeSize + newName.size() - oldName.size();
  routines.erase(it);
  // An entry under the new name keeps its depth; a new one starts at depth 0.
  RoutineRecord& r = routines[newName];
  r.codeSize = codeSize;
  for (auto& e : codebase) {
    if (e.second != oldName) continue;
    e.second = newName;
    r.declaration = reconstructFunctionCode(e.first, newName, true);
    break;
  }
}

namespace {
// Shares one name among constants that agree in value, flag and NaN text; a null NaN text counts
// as an empty one. A new name is made only when nothing matches, because makeUniqueName may
// reserve what it returns.
template <class Pool, class Value>
std::string pool(HRFModule& m, Pool& p, const std::string& name, const Value& v, bool flag, const char* nanText) {
  const std::string nan = nanText ? nanText : "";
  if (const auto* e = p.find(v, flag, nan)) return e->name;
  const std::string unique = m.makeUniqueName(name);
  p.add(v, flag, nan, unique);
  return unique;
}
}  // namespace

std::string HRFModule::poolConstant(const std::string& n, const linalg::Vector& v, bool single, const char* nanText) {
  return pool(*this, vectorPool, n, v, single, nanText);
}
std::string HRFModule::poolConstant(const std::string& n, const linalg::Matrix& v, bool single, const char* nanText) {
  return pool(*this, matrixPool, n, v, single, nanText);
}
std::string HRFModule::poolConstant(const std::string& n, const linalg::FNDArray& v, bool single, const char* nanText) {
  return pool(*this, arrayPool, n, v, single, nanText);
}
// Integers have no NaN, so the index pools pass no text for it.
std::string HRFModule::poolConstant(const std::string& n, const linalg::IndexVector& v, bool indexFlag) {
  return pool(*this, indexVectorPool, n, v, indexFlag, nullptr);
}
std::string HRFModule::poolConstant(const std::string& n, const linalg::IndexMatrix& v, bool indexFlag) {
  return pool(*this, indexMatrixPool, n, v, indexFlag, nullptr);
}

// Writes text to the current file and returns the handle to continue with, which the caller must
// use from then on. The size is tested before writing and a text is never divided, so files can
// exceed the limit: with 700, a file of 650 takes a text of 300 and ends at 950, and the next text
// opens a new file.
unsigned long long flushToProject(const std::string& text, MultifileProject& project, unsigned long long handle,
                                  uint64_t limit, bool separateLarge) {
  if (separateLarge && !text.empty() && text.size() >= limit) {
    // A large text gets a file of its own, closed at once, while the current file stays open for
    // what follows.
    const unsigned long long own = project.open(std::string());
    project.get(own).write(text);
    project.close(own);
    return handle;
  }
  if (project.get(handle).size() >= limit) {
    project.close(handle);
    handle = project.open(std::string());
  }
  project.get(handle).write(text);
  return handle;
}

// The first free name wins: with module name m_, three requests for A give m_A, m_A1 and m_A2. The
// result is reserved at once.
std::string C99Module::makeUniqueName(const std::string& requested) {
  std::string candidate = name + requested;
  for (uint64_t k = 1; usedNames.count(candidate); ++k) candidate = name + requested + std::to_string(k);
  usedNames.insert(candidate);
  return candidate;
}

// Writes the named routines that still have an entry, in the given order. Their bodies are
// gathered in text first, because the declarations they need must come ahead of them and are known
// only after the search. Rows found are added to usedInternal, which is not cleared here, so a
// caller can gather them over several calls.
void C99Module::writeRoutines(const std::vector<std::string>& names, SequentialCodeStream& stream,
                              std::set<std::size_t>& usedInternal, bool singleFile) {
  std::map<std::string, uint64_t> pending;
  for (const auto& r : routines) pending[r.first] = r.second.depth;
  const auto& table = CCodeTemplates::internalRoutineTable();
  std::set<std::size_t> internalCandidates, fileRows;
  for (std::size_t i = 0; i < table.size(); ++i) internalCandidates.insert(i);
  const auto& snippets = CCodeTemplates::typedefSnippets();
  std::set<std::size_t> snippetCandidates, fileSnippets;
  for (std::size_t i = 0; i < snippets.size(); ++i) snippetCandidates.insert(i);

  std::vector<std::string> prototypes;
  std::string text;
  for (const std::string& root : names) {
    // From here on the root needs no prototype, since its definition precedes the later bodies. If
    // an earlier body mentioned it, the prototype has been noted already.
    pending.erase(root);
    const CodeEntry* entry = findCode(root);
    if (!entry) continue;
    // The body is copied out before eraseCode invalidates entry.
    const std::string body = reconstructFunctionCode(*entry, root, false);
    eraseCode(root);
    const RoutineRecord& record = routines[root];
    // A name leaves pending once it is found, so it is declared only once however many bodies use
    // it.
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->second >= record.depth && containsIdentifier(it->first, body)) {
        prototypes.push_back(it->first);
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = internalCandidates.begin(); it != internalCandidates.end();) {
      if (containsIdentifier(table[*it].name, body)) {
        fileRows.insert(*it);
        usedInternal.insert(*it);
        it = internalCandidates.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = snippetCandidates.begin(); it != snippetCandidates.end();) {
      bool hit = false;
      // The declaration is searched as well, because a type may occur only in the argument list.
      for (const auto& t : snippets[*it].triggers)
        hit = hit || containsIdentifier(t, record.declaration) || containsIdentifier(t, body);
      if (hit) {
        fileSnippets.insert(*it);
        it = snippetCandidates.erase(it);
      } else {
        ++it;
      }
    }
    text += "\n" + record.declaration + body;
  }
  // The order matters to the C compiler: types, then prototypes and internal declarations, then
  // the bodies that use them.
  for (std::size_t s : fileSnippets) stream.write(std::string(snippets[s].text));
  stream.write(std::string(CCodeTemplates::linkageGuardOpening));
  if (!prototypes.empty()) {
    stream.write(std::string("\n"));
    for (const auto& p : prototypes) stream.write(routines[p].declaration + ";\n\n");
  }
  const std::vector<std::size_t> redefined = writeInternalRoutines(stream, fileRows, true, singleFile);
  stream.write(text);
  // The macros may end only after the bodies, which call the internal routines by their plain
  // names.
  writeInternalUndefinitions(stream, redefined);
  stream.write(std::string(CCodeTemplates::linkageGuardClosing));
}

// Writes declarations or definitions of internal routines and returns the rows it renamed by
// macro, for writeInternalUndefinitions to end. With singleFile the routines become static and the
// result is empty.
std::vector<std::size_t> C99Module::writeInternalRoutines(SequentialCodeStream& stream,
                                                          const std::set<std::size_t>& rows, bool declarationsOnly,
                                                          bool singleFile) {
  std::vector<std::size_t> redefined;
  if (rows.empty()) return redefined;
  const auto& table = CCodeTemplates::internalRoutineTable();
  // Adds the helpers of the requested rows. The test looks at the requested rows and not at the
  // growing selection, so a helper of a helper has to list the outer routine in its own
  // pulledInBy.
  std::set<std::size_t> selected = rows;
  for (std::size_t i = 0; i < table.size(); ++i)
    for (std::size_t r : rows)
      if (std::find(table[i].pulledInBy.begin(), table[i].pulledInBy.end(), table[r].name) != table[i].pulledInBy.end())
        selected.insert(i);

  auto head = [&](std::size_t i) {
    const auto& row = table[i];
    if (singleFile) {
      std::string h = row.localHead;
      return "\nstatic " + h.substr(h.find_first_not_of(" \t\r\n"));
    }
    if (std::find(redefined.begin(), redefined.end(), i) == redefined.end()) redefined.push_back(i);
    // The macro gives the routine a module-specific link name while the text keeps the plain one:
    // for k4_test_, cblas_ddot is linked as k4_test_cblas_ddot.
    return "\n#define " + std::string(row.name) + " " + name + row.name + row.localHead;
  };
  std::string out =
      declarationsOnly ? CCodeTemplates::cblasDeclarationBlock : "\n/* internal BLAS and BLAS-like routines */\n\n";
  bool anyPrototype = false;
  for (std::size_t i : selected) anyPrototype = anyPrototype || table[i].cblasPrototype;
  if (anyPrototype) {
    out += CCodeTemplates::externalCblasGuard;
    if (declarationsOnly)
      for (std::size_t i : selected)
        if (table[i].cblasPrototype) out += table[i].cblasPrototype;
    out += CCodeTemplates::localCblasGuard;
    // Rows without a local head are written whole even among the declarations. Definitions for a
    // single file leave them out, or they would appear there twice.
    for (std::size_t i : selected)
      if (table[i].cblasPrototype && !table[i].localHead && (declarationsOnly || !singleFile)) out += table[i].body;
    for (std::size_t i : selected)
      if (table[i].cblasPrototype && table[i].localHead) out += head(i) + (declarationsOnly ? ";\n" : table[i].body);
    out += CCodeTemplates::cblasGuardEnd;
  }
  for (std::size_t i : selected)
    if (!table[i].cblasPrototype && !table[i].localHead && (!singleFile || declarationsOnly)) out += table[i].body;
  for (std::size_t i : selected)
    if (!table[i].cblasPrototype && table[i].localHead) out += head(i) + (declarationsOnly ? ";\n" : table[i].body);
  if (declarationsOnly) out += CCodeTemplates::cblasDeclarationBlockEnd;
  stream.write(out);
  return redefined;
}

// Repeats the guards used when the macros were made, so each #undef stands under the same
// condition as its #define.
void C99Module::writeInternalUndefinitions(SequentialCodeStream& stream, const std::vector<std::size_t>& redefined) {
  const auto& table = CCodeTemplates::internalRoutineTable();
  std::string out;
  bool anyPrototype = false;
  for (std::size_t i : redefined) anyPrototype = anyPrototype || table[i].cblasPrototype;
  if (anyPrototype) {
    out += CCodeTemplates::externalCblasGuard;
    out += std::string(CCodeTemplates::localCblasGuard) + "\n";
    for (std::size_t i : redefined)
      if (table[i].cblasPrototype && table[i].localHead) out += "#undef " + std::string(table[i].name) + "\n";
    out += CCodeTemplates::cblasGuardEnd;
  }
  for (std::size_t i : redefined)
    if (!table[i].cblasPrototype && table[i].localHead) out += "#undef " + std::string(table[i].name) + "\n";
  stream.write(out);
}

// Each constant is passed on separately, so a change of file falls between two definitions. The
// handle moves along from call to call, and the caller must continue with the returned one.
unsigned long long C99Module::writeConstantPools(MultifileProject& project, unsigned long long file, uint64_t limit) {
  for (const auto& e : vectorPool.entries())
    file = flushToProject("\n" + cDefinition("", e.name, e.value, e.flag, e.nanText.c_str()), project, file, limit);
  for (const auto& e : matrixPool.entries())
    file = flushToProject("\n" + cDefinition("", e.name, e.value, e.flag, e.nanText.c_str()), project, file, limit);
  for (const auto& e : arrayPool.entries())
    file = flushToProject("\n" + cDefinition("", e.name, e.value, e.flag, e.nanText.c_str()), project, file, limit);
  // Index constants are defined from name and value alone; their pool flag only keeps entries
  // apart.
  for (const auto& e : indexVectorPool.entries())
    file = flushToProject("\n" + cDefinition("", e.name, e.value), project, file, limit);
  for (const auto& e : indexMatrixPool.entries())
    file = flushToProject("\n" + cDefinition("", e.name, e.value), project, file, limit);
  return file;
}

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv
