// Counts the body bytes as the decoder reads them and shows the download's progress: a line each
// time more than 1,000,000 bytes have arrived since the last one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bench/dataset/stream.h"

namespace lumivale::bench::dataset {

// The progress line for `downloaded` bytes when it is due (more than 1,000,000 bytes past
// `last_reported`), else none: "\r  X.Y / Z.W MB (P%)    " with a length (P capped at 100), or
// "\r  X.Y MB    " without one.
std::optional<std::string> progress_line(std::uint64_t downloaded, std::uint64_t last_reported,
                                         std::optional<std::uint64_t> content_length);

class ProgressReader final : public ByteSource {
 public:
  using Sink = std::function<void(std::string_view)>;
  ProgressReader(ByteSource& inner, std::optional<std::uint64_t> content_length,
                 std::uint64_t& downloaded, std::uint64_t& last_reported, Sink sink);
  ReadResult read(std::span<char> into) override;

 private:
  ByteSource& inner_;
  std::optional<std::uint64_t> content_length_;
  std::uint64_t& downloaded_;
  std::uint64_t& last_reported_;
  Sink sink_;
};

}  // namespace lumivale::bench::dataset
