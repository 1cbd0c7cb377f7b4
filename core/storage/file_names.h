// The rule for names that become one plain file in one directory (the data directory's database
// and model files): the HTTP file routes and the model store check names with it alike.
#pragma once

#include <string_view>

namespace lumivale::core {

// True when `name` has at least one character other than "." and none of NUL * / : < > ? \ |,
// so that it names a file inside the directory, never a path out of it.
bool is_valid_model_file_name(std::string_view name);

}  // namespace lumivale::core
