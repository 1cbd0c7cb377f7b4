// One HTTP(S) GET whose body is read as a pull stream (libcurl). Certificates are checked against
// the compiled-in root set only; proxies come from the environment as libcurl reads them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bench/dataset/stream.h"

namespace lumivale::bench::dataset {

// The announced length from a content-length value (surrounding blanks already removed): every
// byte a tab or visible ASCII, then an unsigned decimal with an optional "+", without overflow.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

class HttpBody final : public ByteSource {
 public:
  // Sends the request and waits for the answer's head. The error is "HTTP request failed: " and
  // libcurl's text (a status of 400 to 599 included, named in the text).
  static std::variant<std::unique_ptr<HttpBody>, std::string> open(const std::string& url);
  ~HttpBody() override;

  std::optional<std::uint64_t> content_length() const;
  // Body bytes after libcurl's own content decoding.
  ReadResult read(std::span<char> into) override;

  struct Transfer;

 private:
  explicit HttpBody(std::unique_ptr<Transfer> transfer);
  std::unique_ptr<Transfer> transfer_;
};

}  // namespace lumivale::bench::dataset
