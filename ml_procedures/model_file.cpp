#include "ml_procedures/model_file.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/graph/property_value.h"
#include "core/storage/file_names.h"
#include "platform/file.h"

namespace lumivale::ml_procedures {
namespace {

// Containers reserve at most this many bytes' worth of elements from a declared count; they
// grow as elements are actually read.
constexpr std::uint64_t kReserveBytes = 1u << 20;

void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

template <class Map>
std::vector<typename Map::const_pointer> sorted_entries(const Map& map) {
  std::vector<typename Map::const_pointer> out;
  out.reserve(map.size());
  for (const auto& kv : map) out.push_back(&kv);
  std::sort(out.begin(), out.end(), [](auto a, auto b) { return a->first < b->first; });
  return out;
}

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  std::size_t left() const { return bytes_.size() - pos_; }
  std::string_view rest() const { return bytes_.substr(pos_); }

  std::uint64_t varint(const char* field) {
    if (left() == 0) throw ModelFileError(std::string("input ends inside the ") + field);
    const auto first = static_cast<unsigned char>(bytes_[pos_]);
    if (first <= 250) {
      ++pos_;
      return first;
    }
    if (first >= 254) {
      throw ModelFileError(std::string("the ") + field + " starts with the byte " +
                           std::to_string(first) + ", which begins no integer");
    }
    const int width = first == 251 ? 2 : first == 252 ? 4 : 8;
    if (left() < static_cast<std::size_t>(width) + 1)
      throw ModelFileError(std::string("input ends inside the ") + field);
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i)
      value |= std::uint64_t{static_cast<unsigned char>(bytes_[pos_ + 1 + i])} << (8 * i);
    pos_ += 1 + width;
    return value;
  }

  // A length-prefixed run of bytes, checked against what remains before it is copied.
  std::string bytes(const char* field) {
    const std::uint64_t length = varint(field);
    if (length > left()) {
      throw ModelFileError(std::string("input ends inside the ") + field + " (declared " +
                           std::to_string(length) + " bytes, " + std::to_string(left()) + " left)");
    }
    std::string out(bytes_.substr(pos_, length));
    pos_ += length;
    return out;
  }

  std::string text(const char* field) {
    std::string out = bytes(field);
    if (!core::is_valid_utf8(out)) throw ModelFileError(std::string("the ") + field + " is not valid UTF-8");
    return out;
  }

  float f32(const char* field) {
    if (left() < 4) throw ModelFileError(std::string("input ends inside the ") + field);
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
      bits |= std::uint32_t{static_cast<unsigned char>(bytes_[pos_ + i])} << (8 * i);
    pos_ += 4;
    return std::bit_cast<float>(bits);
  }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

// The owner section that follows the weights: the marker text, a flags integer (kOwnerHasUser,
// kOwnerByApiKey) and, with kOwnerHasUser, the user name.
constexpr std::string_view kOwnerMarker = "owner";
constexpr std::uint64_t kOwnerHasUser = 1;
constexpr std::uint64_t kOwnerByApiKey = 2;

void write_owner(std::string& out, const ml::ModelOwner& owner) {
  write_text(out, kOwnerMarker);
  write_varint(out, (owner.user ? kOwnerHasUser : 0) | (owner.by_api_key ? kOwnerByApiKey : 0));
  if (owner.user) write_text(out, *owner.user);
}

// Files written before owners were kept end at the weights, and bytes after the weights were
// always ignored: whatever does not read as a whole owner section leaves the model without an
// owner, which is the most guarded state (only an administrator changes it).
std::optional<ml::ModelOwner> read_owner(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  Reader in(bytes);
  try {
    if (in.bytes("owner marker") != kOwnerMarker) return std::nullopt;
    const std::uint64_t flags = in.varint("owner flags");
    if ((flags & ~(kOwnerHasUser | kOwnerByApiKey)) != 0) return std::nullopt;
    ml::ModelOwner owner;
    owner.by_api_key = (flags & kOwnerByApiKey) != 0;
    if ((flags & kOwnerHasUser) != 0) owner.user = in.text("owner user");
    return owner;
  } catch (const ModelFileError&) {
    return std::nullopt;
  }
}

template <class Map>
void reserve_bounded(Map& map, std::uint64_t count) {
  const std::uint64_t cap = kReserveBytes / sizeof(typename Map::value_type);
  map.reserve(static_cast<std::size_t>(std::min(count, cap)));
}

}  // namespace

void write_varint(std::string& out, std::uint64_t value) {
  if (value <= 250) {
    out.push_back(static_cast<char>(value));
  } else if (value <= 0xFFFF) {
    out.push_back(static_cast<char>(251));
    put_le(out, value, 2);
  } else if (value <= 0xFFFFFFFFu) {
    out.push_back(static_cast<char>(252));
    put_le(out, value, 4);
  } else {
    out.push_back(static_cast<char>(253));
    put_le(out, value, 8);
  }
}

void write_text(std::string& out, std::string_view text) {
  write_varint(out, text.size());
  out.append(text);
}

std::string encode_model_record(const ModelEntry& entry) {
  const auto& info = entry.info;
  // The exact size bound up front: one allocation, and the weights are copied once.
  std::size_t size = 9 * 10 + entry.model_kind.size() + entry.weights.size();
  if (entry.owner)
    size += 9 * 3 + kOwnerMarker.size() + (entry.owner->user ? entry.owner->user->size() : 0);
  for (const auto& [key, value] : info.metrics) size += 9 + key.size() + 4;
  for (const auto& [key, value] : info.metadata) size += 18 + key.size() + value.size();
  std::string out;
  out.reserve(size);
  write_text(out, entry.model_kind);
  for (std::uint64_t v : {info.trained_at, info.feature_dim, info.num_classes, info.node_count,
                          info.edge_entries})
    write_varint(out, v);
  write_varint(out, info.metrics.size());
  for (const auto* kv : sorted_entries(info.metrics)) {
    write_text(out, kv->first);
    put_le(out, std::bit_cast<std::uint32_t>(kv->second), 4);
  }
  write_varint(out, info.fingerprint);
  write_varint(out, info.metadata.size());
  for (const auto* kv : sorted_entries(info.metadata)) {
    write_text(out, kv->first);
    write_text(out, kv->second);
  }
  write_text(out, entry.weights);
  if (entry.owner) write_owner(out, *entry.owner);
  return out;
}

ModelEntry decode_model_record(std::string_view bytes) {
  Reader in(bytes);
  ModelEntry entry;
  auto& info = entry.info;
  entry.model_kind = in.text("model kind");
  info.trained_at = in.varint("trained_at");
  info.feature_dim = in.varint("feature_dim");
  info.num_classes = in.varint("num_classes");
  info.node_count = in.varint("node_count");
  info.edge_entries = in.varint("edge_entries");
  const std::uint64_t metrics = in.varint("metrics count");
  reserve_bounded(info.metrics, metrics);
  for (std::uint64_t i = 0; i < metrics; ++i) {
    std::string key = in.text("metric key");
    info.metrics.insert_or_assign(std::move(key), in.f32("metric value"));
  }
  info.fingerprint = in.varint("fingerprint");
  const std::uint64_t metadata = in.varint("metadata count");
  reserve_bounded(info.metadata, metadata);
  for (std::uint64_t i = 0; i < metadata; ++i) {
    std::string key = in.text("metadata key");
    std::string value = in.text("metadata value");
    info.metadata.insert_or_assign(std::move(key), std::move(value));
  }
  entry.weights = in.bytes("weights");
  entry.owner = read_owner(in.rest());
  return entry;
}

ModelEntry read_model_file(const std::filesystem::path& path) {
  std::string bytes;
  try {
    bytes = platform::read_file(path);
  } catch (const std::system_error& e) {
    throw ModelFileError(e.code().message());
  } catch (const std::exception& e) {
    throw ModelFileError(e.what());
  }
  return decode_model_record(bytes);
}

bool is_valid_model_file_name(std::string_view name) {
  return core::is_valid_model_file_name(name);
}

}  // namespace lumivale::ml_procedures
