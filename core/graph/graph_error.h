// GraphError: the one exception type of the graph store, the transaction layer, the database file
// and the redo log. Its 29 kinds keep a fixed order shared by every layer that embeds them, and
// what() is the exact message front ends match words in, so the texts must not drift.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace lumivale::core {

// Kind numbers are positions in the enumeration and are shared across layers: never reorder.
enum class GraphErrorKind : std::uint8_t {
  NodeNotFound,            // 0
  EdgeNotFound,            // 1
  NodeHasEdges,            // 2
  DuplicateLabel,          // 3
  LabelNotFound,           // 4
  SourceNodeNotFound,      // 5
  TargetNodeNotFound,      // 6
  Io,                      // 7
  InvalidFormat,           // 8
  UnsupportedVersion,      // 9
  ChecksumMismatch,        // 10
  HeaderChecksumMismatch,  // 11
  PageFull,                // 12
  PageNotFound,            // 13
  Serialization,           // 14
  Decompression,           // 15
  DatabaseLocked,          // 16
  RecordTooLarge,          // 17
  SlotTombstoned,          // 18
  WalCorrupted,            // 19
  WalRecoveryFailed,       // 20
  IndexError,              // 21
  ConstraintError,         // 22
  ConstraintViolation,     // 23
  ReadOnlyTransaction,     // 24
  TransactionFinished,     // 25
  WriteConflict,           // 26
  TooManyReaders,          // 27
  MemoryLimitExceeded,     // 28
};

inline constexpr int kGraphErrorKindCount = 29;

// The kind's name as written in the enumeration ("NodeNotFound").
std::string_view graph_error_kind_name(GraphErrorKind kind);

// Throw as: throw GraphError(GraphError::NodeNotFound{7});
class GraphError : public std::exception {
 public:
  // One payload struct per kind, in kind order.
  struct NodeNotFound {
    std::uint64_t node_id;
  };
  struct EdgeNotFound {
    std::uint64_t edge_id;
  };
  struct NodeHasEdges {
    std::uint64_t node_id;
  };
  struct DuplicateLabel {
    std::uint64_t node_id;
    std::string label;
  };
  struct LabelNotFound {
    std::uint64_t node_id;
    std::string label;
  };
  struct SourceNodeNotFound {
    std::uint64_t node_id;
  };
  struct TargetNodeNotFound {
    std::uint64_t node_id;
  };
  struct Io {
    std::error_code error;
  };
  struct InvalidFormat {
    std::string description;
  };
  struct UnsupportedVersion {
    std::uint32_t version;
  };
  struct ChecksumMismatch {
    std::uint64_t page_id;
    std::uint32_t expected;
    std::uint32_t actual;
  };
  struct HeaderChecksumMismatch {};
  struct PageFull {
    std::uint64_t page_id;
  };
  struct PageNotFound {
    std::uint64_t page_id;
  };
  struct Serialization {
    std::string description;
  };
  struct Decompression {
    std::string description;
  };
  struct DatabaseLocked {
    std::filesystem::path path;
  };
  struct RecordTooLarge {
    std::uint64_t size;
    std::uint64_t capacity;
    // The node or relationship the record is of, with its largest properties, when the store
    // knows it ("node 3 :Doc; largest properties: body 50006 bytes"); empty otherwise.
    std::string element = {};
  };
  struct SlotTombstoned {
    std::uint64_t page_id;
    std::uint16_t slot_idx;
  };
  struct WalCorrupted {
    std::string description;
  };
  struct WalRecoveryFailed {
    std::string description;
  };
  struct IndexError {
    std::string message;
  };
  struct ConstraintError {
    std::string message;
  };
  struct ConstraintViolation {
    std::string message;
  };
  struct ReadOnlyTransaction {};
  struct TransactionFinished {};
  struct WriteConflict {
    std::string description;
  };
  struct TooManyReaders {
    std::uint64_t limit;
  };
  struct MemoryLimitExceeded {
    std::uint64_t current;
    std::uint64_t limit;
  };

  // The alternative's index is the kind number.
  using Payload =
      std::variant<NodeNotFound, EdgeNotFound, NodeHasEdges, DuplicateLabel, LabelNotFound,
                   SourceNodeNotFound, TargetNodeNotFound, Io, InvalidFormat, UnsupportedVersion,
                   ChecksumMismatch, HeaderChecksumMismatch, PageFull, PageNotFound, Serialization,
                   Decompression, DatabaseLocked, RecordTooLarge, SlotTombstoned, WalCorrupted,
                   WalRecoveryFailed, IndexError, ConstraintError, ConstraintViolation,
                   ReadOnlyTransaction, TransactionFinished, WriteConflict, TooManyReaders,
                   MemoryLimitExceeded>;

  // Renders the message once, so what() never allocates.
  explicit GraphError(Payload payload);

  GraphErrorKind kind() const { return static_cast<GraphErrorKind>(payload_.index()); }
  const Payload& payload() const { return payload_; }

  // The payload of kind T, or nullptr when the error is of another kind.
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&payload_);
  }

  // The exact one-line message ("node node#7 not found").
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }

  // Kind name and payload for logs, named fields shown by name
  // ("ChecksumMismatch { page_id: 3, expected: 255, actual: 4096 }").
  std::string debug_string() const;

 private:
  Payload payload_;
  std::string message_;
};

// Size text of MemoryLimitExceeded: MB with one decimal below 2^30 bytes, else GB with two.
std::string memory_size_text(std::uint64_t bytes);

}  // namespace lumivale::core
