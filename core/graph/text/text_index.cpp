#include "core/graph/text/text_index.h"

#include <algorithm>

#include "core/graph/utf8.h"

namespace lumivale::core {
namespace {

constexpr std::string_view kStart = "\x02\x02";
constexpr std::string_view kEnd = "\x03";

const std::vector<std::uint64_t> kNoPostings;

// Flat open-addressing set of node ids, rebuilt in place for each posting list it probes.
class NodeSet {
 public:
  void assign(const std::vector<std::uint64_t>& nodes) {
    std::size_t capacity = 16;
    while (capacity < nodes.size() * 2) capacity *= 2;
    slots_.assign(capacity, kEmpty);
    has_empty_key_ = false;
    for (std::uint64_t node : nodes) {
      if (node == kEmpty) {
        has_empty_key_ = true;
        continue;
      }
      std::size_t i = index_of(node);
      while (slots_[i] != kEmpty && slots_[i] != node) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = node;
    }
  }
  bool contains(std::uint64_t node) const {
    if (node == kEmpty) return has_empty_key_;
    for (std::size_t i = index_of(node);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i] == node) return true;
      if (slots_[i] == kEmpty) return false;
    }
  }

 private:
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
  std::size_t index_of(std::uint64_t node) const {
    return static_cast<std::size_t>((node * 0x9E3779B97F4A7C15ull) >> 20) & (slots_.size() - 1);
  }
  std::vector<std::uint64_t> slots_;
  bool has_empty_key_ = false;
};

std::string pattern_for(TextMatchMode mode, std::string_view q) {
  std::string p;
  p.reserve(q.size() + 3);
  if (mode == TextMatchMode::Exact || mode == TextMatchMode::Prefix) p += kStart;
  p += q;
  if (mode == TextMatchMode::Exact || mode == TextMatchMode::Suffix) p += kEnd;
  return p;
}

}  // namespace

std::string pad_for_trigrams(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 3);
  out += kStart;
  out += text;
  out += kEnd;
  return out;
}

std::vector<std::string> text_trigrams(std::string_view text) {
  // Byte offsets of each scalar value's start, so a trigram is one substring.
  std::vector<std::size_t> starts;
  starts.reserve(text.size() + 1);
  std::size_t pos = 0;
  while (pos < text.size()) {
    starts.push_back(pos);
    next_scalar(text, pos);
  }
  starts.push_back(text.size());
  std::vector<std::string> out;
  const std::size_t n = starts.size() - 1;
  if (n < 3) return out;
  out.reserve(n - 2);
  for (std::size_t i = 0; i + 3 <= n; ++i) {
    out.emplace_back(text.substr(starts[i], starts[i + 3] - starts[i]));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

TextIndex::TextIndex(std::string name, std::uint32_t label, std::uint32_t property)
    : name_(std::move(name)), label_(label), property_(property) {}

void TextIndex::insert(std::uint64_t node, std::string_view text) {
  if (node_terms_.contains(node)) remove(node);
  std::vector<std::uint32_t> ids;
  for (auto& trigram : text_trigrams(pad_for_trigrams(text))) {
    auto [it, added] = terms_.try_emplace(std::move(trigram), 0);
    if (added) {
      it->second = static_cast<std::uint32_t>(postings_.size());
      postings_.emplace_back();
    }
    postings_[it->second].push_back(node);
    ids.push_back(it->second);
  }
  node_terms_[node] = std::move(ids);
}

void TextIndex::remove(std::uint64_t node) {
  auto it = node_terms_.find(node);
  if (it == node_terms_.end()) return;
  for (std::uint32_t id : it->second) {
    auto& list = postings_[id];
    auto at = std::find(list.begin(), list.end(), node);
    if (at == list.end()) continue;
    *at = list.back();
    list.pop_back();
  }
  node_terms_.erase(it);
}

const std::vector<std::uint64_t>& TextIndex::postings_of(std::string_view trigram) const {
  auto it = terms_.find(std::string(trigram));
  return it == terms_.end() ? kNoPostings : postings_[it->second];
}

std::vector<std::uint64_t> TextIndex::search(TextMatchMode mode, std::string_view query) const {
  std::vector<std::string> trigrams = text_trigrams(pattern_for(mode, query));
  std::vector<std::uint64_t> candidates;
  if (trigrams.empty()) {
    candidates.reserve(node_terms_.size());
    for (const auto& [node, ids] : node_terms_) candidates.push_back(node);
    return candidates;
  }
  std::vector<const std::vector<std::uint64_t>*> lists;
  lists.reserve(trigrams.size());
  for (const auto& t : trigrams) {
    auto it = terms_.find(t);
    if (it == terms_.end()) return candidates;
    lists.push_back(&postings_[it->second]);
  }
  std::stable_sort(lists.begin(), lists.end(),
                   [](const auto* a, const auto* b) { return a->size() < b->size(); });
  candidates = *lists.front();
  NodeSet members;
  for (std::size_t i = 1; i < lists.size(); ++i) {
    if (candidates.empty()) return candidates;
    members.assign(*lists[i]);
    std::erase_if(candidates, [&](std::uint64_t node) { return !members.contains(node); });
  }
  return candidates;
}

}  // namespace lumivale::core
