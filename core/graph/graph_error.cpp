// Message and debug rendering of GraphError.
#include "core/graph/graph_error.h"

#include <array>
#include <cstdio>
#include <type_traits>

namespace lumivale::core {
namespace {

constexpr std::array<std::string_view, kGraphErrorKindCount> kKindNames = {
    "NodeNotFound",
    "EdgeNotFound",
    "NodeHasEdges",
    "DuplicateLabel",
    "LabelNotFound",
    "SourceNodeNotFound",
    "TargetNodeNotFound",
    "Io",
    "InvalidFormat",
    "UnsupportedVersion",
    "ChecksumMismatch",
    "HeaderChecksumMismatch",
    "PageFull",
    "PageNotFound",
    "Serialization",
    "Decompression",
    "DatabaseLocked",
    "RecordTooLarge",
    "SlotTombstoned",
    "WalCorrupted",
    "WalRecoveryFailed",
    "IndexError",
    "ConstraintError",
    "ConstraintViolation",
    "ReadOnlyTransaction",
    "TransactionFinished",
    "WriteConflict",
    "TooManyReaders",
    "MemoryLimitExceeded",
};

std::string node_text(std::uint64_t id) { return "node#" + std::to_string(id); }
std::string edge_text(std::uint64_t id) { return "edge#" + std::to_string(id); }

std::string hex_text(std::uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", value);
  return buf;
}

// Debug form of an owned text: quoted, with the quote and backslash escaped.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string render_message(const GraphError::Payload& payload) {
  using E = GraphError;
  return std::visit(
      [](const auto& p) -> std::string {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, E::NodeNotFound>) {
          return "node " + node_text(p.node_id) + " not found";
        } else if constexpr (std::is_same_v<T, E::EdgeNotFound>) {
          return "edge " + edge_text(p.edge_id) + " not found";
        } else if constexpr (std::is_same_v<T, E::NodeHasEdges>) {
          return "node " + node_text(p.node_id) + " still has edges attached";
        } else if constexpr (std::is_same_v<T, E::DuplicateLabel>) {
          return "node " + node_text(p.node_id) + " already has label \"" + p.label + "\"";
        } else if constexpr (std::is_same_v<T, E::LabelNotFound>) {
          return "node " + node_text(p.node_id) + " does not have label \"" + p.label + "\"";
        } else if constexpr (std::is_same_v<T, E::SourceNodeNotFound>) {
          return "source node " + node_text(p.node_id) + " not found";
        } else if constexpr (std::is_same_v<T, E::TargetNodeNotFound>) {
          return "target node " + node_text(p.node_id) + " not found";
        } else if constexpr (std::is_same_v<T, E::Io>) {
          return "I/O error: " + p.error.message();
        } else if constexpr (std::is_same_v<T, E::InvalidFormat>) {
          return "invalid format: " + p.description;
        } else if constexpr (std::is_same_v<T, E::UnsupportedVersion>) {
          return "unsupported format version: " + std::to_string(p.version);
        } else if constexpr (std::is_same_v<T, E::ChecksumMismatch>) {
          return "checksum mismatch on page " + std::to_string(p.page_id) + ": expected " +
                 hex_text(p.expected) + ", got " + hex_text(p.actual);
        } else if constexpr (std::is_same_v<T, E::HeaderChecksumMismatch>) {
          return "file header checksum mismatch";
        } else if constexpr (std::is_same_v<T, E::PageFull>) {
          return "page " + std::to_string(p.page_id) + " is full";
        } else if constexpr (std::is_same_v<T, E::PageNotFound>) {
          return "page " + std::to_string(p.page_id) + " not found";
        } else if constexpr (std::is_same_v<T, E::Serialization>) {
          return "serialization error: " + p.description;
        } else if constexpr (std::is_same_v<T, E::Decompression>) {
          return "decompression error: " + p.description;
        } else if constexpr (std::is_same_v<T, E::DatabaseLocked>) {
          // A path that is not valid text keeps its raw bytes; the message is for people.
          return "database is locked: " + p.path.string();
        } else if constexpr (std::is_same_v<T, E::RecordTooLarge>) {
          return "record too large: " + std::to_string(p.size) +
                 " bytes exceeds page capacity of " + std::to_string(p.capacity) + " bytes" +
                 (p.element.empty() ? "" : " (" + p.element + ")");
        } else if constexpr (std::is_same_v<T, E::SlotTombstoned>) {
          return "slot " + std::to_string(p.slot_idx) + " on page " + std::to_string(p.page_id) +
                 " is tombstoned";
        } else if constexpr (std::is_same_v<T, E::WalCorrupted>) {
          return "WAL corrupted: " + p.description;
        } else if constexpr (std::is_same_v<T, E::WalRecoveryFailed>) {
          return "WAL recovery failed: " + p.description;
        } else if constexpr (std::is_same_v<T, E::IndexError>) {
          return "index error: " + p.message;
        } else if constexpr (std::is_same_v<T, E::ConstraintError>) {
          return "constraint error: " + p.message;
        } else if constexpr (std::is_same_v<T, E::ConstraintViolation>) {
          return "constraint violation: " + p.message;
        } else if constexpr (std::is_same_v<T, E::ReadOnlyTransaction>) {
          return "read-only transaction";
        } else if constexpr (std::is_same_v<T, E::TransactionFinished>) {
          return "transaction already finished";
        } else if constexpr (std::is_same_v<T, E::WriteConflict>) {
          return "write conflict on " + p.description;
        } else if constexpr (std::is_same_v<T, E::TooManyReaders>) {
          return "too many concurrent readers (max " + std::to_string(p.limit) + ")";
        } else {
          static_assert(std::is_same_v<T, E::MemoryLimitExceeded>);
          return "memory limit exceeded: using " + memory_size_text(p.current) + ", limit is " +
                 memory_size_text(p.limit);
        }
      },
      payload);
}

std::string render_debug_payload(const GraphError::Payload& payload) {
  using E = GraphError;
  using std::to_string;
  return std::visit(
      [](const auto& p) -> std::string {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, E::NodeNotFound> || std::is_same_v<T, E::NodeHasEdges> ||
                      std::is_same_v<T, E::SourceNodeNotFound> ||
                      std::is_same_v<T, E::TargetNodeNotFound>) {
          return "(" + node_text(p.node_id) + ")";
        } else if constexpr (std::is_same_v<T, E::EdgeNotFound>) {
          return "(" + edge_text(p.edge_id) + ")";
        } else if constexpr (std::is_same_v<T, E::DuplicateLabel> ||
                             std::is_same_v<T, E::LabelNotFound>) {
          return "(" + node_text(p.node_id) + ", " + debug_quoted(p.label) + ")";
        } else if constexpr (std::is_same_v<T, E::Io>) {
          return "(" + std::string(p.error.category().name()) + ":" + to_string(p.error.value()) +
                 ", " + debug_quoted(p.error.message()) + ")";
        } else if constexpr (std::is_same_v<T, E::InvalidFormat> ||
                             std::is_same_v<T, E::Serialization> ||
                             std::is_same_v<T, E::Decompression> ||
                             std::is_same_v<T, E::WalCorrupted> ||
                             std::is_same_v<T, E::WalRecoveryFailed> ||
                             std::is_same_v<T, E::WriteConflict>) {
          return "(" + debug_quoted(p.description) + ")";
        } else if constexpr (std::is_same_v<T, E::IndexError> ||
                             std::is_same_v<T, E::ConstraintError> ||
                             std::is_same_v<T, E::ConstraintViolation>) {
          return "(" + debug_quoted(p.message) + ")";
        } else if constexpr (std::is_same_v<T, E::UnsupportedVersion>) {
          return "(" + to_string(p.version) + ")";
        } else if constexpr (std::is_same_v<T, E::PageFull> || std::is_same_v<T, E::PageNotFound>) {
          return "(" + to_string(p.page_id) + ")";
        } else if constexpr (std::is_same_v<T, E::DatabaseLocked>) {
          return "(" + debug_quoted(p.path.string()) + ")";
        } else if constexpr (std::is_same_v<T, E::TooManyReaders>) {
          return "(" + to_string(p.limit) + ")";
        } else if constexpr (std::is_same_v<T, E::ChecksumMismatch>) {
          return " { page_id: " + to_string(p.page_id) + ", expected: " + to_string(p.expected) +
                 ", actual: " + to_string(p.actual) + " }";
        } else if constexpr (std::is_same_v<T, E::RecordTooLarge>) {
          return " { size: " + to_string(p.size) + ", capacity: " + to_string(p.capacity) + " }";
        } else if constexpr (std::is_same_v<T, E::SlotTombstoned>) {
          return " { page_id: " + to_string(p.page_id) + ", slot_idx: " + to_string(p.slot_idx) +
                 " }";
        } else if constexpr (std::is_same_v<T, E::MemoryLimitExceeded>) {
          return " { current: " + to_string(p.current) + ", limit: " + to_string(p.limit) + " }";
        } else {
          // HeaderChecksumMismatch, ReadOnlyTransaction, TransactionFinished carry nothing.
          static_assert(std::is_empty_v<T>);
          return "";
        }
      },
      payload);
}

}  // namespace

std::string_view graph_error_kind_name(GraphErrorKind kind) {
  return kKindNames.at(static_cast<std::size_t>(kind));
}

GraphError::GraphError(Payload payload)
    : payload_(std::move(payload)), message_(render_message(payload_)) {}

std::string GraphError::debug_string() const {
  return std::string(graph_error_kind_name(kind())) + render_debug_payload(payload_);
}

std::string memory_size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kGiB = 1ull << 30;
  constexpr double kMiB = 1024.0 * 1024.0;
  char buf[48];
  if (bytes < kGiB) {
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / kMiB);
  } else {
    std::snprintf(buf, sizeof buf, "%.2f GB",
                  static_cast<double>(bytes) / static_cast<double>(kGiB));
  }
  return buf;
}

}  // namespace lumivale::core
