// User texts that begin like one of the store's value markers: every temporal marker with a
// body that parses and one that does not, the bare marker start, the escape marker itself, texts
// that look already escaped, and a marker no reader knows. Each must read back as the text it is.
#pragma once

#include <string>
#include <vector>

namespace lumivale::testing {

inline const std::vector<std::string>& marker_like_texts() {
  static const std::vector<std::string> texts = {
      "__cypher_date:2020-01-01",
      "__cypher_localtime:12:00",
      "__cypher_time:12:00Z",
      "__cypher_localdatetime:2020-01-01T12:00",
      "__cypher_datetime:2020-01-01T12:00Z",
      "__cypher_duration:P1D",
      "__cypher_date:not a date",
      "__cypher_",
      "__cypher_date:",
      "__cypher_string:",
      "__cypher_string:x",
      "__cypher_string:__cypher_date:2020-01-01",
      "__cypher_unknown:1",
  };
  return texts;
}

}  // namespace lumivale::testing
