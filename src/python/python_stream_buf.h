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

#include <pybind11/pybind11.h>

namespace qm_py {

namespace py = pybind11;

class PythonOStreamBuf : public std::basic_streambuf<char> {
public:
  explicit PythonOStreamBuf(py::object file) : file_(std::move(file)) {}
  ~PythonOStreamBuf() override;

protected:
  // Writes all n bytes, calling `write` again for what a short write left;
  // returns fewer than n (the stream turns bad) when a call fails or
  // accepts nothing.
  std::streamsize xsputn(const char* bytes, std::streamsize n) override;
  int_type overflow(int_type c) override;

private:
  // One `write` call; the number of bytes taken, 0 on failure.
  std::streamsize write_once(const char* bytes, std::streamsize n);
  // `write` as the attribute lookup would find it, when that can be shown
  // cheaply (else null): a method of a builtin type, resolved on a type whose
  // version is unchanged and not shadowed by the instance.
  PyObject* cached_write_method();

  py::object file_;
  // A saves makes one call per number. Both caches only skip work whose
  // result is known: the lookup, while the type is unchanged; the bytes
  // object, which is refilled only when nothing else holds it.
  PyTypeObject* method_type_ = nullptr;
  unsigned int method_type_version_ = 0;
  PyObject* method_ = nullptr;  // strong reference
  // The C function of method_ when it is a one-argument builtin method of a
  // type the file is an instance of: called directly, as the interpreter's
  // own call of such a method is.
  PyCFunction direct_ = nullptr;
  PyObject* spare_bytes_ = nullptr;  // strong reference, sole owner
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
  // The bytes object of the last `read`, held so the get area can point into
  // it without a copy.
  py::object chunk_;
};

}  // namespace qm_py
