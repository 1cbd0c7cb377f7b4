#include "core/storage/file_names.h"

namespace lumivale::core {

bool is_valid_model_file_name(std::string_view name) {
  bool other_than_points = false;
  for (const char c : name) {
    switch (c) {
      case '\0':
      case '*':
      case '/':
      case ':':
      case '<':
      case '>':
      case '?':
      case '\\':
      case '|':
        return false;
      case '.':
        break;
      default:
        other_than_points = true;
    }
  }
  return other_than_points;
}

}  // namespace lumivale::core
