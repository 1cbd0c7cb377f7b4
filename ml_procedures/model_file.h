// The model file: the byte form of one trained model, as stored in "<name>.lmvmodel" beside the
// database files and as exported. Fields follow each other with no header and no checksum:
// kind, five counts, metrics, fingerprint, metadata, weights, then the owner section (absent from
// files written before owners were kept, and from models without an owner). Files come from disk
// and uploads, so every declared length is checked against the bytes that remain before anything is
// kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ml/model/model_entry.h"

namespace lumivale::ml_procedures {

using ModelEntry = ml::ModelEntry;

// The prefix of every failure to read or decode a model file that reaches a user.
inline constexpr std::string_view kNotAModelFile = "not a valid .lmvmodel file: ";
inline constexpr std::string_view kModelFileExtension = ".lmvmodel";

// A read or decoding failure; what() is the cause alone (callers add kNotAModelFile).
class ModelFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An unsigned integer in its shortest form: up to 250 one byte; 251 + 2 bytes, 252 + 4 bytes or
// 253 + 8 bytes little-endian above that.
void write_varint(std::string& out, std::uint64_t value);
// The byte length as an integer, then the bytes.
void write_text(std::string& out, std::string_view text);

// The model-file bytes of `entry`. Maps are written in key order, so equal models give equal
// files.
std::string encode_model_record(const ModelEntry& entry);

// Decodes model-file bytes; a repeated map key keeps its last value. After the weights, bytes that
// are not a whole owner section are ignored and leave the model without an owner. Throws
// ModelFileError naming the field where the bytes went wrong.
ModelEntry decode_model_record(std::string_view bytes);

// Reads the whole file in one piece and decodes it. Throws ModelFileError with the file
// system's message or the decoder's.
ModelEntry read_model_file(const std::filesystem::path& path);

// Whether a model name can be a file name: not empty, not only dots, and none of NUL * / : < >
// ? \ |. Other characters, spaces and non-ASCII letters included, are fine.
bool is_valid_model_file_name(std::string_view name);

}  // namespace lumivale::ml_procedures
