#pragma once

// Owning handles for GLib objects. Ownership is always spelled out: adopt() takes over a
// reference the caller already holds, ref() adds one. There is no constructor from a bare
// pointer, so a missing or double unref cannot hide in an innocent-looking line.
#include <glib-object.h>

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
