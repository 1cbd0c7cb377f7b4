#include "core/graph/fulltext/fulltext_index.h"

#include <algorithm>
#include <cmath>

#include "core/graph/property_value.h"
#include "core/graph/stored_text.h"
#include "core/graph/utf8.h"

namespace lumivale::core {
namespace {

std::vector<char32_t> scalars(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) out.push_back(next_scalar(s, pos));
  return out;
}

// Levenshtein distance ≤ limit, computed row by row and abandoned once a whole row exceeds it.
bool within_edits(const std::vector<char32_t>& t, const std::vector<char32_t>& u,
                  std::uint32_t limit) {
  const std::size_t n = u.size();
  std::vector<std::size_t> prev(n + 1), row(n + 1);
  for (std::size_t j = 0; j <= n; ++j) prev[j] = j;
  for (std::size_t i = 1; i <= t.size(); ++i) {
    row[0] = i;
    std::size_t row_min = row[0];
    for (std::size_t j = 1; j <= n; ++j) {
      std::size_t substitute = prev[j - 1] + (t[i - 1] == u[j - 1] ? 0 : 1);
      row[j] = std::min({prev[j] + 1, row[j - 1] + 1, substitute});
      row_min = std::min(row_min, row[j]);
    }
    if (row_min > limit) return false;
    std::swap(prev, row);
  }
  return prev[n] <= limit;
}

const Posting* find_posting(const std::vector<Posting>& list, std::uint64_t node) {
  for (const auto& p : list) {
    if (p.node_id == node) return &p;
  }
  return nullptr;
}

}  // namespace

void append_value_texts(const PropertyValue& value, std::vector<std::string>& out) {
  // Temporal values stored as marked texts are not texts to search.
  auto add = [&](const std::string& stored) {
    const StoredText text = read_stored_text(stored);
    if (text.kind == StoredTextKind::Text) out.emplace_back(text.text);
  };
  if (value.kind() == PropertyKind::String) {
    add(value.as_string());
  } else if (value.kind() == PropertyKind::List) {
    for (const auto& element : value.as_list()) {
      if (element.kind() == PropertyKind::String) add(element.as_string());
    }
  }
}

FullTextIndex::FullTextIndex(std::string name, std::vector<std::uint32_t> labels,
                             std::vector<std::uint32_t> properties, Analyzer analyzer)
    : name_(std::move(name)),
      labels_(std::move(labels)),
      properties_(std::move(properties)),
      analyzer_(analyzer) {}

void FullTextIndex::add_node(std::uint64_t node, const std::vector<std::string>& texts) {
  if (nodes_.contains(node)) remove_node(node);
  std::uint32_t offset = 0;
  IndexedNode entry;                        // term_ids: distinct terms in first-seen order
  std::vector<std::uint32_t> counts;        // per distinct term
  std::vector<std::uint32_t> token_term;    // per token: its index in term_ids
  std::vector<std::uint32_t> token_offset;  // per token: its position across the texts
  for (const auto& text : texts) {
    auto tokens = analyze(analyzer_, text);
    std::uint32_t highest = 0;
    for (auto& token : tokens) {
      auto [it, added] = dictionary_.try_emplace(std::move(token.term), 0);
      if (added) {
        it->second = static_cast<std::uint32_t>(posting_lists_.size());
        posting_lists_.emplace_back();
      }
      // A node holds few distinct terms: a linear scan beats a per-node hash map.
      auto at = std::find(entry.term_ids.begin(), entry.term_ids.end(), it->second);
      auto k = static_cast<std::uint32_t>(at - entry.term_ids.begin());
      if (at == entry.term_ids.end()) {
        entry.term_ids.push_back(it->second);
        counts.push_back(0);
      }
      ++counts[k];
      token_term.push_back(k);
      token_offset.push_back(offset + token.position);
      highest = std::max(highest, token.position);
    }
    if (!tokens.empty()) offset += highest + 101;
  }
  const auto count = static_cast<std::uint32_t>(token_term.size());
  if (count == 0) return;
  // Lay the positions out term by term; tokens come in ascending position, so each term's
  // positions stay ascending.
  std::vector<std::uint32_t> next(counts.size());
  for (std::uint32_t k = 0, start = 0; k < counts.size(); start += counts[k], ++k) next[k] = start;
  entry.positions.resize(count);
  for (std::uint32_t t = 0; t < count; ++t)
    entry.positions[next[token_term[t]]++] = token_offset[t];
  for (std::uint32_t k = 0, start = 0; k < counts.size(); start += counts[k], ++k) {
    posting_lists_[entry.term_ids[k]].push_back({node, counts[k], start});
  }
  entry.length = count;
  nodes_.emplace(node, std::move(entry));
  total_tokens_ += count;
}

void FullTextIndex::remove_node(std::uint64_t node) {
  auto it = nodes_.find(node);
  if (it == nodes_.end()) return;
  for (std::uint32_t id : it->second.term_ids) {
    auto& list = posting_lists_[id];
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].node_id != node) continue;
      list[i] = list.back();
      list.pop_back();
      break;
    }
  }
  total_tokens_ -= it->second.length;
  nodes_.erase(it);
}

std::vector<std::uint32_t> FullTextIndex::positions(std::string_view term,
                                                    std::uint64_t node) const {
  const Posting* p = posting(term, node);
  if (!p) return {};
  auto span = positions_of(nodes_.at(node), *p);
  return {span.begin(), span.end()};
}

const Posting* FullTextIndex::posting(std::string_view term, std::uint64_t node) const {
  auto it = dictionary_.find(std::string(term));
  if (it == dictionary_.end()) return nullptr;
  return find_posting(posting_lists_[it->second], node);
}

void FullTextIndex::score_term(std::uint32_t term_id, ScoreMap& scores, Combine rule) const {
  const auto& list = posting_lists_[term_id];
  if (list.empty()) return;
  const double big_n = static_cast<double>(nodes_.size());
  const double n = static_cast<double>(list.size());
  const double avgdl = static_cast<double>(total_tokens_) / big_n;
  const double idf = std::log((big_n - n + 0.5) / (n + 0.5) + 1.0);
  for (const auto& p : list) {
    const double tf = p.frequency;
    const double dl = nodes_.at(p.node_id).length;
    const double score = tf * 2.2 * idf / ((dl * 0.75 / avgdl + 0.25) * 1.2 + tf);
    double& value = scores.try_emplace(p.node_id, 0.0).first->second;
    value = rule == Combine::Add ? value + score : std::max(value, score);
  }
}

ScoreMap FullTextIndex::evaluate_phrase(const std::vector<AnalyzedToken>& tokens) const {
  std::vector<const std::vector<Posting>*> lists;
  std::vector<std::uint32_t> ids;
  for (const auto& token : tokens) {
    auto it = dictionary_.find(token.term);
    if (it == dictionary_.end()) return {};
    ids.push_back(it->second);
    lists.push_back(&posting_lists_[it->second]);
  }
  std::size_t driver = 0;
  for (std::size_t i = 1; i < lists.size(); ++i) {
    if (lists[i]->size() < lists[driver]->size()) driver = i;
  }
  std::vector<std::uint64_t> matches;
  std::vector<const Posting*> found(tokens.size());
  for (const auto& candidate : *lists[driver]) {
    const std::uint64_t node = candidate.node_id;
    bool all = true;
    for (std::size_t i = 0; i < lists.size() && all; ++i) {
      found[i] = find_posting(*lists[i], node);
      all = found[i] != nullptr;
    }
    if (!all) continue;
    const IndexedNode& entry = nodes_.at(node);
    const std::int64_t q0 = tokens[0].position;
    bool hit = false;
    for (std::uint32_t a : positions_of(entry, *found[0])) {
      bool aligned = true;
      for (std::size_t i = 1; i < tokens.size() && aligned; ++i) {
        std::int64_t want = static_cast<std::int64_t>(a) + tokens[i].position - q0;
        auto ps = positions_of(entry, *found[i]);
        aligned =
            want >= 0 && std::binary_search(ps.begin(), ps.end(), static_cast<std::uint32_t>(want));
      }
      if (aligned) {
        hit = true;
        break;
      }
    }
    if (hit) matches.push_back(node);
  }
  if (matches.empty()) return {};
  ScoreMap summed;
  for (std::uint32_t id : ids) score_term(id, summed, Combine::Add);
  ScoreMap out;
  for (std::uint64_t node : matches) out[node] = summed[node];
  return out;
}

ScoreMap FullTextIndex::evaluate_clause(const QueryClause& clause) const {
  ScoreMap scores;
  switch (clause.kind) {
    case QueryClause::Kind::Term:
      if (auto it = dictionary_.find(clause.text); it != dictionary_.end()) {
        score_term(it->second, scores, Combine::Add);
      }
      break;
    case QueryClause::Kind::Prefix:
      for (const auto& [term, id] : dictionary_) {
        if (term.size() >= clause.text.size() &&
            term.compare(0, clause.text.size(), clause.text) == 0) {
          score_term(id, scores, Combine::Max);
        }
      }
      break;
    case QueryClause::Kind::Fuzzy: {
      const auto t = scalars(clause.text);
      for (const auto& [term, id] : dictionary_) {
        const auto u = scalars(term);
        std::size_t gap = t.size() > u.size() ? t.size() - u.size() : u.size() - t.size();
        if (gap > clause.edit_limit) continue;
        if (within_edits(t, u, clause.edit_limit)) score_term(id, scores, Combine::Max);
      }
      break;
    }
    case QueryClause::Kind::Phrase:
      return evaluate_phrase(clause.tokens);
  }
  return scores;
}

std::vector<std::pair<std::uint64_t, double>> FullTextIndex::search(std::string_view query,
                                                                    std::size_t limit) const {
  std::vector<std::pair<std::uint64_t, double>> ranked;
  if (limit == 0 || nodes_.empty()) return ranked;
  ParsedQuery parsed = parse_fulltext_query(query, analyzer_);
  if (parsed.should.empty() && parsed.must.empty()) return ranked;

  std::vector<ScoreMap> should, must;
  for (const auto& c : parsed.should) should.push_back(evaluate_clause(c));
  for (const auto& c : parsed.must) must.push_back(evaluate_clause(c));

  std::unordered_map<std::uint64_t, double> totals;  // the candidates
  if (!must.empty()) {
    std::vector<const ScoreMap*> by_size;
    for (const auto& m : must) by_size.push_back(&m);
    std::stable_sort(by_size.begin(), by_size.end(),
                     [](const ScoreMap* a, const ScoreMap* b) { return a->size() < b->size(); });
    if (by_size.front()->empty()) return ranked;
    for (const auto& entry : *by_size.front()) {
      const std::uint64_t node = entry.first;
      bool everywhere = std::all_of(by_size.begin() + 1, by_size.end(),
                                    [&](const ScoreMap* m) { return m->contains(node); });
      if (everywhere) totals.emplace(node, 0.0);
    }
  } else {
    for (const auto& m : should) {
      for (const auto& [node, score] : m) totals.emplace(node, 0.0);
    }
  }
  for (const auto& c : parsed.must_not) {
    if (totals.empty()) break;
    for (const auto& [node, score] : evaluate_clause(c)) totals.erase(node);
  }
  if (totals.empty()) return ranked;

  for (const auto* maps : {&should, &must}) {
    for (const auto& m : *maps) {
      for (const auto& [node, score] : m) {
        if (auto it = totals.find(node); it != totals.end()) it->second += score;
      }
    }
  }
  ranked.assign(totals.begin(), totals.end());
  // Highest total first; NaN totals after every number; ties by ascending node id.
  auto order = [](const std::pair<std::uint64_t, double>& a,
                  const std::pair<std::uint64_t, double>& b) {
    bool a_nan = std::isnan(a.second), b_nan = std::isnan(b.second);
    if (a_nan != b_nan) return b_nan;
    if (!a_nan && a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  };
  if (ranked.size() > limit) {
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(limit),
                      ranked.end(), order);
    ranked.resize(limit);
  } else {
    std::sort(ranked.begin(), ranked.end(), order);
  }
  return ranked;
}

}  // namespace lumivale::core
