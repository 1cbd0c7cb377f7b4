// The installers of the procedure families served by the apoc.* chain, one per source file.
#pragma once

#include <cstdint>
#include <optional>

namespace lumivale::apoc {

// apoc.create.node, apoc.create.nodes, apoc.create.relationship, apoc.create.uuids.
void install_create_procedures();
// apoc.when, apoc.do.when, the apoc.cypher.* procedures, apoc.case and apoc.do.case.
void install_cypher_procedures();
// apoc.create.addLabels, setLabels, removeLabels and the apoc.create.*Propert* procedures.
void install_label_property_procedures();
// apoc.atomic.add, subtract, concat, insert, remove and update.
void install_atomic_procedures();
// apoc.schema.assert.
void install_schema_assert_procedure();
// apoc.nodes.delete.
void install_node_delete_procedure();
// apoc.merge.node, apoc.merge.relationship and their statistics and .eager forms.
void install_merge_procedures();
// apoc.periodic.commit and apoc.periodic.iterate.
void install_periodic_batch_procedures();
// apoc.path.expand, apoc.path.spanningTree and apoc.path.subgraphNodes.
void install_path_procedures();
// apoc.refactor.to, from, invert, setType, mergeRelationships and deleteAndReconnect.
void install_refactor_relationship_procedures();
// apoc.refactor.mergeNodes, cloneNodes, cloneSubgraph, cloneSubgraphFromPaths, extractNode and
// collapseNode.
void install_refactor_node_procedures();
// apoc.refactor.rename.type, rename.label, rename.nodeProperty and rename.typeProperty.
void install_refactor_rename_procedures();
// apoc.refactor.normalizeAsBoolean and categorize.
void install_refactor_property_procedures();
// apoc.neighbors.athop, tohop, byhop and their .count forms.
void install_neighbour_procedures();
// apoc.coll.elements, pairWithOffset, partition, zipToRows, split and apoc.text.phoneticDelta.
void install_collection_procedures();
// apoc.meta.stats, apoc.util.validate, apoc.help, the apoc.lock.* procedures, apoc.util.sleep,
// apoc.nodes.get and apoc.nodes.rels.
void install_small_procedures();
// apoc.search.node, nodeAll, nodeReduced, nodeAllReduced and multiSearchReduced.
void install_search_procedures();
// apoc.stats.degrees and apoc.math.regr.
void install_statistics_procedures();
// apoc.load.json and apoc.load.jsonArray.
void install_json_load_procedures();
// apoc.path.expandConfig and apoc.path.subgraphAll.
void install_configured_path_procedures();
// apoc.algo.dijkstra, aStar and aStarConfig.
void install_weighted_path_procedures();
// apoc.algo.allSimplePaths and apoc.algo.cover.
void install_simple_path_procedures();
// apoc.meta.data, data.of, nodeTypeProperties, relTypeProperties and apoc.meta.schema.
void install_meta_row_procedures();
// apoc.meta.graph, graph.of, subGraph and graphSample.
void install_meta_graph_procedures();
// apoc.schema.nodes, apoc.schema.relationships and apoc.schema.properties.distinct(Count).
void install_schema_listing_procedures();
// apoc.create.vNode, vNodes, vRelationship, virtualPath and clonePath(s)ToVirtual.
void install_virtual_value_procedures();
// apoc.nodes.group.
void install_node_group_procedure();
// apoc.periodic.truncate.
void install_truncate_procedure();
// apoc.generate.ba, ws, er, complete and simple.
void install_generator_procedures();
// apoc.static.get, set and list.
void install_static_value_procedures();
// apoc.example.movies and apoc.warmup.run.
void install_example_procedures();
// apoc.load.jsonParams.
void install_json_params_procedure();
// apoc.graph.from, fromDB, fromData, fromPath, fromPaths and fromCypher.
void install_virtual_graph_procedures();
// apoc.convert.toTree and apoc.paths.toJsonTree.
void install_path_tree_procedures();
// apoc.graph.fromDocument and apoc.graph.validateDocument.
void install_document_graph_procedures();
// apoc.nodes.link, apoc.nodes.cycles and apoc.nodes.collapse.
void install_node_list_procedures();
// apoc.convert.setJsonProperty.
void install_json_property_procedure();
// apoc.log.stream.
void install_log_stream_procedure();
// apoc.spatial.geocode, geocodeOnce and reverseGeocode.
void install_geocoding_procedures();
// apoc.spatial.sortByDistance.
void install_sort_by_distance_procedure();
// Makes every later generator run start from `seed`, or from the system's random source again
// when none: for tests that need two runs to build the same graph.
void fix_generator_seed_for_tests(std::optional<std::uint64_t> seed);

}  // namespace lumivale::apoc
