// The simulation's view of /dev.
#include <cstring>

#include "sim_vpu.h"

namespace vesk_sim {

// Names are listed in the order they were added, and duplicates are kept.
void SimVpu::AddDevEntry(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_dev_entries.push_back(name);
}

DIR* SimVpu::OpenDir(const char* path) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Never list the real /dev from a test.
  if (std::strcmp(path, "/dev") != 0 && std::strcmp(path, "/dev/") != 0)
    return LibcOsCalls().OpenDir(path);
  auto listing = std::make_unique<DevListing>();
  // The names are copied, so entries added later do not show up in a listing already open.
  listing->names = m_dev_entries;
  // The handle is only a lookup key made from the listing's address and must never reach libc.
  DIR* handle = reinterpret_cast<DIR*>(listing.get());
  m_listings[handle] = std::move(listing);
  return handle;
}

struct dirent* SimVpu::ReadDir(DIR* dir) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto it = m_listings.find(dir);
  if (it == m_listings.end()) return LibcOsCalls().ReadDir(dir);
  DevListing& listing = *it->second;
  if (listing.next >= listing.names.size()) return nullptr;
  std::memset(&listing.entry, 0, sizeof(listing.entry));
  std::strncpy(listing.entry.d_name, listing.names[listing.next++].c_str(),
               sizeof(listing.entry.d_name) - 1);
  // The entry belongs to the listing: the next read on this handle overwrites it, and closing
  // frees it.
  return &listing.entry;
}

int SimVpu::CloseDir(DIR* dir) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_listings.erase(dir) == 0) return LibcOsCalls().CloseDir(dir);
  return 0;
}

}  // namespace vesk_sim
