/*
 * Three hand-written state machines read bracketed option texts one character at a time. Each
 * first reduces the character to a class, then picks the next state from the current state and
 * that class. Element text gathers in a buffer and goes to the converter when the character that
 * ends it arrives, so converters run during the scan and may have appended elements before a later
 * structural failure. The code relies on the failure callback raising, since the states are not
 * repaired after it.
 */
#include "toolbox/options/VectorSyntax.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

namespace qv {
namespace toolbox {
namespace options {
namespace details {

namespace {

// Other is everything that may form an element, including quotes, signs, points and the bytes of
// non-ASCII characters.
enum class Char { Open, Close, Comma, White, Other };

// The white space is a fixed set, so the result does not depend on the locale, and negative char
// values simply fall to Other.
Char classify(char c) {
  switch (c) {
    case '[':
      return Char::Open;
    case ']':
      return Char::Close;
    case ',':
      return Char::Comma;
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
      return Char::White;
    default:
      return Char::Other;
  }
}

// Shared by the vector and list scanners; the sparse scanner words its failures differently.
const char* const kInvalidStructure = "The option vector given has invalid structure.";

// Converts an element of the vector and list syntax, reporting a failure.
void convertOrFail(const std::string& element, const ElementConverter& convert, const ParseFailure& fail) {
  if (!convert(element))
    fail((qv::toolbox::text::classicFormat("The option vector given contains invalid element: %1%") % element).str());
}

}  // namespace

// For "[1, 2]" the comma converts "1" and returns to Open, the space is skipped there, and the
// closing bracket converts "2" and moves to Closed.
void scanVector(const std::string& text, const ElementConverter& convert, const ParseFailure& fail) {
  enum State { Start, Open, InElement, AfterElement, Closed } state = Start;
  bool anyElement = false;
  std::string element;
  for (const char c : text) {
    const Char k = classify(c);
    switch (state) {
      case Start:
        if (k == Char::Open)
          state = Open;
        else if (k != Char::White)
          fail(kInvalidStructure);
        break;
      case Open:
        if (k == Char::Other) {
          element.assign(1, c);
          // A closing bracket is accepted in Open only before the first element: "[]" is an empty
          // vector, but "[1,]" fails because Open was entered again after a comma.
          state = InElement;
        } else if (k == Char::Close && !anyElement) {
          state = Closed;
        } else if (k != Char::White) {
          fail(kInvalidStructure);
        }
        break;
      case InElement:
        if (k == Char::Other) {
          element += c;
          break;
        }
        if (k == Char::Open) fail(kInvalidStructure);
        // The character that ends the element also decides the next state below, so the conversion
        // has to come before the switch to it.
        convertOrFail(element, convert, fail);
        anyElement = true;
        state = k == Char::Close ? Closed : k == Char::Comma ? Open : AfterElement;
        break;
      // White space has ended the element, so only a comma or the closing bracket may follow: "[1
      // 2]" fails at the 2.
      case AfterElement:
        if (k == Char::Close)
          state = Closed;
        else if (k == Char::Comma)
          state = Open;
        else if (k != Char::White)
          fail(kInvalidStructure);
        break;
      case Closed:
        if (k != Char::White) fail(kInvalidStructure);
        break;
    }
  }
  // Catches texts that stop early, such as "[1", and empty or blank ones, which never leave Start.
  if (state != Closed) fail(kInvalidStructure);
}

// Two levels of the same machine: Outer and AfterInner stand between inner lists, Inner and
// AfterElement between the elements of one.
void scanVectorsList(const std::string& text, const std::function<void()>& newInner, const ElementConverter& convert,
                     const ParseFailure& fail) {
  enum State { Start, Outer, Inner, InElement, AfterElement, AfterInner, Done } state = Start;
  bool anyInner = false;
  // Set again for each inner list, so "[[1],[]]" is accepted while "[[1,]]" fails.
  bool innerEmpty = true;
  std::string element;
  for (const char c : text) {
    const Char k = classify(c);
    switch (state) {
      case Start:
        if (k == Char::Open)
          state = Outer;
        else if (k == Char::Close)
          state = Done;
        else if (k != Char::White)
          fail(kInvalidStructure);
        break;
      case Outer:
        if (k == Char::Open) {
          // Called before any element of the list is converted, so the converter has an inner list
          // to append to, and an empty one is still counted.
          newInner();
          anyInner = true;
          innerEmpty = true;
          state = Inner;
        } else if (k == Char::Close && !anyInner) {
          state = Done;
        } else if (k != Char::White) {
          fail(kInvalidStructure);
        }
        break;
      case Inner:
        if (k == Char::Other) {
          element.assign(1, c);
          state = InElement;
        } else if (k == Char::Close && innerEmpty) {
          state = AfterInner;
        } else if (k != Char::White) {
          fail(kInvalidStructure);
        }
        break;
      case InElement:
        if (k == Char::Other) {
          element += c;
          break;
        }
        if (k == Char::Open) fail(kInvalidStructure);
        convertOrFail(element, convert, fail);
        innerEmpty = false;
        // A closing bracket ends the inner list only; the outer one still needs its own, which
        // AfterInner waits for.
        state = k == Char::Close ? AfterInner : k == Char::Comma ? Inner : AfterElement;
        break;
      case AfterElement:
        if (k == Char::Close)
          state = AfterInner;
        else if (k == Char::Comma)
          state = Inner;
        else if (k != Char::White)
          fail(kInvalidStructure);
        break;
      case AfterInner:
        if (k == Char::Close)
          state = Done;
        else if (k == Char::Comma)
          state = Outer;
        else if (k != Char::White)
          fail(kInvalidStructure);
        break;
      case Done:
        if (k != Char::White) fail(kInvalidStructure);
        break;
    }
  }
  // Start is a valid end because a blank text stands for an empty list; a text that stops inside a
  // list, such as "[[1]", fails.
  if (state != Start && state != Done) fail("The option vector of vectors given has invalid structure.");
}

// Empty places between commas count as elements here, unlike in the other scanners: "[1,,2]"
// converts "1", "" and "2", and "[,]" converts two empty texts.
bool scanSparse(const std::string& text, const std::function<void()>& beginList, const ElementConverter& convertElement,
                const ElementConverter& convertScalar, const ParseFailure& fail) {
  enum State { Start, InScalar, AfterScalar, Open, InElement, AfterElement, Closed } state = Start;
  const char* const structure = "The option vector has an invalid structure.";
  bool anyElement = false;
  std::string element;
  const auto convertDuringScan = [&](const ElementConverter& convert, const std::string& e) {
    if (!convert(e)) fail("The option vector contains an invalid element:: \"" + e + "\"");
  };
  for (const char c : text) {
    const Char k = classify(c);
    switch (state) {
      case Start:
        if (k == Char::Open) {
          // Runs once, before any element and also for "[]", so the caller learns that the text is
          // a list even when no element follows.
          beginList();
          state = Open;
        } else if (k == Char::Other) {
          element.assign(1, c);
          state = InScalar;
        } else if (k != Char::White) {
          fail(structure);
        }
        break;
      case InScalar:
        if (k == Char::Other) {
          element += c;
        } else if (k == Char::White) {
          // White space completes the scalar, so it is converted now; the end of the text then has
          // nothing left to do for AfterScalar.
          convertDuringScan(convertScalar, element);
          state = AfterScalar;
        } else {
          fail(structure);
        }
        break;
      case AfterScalar:
        // A second word is refused: "5 6" fails at the 6, after "5" has been converted.
        if (k != Char::White) fail(structure);
        break;
      case Open:
        if (k == Char::Other) {
          element.assign(1, c);
          state = InElement;
        } else if (k == Char::Close) {
          // After a comma the closing bracket ends one more, empty element: "[1,]" gives "1" and
          // "". Without an earlier element "[]" gives none.
          if (anyElement) convertDuringScan(convertElement, std::string());
          state = Closed;
        } else if (k == Char::Comma) {
          // A comma met in Open has no text before it, so it stands for an empty element; the
          // state stays Open for the next one.
          convertDuringScan(convertElement, std::string());
          anyElement = true;
        } else if (k != Char::White) {
          fail(structure);
        }
        break;
      case InElement:
        if (k == Char::Other) {
          element += c;
          break;
        }
        if (k == Char::Open) fail(structure);
        convertDuringScan(convertElement, element);
        anyElement = true;
        state = k == Char::Close ? Closed : k == Char::Comma ? Open : AfterElement;
        break;
      case AfterElement:
        if (k == Char::Close)
          state = Closed;
        else if (k == Char::Comma)
          state = Open;
        else if (k != Char::White)
          fail(structure);
        break;
      case Closed:
        if (k != Char::White) fail(structure);
        break;
    }
  }
  const auto convertAtEnd = [&](const std::string& e) {
    if (!convertScalar(e))
      fail((qv::toolbox::text::classicFormat("The option vector contains an invalid element: %1%") % e).str());
  };
  switch (state) {
    case Start:
      // A blank text is handed over as an empty scalar, and the converter decides whether that is
      // allowed.
      convertAtEnd(std::string());
      return false;
    case InScalar:
      // A scalar that runs to the last character has not met an ending character, so it is still
      // unconverted.
      convertAtEnd(element);
      return false;
    case AfterScalar:
      return false;
    case Closed:
      return true;
    // Open, InElement and AfterElement: the list was begun but not closed. The return only
    // completes the function, as fail raises.
    default:
      fail("The option vector given has an invalid structure: a closing bracket is missing.");
      return true;
  }
}

}  // namespace details
}  // namespace options
}  // namespace toolbox
}  // namespace qv
