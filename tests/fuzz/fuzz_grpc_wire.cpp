// Bytes as a gRPC request message for the wire check that runs before protobuf parses it. First
// byte: the method (its index among the service's 22, modulo), whose request message is checked;
// the rest is the payload. A refusal is the decode-failure text; what the check lets through,
// protobuf parses (nesting past the 100-level limit never reaches it), the plain check gives the
// same verdict, and protobuf's own encoding of the parsed message passes the check again.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "grpc/proto/lumivale.pb.h"  // generated from server/grpc/proto/lumivale.proto
#include "server/grpc/dispatch.h"
#include "server/grpc/wire_check.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using google::protobuf::Descriptor;
using lumivale::fuzz::require;
namespace grpc_api = lumivale::server::grpc_api;

const std::vector<const Descriptor*>& request_messages() {
  static const std::vector<const Descriptor*> messages = [] {
    // Naming one generated message links the protocol file into the pool.
    (void)lumivale::v1::ExecuteQueryRequest::descriptor();
    const auto* service = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(
        std::string(grpc_api::kServiceName));
    require(service != nullptr, "the service is not in the generated pool");
    std::vector<const Descriptor*> out;
    for (std::string_view name : grpc_api::kMethodNames) {
      const auto* method = service->FindMethodByName(std::string(name));
      require(method != nullptr, "a method missing from the service");
      out.push_back(method->input_type());
    }
    return out;
  }();
  return messages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::vector<const Descriptor*>& messages = request_messages();
  const Descriptor& message = *messages[data[0] % messages.size()];
  std::string payload(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::optional<std::string> plain = grpc_api::wire_check(message, payload);
  const std::optional<std::string> fault = grpc_api::wire_check_for_parse(message, payload);
  require(plain.has_value() == fault.has_value(), "the two checks disagree");
  if (fault) {
    require(fault->starts_with(grpc_api::kDecodeFailurePrefix) &&
                fault->size() > grpc_api::kDecodeFailurePrefix.size(),
            "a refusal without the decode-failure text: " + *fault);
    require(*plain == *fault, "the two checks name different faults");
    return 0;
  }
  std::unique_ptr<google::protobuf::Message> parsed(
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(&message)->New());
  require(parsed->ParseFromString(payload), "protobuf refuses what the check accepted");
  const std::string again = parsed->SerializeAsString();
  const std::optional<std::string> second = grpc_api::wire_check(message, again);
  require(!second.has_value(), "protobuf's own encoding refused: " + second.value_or(""));
  return 0;
}
