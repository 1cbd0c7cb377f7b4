#include "core/graph/graph_error_debug.h"

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <string_view>
#include <type_traits>

namespace lumivale::core {
namespace {

bool put(std::ostream& sink, std::string_view text) {
  if (!sink) return false;
  sink.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(sink);
}

bool put_number(std::ostream& sink, std::uint64_t value) { return put(sink, std::to_string(value)); }

bool put_quoted(std::ostream& sink, std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return put(sink, out);
}

// The kind of an operating-system error, in the words its debug form uses.
std::string_view io_kind(const std::error_code& e) {
  if (e.category() != std::generic_category() && e.category() != std::system_category()) {
    return "Other";
  }
  switch (e.value()) {
    case ENOENT: return "NotFound";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case EEXIST: return "AlreadyExists";
    case EAGAIN: return "WouldBlock";
    case EINTR: return "Interrupted";
    case EINVAL: return "InvalidInput";
    case ENOSPC: return "StorageFull";
    case EISDIR: return "IsADirectory";
    case ENOTDIR: return "NotADirectory";
    case EROFS: return "ReadOnlyFilesystem";
    default: return "Other";
  }
}

// Name(a, b) for tuple kinds.
template <class... Writers>
bool tuple(std::ostream& sink, std::string_view name, Writers... writers) {
  if (!put(sink, name) || !put(sink, "(")) return false;
  bool first = true;
  bool ok = true;
  ((ok = ok && (first ? (first = false, true) : put(sink, ", ")) && writers()), ...);
  return ok && put(sink, ")");
}

}  // namespace

bool fmt_node_id_debug(std::ostream& sink, std::uint64_t node_id) {
  return put(sink, "NodeId(") && put_number(sink, node_id) && put(sink, ")");
}

bool fmt_edge_id_debug(std::ostream& sink, std::uint64_t edge_id) {
  return put(sink, "EdgeId(") && put_number(sink, edge_id) && put(sink, ")");
}

bool fmt_graph_error_debug(std::ostream& sink, const GraphError& error) {
  using E = GraphError;
  const std::string_view name = graph_error_kind_name(error.kind());
  return std::visit(
      [&](const auto& p) -> bool {
        using T = std::decay_t<decltype(p)>;
        const auto node = [&](std::uint64_t id) { return [&sink, id] { return fmt_node_id_debug(sink, id); }; };
        const auto number = [&](std::uint64_t v) { return [&sink, v] { return put_number(sink, v); }; };
        const auto text = [&](std::string_view t) { return [&sink, t] { return put_quoted(sink, t); }; };
        const auto field = [&](std::string_view label, std::uint64_t v, bool first) {
          return put(sink, first ? " { " : ", ") && put(sink, label) && put(sink, ": ") &&
                 put_number(sink, v);
        };
        if constexpr (std::is_same_v<T, E::NodeNotFound> || std::is_same_v<T, E::NodeHasEdges> ||
                      std::is_same_v<T, E::SourceNodeNotFound> ||
                      std::is_same_v<T, E::TargetNodeNotFound>) {
          return tuple(sink, name, node(p.node_id));
        } else if constexpr (std::is_same_v<T, E::EdgeNotFound>) {
          return tuple(sink, name, [&] { return fmt_edge_id_debug(sink, p.edge_id); });
        } else if constexpr (std::is_same_v<T, E::DuplicateLabel> ||
                             std::is_same_v<T, E::LabelNotFound>) {
          return tuple(sink, name, node(p.node_id), text(p.label));
        } else if constexpr (std::is_same_v<T, E::Io>) {
          return tuple(sink, name, [&] {
            return put(sink, "Os { code: ") && put(sink, std::to_string(p.error.value())) &&
                   put(sink, ", kind: ") && put(sink, io_kind(p.error)) &&
                   put(sink, ", message: ") && put_quoted(sink, p.error.message()) &&
                   put(sink, " }");
          });
        } else if constexpr (std::is_same_v<T, E::InvalidFormat> ||
                             std::is_same_v<T, E::Serialization> ||
                             std::is_same_v<T, E::Decompression> ||
                             std::is_same_v<T, E::WalCorrupted> ||
                             std::is_same_v<T, E::WalRecoveryFailed> ||
                             std::is_same_v<T, E::WriteConflict>) {
          return tuple(sink, name, text(p.description));
        } else if constexpr (std::is_same_v<T, E::IndexError> ||
                             std::is_same_v<T, E::ConstraintError> ||
                             std::is_same_v<T, E::ConstraintViolation>) {
          return tuple(sink, name, text(p.message));
        } else if constexpr (std::is_same_v<T, E::UnsupportedVersion>) {
          return tuple(sink, name, number(p.version));
        } else if constexpr (std::is_same_v<T, E::PageFull> || std::is_same_v<T, E::PageNotFound>) {
          return tuple(sink, name, number(p.page_id));
        } else if constexpr (std::is_same_v<T, E::DatabaseLocked>) {
          const std::string path = p.path.string();
          return tuple(sink, name, text(path));
        } else if constexpr (std::is_same_v<T, E::TooManyReaders>) {
          return tuple(sink, name, number(p.limit));
        } else if constexpr (std::is_same_v<T, E::ChecksumMismatch>) {
          return put(sink, name) && field("page_id", p.page_id, true) &&
                 field("expected", p.expected, false) && field("actual", p.actual, false) &&
                 put(sink, " }");
        } else if constexpr (std::is_same_v<T, E::RecordTooLarge>) {
          return put(sink, name) && field("size", p.size, true) &&
                 field("capacity", p.capacity, false) && put(sink, " }");
        } else if constexpr (std::is_same_v<T, E::SlotTombstoned>) {
          return put(sink, name) && field("page_id", p.page_id, true) &&
                 field("slot_idx", p.slot_idx, false) && put(sink, " }");
        } else if constexpr (std::is_same_v<T, E::MemoryLimitExceeded>) {
          return put(sink, name) && field("current", p.current, true) &&
                 field("limit", p.limit, false) && put(sink, " }");
        } else {
          static_assert(std::is_empty_v<T>);
          return put(sink, name);
        }
      },
      error.payload());
}

std::string graph_error_debug_text(const GraphError& error) {
  std::ostringstream out;
  fmt_graph_error_debug(out, error);
  return out.str();
}

}  // namespace lumivale::core
