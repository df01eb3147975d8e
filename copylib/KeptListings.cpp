/*
 * Keeps the folder listings of a calculation pass, keyed by folder path, for a copy pass to look
 * up. StartListing reads the folder's stamp and opens a pending listing, Add and MarkLastCounted
 * fill it, and EndListing(true) moves it into the map. A non-empty m_current is what marks a
 * listing as being kept; memory running out while listing drops the folder instead of throwing.
 * Find and FindAny compare the folder's present stamp with the kept one.
 */
#include "copylib/KeptListings.h"

#include "platform/base/errors.h"

#include <algorithm>
#include <iterator>
#include <new>

namespace {

bool same_time(const FILETIME& a, const FILETIME& b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

} // namespace

void CKeptListings::Entry::ToFindData(WIN32_FIND_DATAW& data) const {
    // Zeroing first leaves each field not copied below at zero.
    data = WIN32_FIND_DATAW{};
    data.dwFileAttributes = dwFileAttributes;
    data.ftCreationTime = ftCreationTime;
    data.ftLastAccessTime = ftLastAccessTime;
    data.ftLastWriteTime = ftLastWriteTime;
    data.nFileSizeHigh = nFileSizeHigh;
    data.nFileSizeLow = nFileSizeLow;
    data.dwReserved0 = dwReparseTag;
    // The name is clipped so the terminator fits: with 260 characters in cFileName, a
    // 300-character name keeps 259.
    const size_t n = std::min(name.size(), std::size(data.cFileName) - 1);
    std::copy_n(name.begin(), n, data.cFileName);
    data.cFileName[n] = 0;
}

CKeptListings::CKeptListings(size_t maxEntries) : m_maxEntries(maxEntries) {}

bool CKeptListings::StampOf(LPCWSTR directory, WIN32_FILE_ATTRIBUTE_DATA& stamp) {
    // GetFileAttributesExW sets the last error when it fails, so it is saved before and put back
    // after.
    const DWORD error = GetLastError();
    const bool read = GetFileAttributesExW(directory, GetFileExInfoStandard, &stamp) != FALSE;
    SetLastError(error);
    return read;
}

void CKeptListings::StartListing(LPCWSTR directory, const WIN32_FILE_ATTRIBUTE_DATA* stamp) {
    m_current.clear();
    m_pending.entries.clear();
    // Once replaying or at the bound, m_current stays empty, so Add, MarkLastCounted and
    // EndListing do nothing for this folder.
    if (m_replaying || m_entries >= m_maxEntries)
        return;
    if (stamp)
        m_pending.stamp = *stamp;
    else if (!StampOf(directory, m_pending.stamp))
        return;
    try {
        m_current = directory;
    } catch (const std::bad_alloc&) {
        m_current.clear();
    }
}

void CKeptListings::Add(const WIN32_FIND_DATAW& entry) {
    if (m_current.empty())
        return;
    // The bound counts kept and pending entries together; reaching it drops the whole listing:
    // with 10 allowed, 8 kept and 2 pending, the next Add drops it.
    if (m_entries + m_pending.entries.size() >= m_maxEntries) {
        m_current.clear();
        m_pending.entries.clear();
        return;
    }
    try {
        m_pending.entries.push_back(Entry{entry.dwFileAttributes, entry.ftCreationTime, entry.ftLastAccessTime,
                                          entry.ftLastWriteTime, entry.nFileSizeHigh, entry.nFileSizeLow,
                                          entry.dwReserved0, std::u16string(entry.cFileName)});
    } catch (const std::bad_alloc&) {
        m_current.clear();
        m_pending.entries.clear();
    }
}

void CKeptListings::MarkLastCounted() {
    if (!m_current.empty() && !m_pending.entries.empty())
        m_pending.entries.back().counted = true;
}

void CKeptListings::EndListing(bool complete) {
    if (complete && !m_current.empty()) {
        try {
            // The count is taken before the move empties m_pending.
            const size_t added = m_pending.entries.size();
            m_listings.insert_or_assign(m_current, std::move(m_pending));
            m_entries += added;
        } catch (const std::bad_alloc&) {
        }
    }
    m_current.clear();
    // Reset whether the listing was kept or not, so the next StartListing begins clean.
    m_pending = Kept{};
}

const CKeptListings::Listing* CKeptListings::Find(LPCWSTR directory) const {
    bool unchanged = false;
    const Listing* listing = FindAny(directory, unchanged);
    return unchanged ? listing : nullptr;
}

const CKeptListings::Listing* CKeptListings::FindAny(LPCWSTR directory, bool& unchanged,
                                                     const WIN32_FILE_ATTRIBUTE_DATA* now) const {
    unchanged = false;
    if (m_listings.empty())
        return nullptr;
    auto it = m_listings.find(std::u16string(directory));
    if (it == m_listings.end())
        return nullptr;
    WIN32_FILE_ATTRIBUTE_DATA read;
    // When the stamp cannot be read, the listing is still returned with unchanged left false.
    if (!now && StampOf(directory, read))
        now = &read;
    unchanged = now && SameStamp(*now, it->second.stamp);
    return &it->second.entries;
}

bool CKeptListings::SameStamp(const WIN32_FILE_ATTRIBUTE_DATA& a, const WIN32_FILE_ATTRIBUTE_DATA& b) {
    // Last-access time and sizes are not compared.
    return a.dwFileAttributes == b.dwFileAttributes && same_time(a.ftLastWriteTime, b.ftLastWriteTime) &&
           same_time(a.ftCreationTime, b.ftCreationTime);
}
