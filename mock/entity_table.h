#pragma once
// The stored entities of the sandbox account, one table per kind, and the
// bound of what is kept: each table counts the bytes of its entities as
// serialised, and a creation that would pass the bound is refused. Also the
// handlers' shared steps over a table: get, delete and list by page.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "envelope.h"
#include "json/json.h"
#include "json/writer.h"
#include "params.h"
#include "sandbox.h"

namespace orvane::mock {

// Bounds of the in-memory state, so that a runaway client cannot exhaust memory.
constexpr int64_t kMaxEntities = 10000;

// A container of entities keyed by a fresh id "<prefix>-<n>", listed newest
// first. It counts the bytes its entities take as serialised: each entity type
// has a Kept() that gives its stored fields as JSON.
template <typename T>
class Table {
 public:
  explicit Table(std::string prefix) : prefix_(std::move(prefix)) {}

  // The bytes that |item| will take once added under the next id.
  size_t CostOf(T item) const {
    item.id = NextId();
    return json::Write(Kept(item)).size();
  }

  T& Add(T item) {
    const uint64_t seq = next_++;
    item.id = prefix_ + "-" + std::to_string(seq);
    const size_t cost = json::Write(Kept(item)).size();
    seq_of_[item.id] = seq;
    bytes_ += cost;
    return by_seq_.emplace(seq, Entry{std::move(item), cost}).first->second.item;
  }

  const T* Find(const std::string& id) const {
    const auto it = seq_of_.find(id);
    return it == seq_of_.end() ? nullptr : &by_seq_.at(it->second).item;
  }

  bool Erase(const std::string& id) {
    const auto it = seq_of_.find(id);
    if (it == seq_of_.end()) return false;
    const auto entry = by_seq_.find(it->second);
    bytes_ -= entry->second.bytes;
    by_seq_.erase(entry);
    seq_of_.erase(it);
    return true;
  }

  int64_t size() const { return static_cast<int64_t>(by_seq_.size()); }
  size_t bytes() const { return bytes_; }

  // The entries of page |page| (from 1) with |size| entries a page, newest first.
  std::vector<const T*> Page(int64_t page, int64_t size) const {
    std::vector<const T*> out;
    int64_t skip = (page - 1) * size;
    for (auto it = by_seq_.rbegin(); it != by_seq_.rend(); ++it) {
      if (skip > 0) {
        --skip;
        continue;
      }
      if (static_cast<int64_t>(out.size()) == size) break;
      out.push_back(&it->second.item);
    }
    return out;
  }

 private:
  struct Entry {
    T item;
    size_t bytes;  // |item| serialised
  };

  std::string NextId() const { return prefix_ + "-" + std::to_string(next_); }

  const std::string prefix_;
  uint64_t next_ = 1;
  size_t bytes_ = 0;
  std::map<uint64_t, Entry> by_seq_;
  std::unordered_map<std::string, uint64_t> seq_of_;
};

// The page information of a list reply {"page","size","total_count","total_page"}.
Json PageInfo(int64_t page, int64_t size, int64_t total);

// Reads the paging parameters "page" and "page_size" (defaults 1 and 10).
MaybeFault ReadPaging(const Json& params, int64_t* page, int64_t* size);

// Refuses the creation of |item| when |table| is full, or when the bytes kept
// (|kept_bytes| by the entities now) would pass |max_bytes|. The room of a
// full token table is set aside, so issuing tokens never fails for room.
template <typename T>
MaybeFault RoomIn(const Table<T>& table, const T& item, std::string_view what, size_t kept_bytes,
                  size_t max_bytes) {
  if (table.size() >= kMaxEntities) {
    return Fault{kCodeLimit, "the sandbox holds at most " + std::to_string(kMaxEntities) + " " +
                                 std::string(what) + ", delete some first"};
  }
  const size_t token_room = kMaxTokens * kTokenEntryBytes;
  const size_t room = max_bytes > token_room ? max_bytes - token_room : 0;
  const size_t cost = table.CostOf(item);
  if (cost <= room && kept_bytes <= room - cost) return std::nullopt;
  return Fault{kCodeStorageFull, "the sandbox's storage is full (at most " +
                                     std::to_string(max_bytes) + " bytes), delete some " +
                                     std::string(what) + " or other entities first"};
}

// The refusal of an unknown id: "<what> not found: <id>".
Fault NotFound(std::string_view what, std::string_view id);

// Removes the entry of |table| named by the "id" parameter; answers its id.
template <typename T>
Outcome DeleteById(Table<T>& table, std::string_view what, const Json& params) {
  std::string id;
  if (MaybeFault f = RequireString(params, "id", &id)) return Refuse(std::move(*f));
  if (!table.Erase(id)) return Refuse(NotFound(what, id));
  return Ok(id);
}

// The entry of |table| named by the "id" parameter, as |record| shows it.
template <typename T, typename Fn>
Outcome GetById(const Table<T>& table, std::string_view what, const Json& params, Fn record) {
  std::string id;
  if (MaybeFault f = RequireString(params, "id", &id)) return Refuse(std::move(*f));
  const T* item = table.Find(id);
  if (item == nullptr) return Refuse(NotFound(what, id));
  return Ok(record(*item));
}

// One page of |table| as {"list", "page_info"}, each entry made by |record|.
template <typename T, typename Fn>
Outcome ListPage(const Table<T>& table, const Json& params, Fn record) {
  int64_t page = 0;
  int64_t size = 0;
  if (MaybeFault f = ReadPaging(params, &page, &size)) return Refuse(std::move(*f));
  Json list = Json::array();
  for (const T* item : table.Page(page, size)) list.push_back(record(*item));
  return Ok({{"list", std::move(list)}, {"page_info", PageInfo(page, size, table.size())}});
}

}  // namespace orvane::mock
