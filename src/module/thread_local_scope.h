#pragma once
// Gives a thread-local variable a value for a scope's lifetime and then
// restores the value it had, so scopes nest.

namespace qm {

template <class T>
class ThreadLocalScope {
public:
  ThreadLocalScope(T& variable, T value) : variable_(variable), previous_(variable) { variable_ = value; }
  ~ThreadLocalScope() { variable_ = previous_; }
  ThreadLocalScope(const ThreadLocalScope&) = delete;
  ThreadLocalScope& operator=(const ThreadLocalScope&) = delete;

private:
  T& variable_;
  T previous_;
};

}  // namespace qm
