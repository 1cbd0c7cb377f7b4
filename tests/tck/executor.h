// What the runner needs from a database: run one statement in the scenario's database and show
// the stored graph. The engine adapter implements it over the session API; the runner itself
// knows nothing of engine types.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/tck/result_table.h"
#include "tests/tck/side_effects.h"
#include "tests/tck/tck_values.h"

namespace lumivale::tck {

// The engine's error kinds, as far as scenarios tell them apart. kMissingCapability is an error
// the engine raised because something is not built yet: no scenario's error class accepts it.
enum class ErrorKind { kGraph, kSyntax, kType, kSemantic, kRuntime, kMissingCapability };
// When an error was raised: while compiling the statement or while running it.
enum class ErrorPhase { kCompile, kRuntime };

const char* error_kind_name(ErrorKind kind);
const char* error_phase_name(ErrorPhase phase);

// A statement failed with an engine error; `what()` is the engine's message.
class QueryFailure : public std::runtime_error {
 public:
  QueryFailure(ErrorKind kind, ErrorPhase phase, const std::string& message)
      : std::runtime_error(message), kind_(kind), phase_(phase) {}
  ErrorKind kind() const { return kind_; }
  ErrorPhase phase() const { return phase_; }

 private:
  ErrorKind kind_;
  ErrorPhase phase_;
};

// A procedure a scenario declares ("there exists a procedure …"): its signature and the rows it
// answers, each row holding the parameters' values and then the outputs' values.
struct ProcedureDeclaration {
  std::string name;
  std::string text;  // the declaration as written, without the step's trailing colon
  std::vector<std::pair<std::string, std::string>> parameters;  // name, declared type ("INTEGER?")
  std::vector<std::pair<std::string, std::string>> outputs;
  std::vector<std::vector<TckValue>> rows;
};

class Executor {
 public:
  Executor() = default;
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;
  virtual ~Executor() = default;

  // Drops the scenario database and starts an empty in-memory one; called before each scenario.
  virtual void reset() = 0;
  // Compiles and runs one statement with `parameters` in its own write transaction on the
  // scenario database, committed on success and rolled back on failure, so its changes persist
  // for the scenario's later statements. The statement fails with a time-out once `timeout` has
  // passed. Returns the columns and all rows; throws QueryFailure for an engine error.
  virtual TckTable execute(const std::string& query, const TckMap& parameters,
                           std::chrono::milliseconds timeout) = 0;
  // The committed graph of the scenario database.
  virtual StoreSnapshot snapshot() = 0;
  // Makes the procedure callable by the scenario's later statements (until the next reset).
  virtual void define_procedure(const ProcedureDeclaration& procedure) {
    throw std::runtime_error("this executor cannot define procedure " + procedure.name);
  }
};

}  // namespace lumivale::tck
