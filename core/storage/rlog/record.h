// Redo-log record framing: a 16-byte header (kind, payload length, LSN), the payload, zero padding
// and a CRC-32 over all of it, 8-byte aligned. Op records carry one archived LogOp; a 48-byte
// COMMIT record closes the batch of Op records before it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <vector>

namespace lumivale::core {

enum class RecordKind : std::uint8_t { kOp = 1, kCommit = 2, kSkip = 3 };

inline constexpr std::uint32_t kMaxRecordPayload = 16777216;
inline constexpr std::size_t kRecordHeaderSize = 16;
inline constexpr std::size_t kCommitPayloadSize = 36;
inline constexpr std::size_t kCommitRecordSize = 56;

// Total length of a record with `payload_len` payload bytes.
constexpr std::uint64_t record_frame_len(std::uint64_t payload_len) {
  return (payload_len + 27) & ~std::uint64_t{7};
}

// Appends one framed record to `buf` and returns its length. Throws GraphError InvalidFormat
// "rlog: payload N exceeds max 16777216" before writing anything when the payload is too long.
std::uint64_t frame_redo_record(std::vector<std::uint8_t>& buf, RecordKind kind, std::uint64_t lsn,
                                std::span<const std::uint8_t> payload);

// Appends one Op record whose payload `encode_payload(buf)` appends to `buf` in place (no copy
// of the payload), with its LSN and crc still zero, and returns its length; seal_op_record fills
// them in. Throws as frame_redo_record for a payload that is too long, leaving `buf` as it was.
template <class EncodePayload>
std::uint64_t append_unsealed_op_record(std::vector<std::uint8_t>& buf,
                                        EncodePayload encode_payload);
// Stores `lsn` and the crc in the frame of `len` bytes at `frame` and returns the CRC of the whole
// frame (as whole_frame_crc gives it), so that a batch CRC needs no second pass over the bytes.
std::uint32_t seal_op_record(std::uint8_t* frame, std::uint64_t len, std::uint64_t lsn);

// CRC-32 of a whole frame (its bytes including the stored crc), from the stored crc alone: the
// stored value is the CRC of everything before it, which the CRC then continues over 4 bytes.
std::uint32_t whole_frame_crc(std::span<const std::uint8_t> frame);

namespace detail {
// Header and padding around the payload already in buf[start + 16, buf.size()).
std::uint64_t close_op_frame(std::vector<std::uint8_t>& buf, std::size_t start);
}  // namespace detail

template <class EncodePayload>
std::uint64_t append_unsealed_op_record(std::vector<std::uint8_t>& buf,
                                        EncodePayload encode_payload) {
  const std::size_t start = buf.size();
  buf.resize(start + kRecordHeaderSize, 0);
  try {
    encode_payload(buf);
  } catch (...) {
    buf.resize(start);
    throw;
  }
  return detail::close_op_frame(buf, start);
}

struct CommitPayload {
  std::uint64_t prev_commit_lsn = 0;
  std::uint64_t batch_id = 0;
  std::uint64_t commit_ts = 0;
  std::uint32_t batch_crc = 0;
  // How far the log was known durable when this batch was written: bytes below it cannot have
  // been lost to a power cut, so a bad record there with this COMMIT intact is damage.
  std::uint64_t synced_lsn = 0;

  std::array<std::uint8_t, kCommitPayloadSize> encode() const;
  // Reads the 36 bytes at `p`.
  static CommitPayload decode(const std::uint8_t* p);
};

// Why a segment cannot be read to its end. Thrown by the record reader and by the scan.
class RlogReadError : public std::exception {
 public:
  enum class Kind {
    kInvalidHeader,
    kRecordCrcMismatch,
    kBatchCrcMismatch,
    kTruncated,
    kBadSegmentHeader
  };
  RlogReadError(Kind kind, std::string message = {});

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // Display text: the message, or a fixed text for the kinds without one.
  const char* what() const noexcept override { return display_.c_str(); }
  // Debug form: the kind's name, with the quoted message in parentheses when it has one
  // (BadSegmentHeader("file header checksum mismatch")).
  std::string debug() const;

 private:
  Kind kind_;
  std::string message_;
  std::string display_;
};

// One validated record inside a segment body; the payload points into the body.
struct RedoRecord {
  RecordKind kind;
  std::uint64_t lsn;
  std::span<const std::uint8_t> payload;
  std::uint64_t frame_len;
};

// The record at `offset` of a segment body. Throws RlogReadError: Truncated, InvalidHeader (a
// kind other than 1 to 3, oversized payload) or RecordCrcMismatch.
RedoRecord read_redo_record(std::span<const std::uint8_t> body, std::uint64_t offset);

}  // namespace lumivale::core
