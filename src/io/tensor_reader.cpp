#include "io/tensor_reader.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "matrix/packed_triangle.h"
#include "module/interrupt_poll.h"
#include "module/release_on_pool.h"
#include "tensor/shape_text.h"

namespace qm {

namespace {

// Room taken for a list before any of its entries has arrived. Beyond it a
// list grows by doubling, never past the stored count, so a complete list
// ends with exactly the room it needs.
constexpr std::size_t kInitialReserve = std::size_t(1) << 16;

// Longest list of Item that memory could hold. A stored size beyond it is
// refused at once, as corrupt data: no stream is asked to back it.
template <class Item>
constexpr std::uint64_t max_list_length() {
  return static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(Item);
}

[[noreturn]] void refuse_stored_size(const std::string& size) {
  throw std::runtime_error(size + " too large in saved data (file may be corrupted)");
}

// size(), or the largest size_t when it throws std::bad_alloc (a count whose
// arithmetic overflows), which every limit refuses.
template <class Size>
std::size_t size_or_max(Size size) {
  try {
    return size();
  } catch (const std::bad_alloc&) {
    return std::numeric_limits<std::size_t>::max();
  }
}

std::size_t grown_capacity(std::size_t capacity, std::size_t count) {
  if (capacity == 0) return std::min(count, kInitialReserve);
  return capacity > count / 2 ? count : capacity * 2;
}

// Plain items (numbers, or pairs of numbers) stored back to back, in memory
// that grows as they arrive. realloc moves a large block by remapping its
// pages, so growing costs no copy.
template <class Item>
class PlainArray {
  static_assert(std::is_trivially_copyable_v<Item>);

public:
  PlainArray() = default;
  PlainArray(const PlainArray&) = delete;
  PlainArray& operator=(const PlainArray&) = delete;
  ~PlainArray() { std::free(items_); }

  // Reads count items. Each block is one checked read, which fails exactly
  // where item-by-item reads would: bad stream first, then a short read.
  void read(std::istream& is, std::size_t count) {
    read(is, count, count, [](const Item*, std::size_t, std::size_t) {});
  }

  // The same in blocks of at most `most` items; check(items, lo, hi) sees
  // each block [lo, hi) as soon as it is read, while it is still in cache.
  template <class Check>
  void read(std::istream& is, std::size_t count, std::size_t most, Check check) {
    while (size_ < count) {
      if (size_ == capacity_) grow(grown_capacity(capacity_, count));
      const std::size_t block = std::min(capacity_ - size_, most);
      read_checked(is, items_ + size_, block * sizeof(Item));
      check(static_cast<const Item*>(items_), size_, size_ + block);
      size_ += block;
    }
  }

  const Item* begin() const { return items_; }
  const Item* end() const { return items_ + size_; }

  // The items as tensor storage; the array is left empty.
  std::shared_ptr<Item[]> share() {
    Item* items = std::exchange(items_, nullptr);
    size_ = capacity_ = 0;
    return std::shared_ptr<Item[]>(items, [](Item* p) { std::free(p); });
  }

private:
  void grow(std::size_t capacity) {
    void* p = std::realloc(items_, capacity * sizeof(Item));
    if (p == nullptr) throw std::bad_alloc();
    items_ = static_cast<Item*>(p);
    capacity_ = capacity;
  }

  Item* items_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// count elements, each read by read_one as it arrives.
template <class E, class ReadOne>
std::vector<E> read_items(std::istream& is, std::size_t count, ReadOne read_one) {
  std::vector<E> items;
  const ReleasedOnPoolIfUnwinding unwinding(items);  // a read that raises ends the load
  while (items.size() < count) {
    if (items.size() == items.capacity()) items.reserve(grown_capacity(items.capacity(), count));
    items.push_back(read_one(is));
  }
  return items;
}

// Tensor storage over a finished list, without copying its elements; the
// list is freed as any tensor's storage is.
template <class E>
std::shared_ptr<E[]> share_storage(std::vector<E>&& items) {
  auto owner = std::make_shared<ReleasedAsDropped<std::vector<E>>>(std::move(items));
  return std::shared_ptr<E[]>(owner, owner->value.data());
}

// The numbers of a large value are moved into place after the last of them
// was read; that copy polls for interrupts, piece by piece.
template <class Piece>
void in_polled_pieces(std::size_t count, Piece piece) {
  InterruptPoll poll;
  poll.for_each_piece(count, piece);
}

// Items a long list is read and checked by at once: a piece just read,
// still in cache.
constexpr std::size_t kCheckedItems = 4096;

// A counted list of (time, value) points or (birth, death) pairs, `what`
// naming its count; check(list, lo, hi) sees each piece [lo, hi) of the
// list right after it is read (the items before lo are read too, and lie
// before it).
template <class Item, class Check>
std::vector<Item> read_counted_list(std::istream& is, const char* what, Check check) {
  const std::uint64_t count = read_u64(is);
  if (count > max_list_length<Item>())
    refuse_stored_size(std::string(what) + " " + std::to_string(count));
  if (count <= kInitialReserve) {
    // A list that fits in the room a long one starts from is read straight
    // into place. Its items still count towards the next interrupt check: a
    // `read` may have handed over the whole file at once.
    std::vector<Item> list(count);
    if (count != 0) {
      read_checked(is, list.data(), count * sizeof(Item));
      check(list.data(), 0, count);
      InterruptPoll poll;
      poll.count(count);
    }
    return list;
  }
  // Checked as it is read, the list is then moved into place in large
  // pieces, which copy at the memory's full speed.
  PlainArray<Item> items;
  items.read(is, count, kCheckedItems, check);
  std::vector<Item> list;
  list.reserve(count);
  const Item* first = items.begin();
  in_polled_pieces(count, [&](std::size_t lo, std::size_t hi) {
    list.insert(list.end(), first + lo, first + hi);
  });
  return list;
}

[[noreturn]] void refuse_stored_pcf(const char* fault) {
  throw std::runtime_error(std::string("Pcf ") + fault + " in saved data (file may be corrupted)");
}

template <class T>
bool is_nan(T t) {
  if constexpr (std::is_floating_point_v<T>)
    return std::isnan(t);
  else
    return false;
}

// Whether no time of points[from - 1 .. hi) is NaN or below the one before
// it (from >= 1): one comparison a point finds both. The points are in
// cache, and this costs a few instructions a point.
template <class Point>
bool times_ordered(const Point* points, std::size_t from, std::size_t hi) {
  auto before = points[from - 1].time;
#pragma GCC unroll 4
  for (const Point *p = points + from, *end = points + hi; p != end; ++p) {
    if (!(before <= p->time)) return false;
    before = p->time;
  }
  return true;
}

// The times of a stored Pcf, piece [lo, hi) of its points: the first is 0,
// and none is NaN or below the one before (every Pcf operation relies on
// both). Which fault it was is looked for only once one is found.
template <class Point>
void check_stored_times(const Point* points, std::size_t lo, std::size_t hi) {
  using T = decltype(Point::time);
  std::size_t from = lo;
  if (lo == 0) {
    if (is_nan(points[0].time)) refuse_stored_pcf("with a NaN time");
    if (!(points[0].time == T(0))) refuse_stored_pcf("whose first time is not 0");
    from = 1;
  }
  if (times_ordered(points, from, hi)) return;
  for (std::size_t k = from; k < hi; ++k) {
    if (is_nan(points[k].time)) refuse_stored_pcf("with a NaN time");
    if (points[k].time < points[k - 1].time) refuse_stored_pcf("with decreasing times");
  }
}

// A packed triangle: the size, then its entries. A size whose entries no
// memory could hold is refused before any entry is read.
template <class Matrix>
Matrix read_packed_matrix(std::istream& is, bool with_diagonal) {
  using T = typename Matrix::value_type;
  const std::uint64_t n = read_u64(is);
  const std::size_t entries =
      size_or_max([&] { return detail::triangle_count(n, with_diagonal, sizeof(T)); });
  if (entries > max_list_length<T>()) refuse_stored_size("Matrix size " + std::to_string(n));
  PlainArray<T> stored;
  stored.read(is, entries);
  Matrix matrix(n);
  const T* first = stored.begin();
  T* out = matrix.storage();
  in_polled_pieces(entries, [&](std::size_t lo, std::size_t hi) {
    std::copy(first + lo, first + hi, out + lo);
  });
  return matrix;
}

template <class E>
struct StoredElement {
  static E read(std::istream& is) { return read_element<E>(is); }
};

// A point cloud is a whole nested tensor record of its number type.
template <class T>
struct StoredElement<Tensor<T>> {
  static Tensor<T> read(std::istream& is) {
    DataTypeCode code{};
    code.kind = read_u32(is);
    code.bits = read_u32(is);
    const DataTypeCode expected = FileTypeCode<T>::value;
    if (!(code == expected))
      throw std::runtime_error("Unexpected tensor of type " + data_type_code_to_string(code) +
                               " where " + data_type_code_to_string(expected) +
                               " was expected.");
    return read_tensor_record<T>(is);
  }
};

template <class E>
std::shared_ptr<E[]> read_storage(std::istream& is, std::size_t count) {
  if constexpr (std::is_same_v<E, bool>) {
    // Any byte other than 0 reads as true: a bool object never holds another
    // value.
    PlainArray<unsigned char> bytes;
    bytes.read(is, count);
    auto data = std::make_shared_for_overwrite<bool[]>(count);
    const unsigned char* first = bytes.begin();
    bool* out = data.get();
    in_polled_pieces(count, [&](std::size_t lo, std::size_t hi) {
      std::transform(first + lo, first + hi, out + lo, [](unsigned char b) { return b != 0; });
    });
    return data;
  } else if constexpr (std::is_arithmetic_v<E>) {
    PlainArray<E> numbers;
    numbers.read(is, count);
    return numbers.share();
  } else {
    return share_storage(read_items<E>(is, count, &StoredElement<E>::read));
  }
}

template <class E>
struct ElementReader;

template <class T>
struct ElementReader<Pcf<T, T>> {
  static Pcf<T, T> read(std::istream& is) {
    using Point = typename Pcf<T, T>::Point;
    const auto check = [](const Point* stored, std::size_t lo, std::size_t hi) {
      check_stored_times(stored, lo, hi);
    };
    auto points = read_counted_list<Point>(is, "Pcf point count", check);
    // Every Pcf operation starts from the first point.
    if (points.empty()) refuse_stored_pcf("without points");
    return Pcf<T, T>(std::move(points));
  }
};

template <class T>
struct ElementReader<ph::Barcode<T>> {
  static ph::Barcode<T> read(std::istream& is) {
    using Pair = ph::PersistencePair<T>;
    // Any pair loads as stored; the summaries check theirs.
    return ph::Barcode<T>(read_counted_list<Pair>(is, "Barcode pair count",
                                                  [](const Pair*, std::size_t, std::size_t) {}));
  }
};

template <class T>
struct ElementReader<SymmetricMatrix<T>> {
  static SymmetricMatrix<T> read(std::istream& is) {
    return read_packed_matrix<SymmetricMatrix<T>>(is, true);
  }
};

template <class T>
struct ElementReader<DistanceMatrix<T>> {
  static DistanceMatrix<T> read(std::istream& is) {
    return read_packed_matrix<DistanceMatrix<T>>(is, false);
  }
};

}  // namespace

template <class E>
E read_element(std::istream& is) {
  return ElementReader<E>::read(is);
}

template <class E>
Tensor<E> read_tensor_record(std::istream& is) {
  const std::uint64_t ndim = read_u64(is);
  if (ndim > max_list_length<std::size_t>())
    refuse_stored_size("Tensor axis count " + std::to_string(ndim));
  std::vector<std::size_t> shape;
  std::vector<std::int64_t> stored_strides;
  for (std::uint64_t k = 0; k < ndim; ++k) {
    shape.push_back(read_u64(is));
    stored_strides.push_back(static_cast<std::int64_t>(read_u64(is)));
  }

  // A record without axes holds no element (the loaded tensor keeps the
  // fill); an extent of 0 means none either. A shape whose elements no
  // memory could hold is refused before any element is read.
  const std::size_t count =
      ndim == 0 ? 0 : size_or_max([&] { return detail::checked_element_count(shape); });
  if (count > max_list_length<E>()) refuse_stored_size("Tensor shape " + shape_to_string(shape));

  std::vector<std::int64_t> strides = detail::row_major_strides(shape);
  if (strides != stored_strides)
    throw std::runtime_error("Incorrect strides in saved data (expected " +
                             strides_to_string(strides) + " but got " +
                             strides_to_string(stored_strides) + ")");

  if (count == 0) return Tensor<E>(shape, E{});
  std::shared_ptr<E[]> data = read_storage<E>(is, count);
  Tensor<E> result(std::vector<std::size_t>{0}, E{});
  result.data = std::move(data);
  result.shape = std::move(shape);
  result.strides = std::move(strides);
  return result;
}

#define QM_READ_TENSOR_RECORD_INSTANCE(Kind, Bits, ...) \
  template Tensor<__VA_ARGS__> read_tensor_record<__VA_ARGS__>(std::istream&);
QM_FILE_TENSOR_KINDS(QM_READ_TENSOR_RECORD_INSTANCE)
#undef QM_READ_TENSOR_RECORD_INSTANCE

#define QM_READ_ELEMENT_INSTANCE(Kind, Bits, ...) \
  template __VA_ARGS__ read_element<__VA_ARGS__>(std::istream&);
QM_FILE_OBJECT_KINDS(QM_READ_ELEMENT_INSTANCE)
#undef QM_READ_ELEMENT_INSTANCE

}  // namespace qm
