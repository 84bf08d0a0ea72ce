// Pins on element storage: a refused pin leaves no other pin behind, and a
// pin keeps its storage, so that no new storage can inherit it.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "pcf/pcf.h"
#include "tensor/storage_pin.h"
#include "tensor/tensor.h"
#include "test_support.h"

namespace {

using P64 = qm::Pcf<double, double>;
constexpr const char* kInUse = "tensor is in use by a running computation";
constexpr const char* kBeingWritten = "tensor is being written by a running job; wait for the job first";

// Marks a tensor's storage as the output of a running job for the scope.
struct MarkedOutput {
  qm::Tensor<P64> t{{4}, P64()};
  MarkedOutput() { qm::detail::mark_job_output(t.data.get()); }
  ~MarkedOutput() { qm::detail::unmark_job_output(t.data.get()); }
};

TEST(StoragePins, ARefusedPinLeavesTheEarlierOnesReleased) {
  qm::Tensor<P64> a({4}, P64());
  MarkedOutput out;
  EXPECT_EQ(qm_test::message_of([&] { qm::StoragePins pins(a, out.t); }), kBeingWritten);
  EXPECT_EQ(qm_test::message_of([&] { qm::StoragePins pins(out.t, a); }), kBeingWritten);
  EXPECT_NO_THROW(qm::check_writable(a));
}

// With no pin anywhere, the mark alone refuses writes (the check must not
// skip the table then), and only until it is dropped.
TEST(StoragePins, AJobOutputRefusesWritesWhileMarked) {
  std::shared_ptr<P64[]> storage;
  {
    MarkedOutput out;
    storage = out.t.data;
    EXPECT_EQ(qm_test::message_of([&] { qm::check_writable(out.t); }), kBeingWritten);
  }
  qm::Tensor<P64> again({4}, P64());
  again.data = storage;
  EXPECT_NO_THROW(qm::check_writable(again));
}

// The calls and jobs that held pins and marks when the process forked do
// not go on in the child: it starts with none, and pins work there as
// anywhere.
TEST(StoragePins, AForkedChildStartsWithNone) {
  qm::Tensor<P64> a({4}, P64());
  MarkedOutput out;
  const qm::StoragePins pins(a);
  EXPECT_TRUE(qm_test::passes_in_forked_child([&] {
    EXPECT_NO_THROW(qm::check_writable(a));
    EXPECT_NO_THROW(qm::check_writable(out.t));
    {
      qm::Tensor<P64> b({4}, P64());
      const qm::StoragePins own(b);
      EXPECT_EQ(qm_test::message_of([&] { qm::check_writable(b); }), kInUse);
      EXPECT_NO_THROW(qm::check_writable(a));
      EXPECT_NO_THROW(qm::check_writable(out.t));
    }
    EXPECT_NO_THROW(qm::check_writable(a));
  }));
  EXPECT_EQ(qm_test::message_of([&] { qm::check_writable(a); }), kInUse);
  EXPECT_EQ(qm_test::message_of([&] { qm::check_writable(out.t); }), kBeingWritten);
}

TEST(StoragePins, HeldForTheScopeOnly) {
  qm::Tensor<P64> a({4}, P64());
  {
    const qm::StoragePins pins(a, a);
    EXPECT_EQ(qm_test::message_of([&] { qm::check_writable(a); }), kInUse);
  }
  EXPECT_NO_THROW(qm::check_writable(a));
}

TEST(StoragePin, KeepsItsStorageSoNoNewStorageInheritsIt) {
  std::weak_ptr<P64[]> storage;
  qm::StoragePin pin;
  {
    qm::Tensor<P64> a({4}, P64());
    storage = a.data;
    pin = qm::StoragePin(a);
  }
  // The tensor is gone, its storage is not: new tensors of the same size get
  // other addresses and are writable.
  EXPECT_FALSE(storage.expired());
  std::vector<qm::Tensor<P64>> fresh;
  for (int k = 0; k < 20; ++k) {
    fresh.emplace_back(std::vector<std::size_t>{4}, P64());
    EXPECT_NO_THROW(qm::check_writable(fresh.back()));
  }
  pin.release();
  EXPECT_TRUE(storage.expired());
}

TEST(RunPin, RepinningReleasesThePreviousPin) {
  qm::Tensor<P64> a({4}, P64());
  qm::Tensor<P64> b({4}, P64());
  MarkedOutput out;
  qm::RunPin pin;
  pin.pin(a);
  pin.pin(b);
  EXPECT_NO_THROW(qm::check_writable(a));
  EXPECT_EQ(qm_test::message_of([&] { qm::check_writable(b); }), kInUse);
  // A refused pin keeps the one held.
  EXPECT_EQ(qm_test::message_of([&] { pin.pin(out.t); }), kBeingWritten);
  EXPECT_EQ(qm_test::message_of([&] { qm::check_writable(b); }), kInUse);
  pin.release();
  EXPECT_NO_THROW(qm::check_writable(b));
}

}  // namespace
