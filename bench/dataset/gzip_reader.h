// The decoded content of the first gzip member of a stream, its checksum and length verified at
// its end; data after that member is not read.
#pragma once

#include <memory>
#include <vector>

#include "bench/dataset/stream.h"

namespace lumivale::bench::dataset {

class GzipReader final : public ByteSource {
 public:
  explicit GzipReader(ByteSource& inner);
  ~GzipReader() override;
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  ReadResult read(std::span<char> into) override;

 private:
  struct State;
  ByteSource& inner_;
  std::unique_ptr<State> state_;
};

}  // namespace lumivale::bench::dataset
