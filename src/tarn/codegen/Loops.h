#pragma once
// Counted loops of generated code over a fixed range. A loop descriptor decides once,
// when it is built, whether the loop is written as a real for statement or unwound into
// one body per iteration with literal indices; the generator that writes the body runs
// the same pattern either way:
//
//   CSIncrementalLoop loop("i", 0, n, 1, LoopUnwind::Auto);
//   auto scope = openLoop(out, loop, "");
//   while (loop.nextUnwoundIteration()) out << loop.indent << "y[" << loop.indexExpression() << "] = 0;\n";
//   scope.reset();  // writes the closing brace of a real loop

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

namespace qv {
namespace k4core {
namespace model {

namespace details {

// The loop rules shared by the C# and the C loop descriptors. declares: whether the
// header declares the variable ("for(int i = ..." in C#, "for(i = ..." in C).
class IncrementalLoopBase {
 public:
  std::string variable;  // empty when unwound
  int64_t begin = 0;
  int64_t end = 0;
  int64_t step = 1;
  std::string increment;
  std::string offset;
  int64_t position = 0;
  std::string indent;

  // True when the loop is to be unwound; mode -1 automatic, 0 only single passes, 1 always.
  static bool selectUnwindMode(int64_t begin, int64_t end, int64_t step, int mode, int64_t limit);

  std::string openLoop(const char* indentation);
  std::string closeLoop();
  std::string indexExpression() const;
  bool nextUnwoundIteration();
  bool unwound() const { return variable.empty(); }

 protected:
  IncrementalLoopBase(const std::string& name, int64_t begin, int64_t end, int64_t step, int mode, int64_t limit,
                      bool declares);

 private:
  int64_t startPosition() const { return unwound() ? begin - step : end - 2 * step; }
  bool declares_;
};

}  // namespace details

namespace codegen {

enum class LoopUnwind : int { Auto = -1, None = 0, Full = 1 };

// The trip-count limit of automatically unwound loops: 4.
int64_t loopUnwindLimit();

// A counted loop of generated C# code.
class CSIncrementalLoop : public model::details::IncrementalLoopBase {
 public:
  // Throws WrongArgumentException "Invalid loop unwind mode given!" for another mode.
  CSIncrementalLoop(const std::string& variable, int64_t begin, int64_t end, int64_t step, LoopUnwind mode);
  static bool selectUnwindMode(int64_t begin, int64_t end, int64_t step, LoopUnwind mode);
};

namespace details {

struct LoopCodeGeneratorWrapperDestructor {
  virtual ~LoopCodeGeneratorWrapperDestructor() = default;
};

// Writes the loop's header when created and its closing text when destroyed. Neither the
// loop nor the stream is owned; both must outlive the wrapper.
template <class Loop>
class LoopCodeGeneratorWrapper : public LoopCodeGeneratorWrapperDestructor {
 public:
  LoopCodeGeneratorWrapper(std::ostream& out, Loop& loop, const char* indentation) : out_(out), loop_(loop) {
    out_ << loop_.openLoop(indentation);
  }
  LoopCodeGeneratorWrapper(std::ostream& out, Loop& loop, const std::string& indentation)
      : LoopCodeGeneratorWrapper(out, loop, indentation.c_str()) {}
  LoopCodeGeneratorWrapper(std::ostream& out, Loop& loop, const Loop& enclosing)
      : LoopCodeGeneratorWrapper(out, loop, enclosing.indent.c_str()) {}
  ~LoopCodeGeneratorWrapper() override { out_ << loop_.closeLoop(); }

  LoopCodeGeneratorWrapper(const LoopCodeGeneratorWrapper&) = delete;
  LoopCodeGeneratorWrapper& operator=(const LoopCodeGeneratorWrapper&) = delete;

 private:
  std::ostream& out_;
  Loop& loop_;
};

}  // namespace details

// Opens a loop: the wrapper on the heap, closed when the pointer is reset or destroyed.
template <class Loop, class Indentation>
std::unique_ptr<details::LoopCodeGeneratorWrapperDestructor> openLoop(std::ostream& out, Loop& loop,
                                                                      const Indentation& indentation) {
  return std::make_unique<details::LoopCodeGeneratorWrapper<Loop>>(out, loop, indentation);
}

}  // namespace codegen

namespace CCodeTemplates {

// Unwind mode of a C loop: -1 automatic, 0 only single passes, 1 always.
struct LoopUnwindMode {
  int mode = -1;
};

// The trip-count limit of automatically unwound C loops: 4.
int64_t loopUnwindLimit();

// A counted loop of generated C code; the caller declares the variable.
class IncrementalLoop : public model::details::IncrementalLoopBase {
 public:
  IncrementalLoop(const std::string& variable, int64_t begin, int64_t end, int64_t step, const LoopUnwindMode& mode);
};

namespace details {
using codegen::details::LoopCodeGeneratorWrapper;
using codegen::details::LoopCodeGeneratorWrapperDestructor;
}  // namespace details

}  // namespace CCodeTemplates

}  // namespace model
}  // namespace k4core
}  // namespace qv
