// Puts back what a test changed, on every path out of its scope.
#pragma once

// Keeps the value `place` holds as it is made and stores it back when it
// goes out of scope, however the scope is left (a return, a failed
// ASSERT): a test that sets the kernels leaves them as it found them.
template <class T> class Restore {
  public:
    explicit Restore(T& place) : place_(place), saved_(place) {}
    ~Restore() { place_ = saved_; }
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;

  private:
    T& place_;
    T saved_;
};
