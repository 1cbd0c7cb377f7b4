#include "server/notification/label_scan.h"

namespace lumivale::server::notification {

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_char(char c) { return is_letter(c) || (c >= '0' && c <= '9') || c == '_'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::vector<LabelCandidate> label_candidates(std::string_view text) {
  std::vector<LabelCandidate> out;
  const std::size_t n = text.size();
  std::string folded;  // ASCII-lower-cased once, only when a candidate needs the keywords
  std::size_t i = 0;
  while (i < n) {
    const std::size_t colon = text.find(':', i);
    if (colon == std::string_view::npos || colon + 1 >= n) break;
    if (!is_letter(text[colon + 1])) {
      i = colon + 1;
      continue;
    }
    std::size_t end = colon + 2;
    while (end < n && is_name_char(text[end])) ++end;
    i = end;
    if (colon < 5) continue;

    if (folded.empty()) {
      folded.resize(n);
      for (std::size_t k = 0; k < n; ++k) folded[k] = lower(text[k]);
    }
    const std::string_view f = folded;
    // The keyword must end at or before the colon.
    std::size_t anchor = f.rfind("match", colon - 5);
    if (anchor == std::string_view::npos) anchor = f.rfind("where", colon - 5);
    if (anchor == std::string_view::npos && colon >= 8) anchor = f.rfind("optional", colon - 8);
    if (anchor == std::string_view::npos) continue;
    const std::size_t create = f.find("create", anchor);
    if (create != std::string_view::npos && create + 6 <= colon) continue;
    const std::size_t merge = f.find("merge", anchor);
    if (merge != std::string_view::npos && merge + 5 <= colon) continue;
    out.push_back({text.substr(colon + 1, end - colon - 1), colon});
  }
  return out;
}

}  // namespace lumivale::server::notification
