/*
 * Checks the tensor-decomposition option from text to typed factors and back, with a shared option
 * whose default technique is Auto. Accepted texts are compared as index and technique pairs, and
 * rejected ones by the exact name, value and message attached to the failure. The categorical test
 * installs a process-wide reader and has to take it out again before it ends.
 */
#include "toolbox/options/OptionTensorDecomposition.h"

#include <gtest/gtest.h>

#include "toolbox/options/OptionTestSupport.h"

namespace qv {
namespace k4core {
namespace model {
namespace {

using S = std::string;
using toolbox::options::testing::catchOptionFailure;
using toolbox::options::testing::mapOf;

enum Technique { Auto = 0, BSPL = 1, GP = 2, HDA = 3, LR0 = 4, LR = 5, DV = 6, SGP = 7, PLA = 8 };
using Option = OptionTensorDecomposition<Technique, 0>;

// The words are added in an order that differs from the enum values: SGP sits at position 3 but
// has value 7. A mix-up of table position and enum value would therefore show in the results. The
// static is built once and shared by the tests that call this.
const Option& factors() {
  static const Option o(Option("TensorTest/Factors", Auto)
                            .add(Auto, "Auto")
                            .add(BSPL, "BSPL")
                            .add(GP, "GP")
                            .add(SGP, "SGP")
                            .add(HDA, "HDA")
                            .add(LR0, "LR0")
                            .add(LR, "LR")
                            .add(DV, "DV")
                            .add(PLA, "PLA"));
  return o;
}

using Shape = std::vector<std::pair<std::vector<std::uint64_t>, Technique>>;

// Flattens the factors into pairs, which have an equality operator, while TensorFactor declares
// none.
Shape shapeOf(const Option::Decomposition& d) {
  Shape out;
  for (const auto& f : d) out.emplace_back(f.indices, f.technique);
  return out;
}

TEST(OptionTensorDecompositionTest, AcceptedTexts) {
  const Option& o = factors();
  EXPECT_TRUE(o.readAndValidate("[]").empty());
  EXPECT_EQ(shapeOf(o.readAndValidate("[[0,1,\"GP\"],[2]]")), (Shape{{{0, 1}, GP}, {{2}, Auto}}));
  // Factors are ordered by their smallest index, not as written.
  EXPECT_EQ(shapeOf(o.readAndValidate("[[2],[0,1]]")), (Shape{{{0, 1}, Auto}, {{2}, Auto}}));
  EXPECT_EQ(shapeOf(o.readAndValidate("[[0,2],[1]]")), (Shape{{{0, 2}, Auto}, {{1}, Auto}}));
  // Covers three rules at once: indices are sorted, the word matches in any case, and the factor
  // holding only "LR" vanishes.
  EXPECT_EQ(shapeOf(o.readAndValidate(" [[1,0,\"hda\"], [\"LR\"]] ")), (Shape{{{0, 1}, HDA}}));
  EXPECT_EQ(o.toString(o.readAndValidate("[[1,0,\"hda\"]]")), "[[0,1,\"HDA\"]]");
  // The round trip is not textual: the factor without a word gains the name of the default
  // technique.
  EXPECT_EQ(o.toString(o.readAndValidate("[[0,1,\"GP\"],[2]]")), "[[0,1,\"GP\"],[2,\"Auto\"]]");
  EXPECT_EQ(o.toString(Option::Decomposition{}), "[]");
  EXPECT_EQ(o.getEnumeratorName(SGP), "SGP");
}

TEST(OptionTensorDecompositionTest, RejectedTexts) {
  const Option& o = factors();
  struct Case {
    S text;
    S what;
  };
  // Each text breaks one rule. 4294967296 is one more than an unsigned 32-bit index can hold, so
  // it fails by type before the axis check. In the unclosed text the offset 4 is its length, the
  // point where input ran out. The last case nests far past the limit and must end in an ordinary
  // option failure.
  const Case cases[] = {
      {"[[1],[2]]", "Invalid axis index 1"},
      {"[[0],[2]]", "Axis (1) is missed!"},
      {"[[0,1],[1]]", "Axis (1) is duplicated!"},
      {"[[0,\"gp\",1]]",
       "Wrong tensor factor definition: technique label (gp) must be the last element of the list "
       "defining a factor."},
      {"[[0,\"GP\",\"LR\"]]",
       "Wrong tensor factor definition: technique label (GP) must be the last element of the "
       "list defining a factor."},
      {"[[0,\"Kriging\"]]", "Unknown technique name (Kriging) is specified."},
      {"[[0.5]]", "Unexpected value structure specified"},
      {"[[-1]]", "Unexpected value structure specified"},
      {"[[4294967296]]", "Unexpected value structure specified"},
      {"[[0],1]", "Value must be a JSON vector of vectors."},
      {"{\"a\":1}", "Value must be a JSON vector of vectors."},
      {"[[0]", "Value must be a valid JSON vector of vectors: Missing a comma or ']' after an array element. (4)"},
      {"", "Value must be a valid JSON vector of vectors: The document is empty. (0)"},
      {S(100000, '[') + S(100000, ']'),
       "Value must be a valid JSON vector of vectors: The document nests arrays and objects deeper than 256 levels. "
       "(256)"},
  };
  for (const Case& c : cases) {
    // Shortened because one of the texts is 200000 characters long.
    SCOPED_TRACE(c.text.substr(0, 40));
    const auto caught = catchOptionFailure([&] { o.validateType(c.text); });
    ASSERT_TRUE(caught.raised);
    EXPECT_EQ(caught.name, "TensorTest/Factors");
    EXPECT_EQ(caught.value, c.text);
    EXPECT_EQ(caught.what, c.what);
  }
}

TEST(OptionTensorDecompositionTest, ReadValueKeepsTheTextAsGiven) {
  const Option o(Option("TensorTest/Named", Auto).add(Auto, "Auto"));
  EXPECT_EQ(std::get<S>(o.readValue(OptionsMap())), "[]");
  // The key is found despite its different case, and the space between the factors survives
  // because the text is validated but not rewritten.
  EXPECT_EQ(std::get<S>(o.readValue(mapOf("tensortest/named", S("[[0], [1]]")))), "[[0], [1]]");
  EXPECT_TRUE(catchOptionFailure([&] { o.readValue(mapOf("TensorTest/Named", S("[[1]]"))); }).raised);
  EXPECT_EQ(o.toString(S("[[0]]")), "[[0]]");
}

// Matches the reader's signature and reports input 1 as categorical whatever the map holds.
std::vector<std::uint64_t> categoricalOne(const OptionsMap&) { return {1}; }

TEST(OptionTensorDecompositionTest, CategoricalInputsAreDroppedAndTheRestRenumbered) {
  const Option& o = factors();
  setCategoricalInputsReader(&categoricalOne);
  // Factor [1] is dropped; 2 and 3 each have one categorical index below them and become 1 and 2,
  // while 0 stays.
  EXPECT_EQ(shapeOf(o.get(mapOf("TensorTest/Factors", S("[[0],[1],[2,3]]")))), (Shape{{{0}, Auto}, {{1, 2}, Auto}}));
  EXPECT_TRUE(o.get(OptionsMap()).empty());
  EXPECT_TRUE(o.get(mapOf("TensorTest/Factors", S("[]"))).empty());
  // Index 0 is continuous and 1 categorical, so the first factor mixes both. The message lists the
  // original numbers.
  const auto caught = catchOptionFailure([&] { o.validate(mapOf("TensorTest/Factors", S("[[0,1],[2]]"))); });
  ASSERT_TRUE(caught.raised);
  EXPECT_EQ(caught.value, "[[0,1],[2]]");
  EXPECT_EQ(caught.what, "Tensor factor [0, 1] contains both categorical and continuos variables!");
  // The reader outlives the test unless removed. Without it, the text just refused is accepted
  // with its numbering untouched.
  setCategoricalInputsReader(nullptr);
  EXPECT_EQ(shapeOf(o.get(mapOf("TensorTest/Factors", S("[[0,1],[2]]")))), (Shape{{{0, 1}, Auto}, {{2}, Auto}}));
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
