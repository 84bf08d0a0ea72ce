#include "python/python_stream_buf.h"

#include <stdexcept>

namespace qm_py {

namespace {

// One `write(data)` call. Returns the number of bytes the object reports
// taken (all of them unless it returns a smaller positive int), or 0 when the
// call failed or took nothing; a failure's Python error is cleared.
std::streamsize write_once(PyObject* file, const char* bytes, std::streamsize n) {
  PyObject* data = PyBytes_FromStringAndSize(bytes, n);
  if (!data) {
    PyErr_Clear();
    return 0;
  }
  static PyObject* const write_name = PyUnicode_InternFromString("write");
  PyObject* result = PyObject_CallMethodOneArg(file, write_name, data);
  Py_DECREF(data);
  if (!result) {
    PyErr_Clear();
    return 0;
  }
  std::streamsize taken = n;
  if (PyLong_CheckExact(result) || (PyLong_Check(result) && !PyBool_Check(result))) {
    const long long reported = PyLong_AsLongLong(result);
    if (reported == -1 && PyErr_Occurred()) {
      // Too large for a long long: more than was offered.
      PyErr_Clear();
    } else if (reported <= 0) {
      taken = 0;
    } else if (reported < n) {
      taken = static_cast<std::streamsize>(reported);
    }
  }
  Py_DECREF(result);
  return taken;
}

}  // namespace

std::streamsize PythonOStreamBuf::xsputn(const char* bytes, std::streamsize n) {
  std::streamsize done = 0;
  while (done < n) {
    const std::streamsize taken = write_once(file_.ptr(), bytes + done, n - done);
    if (taken == 0) break;
    done += taken;
  }
  return done;
}

PythonOStreamBuf::int_type PythonOStreamBuf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return c;
  const char byte = traits_type::to_char_type(c);
  if (xsputn(&byte, 1) != 1) return traits_type::eof();
  return c;
}

PythonIStreamBuf::int_type PythonIStreamBuf::underflow() {
  static PyObject* const read_name = PyUnicode_InternFromString("read");
  py::object size = py::reinterpret_steal<py::object>(PyLong_FromLong(4096));
  PyObject* result = size ? PyObject_CallMethodOneArg(file_.ptr(), read_name, size.ptr()) : nullptr;
  if (!result) {
    PyErr_Clear();
    throw std::runtime_error("read failed");
  }
  py::object chunk = py::reinterpret_steal<py::object>(result);
  if (!PyBytes_Check(result)) {
    // The reading stream absorbs this and turns bad; the text is not seen.
    throw std::runtime_error(std::string("Object of type '") + Py_TYPE(result)->tp_name +
                             "' is not an instance of 'bytes'");
  }
  const Py_ssize_t length = PyBytes_GET_SIZE(result);
  if (length == 0) return traits_type::eof();
  chunk_.assign(PyBytes_AS_STRING(result), static_cast<std::size_t>(length));
  char* begin = chunk_.data();
  setg(begin, begin, begin + chunk_.size());
  return traits_type::to_int_type(*begin);
}

}  // namespace qm_py
