/*
 * Fills a record of column statistics with one call of the general componentwise calculation,
 * requesting five kinds at once and assigning the answers by their position in the request.
 */
#include "tarn/statistics/AprioryStatistics.h"

#include "tarn/statistics/ComponentwiseStatistics.h"

namespace qv {
namespace k4core {
namespace statistics {

namespace la = linalg;

void AprioryStatistics::clear() {
  mean = la::Vector();
  standardDeviation = la::Vector();
  maximum = la::Vector();
  minimum = la::Vector();
  weight = la::Vector();
}

void calculateAprioryStatistics(AprioryStatistics& record, const la::Matrix& sample, const la::Vector* weights) {
  record.clear();
  if (sample.rows == 0 || sample.cols == 0) {
    record.weight = la::Vector(sample.cols, 0.0);
    return;
  }
  const bool ignored = !weights || details::ignorableWeights(*weights, sample.rows);
  std::vector<la::Vector> results;
  calculateComponentwiseStatistics({Min, Max, Mean, Std, Weight}, sample, ignored ? la::Vector() : *weights, results,
                                   la::CblasRowwise, nullptr);
  record.minimum = results[0];
  record.maximum = results[1];
  record.mean = results[2];
  record.standardDeviation = results[3];
  // The unweighted run reports the number of counted values as Weight, so the dropped common
  // weight is multiplied back in: 4 rows of weight 0.5 give 2.0.
  if (ignored && weights && weights->size != 0)
    record.weight = la::Vector(sample.cols, static_cast<double>(sample.rows) * (*weights)[0]);
  else
    record.weight = results[4];
}

}  // namespace statistics
}  // namespace k4core
}  // namespace qv
