// Pull streams of bytes: the HTTP body, the progress counter over it and the gzip decoder each
// read from the one before, so the dataset is never held whole.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace lumivale::bench::dataset {

struct ReadResult {
  std::size_t bytes = 0;  // 0 at the end of the stream
  std::optional<std::string> error;
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual ReadResult read(std::span<char> into) = 0;
};

}  // namespace lumivale::bench::dataset
