#include "bench/dataset/progress_reader.h"

#include <algorithm>
#include <cstdio>

namespace lumivale::bench::dataset {
namespace {

std::string format(const char* pattern, double a, double b = 0, double c = 0) {
  char buf[128];
  std::snprintf(buf, sizeof buf, pattern, a, b, c);
  return buf;
}

}  // namespace

std::optional<std::string> progress_line(std::uint64_t downloaded, std::uint64_t last_reported,
                                         std::optional<std::uint64_t> content_length) {
  if (downloaded - last_reported <= 1000000) return std::nullopt;
  constexpr double kMegabyte = 1048576.0;
  const double mb = static_cast<double>(downloaded) / kMegabyte;
  if (content_length) {
    const double total = static_cast<double>(*content_length);
    const double pct = std::min(static_cast<double>(downloaded) / total * 100.0, 100.0);
    return format("\r  %.1f / %.1f MB (%.0f%%)    ", mb, total / kMegabyte, pct);
  }
  return format("\r  %.1f MB    ", mb);
}

ProgressReader::ProgressReader(ByteSource& inner, std::optional<std::uint64_t> content_length,
                               std::uint64_t& downloaded, std::uint64_t& last_reported, Sink sink)
    : inner_(inner),
      content_length_(content_length),
      downloaded_(downloaded),
      last_reported_(last_reported),
      sink_(std::move(sink)) {}

ReadResult ProgressReader::read(std::span<char> into) {
  ReadResult r = inner_.read(into);
  if (r.error) return r;
  downloaded_ += r.bytes;
  if (std::optional<std::string> line = progress_line(downloaded_, last_reported_, content_length_)) {
    last_reported_ = downloaded_;
    sink_(*line);
  }
  return r;
}

}  // namespace lumivale::bench::dataset
