// File information and the system image lists, with pictures from the desktop's icon theme or drawn here.
#include "platform/shell/fileinfo.h"
#include "platform/shell/shell_internal.h"
#include "platform/shell/shellfolder.h"
#include "platform/shell/specialfolders.h"

#include "platform/base/errors.h"
#include "platform/base/strings.h"
#include "platform/commctrl/imagelist.h"
#include "platform/fs/files.h"
#include "platform/fs/volumes.h"
#include "platform/gdi/wingdi.h"

#include <cairo.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace platform::shell {
namespace {

using platform::ui::ImagePixels;

// What a picture shows when the theme has none.
enum class Shape { File, Folder, FolderOpen, Drive, Computer, Network };

// The names are tried against the icon theme in order; the shape is drawn when none is found. Both
// together form IndexOf's cache key.
struct Picture {
    std::vector<std::string> names; // theme icon names, best first
    Shape shape = Shape::File;
};

// A PNG scaled to size x size; false when it cannot be read.
bool LoadPng(const std::string& path, int size, ImagePixels& out) {
    // On failure cairo returns an error surface, not null, so the status is checked and the
    // surface is still destroyed.
    cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(png) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(png);
        return false;
    }
    const int w = cairo_image_surface_get_width(png);
    const int h = cairo_image_surface_get_height(png);
    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(target);
    // Each axis is scaled on its own, so a non-square PNG is stretched to fill the square; a zero
    // width or height skips the scaling.
    if (w > 0 && h > 0)
        cairo_scale(cr, static_cast<double>(size) / w, static_cast<double>(size) / h);
    cairo_set_source_surface(cr, png, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(target);
    out.width = size;
    out.height = size;
    // Starts fully transparent; pixels with alpha 0 are skipped below and stay 0.
    out.argb.assign(static_cast<size_t>(size) * size, 0);
    const auto* data = cairo_image_surface_get_data(target);
    const int stride = cairo_image_surface_get_stride(target);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            uint32_t p = 0;
            std::memcpy(&p, data + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4, 4);
            // ARGB32 stores each pixel as a native 32-bit word with alpha in the top byte, so a
            // memcpy into uint32_t reads the channels by shift.
            const uint32_t a = p >> 24;
            if (a == 0)
                continue;
            // cairo keeps premultiplied colour; the image lists keep it straight.
            auto channel = [&](int shift) { return std::min<uint32_t>(255, ((p >> shift) & 0xFF) * 255 / a); };
            out.argb[static_cast<size_t>(y) * size + x] =
                (a << 24) | (channel(16) << 16) | (channel(8) << 8) | channel(0);
        }
    }
    cairo_surface_destroy(target);
    cairo_surface_destroy(png);
    return true;
}

// The layer's own pictures: plain shapes in the colours a desktop uses for them.
ImagePixels DrawShape(Shape shape, int size) {
    ImagePixels p;
    p.width = p.height = size;
    p.argb.assign(static_cast<size_t>(size) * size, 0);
    // Coordinates are on a 16-unit grid, scaled to size, with the end exclusive. At size 32,
    // fill(1, 3, 7, 5) colours x 2..13 and y 6..9.
    auto fill = [&](int x0, int y0, int x1, int y1, uint32_t rgb) {
        for (int y = y0 * size / 16; y < y1 * size / 16; ++y)
            for (int x = x0 * size / 16; x < x1 * size / 16; ++x)
                p.argb[static_cast<size_t>(y) * size + x] = 0xFF000000u | rgb;
    };
    // Rectangles are painted back to front, so later ones cover earlier ones.
    switch (shape) {
    case Shape::Folder:
        fill(1, 3, 7, 5, 0xC89B3C);
        fill(1, 4, 15, 14, 0xE8B84A);
        break;
    case Shape::FolderOpen:
        fill(1, 3, 7, 5, 0xC89B3C);
        fill(1, 4, 15, 14, 0xC89B3C);
        fill(3, 7, 16, 14, 0xF2CE6B);
        break;
    case Shape::Drive:
        fill(1, 5, 15, 12, 0x808080);
        fill(2, 6, 14, 11, 0xC0C0C0);
        fill(11, 9, 13, 10, 0x20C020);
        break;
    case Shape::Computer:
        fill(2, 2, 14, 11, 0x505050);
        fill(3, 3, 13, 10, 0x4A90D9);
        fill(6, 11, 10, 13, 0x505050);
        fill(3, 13, 13, 14, 0x505050);
        break;
    case Shape::Network:
        fill(1, 3, 7, 5, 0x6A8FB0);
        fill(1, 4, 15, 12, 0x8FB3D4);
        fill(7, 12, 9, 15, 0x404040);
        break;
    case Shape::File:
        fill(3, 1, 13, 15, 0x909090);
        fill(4, 2, 12, 14, 0xFFFFFF);
        fill(5, 5, 11, 6, 0xA0A0A0);
        fill(5, 8, 11, 9, 0xA0A0A0);
        break;
    }
    return p;
}

// Declared here because IndexOfFileType calls it before its definition.
Picture FilePicture(const std::string& type);

// Keeps a 16- and a 32-pixel list that always take the same index for a picture, and three caches:
// MIME type to index, picture description to index, and found icon files to index. Searching the
// theme runs without the mutex; loading and adding happen under it.
class SystemImageLists {
public:
    SystemImageLists() {
        // Both lists start with room for 16 images and grow by 16.
        m_small = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 16, 16);
        m_large = ImageList_Create(32, 32, ILC_COLOR32 | ILC_MASK, 16, 16);
    }
    HIMAGELIST Small() const { return m_small; }
    HIMAGELIST Large() const { return m_large; }

    // The index of the picture of files of a MIME type: every file of a listing asks, most of them for a few types.
    int IndexOfFileType(const std::string& type) {
        {
            std::lock_guard lock(m_mutex);
            // The type cache is trusted only while the theme key matches the one it was filled
            // under; IndexOf clears it when the key changes.
            if (IconThemeKeyIs(m_theme))
                if (auto it = m_byFileType.find(type); it != m_byFileType.end())
                    return it->second;
        }
        // The lookup runs outside the lock, and its result is stored only if the theme key still
        // matches.
        const int index = IndexOf(FilePicture(type));
        if (index >= 0) {
            std::lock_guard lock(m_mutex);
            if (IconThemeKeyIs(m_theme))
                m_byFileType[type] = index;
        }
        return index;
    }

    // The index of a picture in both lists, adding it on first use.
    int IndexOf(const Picture& picture) {
        // Every file of a type and every folder asks for the same picture: the answer found for it the first time
        // holds while the theme's lookups do.
        std::string wanted(1, static_cast<char>('0' + static_cast<int>(picture.shape)));
        for (const std::string& name : picture.names) {
            wanted += '\n';
            wanted += name;
        }
        {
            std::lock_guard lock(m_mutex);
            // A changed theme key drops both lookup caches and records the new key. m_indexes
            // keeps its entries, since they are keyed by file paths and shapes.
            if (!IconThemeKeyIs(m_theme)) {
                m_byPicture.clear();
                m_byFileType.clear();
                m_theme = IconThemeKey();
            }
            if (auto it = m_byPicture.find(wanted); it != m_byPicture.end())
                return it->second;
        }
        // The key is read before the search, so a theme change during LookUp keeps its result out
        // of the cache.
        const std::string theme = IconThemeKey();
        const int index = LookUp(picture);
        if (index >= 0) {
            std::lock_guard lock(m_mutex);
            if (theme == m_theme)
                m_byPicture[wanted] = index;
        }
        return index;
    }

private:
    int LookUp(const Picture& picture) {
        std::string smallFile, largeFile;
        // The first name with a 16-pixel file wins, and the 32-pixel file comes from that same
        // name.
        for (const std::string& name : picture.names) {
            smallFile = FindThemeIcon(name, 16);
            if (!smallFile.empty()) {
                largeFile = FindThemeIcon(name, 32);
                break;
            }
        }
        // Pictures that resolve to the same files, or fall back to the same shape, share one
        // index.
        const std::string key = smallFile.empty() ? "shape:" + std::to_string(static_cast<int>(picture.shape))
                                                  : smallFile + '|' + largeFile;
        std::lock_guard lock(m_mutex);
        if (auto it = m_indexes.find(key); it != m_indexes.end())
            return it->second;
        ImagePixels small, large;
        // If either PNG fails, both sizes are drawn, so the two lists show the same picture at one
        // index.
        if (smallFile.empty() || !LoadPng(smallFile, 16, small) || !LoadPng(largeFile, 32, large)) {
            small = DrawShape(picture.shape, 16);
            large = DrawShape(picture.shape, 32);
        }
        const int index = platform::ui::AddImagePixels(m_small, small);
        // Callers use one index for both lists, so a differing index from the large list counts as
        // failure, and nothing is cached.
        if (index < 0 || platform::ui::AddImagePixels(m_large, large) != index)
            return -1;
        m_indexes[key] = index;
        return index;
    }

    std::mutex m_mutex;
    std::map<std::string, int> m_byPicture; // for the theme's lookups under m_theme
    // std::less<> lets the map be searched without building a new key string.
    std::map<std::string, int, std::less<>> m_byFileType;
    // The theme key both lookup caches were filled under.
    std::string m_theme;
    HIMAGELIST m_small;
    HIMAGELIST m_large;
    // Found icon files or a shape number, mapped to an index; it is kept across theme changes.
    std::map<std::string, int> m_indexes;
};

// Created on first use and never destroyed, because controls may still hold the lists at exit.
SystemImageLists& Lists() {
    // Never destroyed: the lists are the shell's for the whole run, and controls may still hold them at exit.
    static SystemImageLists* lists = new SystemImageLists;
    return *lists;
}

// The picture of a file of a MIME type.
Picture FilePicture(const std::string& type) {
    // For example, "image/png" gives "image-png", then "image-x-generic", then "text-x-generic",
    // with the file shape as the last resort.
    Picture p;
    std::string icon = type;
    for (char& c : icon)
        if (c == '/')
            c = '-';
    p.names.push_back(icon);
    // With no '/', find gives npos and the whole type is kept, so "foo" gives "foo-x-generic".
    p.names.push_back(type.substr(0, type.find('/')) + "-x-generic");
    p.names.push_back("text-x-generic");
    p.shape = Shape::File;
    return p;
}

// Checked in order: desktop, My Computer, other virtual folders, then by the last item's kind; any
// other kind is pictured by the MIME type of its name. open changes only folder pictures.
Picture PictureOf(const Place& place, bool open) {
    Picture p;
    auto folderPicture = [&](const std::u16string& path) {
        const UserFolders u = GetUserFolders();
        // The desktop and documents folders get their own theme name ahead of the plain folder
        // names; an empty path matches neither.
        if (!path.empty() && EqualNoCase(path, u.desktop))
            p.names.push_back("user-desktop");
        else if (!path.empty() && EqualNoCase(path, u.documents))
            p.names.push_back("folder-documents");
        if (open)
            p.names.push_back("folder-open");
        p.names.push_back("folder");
        p.shape = open ? Shape::FolderOpen : Shape::Folder;
    };
    if (place.desktop) {
        p.names = {"user-desktop", "folder"};
        p.shape = Shape::Folder;
        return p;
    }
    if (place.virtualCsidl == CSIDL_DRIVES) {
        p.names = {"computer"};
        p.shape = Shape::Computer;
        return p;
    }
    if (place.virtualCsidl) {
        p.names = {"preferences-system", "folder"};
        p.shape = Shape::Folder;
        return p;
    }
    switch (place.last.kind) {
    case ItemKind::Drive: {
        p.shape = Shape::Drive;
        // The drive type picks the theme names; a remote drive is also drawn with the network
        // shape.
        switch (GetDriveTypeW(place.path.c_str())) {
        case DRIVE_REMOVABLE:
            p.names = {"drive-removable-media", "drive-harddisk"};
            break;
        case DRIVE_CDROM:
            p.names = {"drive-optical", "drive-harddisk"};
            break;
        case DRIVE_REMOTE:
            p.names = {"folder-remote", "drive-harddisk"};
            p.shape = Shape::Network;
            break;
        default:
            p.names = {"drive-harddisk"};
            break;
        }
        return p;
    }
    case ItemKind::Share:
        p.names = {"folder-remote", "folder"};
        p.shape = Shape::Network;
        return p;
    case ItemKind::Link:
        // The profile and fonts links get their own name first and then the usual folder names.
        if (EqualNoCase(place.path, GetUserFolders().profile))
            p.names.push_back("user-home");
        else if (EqualNoCase(place.path, GetUserFolders().fonts))
            p.names.push_back("preferences-desktop-font");
        folderPicture(place.path);
        return p;
    case ItemKind::Folder:
        folderPicture(place.path);
        return p;
    default:
        return FilePicture(MimeTypeOf(place.last.name, false));
    }
}

std::u16string TypeName(const Place& place) {
    // Folders get a fixed text; anything else gets the MIME type of its name, converted to UTF-16.
    if (place.folder)
        return u"File folder";
    return Utf8ToUtf16(MimeTypeOf(place.last.name, false));
}

// Frees the list SHGetFileInfoW makes from a path.
struct ListDeleter {
    void operator()(ITEMIDLIST* p) const { ILFree(p); }
};

} // namespace
} // namespace platform::shell

using namespace platform::shell;

DWORD_PTR SHGetFileInfoW(LPCWSTR pszPath, DWORD dwFileAttributes, SHFILEINFOW* psfi, UINT cbFileInfo, UINT uFlags) {
    // Fails before writing anything when the path is null or the struct is smaller than
    // SHFILEINFOW.
    if (!pszPath || (psfi && cbFileInfo < sizeof(SHFILEINFOW)))
        return 0;
    // Owns only a list made here from a path; with SHGFI_PIDL the caller's list is borrowed.
    std::unique_ptr<ITEMIDLIST, ListDeleter> owned;
    PCIDLIST_ABSOLUTE pidl = nullptr;
    if (uFlags & SHGFI_PIDL) {
        pidl = reinterpret_cast<PCIDLIST_ABSOLUTE>(pszPath);
    } else if (uFlags & SHGFI_USEFILEATTRIBUTES) {
        // Only the name and the attributes count: a bare name stands as if it lay on C:.
        std::u16string path = pszPath;
        // A bare name such as "readme.txt" becomes "C:\readme.txt"; the directory bit of the
        // attributes is passed along with it.
        if (path.find(u'\\') == std::u16string::npos && path.find(u':') == std::u16string::npos)
            path = u"C:\\" + path;
        auto items = ItemsOfPathUnchecked(path, (dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
        if (!items)
            return 0;
        // The caller's attributes replace the last item's own when that item is a folder or a
        // file.
        if (!items->empty() && (items->back().kind == ItemKind::Folder || items->back().kind == ItemKind::File))
            items->back().attributes = dwFileAttributes;
        owned.reset(MakeList(*items));
        pidl = owned.get();
    } else {
        auto items = ItemsOfPath(pszPath, nullptr);
        if (!items)
            return 0;
        owned.reset(MakeList(*items));
        pidl = owned.get();
    }
    const Place place = Resolve(pidl);
    if (!place.valid)
        return 0;
    const bool small = (uFlags & SHGFI_SMALLICON) != 0;
    // The open picture is used only for folders.
    const bool open = (uFlags & SHGFI_OPENICON) && place.folder;
    SystemImageLists& lists = Lists();
    int index = -1;
    if (uFlags & (SHGFI_SYSICONINDEX | SHGFI_ICON)) {
        // Plain files go through the MIME type cache; the desktop, virtual folders, drives and
        // folders each build a Picture.
        const bool file = !place.desktop && !place.virtualCsidl && place.last.kind == ItemKind::File;
        index = file ? lists.IndexOfFileType(MimeTypeOf(place.last.name, false)) : lists.IndexOf(PictureOf(place, open));
        // When an icon or index is asked for, failing to get one fails the call before psfi is
        // written.
        if (index < 0)
            return 0;
    }
    if (psfi) {
        if (uFlags & (SHGFI_SYSICONINDEX | SHGFI_ICON))
            psfi->iIcon = index;
        if (uFlags & SHGFI_ICON) {
            // The icon comes from the small or the large list; both hold the same index.
            psfi->hIcon = ImageList_GetIcon(small ? lists.Small() : lists.Large(), index, ILD_NORMAL);
            if (!psfi->hIcon)
                return 0;
        }
        if (uFlags & SHGFI_ATTRIBUTES) {
            // With SHGFI_ATTR_SPECIFIED the caller's dwAttributes is the mask of bits to test;
            // otherwise every bit but SFGAO_VALIDATE is asked for.
            const ULONG asked = (uFlags & SHGFI_ATTR_SPECIFIED) ? psfi->dwAttributes : 0xFFFFFFFFu & ~SFGAO_VALIDATE;
            psfi->dwAttributes = AttributesOf(place, asked);
        }
        if (uFlags & SHGFI_DISPLAYNAME) {
            std::u16string name;
            DisplayName(pidl, SHGDN_NORMAL, name);
            // Cut to MAX_PATH characters, counting the terminator.
            lstrcpynW(psfi->szDisplayName, name.c_str(), MAX_PATH);
        }
        if (uFlags & SHGFI_TYPENAME)
            lstrcpynW(psfi->szTypeName, TypeName(place).c_str(), 80);
    }
    // With SHGFI_SYSICONINDEX the answer is the handle of the list the index belongs to; otherwise
    // 1 means success.
    if (uFlags & SHGFI_SYSICONINDEX)
        return reinterpret_cast<DWORD_PTR>(small ? lists.Small() : lists.Large());
    return 1;
}
