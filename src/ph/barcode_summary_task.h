#pragma once
// Barcode summary jobs: the stable rank, Betti curve or accumulated
// persistence of every barcode of a tensor, one barcode per item on the CPU
// pool. The output tensor (the barcodes' shape, zero Pcfs) is installed in
// the caller's object when the job starts. A stop request skips the
// barcodes not yet begun.

#include <memory>

#include "module/stoppable_task.h"
#include "pcf/pcf.h"
#include "ph/barcode.h"
#include "tensor/tensor.h"

namespace qm::ph {

template <class T>
std::unique_ptr<StoppableTask<void>> make_stable_rank_task(const Tensor<Barcode<T>>& barcodes,
                                                           Tensor<Pcf<T, T>>& out);

template <class T>
std::unique_ptr<StoppableTask<void>> make_betti_curve_task(const Tensor<Barcode<T>>& barcodes,
                                                           Tensor<Pcf<T, T>>& out);

template <class T>
std::unique_ptr<StoppableTask<void>> make_accumulated_persistence_task(
    const Tensor<Barcode<T>>& barcodes, Tensor<Pcf<T, T>>& out, T max_death);

#define QM_PH_DECLARE_SUMMARY_TASKS(T)                                                         \
  extern template std::unique_ptr<StoppableTask<void>> make_stable_rank_task<T>(               \
      const Tensor<Barcode<T>>&, Tensor<Pcf<T, T>>&);                                          \
  extern template std::unique_ptr<StoppableTask<void>> make_betti_curve_task<T>(               \
      const Tensor<Barcode<T>>&, Tensor<Pcf<T, T>>&);                                          \
  extern template std::unique_ptr<StoppableTask<void>> make_accumulated_persistence_task<T>(   \
      const Tensor<Barcode<T>>&, Tensor<Pcf<T, T>>&, T);
QM_PH_DECLARE_SUMMARY_TASKS(float)
QM_PH_DECLARE_SUMMARY_TASKS(double)
#undef QM_PH_DECLARE_SUMMARY_TASKS

}  // namespace qm::ph
