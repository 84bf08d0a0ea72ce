// Long calls of the random, persistence, matrix and file code poll for
// interrupts inside one long element (one barcode, one Pcf, one fill, one
// stored value), not only between elements: the installed check runs, and
// its exception ends the call, leaving outputs whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "counting_interrupt_check.h"
#include "cuda/cuda_offset_data_manager.h"
#include "io/loaders.h"
#include "io/tensor_writer.h"
#include "matrix/distance_functions.h"
#include "matrix/distance_matrix.h"
#include "module/executor.h"
#include "module/interrupt_poll.h"
#include "module/interruptible_sort.h"
#include "ph/barcode.h"
#include "ph/barcode_summaries.h"
#include "ph/ripser_task.h"
#include "random/noisy_functions.h"
#include "random/random_generator.h"
#include "random/sample_poisson.h"
#include "tensor/tensor.h"
#include "test_support.h"

namespace {

using qm_test::CheckGuard;
using qm_test::g_checks;
using qm_test::Interrupt;
using qm_test::kPoll;


using Pcf = qm::Pcf<double, double>;
using Barcode = qm::ph::Barcode<double>;
using Generator = qm::RandomGenerator<qm::Xoroshiro128pp>;

// n points at sorted random times from 0, random values, the last 0.
Pcf random_pcf(std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u;
  Pcf::point_vector points(n);
  for (auto& p : points) p = {u(gen), u(gen)};
  std::sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
  points.front().time = 0;
  points.back().value = 0;
  return Pcf(std::move(points));
}

// A job that started after all (the call did not stop before it): stopped
// and waited for, since its run refers to it.
void stop(std::unique_ptr<qm::StoppableTask<void>> job) {
  job->request_stop();
  qm_test::wait_done(*job);
}

Barcode random_barcode(std::size_t n) {
  std::mt19937_64 gen(5);
  std::uniform_real_distribution<double> u;
  Barcode b;
  for (std::size_t k = 0; k < n; ++k) {
    const double birth = u(gen);
    b.pairs.push_back({birth, birth + u(gen)});
  }
  return b;
}

// ------------------------------------------------------------------ sorting

// Inputs that take an introsort's every road: random, presorted either way,
// few distinct values (partitions full of equal items), one value, and
// shapes that unbalance a median of three.
std::vector<std::pair<std::string, std::vector<double>>> sort_inputs(std::size_t n) {
  std::mt19937_64 gen(1);
  std::uniform_real_distribution<double> u;
  std::vector<std::pair<std::string, std::vector<double>>> inputs;
  auto add = [&](std::string name, auto value_at) {
    std::vector<double> v(n);
    for (std::size_t k = 0; k < n; ++k) v[k] = value_at(k);
    inputs.emplace_back(std::move(name), std::move(v));
  };
  add("random", [&](std::size_t) { return u(gen); });
  add("ascending", [](std::size_t k) { return double(k); });
  add("descending", [n](std::size_t k) { return double(n - k); });
  add("three values", [&](std::size_t) { return double(gen() % 3); });
  add("one value", [](std::size_t) { return 7.0; });
  add("organ pipe", [n](std::size_t k) { return double(std::min(k, n - k)); });
  add("sawtooth", [](std::size_t k) { return double(k % 1000); });
  return inputs;
}

TEST(InterruptibleSort, SortsAsStdSortDoes) {
  for (const std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(1000), 5 * kPoll / 16 + 3}) {
    for (auto [name, v] : sort_inputs(n)) {
      std::vector<double> expected = v;
      std::sort(expected.begin(), expected.end());
      qm::interruptible_sort(v.begin(), v.end());
      EXPECT_EQ(v, expected) << name << ", " << n << " items";
    }
  }
}

TEST(InterruptibleSort, ItemsEquivalentUnderTheOrderKeepTheirValues) {
  // Ordered by key alone: every key keeps its own payloads.
  std::mt19937_64 gen(2);
  std::vector<std::pair<int, std::size_t>> v(3 * kPoll / 4);
  for (std::size_t k = 0; k < v.size(); ++k) v[k] = {int(gen() % 50), k};
  std::vector<std::pair<int, std::size_t>> sorted = v;
  qm::interruptible_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
  EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; }));
  std::sort(v.begin(), v.end());
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, v);
}

TEST(InterruptibleSort, ComparisonsArePolledAndTheCheckEndsTheSort) {
  std::vector<double> v = sort_inputs(4 * kPoll).front().second;
  {
    const CheckGuard guard(0);
    std::vector<double> w = v;
    qm::interruptible_sort(w.begin(), w.end());
    // About n log2(n) comparisons, a check per kPoll of them.
    EXPECT_GE(g_checks, 4 * 22 / 2);
    EXPECT_TRUE(std::is_sorted(w.begin(), w.end()));
  }
  const CheckGuard guard(3);
  EXPECT_THROW(qm::interruptible_sort(v.begin(), v.end()), Interrupt);
  EXPECT_EQ(g_checks, 3u);
}

// The longest run of comparisons between two checks, from the call's start
// to its end.
std::size_t g_comparisons = 0, g_at_last_check = 0, g_longest_run = 0;

void note_run() {
  g_longest_run = std::max(g_longest_run, g_comparisons - g_at_last_check);
  g_at_last_check = g_comparisons;
}

TEST(InterruptibleSort, ChecksComeWithinAPassOverALongRange) {
  // A pass over the whole range (4 kPoll comparisons) once ran between two
  // checks; a check is due every kPoll comparisons or so, a leaf's sort
  // included. Random items, so that each pass swaps as it goes.
  std::vector<double> v = sort_inputs(4 * kPoll).front().second;
  const CheckGuard guard(0);
  qm::install_interrupt_check(&note_run);
  g_comparisons = g_at_last_check = g_longest_run = 0;
  qm::interruptible_sort(v.begin(), v.end(), [](double a, double b) {
    ++g_comparisons;
    return a < b;
  });
  note_run();
  EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
  EXPECT_LE(g_longest_run, 2 * kPoll);
}

TEST(InterruptibleSort, PartitionsGoneBadStillSortAndPoll) {
  // No partitions left: the whole range takes the fallback sort.
  for (auto [name, v] : sort_inputs(2 * kPoll)) {
    const CheckGuard guard(0);
    std::vector<double> expected = v;
    std::sort(expected.begin(), expected.end());
    std::less<double> less;
    qm::InterruptPoll poll;
    qm::detail::polled_introsort(v.begin(), v.end(), less, poll, 0);
    EXPECT_EQ(v, expected) << name;
    EXPECT_GE(g_checks, 2u) << name;
  }
}

// ------------------------------------------------- one long element polled

// Each call handles a single element of more than kPoll units of work: the
// first check, which throws, must come from inside it. make() builds the
// inputs (before the check is installed, as building them polls too) and
// returns the call.
struct LongCall {
  const char* name;
  std::function<std::function<void()>()> make;
};

std::vector<LongCall> long_calls() {
  const std::size_t n = 2 * kPoll + 1;
  return {
      {"stable rank",
       [n] { return [b = random_barcode(n)] { qm::ph::stable_rank(b); }; }},
      {"Betti curve",
       [n] { return [b = random_barcode(n)] { qm::ph::betti_curve(b); }; }},
      {"accumulated persistence",
       [n] { return [b = random_barcode(n)] { qm::ph::accumulated_persistence(b, 10.0); }; }},
      {"isomorphism test",
       [n] { return [b = random_barcode(n)] { b.is_isomorphic_to(b, 0, 0); }; }},
      {"barcode text",
       [] { return [b = random_barcode(2 * kPoll / 1024 + 1)] { b.to_string(); }; }},
      {"noisy fill",
       [n] {
         return [n, out = qm::Tensor<Pcf>({1}, Pcf())]() mutable {
           Generator g(3);
           qm::noisy_sin(out, n, &g);
         };
       }},
      {"distance of one pair",
       [n] {
         return [f = random_pcf(n, 1), g = random_pcf(n, 2)] { qm::lp_distance_l1(f, g); };
       }},
      {"cross distances copying their Pcfs",
       [n] {
         return [x = qm::Tensor<Pcf>({1}, random_pcf(n, 1)), y = qm::Tensor<Pcf>({1}, Pcf())] {
           stop(qm::cdist_l1(x, y).job);
         };
       }},
      {"pairwise distances on one grid",
       [n] {
         // Both Pcfs share the times of one.
         return [x = qm::Tensor<Pcf>({2}, random_pcf(n, 1))] { stop(qm::pdist_l1(x).job); };
       }},
      {"persistence job copying a distance matrix",
       [] {
         // 2049 * 2048 / 2 entries.
         qm::Tensor<qm::DistanceMatrix<double>> m({1}, qm::DistanceMatrix<double>(2049, 1.0));
         return [m] {
           qm::Tensor<Barcode> out;
           stop(qm::ph::make_ripser_distmat_task<double>(m, out, 0, false));
         };
       }},
      {"CUDA layout of the Pcfs",
       [n] {
         return [pcfs = std::vector<Pcf>{random_pcf(n, 1)}] {
           qm::CudaOffsetDataManager<Pcf::Point> m;
           m.init(pcfs.begin(), pcfs.end(), [](const Pcf& f) { return f.points.size(); },
                  [](const Pcf& f, std::size_t i) { return f.points[i]; });
         };
       }},
      {"loading a long Pcf",
       [n] {
         std::ostringstream os;
         qm::save_object(os, random_pcf(n, 1));
         return [file = os.str()] {
           std::istringstream is(file);
           qm::load_object_from_file(is);
         };
       }},
  };
}

TEST(LongCalls, OneLongElementIsPolledFromInside) {
  for (const LongCall& c : long_calls()) {
    std::function<void()> call = c.make();
    const CheckGuard guard(1);
    EXPECT_THROW(call(), Interrupt) << c.name;
  }
}

TEST(LongCalls, AnInterruptedFillLeavesEveryElementAsItWasOrFinished) {
  const std::size_t n = kPoll;
  auto fill = [n](qm::Tensor<Pcf>& out) {
    Generator g(3);
    qm::noisy_cos(out, n, &g);
  };
  std::size_t checks = 0;
  {
    qm::Tensor<Pcf> out({3}, Pcf());
    const CheckGuard guard(0);
    fill(out);
    checks = g_checks;
  }
  // Stopped half-way through the elements' work: the one being drawn then
  // keeps its old value.
  qm::Tensor<Pcf> out({3}, Pcf());
  const CheckGuard guard(checks / 2);
  EXPECT_THROW(fill(out), Interrupt);
  EXPECT_EQ(out.data[0].points.size(), n);
  EXPECT_EQ(out.data[2].points.size(), 1u);
  EXPECT_TRUE(out.data[1].points.size() == 1 || out.data[1].points.size() == n);
}

TEST(LongCalls, PoissonSamplingInterruptedWhileSettingUpLeavesTheGeneratorAndOut) {
  using Clouds = qm::Tensor<qm::Tensor<double>>;
  const qm::Tensor<double> old({1, 1}, 5.0);
  Clouds out({2 * kPoll + 1}, old);
  Generator g(9);
  const CheckGuard guard(1);  // the first check comes from the set-up of the run
  EXPECT_THROW(qm::pp::PoissonRun<double>(out, 1, 1.0, {0.0}, {1.0}, g, qm::Executor::instance()),
               Interrupt);
  EXPECT_EQ(g.counter, 0u);
  EXPECT_EQ(out.data[0].data, old.data);
  EXPECT_EQ(out.data[2 * kPoll].data, old.data);
}

}  // namespace
