#pragma once

// Owning handles for GLib objects. Ownership is always spelled out: adopt() takes over a
// reference the caller already holds, ref() adds one. There is no constructor from a bare
// pointer, so a missing or double unref cannot hide in an innocent-looking line.
#include <glib-object.h>

#include <string>
#include <utility>

namespace vimo::shell::gtk {

template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  ~GObjectPtr() { reset(); }

  [[nodiscard]] static GObjectPtr adopt(T* object) {
    GObjectPtr ptr;
    ptr.m_object = object;
    return ptr;
  }
  [[nodiscard]] static GObjectPtr ref(T* object) {
    GObjectPtr ptr;
    if (object) g_object_ref(object);
    ptr.m_object = object;
    return ptr;
  }
  // For widgets and other initially floating objects: takes the floating reference.
  [[nodiscard]] static GObjectPtr ref_sink(T* object) {
    GObjectPtr ptr;
    if (object) g_object_ref_sink(object);
    ptr.m_object = object;
    return ptr;
  }

  GObjectPtr(const GObjectPtr& other) : m_object(other.m_object) {
    if (m_object) g_object_ref(m_object);
  }
  GObjectPtr(GObjectPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr other) noexcept {
    std::swap(m_object, other.m_object);
    return *this;
  }

  void reset() {
    if (m_object) g_object_unref(std::exchange(m_object, nullptr));
  }

  [[nodiscard]] T* get() const { return m_object; }
  explicit operator bool() const { return m_object != nullptr; }

 private:
  T* m_object = nullptr;
};

// A signal handler that is disconnected when this object goes away. The instance is held with a
// reference so that disconnecting never touches freed memory.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, gulong id)
      : m_instance(GObjectPtr<GObject>::ref(G_OBJECT(instance))), m_id(id) {}
  ~SignalConnection() { disconnect(); }
  SignalConnection(SignalConnection&& other) noexcept
      : m_instance(std::move(other.m_instance)), m_id(std::exchange(other.m_id, 0)) {}
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      m_instance = std::move(other.m_instance);
      m_id = std::exchange(other.m_id, 0);
    }
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;

  void disconnect() {
    if (m_id && m_instance && g_signal_handler_is_connected(m_instance.get(), m_id)) {
      g_signal_handler_disconnect(m_instance.get(), m_id);
    }
    m_id = 0;
    m_instance.reset();
  }

 private:
  GObjectPtr<GObject> m_instance;
  gulong m_id = 0;
};

// Connects a C callback whose user data is `self`; the connection must not outlive `self`.
template <typename Self>
[[nodiscard]] SignalConnection connect_signal(gpointer instance, const char* signal,
                                              GCallback callback, Self* self) {
  return SignalConnection(instance, g_signal_connect(instance, signal, callback, self));
}

// How a reference-counted GLib value that is not a GObject gains and drops a reference. Each
// type a GRefPtr holds names its pair here (or beside its own library's glue, as libsecret's
// SecretValue does).
template <typename T>
struct GRefTraits;

template <>
struct GRefTraits<GVariant> {
  static void ref(GVariant* value) { g_variant_ref(value); }
  static void unref(GVariant* value) { g_variant_unref(value); }
};

template <>
struct GRefTraits<GBytes> {
  static void ref(GBytes* value) { g_bytes_ref(value); }
  static void unref(GBytes* value) { g_bytes_unref(value); }
};

// GObjectPtr for boxed, reference-counted values (GVariant, GBytes, WebKitUserScript, ...), with
// the same adopt/ref spelling. A floating GVariant is taken with adopt(g_variant_ref_sink(v)).
template <typename T>
class GRefPtr {
 public:
  GRefPtr() = default;
  ~GRefPtr() { reset(); }

  [[nodiscard]] static GRefPtr adopt(T* value) {
    GRefPtr ptr;
    ptr.m_value = value;
    return ptr;
  }
  [[nodiscard]] static GRefPtr ref(T* value) {
    GRefPtr ptr;
    if (value) GRefTraits<T>::ref(value);
    ptr.m_value = value;
    return ptr;
  }

  GRefPtr(const GRefPtr& other) : m_value(other.m_value) {
    if (m_value) GRefTraits<T>::ref(m_value);
  }
  GRefPtr(GRefPtr&& other) noexcept : m_value(std::exchange(other.m_value, nullptr)) {}
  GRefPtr& operator=(GRefPtr other) noexcept {
    std::swap(m_value, other.m_value);
    return *this;
  }

  void reset() {
    if (m_value) GRefTraits<T>::unref(std::exchange(m_value, nullptr));
  }

  [[nodiscard]] T* get() const { return m_value; }
  explicit operator bool() const { return m_value != nullptr; }

 private:
  T* m_value = nullptr;
};

// A GList and its elements, freed together with `free_element`.
class GListPtr {
 public:
  GListPtr() = default;
  [[nodiscard]] static GListPtr adopt(GList* list, GDestroyNotify free_element) {
    GListPtr ptr;
    ptr.m_list = list;
    ptr.m_free_element = free_element;
    return ptr;
  }
  ~GListPtr() {
    if (m_list) g_list_free_full(m_list, m_free_element);
  }
  GListPtr(GListPtr&& other) noexcept
      : m_list(std::exchange(other.m_list, nullptr)), m_free_element(other.m_free_element) {}
  GListPtr& operator=(GListPtr&& other) noexcept {
    std::swap(m_list, other.m_list);
    std::swap(m_free_element, other.m_free_element);
    return *this;
  }
  GListPtr(const GListPtr&) = delete;
  GListPtr& operator=(const GListPtr&) = delete;

  [[nodiscard]] GList* get() const { return m_list; }

 private:
  GList* m_list = nullptr;
  GDestroyNotify m_free_element = nullptr;
};

// The error a GLib call reports through its GError** argument: pass out(), then test and read.
class GErrorPtr {
 public:
  GErrorPtr() = default;
  ~GErrorPtr() { g_clear_error(&m_error); }
  GErrorPtr(GErrorPtr&& other) noexcept : m_error(std::exchange(other.m_error, nullptr)) {}
  GErrorPtr& operator=(GErrorPtr&& other) noexcept {
    std::swap(m_error, other.m_error);
    return *this;
  }
  GErrorPtr(const GErrorPtr&) = delete;
  GErrorPtr& operator=(const GErrorPtr&) = delete;

  [[nodiscard]] static GErrorPtr adopt(GError* error) {
    GErrorPtr ptr;
    ptr.m_error = error;
    return ptr;
  }

  // Where the call writes its error; an earlier error is dropped first.
  [[nodiscard]] GError** out() {
    g_clear_error(&m_error);
    return &m_error;
  }
  [[nodiscard]] GError* get() const { return m_error; }
  explicit operator bool() const { return m_error != nullptr; }
  // The error's text, or `fallback` when the call failed without saying why.
  [[nodiscard]] std::string message(const char* fallback) const {
    return m_error && m_error->message ? m_error->message : fallback;
  }

 private:
  GError* m_error = nullptr;
};

// Frees a g_malloc'ed string when it goes out of scope.
class GCharPtr {
 public:
  explicit GCharPtr(gchar* text) : m_text(text) {}
  ~GCharPtr() { g_free(m_text); }
  GCharPtr(const GCharPtr&) = delete;
  GCharPtr& operator=(const GCharPtr&) = delete;
  [[nodiscard]] const gchar* get() const { return m_text; }

 private:
  gchar* m_text;
};

}  // namespace vimo::shell::gtk
