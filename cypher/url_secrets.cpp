#include "cypher/url_secrets.h"

#include <algorithm>
#include <vector>

namespace lumivale::cypher {
namespace {

struct Span {
  std::size_t begin;
  std::size_t end;
};

bool ends_url(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\'' || c == '"' || c == '`';
}

bool ends_authority(char c) { return c == '/' || c == '?' || c == '#' || ends_url(c); }

// The passwords of the user information of every "scheme://" in the text.
void user_info_passwords(std::string_view text, std::vector<Span>& spans) {
  std::size_t at = text.find("://");
  while (at != std::string_view::npos) {
    const std::size_t begin = at + 3;
    std::size_t end = begin;
    while (end < text.size() && !ends_authority(text[end])) ++end;
    const std::size_t last_at = text.substr(begin, end - begin).rfind('@');
    if (last_at != std::string_view::npos) {
      const std::size_t info_end = begin + last_at;
      const std::size_t colon = text.substr(begin, last_at).find(':');
      if (colon != std::string_view::npos) spans.push_back({begin + colon + 1, info_end});
    }
    at = text.find("://", std::max(end, begin));
  }
}

// The values of every "password=" parameter.
void password_parameters(std::string_view text, std::vector<Span>& spans) {
  constexpr std::string_view kKey = "password=";
  std::size_t at = text.find(kKey);
  while (at != std::string_view::npos) {
    const bool parameter =
        at > 0 && (text[at - 1] == '?' || text[at - 1] == '&' || text[at - 1] == ';');
    std::size_t next = at + 1;
    if (parameter) {
      const std::size_t begin = at + kKey.size();
      std::size_t end = begin;
      while (end < text.size() && text[end] != '&' && text[end] != ';' && text[end] != '#' &&
             !ends_url(text[end])) {
        ++end;
      }
      spans.push_back({begin, end});
      next = end;
    }
    at = text.find(kKey, next);
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
        hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Each non-empty password of `url`, quoted as a token ("…") in `text`.
void quoted_passwords(std::string_view text, std::string_view url, std::vector<Span>& spans) {
  std::vector<Span> own;
  user_info_passwords(url, own);
  password_parameters(url, own);
  for (const Span& span : own) {
    const std::string_view raw = url.substr(span.begin, span.end - span.begin);
    if (raw.empty()) continue;
    for (const std::string& secret : {std::string(raw), decoded(raw)}) {
      const std::string quoted = "\"" + secret + "\"";
      for (std::size_t at = text.find(quoted); at != std::string_view::npos;
           at = text.find(quoted, at + quoted.size())) {
        spans.push_back({at + 1, at + 1 + secret.size()});
      }
    }
  }
}

}  // namespace

std::string mask_url_passwords(std::string_view text, std::string_view source_url) {
  std::vector<Span> spans;
  user_info_passwords(text, spans);
  password_parameters(text, spans);
  if (!source_url.empty()) quoted_passwords(text, source_url, spans);
  if (spans.empty()) return std::string(text);
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  for (const Span& span : spans) {
    // A span that overlaps one already masked only widens it.
    if (span.begin < done) {
      done = std::max(done, span.end);
      continue;
    }
    out.append(text.substr(done, span.begin - done));
    out.append(kUrlPasswordMask);
    done = span.end;
  }
  out.append(text.substr(done));
  return out;
}

}  // namespace lumivale::cypher
