/*
 * Backs up and restores Outlook Express for each identity: the registry parts (account settings,
 * signatures, rules, blocked senders) as export files, the mailbox store folder, and the shared
 * address book file. Init accepts the client when OEAccess is not zero, its program exists, a
 * default id is recorded and some identity has accounts checked. LoadIdentityTable fills
 * m_identities, the name-to-id table. BackupReg writes the parts to
 * "<set>\OutlookExpress\<identity>\" and records each identity and the default id in "oe.ini",
 * while the engine copies the store and address book through the node answers and MapBackupPath.
 * On restore, SetIdentityPairs fills m_restoreMap, MapRestorePath redirects the store and the
 * address book, and AfterRestore loads the parts.
 */
#include "agents/OutlookEAgent.h"

#include "agents/AgentHelpers.h"
#include "agents/MailAgentOps.h"
#include "app/AppServices.h"
#include "app/Utility.h"
#include "engine/BackManager.h"
#include "engine/DesktopFolder.h"
#include "engine/EnumIDListPtr.h"

#include "platform/afx/ListCtrl.h"
#include "platform/base/strings.h"
#include "platform/fs/files.h"
#include "platform/fs/find.h"
#include "platform/registry/ini.h"
#include "platform/registry/registry.h"
#include "platform/system/environment.h"

#include <memory>

IMPLEMENT_DYNAMIC(COutlookEAgent, CBackAgent)

using namespace agents;
using namespace mailagent;

namespace {

constexpr const char16_t* kSource = u"OutlookEAgent";
// The per-identity sub key whose "Store Root" value names the mailbox store folder.
constexpr const char16_t* kMailPath = u"Software\\Microsoft\\Outlook Express\\5.0";

// The open key lives from the enumeration's first call to its closing call; no enumeration is left open.
struct KeyEnumeration {
    platform::OwnedKey key;
    DWORD index = 0;
};
// Shared by every GetNextKeyName call of every instance, so only one key enumeration can be in
// progress at a time.
KeyEnumeration& Enumeration() {
    static KeyEnumeration enumeration;
    return enumeration;
}

// Builds the key "Identities\<id>\<key>" under the current user; for example, id "{X}" with
// "Software\Microsoft\Internet Account Manager" gives "Identities\{X}\Software\Microsoft\Internet
// Account Manager".
CString IdentityKey(const CString& strId, LPCTSTR lpszKey) {
    CString key;
    key.Format(_T("%s\\%s\\%s"), _T("Identities"), strId.GetString(), lpszKey);
    return key;
}

// An identity counts as used when its mail key has a non-zero "Accounts Checked" value; a missing
// value or key means unused. Both Init and FillIdentityList rely on this test.
bool IsUsed(const CString& strId) {
    DWORD checked = 0;
    return ReadRegDword(HKEY_CURRENT_USER, IdentityKey(strId, _T("Software\\Microsoft\\Outlook Express\\5.0\\Mail")),
                        _T("Accounts Checked"), checked) &&
           checked != 0;
}

} // namespace

COutlookEAgent::~COutlookEAgent() = default;

int COutlookEAgent::OnRegister() {
    return 1;
}

CString COutlookEAgent::GetDataFolderName() {
    return CString(u"OutlookExpress");
}

int COutlookEAgent::CanExpand() {
    return 0;
}

HTREEITEM COutlookEAgent::FindCoveringItem(CShellTreeCtrl*, HTREEITEM, LPCTSTR) {
    return nullptr;
}

// Walks one key's sub keys through the shared enumeration. A non-empty lpszSubKey opens that key
// under hRoot and returns its first sub key, an empty one returns the next, and a null sub key
// with a null name closes the key. Example: ("Identities", buf) reads index 0, and each ("", buf)
// after it reads 1, 2 and so on until ERROR_NO_MORE_ITEMS.
LONG COutlookEAgent::GetNextKeyName(HKEY hRoot, LPCTSTR lpszSubKey, LPTSTR lpszName, DWORD dwSize) {
    KeyEnumeration& e = Enumeration();
    if (!lpszSubKey && !lpszName) {
        e.key.reset();
        e.index = 0;
        return ERROR_SUCCESS;
    }
    if (lpszSubKey && *lpszSubKey) {
        e.key.reset();
        e.index = 0;
        HKEY key = nullptr;
        if (LONG error = RegOpenKeyExW(hRoot, lpszSubKey, 0, KEY_READ, &key))
            return error;
        e.key.reset(key);
    } else {
        ++e.index;
    }
    // Advancing with no open key, or with a null name buffer, answers ERROR_INVALID_HANDLE. A
    // failed open returns the registry error and leaves no key open.
    if (!e.key || !lpszName)
        return ERROR_INVALID_HANDLE;
    // dwSize is in characters. A name that does not fit returns ERROR_MORE_DATA, which ends the
    // callers' loops just as the end of the list does.
    DWORD size = dwSize;
    return RegEnumKeyExW(e.key.get(), e.index, lpszName, &size, nullptr, nullptr, nullptr, nullptr);
}

int COutlookEAgent::Init() {
    // Init runs on each fill, so the file table is rebuilt each time. Each item text maps to
    // itself, which makes the set file of a registry part carry the item's own text.
    m_itemFiles.Reset(2);
    for (const CString* text :
         {&m_strAccountSettings, &m_strMailbox, &m_strSignatures, &m_strMessageRules, &m_strBlockSender})
        m_itemFiles.Add(*text, *text);
    // A missing "OEAccess" value counts as 1; only an explicit 0 makes the client unusable.
    DWORD access = 1;
    if (!ReadRegDword(HKEY_LOCAL_MACHINE,
                      _T("Software\\Microsoft\\Windows\\CurrentVersion\\Setup\\Oc Manager\\Subcomponents"),
                      _T("OEAccess"), access))
        access = 1;
    if (access == 0)
        return 0;
    // The path recorded for msimn.exe may hold environment variables, so it is expanded before the
    // existence check.
    m_strProgramPath = ExpandedText(RecordedProgramPath(_T("msimn.exe")));
    if (m_strProgramPath.IsEmpty() || !CAppServices::FileExists(m_strProgramPath))
        return 0;
    // Without a "Default User ID" the client is unusable. The id is kept for ItemKey, which places
    // the default identity's account settings in the plain key.
    if (!ReadRegText(HKEY_CURRENT_USER, _T("Identities"), _T("Default User ID"), m_strDefaultId))
        return 0;
    bool used = false;
    WCHAR id[256] = {};
    // The loop stops at the first identity with accounts checked. The enumeration is closed
    // afterwards on every path, including an empty or unreadable "Identities" key.
    for (LONG r = GetNextKeyName(HKEY_CURRENT_USER, _T("Identities"), id, 256); r == ERROR_SUCCESS && !used;
         r = GetNextKeyName(HKEY_CURRENT_USER, _T(""), id, 256))
        used = IsUsed(id);
    GetNextKeyName(nullptr, nullptr, nullptr, 0);
    if (!used)
        return 0;
    m_bInitialized = 1;
    return 1;
}

std::vector<CString> COutlookEAgent::LoadIdentityTable() {
    // Rebuilds the name-to-id table from scratch. Identities without a readable "Username" are
    // left out, and the names come back in registry order.
    m_identities.Reset(2);
    std::vector<CString> names;
    WCHAR id[256] = {};
    for (LONG r = GetNextKeyName(HKEY_CURRENT_USER, _T("Identities"), id, 256); r == ERROR_SUCCESS;
         r = GetNextKeyName(HKEY_CURRENT_USER, _T(""), id, 256)) {
        CString user;
        if (!ReadRegText(HKEY_CURRENT_USER, CString(_T("Identities\\")) + id, _T("Username"), user))
            continue;
        // A second identity of one user name keeps its own keys, folder and line under a name of its own.
        CString name = user;
        // Example: two identities both named "Main Identity" become "Main Identity" and "Main
        // Identity (2)"; a third becomes "Main Identity (3)" unless that name is already taken.
        for (int n = 2; m_identities.Lookup(name); ++n)
            name.Format(_T("%s (%d)"), user.GetString(), n);
        m_identities.Add(name, id);
        names.push_back(name);
    }
    GetNextKeyName(nullptr, nullptr, nullptr, 0);
    return names;
}

// Tells whether an identity, found by its table name, has the part of the given kind on this
// computer: 2 account settings, 3 mailbox store, 4 signatures, 5 rules, 6 blocked senders. An
// unknown name or kind answers 0.
int COutlookEAgent::CheckRegByItemName(LPCTSTR lpszUserName, int nKind, CString* pStorePath) {
    LPCTSTR id = m_identities.Lookup(lpszUserName);
    if (!id)
        return 0;
    const CString identity(id);
    CString value;
    switch (nKind) {
    case 2:
        // Answers 1 for the default identity without checking a key, since its accounts live in
        // the plain key; any other identity needs its own key to open.
        return identity == m_strDefaultId ||
               UserKeyOpens(IdentityKey(identity, _T("Software\\Microsoft\\Internet Account Manager")));
    case 3:
        // The store path is returned expanded and without a trailing backslash, ready for
        // CItemIDList and for MapRestorePath to prefix.
        if (!ReadRegText(HKEY_CURRENT_USER, IdentityKey(identity, kMailPath), _T("Store Root"), value))
            return 0;
        if (pStorePath)
            *pStorePath = WithoutTrailingBackslash(ExpandedText(value));
        return 1;
    case 4:
        // Signatures count as present only when a "Default Signature" value can be read.
        return ReadRegText(HKEY_CURRENT_USER,
                           IdentityKey(identity, _T("Software\\Microsoft\\Outlook Express\\5.0\\signatures")),
                           _T("Default Signature"), value);
    case 5:
        return UserKeyOpens(IdentityKey(identity, _T("Software\\Microsoft\\Outlook Express\\5.0\\Rules")));
    case 6:
        return UserKeyOpens(IdentityKey(identity, _T("Software\\Microsoft\\Outlook Express\\5.0\\Block Senders")));
    default:
        return 0;
    }
}

void COutlookEAgent::ReadDefaultId() {
    // A failed read keeps the previous default id, so the one read by Init stays in use.
    CString defaultId;
    if (ReadRegText(HKEY_CURRENT_USER, _T("Identities"), _T("Default User ID"), defaultId))
        m_strDefaultId = defaultId;
}

// Maps an item's text to the registry key that holds it for the identity. The mailbox and any
// unknown text give an empty key, which callers take to mean the item is not a registry part.
CString COutlookEAgent::ItemKey(const CString& strItemText, const CString& strId) const {
    if (strItemText == m_strAccountSettings)
        return strId == m_strDefaultId ? CString(_T("Software\\Microsoft\\Internet Account Manager"))
                                       : IdentityKey(strId, _T("Software\\Microsoft\\Internet Account Manager"));
    if (strItemText == m_strBlockSender)
        return IdentityKey(strId, _T("Software\\Microsoft\\Outlook Express\\5.0\\Block Senders"));
    if (strItemText == m_strMessageRules)
        return IdentityKey(strId, _T("Software\\Microsoft\\Outlook Express\\5.0\\Rules"));
    if (strItemText == m_strSignatures)
        return IdentityKey(strId, _T("Software\\Microsoft\\Outlook Express\\5.0\\signatures"));
    return CString();
}

// The address book file is the default value of the "Wab File Name" key, expanded; an unreadable
// value gives an empty path, and then no address book item is offered.
CString COutlookEAgent::AddressBookPath() const {
    CString path;
    if (!ReadRegText(HKEY_CURRENT_USER, _T("Software\\Microsoft\\WAB\\WAB4\\Wab File Name"), nullptr, path))
        return CString();
    return ExpandedText(path);
}

int COutlookEAgent::KindIcon(int nKind) {
    static const char16_t* const kFiles[] = {nullptr,
                                             u"IDI_OEUser.ico",
                                             u"IDI_OEAccuntSetting.ico",
                                             u"IDI_OEMailbox.ico",
                                             u"IDI_OESignature.ico",
                                             u"IDI_OEMsgRule.ico",
                                             u"IDI_OEBlockSender.ico",
                                             nullptr};
    // Icons are looked up once per kind and cached in m_icons: kind 0 is the program's icon and
    // kinds 1 to 6 are resource icons. Any other kind answers -1.
    if (nKind < 0 || nKind > 6)
        return -1;
    if (m_icons[nKind] == -1)
        m_icons[nKind] = nKind == 0 ? FileIconIndex(m_strProgramPath) : ResIconIndex(kFiles[nKind]);
    return m_icons[nKind];
}

bool COutlookEAgent::IsAddressBookItem(CShellTreeCtrl* pTree, HTREEITEM hItem) const {
    return pTree && hItem && pTree->GetItemDepth(hItem) == 2 && pTree->GetItemText(hItem) == m_strAddressBook;
}

int COutlookEAgent::FillBackupRoots(CShellTreeCtrl* pTree, HTREEITEM hTop) {
    // No root is made where IsWindowsVista answers true or when Init rejects the client. The root
    // is expanded and collapsed at once so that its identities are loaded.
    if (!pTree || IsWindowsVista() || !Init())
        return 0;
    HTREEITEM hRoot = InsertTextItem(pTree, hTop, this, 1, KindIcon(0), _T("Outlook Express"));
    if (!hRoot)
        return 0;
    pTree->ExpandAll(hRoot, TVE_EXPAND);
    pTree->ExpandAll(hRoot, TVE_COLLAPSE);
    return 1;
}

int COutlookEAgent::ExpandBackupItem(CShellTreeCtrl* pTree, HTREEITEM hItem) {
    if (!pTree || !hItem)
        return 0;
    // The backup tree has three levels here: the agent root, a child of the tree's root, holds the
    // address book and the identities, and each identity holds its parts. Deeper items get nothing
    // and answer 1.
    const HTREEITEM hTop = pTree->GetRootItem();
    const HTREEITEM hParent = pTree->GetParentItem(hItem);
    pTree->SetLoadCount(0, 0);
    int result = 1;
    if (hParent == hTop) {
        // The address book comes first and only when its file resolves; a failed insertion ends
        // the expansion with 0 before any identity is listed.
        const CString book = AddressBookPath();
        if (!book.IsEmpty()) {
            CItemIDList list(book.GetString());
            if (list.IsValid()) {
                std::unique_ptr<ITEMIDLIST, void (*)(LPITEMIDLIST)> parent(list.GetParentCopy(), CItemIDList::Free);
                CDesktopFolder desktop;
                CShellFolderPtr folder(desktop.Get(), parent.get());
                HTREEITEM hBook = InsertShellItemEx(pTree, hItem, folder, parent.get(), list.GetLastItem(), this, 3,
                                                    list.GetIconIndex(SHGFI_SMALLICON), m_strAddressBook);
                if (!hBook) {
                    pTree->SetLoadCount(1, 1);
                    return 0;
                }
                pTree->AddLoadCount(1);
            }
        }
        int inserted = 0;
        for (const CString& name : LoadIdentityTable())
            if (InsertTextItem(pTree, hItem, this, 1, KindIcon(1), name)) {
                pTree->AddLoadCount(1);
                ++inserted;
            }
        // The root expands successfully only when at least one identity was inserted.
        result = inserted > 0 ? 1 : 0;
    } else if (hParent && pTree->GetParentItem(hParent) == hTop) {
        const CString name = pTree->GetItemText(hItem);
        // Parts are listed in this order, each only where CheckRegByItemName finds it. The store
        // is a shell item of its folder so the engine can copy it, while the registry parts are
        // plain text items.
        const struct {
            int kind;
            const CString* text;
        } kinds[] = {{2, &m_strAccountSettings},
                     {6, &m_strBlockSender},
                     {3, &m_strMailbox},
                     {5, &m_strMessageRules},
                     {4, &m_strSignatures}};
        for (const auto& k : kinds) {
            CString store;
            if (!CheckRegByItemName(name, k.kind, &store))
                continue;
            HTREEITEM hNew = nullptr;
            if (k.kind == 3) {
                // A store folder that cannot be resolved is left out; a failed insertion stops the
                // listing and answers 0.
                CItemIDList list(store.GetString());
                if (!list.IsValid())
                    continue;
                std::unique_ptr<ITEMIDLIST, void (*)(LPITEMIDLIST)> parent(list.GetParentCopy(), CItemIDList::Free);
                CDesktopFolder desktop;
                CShellFolderPtr folder(desktop.Get(), parent.get());
                hNew = InsertShellItemEx(pTree, hItem, folder, parent.get(), list.GetLastItem(), this, 3, KindIcon(3),
                                         *k.text);
            } else {
                hNew = InsertTextItem(pTree, hItem, this, 0, KindIcon(k.kind), *k.text);
            }
            if (!hNew) {
                result = 0;
                break;
            }
            pTree->AddLoadCount(1);
        }
    }
    pTree->SetLoadCount(1, 1);
    return result;
}

int COutlookEAgent::FillRestoreRoots(CShellTreeCtrl* pTree, HTREEITEM hTop, LPCTSTR lpszSetPath) {
    if (!pTree || !lpszSetPath)
        return 0;
    // Usability is computed once. An unusable client still gets a restore root, with the resource
    // icon and kStateFixed; the first lambda accepts any set folder.
    const bool usable = !IsWindowsVista() && Init();
    HTREEITEM hItem = InsertSetDataFolder(
        pTree, hTop, lpszSetPath, _T("OutlookExpress"), this, _T("Outlook Express"),
        [](const CString&) { return true; },
        [&] {
            const int icon = usable ? KindIcon(0) : ResIconIndex(_T("IDI_OutlookExpressCant.ico"));
            return std::pair(icon, icon);
        });
    if (!hItem)
        return 0;
    if (!usable)
        pTree->SetCheckState(hItem, kStateFixed);
    // The root is expanded and collapsed at once so that its identity folders are listed.
    pTree->ExpandAll(hItem, TVE_EXPAND);
    pTree->ExpandAll(hItem, TVE_COLLAPSE);
    return 1;
}

int COutlookEAgent::ExpandRestoreItem(CShellTreeCtrl* pTree, HTREEITEM hItem, LPCTSTR) {
    CShellItemData* pData = DataOf(pTree, hItem);
    // Only the set folder (depth 1) and the identity folders (depth 2) are listed from disk. Other
    // items with data answer 1, and items without data answer 0.
    const int depth = pTree && hItem ? pTree->GetItemDepth(hItem) : 0;
    if (!pData || (depth != 1 && depth != 2)) {
        if (pTree)
            pTree->SetLoadCount(1, 1);
        return pData ? 1 : 0;
    }
    pTree->SetLoadCount(0, 0);
    CDesktopFolder desktop;
    CShellFolderPtr folder(desktop.Get(), pData->m_list.Get());
    // The listing flags are built from the two low bits of the item's flags; if either the folder
    // or the listing fails, the expansion answers 0.
    CEnumIDListPtr list(folder.IsValid() ? folder.Get() : nullptr, pTree->GetSafeHwnd(),
                        (pData->m_dwFlags & 0x03) * 64 + 32);
    if (!folder.IsValid() || !list.IsValid()) {
        pTree->SetLoadCount(1, 1);
        return 0;
    }
    const CItemIDList parentList(pData->m_list);
    const CString path = WithoutTrailingBackslash(parentList.GetPath());
    // The set's "oe.ini" lies in the depth-1 folder. At depth 2 this path points inside an
    // identity folder and is never read.
    const CString ini = path + _T("\\oe.ini");
    const DWORD flags = pData->m_dwFlags & 0x0F;
    CItemIDList child;
    while (list->Next(1, child.GetAddressForOutput(), nullptr) == S_OK) {
        CItemIDList full;
        full.Combine(parentList, child);
        const CString entryPath = WithoutTrailingBackslash(full.GetPath());
        const CString name = LastComponent(entryPath);
        HTREEITEM hNew = nullptr;
        if (depth == 1) {
            // At depth 1 the address book file is shown under m_strAddressBook. A folder is shown
            // only when "oe.ini" gives its name a non-empty id in [OutlookExpress], the line that
            // BackupReg writes for each identity.
            if (name.CompareNoCase(_T("AddressBook.wab")) == 0) {
                hNew = InsertShellItemEx(pTree, hItem, folder, parentList, child, this, flags,
                                         full.GetIconIndex(SHGFI_SMALLICON), m_strAddressBook);
            } else {
                WCHAR value[260] = {};
                GetPrivateProfileStringW(_T("OutlookExpress"), name, _T(""), value, 260, ini);
                if (value[0])
                    hNew = InsertShellItemEx(pTree, hItem, folder, parentList, child, this, flags, KindIcon(1), name);
            }
        } else {
            // At depth 2 the first part text that the entry's name starts with decides its kind. A
            // mailbox folder is shown only when it holds a .DBX file; other matches are inserted
            // under their part's text.
            const struct {
                int kind;
                const CString* text;
            } kinds[] = {{2, &m_strAccountSettings},
                         {4, &m_strSignatures},
                         {5, &m_strMessageRules},
                         {6, &m_strBlockSender},
                         {3, &m_strMailbox}};
            for (const auto& k : kinds) {
                if (name.Left(k.text->GetLength()) != *k.text)
                    continue;
                if (k.kind == 3 && !HoldsEntryWithExtension(entryPath, _T(".DBX"), true))
                    break;
                hNew =
                    InsertShellItemEx(pTree, hItem, folder, parentList, child, this, flags, KindIcon(k.kind), *k.text);
                break;
            }
        }
        if (hNew)
            pTree->AddLoadCount(1);
    }
    pTree->SetLoadCount(1, 1);
    // Entries that match nothing are left out and do not fail the expansion.
    return 1;
}

// Saves each checked registry part of one identity into its folder. Shell items, the store among
// them, are copied by the engine and skipped here, as are texts with no key or no file name;
// SaveRegPart logs and counts each save.
void COutlookEAgent::SaveIdentity(CShellTreeCtrl* pTree, HTREEITEM hIdentity, const CString& strFolder,
                                  const CString& strId, bool bRestoreTree, PartCounts& counts) {
    for (HTREEITEM h = pTree->GetChildItem(hIdentity); h; h = pTree->GetNextSiblingItem(h)) {
        if (pTree->GetCheckState(h) != kStateChecked || HasShellList(pTree, h))
            continue;
        const CString text = pTree->GetItemText(h);
        const CString key = ItemKey(text, strId);
        LPCTSTR fileName = m_itemFiles.Lookup(text);
        if (key.IsEmpty() || !fileName)
            continue;
        SaveRegPart(m_reg, key, WithTrailingBackslash(strFolder) + fileName, text, bRestoreTree, counts, kSource,
                    __LINE__);
    }
}

int COutlookEAgent::BackupReg(CShellTreeCtrl* pTree, HTREEITEM hRoot, LPCTSTR lpszSetPath, DWORD dwFlags, int* pnCount1,
                              int* pnCount2) {
    // Counts are reported as empty before any check, so callers get a report even when the step
    // returns early.
    PartCounts counts;
    ReportCounts(pnCount1, pnCount2);
    if (!pTree || !hRoot || !lpszSetPath)
        return 0;
    // The accounts are taken from the plain keys for the identity that is the default one now, and "MainID" names
    // it.
    ReadDefaultId();
    // The tree type decides whether SaveRegPart logs each result as a backup's or a restore's.
    const bool restoreTree = pTree->GetTreeType() == kTreeRestore;
    // With bit 0x20 of dwFlags set, the parts are written to the set; without it they are only
    // counted, one for each part plus the size of its export text.
    if (dwFlags & 0x20) {
        const CString set = WithTrailingBackslash(lpszSetPath) + _T("OutlookExpress");
        if (!MakeFolderLogged(set, _T("COutlookEAgent::BackupReg: Make folder %s failed."), _T("OutlookExpress"),
                              kSource, __LINE__))
            return 0;
        bool folderFailed = false;
        for (HTREEITEM h = pTree->GetChildItem(hRoot); h; h = pTree->GetNextSiblingItem(h)) {
            // Only identity nodes are taken: an item must have children, be checked or partly
            // checked, and not be the address book.
            if (!pTree->ItemHasChildren(h) || pTree->GetCheckState(h) == kStateUnchecked || IsAddressBookItem(pTree, h))
                continue;
            const CString name = pTree->GetItemText(h);
            const CString folder = set + _T("\\") + name;
            // A folder that cannot be made is logged and its identity passed over; the step then
            // answers 0 after the other identities are done, and "MainID" is not written.
            if (!MakeFolderLogged(folder, _T("Make folder OutlookExpress\\%s failed."), name, kSource, __LINE__)) {
                folderFailed = true;
                continue;
            }
            // An identity missing from m_identities, which holds the names from the last
            // LoadIdentityTable, gets its folder but no parts and no "oe.ini" line, so the restore
            // tree will not list it.
            LPCTSTR id = m_identities.Lookup(name);
            if (!id)
                continue;
            SaveIdentity(pTree, h, folder, id, restoreTree, counts);
            // The identity's store is copied whatever became of its registry parts, each of which has been logged:
            // its line offers the store and the parts that were saved on restore.
            WritePrivateProfileStringW(_T("OutlookExpress"), name, id, set + _T("\\oe.ini"));
        }
        ReportCounts(pnCount1, pnCount2, counts);
        if (folderFailed)
            return 0;
        // "MainID" records the default id at backup time; a failed write is logged and answers 0.
        if (!WritePrivateProfileStringW(_T("MainID"), _T("MainID"), m_strDefaultId, set + _T("\\oe.ini"))) {
            LogFormat(_T("%s, %d: WritePrivateProfileString failed."), kSource, __LINE__, 8);
            return 0;
        }
        return 1;
    }
    for (HTREEITEM h = pTree->GetChildItem(hRoot); h; h = pTree->GetNextSiblingItem(h)) {
        if (!pTree->ItemHasChildren(h) || pTree->GetCheckState(h) == kStateUnchecked || IsAddressBookItem(pTree, h))
            continue;
        LPCTSTR id = m_identities.Lookup(pTree->GetItemText(h));
        // The counting pass walks the same identity nodes and checked non-shell parts as the
        // saving pass, and skips identities that the table does not know.
        for (HTREEITEM c = pTree->GetChildItem(h); id && c; c = pTree->GetNextSiblingItem(c)) {
            if (pTree->GetCheckState(c) != kStateChecked || HasShellList(pTree, c))
                continue;
            const CString key = ItemKey(pTree->GetItemText(c), id);
            if (!key.IsEmpty())
                CountRegPart(m_reg, key, counts);
        }
    }
    ReportCounts(pnCount1, pnCount2, counts);
    return 1;
}

int COutlookEAgent::PrepareBackup(CShellTreeCtrl* pTree, HTREEITEM hRoot, LPCTSTR lpszSetPath, DWORD dwFlags,
                                  int* pnCount1, int* pnCount2) {
    // PrepareBackup always answers 0. It runs BackupReg only when the root is checked or partly
    // checked, and otherwise leaves the empty counts.
    ReportCounts(pnCount1, pnCount2);
    if (pTree && pTree->GetCheckState(hRoot) != kStateUnchecked)
        BackupReg(pTree, hRoot, lpszSetPath, dwFlags, pnCount1, pnCount2);
    return 0;
}

int COutlookEAgent::PrepareRestore(CShellTreeCtrl* pTree, HTREEITEM hRoot, DWORD, int* pnCount1, int* pnCount2) {
    ReportCounts(pnCount1, pnCount2);
    if (!pTree || pTree->GetCheckState(hRoot) == kStateUnchecked)
        return 0;
    // The registry parts are counted here and loaded once the copy has ended uncancelled (AfterRestore).
    PartCounts counts;
    // Each checked part other than the mailbox counts as one, with no size, since only
    // AfterRestore loads the parts; the address book and unchecked identities are passed over.
    for (HTREEITEM h = pTree->GetChildItem(hRoot); h; h = pTree->GetNextSiblingItem(h)) {
        if (pTree->GetItemText(h) == m_strAddressBook || pTree->GetCheckState(h) == kStateUnchecked)
            continue;
        for (HTREEITEM c = pTree->GetChildItem(h); c; c = pTree->GetNextSiblingItem(c))
            if (pTree->GetCheckState(c) == kStateChecked && pTree->GetItemText(c) != m_strMailbox)
                ++counts.count;
    }
    ReportCounts(pnCount1, pnCount2, counts);
    return 0;
}

int COutlookEAgent::AfterRestore(int nCancel, CShellTreeCtrl* pTree, HTREEITEM hRoot) {
    if (nCancel || !pTree || !hRoot)
        return 0;
    // The table may be empty when no backup tree was expanded in this run, so it is loaded here to
    // find the local ids.
    if (m_identities.GetCount() == 0)
        LoadIdentityTable();
    // The accounts go to the plain keys for the identity that is the default one now.
    ReadDefaultId();
    for (HTREEITEM h = pTree->GetChildItem(hRoot); h; h = pTree->GetNextSiblingItem(h)) {
        const CString source = pTree->GetItemText(h);
        if (source == m_strAddressBook || pTree->GetCheckState(h) == kStateUnchecked)
            continue;
        // Each backed-up identity is restored into the local identity that SetIdentityPairs paired
        // with it. With no pair, or with a target no longer in the table, its parts are logged and
        // left out.
        LPCTSTR target = m_restoreMap.Lookup(source);
        LPCTSTR id = target ? m_identities.Lookup(target) : nullptr;
        if (!id) {
            LogFormat(_T("%s, %d: %s has no identity to restore into on this computer; its settings are left out."),
                      kSource, __LINE__, 4, source);
            continue;
        }
        for (HTREEITEM c = pTree->GetChildItem(h); c; c = pTree->GetNextSiblingItem(c)) {
            const CString text = pTree->GetItemText(c);
            if (pTree->GetCheckState(c) != kStateChecked || text == m_strMailbox)
                continue;
            const CString key = ItemKey(text, id);
            if (key.IsEmpty())
                continue;
            // The file loaded is the item's own path in the set, and the key is worked out for the
            // local id, so account settings go to the plain key when the target is the default
            // identity.
            LoadRegPart(m_reg, PathOf(pTree, c), key, text, kSource, __LINE__);
        }
    }
    // Answers 0 whether or not each load succeeded; LoadRegPart logs the failures.
    return 0;
}

int COutlookEAgent::GetItemLabel(CShellTreeCtrl* pTree, HTREEITEM hItem, CString& strLabel) {
    return DataFolderItemLabel(pTree, hItem, _T("OutlookExpress"), strLabel);
}

int COutlookEAgent::GetItemName(CShellTreeCtrl* pTree, HTREEITEM hItem, CString& strName, TCHAR& chType) {
    chType = 0;
    if (!GetItemLabel(pTree, hItem, strName))
        return 0;
    // Depth 1 is the data folder and depth 2 an identity folder, both 'D', except the address book
    // file. Deeper items, the parts, are files ('F').
    const int depth = pTree->GetItemDepth(hItem);
    if (depth == 1)
        chType = _T('D');
    else if (depth == 2)
        chType = IsAddressBookItem(pTree, hItem) ? _T('F') : _T('D');
    else
        chType = _T('F');
    return 1;
}

int COutlookEAgent::HasShellContextMenu(CShellTreeCtrl* pTree, HTREEITEM hItem) {
    if (!pTree || !hItem)
        return 0;
    if (IsAddressBookItem(pTree, hItem))
        return 1;
    const int depth = pTree->GetItemDepth(hItem);
    // The address book has a shell menu in both trees; in the restore tree, the set folder and the
    // identity folders have one too.
    return pTree->GetTreeType() == kTreeRestore && (depth == 1 || depth == 2) ? 1 : 0;
}

CShellFolderPtr COutlookEAgent::GetRootFolder(CShellTreeCtrl* pTree, HTREEITEM hItem) {
    CShellItemData* pData = DataOf(pTree, hItem);
    // Only the address book, and every restore item, carry their own shell data; other backup
    // items fall back to the base class here, and to null in GetItemIDList.
    if (pData && (IsAddressBookItem(pTree, hItem) || pTree->GetTreeType() == kTreeRestore))
        return pData->m_folder;
    return CBackAgent::GetRootFolder(pTree, hItem);
}

LPITEMIDLIST COutlookEAgent::GetItemIDList(CShellTreeCtrl* pTree, HTREEITEM hItem) {
    CShellItemData* pData = DataOf(pTree, hItem);
    if (pData && (IsAddressBookItem(pTree, hItem) || pTree->GetTreeType() == kTreeRestore))
        return pData->m_list.Get();
    return nullptr;
}

int COutlookEAgent::GetBackupNodeAnswer(CShellTreeCtrl* pTree, HTREEITEM hItem, LPTSTR lpszPath, int cbBuffer) {
    // Backup answers come from MailBackupNodeAnswer, which skips unchecked or fixed items, copies
    // a checked shell item whole and descends into anything else.
    return MailBackupNodeAnswer(pTree, hItem, lpszPath, cbBuffer, kSource, __LINE__);
}

int COutlookEAgent::GetRestoreNodeAnswer(CShellTreeCtrl* pTree, HTREEITEM hItem, LPTSTR lpszPath, int cbBuffer) {
    if (!pTree || !hItem)
        return kNodeSkip;
    const UINT state = pTree->GetCheckState(hItem);
    CString path = _T("\\\\?\\");
    int answer = kNodeDescend;
    // Unchecked and fixed items are skipped. Partly checked items are descended into, with the
    // bare prefix as their path.
    if (state == kStateUnchecked || state == kStateFixed) {
        answer = kNodeSkip;
    } else if (state == kStateChecked) {
        const CString text = pTree->GetItemText(hItem);
        // Only the address book and a depth-3 mailbox are copied whole, with the "\\?\" form of
        // their path in the set.
        if (IsAddressBookItem(pTree, hItem) || (text == m_strMailbox && pTree->GetItemDepth(hItem) == 3)) {
            answer = kNodeWhole;
            path += PathOf(pTree, hItem);
        } else {
            // Registry parts are loaded by the agent, not copied.
            answer = pTree->ItemHasChildren(hItem) ? kNodeDescend : kNodeSkip;
        }
    }
    return NodeToBuffer(answer, path, lpszPath, cbBuffer, kSource, __LINE__);
}

int COutlookEAgent::MapBackupPath(CShellTreeCtrl* pTree, HTREEITEM hItem, LPCTSTR lpszSetName, LPTSTR lpszSource,
                                  LPTSTR lpszDest, int cbBuffer) {
    CString source;
    if (!MappedMailSource(lpszSource, lpszDest, source) || !pTree || !hItem)
        return kPathMapped;
    // The set path is "<set>\OutlookExpress\...". The address book always goes to
    // "AddressBook.wab", the name that the restore listing looks for.
    CString result = SetDataPath(lpszDest, lpszSetName, _T("OutlookExpress"));
    if (IsAddressBookItem(pTree, hItem)) {
        result += _T("\\AddressBook.wab");
    } else {
        // Other items go under their identity's folder, named by the file that m_itemFiles gives
        // their text, or by the text itself.
        LPCTSTR file = m_itemFiles.Lookup(pTree->GetItemText(hItem));
        result.AppendFormat(_T("\\%s\\%s"), pTree->GetItemText(pTree->GetParentItem(hItem)).GetString(),
                            file ? file : pTree->GetItemText(hItem).GetString());
    }
    return MapToBuffer(result, lpszDest, cbBuffer, kSource, __LINE__);
}

int COutlookEAgent::MapRestorePath(CShellTreeCtrl* pTree, HTREEITEM hItem, int, LPCTSTR, LPTSTR lpszSource,
                                   LPTSTR lpszDest, int cbBuffer) {
    // Only sources with a drive colon are mapped; anything else keeps its paths.
    if (!lpszSource || !lpszDest || CString(lpszSource).Find(_T(':')) < 0 || !pTree || !hItem)
        return kPathMapped;
    CString result;
    if (IsAddressBookItem(pTree, hItem)) {
        // The address book goes over this computer's WAB file; when there is none, the copy is
        // logged and skipped.
        const CString book = AddressBookPath();
        if (book.IsEmpty()) {
            LogFormat(_T("%s, %d: No address book of this computer to restore %s into."), kSource, __LINE__, 4,
                      lpszSource);
            return kPathSkip;
        }
        result = _T("\\\\?\\") + book;
    } else if (pTree->GetItemText(hItem) == m_strMailbox) {
        // A store is never copied over while the client has it open.
        if (IsProcessRunning(_T("msimn.exe"))) {
            LogFormat(_T("%s, %d: Outlook Express is running; %s is not restored."), kSource, __LINE__, 4, lpszSource);
            return kPathSkip;
        }
        if (m_identities.GetCount() == 0)
            LoadIdentityTable();
        // The store goes to the store root of the local identity paired with the item's parent;
        // with no pair, no store root, or an empty one, it is skipped. A store path starting with
        // a backslash is used as it stands, and any other gets "\\?\".
        LPCTSTR target = m_restoreMap.Lookup(pTree->GetItemText(pTree->GetParentItem(hItem)));
        CString store;
        if (!target || !CheckRegByItemName(target, 3, &store) || store.IsEmpty()) {
            LogFormat(_T("%s, %d: %s has no identity to restore into on this computer."), kSource, __LINE__, 4,
                      lpszSource);
            return kPathSkip;
        }
        result = store[0] == _T('\\') ? store : _T("\\\\?\\") + store;
    } else {
        // Registry parts are not copied: they keep their paths, and AfterRestore loads them.
        return kPathMapped;
    }
    return MapToBuffer(result, lpszDest, cbBuffer, kSource, __LINE__);
}

int COutlookEAgent::FindTreeItemForPath(CShellTreeCtrl* pTree, HTREEITEM hStart, LPCTSTR lpszSetRoot, LPCTSTR lpszPath,
                                        HTREEITEM* phItem, UINT* pnState, HTREEITEM* phChild, UINT* pnChildState) {
    return FindInSetDataFolder(pTree, hStart, lpszSetRoot, _T("OutlookExpress"), lpszPath, phItem, pnState, phChild,
                               pnChildState);
}

int COutlookEAgent::SetIdentityPairs(CStringList& sources, CStringList& targets) {
    m_restoreMap.Reset(2);
    // Unequal list lengths answer 0, and the extra entries of the longer list are dropped; a pair
    // that Add refuses also answers 0. The previous map is discarded first, and both lists are
    // always emptied.
    int result = sources.GetCount() == targets.GetCount() ? 1 : 0;
    while (!sources.IsEmpty() && !targets.IsEmpty()) {
        const CString source = sources.RemoveHead();
        const CString target = targets.RemoveHead();
        if (!m_restoreMap.Add(source, target))
            result = 0;
    }
    sources.RemoveAll();
    targets.RemoveAll();
    return result;
}

int COutlookEAgent::FillIdentityList(CListCtrl* pList) {
    if (!pList)
        return 0;
    // Reloads the identity table and lists only the identities whose accounts are checked; answers
    // 1 even when none is listed.
    for (const CString& name : LoadIdentityTable())
        if (IsUsed(m_identities.Lookup(name)))
            pList->InsertItem(pList->GetItemCount(), name);
    return 1;
}
