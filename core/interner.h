// Interner: the names of labels, relationship types and property keys as dense u32 ids and back,
// one id space for all three. Safe for readers on other threads while the single writer interns:
// stored names never move and the lookup table is replaced, never rebuilt in place. The writer
// may take back the newest names (truncate) when nothing refers to them any more.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumivale::core {

class Interner {
 public:
  // Empty; the lookup hash is keyed from the OS random source.
  Interner();
  ~Interner();
  // Deep copy: the copy agrees with the original on every id issued before the copy.
  Interner(const Interner& other);
  Interner& operator=(const Interner& other);
  Interner(Interner&& other) noexcept;
  Interner& operator=(Interner&& other) noexcept;

  // Rebuilds an interner from a saved name list (position = id); throws GraphError InvalidFormat
  // when a name occurs twice, since ids would no longer match positions.
  static Interner from_names(std::span<const std::string> names);

  // Writer only. The id of `name`, creating the next id when the name is new. Names are exact
  // byte strings (the empty name and any case variant are names of their own).
  std::uint32_t intern(std::string_view name);

  // Writer only. Takes back every id at or above `size`, so the next new name gets `size` again;
  // nothing may refer to those ids any more. Renews serial(). A reader racing the call may still
  // find a name taken back, which is why callers only take back names no committed state holds.
  void truncate(std::uint32_t size);

  // Any thread. The id of an interned name; never creates one. An id it returns always
  // resolves through name(); a name being interned concurrently may not be found yet.
  std::optional<std::uint32_t> lookup(std::string_view name) const;

  // Any thread. The name of an issued id; throws std::out_of_range for any other id. The view
  // stays valid as long as the interner.
  std::string_view name(std::uint32_t id) const;
  // Any thread. The name of an issued id, none for an id at or above size().
  std::optional<std::string_view> try_name(std::uint32_t id) const;

  // Unique to this interner among the process's interners and renewed when its names are
  // replaced: while it is unchanged, an id once issued for a name stays that name's id.
  std::uint64_t serial() const { return serial_.load(std::memory_order_acquire); }

  // Number of names issued (the next new name gets this id).
  std::uint32_t size() const { return size_.load(std::memory_order_acquire); }
  bool empty() const { return size() == 0; }

 private:
  struct Table;
  // Segment k holds kFirstSegment << k names, so ids address at most 2^32 names.
  static constexpr std::uint32_t kFirstSegmentBits = 6;
  static constexpr int kSegments = 32 - kFirstSegmentBits + 1;

  std::uint64_t hash(std::string_view name) const;
  // The id of a name this thread looked up lately, or none.
  std::optional<std::uint32_t> recent(std::string_view name) const;
  void remember(std::string_view name, std::uint32_t id) const;
  const std::string& entry(std::uint32_t id) const;
  void insert_into(Table& table, std::uint64_t hash, std::uint32_t id);
  void grow_table();

  // The last few names each thread looked up are remembered per interner, keyed by this number:
  // unique to each interner and renewed when its names are replaced (a move), so a remembered id
  // never answers for another interner or for names it no longer holds.
  std::atomic<std::uint64_t> serial_;
  std::array<std::uint64_t, 2> key_{};
  std::atomic<std::uint32_t> size_{0};
  // Readers follow segments_; the writer owns the storage through owned_segments_.
  std::array<std::atomic<const std::string*>, kSegments> segments_{};
  std::array<std::unique_ptr<std::string[]>, kSegments> owned_segments_;
  std::atomic<Table*> table_{nullptr};
  // Writer-owned: the current table and every earlier one, kept until destruction because a
  // reader may still be probing an old table when the writer replaces it.
  std::vector<std::unique_ptr<Table>> tables_;
  // Writer-owned: the heap texts of names taken back whose slot a longer name took since, kept
  // because a reader may still be comparing against them. Each slot's texts grow by doubling, so
  // this stays within a small multiple of the longest names the slots ever held.
  std::vector<std::string> retired_;
};

}  // namespace lumivale::core
