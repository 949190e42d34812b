/*
 * Decodes the definition file into a TableDef and supplies helpers for type codes. ReadTableDef
 * reads fixed-size blocks in order: the header, one block per field, then one per index. It checks
 * the counts, the record size and where each field lies, and throws EMTBError on any
 * inconsistency. It then computes each index's key prefix plan with PlanKeyPrefix, which needs all
 * fields and every index's key fields already loaded.
 */
#include "minitable/table_def.h"

#include <array>

#include "minitable/errors.h"

namespace hv::minitable {
namespace {

// Block k lies at k*kDefBlockSize. A short read counts as a failure, so a truncated file throws.
void ReadBlock(File& file, size_t index, std::array<std::byte, kDefBlockSize>* block) {
  std::error_code ec;
  const size_t got = file.ReadAt(uint64_t{kDefBlockSize} * index, *block, ec);
  if (ec || got != kDefBlockSize) throw EMTBError("Definition file block cannot be read");
}

}  // namespace

int UsualFieldSize(char type) {
  switch (type) {
    case 'X': case 'S': return 255;
    case 'B': return 2;
    case 'C': case 'D': case 'F': return 8;
    case 'I': case 'A': case 'L': case 'G': case 'M': case 'E': return 4;
    case 'R': return 6;
    default: return 0;
  }
}

const char* FieldTypeName(char type) {
  switch (type) {
    case 'B': return "Boolean";
    case 'C': return "Currency";
    case 'D': return "DateTime";
    case 'F': return "Float";
    case 'I': return "Integer";
    case 'R': return "Real";
    case 'S': return "String";
    case 'A': return "AutoInc";
    case 'L': return "Untyped blob";
    case 'G': return "Graphic";
    case 'M': return "Memo";
    case 'E': return "Rich Memo";
    default: return "Unknown";
  }
}

std::vector<PrefixSegment> PlanKeyPrefix(const TableDef& def, int j) {
  constexpr int kPrefixLength = static_cast<int>(IndexPage::kPrefixSize);
  struct KeyField { int field; bool from_primary; };
  std::vector<KeyField> key;
  for (int f : def.indexes[j].key_fields) key.push_back({f, false});
  if (j > 0) {
    for (int f : def.indexes[0].key_fields) key.push_back({f, true});
  }
  std::vector<PrefixSegment> plan;
  int offset = 0;
  for (const KeyField& k : key) {
    if (plan.size() == 3 || offset >= kPrefixLength) break;
    const FieldDesc& f = def.fields[k.field];
    int length = f.size;
    if (f.type == 'S' && offset + length >= kPrefixLength) length = kPrefixLength - offset;
    if (offset + length > kPrefixLength) break;  // numbers are never cut
    plan.push_back({k.field, length, offset, k.from_primary});
    offset += length;
  }
  return plan;
}

TableDef ReadTableDef(File& file) {
  std::array<std::byte, kDefBlockSize> block;
  ReadBlock(file, 0, &block);
  const DefHeader h = DefHeader::DecodeFrom(block);
  if (h.field_count > kMaxFields) throw EMTBError(kMsgTooManyFields);
  if (h.index_count > kMaxIndexes) throw EMTBError(kMsgTooManyIndexes);
  if (h.field_count < 0 || h.index_count < 0) throw EMTBError("Definition file header is invalid");
  // A record holds one status byte per field; larger sizes than 64 KB never occur.
  if (h.record_size < h.field_count || h.record_size <= 0 || h.record_size > 65535) {
    throw EMTBError("Definition file header is invalid");
  }
  TableDef def;
  def.version = h.version;
  def.record_size = h.record_size;
  def.has_blob_file = h.blob_flag != 0;
  def.geometry = IndexGeometry::ForVersion(h.version);
  for (int i = 0; i < h.field_count; ++i) {
    ReadBlock(file, 1 + i, &block);
    const FieldBlock b = FieldBlock::DecodeFrom(block, def.with_extras());
    FieldDesc f;
    f.number = i;
    f.name = b.name;
    f.type = b.type;
    // Size and offset are taken as unsigned 16-bit values and then checked to lie within the
    // record.
    f.size = static_cast<uint16_t>(b.size);
    f.offset = static_cast<uint16_t>(b.offset);
    if (f.offset + f.size > def.record_size) {
      throw EMTBError("Field " + f.name + " lies outside the record");
    }
    if (def.with_extras()) {
      f.required = b.required != 0;
      if (b.has_default) f.default_text = b.default_text;
      if (b.has_minimum) f.minimum_text = b.minimum_text;
      if (b.has_maximum) f.maximum_text = b.maximum_text;
      f.noted = b.noted;
    }
    // A later 'A' field overwrites an earlier one, so autoinc_field ends up as the last one.
    if (f.type == 'A') def.autoinc_field = i;
    def.fields.push_back(std::move(f));
  }
  for (int j = 0; j < h.index_count; ++j) {
    ReadBlock(file, 1 + h.field_count + j, &block);
    IndexBlock b;
    if (!IndexBlock::DecodeFrom(block, def.with_index_options(), &b)) {
      throw EMTBError("Index " + std::to_string(j) + " has an invalid number of key fields");
    }
    IndexDesc x;
    x.name = b.name;
    x.key_fields = b.key_fields;
    for (int f : x.key_fields) {
      if (f >= h.field_count) throw EMTBError("Index " + x.name + " names an unknown key field");
    }
    // Only the three known option bits are kept. Index 0 gets kIndexPrimary even when the file
    // lacks it.
    x.options = b.options & (kIndexPrimary | kIndexDescending | kIndexCaseInsensitive);
    if (j == 0) x.options |= kIndexPrimary;
    def.indexes.push_back(std::move(x));
  }
  // Plans are computed only after every index is loaded, because PlanKeyPrefix reads index 0's key
  // when it plans a secondary index.
  for (int j = 0; j < h.index_count; ++j) def.indexes[j].plan = PlanKeyPrefix(def, j);
  return def;
}

}  // namespace hv::minitable
