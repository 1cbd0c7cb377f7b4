// The error of one algorithm run. Runners throw it; the algorithm family of the CALL operator
// turns it into a runtime error naming the full procedure name, so nothing of a failed run
// reaches the caller's rows.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace lumivale::algorithms {

class AlgorithmError : public std::exception {
 public:
  enum class Kind : std::uint8_t {
    UnstableSnapshot,
    InvalidConfig,
    Cancelled,
    UnknownProperty,
    UnknownLabel,
    UnknownEdgeType,
    Graph,
    Other,
  };

  AlgorithmError(Kind kind, std::string payload)
      : kind_(kind), payload_(std::move(payload)), text_(render(kind_, payload_)) {}

  static AlgorithmError unstable_snapshot() { return {Kind::UnstableSnapshot, {}}; }
  static AlgorithmError invalid_config(std::string text) {
    return {Kind::InvalidConfig, std::move(text)};
  }
  static AlgorithmError cancelled(std::string_view reason) {
    return {Kind::Cancelled, std::string(reason)};
  }
  static AlgorithmError unknown_property(std::string name) {
    return {Kind::UnknownProperty, std::move(name)};
  }
  static AlgorithmError unknown_label(std::string name) {
    return {Kind::UnknownLabel, std::move(name)};
  }
  static AlgorithmError unknown_edge_type(std::string name) {
    return {Kind::UnknownEdgeType, std::move(name)};
  }
  static AlgorithmError graph(std::string text) { return {Kind::Graph, std::move(text)}; }
  static AlgorithmError other(std::string text) { return {Kind::Other, std::move(text)}; }

  Kind kind() const { return kind_; }
  const std::string& payload() const { return payload_; }
  // The display text the caller sees after "algorithm `<name>` failed: ".
  const std::string& text() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  static std::string render(Kind kind, const std::string& payload) {
    switch (kind) {
      case Kind::UnstableSnapshot:
        return "algorithm requires a stable snapshot; uncommitted writes are present";
      case Kind::InvalidConfig:
        return "invalid algorithm config: " + payload;
      case Kind::Cancelled:
        return "algorithm cancelled: " + payload;
      case Kind::UnknownProperty:
        return "unknown property `" + payload + "`";
      case Kind::UnknownLabel:
        return "unknown label `" + payload + "`";
      case Kind::UnknownEdgeType:
        return "unknown edge type `" + payload + "`";
      case Kind::Graph:
        return "graph error: " + payload;
      case Kind::Other:
        break;
    }
    return payload;
  }

  Kind kind_;
  std::string payload_;
  std::string text_;
};

}  // namespace lumivale::algorithms
