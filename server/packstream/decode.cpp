// PackStream decoding: one recursive reader over a byte span, throwing on the first fault.
#include "server/packstream/decode.h"

#include <cstring>
#include <utility>

namespace lumivale::server::packstream {

DecodeError::DecodeError(std::string message)
    : message_(std::move(message)), text_("PackStream error: " + message_) {}

DecodeRefused::DecodeRefused() : DecodeError("value too large to hold") {}

namespace {

[[noreturn]] void fail(std::string message) { throw DecodeError(std::move(message)); }

[[noreturn]] void fail_end() { fail("unexpected end of data"); }

// Eight bytes at a time: most texts on the wire are ASCII and need no further check.
bool is_ascii(std::string_view text) {
  const char* p = text.data();
  std::size_t n = text.size();
  std::uint64_t high = 0;
  for (; n >= 8; n -= 8, p += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    high |= word;
  }
  for (; n > 0; --n, ++p) high |= static_cast<std::uint8_t>(*p);
  return (high & 0x8080808080808080ULL) == 0;
}

struct Reader {
  std::span<const std::uint8_t> in;
  std::size_t& pos;
  // Elements that open containers announced and that have not begun yet: each needs at least one
  // of the bytes left, so they are not there for a container nested in the current element.
  std::uint64_t owed = 0;
  // Told what is about to be built, a batch at a time; none: nobody asks.
  DecodeAllowance* allowance = nullptr;
  DecodeCost untold;

  // Adds to the untold cost; tells it once a batch is full, before the memory is taken.
  void cost(std::uint64_t slots, std::uint64_t entries, std::uint64_t bytes) {
    if (allowance == nullptr) return;
    untold.slots += slots;
    untold.entries += entries;
    untold.bytes += bytes;
    if (untold.slots + untold.entries >= kDecodeTellEvery || untold.bytes >= kDecodeTellEvery) {
      tell();
    }
  }
  void tell() {
    if (allowance == nullptr) return;
    const DecodeCost told = std::exchange(untold, DecodeCost{});
    if (!allowance->take(told)) throw DecodeRefused();
  }

  std::size_t left() const { return in.size() - pos; }
  std::uint64_t unclaimed() const { return left() > owed ? left() - owed : 0; }

  std::uint64_t read_be(std::size_t width) {
    if (left() < width) fail_end();
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | in[pos + i];
    pos += width;
    return v;
  }

  std::int64_t read_signed(std::size_t width) {
    const std::uint64_t raw = read_be(width);
    const unsigned shift = 64 - 8 * static_cast<unsigned>(width);
    return static_cast<std::int64_t>(raw << shift) >> shift;
  }

  // The text's bytes, checked as UTF-8; the caller copies them once into their final place.
  std::string_view read_text(std::size_t length) {
    if (left() < length) fail_end();
    const std::string_view raw(reinterpret_cast<const char*>(in.data() + pos), length);
    pos += length;
    if (!is_ascii(raw)) {
      std::string error = utf8_error_text(raw);
      if (!error.empty()) fail("invalid UTF-8: " + error);
    }
    return raw;
  }

  // What a text of `length` bytes takes outside its value (short ones live inside).
  static constexpr std::size_t kInlineText = 15;
  static std::uint64_t text_cost(std::size_t length) { return length > kInlineText ? length : 0; }

  PackStreamValue string_value(std::size_t length) {
    if (left() >= length) cost(0, 0, text_cost(length));
    const std::string_view text = read_text(length);
    return PackStreamValue(PackStreamValue::Data(std::in_place_index<5>, text));
  }

  PackStreamValue::Bytes read_bytes(std::size_t length) {
    if (left() < length) fail_end();
    cost(0, 0, length);
    PackStreamValue::Bytes bytes(in.begin() + static_cast<std::ptrdiff_t>(pos),
                                 in.begin() + static_cast<std::ptrdiff_t>(pos + length));
    pos += length;
    return bytes;
  }

  // A container count may not exceed the bytes left after its size field that the enclosing
  // containers' later elements do not need: every element takes at least one byte. So the slots
  // reserved by all open containers together never exceed the bytes present, however deep the
  // nesting (a forged count at each of 64 levels would otherwise reserve 64 times the message).
  void check_count(const char* kind, std::uint64_t count) {
    const std::uint64_t available = unclaimed();
    if (count > available) {
      fail(std::string(kind) + " length " + std::to_string(count) + " exceeds remaining " +
           std::to_string(available) + " bytes");
    }
  }

  // Reads `count` elements with `read_one`, each taken off what the container owes as it begins.
  template <typename ReadOne>
  void elements(std::uint64_t count, ReadOne&& read_one) {
    owed += count;
    for (std::uint64_t i = 0; i < count; ++i) {
      --owed;
      read_one();
    }
  }

  PackStreamValue list(std::uint64_t count, std::size_t depth) {
    check_count("list", count);
    cost(count, 0, 0);
    PackStreamValue::List items;
    items.reserve(count);
    elements(count, [&] { items.push_back(value(depth + 1)); });
    return PackStreamValue::list(std::move(items));
  }

  PackStreamValue map(std::uint64_t count, std::size_t depth) {
    check_count("map", count);
    cost(0, count, 0);
    PackStreamValue::Map pairs;
    pairs.reserve(std::min<std::uint64_t>(count, unclaimed() / 2 + 1));
    elements(count, [&] {
      std::string key = map_key(depth + 1);
      pairs.emplace_back(std::move(key), value(depth + 1));
    });
    return PackStreamValue::map(std::move(pairs));
  }

  // A key is read straight into its text; anything that is not a string fails with its debug form.
  std::string map_key(std::size_t depth) {
    if (depth <= kMaxNestingDepth && left() > 0) {
      const std::uint8_t marker = in[pos];
      if ((marker & 0xF0) == 0x80) {
        ++pos;
        return std::string(read_text(marker & 0x0F));
      }
      if (marker >= 0xD0 && marker <= 0xD2) {
        ++pos;
        const std::size_t width = std::size_t{1} << (marker - 0xD0);
        const std::size_t length = read_be(width);
        if (left() >= length) cost(0, 0, text_cost(length));
        return std::string(read_text(length));
      }
    }
    PackStreamValue key = value(depth);
    if (!key.is(PackStreamKind::String)) fail("expected string map key, got " + debug_text(key));
    return std::move(key.as_string());
  }

  PackStreamValue structure(std::uint64_t count, std::size_t depth) {
    check_count("struct", count);
    if (left() < 1) fail_end();
    cost(count, 0, 0);
    const std::uint8_t tag = in[pos++];
    PackStreamValue::List fields;
    fields.reserve(count);
    elements(count, [&] { fields.push_back(value(depth + 1)); });
    return PackStreamValue::structure(tag, std::move(fields));
  }

  PackStreamValue value(std::size_t depth) {
    // Before anything is read, so scalars count as a level as containers do.
    if (depth > kMaxNestingDepth) {
      fail("message nesting exceeds " + std::to_string(kMaxNestingDepth) + " levels");
    }
    if (left() == 0) fail_end();
    const std::uint8_t marker = in[pos++];
    if (marker <= 0x7F) return PackStreamValue::integer(marker);
    if (marker >= 0xF0) return PackStreamValue::integer(static_cast<std::int8_t>(marker));
    const std::uint8_t high = marker & 0xF0;
    const std::uint64_t tiny = marker & 0x0F;
    switch (high) {
      case 0x80:
        return string_value(tiny);
      case 0x90:
        return list(tiny, depth);
      case 0xA0:
        return map(tiny, depth);
      case 0xB0:
        return structure(tiny, depth);
      default:
        break;
    }
    switch (marker) {
      case 0xC0:
        return PackStreamValue::null();
      case 0xC1: {
        const std::uint64_t bits = read_be(8);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return PackStreamValue::floating(d);
      }
      case 0xC2:
        return PackStreamValue::boolean(false);
      case 0xC3:
        return PackStreamValue::boolean(true);
      case 0xC8:
        return PackStreamValue::integer(read_signed(1));
      case 0xC9:
        return PackStreamValue::integer(read_signed(2));
      case 0xCA:
        return PackStreamValue::integer(read_signed(4));
      case 0xCB:
        return PackStreamValue::integer(read_signed(8));
      case 0xCC:
        return PackStreamValue::bytes(read_bytes(read_be(1)));
      case 0xCD:
        return PackStreamValue::bytes(read_bytes(read_be(2)));
      case 0xCE:
        return PackStreamValue::bytes(read_bytes(read_be(4)));
      case 0xD0:
        return string_value(read_be(1));
      case 0xD1:
        return string_value(read_be(2));
      case 0xD2:
        return string_value(read_be(4));
      case 0xD4:
        return list(read_be(1), depth);
      case 0xD5:
        return list(read_be(2), depth);
      case 0xD6:
        return list(read_be(4), depth);
      case 0xD8:
        return map(read_be(1), depth);
      case 0xD9:
        return map(read_be(2), depth);
      case 0xDA:
        return map(read_be(4), depth);
      case 0xDC:
        return structure(read_be(1), depth);
      case 0xDD:
        return structure(read_be(2), depth);
      default: {
        static constexpr char kHex[] = "0123456789ABCDEF";
        fail(std::string("unknown marker byte: 0x") + kHex[marker >> 4] + kHex[marker & 0x0F]);
      }
    }
  }
};

bool is_continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

}  // namespace

PackStreamValue decode_value(std::span<const std::uint8_t> input, std::size_t& position,
                             std::size_t depth) {
  if (position > input.size()) fail_end();
  Reader reader{input, position, 0, nullptr, {}};
  return reader.value(depth);
}

PackStreamValue decode_value(std::span<const std::uint8_t> input, DecodeAllowance* allowance) {
  std::size_t position = 0;
  Reader reader{input, position, 0, allowance, {}};
  PackStreamValue value = reader.value(0);
  // The last small batch is told too, so that the owner's count is whole.
  reader.tell();
  return value;
}

std::string utf8_error_text(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  const auto invalid = [&](std::size_t len) {
    return "invalid utf-8 sequence of " + std::to_string(len) + " bytes from index " +
           std::to_string(i);
  };
  const auto incomplete = [&] {
    return "incomplete utf-8 byte sequence from index " + std::to_string(i);
  };
  while (i < n) {
    // Eight ASCII bytes at a time: most texts are mostly ASCII.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, bytes + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    const std::uint8_t first = bytes[i];
    if (first < 0x80) {
      ++i;
      continue;
    }
    std::size_t width;
    std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    if (first >= 0xC2 && first <= 0xDF) {
      width = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
      width = 3;
      if (first == 0xE0) lo = 0xA0;  // no overlong forms
      if (first == 0xED) hi = 0x9F;  // no surrogates
    } else if (first >= 0xF0 && first <= 0xF4) {
      width = 4;
      if (first == 0xF0) lo = 0x90;  // no overlong forms
      if (first == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      return invalid(1);
    }
    if (i + 1 >= n) return incomplete();
    if (bytes[i + 1] < lo || bytes[i + 1] > hi) return invalid(1);
    for (std::size_t k = 2; k < width; ++k) {
      if (i + k >= n) return incomplete();
      if (!is_continuation(bytes[i + k])) return invalid(k);
    }
    i += width;
  }
  return {};
}

}  // namespace lumivale::server::packstream
