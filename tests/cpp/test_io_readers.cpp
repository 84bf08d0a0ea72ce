// The file readers on records larger than their initial reserve: values
// survive the growth, and a stream that ends or fails anywhere, block
// boundaries included, gives the same error as it would between numbers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <variant>
#include <vector>

#include "io/loaders.h"
#include "io/tensor_writer.h"
#include "test_support.h"

namespace {

using qm_test::message_of;

const std::string kShortRead = "Incorrect number of bytes returned (file may be corrupted)";

// Serves the first `stop` bytes of `data` in chunks of `chunk` bytes; after
// them it ends, or throws as a failing Python `read` does.
class CutSource : public std::streambuf {
public:
  CutSource(const std::string& data, std::size_t stop, std::size_t chunk, bool throws)
      : data_(data.substr(0, stop)), chunk_(chunk), throws_(throws) {}

protected:
  int_type underflow() override {
    if (pos_ == data_.size()) {
      if (throws_) throw std::runtime_error("source failed");
      return traits_type::eof();
    }
    const std::size_t n = std::min(chunk_, data_.size() - pos_);
    char* begin = data_.data() + pos_;
    setg(begin, begin, begin + n);
    pos_ += n;
    return traits_type::to_int_type(*begin);
  }

private:
  std::string data_;
  std::size_t chunk_;
  bool throws_;
  std::size_t pos_ = 0;
};

template <class Load>
auto load_cut(const std::string& file, std::size_t stop, bool throws, Load load) {
  CutSource source(file, stop, 4096, throws);
  std::istream is(&source);
  return load(is);
}

const auto load_tensor = [](std::istream& is) { return qm::load_tensor_from_file(is); };
const auto load_object = [](std::istream& is) { return qm::load_object_from_file(is); };

template <class Save>
std::string saved(Save save) {
  std::ostringstream os;
  save(os);
  return os.str();
}

constexpr std::size_t kReserve = std::size_t(1) << 16;

// Stops inside the first number, inside and at the end of the first block,
// and one byte short of the end; `start` is where the numbers begin.
std::vector<std::size_t> cut_points(std::size_t start, std::size_t item, std::size_t size) {
  return {start + 1, start + item * 1000 + 3, start + item * kReserve,
          start + item * kReserve + 1, size - 1};
}

template <class Load>
void expect_failures_at_cuts(const std::string& file, std::size_t start, std::size_t item,
                             Load load) {
  for (std::size_t stop : cut_points(start, item, file.size())) {
    EXPECT_EQ(message_of([&] { load_cut(file, stop, false, load); }), kShortRead) << stop;
    EXPECT_EQ(message_of([&] { load_cut(file, stop, true, load); }), "Bad stream.") << stop;
  }
}

TEST(IoReaders, LargeNumericTensorSurvivesGrowthAndFailsCleanlyAtEveryCut) {
  const std::size_t n = 3 * kReserve + 123;
  qm::Tensor<double> t({n}, 0.0);
  for (std::size_t i = 0; i < n; ++i) t.data[i] = 0.5 * static_cast<double>(i) - 7;
  const std::string file = saved([&](std::ostream& os) { qm::save_tensor(os, t); });

  auto back = std::get<qm::Tensor<double>>(load_cut(file, file.size(), false, load_tensor));
  ASSERT_EQ(back.shape, t.shape);
  EXPECT_TRUE(std::equal(t.data.get(), t.data.get() + n, back.data.get()));

  // Header (61), format type, code, ndim, one (extent, stride) pair.
  expect_failures_at_cuts(file, 61 + 4 + 8 + 8 + 16, sizeof(double), load_tensor);
}

TEST(IoReaders, LargeBoolTensorReadsBytesAsTheyArrive) {
  const std::size_t n = kReserve + 5;
  qm::Tensor<bool> t({n}, false);
  for (std::size_t i = 0; i < n; i += 3) t.data[i] = true;
  const std::string file = saved([&](std::ostream& os) { qm::save_tensor(os, t); });
  auto back = std::get<qm::Tensor<bool>>(load_cut(file, file.size(), false, load_tensor));
  EXPECT_TRUE(std::equal(t.data.get(), t.data.get() + n, back.data.get()));
  expect_failures_at_cuts(file, 61 + 4 + 8 + 8 + 16, 1, load_tensor);
}

TEST(IoReaders, LongPcfSurvivesGrowthAndFailsCleanlyAtEveryCut) {
  qm::Pcf64::point_vector points;
  for (std::size_t i = 0; i < 2 * kReserve + 9; ++i)
    points.push_back({static_cast<double>(i), static_cast<double>(i % 17) - 8});
  const qm::Pcf64 pcf(points);
  const std::string file = saved([&](std::ostream& os) { qm::save_object(os, pcf); });

  auto back = std::get<qm::Pcf64>(load_cut(file, file.size(), false, load_object));
  ASSERT_EQ(back.points.size(), points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(back.points[i].time, points[i].time);
    EXPECT_EQ(back.points[i].value, points[i].value);
  }
  // Header, format type, code, point count.
  expect_failures_at_cuts(file, 61 + 4 + 8 + 8, sizeof(qm::Pcf64::Point), load_object);
}

TEST(IoReaders, LargeSymmetricMatrixSurvivesGrowth) {
  const std::size_t n = 400;  // 80200 entries: past the initial reserve
  qm::SymmetricMatrix<float> m(n);
  for (std::size_t k = 0; k < m.storage_count(); ++k) m.storage()[k] = static_cast<float>(k);
  const std::string file = saved([&](std::ostream& os) { qm::save_object(os, m); });

  auto back = std::get<qm::SymmetricMatrix<float>>(load_cut(file, file.size(), false, load_object));
  EXPECT_TRUE(back == m);
  expect_failures_at_cuts(file, 61 + 4 + 8 + 8, sizeof(float), load_object);
}

TEST(IoReaders, TensorOfPcfsKeepsEveryElementPastTheReserve) {
  const std::size_t n = kReserve + 2;
  qm::Tensor<qm::Pcf32i> t({n}, qm::Pcf32i());
  for (std::size_t i = 0; i < n; ++i)
    t.data[i] = qm::Pcf32i({{0, static_cast<int>(i)}, {5, -static_cast<int>(i)}});
  const std::string file = saved([&](std::ostream& os) { qm::save_tensor(os, t); });
  auto back = std::get<qm::Tensor<qm::Pcf32i>>(load_cut(file, file.size(), false, load_tensor));
  ASSERT_EQ(back.shape, t.shape);
  for (std::size_t i = 0; i < n; i += 997) {
    ASSERT_EQ(back.data[i].points.size(), 2u);
    EXPECT_EQ(back.data[i].points[0].value, static_cast<int>(i));
    EXPECT_EQ(back.data[i].points[1].value, -static_cast<int>(i));
  }
  EXPECT_EQ(back.data[n - 1].points[0].value, static_cast<int>(n - 1));
}

// The reader checks a long Pcf a block at a time, as it reads the points: a
// time below the one before is found where the two lie in different blocks
// too, and where the list's room grows between them.
TEST(IoReaders, StoredPcfTimesAreCheckedAcrossPieces) {
  const std::size_t block = 4096;
  qm::Pcf64::point_vector points;
  for (std::size_t i = 0; i < 2 * kReserve + 9; ++i)
    points.push_back({static_cast<double>(i), 1.0});
  const auto load = [&](const qm::Pcf64::point_vector& stored) {
    const qm::Pcf64 pcf(stored);
    const std::string file = saved([&](std::ostream& os) { qm::save_object(os, pcf); });
    return message_of([&] { load_cut(file, file.size(), false, load_object); });
  };
  EXPECT_EQ(load(points), "<no exception>");
  for (std::size_t at : {block, block + 1, 3 * block, kReserve, 2 * kReserve, points.size() - 1}) {
    auto stored = points;
    stored[at].time = stored[at - 1].time - 0.5;
    EXPECT_EQ(load(stored), "Pcf with decreasing times in saved data (file may be corrupted)")
        << at;
  }
}

}  // namespace
