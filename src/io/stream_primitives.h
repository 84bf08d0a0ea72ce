#pragma once
// Fixed-width numbers and length-prefixed texts over standard byte streams,
// with the one set of checks every file reader and writer uses.
//
// Numbers go out as the bytes of their in-memory representation (native,
// little-endian byte order). Every number write is tested for a bad stream;
// every number read is tested for a bad stream, then for a short read.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

namespace qm {

// Longest text a reader accepts; a longer stored length means corruption.
inline constexpr std::uint64_t kMaxTextLength = 32767;

// "Bad stream."
[[noreturn]] void throw_bad_stream();
// "Incorrect number of bytes returned (file may be corrupted)"
[[noreturn]] void throw_short_read();
// "Unexpected EOF"
[[noreturn]] void throw_unexpected_eof();

// One unformatted write of n bytes, then the bad-stream test.
void write_tested(std::ostream& os, const void* bytes, std::size_t n);

// The bytes of a number (1, 4 or 8 of them), as one tested write.
template <class T>
void write_number(std::ostream& os, T value) {
  static_assert(std::is_arithmetic_v<T>);
  write_tested(os, &value, sizeof(T));
}

void write_u32(std::ostream& os, std::uint32_t value);
void write_u64(std::ostream& os, std::uint64_t value);

// Length (tested) then the bytes; a failure of the bytes shows at the next
// tested write.
void write_text(std::ostream& os, const std::string& text);

// One unformatted read of n bytes, then the two checks: bad stream first,
// then fewer bytes than asked.
void read_checked(std::istream& is, void* bytes, std::size_t n);

// A number of 1, 4 or 8 bytes in native order, read and checked.
template <class T>
T read_number(std::istream& is) {
  static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>);
  T value;
  read_checked(is, &value, sizeof(T));
  return value;
}

std::uint32_t read_u32(std::istream& is);
std::uint64_t read_u64(std::istream& is);

// A stored length above kMaxTextLength is refused before any of the text is
// read; a short text is "Unexpected EOF".
std::string read_length_prefixed_string(std::istream& is);

// Texts of the readers' messages.
// "SingleTensor", "SingleObject" or "Unknown(<value>)".
std::string format_type_name(std::uint32_t format_type);
// One entry prints bare ("5"); any other list as "(12, 4, 1)", "()" when empty.
std::string strides_to_string(const std::vector<std::int64_t>& strides);

}  // namespace qm
