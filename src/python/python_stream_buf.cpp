#include "python/python_stream_buf.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <pybind11/detail/exception_translation.h>

#include "module/interrupt_poll.h"
#include "module/python_code_span.h"
#include "python/gil_yield_scope.h"

namespace qm_py {

namespace {

// The code a Python signal handler runs: a function's, a bound method's or a
// functools.partial's function's; null for a native or default handler.
PyObject* handler_code(PyObject* handler, PyObject* partial_type) {
  for (int depth = 0; depth < 8 && handler != nullptr; ++depth) {
    if (PyFunction_Check(handler)) return PyFunction_GET_CODE(handler);
    if (PyMethod_Check(handler)) {
      handler = PyMethod_GET_FUNCTION(handler);
    } else if (partial_type != nullptr && PyObject_TypeCheck(handler, reinterpret_cast<PyTypeObject*>(partial_type))) {
      // A partial's `func` is a read-only member: no Python code runs.
      py::object func = py::reinterpret_steal<py::object>(PyObject_GetAttrString(handler, "func"));
      if (!func) break;
      handler = func.ptr();  // the partial still holds it
    } else {
      break;
    }
  }
  PyErr_Clear();
  return nullptr;
}

// Whether a signal handler written in Python raised the error: a frame of
// its traceback runs the code of a handler installed now. Such an error (a
// timeout, say) is the program's, whichever call of the file's ran the
// handler (a buffered file runs them after each flush), never a failure of
// the stream. Only the C functions of _signal and _functools are used, so
// no Python code runs here.
bool raised_by_signal_handler(const py::error_already_set& error) {
  PyObject* trace = error.trace().ptr();
  if (trace == nullptr || trace == Py_None) return false;
  py::object signal_module = py::reinterpret_steal<py::object>(PyImport_ImportModule("_signal"));
  py::object functools = py::reinterpret_steal<py::object>(PyImport_ImportModule("_functools"));
  py::object getsignal = signal_module ? py::reinterpret_steal<py::object>(
                                             PyObject_GetAttrString(signal_module.ptr(), "getsignal"))
                                       : py::object();
  py::object partial = functools ? py::reinterpret_steal<py::object>(
                                       PyObject_GetAttrString(functools.ptr(), "partial"))
                                 : py::object();
  PyErr_Clear();
  if (!getsignal) return false;
  std::vector<py::object> handlers;  // kept while their codes are compared
  std::vector<PyObject*> codes;
  for (int signum = 1; signum < NSIG; ++signum) {
    py::object handler = py::reinterpret_steal<py::object>(PyObject_CallFunction(getsignal.ptr(), "i", signum));
    if (!handler) {
      PyErr_Clear();
      continue;
    }
    if (PyObject* code = handler_code(handler.ptr(), partial.ptr())) {
      codes.push_back(code);
      handlers.push_back(std::move(handler));
    }
  }
  if (codes.empty()) return false;
  for (PyObject* tb = trace; tb != nullptr && tb != Py_None;
       tb = reinterpret_cast<PyObject*>(reinterpret_cast<PyTracebackObject*>(tb)->tb_next)) {
    PyFrameObject* frame = reinterpret_cast<PyTracebackObject*>(tb)->tb_frame;
    if (frame == nullptr) continue;
    PyObject* code = reinterpret_cast<PyObject*>(PyFrame_GetCode(frame));
    const bool found = std::find(codes.begin(), codes.end(), code) != codes.end();
    Py_DECREF(code);
    if (found) return true;
  }
  return false;
}

}  // namespace

void PythonStreamError::keep(bool at_check) {
  if (error_) {
    PyErr_Clear();
    return;
  }
  error_.emplace();  // fetches and clears
  at_check_ = at_check || raised_by_signal_handler(*error_);
}

bool PythonStreamError::comes_out_unchanged() const {
  return error_ && (at_check_ || !error_->matches(PyExc_Exception));
}

void PythonStreamError::raise_from_current_exception() {
  if (!error_) throw;
  if (comes_out_unchanged()) {
    error_->restore();
    throw py::error_already_set();
  }
  // The file code's error as Python would see it, then raised from the
  // stream's own.
  py::detail::try_translate_exceptions();
  py::object cause = error_->value();
  PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
  PyErr_Fetch(&type, &value, &trace);
  PyErr_NormalizeException(&type, &value, &trace);
  if (trace) PyException_SetTraceback(value, trace);
  PyException_SetCause(value, cause.inc_ref().ptr());  // steals
  PyException_SetContext(value, cause.inc_ref().ptr());
  PyErr_Restore(type, value, trace);
  throw py::error_already_set();
}

void PythonStreamError::raise_kept_unchanged() {
  if (!comes_out_unchanged()) return;
  error_->restore();
  throw py::error_already_set();
}

namespace {

PyObject* write_name() {
  static PyObject* const name = PyUnicode_InternFromString("write");
  return name;
}

// Runs the signal handlers that are due; false (the error kept as the
// check's, not the file's) when one raised. Otherwise lets other threads run
// if one waits (within the GilYieldScope of a save or load): a file whose
// methods run no Python code (io.BytesIO) would never let them.
bool signals_answered(PythonStreamError& error, qm::detail::LetGoPermission& permission) {
  {
    const qm::PythonCodeSpan handlers(permission);
    if (PyErr_CheckSignals() != 0) {
      error.keep_check_error();
      return false;
    }
  }
  yield_gil_if_requested();
  return true;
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

// All n bytes unless the result is an int (a bool counts as one) below n; 0,
// a failure, for an int of 0 or less, and for None from a raw stream (a
// non-blocking one that would block) where None means nothing was written.
std::streamsize PythonOStreamBuf::taken_by(PyObject* result, std::streamsize n) {
  if (result == Py_None) {
    if (raw_ < 0) {
      // Kept for good, as the interned names are. A failure is kept as the
      // buffer's error: thrown, it would be dropped by the stream, where the
      // save may let other threads run.
      static PyObject* raw_type = nullptr;
      if (raw_type == nullptr) {
        PyObject* io = PyImport_ImportModule("io");
        raw_type = io ? PyObject_GetAttrString(io, "RawIOBase") : nullptr;
        Py_XDECREF(io);
        if (raw_type == nullptr) {
          error_.keep_stream_error();
          return 0;
        }
      }
      raw_ = PyObject_IsInstance(file_.ptr(), raw_type);
      if (raw_ < 0) {
        error_.keep_stream_error();
        return 0;
      }
    }
    return raw_ ? 0 : n;
  }
  if (!PyLong_Check(result)) return n;
  int overflow = 0;
  const long long reported = PyLong_AsLongLongAndOverflow(result, &overflow);
  if (overflow > 0) return n;
  if (overflow < 0 || reported <= 0) {
    PyErr_Clear();
    return 0;
  }
  return reported < n ? static_cast<std::streamsize>(reported) : n;
}

std::streamsize PythonOStreamBuf::write_once(const char* bytes, std::streamsize n) {
  // A save makes one call per number: the checks go by the bytes written, as
  // the walks' polls go by the elements.
  const auto size = static_cast<std::size_t>(n);
  if (size < unpolled_left_) {
    unpolled_left_ -= size;
  } else {
    unpolled_left_ = qm::kInterruptPollElements;
    if (!signals_answered(error_, permission_)) return 0;
  }
  // From here on the call runs Python code: `write`, the drop of what it
  // returned (a finalizer), the checks of the result, and the garbage
  // collector at any allocation among them.
  const qm::PythonCodeSpan python_code(permission_);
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
      error_.keep_stream_error();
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
    error_.keep_stream_error();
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
  if (!signals_answered(error_, permission_)) throw std::runtime_error("read failed");
  // `read`, and the drop of its result or of the chunk before it.
  const qm::PythonCodeSpan python_code(permission_);
  py::object size = py::reinterpret_steal<py::object>(PyLong_FromLong(4096));
  PyObject* result = size ? PyObject_CallMethodOneArg(file_.ptr(), read_name, size.ptr()) : nullptr;
  if (!result) {
    error_.keep_stream_error();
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
