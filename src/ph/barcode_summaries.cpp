#include "ph/barcode_summaries.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <charconv>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "module/interrupt_poll.h"
#include "module/interruptible_sort.h"
#include "ph/nan_last.h"
#include "tensor/shape_text.h"
#include "tensor/walk.h"

namespace qm::ph {

namespace {

// How often key(item) changes along the items, from `last` on: the points a
// sweep makes, counted first so that they are allocated once (doubling them
// as they grow would copy hundreds of megabytes between two polls).
template <class Items, class Key, class K>
std::size_t changes(const Items& items, Key key, K last) {
  std::size_t n = 0;
  InterruptPoll poll;
  poll.for_each_piece(items.size(), [&](std::size_t lo, std::size_t hi) {
    for (std::size_t k = lo; k < hi; ++k) {
      const K v = key(items[k]);
      if (!(v == last)) {
        ++n;
        last = v;
      }
    }
  });
  return n;
}

// The step function from (0, 0) that adds step(e) at time(e) for each event,
// in order: one point at every distinct time, after all of its events.
template <class T, class Events, class Time, class Step>
Pcf<T, T> sweep(const Events& events, Time time, Step step) {
  typename Pcf<T, T>::point_vector points;
  points.reserve(changes(events, time, T(0)) + 1);
  T t = 0, value = 0;
  InterruptPoll poll;
  poll.for_each_piece(events.size(), [&](std::size_t lo, std::size_t hi) {
    for (std::size_t k = lo; k < hi; ++k) {
      const auto& e = events[k];
      if (!(time(e) == t)) {
        points.push_back({t, value});
        t = time(e);
      }
      value += step(e);
    }
  });
  points.push_back({t, value});
  return Pcf<T, T>(std::move(points));
}

// Why no summary accepts the pair, or null when they all do.
template <class T>
const char* unsummarisable_reason(const PersistencePair<T>& p) {
  if (std::isnan(p.birth) || std::isnan(p.death)) return "NaN is not a filtration value";
  if (p.death < p.birth) return "the death is below the birth";
  if (p.birth < T(0)) return "the birth is below 0";
  if (p.birth == std::numeric_limits<T>::infinity()) return "the birth is infinite";
  return nullptr;
}

// The shortest text that reads back as the same T ("0.1", "nan", "inf").
template <class T>
std::string value_text(T v) {
  char buf[64];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  return std::string(buf, end);
}

// `p` is pair k as it was read, once: the numbers of a barcode can change
// between two reads (Python writes through its buffer while a long summary
// lets other threads run).
template <class T>
[[noreturn]] void throw_unsummarisable(const PersistencePair<T>& p, std::size_t k,
                                       const std::string& item) {
  std::string what = item.empty() ? "" : "barcode " + item + ", ";
  what += "pair " + std::to_string(k) + " (birth " + value_text(p.birth) + ", death " +
          value_text(p.death) + "): " + unsummarisable_reason(p);
  throw std::invalid_argument(what);
}

// Calls use(pair) for each pair in order, each read once, after checking it;
// throws naming the first pair no summary accepts (and the barcode item(),
// when not empty). Polls as it goes; the count carries over from barcode to
// barcode.
template <class T, class Use, class Item>
void for_each_checked_pair(const Barcode<T>& barcode, Use&& use, Item&& item) {
  const auto& pairs = barcode.pairs;
  InterruptPoll poll;
  poll.for_each_piece(pairs.size(), [&](std::size_t lo, std::size_t hi) {
    for (std::size_t k = lo; k < hi; ++k) {
      const PersistencePair<T> p = pairs[k];
      if (unsummarisable_reason(p) != nullptr) throw_unsummarisable(p, k, item());
      use(p);
    }
  });
}

template <class T, class Use>
void for_each_checked_pair(const Barcode<T>& barcode, Use&& use) {
  for_each_checked_pair(barcode, use, [] { return std::string(); });
}

}  // namespace

template <class T>
void check_summarisable(const Barcode<T>& barcode) {
  for_each_checked_pair(barcode, [](const PersistencePair<T>&) {});
}

template <class T>
void check_summarisable(const Tensor<Barcode<T>>& barcodes) {
  // The pairs count too: a tensor of few long barcodes is long to check.
  walk(barcodes, [&](const std::vector<std::size_t>& index) {
    for_each_checked_pair(
        barcodes.element(index), [](const PersistencePair<T>&) {},
        [&index] { return index_to_string(index); });
  });
}

// Each summary reads every pair once, checking it on the way: what it builds
// agrees with what it checked even where Python changes the barcode's numbers
// while a long summary lets other threads run.

template <class T>
Pcf<T, T> stable_rank(const Barcode<T>& barcode) {
  constexpr T largest = std::numeric_limits<T>::max();
  std::vector<T> lengths;
  lengths.reserve(barcode.pairs.size());
  // A death at the largest finite value is its own length: subtracting the
  // birth would make it finite.
  for_each_checked_pair(barcode, [&](const PersistencePair<T>& p) {
    lengths.push_back(p.death == largest ? p.death : p.death - p.birth);
  });
  if (lengths.empty()) return Pcf<T, T>();
  interruptible_sort(lengths.begin(), lengths.end(), nan_last_less<T>);

  typename Pcf<T, T>::point_vector points;
  points.reserve(changes(lengths, [](T l) { return l; }, lengths.front()) + 2);
  T value = static_cast<T>(lengths.size());
  points.push_back({T(0), value});
  T d = lengths.front();
  bool ended = false;
  InterruptPoll poll;
  poll.for_each_piece(lengths.size(), [&](std::size_t lo, std::size_t hi) {
    for (std::size_t k = lo; k < hi && !ended; ++k) {
      const T l = lengths[k];
      if (is_infinite(d)) {
        ended = true;
        return;
      }
      if (!(l == d)) {
        points.push_back({d, value});
        d = l;
      }
      value -= T(1);
    }
  });
  if (!ended && !is_infinite(d)) points.push_back({d, value});
  return Pcf<T, T>(std::move(points));
}

template <class T>
Pcf<T, T> betti_curve(const Barcode<T>& barcode) {
  struct Event {
    T time;
    std::int32_t change;
  };
  std::vector<Event> events;
  events.reserve(2 * barcode.pairs.size());
  for_each_checked_pair(barcode, [&](const PersistencePair<T>& p) {
    events.push_back({p.birth, +1});
    if (!is_infinite(p.death)) events.push_back({p.death, -1});
  });
  if (events.empty()) return Pcf<T, T>();
  interruptible_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    if (nan_last_less(a.time, b.time)) return true;
    if (nan_last_less(b.time, a.time)) return false;
    return a.change > b.change;
  });

  return sweep<T>(
      events, [](const Event& e) { return e.time; },
      [](const Event& e) { return static_cast<T>(e.change); });
}

template <class T>
Pcf<T, T> accumulated_persistence(const Barcode<T>& barcode, T max_death) {
  struct Item {
    T midpoint;
    T length;
  };
  std::vector<Item> items;
  items.reserve(barcode.pairs.size());
  for_each_checked_pair(barcode, [&](const PersistencePair<T>& p) {
    if (is_infinite(p.death) || p.death > max_death) return;
    items.push_back({(p.death + p.birth) * T(0.5), p.death - p.birth});
  });
  if (items.empty()) return Pcf<T, T>();
  interruptible_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return nan_last_less(a.midpoint, b.midpoint); });

  return sweep<T>(
      items, [](const Item& it) { return it.midpoint; }, [](const Item& it) { return it.length; });
}

#define QM_PH_INSTANTIATE_SUMMARIES(T)                               \
  template void check_summarisable<T>(const Barcode<T>&);            \
  template void check_summarisable<T>(const Tensor<Barcode<T>>&);    \
  template Pcf<T, T> stable_rank<T>(const Barcode<T>&);              \
  template Pcf<T, T> betti_curve<T>(const Barcode<T>&);              \
  template Pcf<T, T> accumulated_persistence<T>(const Barcode<T>&, T);
QM_PH_INSTANTIATE_SUMMARIES(float)
QM_PH_INSTANTIATE_SUMMARIES(double)

}  // namespace qm::ph
