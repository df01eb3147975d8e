// What the end-to-end tests of the main program share: the started program, the mouse and keyboard of the test's
// own X display, and the program's identity.
#pragma once

#include "resources/KovraIds.h"

#include "platform/base/errors.h"
#include "platform/base/module.h"
#include "platform/commctrl/commctrl.h"
#include "platform/commctrl/imagelist.h"
#include "platform/devices/disks.h"
#include "platform/devices/fmifs.h"
#include "platform/fs/paths.h"
#include "platform/fs/volumes.h"
#include "platform/gdi/wingdi.h"
#include "platform/kernel/device_io.h"
#include "platform/res/resources.h"
#include "platform/ui/dialog.h"
#include "platform/ui/window.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace e2e {

using namespace std::chrono_literals;

inline constexpr auto kDeadline = 120s;
// The commands of the main program's tray menu.
inline constexpr UINT ID_TRAY_INSTANT_BACKUP = 32771;
inline constexpr UINT ID_TRAY_INSTANT_RESTORE = 32772;
inline constexpr UINT ID_TRAY_EXIT = 32774;
inline constexpr UINT ID_TRAY_MANAGE_SECURE_DISK = 32775;
inline constexpr LPCTSTR kRootKey = u"Software\\VEVUVUV\\Kovra";
inline constexpr const char16_t* kInstanceProperty =
    u"AFX_BRANNIC_H__D36F5573_9879_4ED3_8B5D_97A194EFF61D__INCLUDED_";

// Puts a built file into a test's folder: a hard link where the file system allows one, else a copy.
inline void Place(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code error;
    std::filesystem::create_hard_link(from, to, error);
    if (error)
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// Installs the program, its splash picture and its banner from the build into a test's program folder.
inline void InstallProgram(const std::string& folder) {
    const std::filesystem::path built = KOVRA_PROGRAM_DIR;
    for (const char* file : {"Kovra", "Splash.bmp", "bg_main.bmp"})
        Place(built / file, std::filesystem::path(folder) / file);
}

// Gives a host folder (made when missing) a drive letter, with a serial number of its own: 0x100 and the letter.
inline void AddDrive(char16_t letter, const std::string& root) {
    std::filesystem::create_directories(root);
    platform::fs::DriveInfo drive;
    drive.letter = letter;
    drive.hostRoot = root;
    drive.serial = 0x100u + letter;
    ASSERT_TRUE(platform::fs::SetDrive(drive));
}

// Plugs a disk of the image file `image` (made here, `megabytes` large) with one partition, formatted NTFS with
// `label` as the program formats it: the kernel host, the disk's devices and the volume mounted in the machine
// folder. The disk must be the only one plugged. `root` is the path of the volume's root ("X:\\"), `number` the
// disk's number for its unplugging.
inline void PlugNtfsDisk(const std::string& image, uint32_t megabytes, std::u16string label, DWORD& number,
                         std::u16string& root) {
    platform::kernel::EnableDeviceAccess();
    {
        const int fd = open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, off_t{megabytes} << 20), 0);
        uint8_t mbr[512] = {};
        const uint32_t first = 2048, count = (megabytes << 20) / 512 - first;
        mbr[446 + 4] = 0x07;
        std::memcpy(mbr + 446 + 8, &first, 4);
        std::memcpy(mbr + 446 + 12, &count, 4);
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
        ASSERT_EQ(pwrite(fd, mbr, sizeof mbr, 0), 512);
        close(fd);
    }
    platform::devices::DiskIdentity id;
    id.hardwareId = u"USB\\VID_0BDA&PID_9210";
    ASSERT_EQ(platform::devices::PlugDisk(image, id, number), ERROR_SUCCESS);
    const auto disks = platform::devices::ListDisks();
    ASSERT_EQ(disks.size(), 1u);
    ASSERT_EQ(disks[0].letters.size(), 1u);
    root = std::u16string{disks[0].letters[0], u':', u'\\'};
    {
        HMODULE fmifs = LoadLibraryW(u"FMIFS.DLL");
        ASSERT_NE(fmifs, nullptr);
        auto formatEx = reinterpret_cast<decltype(&FormatEx)>(GetProcAddress(fmifs, "FormatEx"));
        std::u16string fileSystem = u"NTFS";
        formatEx(root.data(), FMIFS_HARDDISK, fileSystem.data(), label.data(), TRUE, 0,
                 [](CALLBACKCOMMAND, DWORD, PVOID) -> BOOLEAN { return TRUE; });
        FreeLibrary(fmifs);
    }
    WCHAR fileSystem[16] = {};
    ASSERT_TRUE(GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fileSystem, 16));
    ASSERT_EQ(std::u16string(fileSystem), u"NTFS");
}

// Installs the program in a test's program folder (InstallProgram) and gives that folder the drive letter K:, where
// the program keeps its configuration (K:\Config).
inline void InstallOnDriveK(const std::string& folder) {
    InstallProgram(folder);
    AddDrive(u'K', folder);
}

// The German language library beside an installed program, in its folder "Lang".
inline void InstallGermanLibrary(const std::string& folder) {
    const std::filesystem::path lang = std::filesystem::path(folder) / "Lang";
    std::filesystem::create_directories(lang);
    Place(std::filesystem::path(KOVRA_PROGRAM_DIR) / "Lang" / "0x0407.dll", lang / "0x0407.dll");
}

// An installed program's Main.ini, in its folder "Config" (made when missing): the [Main] section with these lines.
inline void WriteMainIni(const std::string& folder, const std::string& lines) {
    const std::filesystem::path config = std::filesystem::path(folder) / "Config";
    std::filesystem::create_directories(config);
    std::ofstream(config / "Main.ini") << "[Main]\n" << lines;
}

// A started program (the main program, the companion program, a helper of theirs), its error output appended to a
// file of the test's; killed if the test leaves it running.
class Kovra {
public:
    // `outputFile`: a file the program's standard output is appended to, for a test that reads it or for a program
    // that may outlive the test (which must then not hold the test runner's pipe open); empty: the test's own.
    Kovra(const std::string& path, const std::string& errorFile, const std::vector<std::string>& args = {},
          const std::string& outputFile = {}) {
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!outputFile.empty())
            posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (posix_spawn(&m_pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Kovra() {
        if (m_pid > 0 && !m_exited) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Kovra(const Kovra&) = delete;
    Kovra& operator=(const Kovra&) = delete;

    // The process id; -1 when the program could not be started.
    pid_t Pid() const { return m_pid; }

    // Whether the program still runs (a program that could not be started does not).
    bool Running() {
        if (m_exited || m_pid <= 0)
            return false;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) != m_pid)
            return true;
        m_exited = true;
        // As a shell reports it: 128 and the signal for a program that a signal ended.
        m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    // Waits for the program to end: its exit code, or -1 when it did not end within `limit` (or never started).
    int Wait(std::chrono::seconds limit = kDeadline) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (Running()) {
            if (std::chrono::steady_clock::now() > deadline)
                return -1;
            std::this_thread::sleep_for(5ms);
        }
        return m_exitCode;
    }

private:
    pid_t m_pid = -1;
    bool m_exited = false;
    int m_exitCode = -1;
};

// The mouse and the keyboard of the test's X display.
class XInput {
public:
    explicit XInput(const std::string& display) : m_c(xcb_connect(display.c_str(), nullptr)) {
        if (xcb_connection_has_error(m_c))
            return;
        m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        // The key codes of the plain characters (the first key symbol of a key: no shift needed).
        const xcb_setup_t* setup = xcb_get_setup(m_c);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto* map = xcb_get_keyboard_mapping_reply(
            m_c, xcb_get_keyboard_mapping(m_c, setup->min_keycode, static_cast<uint8_t>(count)), nullptr);
        if (!map)
            return;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        for (int i = 0; i < count; ++i) {
            const xcb_keysym_t sym = syms[i * map->keysyms_per_keycode];
            if (sym >= 0x20 && sym < 0x7F && !m_keys.count(static_cast<char>(sym)))
                m_keys[static_cast<char>(sym)] = static_cast<uint8_t>(setup->min_keycode + i);
            if (sym != 0 && !m_symbols.count(sym))
                m_symbols[sym] = static_cast<uint8_t>(setup->min_keycode + i);
        }
        std::free(map);
    }
    ~XInput() { xcb_disconnect(m_c); }
    XInput(const XInput&) = delete;
    XInput& operator=(const XInput&) = delete;
    bool Connected() const { return m_screen != nullptr; }

    // The on-screen origin of the client area of the shown window titled `title`: a top-level window of the screen,
    // or one that a window manager framed.
    bool Origin(const std::string& title, int& x, int& y) const {
        auto* reply = xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, 12, "_NET_WM_NAME"), nullptr);
        const xcb_atom_t name = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return FindIn(m_screen->root, name, title, 0, x, y);
    }
    // The pointer moves to a point of the screen.
    void Move(int x, int y) const {
        xcb_test_fake_input(m_c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_screen->root, static_cast<int16_t>(x),
                            static_cast<int16_t>(y), 0);
        Sync();
    }
    // A mouse button goes down or up where the pointer is (1 left, 2 middle, 3 right, 4 and 5 the wheel).
    void Button(uint8_t button, bool press) const {
        xcb_test_fake_input(m_c, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0,
                            0, 0);
        Sync();
    }
    void Click(int x, int y, uint8_t button = 1) const {
        Move(x, y);
        Button(button, true);
        Button(button, false);
    }
    // The wheel turned by `notches` at a point: up (away from the user) when positive.
    void Wheel(int x, int y, int notches) const {
        Move(x, y);
        for (int i = 0; i < std::abs(notches); ++i) {
            Button(notches > 0 ? 4 : 5, true);
            Button(notches > 0 ? 4 : 5, false);
        }
    }
    // The left button held from one point to another, through a few steps between.
    void Drag(int x0, int y0, int x1, int y1) const {
        Move(x0, y0);
        Button(1, true);
        for (int step = 1; step <= 8; ++step)
            Move(x0 + (x1 - x0) * step / 8, y0 + (y1 - y0) * step / 8);
        Button(1, false);
    }
    // Types plain characters (lower-case letters and digits) into whatever has the focus.
    bool Type(const std::string& text) const {
        for (char ch : text) {
            const auto key = m_keys.find(ch);
            if (key == m_keys.end())
                return false;
            xcb_test_fake_input(m_c, XCB_KEY_PRESS, key->second, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            xcb_test_fake_input(m_c, XCB_KEY_RELEASE, key->second, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        }
        Sync();
        return true;
    }

    // Presses and releases the key of an X key symbol (0xFF0D Return, 0xFF09 Tab, ...).
    bool Key(uint32_t symbol) const { return Chord({symbol}); }
    // Presses the keys of the symbols in order and lets them go in the opposite order (Alt and Space: {0xFFE9, 0x20}).
    bool Chord(const std::vector<uint32_t>& symbols) const {
        std::vector<uint8_t> keys;
        for (uint32_t symbol : symbols) {
            const auto key = m_symbols.find(symbol);
            if (key == m_symbols.end())
                return false;
            keys.push_back(key->second);
        }
        for (uint8_t key : keys)
            xcb_test_fake_input(m_c, XCB_KEY_PRESS, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        for (auto key = keys.rbegin(); key != keys.rend(); ++key)
            xcb_test_fake_input(m_c, XCB_KEY_RELEASE, *key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        Sync();
        return true;
    }
    // The colour shown at a point of the screen, as 0xRRGGBB; ~0u when it cannot be read.
    uint32_t Pixel(int x, int y) const {
        auto* img = xcb_get_image_reply(m_c,
                                        xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_screen->root,
                                                      static_cast<int16_t>(x), static_cast<int16_t>(y), 1, 1, ~0u),
                                        nullptr);
        if (!img)
            return ~0u;
        uint32_t colour = ~0u;
        if (xcb_get_image_data_length(img) >= 4) {
            const uint8_t* data = xcb_get_image_data(img);
            colour = static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[1]) << 8 | data[0];
        }
        std::free(img);
        return colour;
    }

    // Debugging aid: the screen as a PPM file.
    void Shot(const std::string& path) const {
        auto* img = xcb_get_image_reply(m_c,
                                        xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_screen->root, 0, 0,
                                                      m_screen->width_in_pixels, m_screen->height_in_pixels, ~0u),
                                        nullptr);
        if (!img)
            return;
        const uint8_t* data = xcb_get_image_data(img);
        std::ofstream out(path, std::ios::binary);
        out << "P6\n" << m_screen->width_in_pixels << " " << m_screen->height_in_pixels << "\n255\n";
        for (int i = 0; i < m_screen->width_in_pixels * m_screen->height_in_pixels; ++i)
            out << data[i * 4 + 2] << data[i * 4 + 1] << data[i * 4];
        std::free(img);
    }

private:
    bool FindIn(xcb_window_t parent, xcb_atom_t name, const std::string& title, int depth, int& x, int& y) const {
        auto* tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, parent), nullptr);
        if (!tree)
            return false;
        bool found = false;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
            auto* a = xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, children[i]), nullptr);
            const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(a);
            if (!viewable)
                continue;
            auto* p = xcb_get_property_reply(
                m_c, xcb_get_property(m_c, 0, children[i], name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
            std::string value;
            if (p)
                value.assign(static_cast<const char*>(xcb_get_property_value(p)),
                             static_cast<size_t>(xcb_get_property_value_length(p)));
            std::free(p);
            if (value != title) {
                // A window manager's frame holds the window one level down.
                if (depth == 0)
                    found = FindIn(children[i], name, title, 1, x, y);
                continue;
            }
            auto* t = xcb_translate_coordinates_reply(
                m_c, xcb_translate_coordinates(m_c, children[i], m_screen->root, 0, 0), nullptr);
            if (t) {
                x = t->dst_x;
                y = t->dst_y;
                found = true;
            }
            std::free(t);
        }
        std::free(tree);
        return found;
    }
    void Sync() const { std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)); }

    xcb_connection_t* m_c;
    xcb_screen_t* m_screen = nullptr;
    std::map<char, uint8_t> m_keys;
    std::map<uint32_t, uint8_t> m_symbols;
};

// The top-level windows, taken at one moment: a walk from window to window would end early at a window (a message
// box) closed during the walk.
inline std::vector<HWND> TopLevelWindows() {
    std::vector<HWND> windows;
    EnumWindows(
        [](HWND hwnd, LPARAM lParam) {
            reinterpret_cast<std::vector<HWND>*>(lParam)->push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    return windows;
}

// The running program's main menu dialog, found as a second start finds it (by the instance property); null when
// there is none.
inline HWND FindMainDialog() {
    for (HWND hwnd : TopLevelWindows())
        if (GetPropW(hwnd, kInstanceProperty))
            return hwnd;
    return nullptr;
}

// The shown top-level windows with the title, other than `except`.
inline std::vector<HWND> ShownTitled(const std::u16string& title, HWND except = nullptr) {
    std::vector<HWND> found;
    for (HWND hwnd : TopLevelWindows()) {
        WCHAR text[256] = {};
        GetWindowTextW(hwnd, text, 256);
        if (hwnd != except && title == text && IsWindowVisible(hwnd))
            found.push_back(hwnd);
    }
    return found;
}

// The first shown top-level window with the title, other than `except`; null when there is none.
inline HWND FindShown(const std::u16string& title, HWND except = nullptr) {
    const std::vector<HWND> found = ShownTitled(title, except);
    return found.empty() ? nullptr : found.front();
}

// The selection file as the format gives it: UTF-16LE with its mark, CR LF line ends.
inline void WriteSelectionFile(const std::filesystem::path& path, const std::vector<std::u16string>& lines) {
    std::string bytes = "\xFF\xFE";
    for (const auto& line : lines)
        for (char16_t c : line + u"\r\n") {
            bytes += static_cast<char>(c & 0xFF);
            bytes += static_cast<char>(c >> 8);
        }
    std::ofstream(path, std::ios::binary) << bytes;
}

// A selection file that checks each of the roots whole (a folder, a drive, an agent's root).
inline void WriteSelection(const std::filesystem::path& path, const std::vector<std::u16string>& roots) {
    std::vector<std::u16string> lines{u"#Version : 1.0.0", u"#Date : 2026/12/10"};
    for (const auto& root : roots)
        lines.push_back(u"D\t1\t" + root);
    WriteSelectionFile(path, lines);
}

// A dialog procedure that answers nothing, for templates built only to be measured.
inline INT_PTR CALLBACK QuietDialogProc(HWND, UINT, WPARAM, LPARAM) {
    return FALSE;
}

// Where the program's Expert Mode dialog has the middle of each tab and of a button of a page, in client
// coordinates: the dialog built here from the program's own template, with the tabs the program gives it.
struct ExpertLayout {
    // In the order the tabs show: Auto-Backup, Schedule Backup, Instant Backup, Instant Restore, System.
    POINT tabs[5] = {};
    POINT button = {};
    bool ok = false;
};

// `button`: the button's place in its page's template, in dialog units.
inline ExpertLayout MeasureExpertDialog(HMODULE resources, RECT button) {
    ExpertLayout layout;
    HWND dlg = CreateDialogParamW(resources, MAKEINTRESOURCEW(IDD_EXPERT_MODE), nullptr, QuietDialogProc, 0);
    if (!dlg)
        return layout;
    HWND tab = GetDlgItem(dlg, IDC_EXPERT_TAB);
    HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR32, 0, 1);
    // The image list in the order of the tabs.
    for (UINT icon :
         {IDI_TAB_AUTO_BACKUP, IDI_TAB_SCHEDULE, IDI_TAB_INSTANT_BACKUP, IDI_TAB_INSTANT_RESTORE, IDI_TAB_SYSTEM})
        ImageList_AddIcon(images, LoadIconW(resources, MAKEINTRESOURCEW(icon)));
    SendMessageW(tab, TCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images));
    // Built as the program builds them: System first, each new tab in front.
    const struct {
        UINT text;
        int image;
    } built[] = {{IDS_TAB_SYSTEM, 4},
                 {IDS_TAB_INSTANT_RESTORE, 3},
                 {IDS_TAB_INSTANT_BACKUP, 2},
                 {IDS_TAB_SCHEDULE, 1},
                 {IDS_TAB_AUTO_BACKUP, 0}};
    for (const auto& b : built) {
        WCHAR text[64] = {};
        LoadStringW(resources, b.text, text, 64);
        TCITEMW item{};
        item.mask = TCIF_TEXT | TCIF_IMAGE | TCIF_PARAM;
        item.pszText = text;
        item.iImage = b.image;
        SendMessageW(tab, TCM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    RECT tabRect{};
    GetWindowRect(tab, &tabRect);
    POINT tabOrigin{tabRect.left, tabRect.top};
    ScreenToClient(dlg, &tabOrigin);
    layout.ok = true;
    for (int i = 0; i < 5; ++i) {
        RECT rc{};
        layout.ok =
            layout.ok && SendMessageW(tab, TCM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&rc));
        layout.tabs[i] = POINT{tabOrigin.x + (rc.left + rc.right) / 2, tabOrigin.y + (rc.top + rc.bottom) / 2};
    }
    // The page stands at (1, 98).
    MapDialogRect(dlg, &button);
    layout.button = POINT{1 + (button.left + button.right) / 2, 98 + (button.top + button.bottom) / 2};
    DestroyWindow(dlg);
    ImageList_Destroy(images);
    return layout;
}

} // namespace e2e
