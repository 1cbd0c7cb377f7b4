// Bytes as one PackStream value, then as a client's Bolt message. A value that decodes encodes
// back in no more bytes than it took (the writer always picks the smallest form), and that encoding
// decodes to the same value and encodes to the same bytes again; decoding allocates at most a
// small multiple of the input, whatever sizes the input announces; a value is refused with a
// DecodeError, a message with a ServerError of kind Protocol.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "server/bolt/messages.h"
#include "server/bolt/server_error.h"
#include "server/packstream/decode.h"
#include "server/packstream/encode.h"
#include "server/packstream/value.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using lumivale::server::bolt::ServerError;
using lumivale::server::packstream::ByteBuffer;
using lumivale::server::packstream::PackStreamValue;
namespace packstream = lumivale::server::packstream;
using lumivale::fuzz::require;

// What decoding may hold at once per input byte. Every element takes at least one byte and costs
// one slot of its container, and each byte can also stand for one slot an enclosing container
// reserved and has not filled yet (a map's pair, two bytes at least, costs under two slots);
// strings and byte arrays cost their own length. A map key of another kind is refused with its
// debug text, which shows a value's byte in at most about two slots' worth. So four slots per
// byte; a forged count that reserves beyond the bytes present (at each nesting level, say) costs
// many times more.
constexpr std::uint64_t kBytesPerInputByte = 4 * sizeof(PackStreamValue);
constexpr std::uint64_t kFixedAllowance = 4096;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lumivale::fuzz::AllocationMeter::install();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  std::size_t position = 0;
  PackStreamValue value;
  {
    lumivale::fuzz::AllocationMeter meter;
    try {
      value = packstream::decode_value(input, position);
    } catch (const packstream::DecodeError&) {
      require(meter.peak_bytes() <= kBytesPerInputByte * size + kFixedAllowance,
              "a refused input held " + std::to_string(meter.peak_bytes()) + " bytes");
      return 0;
    }
    require(meter.peak_bytes() <= kBytesPerInputByte * size + kFixedAllowance,
            "decoding held " + std::to_string(meter.peak_bytes()) + " bytes for " +
                std::to_string(size) + " input bytes");
  }
  require(position > 0 && position <= size, "decode consumed an impossible number of bytes");

  ByteBuffer encoded;
  packstream::encode_value(value, encoded);
  require(encoded.size() <= position, "the smallest form is larger than the input's");
  std::size_t again_position = 0;
  const PackStreamValue again = packstream::decode_value(encoded, again_position);
  require(again_position == encoded.size(), "the encoding holds bytes its decode leaves");
  require(again == value, "encode then decode gives another value");
  ByteBuffer twice;
  packstream::encode_value(again, twice);
  require(twice == encoded, "encoding is not a function of the value");

  // The same value as a client message: a request or a protocol refusal.
  try {
    lumivale::server::bolt::BoltRequest request =
        lumivale::server::bolt::decode_client_message(std::move(value));
    const std::string shown = lumivale::server::bolt::debug_text(request);
    (void)shown;
  } catch (const ServerError& e) {
    require(e.kind() == ServerError::Kind::Protocol, "a message refusal of another kind");
  }
  return 0;
}
