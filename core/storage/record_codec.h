// The record codec every record of a database file goes through: one flag byte, then the payload
// as is (flag 0) or as one LZ4 block behind its u32 uncompressed length (flag 1). Short payloads
// are never compressed, and compression is kept only when it saves more than its length prefix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lumivale::core {

// Payloads shorter than this are stored as they are.
inline constexpr std::size_t kMinCompressedPayload = 64;
inline constexpr std::uint8_t kRecordRaw = 0;
inline constexpr std::uint8_t kRecordLz4 = 1;

// Writes the record form of `payload` into `out` (replacing its content).
void encode_record_into(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out);
std::vector<std::uint8_t> encode_record(std::span<const std::uint8_t> payload);

// The payload of `record`: a view into `record` for a raw record, into `scratch` for a
// compressed one (valid until `scratch` changes). Fails with Decompression for an empty record,
// an unknown flag, a damaged block, or a declared length larger than a block of that size can
// produce (checked before anything is allocated).
std::span<const std::uint8_t> decode_record_view(std::span<const std::uint8_t> record,
                                                 std::vector<std::uint8_t>& scratch);
std::vector<std::uint8_t> decode_record(std::span<const std::uint8_t> record);

}  // namespace lumivale::core
