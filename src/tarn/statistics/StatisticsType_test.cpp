// Names, codes and empty-sample values of the statistic kinds, and the marked NaN values.

#include "tarn/statistics/StatisticsType.h"
#include "tarn/statistics/StatisticsTestSupport.h"

#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace qv::k4core::statistics;
namespace ex = qv::toolbox::exception;
using namespace qv::k4core::statistics::testing;

struct Named {
  int32_t code;
  const char* name;
  const char* componentwise;
};

// Written out independently of the library's own table, so that a renumbered code or a changed
// stored name fails here. Entry i must hold code i, because the thread test indexes this array by
// code. Codes 21 and 22 are the two whose componentwise name differs from the short one in the
// case of a letter.
const Named kTable[] = {{0, "Min", "Componentwise Min"},
                        {1, "Max", "Componentwise Max"},
                        {2, "Mean", "Componentwise Mean"},
                        {3, "RMS", "Componentwise RMS"},
                        {4, "RRMS", "Componentwise RRMS"},
                        {5, "Median", "Componentwise Median"},
                        {6, "Q_0.95", "Componentwise Q_0.95"},
                        {7, "Q_0.99", "Componentwise Q_0.99"},
                        {8, "RMS/Range", "Componentwise RMS/Range"},
                        {9, "Std", "Componentwise Std"},
                        {10, "Var", "Componentwise Var"},
                        {11, "Range", "Componentwise Range"},
                        {12, "Q1", "Componentwise Q1"},
                        {13, "Q3", "Componentwise Q3"},
                        {14, "IQR", "Componentwise IQR"},
                        {15, "NaN Count", "Componentwise NaN Count"},
                        {16, "Inf Count", "Componentwise Inf Count"},
                        {17, "Count", "Componentwise Count"},
                        {18, "Q_0.01", "Componentwise Q_0.01"},
                        {19, "Q_0.05", "Componentwise Q_0.05"},
                        {20, "R^2", "Componentwise R^2"},
                        {21, "False NaN predictions", "Componentwise false NaN predictions"},
                        {22, "Unpredicted NaN Count", "Componentwise unpredicted NaN Count"},
                        {23, "Weight", "Componentwise Weight"},
                        {24, "LogLoss", "Componentwise LogLoss"}};

// Runs f and returns the message attached to its WrongArgumentException, after checking the
// general text attached beside it. If f returns normally, the result is "no exception", which
// makes the caller's comparison fail with a readable value. An exception of another type is not
// caught here and fails the test.
std::string refusal(const std::function<void()>& f) {
  try {
    f();
  } catch (const ex::WrongArgumentException& e) {
    EXPECT_EQ("Invalid argument is given", ex::attachedOrEmpty<ex::TagWhat>(e));
    return ex::attachedOrEmpty<ex::TagMessage>(e);
  }
  return "no exception";
}

TEST(StatisticsNames, EveryCodeHasItsNamesAndEmptyValue) {
  for (const Named& n : kTable) {
    const auto type = static_cast<StatisticsType>(n.code);
    EXPECT_EQ(n.name, getStatisticsName(type, false));
    EXPECT_EQ(n.componentwise, getStatisticsName(type, true));
    // The reference is to the stored text.
    EXPECT_EQ(&getStatisticsName(type, true), &getStatisticsName(type, true));
    // Parsing must undo naming: each stored text has to lead back to its code and to the form,
    // short or componentwise, that it came from.
    EXPECT_EQ(std::make_pair(type, false), parseStatisticsName(n.name));
    EXPECT_EQ(std::make_pair(type, true), parseStatisticsName(n.componentwise));
    const double empty = emptySampleStatistics(type);
    // Bits are compared because a NaN never equals itself. For Count (17) and Weight (23) the zero
    // pattern also rules out -0.0.
    if (n.code == 17 || n.code == 23)
      EXPECT_EQ(0u, bitsOf(empty)) << n.name;
    else
      EXPECT_EQ(0x7FFFAAAAAB3E7FFFull, bitsOf(empty)) << n.name;
  }
}

TEST(StatisticsNames, ParsingTrimsAndIgnoresCase) {
  struct Case {
    const char* text;
    int32_t code;
    bool componentwise;
  };
  // Covers blanks, tabs and line ends around a name, and case differences in both directions: the
  // capital F of "Componentwise False NaN predictions" must match the stored small f.
  const Case accepted[] = {{"  rms\t", 3, false},
                           {"COMPONENTWISE RMS", 3, true},
                           {"r^2", 20, false},
                           {"Componentwise False NaN predictions", 21, true},
                           {"False NaN predictions", 21, false},
                           {"\n q_0.05 \r\n", 19, false}};
  for (const Case& c : accepted)
    EXPECT_EQ(std::make_pair(static_cast<StatisticsType>(c.code), c.componentwise), parseStatisticsName(c.text))
        << c.text;

  // The doubled inner blank makes the first text 18 characters long against 17 for the stored
  // name, so it is refused. The messages quote the name after trimming, as " Q_0.5 " shows.
  const std::pair<const char*, const char*> refused[] = {
      {"Componentwise  RMS", "Invalid or unknown statistics name given: 'Componentwise  RMS'"},
      {"RMS-Range", "Invalid or unknown statistics name given: 'RMS-Range'"},
      {"  \t ", "Invalid or unknown statistics name given: ''"},
      {" Q_0.5 ", "Invalid or unknown statistics name given: 'Q_0.5'"}};
  for (const auto& r : refused) EXPECT_EQ(r.second, refusal([&] { parseStatisticsName(r.first); })) << r.first;
}

TEST(StatisticsNames, UnknownCodesAreRefused) {
  // 25 is the first code past LogLoss (24) and -1 the first below Min. The bracketed label tells
  // which function refused the code.
  EXPECT_EQ("[stat. name] Invalid or unknown statistics code is given: 25",
            refusal([] { getStatisticsName(static_cast<StatisticsType>(25), false); }));
  EXPECT_EQ("[empty stat.] Invalid or unknown statistics code is given: -1",
            refusal([] { emptySampleStatistics(static_cast<StatisticsType>(-1)); }));
  EXPECT_THROW(getStatisticsName(static_cast<StatisticsType>(-1), true), ex::WrongArgumentException);
}

TEST(StatisticsNames, FirstUseFromSeveralThreadsAtOnce) {
  // Sized before the threads start, so that each thread writes its own element and needs no lock;
  // the elements are read only after every join.
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < seen.size(); ++t)
    threads.emplace_back([t, &seen] { seen[t] = getStatisticsName(static_cast<StatisticsType>(t * 3), true); });
  for (auto& t : threads) t.join();
  for (std::size_t t = 0; t < seen.size(); ++t) EXPECT_EQ(kTable[t * 3].componentwise, seen[t]);
  int32_t codes = 0;
  // Tries codes well past the end and counts those accepted: 0 to 24 pass and the other 15 throw.
  // Adding a kind changes this count, so the number below and kTable have to be extended with it.
  for (int32_t c = 0; c < 40; ++c) try {
      getStatisticsName(static_cast<StatisticsType>(c), false);
      ++codes;
    } catch (const ex::WrongArgumentException&) {
    }
  EXPECT_EQ(25, codes);
}

TEST(MarkedNaN, PatternsAndMarks) {
  EXPECT_EQ(0x7FFFAAAAAB3E7FFFull, bitsOf(missingValueNaN()));
  // 21 is 0x0015, and 0x0015 ^ 0xAAAA = 0xAABF; 22 is 0x0016 and gives 0xAABC.
  EXPECT_EQ(0x7FFFAAAAAABF7FFFull, bitsOf(markedNaN(21)));
  EXPECT_EQ(0x7FFFAAAAAABC7FFFull, bitsOf(markedNaN(22)));
  EXPECT_EQ(0x7FF8000000000000ull, bitsOf(plainNaN()));
  struct Case {
    uint64_t bits;
    int32_t mark;
  };
  // Each rejected pattern breaks one or more of the conditions of nanMark, and the last one is the
  // ordinary number 1.0. In 0x7FFF1234AAAA7FFF the low word is 0xAAAA, so the mark is 0x1234 ^
  // 0xAAAA = 0xB89E, which shows that decoding is not limited to the three named marks.
  const Case cases[] = {{0x7FFFAAAAAB3E7FFFull, 404}, {0xFFFFAAAAAB3E7FFFull, 404},  // the sign is free
                        {0x7FFFAB3EAAAA7FFFull, 404},                                // 0xAAAA in the low word
                        {0x7FFFAAAAAABF7FFFull, 21},  {0x7FFF1234AAAA7FFFull, 0x1234 ^ 0xAAAA},
                        {0x7FFF1234AAAB7FFFull, -1},  // neither word is 0xAAAA
                        {0x7FFFAAAAAB3E7FFEull, -1},  // low word not 0x7FFF
                        {0x7FF8000000000000ull, -1},  {0x3FF0000000000000ull, -1}};
  for (const Case& c : cases) EXPECT_EQ(c.mark, nanMark(fromBits(c.bits))) << std::hex << c.bits;
  EXPECT_TRUE(isMissingValue(missingValueNaN()));
  // The default NaN has mark -1, so being NaN is not enough to count as a missing value.
  EXPECT_FALSE(isMissingValue(plainNaN()));
}

}  // namespace
