// The one error type of the query engine. Lexer, parser, checks, planner, evaluator and
// procedures all throw CypherError; front ends convert it at their border. what() is the
// error's text form, e.g. "syntax error at position 7: unterminated string literal".
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <string>

namespace lumivale::core {
class GraphError;
}

namespace lumivale::cypher {

class CypherError : public std::exception {
 public:
  // Graph wraps a store error; Syntax carries a byte offset into the statement text.
  enum class Kind { Graph, Syntax, Type, Semantic, Runtime };

  // A lexer or parser error at `position` (UTF-8 byte offset; the text's length means its end).
  static CypherError syntax(std::string message, std::size_t position);
  static CypherError type(std::string message);
  static CypherError semantic(std::string message);
  static CypherError runtime(std::string message);
  // Carries a store error unchanged; the text form is "graph error: " and its message.
  explicit CypherError(core::GraphError error);
  // An error raised because the engine lacks a capability still to be built (a function, an
  // expression form, an operator), not because the statement is wrong. Kind and text are those
  // of an ordinary error of `kind`; missing_capability() tells the two apart, so nobody takes
  // the gap for the answer a correct statement deserves.
  static CypherError not_built(Kind kind, std::string message);

  Kind kind() const { return kind_; }
  // The message without the kind prefix (for Graph: the store error's own text).
  const std::string& message() const { return message_; }
  // Meaningful for Syntax only; 0 otherwise.
  std::size_t position() const { return position_; }
  // The carried store error for Graph, nullptr otherwise.
  const core::GraphError* graph_error() const { return graph_.get(); }
  // True for errors made by not_built.
  bool missing_capability() const { return missing_capability_; }

  // The text form: the kind's prefix followed by the message.
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  CypherError(Kind kind, std::string message, std::size_t position);

  Kind kind_;
  std::string message_;
  std::size_t position_;
  std::string text_;
  bool missing_capability_ = false;
  // Immutable once built, so copies of the error may share it across threads.
  std::shared_ptr<const core::GraphError> graph_;
};

}  // namespace lumivale::cypher
