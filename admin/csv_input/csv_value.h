// Typing of one CSV field by its content, as the bulk import stores it.
#pragma once

#include <string_view>

#include "core/graph/property_value.h"

namespace lumivale::admin {

// The empty text is Null; true/TRUE/True and false/FALSE/False are Bools; an optional sign and
// ASCII digits that fit 64 bits are an Int (leading zeros allowed); decimal floating-point text
// (digits with an optional point and fraction, an optional exponent, or inf, infinity, nan in any
// case, each after an optional sign) is a Float, overflowing to infinity and underflowing to
// zero; anything else is the String of the text unchanged.
core::PropertyValue parse_csv_value(std::string_view text);

}  // namespace lumivale::admin
