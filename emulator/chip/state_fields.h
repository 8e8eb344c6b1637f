// A peripheral's state as one list of its members, declared once next to
// them:
//
//   template <class Fields> void stateFields(Fields &&f) { f(m_mode, m_counter, m_status); }
//
// A snapshot writes the list with StateWriter and reads it back with
// StateReader in the same order, so a member added to the list is saved and
// restored alike, and one left out of it is left out of both (the
// snapshot round-trip tests catch that).
//
// The same list says what a reset does: every member listed plainly
// becomes zero (false, empty, or for a struct what its own list says), one
// given as resetTo(member, value) becomes that value, and one given as
// kept(member) stays as it is (say why beside it). A peripheral's reset()
// is ResetStateFields(*this) and whatever follows from other members, so
// save, restore and reset read one declaration.
//
// The bytes: integers, enums and bools little-endian at their own size;
// arrays element by element; strings, deques, vectors and maps as a 32-bit
// count and their elements; an optional as a flag byte and its value; a
// struct by its own stateFields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <array>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace chip {

template <class T>
struct RawOf {
  using type = std::make_unsigned_t<T>;
};
template <class T>
  requires std::is_enum_v<T>
struct RawOf<T> {
  using type = std::make_unsigned_t<std::underlying_type_t<T>>;
};

// A member's reset value where it is not zero.
template <class T>
struct ResetTo {
  T &field;
  T value;
};
template <class T, class V>
ResetTo<T> resetTo(T &field, V value) {
  return ResetTo<T>{field, static_cast<T>(value)};
}
// A member a reset leaves as it is.
template <class T>
struct KeptByReset {
  T &field;
};
template <class T>
KeptByReset<T> kept(T &field) {
  return KeptByReset<T>{field};
}

template <class T>
inline constexpr bool kIsResetTo = false;
template <class T>
inline constexpr bool kIsResetTo<ResetTo<T>> = true;
template <class T>
inline constexpr bool kIsStdArray = false;
template <class T, size_t N>
inline constexpr bool kIsStdArray<std::array<T, N>> = true;
template <class T>
inline constexpr bool kIsKept = false;
template <class T>
inline constexpr bool kIsKept<KeptByReset<T>> = true;

// The member itself, however the list gives it.
template <class T>
auto &fieldOf(T &given) {
  if constexpr (kIsResetTo<std::remove_const_t<T>> || kIsKept<std::remove_const_t<T>>) {
    return given.field;
  } else {
    return given;
  }
}

template <class T>
concept HasStateFields = requires(T &t) { t.stateFields([](auto &&...) {}); };

// Puts every listed member at its reset value.
class StateResetter {
 public:
  template <class... T>
  void operator()(T &&...fields) {
    (clear(fields), ...);
  }

 private:
  template <class T>
  void clear(T &value) {
    if constexpr (kIsResetTo<T>) {
      value.field = value.value;
    } else if constexpr (kIsKept<T>) {
      // as it is
    } else if constexpr (std::is_array_v<T> || kIsStdArray<T>) {
      for (auto &e : value) clear(e);
    } else if constexpr (HasStateFields<T>) {
      value.stateFields(*this);
    } else {
      value = T{};
    }
  }
};

template <class T>
void ResetStateFields(T &object) {
  object.stateFields(StateResetter{});
}

class StateWriter {
 public:
  explicit StateWriter(std::vector<uint8_t> &out) : m_out(out) {}

  template <class... T>
  void operator()(T &&...fields) {
    (put(fieldOf(fields)), ...);
  }
  // For an object that is const where it is saved.
  template <class T>
  void object(const T &t) {
    const_cast<T &>(t).stateFields(*this);
  }
  void bytes(const uint8_t *data, size_t n) { m_out.insert(m_out.end(), data, data + n); }

 private:
  template <class T>
  void put(const T &value) {
    if constexpr (std::is_same_v<T, bool>) {
      m_out.push_back(value ? 1 : 0);
    } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
      typename RawOf<T>::type raw;
      std::memcpy(&raw, &value, sizeof raw);
      for (size_t i = 0; i < sizeof raw; ++i) m_out.push_back(static_cast<uint8_t>(raw >> (8 * i)));
    } else if constexpr (std::is_array_v<T>) {
      for (const auto &e : value) put(e);
    } else if constexpr (HasStateFields<T>) {
      object(value);
    } else {
      putContainer(value);
    }
  }
  void putCount(size_t n) { put(static_cast<uint32_t>(n)); }
  void putContainer(const std::string &s) {
    putCount(s.size());
    m_out.insert(m_out.end(), s.begin(), s.end());
  }
  template <class T>
  void putContainer(const std::deque<T> &d) {
    putCount(d.size());
    for (const T &e : d) put(e);
  }
  template <class T>
  void putContainer(const std::vector<T> &v) {
    putCount(v.size());
    for (const T &e : v) put(e);
  }
  template <class T, size_t N>
  void putContainer(const std::array<T, N> &a) {
    if constexpr (std::is_same_v<T, uint8_t>) {
      bytes(a.data(), N);
    } else {
      for (const T &e : a) put(e);
    }
  }
  template <class K, class V>
  void putContainer(const std::map<K, V> &m) {
    putCount(m.size());
    for (const auto &[k, v] : m) {
      put(k);
      put(v);
    }
  }
  template <class A, class B>
  void putContainer(const std::pair<A, B> &p) {
    put(p.first);
    put(p.second);
  }
  template <class T>
  void putContainer(const std::optional<T> &o) {
    put(o.has_value());
    if (o) put(*o);
  }

  std::vector<uint8_t> &m_out;
};

// Reads what StateWriter wrote. A read past the end, or a count larger than
// what is left, marks the reader failed and leaves the rest of the fields
// as they are; ok() tells.
class StateReader {
 public:
  StateReader(const uint8_t *data, size_t size) : m_at(data), m_left(size) {}

  template <class... T>
  void operator()(T &&...fields) {
    (get(fieldOf(fields)), ...);
  }
  template <class T>
  void object(T &t) {
    t.stateFields(*this);
  }
  bool bytes(uint8_t *data, size_t n) {
    if (!take(n)) return false;
    std::memcpy(data, m_at - n, n);
    return true;
  }
  bool ok() const { return m_ok; }
  size_t left() const { return m_left; }
  void fail() { m_ok = false; }

 private:
  bool take(size_t n) {
    if (!m_ok || n > m_left) {
      m_ok = false;
      return false;
    }
    m_at += n;
    m_left -= n;
    return true;
  }
  template <class T>
  void get(T &value) {
    if constexpr (std::is_same_v<T, bool>) {
      if (take(1)) value = m_at[-1] != 0;
    } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
      typename RawOf<T>::type raw = 0;
      if (!take(sizeof raw)) return;
      const uint8_t *from = m_at - sizeof raw;
      for (size_t i = 0; i < sizeof raw; ++i) raw |= static_cast<decltype(raw)>(from[i]) << (8 * i);
      std::memcpy(&value, &raw, sizeof raw);
    } else if constexpr (std::is_array_v<T>) {
      for (auto &e : value) get(e);
    } else if constexpr (HasStateFields<T>) {
      object(value);
    } else {
      getContainer(value);
    }
  }
  // A count is believed only as far as the bytes left could hold it.
  bool getCount(size_t &n) {
    uint32_t count = 0;
    get(count);
    if (!m_ok || count > m_left) {
      m_ok = false;
      return false;
    }
    n = count;
    return true;
  }
  void getContainer(std::string &s) {
    size_t n = 0;
    if (!getCount(n) || !take(n)) return;
    s.assign(reinterpret_cast<const char *>(m_at - n), n);
  }
  template <class T>
  void getContainer(std::deque<T> &d) {
    size_t n = 0;
    if (!getCount(n)) return;
    d.assign(n, T{});
    for (T &e : d) get(e);
  }
  template <class T>
  void getContainer(std::vector<T> &v) {
    size_t n = 0;
    if (!getCount(n)) return;
    v.assign(n, T{});
    for (T &e : v) get(e);
  }
  template <class T, size_t N>
  void getContainer(std::array<T, N> &a) {
    if constexpr (std::is_same_v<T, uint8_t>) {
      bytes(a.data(), N);
    } else {
      for (T &e : a) get(e);
    }
  }
  template <class K, class V>
  void getContainer(std::map<K, V> &m) {
    size_t n = 0;
    if (!getCount(n)) return;
    m.clear();
    for (size_t i = 0; i < n && m_ok; ++i) {
      K k{};
      V v{};
      get(k);
      get(v);
      m[k] = v;
    }
  }
  template <class A, class B>
  void getContainer(std::pair<A, B> &p) {
    get(p.first);
    get(p.second);
  }
  template <class T>
  void getContainer(std::optional<T> &o) {
    bool present = false;
    get(present);
    if (!present) {
      o.reset();
      return;
    }
    T value{};
    get(value);
    o = value;
  }

  const uint8_t *m_at;
  size_t m_left;
  bool m_ok = true;
};

}  // namespace chip
