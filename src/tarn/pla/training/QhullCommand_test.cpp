/*
 * Runs a table of option texts through composeQhullCommand and compares the whole command string,
 * so word order and the trailing blank count as well.
 */
#include "tarn/pla/training/QhullCommand.h"

#include <gtest/gtest.h>

using qv::k4core::model::qhull::composeQhullCommand;

TEST(QhullCommand, DefaultsExtraWordsAndBoundingOptions) {
  struct Case {
    const char* options;
    int64_t dimension;
    bool furthestSite;
    const char* command;
  };
  // Defaults depend on the text having no words at all, before bounding options are dropped.
  const Case cases[] = {
      {"", 2, false, "qhull d Qbb Qc Qt Qz T1 "},
      {"  \t ", 4, false, "qhull d Qbb Qc Qt Qz T1 "},
      {"", 5, false, "qhull d Qbb Qc Qt Qx Qz T1 "},
      {"", 2, true, "qhull d Qbb Qc Qt Qu T1 "},
      {"QJ", 2, false, "qhull d QJ "},
      {"QbB Qbb", 2, false, "qhull d Qbb Qt "},
      {"Qbk:0Bk:0 QB0:1 Qz Qz", 3, false, "qhull d Qt Qz "},
      {"Qz Pp", 2, true, "qhull d Pp Qt Qu "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(composeQhullCommand(c.options, c.dimension, c.furthestSite), c.command) << '"' << c.options << '"';
}
