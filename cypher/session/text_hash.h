// A fast hash for statement texts, the keys of the classification and plan caches: texts of a
// few hundred bytes are hashed on every request, where std::hash's byte loop shows.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace lumivale::cypher::session {

inline std::uint64_t text_hash(std::string_view text) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  auto mix = [](std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 r =
        static_cast<unsigned __int128>(a ^ kMul) * (b ^ 0xD6E8FEB86659FD93ull);
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
  };
  const char* p = text.data();
  std::size_t n = text.size();
  std::uint64_t h = n * kMul;
  while (n >= 16) {
    std::uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    h = mix(a ^ h, b);
    p += 16;
    n -= 16;
  }
  std::uint64_t a = 0, b = 0;
  if (n >= 8) {
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
  } else if (n > 0) {
    for (std::size_t i = 0; i < n; ++i) a = (a << 8) | static_cast<unsigned char>(p[i]);
  }
  return mix(h ^ a, b ^ n);
}

// Hasher and equality for unordered maps keyed by std::string and looked up by string_view.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return text_hash(text); }
  std::size_t operator()(const std::string& text) const { return text_hash(text); }
};
struct TextEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

}  // namespace lumivale::cypher::session
