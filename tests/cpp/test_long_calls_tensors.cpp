// Tensor calls over a few long elements (Pcfs of many points, barcodes of
// many pairs, large matrices) and bulk copies reach the interrupt check as
// often as the work they do asks for, not once per element; an interrupt
// leaves an output written in place holding whole elements only.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "counting_interrupt_check.h"
#include "matrix/symmetric_matrix.h"
#include "module/interrupt_poll.h"
#include "pcf/pcf.h"
#include "pcf_tensor/serial_content.h"
#include "pcf_tensor/tensor_norms.h"
#include "ph/barcode.h"
#include "tensor/broadcast_binary_op.h"
#include "tensor/cast.h"
#include "tensor/join.h"
#include "tensor/strided_array.h"
#include "tensor/tensor.h"
#include "tensor/walk_kernels.h"
#include "test_support.h"

namespace {

using qm_test::CheckGuard;
using qm_test::g_checks;
using qm_test::Interrupt;
using qm_test::kPoll;

using qm::Pcf64;
using Barcode = qm::ph::Barcode<double>;
using Matrix = qm::SymmetricMatrix<double>;

// Each long element holds a little more than one poll interval of units.
constexpr std::size_t kLong = kPoll + 1;
constexpr std::size_t kElements = 4;

// Times 0, 1, ..., n - 1 and values v, v + step, v, v + step, ...: no two
// neighbours equal, so sums and differences keep every point.
Pcf64 long_pcf(std::size_t n, double v, double step) {
  Pcf64::point_vector points(n);
  for (std::size_t k = 0; k < n; ++k) points[k] = {double(k), v + step * double(k % 2)};
  return Pcf64(std::move(points));
}

Barcode long_barcode(std::size_t n, double shift) {
  Barcode b;
  b.pairs.resize(n);
  for (std::size_t k = 0; k < n; ++k) b.pairs[k] = {double(k) + shift, double(k) + shift + 1.0};
  return b;
}

// A matrix of order m stores m (m + 1) / 2 entries: just over kPoll of them.
Matrix large_matrix(double fill) {
  const std::size_t m = 1449;
  static_assert(1449 * 1450 / 2 > kPoll);
  Matrix a(m);
  std::fill_n(a.storage(), a.storage_count(), fill);
  return a;
}

template <class E>
qm::Tensor<E> four(const E& e) {
  return qm::Tensor<E>({kElements}, e);
}

qm::Tensor<bool> all_true() { return qm_test::mask(std::vector<bool>(kElements, true)); }
qm::Tensor<long> every_position() { return qm_test::positions({0, 1, 2, 3}); }

// Four long Pcfs as serial content: rows of (time, value) and the row range
// of each Pcf.
struct SerialContent {
  std::vector<double> rows;
  std::vector<std::int64_t> ranges;
  qm::StridedArray<const double> content() const {
    qm::StridedArray<const double> a;
    a.base = reinterpret_cast<const char*>(rows.data());
    a.shape = {rows.size() / 2, 2};
    a.byte_strides = {2 * sizeof(double), sizeof(double)};
    return a;
  }
  qm::StridedArray<const std::int64_t> enumeration() const {
    qm::StridedArray<const std::int64_t> a;
    a.base = reinterpret_cast<const char*>(ranges.data());
    a.shape = {ranges.size() / 2, 2};
    a.byte_strides = {2 * sizeof(std::int64_t), sizeof(std::int64_t)};
    return a;
  }
};

SerialContent serial_content() {
  SerialContent s;
  for (std::size_t p = 0; p < kElements; ++p) {
    s.ranges.push_back(static_cast<std::int64_t>(p * kLong));
    s.ranges.push_back(static_cast<std::int64_t>((p + 1) * kLong));
    for (std::size_t k = 0; k < kLong; ++k) s.rows.insert(s.rows.end(), {double(k), 1.0});
  }
  return s;
}

struct Inputs {
  Pcf64 pcf = long_pcf(kLong, 1.0, 1.0);
  Pcf64 other = long_pcf(kLong, 2.0, 3.0);
  qm::Tensor<Pcf64> pcfs = four(pcf);
  qm::Tensor<Pcf64> other_pcfs = four(other);
  qm::Tensor<Barcode> barcodes = four(long_barcode(kLong, 0.0));
  qm::Tensor<Matrix> matrices = four(large_matrix(1.0));
  qm::Tensor<double> numbers{{2 * kPoll}, 1.0};
};

Inputs& inputs() {
  static Inputs* made = new Inputs;
  return *made;
}

struct LongCall {
  const char* name;
  std::function<void(Inputs&)> call;
};

const std::vector<LongCall>& long_calls() {
  using qm::BinaryOp;
  using qm::ElementOp;
  using qm::ScalarOp;
  static const std::vector<LongCall> calls = {
      // Pcf tensors: walks that copy, compare or change whole Pcfs.
      {"pcf_copy", [](Inputs& in) { in.pcfs.copy(); }},
      {"pcf_to_vector", [](Inputs& in) { in.pcfs.to_vector(); }},
      {"pcf_array_equal", [](Inputs& in) { EXPECT_TRUE(in.pcfs.array_equal(in.pcfs)); }},
      {"pcf_eq", [](Inputs& in) { qm::broadcast_binary_op<Pcf64, BinaryOp::eq>(in.pcfs, in.pcfs); }},
      {"pcf_add", [](Inputs& in) { qm::broadcast_binary_op<Pcf64, BinaryOp::add>(in.pcfs, in.other_pcfs); }},
      {"pcf_add_in_place",
       [](Inputs& in) {
         qm::Tensor<Pcf64> t = in.pcfs.copy();
         const CheckGuard guard;
         qm::broadcast_inplace_op<Pcf64, BinaryOp::add>(t, in.other_pcfs);
         EXPECT_GE(g_checks, kElements - 1);
       }},
      {"pcf_mul_number",
       [](Inputs& in) {
         qm::Tensor<Pcf64> t = in.pcfs.copy();
         const CheckGuard guard;
         qm::walk_scalar<Pcf64, ScalarOp::mul>(t, 2.0);
         EXPECT_GE(g_checks, kElements - 1);
       }},
      {"pcf_add_pcf", [](Inputs& in) { qm::element_op_copy<Pcf64, ElementOp::add>(in.pcfs, in.other); }},
      {"pcf_neg", [](Inputs& in) { qm::neg(in.pcfs); }},
      {"pcf_any_nonfinite", [](Inputs& in) { EXPECT_FALSE(qm::walk_any_nonfinite(in.pcfs)); }},
      {"pcf_assign",
       [](Inputs& in) {
         qm::Tensor<Pcf64> t = four(Pcf64());
         const CheckGuard guard;
         t.assign(in.pcfs);
         EXPECT_GE(g_checks, kElements - 1);
       }},
      {"pcf_concatenate", [](Inputs& in) { qm::concatenate<Pcf64>({in.pcfs, in.pcfs}, 0); }},
      {"pcf_masked_select", [](Inputs& in) { in.pcfs.masked_select(all_true()); }},
      {"pcf_index_select", [](Inputs& in) { in.pcfs.index_select(0, every_position()); }},
      {"pcf_index_fill",
       [](Inputs& in) {
         qm::Tensor<Pcf64> t = four(Pcf64());
         const qm::Tensor<long> p = every_position();
         const CheckGuard guard;
         t.index_fill(0, p, in.pcf);
         EXPECT_GE(g_checks, kElements - 1);
       }},
      {"pcf_axis_fill",
       [](Inputs& in) {
         qm::Tensor<Pcf64> t = four(Pcf64());
         const qm::AxisMaskList masks{{0, all_true()}};
         const CheckGuard guard;
         t.multi_axis_fill(masks, in.pcf);
         EXPECT_GE(g_checks, kElements - 1);
       }},
      {"pcf_fill_constructor", [](Inputs& in) { four(in.pcf); }},
      {"pcf_cast", [](Inputs& in) { qm::cast_pcf64_pcf32(in.pcfs); }},
      {"pcf_l1_norms", [](Inputs& in) { qm::lpnorm_l1(in.pcfs); }},
      {"pcf_serial_content",
       [](Inputs&) {
         const SerialContent s = serial_content();
         const CheckGuard guard;
         qm::make_from_serial_content(s.content(), s.enumeration());
         EXPECT_GE(g_checks, kElements - 1);
       }},
      // Barcode and matrix tensors.
      {"barcode_copy", [](Inputs& in) { in.barcodes.copy(); }},
      {"barcode_array_equal", [](Inputs& in) { EXPECT_TRUE(in.barcodes.array_equal(in.barcodes)); }},
      {"barcode_ne", [](Inputs& in) { qm::broadcast_binary_op<Barcode, BinaryOp::ne>(in.barcodes, in.barcodes); }},
      {"matrix_array_equal", [](Inputs& in) { EXPECT_TRUE(in.matrices.array_equal(in.matrices)); }},
      {"matrix_eq", [](Inputs& in) { qm::broadcast_binary_op<Matrix, BinaryOp::eq>(in.matrices, in.matrices); }},
      {"matrix_assign",
       [](Inputs& in) {
         qm::Tensor<Matrix> t = four(Matrix());
         const CheckGuard guard;
         t.assign(in.matrices);
         EXPECT_GE(g_checks, kElements - 1);
       }},
      // Bulk copies of numbers: one block of a join, a fill.
      {"number_concatenate", [](Inputs& in) { qm::concatenate<double>({in.numbers, in.numbers}, 0); }},
      {"number_fill_constructor", [](Inputs&) { qm::Tensor<double>({4 * kPoll}, 2.0); }},
  };
  return calls;
}

void PrintTo(const LongCall& c, std::ostream* os) { *os << c.name; }

class LongCalls : public ::testing::TestWithParam<LongCall> {};

// About one check per poll interval of units: kElements long elements make
// at least kElements - 1 checks (the count may start part-way). A walk that
// counted one per element would make none. Calls that build their own input
// install the check themselves and test the count there.
TEST_P(LongCalls, CheckAboutEveryPollIntervalOfWork) {
  Inputs& in = inputs();
  const CheckGuard guard;
  GetParam().call(in);
  EXPECT_GE(g_checks, kElements - 1);
}

INSTANTIATE_TEST_SUITE_P(Tensors, LongCalls, ::testing::ValuesIn(long_calls()),
                         [](const auto& info) { return std::string(info.param.name); });

// The in-place writers stopped by their first check: every element is either
// as it was (in.pcf) or as the call makes it, never half of each. Each long
// element takes more than a poll interval to make or copy, so the first
// check comes before the first element is replaced; multiplying the values
// of one Pcf in place is done whole, then counted (`changed` elements).
struct InPlaceCall {
  const char* name;
  std::function<void(qm::Tensor<Pcf64>&, const Inputs&)> call;
  std::function<Pcf64(const Inputs&)> after;
  std::size_t changed = 0;
};

// in.pcf with each value v replaced by value(v, w), w the value of in.other
// at the same point.
template <class F>
Pcf64 pointwise(const Inputs& in, F value) {
  Pcf64 g = in.pcf;
  for (std::size_t k = 0; k < g.points.size(); ++k)
    g.points[k].value = value(g.points[k].value, in.other.points[k].value);
  return g;
}

const std::vector<InPlaceCall>& in_place_calls() {
  static const std::vector<InPlaceCall> calls = {
      {"mul_number",
       [](qm::Tensor<Pcf64>& t, const Inputs&) { qm::walk_scalar<Pcf64, qm::ScalarOp::mul>(t, 3.0); },
       [](const Inputs& in) { return pointwise(in, [](double v, double) { return 3.0 * v; }); }, 1},
      {"add_tensor",
       [](qm::Tensor<Pcf64>& t, const Inputs& in) {
         qm::broadcast_inplace_op<Pcf64, qm::BinaryOp::add>(t, in.other_pcfs);
       },
       [](const Inputs& in) { return pointwise(in, [](double v, double w) { return v + w; }); }},
      {"sub_pcf",
       [](qm::Tensor<Pcf64>& t, const Inputs& in) { qm::walk_element<Pcf64, qm::ElementOp::sub>(t, in.other); },
       [](const Inputs& in) { return pointwise(in, [](double v, double w) { return v - w; }); }},
      {"assign",
       [](qm::Tensor<Pcf64>& t, const Inputs& in) { t.assign(in.other_pcfs); },
       [](const Inputs& in) { return in.other; }},
      {"index_fill",
       [](qm::Tensor<Pcf64>& t, const Inputs& in) { t.index_fill(0, every_position(), in.other); },
       [](const Inputs& in) { return in.other; }},
      {"masked_assign",
       [](qm::Tensor<Pcf64>& t, const Inputs& in) { t.masked_assign(all_true(), in.other_pcfs); },
       [](const Inputs& in) { return in.other; }},
      {"multi_axis_fill",
       [](qm::Tensor<Pcf64>& t, const Inputs& in) { t.multi_axis_fill({{0, all_true()}}, in.other); },
       [](const Inputs& in) { return in.other; }},
  };
  return calls;
}

bool same_points(const Pcf64& f, const Pcf64& g) {
  return qm::ElementFamily<Pcf64>::equal(f, g);
}

void PrintTo(const InPlaceCall& c, std::ostream* os) { *os << c.name; }

class InterruptedInPlace : public ::testing::TestWithParam<InPlaceCall> {};

TEST_P(InterruptedInPlace, LeavesWholeElements) {
  const Inputs& in = inputs();
  qm::Tensor<Pcf64> t = in.pcfs.copy();
  const Pcf64& before = in.pcf;
  const Pcf64 after = GetParam().after(in);
  {
    const CheckGuard guard(1);
    EXPECT_THROW(GetParam().call(t, in), Interrupt);
  }
  std::size_t changed = 0;
  for (std::size_t i = 0; i < kElements; ++i) {
    const Pcf64& e = t.at(i);
    const bool is_after = same_points(e, after);
    EXPECT_TRUE(is_after || same_points(e, before)) << "element " << i << " is half-written";
    changed += is_after;
  }
  EXPECT_EQ(changed, GetParam().changed) << "the first check came only after a whole long element";
}

// A fill stopped part-way ends the construction and frees the Pcfs it made
// (the leak check of a sanitizer build sees any left behind).
TEST(InterruptedFill, EndsTheConstruction) {
  const Inputs& in = inputs();
  const CheckGuard guard(1);
  EXPECT_THROW(four(in.pcf), Interrupt);
  EXPECT_EQ(g_checks, 1u);
}

// Integer division in place checks every divisor before it divides. One long
// divisor whose last piece is 0 is checked from inside its walk: the check
// ends the call before the zero is reached.
TEST(InterruptedDivisorCheck, EndsTheWalkOfOneLongPair) {
  qm::Pcf64i::point_vector points(kLong);
  for (std::size_t k = 0; k < kLong; ++k) points[k] = {long(k), 1};
  qm::Tensor<qm::Pcf64i> t({1}, qm::Pcf64i(points));
  points.back().value = 0;
  const qm::Tensor<qm::Pcf64i> divisors({1}, qm::Pcf64i(points));
  const CheckGuard guard(1);
  EXPECT_THROW((qm::broadcast_inplace_op<qm::Pcf64i, qm::BinaryOp::truediv>(t, divisors)), Interrupt);
}

INSTANTIATE_TEST_SUITE_P(Pcfs, InterruptedInPlace, ::testing::ValuesIn(in_place_calls()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
