#include "io/stream_primitives.h"

#include <stdexcept>

#include "module/thread_end.h"

namespace qm {

void throw_bad_stream() { throw std::runtime_error("Bad stream."); }

void throw_short_read() {
  throw std::runtime_error("Incorrect number of bytes returned (file may be corrupted)");
}

void throw_unexpected_eof() { throw std::runtime_error("Unexpected EOF"); }

void write_tested(std::ostream& os, const void* bytes, std::size_t n) {
  // Straight to the buffer: a save makes one of these per number, and the
  // stream's sentry costs as much as the rest. A failure of the buffer makes
  // the stream bad, as a stream write would; the buffer may run Python code.
  if (os.good()) {
    const auto want = static_cast<std::streamsize>(n);
    catch_all_but_thread_end(
        [&] {
          if (os.rdbuf()->sputn(static_cast<const char*>(bytes), want) != want)
            os.setstate(std::ios_base::badbit);
        },
        [&] { os.setstate(std::ios_base::badbit); });
  }
  if (os.bad()) throw_bad_stream();
}

void write_u32(std::ostream& os, std::uint32_t value) { write_number(os, value); }
void write_u64(std::ostream& os, std::uint64_t value) { write_number(os, value); }

void write_text(std::ostream& os, const std::string& text) {
  write_u64(os, text.size());
  os.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void read_checked(std::istream& is, void* bytes, std::size_t n) {
  is.read(static_cast<char*>(bytes), static_cast<std::streamsize>(n));
  if (is.bad()) throw_bad_stream();
  if (static_cast<std::size_t>(is.gcount()) != n) throw_short_read();
}

std::uint32_t read_u32(std::istream& is) { return read_number<std::uint32_t>(is); }
std::uint64_t read_u64(std::istream& is) { return read_number<std::uint64_t>(is); }

std::string read_length_prefixed_string(std::istream& is) {
  const std::uint64_t length = read_u64(is);
  if (length > kMaxTextLength)
    throw std::runtime_error("Read string of length " + std::to_string(length) +
                             " which exceeds the " + std::to_string(kMaxTextLength) +
                             " limit (this is likely a corrupted file).");
  std::string text(length, '\0');
  // Only the count decides: a stream made bad by its source also comes up
  // short.
  is.read(text.data(), static_cast<std::streamsize>(length));
  if (static_cast<std::uint64_t>(is.gcount()) != length) throw_unexpected_eof();
  return text;
}

std::string format_type_name(std::uint32_t format_type) {
  switch (format_type) {
    case 1: return "SingleTensor";
    case 2: return "SingleObject";
    default: return "Unknown(" + std::to_string(format_type) + ")";
  }
}

std::string strides_to_string(const std::vector<std::int64_t>& strides) {
  if (strides.size() == 1) return std::to_string(strides[0]);
  std::string text = "(";
  for (std::size_t k = 0; k < strides.size(); ++k) {
    if (k) text += ", ";
    text += std::to_string(strides[k]);
  }
  return text + ")";
}

}  // namespace qm
