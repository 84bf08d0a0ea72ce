#include "python/python_stream_buf.h"

#include <cstring>
#include <stdexcept>

namespace qm_py {

namespace {

PyObject* write_name() {
  static PyObject* const name = PyUnicode_InternFromString("write");
  return name;
}

// How many of the n offered bytes a `write` result says were taken: all of
// them unless it is an int below n; 0 (a failure) for an int of 0 or less.
std::streamsize taken_by(PyObject* result, std::streamsize n) {
  if (!PyLong_Check(result) || PyBool_Check(result)) return n;
  int overflow = 0;
  const long long reported = PyLong_AsLongLongAndOverflow(result, &overflow);
  if (overflow > 0) return n;
  if (overflow < 0 || reported <= 0) {
    PyErr_Clear();
    return 0;
  }
  return reported < n ? static_cast<std::streamsize>(reported) : n;
}

}  // namespace

PythonOStreamBuf::~PythonOStreamBuf() {
  Py_XDECREF(method_);
  Py_XDECREF(spare_bytes_);
}

PyObject* PythonOStreamBuf::cached_write_method() {
  PyObject* file = file_.ptr();
  PyTypeObject* type = Py_TYPE(file);
  // Only plain attribute lookup on a type with a fixed instance-dict slot
  // (or none) can be replayed without running Python code.
  if (type->tp_getattro != PyObject_GenericGetAttr || type->tp_dictoffset < 0) return nullptr;
  if (type->tp_dictoffset > 0) {
    PyObject* dict = *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(file) +
                                                  type->tp_dictoffset);
    if (dict && PyDict_GET_SIZE(dict) != 0) return nullptr;
  }
  if (!PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG)) return nullptr;
  if (type == method_type_ && type->tp_version_tag == method_type_version_) return method_;
  Py_CLEAR(method_);
  method_type_ = nullptr;
  direct_ = nullptr;
  PyObject* found = _PyType_Lookup(type, write_name());  // borrowed
  if (!found || !PyType_HasFeature(Py_TYPE(found), Py_TPFLAGS_METHOD_DESCRIPTOR)) return nullptr;
  // The lookup may have assigned the version tag just now.
  if (!PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG)) return nullptr;
  if (Py_IS_TYPE(found, &PyMethodDescr_Type)) {
    const auto* descr = reinterpret_cast<PyMethodDescrObject*>(found);
    if ((descr->d_method->ml_flags & ~METH_COEXIST) == METH_O &&
        PyObject_TypeCheck(file, descr->d_common.d_type))
      direct_ = descr->d_method->ml_meth;
  }
  Py_INCREF(found);
  method_ = found;
  method_type_ = type;
  method_type_version_ = type->tp_version_tag;
  return method_;
}

std::streamsize PythonOStreamBuf::write_once(const char* bytes, std::streamsize n) {
  PyObject* data = spare_bytes_;
  spare_bytes_ = nullptr;
  if (data && PyBytes_GET_SIZE(data) == n && Py_REFCNT(data) == 1) {
    std::memcpy(PyBytes_AS_STRING(data), bytes, static_cast<std::size_t>(n));
    // A hash cached while `write` held it would no longer match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    reinterpret_cast<PyBytesObject*>(data)->ob_shash = -1;
#pragma GCC diagnostic pop
  } else {
    Py_XDECREF(data);
    data = PyBytes_FromStringAndSize(bytes, n);
    if (!data) {
      PyErr_Clear();
      return 0;
    }
  }
  PyObject* result;
  if (PyObject* method = cached_write_method()) {
    if (direct_) {
      result = direct_(file_.ptr(), data);
      // What the interpreter's checked call would refuse: a result with an
      // error set.
      if (result && PyErr_Occurred()) Py_CLEAR(result);
    } else {
      PyObject* args[2] = {file_.ptr(), data};
      result = PyObject_Vectorcall(method, args, 2, nullptr);
    }
  } else {
    result = PyObject_CallMethodOneArg(file_.ptr(), write_name(), data);
  }
  // Kept for the next number only if `write` let go of it.
  if (Py_REFCNT(data) == 1)
    spare_bytes_ = data;
  else
    Py_DECREF(data);
  if (!result) {
    PyErr_Clear();
    return 0;
  }
  const std::streamsize taken = taken_by(result, n);
  Py_DECREF(result);
  return taken;
}

std::streamsize PythonOStreamBuf::xsputn(const char* bytes, std::streamsize n) {
  std::streamsize done = 0;
  while (done < n) {
    const std::streamsize taken = write_once(bytes + done, n - done);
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
  char* begin = PyBytes_AS_STRING(result);
  setg(begin, begin, begin + length);
  chunk_ = std::move(chunk);  // the previous chunk is released
  return traits_type::to_int_type(*begin);
}

}  // namespace qm_py
