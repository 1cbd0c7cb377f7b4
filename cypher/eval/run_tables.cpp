#include "cypher/eval/run_tables.h"

#include "cypher/eval/query_context.h"

namespace lumivale::cypher::eval {

RunTables::Bits RunTables::label_bits(const void* graph, std::uint32_t label_id, std::uint64_t asks,
                                      std::uint64_t enough, std::shared_ptr<const Words>& out) {
  std::lock_guard lock(mutex_);
  Entry& entry = labels_[{graph, label_id}];
  if (entry.words) {
    out = entry.words;
    return Bits::Found;
  }
  entry.asked += asks;
  if (entry.building || entry.asked < enough) return Bits::Wait;
  entry.building = true;
  return Bits::Build;
}

void RunTables::publish_label_bits(const void* graph, std::uint32_t label_id,
                                   std::shared_ptr<const Words> words) {
  std::lock_guard lock(mutex_);
  Entry& entry = labels_[{graph, label_id}];
  entry.words = std::move(words);
  entry.building = false;
}

void RunTables::abandon_label_bits(const void* graph, std::uint32_t label_id) {
  std::lock_guard lock(mutex_);
  labels_[{graph, label_id}].building = false;
}

RunTables* current_run_tables() {
  QueryContext* context = current_query_context();
  return context == nullptr ? nullptr : context->run_tables.get();
}

}  // namespace lumivale::cypher::eval
