#include "apoc/procedures/install_apoc_procedures.h"

#include "apoc/chain/dispatch.h"
#include "apoc/procedures/procedures.h"

namespace lumivale::apoc {

void install_apoc_procedures() {
  install_create_procedures();
  install_cypher_procedures();
  install_periodic_batch_procedures();
  install_merge_procedures();
  install_label_property_procedures();
  install_atomic_procedures();
  install_schema_assert_procedure();
  install_node_delete_procedure();
  install_path_procedures();
  install_refactor_relationship_procedures();
  install_refactor_node_procedures();
  install_refactor_rename_procedures();
  install_refactor_property_procedures();
  install_neighbour_procedures();
  install_collection_procedures();
  install_small_procedures();
  install_search_procedures();
  install_statistics_procedures();
  install_json_load_procedures();
  install_configured_path_procedures();
  install_weighted_path_procedures();
  install_simple_path_procedures();
  install_meta_row_procedures();
  install_meta_graph_procedures();
  install_schema_listing_procedures();
  install_virtual_value_procedures();
  install_node_group_procedure();
  install_truncate_procedure();
  install_generator_procedures();
  install_static_value_procedures();
  install_example_procedures();
  install_json_params_procedure();
  install_virtual_graph_procedures();
  install_path_tree_procedures();
  install_document_graph_procedures();
  install_node_list_procedures();
  install_json_property_procedure();
  install_log_stream_procedure();
  install_geocoding_procedures();
  install_sort_by_distance_procedure();
  install_apoc_chain();
}

}  // namespace lumivale::apoc
