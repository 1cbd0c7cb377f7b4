// The CREATE INDEX statements of the Cypher script import: those named on the command line
// ("LABEL:PROP" values) and the automatic ones for the (label, key) pairs of the nodes created so
// far. Names that are not plain identifiers are quoted, so that any label or key gives a statement
// that indexes exactly that label and key.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumivale::core {
class GraphStore;
}

namespace lumivale::admin {

// `name` unchanged when it is a plain identifier (an ASCII letter or "_", then ASCII letters,
// digits and "_"), else in backticks with every inner backtick doubled.
std::string quote_name(std::string_view name);

// "CREATE INDEX <index> FOR (n:<label>) ON (n.<key>)", each name quoted as quote_name does.
std::string index_statement(std::string_view index_name, std::string_view label,
                            std::string_view key);

// One statement per value holding a colon, in order: label before the first colon, key after
// it, index name "idx_" + lower(label) + "_" + lower(key) (full Unicode lower case). A value
// without a colon gives nothing.
std::vector<std::string> build_index_statements(const std::vector<std::string>& values);

// The distinct (label, property key) pairs of the store's nodes, ordered by label bytes, then key
// bytes. Relationship properties are not looked at.
std::vector<std::pair<std::string, std::string>> node_label_key_pairs(const core::GraphStore& store);

// The automatic index of one pair: named "auto_" + lower(label) + "_" + lower(key).
std::string automatic_index_statement(std::string_view label, std::string_view key);

}  // namespace lumivale::admin
