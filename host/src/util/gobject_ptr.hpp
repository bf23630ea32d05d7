// Owning holders for GLib objects, boxed values and errors, for the platform layer.
#pragma once
#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace pellora::glib {

// Owns one reference to a GObject; adopt() takes a reference the caller already owns.
template <typename T>
class Ref {
 public:
  Ref() = default;
  static Ref adopt(T* p) { return Ref(p); }
  static Ref ref(T* p) { return Ref(p ? static_cast<T*>(g_object_ref(p)) : nullptr); }
  Ref(const Ref& o) : p_(o.p_ ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_) g_object_unref(p_);
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  explicit Ref(T* p) : p_(p) {}
  T* p_ = nullptr;
};

// A GError out-parameter that frees itself.
class Error {
 public:
  Error() = default;
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  ~Error() { g_clear_error(&e_); }
  GError** out() {
    g_clear_error(&e_);
    return &e_;
  }
  explicit operator bool() const { return e_ != nullptr; }
  GError* get() const { return e_; }
  std::string message() const { return e_ ? e_->message : std::string(); }

 private:
  GError* e_ = nullptr;
};

// Owns one C value released with `Free`: boxed types, GBytes, texts GLib allocated.
template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
template <typename T, auto Free>
using Owned = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace pellora::glib
