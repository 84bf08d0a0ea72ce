#include "ph/barcode_summary_task.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ph/barcode_summaries.h"
#include "ph/job_output.h"
#include "tensor/storage_pin.h"
#include "tensor/walk.h"

namespace qm::ph {

namespace {

// The barcodes' storage is pinned while the run goes (Python writes to it are
// refused), which costs nothing, where a copy took about a sixth of the run;
// the summaries reach the caller's tensor whole (JobOutput).
template <class T, class F>
class BarcodeSummaryTask final : public StoppableTask<void> {
public:
  BarcodeSummaryTask(const Tensor<Barcode<T>>& barcodes, Tensor<Pcf<T, T>>& out_target, F summary,
                     std::string description)
      : barcodes_(barcodes), out_target_(out_target), summary_(std::move(summary)),
        description_(std::move(description)) {}

protected:
  std::future<void> run_async(Executor& executor) override {
    const std::size_t count = barcodes_.element_count();
    if (count != 0) pin_.pin(barcodes_);  // throws before out_target changes
    begin_step(count, description_, "barcode");
    out_ = std::make_unique<JobOutput<Pcf<T, T>>>(barcodes_.shape, 1);
    // Checked again right before the swap: the steps since the first check
    // may have let other threads run, and a computation reading out_target
    // meanwhile holds a pin on it.
    check_writable(out_target_);
    out_target_ = out_->visible();
    return detail::parallel_walk_impl(
        barcodes_,
        [this](const std::vector<std::size_t>& index, std::size_t flat) {
          out_->run_item(flat, [&] {
            if (stop_requested()) return false;
            out_->staged().element(index) = summary_(barcodes_.element(index));
            add_completed(1);
            return true;
          });
        },
        executor, [this] {
          out_->run_ended();
          pin_.release();
        });
  }

private:
  Tensor<Barcode<T>> barcodes_;
  RunPin pin_;
  Tensor<Pcf<T, T>>& out_target_;
  std::unique_ptr<JobOutput<Pcf<T, T>>> out_;
  F summary_;
  std::string description_;
};

template <class T, class F>
std::unique_ptr<StoppableTask<void>> start_summary_task(const Tensor<Barcode<T>>& barcodes,
                                                        Tensor<Pcf<T, T>>& out, F summary,
                                                        const char* description) {
  check_writable(out);  // replacing a tensor in use is refused before any work
  check_summarisable(barcodes);  // refused before the output is replaced
  auto job = std::make_unique<BarcodeSummaryTask<T, F>>(barcodes, out, std::move(summary),
                                                        description);
  job->start(Executor::instance());
  return job;
}

template <class T>
using SummaryFunction = Pcf<T, T> (*)(const Barcode<T>&);

}  // namespace

template <class T>
std::unique_ptr<StoppableTask<void>> make_stable_rank_task(const Tensor<Barcode<T>>& barcodes,
                                                           Tensor<Pcf<T, T>>& out) {
  return start_summary_task(barcodes, out, SummaryFunction<T>(&stable_rank<T>),
                            "Converting barcodes to stable rank functions");
}

template <class T>
std::unique_ptr<StoppableTask<void>> make_betti_curve_task(const Tensor<Barcode<T>>& barcodes,
                                                           Tensor<Pcf<T, T>>& out) {
  return start_summary_task(barcodes, out, SummaryFunction<T>(&betti_curve<T>),
                            "Converting barcodes to Betti curves");
}

template <class T>
std::unique_ptr<StoppableTask<void>> make_accumulated_persistence_task(
    const Tensor<Barcode<T>>& barcodes, Tensor<Pcf<T, T>>& out, T max_death) {
  return start_summary_task(barcodes, out, AccumulatedPersistence<T>{max_death},
                            "Converting barcodes to accumulated persistence functions");
}

#define QM_PH_INSTANTIATE_SUMMARY_TASKS(T)                                              \
  template std::unique_ptr<StoppableTask<void>> make_stable_rank_task<T>(               \
      const Tensor<Barcode<T>>&, Tensor<Pcf<T, T>>&);                                   \
  template std::unique_ptr<StoppableTask<void>> make_betti_curve_task<T>(               \
      const Tensor<Barcode<T>>&, Tensor<Pcf<T, T>>&);                                   \
  template std::unique_ptr<StoppableTask<void>> make_accumulated_persistence_task<T>(   \
      const Tensor<Barcode<T>>&, Tensor<Pcf<T, T>>&, T);
QM_PH_INSTANTIATE_SUMMARY_TASKS(float)
QM_PH_INSTANTIATE_SUMMARY_TASKS(double)

}  // namespace qm::ph
