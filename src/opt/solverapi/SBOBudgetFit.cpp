/*
 * Fits train, search and chunk volumes into a budget of evaluations. Both entry points load the
 * caller's volumes into one Volumes record, fill the open ones from the budget model and compare
 * count() with the budget. One then keeps the intensity and lowers single volumes step by step;
 * the other lowers the intensity and recomputes the open volumes together. Results reach the
 * caller's references only through writeBack. The limits have to be read before the first choice
 * of volumes, since they are zero until then.
 */
#include "opt/solverapi/SBOBudgetFit.h"

#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/solverapi/SBOBudgetModel.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

namespace qx::opt {

namespace {

const std::string kSelector = "/Algorithms/SBO/SampleSizeSelector/";

// The working volumes of a fit and the rules that choose them.
struct Volumes {
  std::shared_ptr<OptionsList> options;
  int dimension;
  int inArchive;
  int64_t subproblems;
  // An open volume came in as zero or negative and may be changed; a fixed one is never written
  // back.
  bool trainOpen, searchOpen, chunkOpen;
  int64_t conc = 1;
  double minT = 0, minS = 0;
  // New train evaluations, search points and designs per search point. The archive is not part of
  // c, so the train volume is c + inArchive.
  int64_t c = 0, s = 0, k = 0;

  int64_t count() const { return c + k * s * subproblems; }

  // Turns a wanted train volume into new evaluations in whole concurrency units. With concurrency
  // 4 and an empty archive, 141 gives 35.25 units, hence 35 and 140 evaluations. A small positive
  // need still costs one unit: 32 wanted with 30 in the archive gives 4, not 0.
  int64_t trainRule(double t) const {
    int64_t n = int64_t(std::nearbyint(t)) - inArchive;
    if (n < 0) n = 0;
    return n == 0 ? 0 : conc * std::max<int64_t>(1, int64_t(std::nearbyint(double(n) / double(conc))));
  }

  void readLimits() {
    minT = options->getValue<double>(kSelector + "minimal_train_volume");
    minS = options->getValue<double>(kSelector + "minimal_search_volume");
  }

  // The open volumes at intensity x.
  void chooseOpen(double x) {
    if (trainOpen) c = trainRule(std::max(minT, double(defaultTrainVolume(options, dimension, x))));
    if (searchOpen) s = int64_t(std::nearbyint(std::max(minS, double(defaultSearchVolume(options, dimension, x)))));
    if (chunkOpen) {
      // At dimension 10 and intensity 1 the model gives 11; with concurrency 4 that is 2.75 units,
      // rounded to 3, so k is 12.
      const double m = double(defaultChunkVolume(options, dimension, x));
      k = m == 0 ? 0 : conc * std::max<int64_t>(1, int64_t(std::nearbyint(m / double(conc))));
    }
  }

  void writeBack(int& train, int& search, int& chunk) const {
    if (trainOpen) train = int(c + inArchive);
    if (searchOpen) search = int(s);
    if (chunkOpen) chunk = int(k);
  }
};

Volumes startVolumes(std::shared_ptr<OptionsList> options, int dimension, int inArchive, int train, int search,
                     int chunk, int subproblems) {
  Volumes v{std::move(options), dimension,   inArchive, std::max<int64_t>(1, subproblems),
            train <= 0,         search <= 0, chunk <= 0};
  // The pointer was moved into the record above, so the options are read through v from here on.
  v.conc = v.options->getValue<int>("/Adapters/maximal_concurrency");
  // A fixed train volume is charged as given, without rounding to the concurrency, and costs
  // nothing once the archive covers it.
  if (!v.trainOpen) v.c = std::max<int64_t>(0, int64_t(train) - inArchive);
  if (!v.searchOpen) v.s = search;
  if (!v.chunkOpen) v.k = chunk;
  return v;
}

void write(const LoggerPtr& logger, const EnumWrapper<LoggingLevelEnum>& level, const LoggerDataPtr& data,
           boost::format message) {
  if (logger) logAtLevel(*logger, level, message, data);
}

}  // namespace

bool fitSBOBudget(std::shared_ptr<OptionsList> options, bool spendRemainder, LoggerPtr logger,
                  const EnumWrapper<LoggingLevelEnum>& level, LoggerDataPtr loggerData, int dimension, double intensity,
                  int budget, int inArchive, int& train, int& search, int& chunk, int subproblems) {
  Volumes v = startVolumes(options, dimension, inArchive, train, search, chunk, subproblems);
  if (v.trainOpen || v.searchOpen || v.chunkOpen) {
    v.readLimits();
    v.chooseOpen(intensity);
    // With dimension 10, intensity 1, budget 200, concurrency 1 and no archive, the default
    // options start at train 141, search 28, chunk 11, or 449 evaluations. Search drops to 10
    // first (251), then chunk to 9, train to 139, search to 8 and chunk to 7, which gives 139 + 8
    // * 7 = 195.
    if (v.count() > budget) {
      std::array<int, 3> order = {0, 1, 2};
      for (;;) {
        // After the last of the six orders this wraps to the first, so the rotation never runs
        // out. It advances before use, so the first order considered is 0, 2, 1.
        std::next_permutation(order.begin(), order.end());
        // Two of the six orders start with the search, so skipping the others always reaches one.
        // If the search is fixed or at its minimum, that order goes on to the train or the chunk.
        if (v.s > dimension && order[0] != 1) continue;
        bool lowered = false;
        for (int code : order) {
          if (code == 0) {
            if (!v.trainOpen) continue;
            const int64_t before = v.c;
            // The rule takes a whole train volume, so the archive is added back before it is
            // subtracted again.
            v.c = v.trainRule(std::max(v.minT, double(v.c - v.conc + inArchive)));
            lowered = v.c < before;
          } else if (code == 1) {
            if (!v.searchOpen) continue;
            const int64_t before = v.s;
            v.s = int64_t(std::nearbyint(std::max(double(v.s - 1), v.minS)));
            lowered = v.s < before;
          } else if (code == 2) {
            if (!v.chunkOpen) continue;
            const int64_t before = v.k;
            v.k = std::max(v.conc, v.k - v.conc);
            lowered = v.k < before;
          } else {
            throw Exception("Internal logic error: unknown signature");
          }
          if (lowered) break;
        }
        // Each order contains all three codes, so a pass that lowers nothing means that no open
        // volume can go lower.
        if (!lowered) break;
        write(logger, level, loggerData,
              qv::toolbox::text::classicFormat(
                  "Fitting total budget %1% [concurrency %2%]:  train %3% [%4% in archive], search %5% [%6% "
                  "each], subproblems %7% => want %8% evaluations") %
                  budget % v.conc % (v.c + inArchive) % inArchive % v.s % v.k % v.subproblems % v.count());
        if (v.count() <= budget) break;
      }
    }
    if (spendRemainder) {
      // A search point costs at least one evaluation, so the spending ends.
      const int64_t point = std::max<int64_t>(1, v.k * v.subproblems);
      int64_t rest = budget - v.count();
      while (rest > 0) {
        // The price of a point is constant here and rest only falls, so once the train is served
        // the search gets no more. With 195 of 200 spent and 7 per point, the 5 left go to the
        // train. A rest smaller than one concurrency unit stays unspent.
        if (v.searchOpen && rest >= point) {
          ++v.s;
          rest -= point;
        } else if (!v.trainOpen || rest < v.conc) {
          break;
        } else {
          v.c += v.conc;
          rest -= v.conc;
        }
      }
    }
    v.writeBack(train, search, chunk);
  }
  // Computed from the final arguments, so that it also covers the case where all volumes were
  // fixed and the fit was skipped.
  const int64_t total = std::max<int64_t>(int64_t(train) - inArchive, 0) + int64_t(chunk) * search * v.subproblems;
  write(logger, level, loggerData,
        qv::toolbox::text::classicFormat(
            "Budget fit [concurrency %1%]: train %2% [%3% in archive], search %4% [%5% each], subproblems "
            "%6% => %7% in total versus imposed %8%") %
            v.conc % train % inArchive % search % chunk % v.subproblems % total % budget);
  return total <= budget;
}

bool fitSBOBudgetGPI(std::shared_ptr<OptionsList> options, LoggerPtr logger, const EnumWrapper<LoggingLevelEnum>& level,
                     LoggerDataPtr loggerData, int dimension, int budget, int inArchive, double& intensity, int& train,
                     int& search, int& chunk, int subproblems) {
  Volumes v = startVolumes(options, dimension, inArchive, train, search, chunk, subproblems);
  if (!v.trainOpen && !v.searchOpen && !v.chunkOpen) return false;
  v.readLimits();
  intensity = 1;
  v.chooseOpen(intensity);
  while (v.count() > budget) {
    const double x0 = intensity;
    const double x1 = std::max(0.0, std::min(1.0, x0 - 0.01));
    intensity = x1;
    // The intensity stops changing only at 0, and the volumes for 0 were already chosen in the
    // previous turn.
    if (x1 == x0) break;
    const int64_t old = v.count();
    v.chooseOpen(x1);
    if (v.count() != old) {
      write(logger, level, loggerData,
            qv::toolbox::text::classicFormat(
                "GPI [%1%] fit of total budget %2% [concurrency %3%]:  train %4% [%5% in archive], search "
                "%6% [%7% each], subproblems %8% => want %9% evaluations") %
                intensity % budget % v.conc % (v.c + inArchive) % inArchive % v.s % v.k % v.subproblems % v.count());
    }
  }
  // The loop can also end at intensity 0 with volumes that are still too large, so the fit has to
  // be tested again.
  const bool ok = v.count() <= budget;
  write(logger, level, loggerData,
        qv::toolbox::text::classicFormat(
            "GPI [%1%] budget fit [concurrency %2%]: train %3% [%4% in archive], search %5% [%6% each], "
            "subproblems %7% => %8% in total versus imposed %9%") %
            intensity % v.conc % (v.c + inArchive) % inArchive % v.s % v.k % v.subproblems % v.count() % budget);
  if (ok) v.writeBack(train, search, chunk);
  return ok;
}

}  // namespace qx::opt
