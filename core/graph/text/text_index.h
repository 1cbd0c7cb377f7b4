// Trigram index over one string property of one label: answers candidate nodes for exact,
// prefix, suffix and substring searches. Values are padded with two U+0002 before and one
// U+0003 after, and cut into runs of three Unicode scalar values. Candidates can include false
// hits (the caller re-checks), never miss a true one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lumivale::core {

enum class TextMatchMode : std::uint8_t {
  Exact = 0,
  Prefix = 1,
  Suffix = 2,
  Contains = 3,
};

// U+0002 U+0002 text U+0003.
std::string pad_for_trigrams(std::string_view text);
// Sorted, duplicate-free trigrams of `text` (none when it has fewer than three scalar values).
std::vector<std::string> text_trigrams(std::string_view text);

class TextIndex {
 public:
  TextIndex(std::string name, std::uint32_t label, std::uint32_t property);

  // Posts the node under the trigrams of `text`, replacing what it had.
  void insert(std::uint64_t node, std::string_view text);
  // Takes the node out of every posting list; unknown nodes are left alone.
  void remove(std::uint64_t node);

  // Candidate nodes for the pattern of `mode` built from `query`. A pattern shorter than a
  // trigram answers every indexed node; an unknown trigram answers nothing.
  std::vector<std::uint64_t> search(TextMatchMode mode, std::string_view query) const;

  const std::string& name() const { return name_; }
  std::uint32_t label() const { return label_; }
  std::uint32_t property() const { return property_; }
  bool contains(std::uint64_t node) const { return node_terms_.contains(node); }
  std::size_t size() const { return node_terms_.size(); }
  std::size_t term_count() const { return postings_.size(); }
  // Posting list of a trigram; empty when the trigram is unknown.
  const std::vector<std::uint64_t>& postings_of(std::string_view trigram) const;

 private:
  std::string name_;
  std::uint32_t label_;
  std::uint32_t property_;
  std::unordered_map<std::string, std::uint32_t> terms_;  // trigram → term id
  std::vector<std::vector<std::uint64_t>> postings_;      // term id → nodes
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> node_terms_;
};

}  // namespace lumivale::core
