// One full-text index: an inverted index with positions over the texts of chosen properties of
// nodes with chosen labels, answering parsed queries with BM25 scores (k1 = 1.2, b = 0.75).
// Texts of one node are analysed one after the other, 100 positions apart, so a phrase never
// spans two texts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/graph/fulltext/analyzer.h"
#include "core/graph/fulltext/fulltext_query.h"

namespace lumivale::core {

class PropertyValue;

// Appends the texts a property value gives a full-text index: a String's text, or the String
// elements of a List in order; nothing for other kinds.
void append_value_texts(const PropertyValue& value, std::vector<std::string>& out);

// One node's entry in a term's posting list. Its positions live with the node, so entering a
// node costs one allocation for all its positions rather than one per term.
struct Posting {
  std::uint64_t node_id = 0;
  std::uint32_t frequency = 0;  // number of positions
  std::uint32_t first = 0;      // where they start in the node's position list
};

// node id → score
using ScoreMap = std::unordered_map<std::uint64_t, double>;

class FullTextIndex {
 public:
  FullTextIndex(std::string name, std::vector<std::uint32_t> labels,
                std::vector<std::uint32_t> properties, Analyzer analyzer);

  // Enters the node with its texts, replacing whatever it had; a node whose texts give no
  // token is left out.
  void add_node(std::uint64_t node, const std::vector<std::string>& texts);
  // Takes the node out; unknown nodes are left alone.
  void remove_node(std::uint64_t node);

  // Up to `limit` (node id, score) pairs, best first, equal scores by ascending node id.
  std::vector<std::pair<std::uint64_t, double>> search(std::string_view query,
                                                       std::size_t limit) const;
  // The nodes a clause matches, with their clause scores.
  ScoreMap evaluate_clause(const QueryClause& clause) const;

  const std::string& name() const { return name_; }
  const std::vector<std::uint32_t>& labels() const { return labels_; }
  const std::vector<std::uint32_t>& properties() const { return properties_; }
  Analyzer analyzer() const { return analyzer_; }
  bool contains(std::uint64_t node) const { return nodes_.contains(node); }
  // Number of indexed nodes (N).
  std::size_t size() const { return nodes_.size(); }
  std::uint64_t total_tokens() const { return total_tokens_; }
  // The node's posting for a term, or null.
  const Posting* posting(std::string_view term, std::uint64_t node) const;
  // The positions of a term in the node's texts, ascending; empty when it is not posted there.
  std::vector<std::uint32_t> positions(std::string_view term, std::uint64_t node) const;

 private:
  enum class Combine { Add, Max };
  void score_term(std::uint32_t term_id, ScoreMap& scores, Combine rule) const;
  ScoreMap evaluate_phrase(const std::vector<AnalyzedToken>& tokens) const;

  std::string name_;
  std::vector<std::uint32_t> labels_;
  std::vector<std::uint32_t> properties_;
  Analyzer analyzer_;
  std::unordered_map<std::string, std::uint32_t> dictionary_;  // term → term id
  std::vector<std::vector<Posting>> posting_lists_;            // term id → postings
  struct IndexedNode {
    std::vector<std::uint32_t> term_ids;   // the lists the node is posted in
    std::vector<std::uint32_t> positions;  // per posted term in term_ids order, each ascending
    std::uint32_t length = 0;              // tokens indexed for the node
  };
  std::span<const std::uint32_t> positions_of(const IndexedNode& entry, const Posting& p) const {
    return std::span<const std::uint32_t>(entry.positions).subspan(p.first, p.frequency);
  }
  std::unordered_map<std::uint64_t, IndexedNode> nodes_;
  std::uint64_t total_tokens_ = 0;
};

}  // namespace lumivale::core
