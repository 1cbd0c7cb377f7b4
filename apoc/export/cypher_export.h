// The Cypher script exports: a data script that recreates the exported nodes and relationships on
// an empty database (through an auxiliary label and id that its last statement removes), and a
// schema script that recreates the node property indexes and the constraints.
#pragma once

#include <string>
#include <string_view>

#include "apoc/export/export_entities.h"

namespace lumivale::apoc {

// One CREATE per node, one MATCH … CREATE per relationship, then the clean-up statement, each on
// a line of its own. nodes and relationships: the statements; properties: the property pairs
// written (the auxiliary id not counted); rows: nodes plus relationships.
ExportOutput write_cypher_export(const core::GraphAccess& graph, const ExportEntities& entities);

// CREATE INDEX per node property index (the indexes that back constraints left out, as their
// constraints recreate them), then CREATE CONSTRAINT per constraint that has a Cypher form.
std::string write_cypher_schema(const core::GraphAccess& graph);

// The literal that reads back as the stored value: numbers and booleans as themselves,
// non-finite floats through toFloat, Strings quoted with backslashes and quotes escaped, lists
// element by element, every other kind its display text quoted like a String.
std::string cypher_literal(const core::PropertyValue& value);
void append_cypher_literal(std::string& out, const core::PropertyValue& value);

// A name between backticks, inner backticks doubled.
void append_quoted_name(std::string& out, std::string_view name);

}  // namespace lumivale::apoc
