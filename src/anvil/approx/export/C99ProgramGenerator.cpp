/*
 * Builds the text of a command-line C program that reads points as CSV, runs the model on them and
 * prints the results as CSV. generate_c99_program collects the text in one stream: the field
 * scanner first, then main with its option parsing, usage text, field conversion, model call and
 * printing. Label maps shape the conversion and the printing, and also set the size of the field
 * buffer and the quoting of output columns. The finished text goes to writeAroundModelCode
 * together with the model and the name under which main calls it.
 */
#include "anvil/approx/export/ExportGenerators.h"

#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/Literals.h"
#include "tarn/codegen/MultifileProject.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

namespace qv {
namespace k4core {
namespace qx {

namespace {

bool hexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool octalDigit(char c) { return c >= '0' && c <= '7'; }

// The length of the escape sequence that starts with the backslash at i.
std::size_t escapeLength(const std::string& body, std::size_t i) {
  // A lone backslash at the end counts as one character, so the caller still moves forward and its
  // loop ends.
  if (i + 1 >= body.size()) return 1;
  const char c = body[i + 1];
  std::size_t digits = 0, most = 0;
  if (c == 'x') most = 2;
  if (c == 'u') most = 4;
  if (c == 'U') most = 8;
  if (most) {
    while (digits < most && i + 2 + digits < body.size() && hexDigit(body[i + 2 + digits])) ++digits;
    return 2 + digits;
  }
  // Octal digits follow the backslash directly, hence i + 1 here. C takes at most three of them,
  // so in \0123 the sequence is four characters long and the 3 is ordinary text.
  if (octalDigit(c)) {
    while (digits < 3 && i + 1 + digits < body.size() && octalDigit(body[i + 1 + digits])) ++digits;
    return 1 + digits;
  }
  // Taking a doubled backslash as one unit matters, since its second half would otherwise look
  // like the start of a new escape.
  return 2;
}

}  // namespace

// Writes the body of a quoted C literal as a run of printf calls without cutting an escape
// sequence in two. A piece ends after a \n escape with at least lineBreakAfter characters before
// it, or where the piece has reached pieceLength. Lengths count the escaped source text, not the
// printed text. The pieces are arguments of %s, so a percent sign in them is printed as it is.
void writePrintfChunks(std::ostream& s, const std::string& literal, const std::string& indentation,
                       std::size_t lineBreakAfter, std::size_t pieceLength) {
  const std::size_t open = literal.find('"'), close = literal.rfind('"');
  if (open == std::string::npos || close <= open) return;
  const std::string body = literal.substr(open + 1, close - open - 1);
  std::size_t start = 0, i = 0;
  auto flush = [&](std::size_t end) {
    s << indentation << "printf(\"%s\", \"" << body.substr(start, end - start) << "\");\n";
    start = end;
  };
  while (i < body.size()) {
    // At the top of the loop i stands on an ordinary character or at the start of an escape, so a
    // cut is allowed here. A piece can exceed pieceLength by the tail of its last escape: with
    // 256, a \n that begins at offset 255 gives a piece of 257.
    if (i - start >= pieceLength) flush(i);
    if (body[i] == '\\') {
      const std::size_t len = escapeLength(body, i);
      // At a lone final backslash the index falls back to i itself, which avoids a read past the
      // end and cannot match 'n'.
      const bool lineEnd = body[i + 1 < body.size() ? i + 1 : i] == 'n' && len == 2;
      i += len;
      // i is already past the escape, so i - 2 is where it began. With a limit of 64 a \n after 63
      // characters stays inside the piece and one after 64 ends it.
      if (lineEnd && i - 2 - start >= lineBreakAfter) flush(i);
    } else {
      ++i;
    }
  }
  if (start < body.size()) flush(body.size());
}

namespace ExportedFormatGenerators {

namespace {

// Scanner text copied unchanged into the program; it reads one field a character at a time, driven
// by mode. Spaces after unquoted text are stored beyond pcrnt, through ptail, and are taken over
// only if more text follows, so 'a b  ' yields 'a b'. Inside quotes commas and spaces are kept, a
// doubled quote gives one quote, and a line break is an error. End of file counts as a line break
// unless the first field has not begun. With one field per line, an empty line is a successful
// empty field, not CSV_SCAN_EMPTY_LINE.
const char* const kScanner =
    R"(enum { CSV_FLD_HEAD, CSV_FLD_BODY, CSV_FLD_QBODY, CSV_FLD_QUOTE, CSV_FLD_TAIL, CSV_FLD_QTAIL };
enum { CSV_SCAN_ERROR = 0, CSV_SCAN_SUCCEEDED, CSV_SCAN_EMPTY_LINE, CSV_SCAN_EOF };

static void reportCsvErrorPrefix(const int lineIndex, const int fieldIndex, const int numberOfFields) {
  if (lineIndex >= 0) {
    fprintf(stderr, "Line #%d, ", lineIndex);
  }

  fprintf(stderr, "Field #%d/%d. ", (fieldIndex + 1), numberOfFields);
}

static void reportCsvOutOfBuffer(const int bytesRead, const int bufferLength) {
  fprintf(stderr, "Running out of buffer: the length of the currently read field data (%d bytes) is greater than the length of any known data label. The internal buffer size is %d bytes.", bytesRead, bufferLength);
}

static int scanCsvField(FILE* inputFile, char* buffer, size_t length, int lineIndex, int fieldIndex, int numberOfFields) {
  /* Read single CSV field from the input stream. */
  int lastChar; /* the last char scanned */
  char* pcrnt = buffer; /* current write pointer */
  char* plast = buffer + length - 1u; /* leave space for terminating null */
  char* ptail; /* current space write pointer */
  int mode = CSV_FLD_HEAD;

  ptail = buffer;
  while (pcrnt < plast) {
    lastChar = fgetc(inputFile);
    if (EOF == lastChar) {
      if (!feof(inputFile)) {
        reportCsvErrorPrefix(lineIndex, fieldIndex, numberOfFields);
        fprintf(stderr, "An error occurred while reading data stream.\n");
        return CSV_SCAN_ERROR;
      }
      if (0 == fieldIndex && CSV_FLD_HEAD == mode) {
        return CSV_SCAN_EOF;
      }
      lastChar = '\n';
    }
    if ('\n' == lastChar) {
      if ((fieldIndex + 1) >= numberOfFields) {
        if (CSV_FLD_QBODY == mode) {
          reportCsvErrorPrefix(lineIndex, fieldIndex, numberOfFields);
          fprintf(stderr, "Malformed comma-separated data: missing trailing double quote.");
          return CSV_SCAN_ERROR;
        }
        *pcrnt = 0;
        return CSV_SCAN_SUCCEEDED;
      }
      if (0 == fieldIndex && CSV_FLD_HEAD == mode) {
        *pcrnt = 0;
        return CSV_SCAN_EMPTY_LINE;
      }
      reportCsvErrorPrefix(lineIndex, fieldIndex, numberOfFields);
      fprintf(stderr, "Each line of data must contain %d comma-separated fields, only %d field(s) detected.", numberOfFields, (fieldIndex + 1));
      return CSV_SCAN_ERROR;
    }
    if (isspace(lastChar)) {
      switch (mode) {
      case CSV_FLD_BODY:
        ptail = pcrnt;
        *ptail++ = (char)lastChar;
        mode = CSV_FLD_TAIL;
        break;
      case CSV_FLD_QBODY:
        *pcrnt++ = (char)lastChar;
        break;
      case CSV_FLD_QUOTE:
        mode = CSV_FLD_QTAIL;
        break;
      case CSV_FLD_TAIL:
        if (ptail < plast) {
          *ptail++ = (char)lastChar;
        }
        break;
      default:
        break;
      }
    } else if ('"' == lastChar) {
      switch (mode) {
      case CSV_FLD_HEAD:
        mode = CSV_FLD_QBODY;
        break;
      case CSV_FLD_BODY:
        *pcrnt++ = (char)lastChar;
        break;
      case CSV_FLD_QBODY:
        mode = CSV_FLD_QUOTE;
        break;
      case CSV_FLD_QUOTE:
        *pcrnt++ = (char)lastChar;
        mode = CSV_FLD_QBODY;
        break;
      case CSV_FLD_TAIL:
        if (ptail >= plast) {
          reportCsvErrorPrefix(lineIndex, fieldIndex, numberOfFields);
          reportCsvOutOfBuffer((int)(ptail - buffer), (int)(length - 1u));
          return CSV_SCAN_ERROR;
        }
        mode = CSV_FLD_BODY;
        pcrnt = ptail;
        *pcrnt++ = (char)lastChar;
        break;
      default:
        reportCsvErrorPrefix(lineIndex, fieldIndex, numberOfFields);
        fprintf(stderr, "Malformed comma-separated data: a double quote encountered past the end of the quoted field.");
        return CSV_SCAN_ERROR;
      }
    } else if (',' == lastChar && CSV_FLD_QBODY != mode) {
      if ((fieldIndex + 1) < numberOfFields) {
        *pcrnt = 0;
        return CSV_SCAN_SUCCEEDED;
      }
      reportCsvErrorPrefix(lineIndex, fieldIndex, numberOfFields);
      fprintf(stderr, "Each line of data must contain %d comma-separated fields, at least %d fields encountered.", numberOfFields, (fieldIndex + 2));
      return CSV_SCAN_ERROR;
    } else {
      switch (mode) {
      case CSV_FLD_HEAD:
        mode = CSV_FLD_BODY;
        *pcrnt++ = (char)lastChar;
        break;
      case CSV_FLD_BODY:
      case CSV_FLD_QBODY:
        *pcrnt++ = (char)lastChar;
        break;
      case CSV_FLD_TAIL:
        if (ptail >= plast) {
          reportCsvErrorPrefix(lineIndex, fieldIndex, numberOfFields);
          reportCsvOutOfBuffer((int)(ptail - buffer), (int)(length - 1u));
          return CSV_SCAN_ERROR;
        }
        mode = CSV_FLD_BODY;
        pcrnt = ptail;
        *pcrnt++ = (char)lastChar;
        break;
      default:
        reportCsvErrorPrefix(lineIndex, fieldIndex, numberOfFields);
        fprintf(stderr, "Malformed comma-separated data: double quotes inside quoted fields must be escaped as \"\", only spaces after the trailing quotation mark in the quoted field are allowed.");
        return CSV_SCAN_ERROR;
      }
    }
  }

  reportCsvErrorPrefix(lineIndex, fieldIndex, numberOfFields);
  reportCsvOutOfBuffer((int)(pcrnt - buffer), (int)(length - 1u));
  return CSV_SCAN_ERROR;
}

)";

// Returns the printf statement for the usage text. Every entry becomes a C literal of its own, and
// the compiler joins these neighbours into one format string.
std::string usageLines(bool ae) {
  std::vector<const char*> lines = {"%s",
                                    "Usage:",
                                    "  Print this message",
                                    "    %s",
                                    "  Calculate the model output for the input given by csv-file",
                                    "    %s csv-file",
                                    "  Calculate the model output for the input given by stdin",
                                    "    %s -"};
  if (ae) {
    lines.insert(
        lines.end(),
        {"  Calculate the model output and accuracy evaluation estimate for the input given by csv-file",
         "    %s -e csv-file",
         "  Calculate the model output and accuracy evaluation estimate for the input given by stdin", "    %s -e -"});
  }
  lines.insert(
      lines.end(),
      {"  Calculate the model output and partical derivatives for the input given by csv-file", "    %s -d csv-file",
       "  Calculate the model output and partical derivatives for the input given by stdin", "    %s -d -",
       "Note csv input must be comma-separated and use decimal point for float values.",
       "The result will be written into stdout, where one line is corresponding calculated point",
       "For each point consistently stand out:", "  components of a vector of the function value,",
       "  components of a partial derivative (if they are requested) for the first output component in the "
       "input component order,",
       "  ...",
       "  components of a partial derivative (if they are requested) for the last output component in the "
       "input component order"});
  if (ae) {
    lines.insert(lines.end(), {"  errors (if they are requested) are in the same order as well as output",
                               "  components of a partial derivative (if they are requested) for the first output "
                               "error in the input component order,",
                               "  ...",
                               "  components of a partial derivative (if they are requested) for the last output error "
                               "in the input component order"});
  }
  lines.push_back("");
  model::codegen::CodeStream s;
  int arguments = 0;
  s << "    printf(";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string l = lines[i];
    s << (i ? "      " : "") << toCStringLiteral(l + "\n", "") << "\n";
    // Counts the arguments from the text itself. Without ae there are six %s, so MODEL_DESCRIPTION
    // is followed by five argv[0]; with ae there are eight and seven.
    for (std::size_t at = 0; (at = l.find("%s", at)) != std::string::npos; at += 2) ++arguments;
  }
  s << "      , MODEL_DESCRIPTION";
  for (int i = 1; i < arguments; ++i) s << ", argv[0]";
  s << ");\n";
  return s.str();
}

// Printable ASCII but space, double quote and comma: a label of only these needs no quotes
// in a CSV field.
bool plainCsvCharacter(char c) { return c > ' ' && c <= '~' && c != '"' && c != ','; }

// The field buffer: room for the longest label (with its quotes), at least 349 bytes, in
// whole multiples of 256.
unsigned fieldBufferLength(const CategoricalLabels& labels) {
  std::size_t in = 0, out = 0;
  bool anyIn = false, anyOut = false;
  for (std::size_t i = 0; i < labels.inputCount(); ++i)
    for (const auto& entry : labels.inputLabels(i)) in = std::max(in, entry.second.size()), anyIn = true;
  for (std::size_t j = 0; j < labels.outputCount(); ++j)
    for (const auto& entry : labels.outputLabels(j)) out = std::max(out, entry.second.size()), anyOut = true;
  // The scanner gives up once length - 1 characters are stored, before it has seen the delimiter,
  // so a field may hold at most length - 2; the added 3 and 4 leave that room. Rounding up turns
  // 349 into 512, the size without labels, and a longest input label of 600 characters gives 603
  // and so 768.
  const std::size_t longest = std::max({std::size_t{349}, anyIn ? in + 3 : 1, anyOut ? out + 4 : 1});
  return static_cast<unsigned>((longest + 255) / 256 * 256);
}

// Emits the step that follows strtod: trailing white space is passed over, so '1.5 ' counts as a
// number while '1.z' leaves stopscan on the z for the caller's check. The test against label
// matters when strtod converts nothing, as for a quoted field of spaces: skipping them would move
// stopscan to the end and hide the failure.
std::string trailingSpaceSkip(const std::string& indent) {
  return indent + "if (stopscan > label) { /* skip trailing spaces or detect invalid string like \"1.z\" */\n" +
         indent + "  while (*stopscan && isspace(*stopscan)) {\n" + indent + "    ++ stopscan;\n" + indent + "  }\n" +
         indent + "}\n";
}

// The branch of the field conversion for input k when it has labels: a text label gives
// its code, a number that is a numeric label's number gives that label's code, any other
// number stays as it is and any other text takes the unknown-label code.
std::string labelledInputConversion(const CategoricalLabels& labels, uint64_t k) {
  const LabelMap& map = labels.inputLabels(k);
  if (map.empty()) return std::string();
  const std::string x = "x[" + std::to_string(k) + "]";
  const std::string unknown = model::CCodeTemplates::formatDouble(labels.unknownInputValue(k));
  model::codegen::CodeStream s;
  s << " else if (" << k << " == inputIndex) {\n          ";
  const std::vector<std::pair<double, double>> numeric = numericLabels(map);
  for (const auto& entry : map) {
    double value;
    // Labels that read as numbers are not compared as text; they are matched by value further
    // down, so a field 1.0 also finds the label 1.
    if (labelNumber(entry.second, value)) continue;
    s << "if (!strcmp(label, " << toCStringLiteral(entry.second, "") << ")) {\n"
      << "            " << x << " = " << model::CCodeTemplates::formatDouble(entry.first) << ";\n          } else ";
  }
  s << "{\n";
  // strtod must use up the whole field. If it does not, x takes the unknown-label code, and the
  // else branches below keep that code from being compared with the label numbers.
  if (!numeric.empty()) {
    s << "            char* stopscan = label;\n            " << x << " = strtod(label, &stopscan);\n"
      << trailingSpaceSkip("            ") << "            if (stopscan == label || *stopscan) {\n"
      << "              " << x << " = " << unknown << "; // Unknown label\n            } ";
    for (const auto& v : numeric) {
      // A number equal to its own code needs no assignment. The tests form one else-if chain, so a
      // replaced value is not tested again: with 5 coded as 1 and 1 coded as 0, a field 5 ends as
      // 1, not 0.
      if (v.first == v.second) continue;
      s << "else if (" << x << " == " << model::CCodeTemplates::formatDouble(v.first) << ") {\n"
        << "              " << x << " = " << model::CCodeTemplates::formatDouble(v.second) << ";\n            } ";
    }
    s << "\n";
  } else {
    s << "            " << x << " = " << unknown << "; // Unknown label\n";
  }
  s << "          }\n        }";
  return s.str();
}

// Doubles inner quotes and adds outer ones, so a"b becomes "a""b", which scanCsvField reads back
// as the same text.
std::string quoteCsvField(const std::string& label, bool quote) {
  if (!quote) return label;
  std::string q = "\"";
  for (char c : label) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

// Prints output j (after a comma unless it is the first): its label when the value is one
// of its codes (compared exactly, so NaN or a value between codes is no code), else the
// number, or for a labelled output an empty field.
std::string outputValuePrint(const CategoricalLabels& labels, const std::vector<bool>& quoted, uint64_t m,
                             const std::string& indent, const std::string& value, uint64_t j) {
  const std::string separator = j ? "," : "";
  const LabelMap& map = labels.outputLabels(j);
  if (map.empty()) return indent + "printf(\"" + separator + "%.15g\", " + value + "); \n";
  model::codegen::CodeStream s;
  s << indent;
  for (const auto& entry : map) {
    double number;
    s << "if (" << value << " == " << model::CCodeTemplates::formatDouble(entry.first) << ") {\n" << indent;
    // A numeric label is printed through its number, so the column's quoting does not apply to it.
    // A text label is an argument of %s, so a percent sign in it is printed as it is.
    if (labelNumber(entry.second, number))
      s << "  printf(\"" << separator << "%.15g\", " << model::CCodeTemplates::formatDouble(number) << "); \n";
    else
      s << "  printf(\"" << separator << "%s\", " << toCStringLiteral(quoteCsvField(entry.second, quoted[j]), "")
        << ");\n";
    s << indent << "} else ";
  }
  // A value that matches no code prints as a quoted empty field in a quoted column and as one
  // space in an unquoted one. With a single output the quotes are used in both cases, so that the
  // field is visible on its line.
  s << "{\n"
    << indent << "  printf(\"" << separator << (quoted[j] || m == 1 ? "\\\"\\\"" : " ") << "\");\n"
    << indent << "}\n";
  return s.str();
}

}  // namespace

// Assembles the program in the order in which C needs it. A variable's declaration and its uses
// must stand under matching conditions, as exportAE does for estimateAE and optionsAE, or the
// generated text does not compile.
void generate_c99_program(const ExportedModelView& model, const std::string& name, const std::string& description,
                          const std::string& modelInformation, model::MultifileProject& project, uint64_t sizeLimit,
                          bool exportAE, ExportWarningCallback warning, const CategoricalLabels& labels) {
  const std::string N = validateAndFixFunctionName(name, warning, "C99 program", false);
  const std::string inner = "_" + N;
  // S is the room for one call with derivatives: m values followed by m times n derivatives. For n
  // = 2 and m = 3 it is 9, with values in y[0] to y[2] and derivatives from y[3] on.
  const uint64_t n = model.sizeX, m = model.sizeF, S = (n + 1) * m;
  const unsigned L = fieldBufferLength(labels);
  bool anyNumericInput = false;
  for (uint64_t k = 0; k < n; ++k) anyNumericInput = anyNumericInput || labels.inputLabels(k).empty();
  // One character outside plainCsvCharacter in a label quotes the whole column, so its text labels
  // are written in one style.
  std::vector<bool> quoted(m, false);
  for (uint64_t j = 0; j < m; ++j)
    for (const auto& entry : labels.outputLabels(j))
      for (char c : entry.second)
        if (!plainCsvCharacter(c)) quoted[j] = true;
  const bool simpleTail = !labels.hasNonNumericalOutputs() || m <= 1;
  model::codegen::CodeStream s;
  s << "\n" << kScanner;
  s << "int main(int argc, char* argv[]) {\n  static const char MODEL_DESCRIPTION[] = \n"
    << toCStringLiteral(description, "    ") << ";\n"
    << "  int errorArgs = 0;\n";
  if (exportAE) s << "  int estimateAE = 0;\n";
  // The loop stops before the last argument, which is taken as the file name whatever it says. An
  // unknown option before it, like a call without arguments, leads to the usage text and exit code
  // 0.
  s << "  int estimateGrad = 0;\n  int argi;\n\n"
    << "  for (argi = 1; argi < argc - 1; ++ argi) {\n";
  if (exportAE) s << "    if (strcmp(argv[argi], \"-e\") == 0) {\n      estimateAE = 1;\n      continue;\n    }\n";
  s << "    if (strcmp(argv[argi], \"-d\") == 0) {\n      estimateGrad = 1;\n      continue;\n    }\n"
    << "    errorArgs = 1;\n  }\n\n"
    << "  if (argc == 1 || errorArgs) {\n"
    << usageLines(exportAE);
  writePrintfChunks(s, toCStringLiteral("Model info: " + modelInformation, ""), "      ", 64, 256);
  // currentLineIndex doubles as the mode: -1 means stdin, where messages carry no line number, and
  // 0 or more means a file.
  s << "    return 0;\n  } else {\n"
    << "    const char* fileName = argv[argc - 1];\n    int errorCode = 0;\n    int currentLineIndex = -1;\n"
    << "    FILE* inputFile = stdin;\n";
  if (exportAE)
    s << "    struct QVCalculationOptions optionsAE;\n    optionsAE._gradientMatrixFMajor = 1;\n"
      << "    optionsAE._estimateError = 1;\n";
  s << "\n    if (strcmp(fileName, \"-\") != 0) {\n      currentLineIndex = 0; /* indicates file mode */\n"
    << "      inputFile = fopen(fileName, \"rt\");\n      if (!inputFile) {\n"
    << "        fprintf(stderr, \"\\nError: Invalid input file\\n\");\n        return 1;\n      }\n    }\n\n"
    << "    while(!errorCode) {\n"
    << "      double x[" << n << "];\n      double y[" << S << "];\n      char label[" << L
    << "];\n"
    // outputIndex serves the loops over the further outputs and the estimates; a one-input,
    // one-output program without estimates has neither.
    << (S > 2 || exportAE ? "      int scanResult, inputIndex, outputIndex;\n\n"
                          : "      int scanResult, inputIndex;\n\n")
    << "      if (currentLineIndex >= 0) {\n        ++ currentLineIndex;\n      }\n\n"
    << "      scanResult = CSV_SCAN_SUCCEEDED;\n"
    << "      for (inputIndex = 0; inputIndex < " << n << "; ++ inputIndex) {\n"
    << "        scanResult = scanCsvField(inputFile, label, sizeof(label), currentLineIndex, inputIndex, " << n
    << ");\n        if (CSV_SCAN_SUCCEEDED != scanResult) {\n          break;\n        }\n"
    << "        if (!label[0]) {\n          x[inputIndex] = " << model::CCodeTemplates::formatDouble(std::nan(""))
    << "; /* empty field detected */\n        }";
  for (uint64_t k = 0; k < n; ++k) s << labelledInputConversion(labels, k);
  // Serves the inputs without labels. Text that is no number is an error here and ends the program
  // with exit code 1, unlike a labelled input, which has a code for unknown text.
  if (anyNumericInput)
    s << " else {\n"
      << "          char* stopscan = label;\n          x[inputIndex] = strtod(label, &stopscan);\n"
      << trailingSpaceSkip("          ") << "          if (stopscan == label || *stopscan) {\n"
      << "            reportCsvErrorPrefix(currentLineIndex, inputIndex, " << n << ");\n"
      << "            fprintf(stderr, \"Cannot convert the following string to floating point value: %s.\", label);\n"
      << "            scanResult = CSV_SCAN_ERROR;\n            break;\n          }\n        }";
  // End of file leaves errorCode at 0, an error sets it to 1. An empty line in a file is answered
  // by an empty output line, which keeps output in step with input. Without -d the call passes
  // null for the derivatives, so y[m] and beyond stay unset and must not be printed.
  s << "\n      }\n\n"
    << "      if (CSV_SCAN_EOF == scanResult) {\n        break;\n"
    << "      } else if (CSV_SCAN_ERROR == scanResult) {\n        errorCode = 1;\n        break;\n"
    << "      } else if (CSV_SCAN_EMPTY_LINE == scanResult) {\n"
    << "        /* don't print empty line in the interactive mode */\n"
    << "        if (currentLineIndex >= 0) {\n          printf(\"\\n\");\n        }\n        continue;\n      }\n\n"
    << "      if (estimateGrad) {\n        " << inner << "(x, 1, y, 1, y + " << m << ", " << n << ", 0);\n"
    << "      } else {\n        " << inner << "(x, 1, y, 1, 0, 0, 0);\n      }\n\n"
    << outputValuePrint(labels, quoted, m, "      ", "y[0]", 0);
  if (S == 2) {
    s << "      if (estimateGrad) {\n        printf(\",%.15g\", y[1]);\n      }\n";
  } else if (S > 2) {
    s << "      for (outputIndex = 1; outputIndex < (estimateGrad ? " << S << " : " << m << "); ++ outputIndex) {\n";
    if (simpleTail) {
      s << "        printf(\",%.15g\", y[outputIndex]);\n";
    } else {
      s << "        switch(outputIndex) {\n";
      // Cases are written for labelled outputs below m. Derivatives have indexes from m on and
      // reach the default, so one that happens to equal a code is printed as a number.
      for (uint64_t j = 1; j < m; ++j) {
        if (labels.outputLabels(j).empty()) continue;
        s << "        case " << j << ":\n"
          << outputValuePrint(labels, quoted, m, "          ", "y[outputIndex]", j) << "          break;\n";
      }
      s << "        default:\n          printf(\",%.15g\", y[outputIndex]);\n          break;\n        }\n";
    }
    s << "      }\n";
  }
  // The second call stores the estimates over the values in y, so it has to come after the values
  // are printed. The estimates are appended to the same line as plain numbers.
  if (exportAE) {
    // The model's code answers non-zero and writes nothing where it has no estimates: the
    // program says so and ends with exit code 1 instead of printing the values again.
    s << "      if (estimateAE) {\n        if (estimateGrad ? " << inner << "(x, 1, y, 1, y + " << m << ", " << n
      << ", &optionsAE) : " << inner << "(x, 1, y, 1, 0, 0, &optionsAE)) {\n"
      << "          printf(\"\\n\");\n"
      << "          fprintf(stderr, \"\\nError: the model has no accuracy estimate\\n\");\n"
      << "          errorCode = 1;\n          break;\n        }\n"
      << "        for (outputIndex = 0; outputIndex < (estimateGrad ? " << S << " : " << m << "); ++ outputIndex) {\n"
      << "          printf(\",%.15g\", y[outputIndex]);\n        }\n      }\n";
  }
  // Flushing after each line lets a reader at the other end of a pipe see a result before it sends
  // the next point. stdin is not closed, since only a file makes currentLineIndex non-negative.
  s << "      printf(\"\\n\");\n      fflush(stdout);\n    }\n\n"
    << "    if (currentLineIndex >= 0) {\n      fclose(inputFile);\n    }\n"
    << "    return errorCode;\n  }\n}\n\n";
  writeAroundModelCode(model, inner, "#include <stdlib.h>\n#include <stdio.h>\n#include <ctype.h>\n", s.str(), project,
                       sizeLimit);
}

}  // namespace ExportedFormatGenerators
}  // namespace qx
}  // namespace k4core
}  // namespace qv
