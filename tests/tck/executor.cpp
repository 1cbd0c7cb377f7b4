// Names of the error kinds and phases, for the runner's messages.
#include "tests/tck/executor.h"

namespace lumivale::tck {

const char* error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kGraph:
      return "Graph";
    case ErrorKind::kSyntax:
      return "Syntax";
    case ErrorKind::kType:
      return "Type";
    case ErrorKind::kSemantic:
      return "Semantic";
    case ErrorKind::kRuntime:
      return "Runtime";
    case ErrorKind::kMissingCapability:
      return "missing capability";
  }
  return "?";
}

const char* error_phase_name(ErrorPhase phase) {
  return phase == ErrorPhase::kCompile ? "compile time" : "runtime";
}

}  // namespace lumivale::tck
