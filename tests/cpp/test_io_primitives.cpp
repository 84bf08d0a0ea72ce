/*
 * Checks the byte layout and the error messages of the stream primitives, the file header, the
 * type codes and the tensor records. Most tests write into a string stream and read the bytes back
 * in the same order, so each read also depends on the ones before it having consumed exactly their
 * share. Failures are provoked with hand-cut byte strings and with two stream buffers that break
 * part-way. Error messages are compared as whole texts, so rewording one in the library fails
 * these tests.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>

#include "io/file_format.h"
#include "io/stream_primitives.h"
#include "io/tensor_writer.h"
#include "test_support.h"

namespace {

using qm_test::message_of;

const std::string kShortRead = "Incorrect number of bytes returned (file may be corrupted)";

// Builds the expected bytes by shifting, lowest byte first, so the result does not depend on the
// machine's byte order or on the writer under test. For example, 5 gives the byte 5 followed by
// seven zero bytes.
std::string u64_bytes(std::uint64_t v) {
  std::string out;
  for (int k = 0; k < 8; ++k) out += static_cast<char>((v >> (8 * k)) & 0xff);
  return out;
}

// Serves `data`, then throws on the next refill: a source that fails
// part-way, as a Python `read` that raises does.
class FailingSource : public std::streambuf {
public:
  explicit FailingSource(std::string data) : data_(std::move(data)) {}

protected:
  // The first refill hands out the whole string at once and the second throws. std::istream
  // catches what its buffer throws and sets its bad flag, so a reader sees a flag and a short
  // count rather than this exception. The get area points into data_, which must therefore stay
  // unchanged while it is read.
  int_type underflow() override {
    if (served_) throw std::runtime_error("source failed");
    served_ = true;
    setg(data_.data(), data_.data(), data_.data() + data_.size());
    return data_.empty() ? traits_type::eof() : traits_type::to_int_type(data_[0]);
  }

private:
  std::string data_;
  bool served_ = false;
};

// Takes `room` bytes, then fails: by throwing, or by taking nothing.
class FailingSink : public std::streambuf {
public:
  FailingSink(std::size_t room, bool throws) : room_(room), throws_(throws) {}
  std::string taken;

protected:
  // The throwing kind checks before it appends, so a write that does not fit leaves no trace; the
  // other kind keeps the part that fits and returns the short count. With room 3 and eight bytes
  // offered, the first takes 0 bytes and the second takes 3.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const auto take = std::min<std::size_t>(room_, static_cast<std::size_t>(n));
    if (take < static_cast<std::size_t>(n) && throws_) throw std::runtime_error("sink failed");
    taken.append(s, take);
    room_ -= take;
    return static_cast<std::streamsize>(take);
  }
  // No put area is ever set, so single characters arrive here and go through the same room
  // accounting as blocks.
  int_type overflow(int_type c) override {
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }

private:
  std::size_t room_;
  bool throws_;
};

TEST(IoPrimitives, NumbersAreTheirLittleEndianBytes) {
  std::ostringstream os;
  qm::write_u32(os, 0x01020304u);
  qm::write_u64(os, 0x0102030405060708ull);
  qm::write_number(os, -2.0);
  qm::write_number(os, std::int64_t{-3});
  const std::string bytes = os.str();
  // 4 + 8 + 8 + 8 bytes: the numbers follow each other without padding.
  ASSERT_EQ(bytes.size(), 28u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x04\x03\x02\x01", 4));
  EXPECT_EQ(bytes.substr(4, 8), u64_bytes(0x0102030405060708ull));
  std::istringstream is(bytes);
  EXPECT_EQ(qm::read_u32(is), 0x01020304u);
  EXPECT_EQ(qm::read_u64(is), 0x0102030405060708ull);
  EXPECT_EQ(qm::read_number<double>(is), -2.0);
  EXPECT_EQ(qm::read_number<std::int64_t>(is), -3);
  // All 28 bytes are used up, so a read that gets nothing reports the same error as one that gets
  // too little.
  EXPECT_EQ(message_of([&] { qm::read_u32(is); }), kShortRead);
}

TEST(IoPrimitives, ShortAndFailedReads) {
  std::istringstream three(std::string("\x01\x02\x03", 3));
  EXPECT_EQ(message_of([&] { qm::read_u32(three); }), kShortRead);
  // The bad flag is tested before the count.
  FailingSource source(std::string("\x01\x02", 2));
  std::istream is(&source);
  EXPECT_EQ(message_of([&] { qm::read_u32(is); }), "Bad stream.");
  EXPECT_TRUE(is.bad());
}

TEST(IoPrimitives, Texts) {
  std::ostringstream os;
  qm::write_text(os, "");
  qm::write_text(os, std::string(32767, 'x'));
  std::istringstream is(os.str());
  EXPECT_EQ(qm::read_length_prefixed_string(is), "");
  EXPECT_EQ(qm::read_length_prefixed_string(is), std::string(32767, 'x'));

  // All the promised bytes are present, so only the length itself can cause the refusal; together
  // with the 32767 case above, this pins both sides of the limit.
  std::istringstream too_long(u64_bytes(32768) + std::string(32768, 'x'));
  EXPECT_EQ(message_of([&] { qm::read_length_prefixed_string(too_long); }),
            "Read string of length 32768 which exceeds the 32767 limit (this is likely a "
            "corrupted file).");
  // tellg gives -1 on a failed stream, so 8 also shows that the refusal leaves the stream usable,
  // just past the length.
  EXPECT_EQ(too_long.tellg(), 8);  // refused before its bytes are read

  std::istringstream cut(u64_bytes(5) + "abc");
  EXPECT_EQ(message_of([&] { qm::read_length_prefixed_string(cut); }), "Unexpected EOF");
  // A source failing inside the text is seen through the count alone.
  FailingSource source(u64_bytes(5) + "ab");
  std::istream failing(&source);
  EXPECT_EQ(message_of([&] { qm::read_length_prefixed_string(failing); }), "Unexpected EOF");
}

TEST(IoPrimitives, MessageTexts) {
  EXPECT_EQ(qm::format_type_name(1), "SingleTensor");
  EXPECT_EQ(qm::format_type_name(qm::FileFormatType::SingleObject), "SingleObject");
  EXPECT_EQ(qm::format_type_name(3), "Unknown(3)");
  EXPECT_EQ(qm::format_type_name(4294967295u), "Unknown(4294967295)");
  EXPECT_EQ(qm::data_type_code_to_string({1000, 32}), "(1000, 32)");
  // The second number is printed as signed here, while the format type above prints the same bits
  // as 4294967295.
  EXPECT_EQ(qm::data_type_code_to_string({1, 4294967295u}), "(1, -1)");
  EXPECT_EQ(qm::strides_to_string({5}), "5");
  EXPECT_EQ(qm::strides_to_string({-3}), "-3");
  EXPECT_EQ(qm::strides_to_string({12, 4, 1}), "(12, 4, 1)");
  EXPECT_EQ(qm::strides_to_string({}), "()");
}

TEST(IoPrimitives, FailedWritesAreBadStream) {
  // Neither room holds eight bytes, so all four combinations fail. std::ostream sets its bad flag
  // for a throwing buffer as well as for a short count, which is why one message covers both.
  for (bool throws : {true, false}) {
    for (std::size_t room : {0u, 3u}) {
      FailingSink sink(room, throws);
      std::ostream os(&sink);
      EXPECT_EQ(message_of([&] { qm::write_u64(os, 1); }), "Bad stream.");
      EXPECT_TRUE(os.bad());
      // Once bad, nothing more is written.
      const std::string before = sink.taken;
      EXPECT_EQ(message_of([&] { qm::write_u32(os, 1); }), "Bad stream.");
      EXPECT_EQ(sink.taken, before);
    }
  }
  // The header's own raw writes are tested too.
  FailingSink sink(5, false);
  std::ostream os(&sink);
  EXPECT_EQ(message_of([&] { qm::write_file_header(os); }), "Bad stream.");
  EXPECT_EQ(sink.taken, std::string("\x01QTRF", 5));
}

TEST(IoFileFormat, HeaderWrittenIsHeaderRead) {
  std::ostringstream os;
  qm::write_file_header(os);
  qm::write_u32(os, 7);
  std::istringstream is(os.str());
  // 61 bytes of header and the 4 of the number after it.
  ASSERT_EQ(os.str().size(), 65u);
  qm::read_file_header(is);
  EXPECT_EQ(qm::read_u32(is), 7u);  // the stream stands at the format type

  // Version 1: no platform text.
  std::string v1 = os.str().substr(0, 41);
  v1[6] = 1;
  // The explicit length keeps the zero bytes, at which a plain literal would end. A reader that
  // still expected the platform text would consume these four bytes and not return 9.
  v1 += std::string("\x09\x00\x00\x00", 4);
  std::istringstream old(v1);
  qm::read_file_header(old);
  EXPECT_EQ(qm::read_u32(old), 9u);
}

TEST(IoFileFormat, TypeCodesFollowTheTable) {
  EXPECT_EQ(qm::data_type_code(qm::TensorVariant(qm::Tensor<bool>())), (qm::DataTypeCode{4, 8}));
  // The alternative is picked by its position, so reordering the types in TensorVariant changes
  // what these lines check.
  EXPECT_EQ(qm::data_type_code(qm::TensorVariant(std::in_place_index<12>)),
            (qm::DataTypeCode{1000, 64}));
  EXPECT_EQ(qm::data_type_code(qm::TensorVariant(std::in_place_index<18>)),
            (qm::DataTypeCode{1120, 64}));
  EXPECT_EQ(qm::FileTypeCode<qm::ph::Barcode<float>>::value, (qm::DataTypeCode{10000, 32}));
}

TEST(IoWriter, PointCloudRecordsNestWholeRecords) {
  // A (2) point cloud of shapes (3, 2) and (0, 2): the outer record, then two
  // complete nested records, the second without numbers.
  qm::Tensor<qm::Tensor<float>> clouds({2}, qm::Tensor<float>({3, 2}, 1.5f));
  clouds.data[1] = qm::Tensor<float>({0, 2}, 0.0f);
  std::ostringstream os;
  qm::write_tensor_record(os, clouds);
  std::istringstream is(os.str());
  // The outer record opens with the two halves of its type code, the number of axes, then an
  // extent and a stride for the single axis.
  EXPECT_EQ(qm::read_u32(is), 1000u);
  EXPECT_EQ(qm::read_u32(is), 32u);
  EXPECT_EQ(qm::read_u64(is), 1u);
  EXPECT_EQ(qm::read_u64(is), 2u);
  EXPECT_EQ(qm::read_number<std::int64_t>(is), 1);
  // Each row holds the type code's two halves, the number of axes and the two extents. Strides
  // count elements, not bytes: (3, 2) gives (2, 1), and the empty (0, 2) cloud keeps the same
  // strides.
  const std::uint64_t inner[][5] = {{1, 32, 2, 3, 2}, {1, 32, 2, 0, 2}};
  const std::int64_t strides[][2] = {{2, 1}, {2, 1}};
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(qm::read_u32(is), inner[k][0]);
    EXPECT_EQ(qm::read_u32(is), inner[k][1]);
    EXPECT_EQ(qm::read_u64(is), inner[k][2]);
    EXPECT_EQ(qm::read_u64(is), inner[k][3]);
    EXPECT_EQ(qm::read_number<std::int64_t>(is), strides[k][0]);
    EXPECT_EQ(qm::read_u64(is), inner[k][4]);
    EXPECT_EQ(qm::read_number<std::int64_t>(is), strides[k][1]);
    // 3 * 2 = 6 numbers for the first cloud and 0 * 2 = 0 for the second, whose record ends with
    // its last stride.
    for (std::uint64_t n = 0; n < inner[k][3] * inner[k][4]; ++n)
      EXPECT_EQ(qm::read_number<float>(is), 1.5f);
  }
  EXPECT_EQ(is.peek(), std::char_traits<char>::eof());
}

}  // namespace
