// The distance-correlation checker of the C interface.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/format.hpp>
#include <boost/random/mersenne_twister.hpp>

#include "anvil/QXSDA.h"
#include "anvil/doe/DoEFrame.h"
#include "anvil/qx/options/QXJsonUtilities.h"
#include "anvil/sda/DistanceCorrelationsCalculator.h"
#include "anvil/sda/options/Options.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/EchoedName.h"
#include "toolbox/options/OptionBase.h"
#include "toolbox/options/OptionValue.h"
#include "toolbox/options/Registry.h"
#include "toolbox/text/ClassicFormat.h"

namespace ex = qv::toolbox::exception;
namespace sda = qv::k4core::qxsda;
using qv::k4core::qxdoe::doeFrame;

// Ties a calculator to the options it was created with. QXSDACheckerDistanceCorrelationNew checks
// the inputs and builds both; the calculation, p-value and auxiliary-data calls then only read
// them through a const pointer, and QXSDACheckerDistanceCorrelationFree ends their life. The
// options are kept after construction because the p-value call reads its seed from them. Each
// entry point checks its pointers, shapes and strides before it touches the caller's memory.
struct QXSDADistanceCorrelationChecker {
  std::shared_ptr<sda::DistanceCorrelationsCalculator> calculator;
  qv::toolbox::options::OptionsMap options;
};

namespace {

// The number of permutations evaluated between two calls of the user's callback; the scratch
// memory of the p-value call grows with it.
constexpr int kBatch = 8;

[[noreturn]] void wrongArgument(const std::string& message) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

[[noreturn]] void nullPointer(const std::string& message) {
  QV_THROW(ex::NullPointerException() << ex::ErrMessage(message));
}

// Strides in bytes must be non-negative multiples of the element size.
void checkStrides(const int* strides, int elementSize, const char* what) {
  // Callers later divide byte strides by the element size, which is exact only after this check.
  // For 8-byte elements 16 passes and becomes 2, while 12 is refused; 0 passes too.
  for (int k = 0; k < 2; ++k) {
    if (strides[k] < 0 || strides[k] % elementSize != 0)
      wrongArgument((qv::toolbox::text::classicFormat(
                         "Invalid strides of the %1% are given: %2%, %3% (non-negative multiples of %4% "
                         "bytes are expected).") %
                     what % strides[0] % strides[1] % elementSize)
                        .str());
  }
}

// Returns a view of the caller's buffer, not a copy, so that memory must outlive the view. Zero
// dimensions or a zero extent count as an absent matrix, which is an error only when the matrix is
// required.
sda::InterlacedMatrixBase<double> translateNumpyMatrix(int ndim, int* shape, const double* data, int* strides,
                                                       const std::string& name, const bool required) {
  sda::InterlacedMatrixBase<double> m;
  if (ndim != 0) {
    if (ndim != 2)
      wrongArgument(
          (qv::toolbox::text::classicFormat("%1% must be matrix (%2%-dimensional tensor is given).") % name % ndim)
              .str());
    if (!shape)
      nullPointer(
          (qv::toolbox::text::classicFormat("NULL pointer to the shape of the %1% matrix is given.") % name).str());
    // The data and stride pointers are examined only for a non-empty shape, so an empty matrix may
    // come with null pointers.
    if (shape[0] > 0 && shape[1] > 0) {
      if (!data || !strides)
        nullPointer((qv::toolbox::text::classicFormat("NULL pointer to the %1% matrix is given.") % name).str());
      checkStrides(strides, 8, (name + " matrix").c_str());
      m.rows = shape[0];
      m.columns = shape[1];
      // Strides change from bytes to elements here. A row-major matrix with 3 columns has byte
      // strides 24 and 8, which become 3 and 1.
      m.rowStride = strides[0] / 8;
      m.columnStride = strides[1] / 8;
      m.data = const_cast<double*>(data);  // sample views are only read
      return m;
    }
  }
  if (required) wrongArgument((qv::toolbox::text::classicFormat("The required %1% matrix is empty.") % name).str());
  return m;
}

// The reference belongs to the checker and is valid only as long as the checker is.
const sda::DistanceCorrelationsCalculator& calculatorOf(const QXSDADistanceCorrelationChecker* checker) {
  if (!checker) nullPointer("NULL pointer to the internal distance correlation interface is given.");
  return *checker->calculator;
}

// Rows of a result matrix stand for outputs and columns for inputs. The shape pointer must have
// been tested for null by the caller.
void checkShape(const int* shape, const sda::DistanceCorrelationsCalculator& c, const char* what) {
  if (shape[0] != c.correlationRows() || shape[1] != c.correlationColumns())
    wrongArgument((qv::toolbox::text::classicFormat("%1% has invalid shape: %2%-by-%3% (%4%-by-%5% is expected).") %
                   what % shape[0] % shape[1] % c.correlationRows() % c.correlationColumns())
                      .str());
}

// Element (j, i) of a matrix given with byte strides.
template <class T>
T& element(T* data, const int* strides, int64_t j, int64_t i) {
  // The strides are in bytes, so the offset has to be added to a char pointer before casting back
  // to the element type.
  return *reinterpret_cast<T*>(reinterpret_cast<char*>(data) + j * strides[0] + i * strides[1]);
}
// Read-only matrices need this overload, because the template's cast to a plain char pointer
// cannot remove const.
const double& element(const double* data, const int* strides, int64_t j, int64_t i) {
  return *reinterpret_cast<const double*>(reinterpret_cast<const char*>(data) + j * strides[0] + i * strides[1]);
}

// Every option name must be one of the tool's ("QXSDA/" or "/QXSDA/" and a registered
// name, case ignored); the values are validated as the options' own rules say.
void checkOptions(const qv::toolbox::options::OptionsMap& options) {
  const auto registry = qv::toolbox::options::Registry::instance();
  for (const auto& entry : options) {
    const std::string& name = entry.first;
    const bool prefixed = boost::algorithm::istarts_with(name, sda::optionName("")) ||
                          boost::algorithm::istarts_with(name, sda::internalOptionName(""));
    // The prefix alone is not enough: a name with the right prefix that the registry does not know
    // is refused as well.
    if (!prefixed || registry->find(name).empty())
      QV_THROW(qv::toolbox::options::optionFailure(name)
               << ex::ErrWhat("Unknown option name specified")
               << ex::ErrMessage("Unknown option name is given: " + qv::toolbox::options::echoedName(name)));
  }
  // Values are validated only once every name is known, so an unknown name is reported ahead of a
  // bad value.
  registry->validate(options);
}

// Under "QXSDA/NanMode" raise (the default) a NaN or infinite value of a sample is
// refused before anything is computed.
void checkFinite(const sda::InterlacedMatrixBase<double>& m, const char* name) {
  for (int64_t i = 0; i < m.rows; ++i)
    for (int64_t k = 0; k < m.columns; ++k) {
      const double v = m.at(i, k);
      // The scan goes point by point and stops at the first NaN or infinity, so the message names
      // the earliest one in that order.
      if (!std::isfinite(v))
        QV_THROW(ex::NanInfDataException() << ex::ErrMessage(
                     (qv::toolbox::text::classicFormat("The %1% matrix holds a non-finite value (%2%) at point %3%, "
                                                       "variable %4% (0-based); set \"QXSDA/NanMode\" to \"ignore\" to "
                                                       "accept it.") %
                      name % v % i % k)
                         .str()));
    }
}

// One permutation of 0 ... n - 1: the indices ordered by the next n 32-bit outputs of the
// generator, ties by index.
void drawPermutation(boost::random::mt19937& generator, std::vector<std::pair<uint32_t, int>>& keys, int* out) {
  // The length of keys sets n, and each call takes exactly n outputs from the generator. Outputs
  // 50, 7, 7 sort to (7, 1), (7, 2), (50, 0) and give the permutation 1, 2, 0. As the indices
  // differ, no two pairs are equal and the sorted order is unique, so a seed gives the same
  // permutations whatever sorting algorithm is used.
  for (std::size_t k = 0; k < keys.size(); ++k) keys[k] = {static_cast<uint32_t>(generator()), static_cast<int>(k)};
  std::sort(keys.begin(), keys.end());
  for (std::size_t k = 0; k < keys.size(); ++k) out[k] = keys[k].second;
}

// A pair whose correlation does not depend on the order of the points has no permutation
// test: every permuted value equals the observed one, and the strict count would report
// the strongest evidence of dependence. A constant variable beside a varying one (value
// 0) shows no dependence: 1. Where the value is undefined (both variables constant, a
// single point, a NaN from the data) or the pair is a variable with itself, NaN.
double undefinedTestPValue(const sda::DistanceCorrelationsCalculator& c, int64_t j, int64_t i, double observed,
                           double counted) {
  const auto input = static_cast<uint64_t>(i), output = static_cast<uint64_t>(j);
  if (c.isCorrelationConstant(input, output))
    return c.auxiliaryInformation(input, output) == 0.0 ? 1.0 : std::numeric_limits<double>::quiet_NaN();
  // A comparison with NaN is false, so a NaN observation would collect no counts and end up with a
  // p-value of 0; NaN is returned in its place.
  return std::isnan(observed) ? std::numeric_limits<double>::quiet_NaN() : counted;
}

}  // namespace

extern "C" {

// X is required, while Y and Z may be absent. Option names and values are checked before any
// option is read, and the finiteness test runs before the calculator is created.
QX_API QXSDADistanceCorrelationChecker* QXSDACheckerDistanceCorrelationNew(
    int ndimX, int* shapeX, const double* dataX, int* stridesX, int ndimY, int* shapeY, const double* dataY,
    int* stridesY, int ndimZ, int* shapeZ, const double* dataZ, int* stridesZ, const char* options,
    int* correlationShape, QXErrorDescriptionImpl** error) {
  return doeFrame<QXSDADistanceCorrelationChecker*>(error, nullptr, [&]() -> QXSDADistanceCorrelationChecker* {
    // The holder owns the new checker until the final release, so an exception from any later step
    // frees it.
    std::unique_ptr<QXSDADistanceCorrelationChecker> holder(new QXSDADistanceCorrelationChecker());
    if (options) qv::k4core::qx::readJsonOptions(options, holder->options);
    const auto x = translateNumpyMatrix(ndimX, shapeX, dataX, stridesX, "X", true);
    const auto y = translateNumpyMatrix(ndimY, shapeY, dataY, stridesY, "Y", false);
    const auto z = translateNumpyMatrix(ndimZ, shapeZ, dataZ, stridesZ, "Z", false);
    checkOptions(holder->options);
    if (sda::option::NanMode.readAndValidate(holder->options) == sda::optiondetails::InputNanMode::Raise) {
      checkFinite(x, "X");
      checkFinite(y, "Y");
      checkFinite(z, "Z");
    }
    const bool unbiased = sda::option::Checker_DistanceCorrelation_Unbiased.readAndValidate(holder->options);
    const bool dependentY = sda::option::Checker_DistanceCorrelation_DependentY.readAndValidate(holder->options);
    holder->calculator.reset(sda::DistanceCorrelationsCalculator::create(x, y, z, unbiased, dependentY, 0.00001));
    // The shape output is optional and is written only after the calculator exists, since the
    // calculator determines it.
    if (correlationShape) {
      correlationShape[0] = static_cast<int>(holder->calculator->correlationRows());
      correlationShape[1] = static_cast<int>(holder->calculator->correlationColumns());
    }
    return holder.release();
  });
}

// Writes the correlations into the caller's matrix, for the points in their given order or, when a
// permutation is passed, in that order.
QX_API short QXSDACheckerDistanceCorrelationCalc(const QXSDADistanceCorrelationChecker* checker, const int* shape,
                                                 double* correlations, const int* strides, const int* const permutation,
                                                 const int permutationStride, QXErrorDescriptionImpl** error) {
  return doeFrame<short>(error, 0, [&]() -> short {
    const auto& c = calculatorOf(checker);
    if (!shape || !correlations || !strides) nullPointer("NULL pointer to the correlation matrix is given.");
    checkShape(shape, c, "Correlation matrix");
    checkStrides(strides, 8, "correlation matrix");
    if (permutation) {
      // The calculator uses the entries as point indices: each must appear exactly once.
      if (permutationStride < 0 || permutationStride % 4 != 0)
        wrongArgument((qv::toolbox::text::classicFormat(
                           "Invalid stride of the permutation is given: %1% (a non-negative multiple of 4 "
                           "bytes is expected).") %
                       permutationStride)
                          .str());
      const int64_t n = c.points();
      std::vector<char> seen(static_cast<std::size_t>(n), 0);
      // The loop reads n entries; if all are in range and none repeats, every index occurs exactly
      // once. For n = 3 the entries 0, 2, 2 fail at the third one. A stride of 0 rereads the first
      // entry and fails in the same way as soon as n exceeds 1.
      for (int64_t k = 0; k < n; ++k) {
        const int s = permutation[k * (permutationStride / 4)];
        if (s < 0 || s >= n || seen[static_cast<std::size_t>(s)])
          wrongArgument((qv::toolbox::text::classicFormat(
                             "Invalid permutation is given: every point index from 0 to %1% must appear "
                             "exactly once.") %
                         (n - 1))
                            .str());
        seen[static_cast<std::size_t>(s)] = 1;
      }
    }
    // The step between columns is passed before the step between rows, both in elements, not
    // bytes.
    c.calc(correlations, strides[1] / 8, strides[0] / 8, permutation, permutationStride / 4);
    return 1;
  });
}

// Estimates each p-value as the share of random permutations whose absolute correlation is
// strictly larger than the observed one. The correlations passed in should be those computed by
// the same checker for unpermuted points, because they are taken as the observed values without
// being recomputed.
QX_API short QXSDACheckerDistanceCorrelationPValue(const QXSDADistanceCorrelationChecker* checker,
                                                   const int permutationsCount, const int* correlationsShape,
                                                   const double* correlations, const int* correlationsStrides,
                                                   const int* pValuesShape, double* pValues, const int* pValuesStrides,
                                                   QXSDAPValueCallback callback, QXErrorDescriptionImpl** error) {
  return doeFrame<short>(error, 0, [&]() -> short {
    const auto& c = calculatorOf(checker);
    if (!correlationsShape || !correlations || !correlationsStrides)
      nullPointer("NULL pointer to the correlation matrix is given.");
    if (!pValuesShape || !pValues || !pValuesStrides) nullPointer("NULL pointer to the p-values matrix is given.");
    checkShape(correlationsShape, c, "Correlation matrix");
    checkShape(pValuesShape, c, "P-values matrix");
    checkStrides(correlationsStrides, 8, "correlation matrix");
    checkStrides(pValuesStrides, 8, "p-values matrix");

    // The generator is created afresh in every call, so repeated calls with the same seed and
    // number of points draw the same permutations.
    const unsigned seed = sda::option::Seed.readAndValidate(checker->options);
    boost::random::mt19937 generator(seed);
    const int64_t R = c.correlationRows(), K = c.correlationColumns(), n = c.points();
    // The scratch of a batch is addressed with int strides.
    if (static_cast<uint64_t>(R) * static_cast<uint64_t>(K) * kBatch >
        static_cast<uint64_t>(std::numeric_limits<int>::max()))
      throw std::bad_alloc();
    const auto cells = static_cast<std::size_t>(R * K);
    // Absolute values are packed row by row, with cell (j, i) at j * K + i, so that one index k
    // addresses observed, counts and each permutation's part of the scratch.
    std::vector<double> observed(cells);
    std::vector<int64_t> counts(cells, 0);
    for (int64_t j = 0; j < R; ++j)
      for (int64_t i = 0; i < K; ++i)
        observed[static_cast<std::size_t>(j * K + i)] = std::fabs(element(correlations, correlationsStrides, j, i));

    std::vector<int> permutations(static_cast<std::size_t>(kBatch * n));
    std::vector<double> scratch(static_cast<std::size_t>(kBatch) * cells);
    std::vector<std::pair<uint32_t, int>> keys(static_cast<std::size_t>(n));
    for (int start = 0; start < permutationsCount; start += kBatch) {
      // The callback receives the number of permutations already finished, starting with 0, and
      // returning 0 stops the run. The p-values are written only after the last batch, so an
      // interrupted call leaves the caller's matrix unchanged.
      if (callback && callback(start) == 0)
        QV_THROW(ex::InterruptedException() << ex::ErrMessage("Terminated by user."));
      // The last batch may be shorter: 20 permutations run as 8, 8 and 4.
      const int b = std::min(start + kBatch, permutationsCount) - start;
      for (int p = 0; p < b; ++p) drawPermutation(generator, keys, permutations.data() + p * n);
      // The result strides follow the packing of observed: cells between permutations, 1 between
      // columns and K between rows. Each permutation occupies n consecutive integers.
      c.permuted_corr(b, scratch.data(), static_cast<int>(cells), 1, static_cast<int>(K), permutations.data(),
                      static_cast<int>(n), 1);
      // The comparison is strict, so a permuted value equal to the observed one does not count,
      // and neither does a NaN.
      for (int p = 0; p < b; ++p)
        for (std::size_t k = 0; k < cells; ++k)
          if (std::fabs(scratch[static_cast<std::size_t>(p) * cells + k]) > observed[k]) ++counts[k];
    }
    for (int64_t j = 0; j < R; ++j)
      for (int64_t i = 0; i < K; ++i) {
        const std::size_t k = static_cast<std::size_t>(j * K + i);
        // With 20 permutations of which 3 exceed the observed value, the result is 0.15. The
        // observed order itself is not counted, so 0 is a possible result.
        const double v = permutationsCount < 0 ? 0.0 : static_cast<double>(counts[k]) / permutationsCount;
        // The counted share is only a candidate: pairs for which the test has no meaning get 1 or
        // NaN here instead.
        element(pValues, pValuesStrides, j, i) = undefinedTestPValue(c, j, i, observed[k], v);
      }
    return 1;
  });
}

// Fills two matrices of the same shape in one pass: a flag for pairs whose correlation does not
// depend on the order of the points, and the calculator's auxiliary value for every pair. These
// are the same two facts undefinedTestPValue uses, so a caller can tell why a p-value is 1 or NaN.
QX_API short QXSDACheckerDistanceCorrelationAuxData(const QXSDADistanceCorrelationChecker* checker,
                                                    const int* markersShape, short* markers, int* markersStrides,
                                                    const int* auxiliaryShape, double* auxiliary,
                                                    const int* auxiliaryStrides, QXErrorDescriptionImpl** error) {
  return doeFrame<short>(error, 0, [&]() -> short {
    const auto& c = calculatorOf(checker);
    if (!markersShape || !markers || !markersStrides)
      nullPointer("NULL pointer to the constant correlations markers is given.");
    checkShape(markersShape, c, "Constant correlation markers matrix");
    if (!auxiliaryShape || !auxiliary || !auxiliaryStrides)
      nullPointer("NULL pointer to the auxiliary information matrix is given.");
    checkShape(auxiliaryShape, c, "Auxiliary information matrix");
    // The markers are 2-byte shorts and the auxiliary values 8-byte doubles, so the two matrices
    // have separate strides and separate checks.
    checkStrides(markersStrides, 2, "constant correlation markers matrix");
    checkStrides(auxiliaryStrides, 8, "auxiliary information matrix");
    for (int64_t j = 0; j < c.correlationRows(); ++j)
      for (int64_t i = 0; i < c.correlationColumns(); ++i) {
        element(markers, markersStrides, j, i) =
            c.isCorrelationConstant(static_cast<uint64_t>(i), static_cast<uint64_t>(j)) ? 1 : 0;
        element(auxiliary, auxiliaryStrides, j, i) =
            c.auxiliaryInformation(static_cast<uint64_t>(i), static_cast<uint64_t>(j));
      }
    return 1;
  });
}

// A null checker is reported with 0 and is otherwise harmless. After a successful call the handle
// must not be used again, as its options and its hold on the calculator are gone.
QX_API short QXSDACheckerDistanceCorrelationFree(QXSDADistanceCorrelationChecker* checker) {
  if (!checker) return 0;
  delete checker;
  return 1;
}

}  // extern "C"
