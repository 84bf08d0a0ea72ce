#pragma once
// Standard stream buffers over a Python object's `write` and `read`, so the
// file code in io/ works on std::ostream / std::istream only.
//
// Output keeps no buffer: every run of bytes the stream hands over becomes
// one `write(bytes)` call at once. Input fetches `read(4096)` chunks.
//
// A failure of the Python object makes the stream bad (the file code then
// reports "Bad stream." or a short read); the buffer keeps the Python error
// that caused it, and run_on_python_file() turns the file code's error into what
// the caller sees. Pending signals are answered before the first call and
// then about every kInterruptPollElements bytes written or at every read, so
// a long save or load to a file whose methods run no Python code still
// answers Ctrl-C. Both buffers must be used with the GIL held.

#include <cstddef>
#include <istream>
#include <optional>
#include <ostream>
#include <streambuf>
#include <type_traits>
#include <utility>

#include <pybind11/pybind11.h>

#include "module/python_code_span.h"
#include "module/thread_end.h"
#include "python/gil_yield_scope.h"

namespace qm_py {

namespace py = pybind11;

// The first Python error raised while a buffer served a save or load, and
// where it was raised.
//
// An error that the file object's own methods raise (the lookup of `write`,
// the `write` or `read` call with whatever Python code runs inside it) or
// that their results cause is the stream's: the file code reports "Bad
// stream." or a short read, with the error as its __cause__. An interrupt
// (KeyboardInterrupt, SystemExit: anything that is not an Exception) comes
// out unchanged from there, and so does an error that a Python signal
// handler raised, at the buffer's own check between two calls or inside a
// call of the file's: it is no error of the stream, and comes out as it does
// from any other long call.
class PythonStreamError {
public:
  // Take the error that is set now and clear the indicator. A later error
  // is dropped: the first one already ended the transfer.
  void keep_stream_error() { keep(false); }
  void keep_check_error() { keep(true); }

  // Inside a handler of the file code's exception. An error that comes out
  // unchanged does so; any other kept error becomes the __cause__ of the
  // file code's own error; with none kept the exception passes unchanged.
  [[noreturn]] void raise_from_current_exception();
  // After the file code returned: a kept error that comes out unchanged is
  // still raised.
  void raise_kept_unchanged();

private:
  void keep(bool at_check);
  bool comes_out_unchanged() const;
  std::optional<py::error_already_set> error_;
  bool at_check_ = false;
};

class PythonOStreamBuf : public std::basic_streambuf<char> {
public:
  using stream_type = std::ostream;
  explicit PythonOStreamBuf(py::object file) : file_(std::move(file)) {}
  ~PythonOStreamBuf() override;
  PythonStreamError& error() { return error_; }

protected:
  // Writes all n bytes, calling `write` again for what a short write left;
  // returns fewer than n (the stream turns bad) when a call fails or
  // accepts nothing.
  std::streamsize xsputn(const char* bytes, std::streamsize n) override;
  int_type overflow(int_type c) override;

private:
  // One `write` call; the number of bytes taken, 0 on failure.
  std::streamsize write_once(const char* bytes, std::streamsize n);
  // How many of the n bytes a `write` result says were taken.
  std::streamsize taken_by(PyObject* result, std::streamsize n);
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
  int raw_ = -1;  // whether the file is an io.RawIOBase; -1 until asked
  // Bytes that may still be written before the signals are checked again.
  std::size_t unpolled_left_ = 0;
  PythonStreamError error_;
  // Of the thread that saves or loads, looked up once for its many calls.
  qm::detail::LetGoPermission& permission_ = qm::this_thread_let_go();
};

class PythonIStreamBuf : public std::basic_streambuf<char> {
public:
  using stream_type = std::istream;
  explicit PythonIStreamBuf(py::object file) : file_(std::move(file)) {}
  ~PythonIStreamBuf() override = default;
  PythonStreamError& error() { return error_; }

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
  PythonStreamError error_;
  // As the output buffer's.
  qm::detail::LetGoPermission& permission_ = qm::this_thread_let_go();
};

// run(stream) over a Buf on file: a save (PythonOStreamBuf) or a load
// (PythonIStreamBuf), with the errors of file's methods as PythonStreamError
// says.
//
// Other threads may run at the file code's interrupt polls, which the buffer
// also makes before it calls the file: a save holds its own handle on what
// it writes and copies each element before writing it, and a load builds
// private values. The buffer's calls of the file, and the errors made of
// what they raised, run Python code: they let go only by what that code
// does itself.
template <class Buf, class Run>
auto run_on_python_file(py::object file, Run&& run) {
  Buf buf(std::move(file));
  typename Buf::stream_type stream(&buf);
  using Result = decltype(run(stream));
  auto run_letting_go = [&]() -> Result {
    const GilYieldScope yield;
    return run(stream);
  };
  return qm::catch_all_but_thread_end(
      [&]() -> Result {
        if constexpr (std::is_void_v<Result>) {
          run_letting_go();
          buf.error().raise_kept_unchanged();
        } else {
          auto result = run_letting_go();
          buf.error().raise_kept_unchanged();
          return result;
        }
      },
      [&]() -> Result { buf.error().raise_from_current_exception(); });
}

}  // namespace qm_py
