// The redo log's archived form of one LogOp: an 88-byte root (tag at 0, the variant's fields at
// fixed offsets) written last, after everything it points to. Property values are archived as
// 40-byte tagged unions, property entries as 48-byte (key, value) records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/tx/log_op.h"

namespace lumivale::core {

inline constexpr std::size_t kLogOpRootSize = 88;
inline constexpr std::size_t kPropertyEntrySize = 48;
inline constexpr std::size_t kArchivedValueSize = 40;

// The archive of `op`. Throws GraphError Serialization "rlog: encode op: ..." when a text is too
// long, a value nests too deep or the archive outgrows 32-bit offsets.
std::vector<std::uint8_t> encode_log_op(const LogOp& op);
// Same, replacing the content of `out` (its capacity is reused).
void encode_log_op_into(const LogOp& op, std::vector<std::uint8_t>& out);
// Same, appending the archive after what `out` already holds (left as it was on failure).
void encode_log_op_append(const LogOp& op, std::vector<std::uint8_t>& out);

// The operation archived in `payload`. Every offset, length and count is kept inside the payload,
// nesting is bounded and the decoded size cannot exceed the payload's; anything else throws
// GraphError Serialization "rlog: decode op: ...".
LogOp decode_log_op(std::span<const std::uint8_t> payload);

}  // namespace lumivale::core
