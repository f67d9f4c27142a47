#include "anvil/approx/export/ExportGenerators.h"

#include "tarn/codegen/Literals.h"
#include "tarn/codegen/MultifileProject.h"

#include <cmath>
#include <sstream>

namespace qv {
namespace k4core {
namespace qx {

namespace {

bool hexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool octalDigit(char c) { return c >= '0' && c <= '7'; }

// The length of the escape sequence that starts with the backslash at i.
std::size_t escapeLength(const std::string& body, std::size_t i) {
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
  if (octalDigit(c)) {
    while (digits < 3 && i + 1 + digits < body.size() && octalDigit(body[i + 1 + digits])) ++digits;
    return 1 + digits;
  }
  return 2;
}

}  // namespace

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
    if (i - start >= pieceLength) flush(i);
    if (body[i] == '\\') {
      const std::size_t len = escapeLength(body, i);
      const bool lineEnd = body[i + 1 < body.size() ? i + 1 : i] == 'n' && len == 2;
      i += len;
      if (lineEnd && i - 2 - start >= lineBreakAfter) flush(i);
    } else {
      ++i;
    }
  }
  if (start < body.size()) flush(body.size());
}

namespace ExportedFormatGenerators {

namespace {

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
  std::ostringstream s;
  int arguments = 0;
  s << "    printf(";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string l = lines[i];
    s << (i ? "      " : "") << toCStringLiteral(l + "\n", "") << "\n";
    for (std::size_t at = 0; (at = l.find("%s", at)) != std::string::npos; at += 2) ++arguments;
  }
  s << "      , MODEL_DESCRIPTION";
  for (int i = 1; i < arguments; ++i) s << ", argv[0]";
  s << ");\n";
  return s.str();
}

}  // namespace

void generate_c99_program(const ExportedModelView& model, const std::string& name, const std::string& description,
                          const std::string& modelInformation, model::MultifileProject& project, uint64_t sizeLimit,
                          bool exportAE, ExportWarningCallback warning) {
  const std::string N = validateAndFixFunctionName(name, warning, "C99 program", false);
  const std::string inner = "_" + N;
  const uint64_t n = model.sizeX, m = model.sizeF, S = (n + 1) * m;
  const unsigned L = 512;
  std::ostringstream s;
  s << "\n" << kScanner;
  s << "int main(int argc, char* argv[]) {\n  static const char MODEL_DESCRIPTION[] = \n"
    << toCStringLiteral(description, "    ") << ";\n"
    << "  int errorArgs = 0;\n";
  if (exportAE) s << "  int estimateAE = 0;\n";
  s << "  int estimateGrad = 0;\n  int argi;\n\n"
    << "  for (argi = 1; argi < argc - 1; ++ argi) {\n";
  if (exportAE) s << "    if (strcmp(argv[argi], \"-e\") == 0) {\n      estimateAE = 1;\n      continue;\n    }\n";
  s << "    if (strcmp(argv[argi], \"-d\") == 0) {\n      estimateGrad = 1;\n      continue;\n    }\n"
    << "    errorArgs = 1;\n  }\n\n"
    << "  if (argc == 1 || errorArgs) {\n"
    << usageLines(exportAE);
  writePrintfChunks(s, toCStringLiteral("Model info: " + modelInformation, ""), "      ", 64, 256);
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
    << "      double x[" << n << "];\n      double y[" << S << "];\n      char label[" << L << "];\n"
    << "      int scanResult, inputIndex, outputIndex;\n\n"
    << "      if (currentLineIndex >= 0) {\n        ++ currentLineIndex;\n      }\n\n"
    << "      scanResult = CSV_SCAN_SUCCEEDED;\n"
    << "      for (inputIndex = 0; inputIndex < " << n << "; ++ inputIndex) {\n"
    << "        scanResult = scanCsvField(inputFile, label, sizeof(label), currentLineIndex, inputIndex, " << n
    << ");\n        if (CSV_SCAN_SUCCEEDED != scanResult) {\n          break;\n        }\n"
    << "        if (!label[0]) {\n          x[inputIndex] = " << model::CCodeTemplates::formatDouble(std::nan(""))
    << "; /* empty field detected */\n        } else {\n"
    << "          char* stopscan = label;\n          x[inputIndex] = strtod(label, &stopscan);\n"
    << "          if (stopscan > label) { /* skip trailing spaces or detect invalid string like \"1.z\" */\n"
    << "            while (*stopscan && isspace(*stopscan)) {\n              ++ stopscan;\n            }\n"
    << "          }\n          if (stopscan == label || *stopscan) {\n"
    << "            reportCsvErrorPrefix(currentLineIndex, inputIndex, " << n << ");\n"
    << "            fprintf(stderr, \"Cannot convert the following string to floating point value: %s.\", label);\n"
    << "            scanResult = CSV_SCAN_ERROR;\n            break;\n          }\n        }\n      }\n\n"
    << "      if (CSV_SCAN_EOF == scanResult) {\n        break;\n"
    << "      } else if (CSV_SCAN_ERROR == scanResult) {\n        errorCode = 1;\n        break;\n"
    << "      } else if (CSV_SCAN_EMPTY_LINE == scanResult) {\n"
    << "        /* don't print empty line in the interactive mode */\n"
    << "        if (currentLineIndex >= 0) {\n          printf(\"\\n\");\n        }\n        continue;\n      }\n\n"
    << "      if (estimateGrad) {\n        " << inner << "(x, 1, y, 1, y + " << m << ", " << n << ", 0);\n"
    << "      } else {\n        " << inner << "(x, 1, y, 1, 0, 0, 0);\n      }\n\n"
    << "      printf(\"%.15g\", y[0]); \n";
  if (S == 2) {
    s << "      if (estimateGrad) {\n        printf(\",%.15g\", y[1]);\n      }\n";
  } else if (S > 2) {
    s << "      for (outputIndex = 1; outputIndex < (estimateGrad ? " << S << " : " << m << "); ++ outputIndex) {\n"
      << "        printf(\",%.15g\", y[outputIndex]);\n      }\n";
  }
  if (exportAE) {
    s << "      if (estimateAE) {\n        if (estimateGrad) {\n"
      << "          " << inner << "(x, 1, y, 1, y + " << m << ", " << n << ", &optionsAE);\n        } else {\n"
      << "          " << inner << "(x, 1, y, 1, 0, 0, &optionsAE);\n        }\n"
      << "        for (outputIndex = 0; outputIndex < (estimateGrad ? " << S << " : " << m << "); ++ outputIndex) {\n"
      << "          printf(\",%.15g\", y[outputIndex]);\n        }\n      }\n";
  }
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
