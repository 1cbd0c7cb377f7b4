#include "bench/dataset/gzip_reader.h"

#include <zlib.h>

#include <limits>

namespace lumivale::bench::dataset {

struct GzipReader::State {
  z_stream z{};
  bool ready = false;
  bool ended = false;
  bool input_ended = false;
  std::vector<char> input = std::vector<char>(64 * 1024);
};

GzipReader::GzipReader(ByteSource& inner) : inner_(inner), state_(std::make_unique<State>()) {
  // 16 + window bits: the gzip wrapper only, not zlib's or raw deflate.
  state_->ready = inflateInit2(&state_->z, 16 + MAX_WBITS) == Z_OK;
}

GzipReader::~GzipReader() {
  if (state_->ready) inflateEnd(&state_->z);
}

ReadResult GzipReader::read(std::span<char> into) {
  State& s = *state_;
  if (!s.ready) return {0, std::string("cannot start the gzip decoder")};
  if (s.ended || into.empty()) return {0, std::nullopt};
  const std::size_t room = std::min<std::size_t>(into.size(), std::numeric_limits<uInt>::max());
  s.z.next_out = reinterpret_cast<Bytef*>(into.data());
  s.z.avail_out = static_cast<uInt>(room);
  while (s.z.avail_out == room) {
    if (s.z.avail_in == 0 && !s.input_ended) {
      ReadResult in = inner_.read(s.input);
      if (in.error) return {0, std::move(in.error)};
      if (in.bytes == 0) {
        s.input_ended = true;
      } else {
        s.z.next_in = reinterpret_cast<Bytef*>(s.input.data());
        s.z.avail_in = static_cast<uInt>(in.bytes);
      }
    }
    const int rc = inflate(&s.z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      s.ended = true;
      break;
    }
    if (rc == Z_BUF_ERROR) {  // no progress without more input
      if (s.input_ended && s.z.avail_in == 0) {
        return {0, std::string("unexpected end of file in the gzip stream")};
      }
      continue;
    }
    if (rc != Z_OK) {
      const char* why = s.z.msg != nullptr ? s.z.msg : "invalid gzip data";
      return {0, std::string("invalid gzip stream: ") + why};
    }
  }
  return {room - s.z.avail_out, std::nullopt};
}

}  // namespace lumivale::bench::dataset
