/*
 * Rebuilds a table's derived structures from its records. Repairer::Run works in a fixed order. It
 * opens the record file and cuts any partial trailing record, then marks the table state as
 * change-underway, which ChangeWasInterrupted detects. Next it clears invalid field values and
 * rebuilds every index from empty, removing records that cannot be indexed. It then relinks BLOB
 * chains and the free block chain. Last, it rewrites the free record chain and the table state,
 * which also clears the marker. Each change becomes a note line that is returned to the caller.
 */
#include "minitable/table_repair.h"

#include <algorithm>
#include <memory>

#include "minitable/blob_file.h"
#include "minitable/errors.h"
#include "minitable/key.h"
#include "minitable/mini_tb_idx.h"
#include "minitable/rec_mgr.h"
#include "minitable/record.h"
#include "minitable/table_creator.h"
#include "platform/byte_order.h"

namespace hv::minitable {
namespace {

// The block size used when the BLOB file's header cannot be used and the file is reset.
constexpr int32_t kFallbackBlockSize = 512;

std::string Name(const FieldDesc& f) { return f.name; }

// Keeps references to the table name and definition, so both must outlive it; RepairFiles uses it
// as a temporary for one Run.
class Repairer {
 public:
  Repairer(Env& env, const std::string& table, const TableDef& def)
      : env_(env), table_(table), def_(def) {}

  // The order matters. BLOBs are repaired only for records that survived index rebuilding, and the
  // free chain is rewritten last because removing records frees their slots.
  std::vector<std::string> Run() {
    OpenRecords();
    TableState state = ReadState();
    WriteMarker(state);
    ScanRecords();
    RebuildIndexes();
    if (def_.has_blob_file) RepairBlobs();
    RewriteFreeChain(state);
    for (auto& x : indexes_) x->Close();
    return notes_;
  }

 private:
  void Note(const std::string& line) { notes_.push_back(line); }

  // Returns null instead of throwing, so each caller decides whether a failure is fatal.
  std::unique_ptr<File> Open(const std::string& path, FileCreation creation) {
    std::error_code ec;
    return env_.Open(path, FileAccess::kReadWrite, FileShare::kDenyNone, creation, ec);
  }

  void OpenRecords() {
    const std::string path = RecordFileName(table_);
    auto file = Open(path, FileCreation::kOpenExisting);
    if (!file) throw EMTBError("Record file cannot be opened: " + path);
    std::error_code ec;
    const uint64_t size = file->Size(ec);
    if (ec) throw EMiniTbRecMgrError(kMsgMtdIo);
    // Example: with a record size of 29 and a 100-byte file, 87 bytes are kept and 13 are cut.
    const uint64_t whole = size / def_.record_size * def_.record_size;
    if (whole != size) {
      if (!file->Truncate(whole, ec)) throw EMiniTbRecMgrError(kMsgMtdIo);
      Note("record file: cut " + std::to_string(size - whole) + " bytes of an unfinished record at its end");
    }
    records_ = std::make_unique<TmtbRecMgr>(std::move(file), def_.record_size);
  }

  // The table state as index 0's page file holds it, or a fresh one when it cannot be read.
  TableState ReadState() {
    // Offset page_size is page 1 of index 0, where WriteEmptyIndex puts the state. kOpenAlways
    // creates a missing file instead of failing.
    if (def_.indexes.empty()) return {};
    auto file = Open(IndexPageFileName(table_, 0), FileCreation::kOpenAlways);
    std::array<std::byte, TableState::kSize> b;
    std::error_code ec;
    if (!file || file->ReadAt(def_.geometry.page_size, b, ec) != b.size() || ec) return {};
    return TableState::DecodeFrom(b);
  }

  // A repair that is itself interrupted is started again at the next writable open.
  void WriteMarker(TableState state) {
    if (def_.indexes.empty()) return;
    auto file = Open(IndexPageFileName(table_, 0), FileCreation::kOpenAlways);
    // This sentinel free count is what ChangeWasInterrupted looks for. RewriteFreeChain's final
    // WriteState replaces it.
    state.free_count = kChangeUnderwayFreeCount;
    std::array<std::byte, TableState::kSize> b;
    state.EncodeTo(b);
    std::error_code ec;
    if (!file || !file->WriteAt(def_.geometry.page_size, b, ec)) {
      throw EMiniTbDBError(kMsgIndexCorrupt);
    }
  }

  void ScanRecords() {
    Bytes rec(def_.record_size);
    // Slots are visited in ascending order, so live_ comes out sorted.
    for (int32_t n = 0; n < records_->SlotCount(); ++n) {
      records_->ReadSlot(n, rec);
      if (FreeRecord::IsFree(rec)) continue;
      bool changed = false;
      for (const FieldDesc& f : def_.fields) {
        // Any status above kStatusValue is unknown. The field is emptied, and the date check below
        // is skipped for it.
        if (FieldStatus(rec, f) > kStatusValue) {
          ClearField(rec, f);
          changed = true;
          Note("record " + std::to_string(n) + ": field " + Name(f) + " had an invalid status byte and is now empty");
          continue;
        }
        if (f.type != 'D' || FieldStatus(rec, f) != kStatusValue) continue;
        CivilDateTime t;
        // A date-time field whose stored double does not decode is emptied.
        if (DecodeDateTime(GetDouble(rec, f), &t)) continue;
        ClearField(rec, f);
        changed = true;
        Note("record " + std::to_string(n) + ": the date-time of field " + Name(f) +
             " was out of range and is now empty");
      }
      if (changed) records_->Write(n, rec);
      live_.push_back(n);
    }
  }

  void RebuildIndexes() {
    for (int j = 0; j < static_cast<int>(def_.indexes.size()); ++j) {
      // Each index starts empty and is filled only from live records below.
      indexes_.push_back(std::make_unique<TIndex>(def_, j, *records_));
      indexes_.back()->OpenEmpty(env_, table_);
    }
    Bytes rec(def_.record_size);
    std::vector<int32_t> kept;
    for (const int32_t n : live_) {
      records_->Read(n, rec);
      size_t placed = 0;
      std::string why;
      try {
        for (; placed < indexes_.size(); ++placed) {
          int32_t at = -1;
          // A key that is already present belongs to a record with a lower slot number, which
          // keeps its place; this record is removed.
          if (indexes_[placed]->Search(rec, &at)) {
            why = "another record holds its key in index " + def_.indexes[placed].name;
            break;
          }
          indexes_[placed]->Insert(n, BuildPrefix(def_, static_cast<int>(placed), rec));
        }
      } catch (const EMTBError& e) {
        why = "index " + def_.indexes[placed].name + " cannot hold it (" + e.what() + ")";
      }
      if (why.empty()) {
        kept.push_back(n);
        continue;
      }
      for (size_t j = 0; j < placed; ++j) {
        int32_t at = -1;
        // Deletes only an entry that points at this record, never another record's entry with an
        // equal key.
        if (indexes_[j]->Search(rec, &at) && at == n) indexes_[j]->DeleteAtPos();
      }
      // Frees the slot with a -1 link; RewriteFreeChain relinks all free slots afterwards.
      records_->WriteFree(n, -1);
      Note("record " + std::to_string(n) + " was removed: " + why);
    }
    live_ = kept;
  }

  // ---- BLOB file

  void ResetBlobFile(File& file, int32_t block_size) {
    // A single header block with an empty free chain; truncating to one block drops every stored
    // value.
    Bytes header(block_size);
    StoreI32(&header[BlobFileHeader::kBlockSize], block_size);
    StoreI32(&header[BlobFileHeader::kFirstFree], -1);
    std::error_code ec;
    if (!file.WriteAt(0, header, ec) || !file.Truncate(block_size, ec)) throw EBlobError(kMsgBlobAccess);
  }

  // Re-reads the record, because clearing an earlier BLOB field of the same record may already
  // have changed it.
  void ClearBlobField(int32_t n, const FieldDesc& f, const std::string& why) {
    Bytes rec(def_.record_size);
    records_->Read(n, rec);
    ClearField(rec, f);
    records_->Write(n, rec);
    Note("record " + std::to_string(n) + ": the BLOB value of field " + Name(f) + " " + why +
         " and is now empty");
  }

  BlobBlockHeader Header(File& file, int32_t offset) {
    std::array<std::byte, BlobBlockHeader::kSize> b;
    std::error_code ec;
    if (file.ReadAt(uint64_t(offset), b, ec) != b.size() || ec) throw EBlobError(kMsgBlobAccess);
    return BlobBlockHeader::DecodeFrom(b);
  }

  void PutHeader(File& file, int32_t offset, const BlobBlockHeader& h) {
    std::array<std::byte, BlobBlockHeader::kSize> b;
    h.EncodeTo(b);
    std::error_code ec;
    if (!file.WriteAt(uint64_t(offset), b, ec)) throw EBlobError(kMsgBlobAccess);
  }

  // The blocks of a value whose first block is `first`, when they form a sound chain of blocks no
  // other value holds; empty otherwise.
  std::vector<int32_t> Chain(File& file, int32_t first, int32_t block_size, const std::vector<bool>& held) {
    const int32_t blocks = static_cast<int32_t>(held.size());
    const int32_t chunk = block_size - static_cast<int32_t>(BlobBlockHeader::kSize);
    std::vector<int32_t> chain;
    int64_t length = 0;
    int32_t total = -1;
    for (int32_t at = first; at != -1;) {
      // Each offset must name a whole block after block 0, inside the file, and not claimed by an
      // earlier value. The cap on chain length stops a chain that loops.
      if (at < block_size || at % block_size != 0 || at / block_size >= blocks || held[at / block_size] ||
          static_cast<int32_t>(chain.size()) >= blocks) {
        return {};
      }
      const BlobBlockHeader h = Header(file, at);
      if (chain.empty()) total = h.total;
      if (total <= 0 || h.total != total || h.used < 0 || h.used > chunk) return {};
      // Every block but the last must be full. For example, a value of 2*chunk+1 bytes needs two
      // full blocks and a last one with used 1, and each of the three carries total 2*chunk+1.
      if (h.next != -1 && h.used != chunk) return {};
      length += h.used;
      if (length > total) return {};
      if (std::find(chain.begin(), chain.end(), at) != chain.end()) return {};
      chain.push_back(at);
      at = h.next;
    }
    // A chain whose used bytes add up to less than total is rejected too.
    return length == total ? chain : std::vector<int32_t>{};
  }

  void RepairBlobs() {
    const std::string path = BlobFileName(table_);
    auto file = Open(path, FileCreation::kOpenAlways);
    if (!file) throw EBlobError(kMsgBlobAccess);
    std::error_code ec;
    std::array<std::byte, 8> head{};
    const uint64_t size = file->Size(ec);
    int32_t block_size = 0;
    // block_size stays 0 when the first 8 bytes cannot be read, and the check below treats that as
    // an unreadable header.
    if (size >= head.size() && file->ReadAt(0, head, ec) == head.size() && !ec) {
      block_size = LoadI32(&head[BlobFileHeader::kBlockSize]);
    }
    if (block_size <= static_cast<int32_t>(BlobBlockHeader::kSize) || block_size > (1 << 20) ||
        size < static_cast<uint64_t>(block_size) || size > 0x7fffffff) {
      block_size = kFallbackBlockSize;
      ResetBlobFile(*file, block_size);
      Note("BLOB file: the header was unreadable; the file was emptied");
    } else if (size % block_size != 0) {
      if (!file->Truncate(size / block_size * block_size, ec)) throw EBlobError(kMsgBlobAccess);
      Note("BLOB file: cut " + std::to_string(size % block_size) + " bytes of an unfinished block at its end");
    }
    const int32_t blocks = static_cast<int32_t>(file->Size(ec) / block_size);
    std::vector<bool> held(blocks, false);
    Bytes rec(def_.record_size);
    // Values claim blocks in record order, so a later value that reaches a block already claimed
    // is cleared.
    for (const int32_t n : live_) {
      records_->Read(n, rec);
      for (const FieldDesc& f : def_.fields) {
        if (!f.IsBlob() || FieldStatus(rec, f) != kStatusValue) continue;
        const std::vector<int32_t> chain = Chain(*file, GetInt(rec, f), block_size, held);
        if (chain.empty()) {
          ClearBlobField(n, f, "was unreadable");
          continue;
        }
        for (size_t i = 0; i < chain.size(); ++i) {
          held[chain[i] / block_size] = true;
          BlobBlockHeader h = Header(*file, chain[i]);
          const BlobBlockHeader before = h;
          // Only the first block names the owner record. Every block carries the field number and
          // a link back to the previous block.
          h.owner = i == 0 ? n : -1;
          h.prev = i == 0 ? -1 : chain[i - 1];
          h.field = f.number;
          if (h.owner != before.owner || h.prev != before.prev || h.field != before.field) {
            PutHeader(*file, chain[i], h);
          }
        }
      }
    }
    // Every block that no value holds is free, chained in ascending order.
    std::vector<int32_t> free;
    // Block 0 is the file header and is never free.
    for (int32_t k = 1; k < blocks; ++k) {
      if (!held[k]) free.push_back(k * block_size);
    }
    for (size_t i = 0; i < free.size(); ++i) {
      // A free block's header is rewritten only when some field differs from the free form, to
      // avoid needless writes.
      const BlobBlockHeader want = BlobBlockHeader::Free(i + 1 < free.size() ? free[i + 1] : -1);
      const BlobBlockHeader now = Header(*file, free[i]);
      if (now.next != want.next || now.prev != want.prev || now.used != want.used || now.owner != want.owner ||
          now.total != want.total || now.field != want.field) {
        PutHeader(*file, free[i], want);
      }
    }
    std::array<std::byte, 4> first;
    StoreI32(first.data(), free.empty() ? -1 : free.front());
    // The header's first free offset is written only after the chain, so it points at a block that
    // is already formatted as free.
    if (!file->WriteAt(BlobFileHeader::kFirstFree, first, ec)) throw EBlobError(kMsgBlobAccess);
    // More free blocks than an open accepts: compact as a close would.
    TBlobFile blob(std::move(file), std::move(free));
    // When compaction moves a value, the callback stores the new offset in the owner record's
    // field. It ignores an owner or field out of range, and owners that are free records.
    blob.Close([this](int32_t owner, int32_t field, int32_t offset) {
      if (owner < 0 || owner >= records_->SlotCount() || field < 0 ||
          field >= static_cast<int32_t>(def_.fields.size())) {
        return;
      }
      Bytes r(def_.record_size);
      records_->ReadSlot(owner, r);
      if (FreeRecord::IsFree(r)) return;
      SetInt(r, def_.fields[field], offset);
      records_->Write(owner, r);
    });
  }

  // ---- Free record chain and table state

  void RewriteFreeChain(TableState state) {
    // ScanFree also returns the slots freed during index rebuilding. Each slot is linked to the
    // next one, the last to -1, and only slots whose bytes differ are written.
    const std::vector<int32_t> free = records_->ScanFree();
    Bytes want(def_.record_size), now(def_.record_size);
    for (size_t i = 0; i < free.size(); ++i) {
      FreeRecord::EncodeTo(want, i + 1 < free.size() ? free[i + 1] : -1);
      records_->ReadSlot(free[i], now);
      if (now != want) records_->Write(free[i], want);
    }
    if (def_.autoinc_field >= 0) {
      const FieldDesc& a = def_.fields[def_.autoinc_field];
      int64_t next = state.next_autoinc;
      Bytes rec(def_.record_size);
      for (const int32_t n : live_) {
        records_->Read(n, rec);
        // Example: the state says 5 and the largest stored value is 9, so next becomes 10 and a
        // note is written. A state that is already ahead of the records is kept.
        if (FieldStatus(rec, a) == kStatusValue) next = std::max<int64_t>(next, int64_t{GetInt(rec, a)} + 1);
      }
      // Clamped because the state holds the value as int32.
      if (next > 0x7fffffff) next = 0x7fffffff;
      if (next != state.next_autoinc) {
        Note("table state: the next AutoInc value was " + std::to_string(state.next_autoinc) +
             " though records hold values up to " + std::to_string(next - 1) + "; it is now " +
             std::to_string(next));
        state.next_autoinc = static_cast<int32_t>(next);
      }
    }
    state.free_count = static_cast<int32_t>(free.size());
    state.first_free = free.empty() ? -1 : free.front();
    // This WriteState also replaces the change-underway marker written at the start.
    if (!indexes_.empty()) indexes_[0]->WriteState(state);
  }

  Env& env_;
  const std::string& table_;
  const TableDef& def_;
  std::unique_ptr<TmtbRecMgr> records_;
  std::vector<std::unique_ptr<TIndex>> indexes_;
  std::vector<int32_t> live_;
  std::vector<std::string> notes_;
};

}  // namespace

std::vector<std::string> RepairFiles(Env& env, const std::string& table_name, const TableDef& def) {
  return Repairer(env, table_name, def).Run();
}

// Opens read-only; any failure to open or read answers false.
bool ChangeWasInterrupted(Env& env, const std::string& table_name, const TableDef& def) {
  if (def.indexes.empty()) return false;
  std::error_code ec;
  auto file = env.Open(IndexPageFileName(table_name, 0), FileAccess::kRead, FileShare::kDenyNone,
                       FileCreation::kOpenExisting, ec);
  std::array<std::byte, TableState::kSize> b;
  if (!file || file->ReadAt(def.geometry.page_size, b, ec) != b.size() || ec) return false;
  return TableState::DecodeFrom(b).free_count == kChangeUnderwayFreeCount;
}

std::vector<std::string> RepairTable(const std::string& table_name, Env& env) {
  std::error_code ec;
  // Denying other writers keeps the table from changing during the repair. def_file stays open
  // until the repair returns.
  auto def_file = env.Open(table_name, FileAccess::kReadWrite, FileShare::kDenyWrite,
                           FileCreation::kOpenExisting, ec);
  if (!def_file) throw EMTBError(table_name + " cannot be opened for exclusive use.");
  const TableDef def = ReadTableDef(*def_file);
  // A freed record keeps its link in bytes 4 to 7, so a smaller record could not join the free
  // chain.
  if (def.record_size < static_cast<int>(FreeRecord::kMinSize)) {
    throw EMTBError("Record size " + std::to_string(def.record_size) + " is below 8 bytes: the table cannot be repaired");
  }
  return RepairFiles(env, table_name, def);
}

}  // namespace hv::minitable
