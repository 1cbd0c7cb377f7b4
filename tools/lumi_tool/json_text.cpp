// JSON string literals for the --json output of every subcommand.
#include <ostream>

#include "tools/lumi_tool/command.h"

namespace lumivale::tools {

void write_json_string(std::ostream& out, std::string_view text) {
  out << '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out << '\\' << c;
    } else if (c < 0x20) {
      static const char* kHex = "0123456789abcdef";
      out << "\\u00" << kHex[c >> 4] << kHex[c & 15];
    } else {
      out << c;
    }
  }
  out << '"';
}

}  // namespace lumivale::tools
