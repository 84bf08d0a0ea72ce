#pragma once
// Standard stream buffers over a Python object's `write` and `read`, so the
// file code in io/ works on std::ostream / std::istream only.
//
// Output keeps no buffer: every run of bytes the stream hands over becomes
// one `write(bytes)` call at once. Input fetches `read(4096)` chunks.
//
// Nothing raised by the Python object escapes as such: a failure makes the
// stream bad (the caller then reports "Bad stream." or a short read) and the
// Python error indicator is cleared. Both buffers must be used with the GIL
// held.

#include <streambuf>
#include <string>

#include <pybind11/pybind11.h>

namespace qm_py {

namespace py = pybind11;

class PythonOStreamBuf : public std::basic_streambuf<char> {
public:
  explicit PythonOStreamBuf(py::object file) : file_(std::move(file)) {}
  ~PythonOStreamBuf() override = default;

protected:
  // Writes all n bytes, calling `write` again for what a short write left;
  // returns fewer than n (the stream turns bad) when a call fails or
  // accepts nothing.
  std::streamsize xsputn(const char* bytes, std::streamsize n) override;
  int_type overflow(int_type c) override;

private:
  py::object file_;
};

class PythonIStreamBuf : public std::basic_streambuf<char> {
public:
  explicit PythonIStreamBuf(py::object file) : file_(std::move(file)) {}
  ~PythonIStreamBuf() override = default;

protected:
  // Fetches the next chunk; an empty `bytes` is end of file. A failed call
  // or a result that is not `bytes` throws, which the reading stream turns
  // into its bad flag.
  int_type underflow() override;

private:
  py::object file_;
  std::string chunk_;
};

}  // namespace qm_py
