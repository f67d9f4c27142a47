#pragma once
// The results of the generation requests: a finite batch of points (with the responses
// of an adaptive design as a second batch), an endless sequence whose points a
// sequential technique produces on demand, and the point budget of a dry run.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "anvil/QXDoE.h"
#include "anvil/doe/framework/SequentialTechnique.h"

struct QXApproxModelImpl;

struct QXDoESampleAPI {
  int32_t status = 0;
  std::string info;
  std::string buildLog;

  QXDoESampleAPI() = default;
  QXDoESampleAPI(const QXDoESampleAPI&) = delete;
  QXDoESampleAPI& operator=(const QXDoESampleAPI&) = delete;
  virtual ~QXDoESampleAPI() = default;

  virtual uint64_t dimensionality() const = 0;
  // The number of points the sample can give in all (not what is left).
  virtual uint64_t maximalSize() const = 0;
  // Writes the next point to destination[0], destination[stride], ... (skips it for a null
  // destination); false when there is none.
  virtual bool readNext(double* destination, uint64_t stride) = 0;
  // Writes up to count next points, point r to destination + r * vectorStride with its
  // components componentStride apart (skips them for a null destination), adding to done
  // each point as it is delivered, so that done counts them when a fault raises; fewer
  // when the sample ends. By default one readNext per point.
  virtual void readRows(double* destination, uint64_t count, uint64_t vectorStride, uint64_t componentStride,
                        uint64_t& done);
  virtual QXDoESampleAPI* responses() const { return nullptr; }
  virtual bool isSequential() const { return false; }
  virtual const QXApproxModelImpl* model() const { return nullptr; }
};

namespace qv {
namespace k4core {
namespace qxdoe {

// Rows of points read in order through a cursor that only grows. Large reads run on the
// worker pool, on at most as many threads at a time as the pool has when the sample is
// made (within a request, the request's thread setting), whatever it has when they are
// read.
class BatchSample : public QXDoESampleAPI {
 public:
  // Takes the table over as it stands.
  BatchSample(PointTable points, std::unique_ptr<QXDoESampleAPI> responses);
  // A copy of a row-major table.
  BatchSample(uint64_t rows, uint64_t columns, const double* table, std::unique_ptr<QXDoESampleAPI> responses);
  // Rows written when they are read (at least one), without responses.
  explicit BatchSample(std::unique_ptr<DeferredRows> rows);

  uint64_t dimensionality() const override { return columns_; }
  uint64_t maximalSize() const override { return rows_; }
  bool readNext(double* destination, uint64_t stride) override;
  // Whole rows at a time: one block copy when the destination is packed like the table;
  // deferred rows are written straight into a destination of contiguous rows that do not
  // overlap, others through a scratch block of rows.
  void readRows(double* destination, uint64_t count, uint64_t vectorStride, uint64_t componentStride,
                uint64_t& done) override;
  QXDoESampleAPI* responses() const override { return responses_.get(); }
  const QXApproxModelImpl* model() const override { return model_.get(); }
  // Takes the model over.
  void setModel(QXApproxModelImpl* model) { model_.reset(model); }

 private:
  struct ModelDeleter {
    void operator()(QXApproxModelImpl* model) const;
  };
  uint64_t rows_;
  uint64_t columns_;
  PointTable points_;
  std::unique_ptr<DeferredRows> deferred_;
  int32_t workers_;
  uint64_t cursor_ = 0;
  std::unique_ptr<QXDoESampleAPI> responses_;
  std::unique_ptr<QXApproxModelImpl, ModelDeleter> model_;
};

class SequenceGenerator : public QXDoESampleAPI {
 public:
  explicit SequenceGenerator(std::unique_ptr<SequentialTechnique> technique) : technique_(std::move(technique)) {}

  uint64_t dimensionality() const override { return technique_ ? technique_->dimension() : 0; }
  uint64_t maximalSize() const override { return UINT64_MAX; }
  bool readNext(double* destination, uint64_t stride) override;
  // Packed rows are generated in place; others through a scratch block of rows.
  void readRows(double* destination, uint64_t count, uint64_t vectorStride, uint64_t componentStride,
                uint64_t& done) override;
  bool isSequential() const override { return true; }

  SequentialTechnique* technique() const { return technique_.get(); }

 private:
  std::unique_ptr<SequentialTechnique> technique_;
};

class BudgetEstimation : public QXDoESampleAPI {
 public:
  explicit BudgetEstimation(uint64_t budget) : budget_(budget) {}
  uint64_t dimensionality() const override { return 0; }
  uint64_t maximalSize() const override { return budget_; }
  bool readNext(double*, uint64_t) override { return false; }

 private:
  uint64_t budget_;
};

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
