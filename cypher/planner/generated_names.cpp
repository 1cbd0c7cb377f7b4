// The generated-name counter.
#include "cypher/planner/generated_names.h"

#include <atomic>
#include <cstdint>

#include "cypher/ast/generated_name.h"

namespace lumivale::cypher::planner {
namespace {

std::atomic<std::uint64_t> g_counter{0};

}  // namespace

std::string generate_name(std::string_view stem) {
  std::string name = ast::generated_name(stem);
  name += std::to_string(g_counter.fetch_add(1, std::memory_order_relaxed));
  return name;
}

std::string generate_recheck_name(std::string_view variable) {
  std::string stem = "recheck_";
  stem += variable;
  stem += '_';
  return generate_name(stem);
}

}  // namespace lumivale::cypher::planner
