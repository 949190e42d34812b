// The reference buffers the PPMd coder is checked against, and small helpers around them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace hv::ppmd::testing {

using Bytes = std::vector<std::byte>;

Bytes ReadDataFile(const std::string& name);
Bytes ToBytes(std::initializer_list<int> values);
std::string Sha256Hex(const Bytes& data);

// The input of a reference vector: "zero1", "one", "abc", "prose", "mixed", "b819200",
// "b819201" or "rand7". Large inputs are decoded from a kept coded file or generated.
const Bytes& ReferenceInput(const std::string& name);

// Splits a compressed buffer into its block records (each with its length field).
std::vector<Bytes> SplitRecords(const Bytes& compressed);

}  // namespace hv::ppmd::testing
