/*
 * Validates a TableSchema and writes a new, empty table. CreateTable places the fields after one
 * status byte per field and builds the definition blocks: a header, then one block per field, then
 * one per index. It writes the definition file, then an empty record file, the two files of each
 * index through WriteEmptyIndex, and, when any BLOB field exists, a BLOB file that holds only its
 * header block. Writer wraps each output file and turns every open, write or flush failure into
 * EMTBError. TableFileName derives each companion file name from the definition path.
 */
#include "minitable/table_creator.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "minitable/errors.h"
#include "minitable/format.h"
#include "minitable/table_def.h"
#include "platform/byte_order.h"
#include "platform/text.h"

namespace hv::minitable {
namespace {

// Opens with kCreateAlways, so an existing file of that name is replaced. Finish only flushes; the
// file is closed when the Writer is destroyed.
class Writer {
 public:
  Writer(Env& env, const std::string& path) : path_(path) {
    std::error_code ec;
    file_ = env.Open(path, FileAccess::kReadWrite, FileShare::kDenyNone, FileCreation::kCreateAlways,
                     ec);
    if (!file_) throw EMTBError("Cannot create " + path + ": " + ec.message());
  }
  void Write(uint64_t offset, std::span<const std::byte> data) {
    std::error_code ec;
    if (!file_->WriteAt(offset, data, ec)) throw EMTBError("Cannot write " + path_ + ": " + ec.message());
  }
  void Finish() {
    std::error_code ec;
    if (!file_->Flush(ec)) throw EMTBError("Cannot write " + path_ + ": " + ec.message());
  }

 private:
  std::string path_;
  std::unique_ptr<File> file_;
};

// Every schema rule goes through here, so each violation surfaces as an EMTBError prefixed with
// "Invalid table schema: ".
void Check(bool ok, const std::string& message) {
  if (!ok) throw EMTBError("Invalid table schema: " + message);
}

// Page 0 (no free pages), page 1 (the table state in index 0, zeros elsewhere) and page 2, the
// single empty data page; the page list names page 2 with no first record.
void WriteEmptyIndex(Env& env, const std::string& table, int j, const IndexGeometry& g) {
  Bytes pages(3 * g.page_size);
  StoreI32(&pages[FreePageHeader::kCount], 0);
  // A count of 0 together with a first free page of -1 means that no page is free.
  StoreI32(&pages[FreePageHeader::kFirstFree], -1);
  // Only index 0's page file carries the state, in exactly TableState::kSize bytes at offset
  // page_size, which is where the repair code's ReadState looks for it.
  if (j == 0) TableState{}.EncodeTo(std::span<std::byte, TableState::kSize>(&pages[g.page_size], TableState::kSize));
  // The data page exists but its record count is 0.
  StoreI32(&pages[2 * g.page_size + IndexPage::kCount], 0);
  Writer page_file(env, IndexPageFileName(table, j));
  page_file.Write(0, pages);
  page_file.Finish();

  PageListEntry entry;
  entry.page = 2;
  Writer list_file(env, IndexListFileName(table, j));
  // A large list file starts with a block whose first four bytes hold the entry count (1 here),
  // followed by a full block of fixed-size entries. A small list file holds just the one entry,
  // with no count.
  if (g.large) {
    Bytes blocks(2 * kListBlockSize);
    StoreI32(&blocks[0], 1);
    // Slots beyond the count hold page 0 with no first record, as the index writes them.
    for (int s = 0; s < kListEntriesPerBlock; ++s) {
      const PageListEntry slot = s == 0 ? entry : PageListEntry{0, -1, {}};
      slot.EncodeTo(std::span(blocks).subspan(kListBlockSize + PageListEntry::kLargeSize * size_t(s),
                                              PageListEntry::kLargeSize),
                    true);
    }
    list_file.Write(0, blocks);
  } else {
    Bytes e(PageListEntry::kSmallSize);
    entry.EncodeTo(e, false);
    list_file.Write(0, e);
  }
  list_file.Finish();
}

}  // namespace

// Only a dot after the last slash starts an extension. "data/t.MTB" becomes "data/t.MTD", while
// "dir.v/t" becomes "dir.v/t.MTD".
std::string TableFileName(const std::string& table_name, const std::string& extension) {
  const size_t slash = table_name.find_last_of('/');
  const size_t dot = table_name.find_last_of('.');
  const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (has_extension ? table_name.substr(0, dot) : table_name) + extension;
}

std::string RecordFileName(const std::string& t) { return TableFileName(t, ".MTD"); }
std::string BlobFileName(const std::string& t) { return TableFileName(t, ".blb"); }
// Index j takes the letter 'a'+j, so index 0 uses ".ma1" and index 2 uses ".mc1"; the list file
// below follows the same scheme with "2".
std::string IndexPageFileName(const std::string& t, int j) {
  return TableFileName(t, std::string(".m") + static_cast<char>('a' + j) + "1");
}
std::string IndexListFileName(const std::string& t, int j) {
  return TableFileName(t, std::string(".m") + static_cast<char>('a' + j) + "2");
}

void CreateTable(const std::string& path, const TableSchema& schema, double format_version,
                 Env& env) {
  const int nfields = static_cast<int>(schema.fields.size());
  const int nindexes = static_cast<int>(schema.indexes.size());
  Check(nfields >= 1 && nfields <= kMaxFields, "a table has 1 to 76 fields");
  Check(nindexes >= 1 && nindexes <= kMaxIndexes, "a table has 1 to 26 indexes");
  // The version decides what is stored: field extras from 2.0 (with_extras), index options from
  // 4.0, and the index geometry chosen below.
  Check(std::isfinite(format_version) && format_version >= 1.0 && format_version < 100.0,
        "format version out of range");
  Check(schema.blob_block_size >= 64 && schema.blob_block_size <= (1 << 20),
        "BLOB block size out of range");

  TableDef def;
  def.version = format_version;
  // Example: fields I, S of size 20 and B sit at offsets 3, 7 and 27, which gives a record of 29
  // bytes.
  int offset = nfields;  // status bytes come first
  for (int i = 0; i < nfields; ++i) {
    const FieldSchema& s = schema.fields[i];
    Check(!s.name.empty() && s.name.size() <= 64, "field names have 1 to 64 characters");
    // Field names are compared without regard to ASCII case, so "Name" and "NAME" collide; index
    // names below are compared exactly.
    for (int k = 0; k < i; ++k) Check(!EqualIgnoringAsciiCase(s.name, schema.fields[k].name), "duplicate field " + s.name);
    Check(std::string("BCDFIRSALGME").find(s.type) != std::string::npos,
          "field " + s.name + " has an unknown type code");
    FieldDesc f;
    f.number = i;
    f.name = s.name;
    f.type = s.type;
    Check(s.size >= 0, "field " + s.name + " has a negative size (" + std::to_string(s.size) + ')');
    // A size of 0 takes the usual size. For types other than 'S', an explicit size must equal the
    // usual one, so only string fields vary in length.
    f.size = s.size > 0 ? s.size : UsualFieldSize(s.type);
    if (s.type == 'S') {
      Check(f.size >= 2 && f.size <= 4096, "string field " + s.name + " has a size of 2 to 4096");
    } else {
      Check(f.size == UsualFieldSize(s.type), "field " + s.name + " has the wrong size for its type");
    }
    for (const auto* text : {&s.default_value, &s.minimum_value, &s.maximum_value}) {
      Check(!*text || (*text)->size() <= 63, "field " + s.name + ": extras have at most 63 characters");
    }
    f.offset = offset;
    offset += f.size;
    f.required = s.required;
    f.default_text = s.default_value;
    f.minimum_text = s.minimum_value;
    f.maximum_text = s.maximum_value;
    // Any of the four BLOB type codes (E, G, L, M) makes the table need a BLOB file.
    if (f.IsBlob()) def.has_blob_file = true;
    def.fields.push_back(f);
  }
  // A free record keeps its link in bytes 4 to 7.
  def.record_size = std::max<int>(offset, FreeRecord::kMinSize);
  // The same 65535 limit is checked again by ReadTableDef when the table is opened.
  Check(def.record_size <= 65535, "records are at most 65535 bytes");

  for (int j = 0; j < nindexes; ++j) {
    const IndexSchema& s = schema.indexes[j];
    Check(!s.name.empty() && s.name.size() <= 255, "index names have 1 to 255 characters");
    for (int k = 0; k < j; ++k) Check(s.name != schema.indexes[k].name, "duplicate index " + s.name);
    Check(!s.fields.empty() && s.fields.size() <= kMaxKeyFields, "index " + s.name + " has 1 to 10 key fields");
    IndexDesc x;
    x.name = s.name;
    for (const std::string& name : s.fields) {
      // Key names match field names case-insensitively, and the first match wins; the index stores
      // the field's number, not its name.
      auto it = std::find_if(def.fields.begin(), def.fields.end(),
                             [&](const FieldDesc& f) { return EqualIgnoringAsciiCase(f.name, name); });
      Check(it != def.fields.end(), "index " + s.name + " names the unknown field " + name);
      Check(!it->IsBlob(), "index " + s.name + " cannot have the BLOB field " + name + " as a key");
      x.key_fields.push_back(it->number);
    }
    // Index 0 is always marked primary. According to the schema notes, descending and
    // case-insensitive are stored only from version 4.0.
    x.options = (j == 0 ? kIndexPrimary : 0) | (s.descending ? kIndexDescending : 0) |
                (s.case_insensitive ? kIndexCaseInsensitive : 0);
    def.indexes.push_back(x);
  }

  // Definition file.
  const bool extras = def.with_extras();
  // One block for the header, then one per field, then one per index, in the same order
  // ReadTableDef reads them back.
  Bytes def_bytes(kDefBlockSize * (1 + nfields + nindexes));
  auto block = [&](int k) { return std::span<std::byte, kDefBlockSize>(&def_bytes[kDefBlockSize * k], kDefBlockSize); };
  DefHeader h;
  h.field_count = nfields;
  h.index_count = nindexes;
  h.record_size = def.record_size;
  h.blob_flag = def.has_blob_file ? 1 : 0;
  h.version = format_version;
  h.EncodeTo(block(0));
  for (int i = 0; i < nfields; ++i) {
    const FieldDesc& f = def.fields[i];
    FieldBlock b;
    b.name = f.name;
    b.type = f.type;
    b.size = f.size;
    b.offset = f.offset;
    b.required = f.required;
    b.has_default = f.default_text.has_value();
    // An absent extra is encoded as empty text with its has_ flag clear, so an empty default stays
    // distinct from no default.
    b.default_text = f.default_text.value_or("");
    b.has_minimum = f.minimum_text.has_value();
    b.minimum_text = f.minimum_text.value_or("");
    b.has_maximum = f.maximum_text.has_value();
    b.maximum_text = f.maximum_text.value_or("");
    b.EncodeTo(block(1 + i), extras);
  }
  for (int j = 0; j < nindexes; ++j) {
    IndexBlock b;
    b.name = def.indexes[j].name;
    b.key_fields = def.indexes[j].key_fields;
    b.options = def.indexes[j].options;
    b.EncodeTo(block(1 + nfields + j), def.with_index_options());
  }
  Writer def_file(env, path);
  def_file.Write(0, def_bytes);
  def_file.Finish();

  // A Writer that only flushes leaves an empty record file, with no records and no free chain.
  Writer(env, RecordFileName(path)).Finish();
  // Every index of the table shares the geometry that follows from the format version.
  const IndexGeometry g = IndexGeometry::ForVersion(format_version);
  for (int j = 0; j < nindexes; ++j) WriteEmptyIndex(env, path, j, g);
  if (def.has_blob_file) {
    // The header fills a whole first block, so block 0 never holds data; the free block chain
    // starts empty at -1.
    Bytes header(schema.blob_block_size);
    StoreI32(&header[BlobFileHeader::kBlockSize], schema.blob_block_size);
    StoreI32(&header[BlobFileHeader::kFirstFree], -1);
    Writer blob(env, BlobFileName(path));
    blob.Write(0, header);
    blob.Finish();
  }
}

}  // namespace hv::minitable
