/*
 * Pins the answers of the tuning oracle through ilaenv and, for the arithmetic check and the shift
 * parameters, through direct calls to ieeeck and iparmq. Expected values sit in tables of literal
 * numbers, so a change to a tuning constant covered there must be made here too. Failure cases
 * check both the message text and the exception type.
 */
#include "linalg/lapack/Lapack.h"
#include "linalg/TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace qv::k4core::linalg;
using namespace qv::k4core::linalg::testing;
using details::ilaenv;
using qv::toolbox::exception::WrongArgumentException;

namespace {

TEST(IlaenvTest, BlockSizesMinimumBlockSizesAndCrossovers) {
  // The three numbers are the expected answers to questions 1, 2 and 3 in that order.
  struct Row {
    const char* name;
    int64_t nb, nbmin, nx;
  };
  const Row rows[] = {
      {"DGEQRF", 32, 2, 128},
      {"DGELQF", 32, 2, 128},
      {"DORGQR", 32, 2, 128},
      {"DORGQL", 32, 2, 128},
      {"DORGLQ", 32, 2, 128},
      {"DORMQR", 32, 2, 0},
      {"DORMLQ", 32, 2, 0},
      {"DGEBRD", 16, 2, 128},
      {"DSYTRD", 8, 2, 32},
      {"DSYTRF", 64, 8, 0},
      {"DGETRF", 64, 2, 0},
      {"DPOTRF", 64, 2, 0},
      {"ZHETRD", 32, 2, 32},
      {"ZUNGQR", 32, 2, 128},
      {"ZORGQR", 1, 2, 0},
      {"DUNGQR", 1, 2, 0},
      {"DTRTRI", 64, 2, 0},
      {"DLAUUM", 64, 2, 0},
      {"DSTEBZ", 1, 2, 0},
      {"DGESVD", 1, 2, 0},
      {"dgeqrf", 32, 2, 128},
      {"DGEQRFXX", 32, 2, 128},
      // A first letter other than S, D, C or Z answers 1 to all three.
      {"XGEQRF", 1, 1, 1},
      {"", 1, 1, 1},
  };
  for (const Row& r : rows) {
    // The dimensions are all 100, but no name in the table is a band routine, so they do not
    // influence these answers.
    EXPECT_EQ(ilaenv(1, r.name, " ", 100, 100, 100, 100), r.nb) << r.name;
    EXPECT_EQ(ilaenv(2, r.name, " ", 100, 100, 100, 100), r.nbmin) << r.name;
    EXPECT_EQ(ilaenv(3, r.name, " ", 100, 100, 100, 100), r.nx) << r.name;
  }
  // The band factorizations block only above 64.
  EXPECT_EQ(ilaenv(1, "DGBTRF", " ", 1, 1, 1, 64), 1);
  // 65 is the first value past the threshold. GB takes it from the last argument, PB from the
  // second dimension.
  EXPECT_EQ(ilaenv(1, "DGBTRF", " ", 1, 1, 1, 65), 32);
  EXPECT_EQ(ilaenv(1, "DPBTRF", " ", 1, 64, 1, 1), 1);
  EXPECT_EQ(ilaenv(1, "DPBTRF", " ", 1, 65, 1, 1), 32);
  // Options never change an answer.
  EXPECT_EQ(ilaenv(1, "DORMLQ", "LT", 10, 10, 10, -1), 32);
}

TEST(IlaenvTest, OtherQuestions) {
  // The null name passes because question 4 is answered without reading it.
  EXPECT_EQ(ilaenv(4, nullptr, " ", -1, -1, -1, -1), 6);
  EXPECT_EQ(ilaenv(5, "DGEQRF", " ", -1, -1, -1, -1), 2);
  // 7 * 1.6 = 11.2 is truncated to 11, while the next case, 5 * 1.6, gives exactly 8.
  EXPECT_EQ(ilaenv(6, "DGESVD", " ", 10, 7, -1, -1), 11);
  EXPECT_EQ(ilaenv(6, "DGESVD", " ", 5, 9, -1, -1), 8);
  EXPECT_EQ(ilaenv(7, "X", " ", -1, -1, -1, -1), 1);
  EXPECT_EQ(ilaenv(8, "X", " ", -1, -1, -1, -1), 50);
  EXPECT_EQ(ilaenv(9, "X", " ", -1, -1, -1, -1), 25);
  EXPECT_EQ(ilaenv(10, "DLASQ2", "N", 1, 2, 3, 4), 1);
  EXPECT_EQ(ilaenv(11, "DLASQ2", "N", 1, 2, 3, 4), 1);
  EXPECT_EQ(ilaenv(12, "DHSEQR", " ", 1, 1, 200, -1), 75);
  // 1 and 200 act as ilo and ihi, so the active block has 200 rows.
  EXPECT_EQ(ilaenv(15, "DHSEQR", " ", 1, 1, 200, -1), 24);
}

TEST(IlaenvTest, Failures) {
  // 0 and 17 lie just outside the accepted range of 1 to 16.
  for (int ispec : {0, 17, -3})
    EXPECT_EQ(messageOf([&] { ilaenv(ispec, "DGEQRF", " ", 1, 1, 1, 1); }),
              "ILAENV: invalid ispec=" + std::to_string(ispec) + " value");
  EXPECT_THROW(ilaenv(17, "DGEQRF", " ", 1, 1, 1, 1), WrongArgumentException);
  for (int ispec : {1, 2, 3})
    EXPECT_EQ(messageOf([&] { ilaenv(ispec, nullptr, " ", 1, 1, 1, 1); }),
              "ILAENV: null pointer to function name given");
  // Too short to form the name's parts.
  EXPECT_THROW(ilaenv(1, "DGE", " ", 1, 1, 1, 1), std::out_of_range);
  // Fails one step earlier than "DGE": the third part already starts past the end of the string.
  EXPECT_THROW(ilaenv(1, "D", " ", 1, 1, 1, 1), std::out_of_range);
}

TEST(IlaenvTest, ArithmeticCheckAndShiftParameters) {
  EXPECT_TRUE(details::ieeeck(1, 0.0f, 1.0f));
  EXPECT_TRUE(details::ieeeck(0, 0.0f, 1.0f));
  struct Row {
    int ispec;
    int64_t ilo, ihi, answer;
  };
  // For 500, log2 rounds to 9 and 500 / 9 = 55 becomes 54, still without the factor 3/2 that turns
  // 64 into 96 at 1000. Question 11 is not one of iparmq's own and answers -1.
  const Row rows[] = {
      {15, 1, 200, 24},  // nearest log2(200) = 8, 200 / 8 = 25, made even
      {13, 1, 1000, 96}, {13, 1, 500, 54},   {15, 1, 20, 2},     {15, 1, 45, 4},   {15, 1, 100, 10},
      {15, 1, 1000, 64}, {15, 1, 4000, 128}, {15, 1, 7000, 256}, {13, 1, 100, 10}, {12, 1, 5, 75},
      {14, 1, 5, 14},    {16, 1, 5, 1},      {16, 1, 9000, 1},   {11, 1, 5, -1},
  };
  for (const Row& r : rows)
    EXPECT_EQ(details::iparmq(r.ispec, "DHSEQR", " ", r.ihi, r.ilo, r.ihi), r.answer) << r.ispec << " " << r.ihi;
}

}  // namespace
