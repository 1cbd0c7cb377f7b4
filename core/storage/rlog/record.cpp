#include "core/storage/rlog/record.h"

#include <utility>

#include "core/graph/graph_error.h"
#include "core/storage/byte_io.h"
#include "core/storage/checksum.h"

namespace lumivale::core {
namespace {

std::string_view kind_name(RlogReadError::Kind kind) {
  switch (kind) {
    case RlogReadError::Kind::kInvalidHeader:
      return "InvalidHeader";
    case RlogReadError::Kind::kRecordCrcMismatch:
      return "RecordCrcMismatch";
    case RlogReadError::Kind::kBatchCrcMismatch:
      return "BatchCrcMismatch";
    case RlogReadError::Kind::kTruncated:
      return "Truncated";
    case RlogReadError::Kind::kBadSegmentHeader:
      return "BadSegmentHeader";
  }
  return "Unknown";
}

bool has_message(RlogReadError::Kind kind) {
  return kind == RlogReadError::Kind::kInvalidHeader ||
         kind == RlogReadError::Kind::kBadSegmentHeader;
}

}  // namespace

std::uint64_t frame_redo_record(std::vector<std::uint8_t>& buf, RecordKind kind, std::uint64_t lsn,
                                std::span<const std::uint8_t> payload) {
  if (payload.size() > kMaxRecordPayload) {
    throw GraphError(GraphError::InvalidFormat{"rlog: payload " + std::to_string(payload.size()) +
                                               " exceeds max " +
                                               std::to_string(kMaxRecordPayload)});
  }
  const std::uint64_t len = record_frame_len(payload.size());
  const std::size_t start = buf.size();
  buf.resize(start + len, 0);
  std::uint8_t* f = buf.data() + start;
  f[0] = static_cast<std::uint8_t>(kind);
  store_u32(f + 2, static_cast<std::uint32_t>(payload.size()));
  store_u64(f + 8, lsn);
  if (!payload.empty()) std::memcpy(f + kRecordHeaderSize, payload.data(), payload.size());
  store_u32(f + len - 4, crc32(std::span<const std::uint8_t>(f, len - 4)));
  return len;
}

namespace detail {

std::uint64_t close_op_frame(std::vector<std::uint8_t>& buf, std::size_t start) {
  const std::size_t payload_len = buf.size() - start - kRecordHeaderSize;
  if (payload_len > kMaxRecordPayload) {
    buf.resize(start);
    throw GraphError(GraphError::InvalidFormat{"rlog: payload " + std::to_string(payload_len) +
                                               " exceeds max " +
                                               std::to_string(kMaxRecordPayload)});
  }
  const std::uint64_t len = record_frame_len(payload_len);
  buf.resize(start + len, 0);
  std::uint8_t* f = buf.data() + start;
  f[0] = static_cast<std::uint8_t>(RecordKind::kOp);
  store_u32(f + 2, static_cast<std::uint32_t>(payload_len));
  return len;
}

}  // namespace detail

std::uint32_t seal_op_record(std::uint8_t* frame, std::uint64_t len, std::uint64_t lsn) {
  store_u64(frame + 8, lsn);
  const std::uint32_t stored = crc32(std::span<const std::uint8_t>(frame, len - 4));
  store_u32(frame + len - 4, stored);
  return crc32(std::span<const std::uint8_t>(frame + len - 4, 4), stored);
}

std::uint32_t whole_frame_crc(std::span<const std::uint8_t> frame) {
  const std::span<const std::uint8_t> stored = frame.last(4);
  return crc32(stored, load_u32(stored.data()));
}

std::array<std::uint8_t, kCommitPayloadSize> CommitPayload::encode() const {
  std::array<std::uint8_t, kCommitPayloadSize> out{};
  store_u64(out.data(), prev_commit_lsn);
  store_u64(out.data() + 8, batch_id);
  store_u64(out.data() + 16, commit_ts);
  store_u32(out.data() + 24, batch_crc);
  store_u64(out.data() + 28, synced_lsn);
  return out;
}

CommitPayload CommitPayload::decode(const std::uint8_t* p) {
  return CommitPayload{load_u64(p), load_u64(p + 8), load_u64(p + 16), load_u32(p + 24),
                       load_u64(p + 28)};
}

RlogReadError::RlogReadError(Kind kind, std::string message)
    : kind_(kind), message_(std::move(message)) {
  switch (kind) {
    case Kind::kRecordCrcMismatch:
      display_ = "record crc mismatch";
      break;
    case Kind::kBatchCrcMismatch:
      display_ = "batch crc mismatch";
      break;
    case Kind::kTruncated:
      display_ = "record truncated at the end of the segment";
      break;
    default:
      display_ = message_;
      break;
  }
}

std::string RlogReadError::debug() const {
  std::string out(kind_name(kind_));
  if (!has_message(kind_)) return out;
  out += "(\"";
  for (char c : message_) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += "\")";
  return out;
}

RedoRecord read_redo_record(std::span<const std::uint8_t> body, std::uint64_t offset) {
  using K = RlogReadError::Kind;
  if (offset > body.size() || body.size() - offset < kRecordHeaderSize) {
    throw RlogReadError(K::kTruncated);
  }
  const std::uint8_t* f = body.data() + offset;
  if (f[0] == 0 || f[0] > 3) {
    throw RlogReadError(K::kInvalidHeader,
                        "invalid format: rlog: bad record kind " + std::to_string(f[0]));
  }
  const std::uint32_t payload_len = load_u32(f + 2);
  if (payload_len > kMaxRecordPayload) {
    throw RlogReadError(K::kInvalidHeader, "invalid format: rlog: payload_len " +
                                               std::to_string(payload_len) + " exceeds max " +
                                               std::to_string(kMaxRecordPayload));
  }
  const std::uint64_t len = record_frame_len(payload_len);
  if (body.size() - offset < len) throw RlogReadError(K::kTruncated);
  if (crc32(std::span<const std::uint8_t>(f, len - 4)) != load_u32(f + len - 4)) {
    throw RlogReadError(K::kRecordCrcMismatch);
  }
  return RedoRecord{static_cast<RecordKind>(f[0]), load_u64(f + 8),
                    std::span<const std::uint8_t>(f + kRecordHeaderSize, payload_len), len};
}

}  // namespace lumivale::core
