#pragma once
#include <glib-object.h>

#include <memory>

namespace frim::shell {

// Holds one reference and gives it back when it goes. GObjects by default; other
// reference-counted GLib and WebKit types name their own release function.
template <auto Release>
struct Releases {
  void operator()(auto* p) const { Release(p); }
};
template <class T, auto Release = g_object_unref>
using GOwned = std::unique_ptr<T, Releases<Release>>;

// Takes over a reference the caller was handed (transfer full).
template <auto Release = g_object_unref, class T>
GOwned<T, Release> adopt(T* p) {
  return GOwned<T, Release>(p);
}

// Takes a reference of our own to an object someone else holds.
template <class T>
GOwned<T> retain(T* p) {
  if (p) g_object_ref(p);
  return GOwned<T>(p);
}

}  // namespace frim::shell
