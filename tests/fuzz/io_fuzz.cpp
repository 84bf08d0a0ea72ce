// libFuzzer target: the input bytes are a file handed to both loaders.
//
// Every failure must be a standard exception; a crash, a sanitizer report or
// an allocation above the fuzzer's -malloc_limit_mb is a finding. Each input
// is read twice: from one buffer, and in small chunks whose size the input
// picks, so that numbers straddling chunk ends are covered too.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <istream>
#include <streambuf>

#include "io/loaders.h"

namespace {

// Hands the bytes out chunk bytes at a time, like a stream object whose
// read returns short results.
class ChunkedBuf : public std::streambuf {
public:
  ChunkedBuf(const std::uint8_t* data, std::size_t size, std::size_t chunk)
      : data_(reinterpret_cast<char*>(const_cast<std::uint8_t*>(data))),
        size_(size),
        chunk_(chunk) {}

protected:
  int_type underflow() override {
    if (pos_ >= size_) return traits_type::eof();
    const std::size_t n = std::min(chunk_, size_ - pos_);
    setg(data_ + pos_, data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return traits_type::to_int_type(*gptr());
  }

private:
  char* data_;
  std::size_t size_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
};

template <class Load>
void load_from(const std::uint8_t* data, std::size_t size, std::size_t chunk, Load load) {
  ChunkedBuf buf(data, size, chunk);
  std::istream is(&buf);
  try {
    load(is);
  } catch (const std::exception&) {
    // A refused file: what the loaders must do with bad input.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t whole = size == 0 ? 1 : size;
  const std::size_t small = size == 0 ? 1 : 1 + data[size - 1] % 13;
  for (std::size_t chunk : {whole, small}) {
    load_from(data, size, chunk, [](std::istream& is) { qm::load_tensor_from_file(is); });
    load_from(data, size, chunk, [](std::istream& is) { qm::load_object_from_file(is); });
  }
  return 0;
}
