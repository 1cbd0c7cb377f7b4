#include "core/storage/record_codec.h"

#include <lz4.h>

#include <cstdio>
#include <string>

#include "core/graph/graph_error.h"
#include "core/storage/byte_io.h"

namespace lumivale::core {
namespace {

// An LZ4 block expands at most 255-fold (a run of one literal and maximal match lengths), so a
// larger declared length is damage and must not size an allocation.
constexpr std::uint64_t kMaxLz4Expansion = 255;

[[noreturn]] void fail(std::string text) {
  throw GraphError(GraphError::Decompression{std::move(text)});
}

// Calls between renewals of a thread's compression state: each call moves the state's running
// offset on by 64 KiB and the payload, and the library clears the state once the offset passes
// 1 GiB; renewed sooner, it never gets there.
constexpr std::uint32_t kRenewStateEvery = 8192;

// This thread's compression state, used before. A state whose table was never written takes its
// empty entries for matches at the payload's first byte, which a used one refuses, so the first
// payload a thread compresses could come out unlike the same payload anywhere else: a fresh state
// compresses a few bytes first, and every payload is then compressed by a used state (or, for
// payloads the library clears the table for, by a cleared one), whatever the thread did before.
LZ4_stream_t& used_stream() {
  struct State {
    LZ4_stream_t stream;
    std::uint32_t calls = 0;
  };
  thread_local State state;
  if (state.calls == 0) {
    LZ4_initStream(&state.stream, sizeof state.stream);
    static constexpr char kWarmUp[16] = "warm up a table";
    char out[LZ4_COMPRESSBOUND(sizeof kWarmUp)];
    LZ4_compress_fast_continue(&state.stream, kWarmUp, out, sizeof kWarmUp, sizeof out, 1);
  }
  if (++state.calls == kRenewStateEvery) state.calls = 0;
  return state.stream;
}

}  // namespace

void encode_record_into(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out) {
  out.clear();
  if (payload.size() >= kMinCompressedPayload && payload.size() <= LZ4_MAX_INPUT_SIZE) {
    const int bound = LZ4_compressBound(static_cast<int>(payload.size()));
    out.resize(5 + static_cast<std::size_t>(bound));
    // One stream state per thread: a fresh 16 KiB state per record would cost more than
    // compressing a small record.
    LZ4_stream_t& stream = used_stream();
    LZ4_resetStream_fast(&stream);
    const int n = LZ4_compress_fast_continue(&stream, reinterpret_cast<const char*>(payload.data()),
                                             reinterpret_cast<char*>(out.data() + 5),
                                             static_cast<int>(payload.size()), bound, 1);
    if (n > 0 && 4 + static_cast<std::size_t>(n) < payload.size()) {
      out[0] = kRecordLz4;
      store_u32(out.data() + 1, static_cast<std::uint32_t>(payload.size()));
      out.resize(5 + static_cast<std::size_t>(n));
      return;
    }
    out.clear();
  }
  out.reserve(payload.size() + 1);
  out.push_back(kRecordRaw);
  out.insert(out.end(), payload.begin(), payload.end());
}

std::vector<std::uint8_t> encode_record(std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out;
  encode_record_into(payload, out);
  return out;
}

std::span<const std::uint8_t> decode_record_view(std::span<const std::uint8_t> record,
                                                 std::vector<std::uint8_t>& scratch) {
  if (record.empty()) fail("empty record");
  const std::uint8_t flag = record[0];
  if (flag == kRecordRaw) return record.subspan(1);
  if (flag != kRecordLz4) {
    char text[48];
    std::snprintf(text, sizeof text, "unknown record flag: 0x%02x", flag);
    fail(text);
  }
  if (record.size() < 5) fail("expected another byte, found none");
  const std::uint32_t declared = load_u32(record.data() + 1);
  const std::size_t block = record.size() - 5;
  if (declared > kMaxLz4Expansion * block) {
    fail("declared length " + std::to_string(declared) + " exceeds what a block of " +
         std::to_string(block) + " bytes can hold");
  }
  if (block > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE)) fail("block too large");
  scratch.resize(declared);
  const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(record.data() + 5),
                                    reinterpret_cast<char*>(scratch.data()),
                                    static_cast<int>(block), static_cast<int>(declared));
  if (n < 0) {
    fail("damaged block: the compressed data is malformed or larger than its declared length " +
         std::to_string(declared));
  }
  scratch.resize(static_cast<std::size_t>(n));
  return scratch;
}

std::vector<std::uint8_t> decode_record(std::span<const std::uint8_t> record) {
  std::vector<std::uint8_t> scratch;
  std::span<const std::uint8_t> payload = decode_record_view(record, scratch);
  if (payload.data() == scratch.data()) return scratch;
  return std::vector<std::uint8_t>(payload.begin(), payload.end());
}

}  // namespace lumivale::core
