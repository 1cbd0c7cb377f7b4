// The serialised form of a model's four parameters (the "weights" bytes of a model entry).
//
// Unsigned numbers are varints: up to 250 one byte, else 251 + 2, 252 + 4 or 253 + 8 bytes
// little-endian (the shortest form on writing); a text is its length and its bytes. The record
// holds the texts "f32", "i32", "lumivale-recorder", "1", "full", then per layer the weight
// (id, data as a byte length and little-endian floats row-major, shape as a count and its
// dimensions, element tag 1 for 32-bit floats) and the bias behind a presence byte.
//
// Records can come from uploaded files: decoding checks every length against the bytes that
// remain before allocating, and refuses anything it did not write.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ml/models/two_layer.h"

namespace lumivale::ml {

std::string encode_model_record(const TwoLayerParams<float>& params);

// The parameters of a record; throws MlError (kind Other) "recorder load: " + what was wrong.
TwoLayerParams<float> decode_model_record(std::string_view bytes);

// decode_model_record, then the shapes checked against a model of `type` with these sizes.
TwoLayerParams<float> load_model_record(std::string_view bytes, ModelType type, std::size_t in,
                                        std::size_t hidden, std::size_t classes);

}  // namespace lumivale::ml
