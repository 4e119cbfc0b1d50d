#pragma once
// Small COM helpers for the WebView2 shell: an owning pointer, and event handlers
// made from lambdas (the SDK's own helpers need WRL, which MinGW lacks).
#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

namespace orvanta::shell::com {

template <class T>
class Ptr {
 public:
  Ptr() = default;
  explicit Ptr(T* adopted) : p_(adopted) {}
  Ptr(const Ptr& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  Ptr& operator=(const Ptr& other) {
    if (this != &other) {
      if (other.p_) other.p_->AddRef();
      reset();
      p_ = other.p_;
    }
    return *this;
  }
  ~Ptr() { reset(); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** put() {
    reset();
    return &p_;
  }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  // A reference of the same object under another interface, or an empty pointer.
  template <class U>
  Ptr<U> as(REFIID iid) const {
    Ptr<U> other;
    if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(other.put()));
    return other;
  }

 private:
  T* p_ = nullptr;
};

// A string the callee allocated with CoTaskMemAlloc, as UTF-16, then freed.
inline std::wstring take(LPWSTR text) {
  std::wstring out = text ? text : L"";
  if (text) CoTaskMemFree(text);
  return out;
}

// A copy for an [out] LPWSTR that the caller frees with CoTaskMemFree.
inline HRESULT give(const std::wstring& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*out) return E_OUTOFMEMORY;
  std::memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

// The count behind an object's AddRef and Release: it starts at one, and the last
// Release deletes the object.
class RefCount {
 public:
  ULONG add() { return ++refs_; }
  template <class Owner>
  ULONG release(Owner* owner) {
    const ULONG left = --refs_;
    if (left == 0) delete owner;
    return left;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

// Reference counting and QueryInterface for an object with one interface.
template <class Interface>
class Object : public Interface {
 public:
  explicit Object(REFIID iid) : iid_(iid) {}
  virtual ~Object() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.add(); }
  ULONG STDMETHODCALLTYPE Release() override { return refs_.release(this); }

 private:
  IID iid_;
  RefCount refs_;
};

// An event or completion handler whose Invoke calls a function object; the
// signature is the interface's own.
template <class Interface, class Signature = decltype(&Interface::Invoke)>
class Handler;

template <class Interface, class... Args>
class Handler<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final : public Object<Interface> {
 public:
  Handler(REFIID iid, std::function<HRESULT(Args...)> function)
      : Object<Interface>(iid), function_(std::move(function)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

 private:
  std::function<HRESULT(Args...)> function_;
};

// handler<ICoreWebView2XxxEventHandler>(IID_ICoreWebView2XxxEventHandler, lambda)
template <class Interface, class Function>
Ptr<Interface> handler(REFIID iid, Function function) {
  return Ptr<Interface>(new Handler<Interface>(iid, std::move(function)));
}

}  // namespace orvanta::shell::com
