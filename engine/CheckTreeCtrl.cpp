/*
 * A tree control that keeps a check mark per item in the state image, passes marks down to
 * descendants and up to ancestors (partial where the children differ), and loads branches when
 * they are expanded. An expand runs BeginExpand, which drops the old children and shows a
 * placeholder, then EndExpand. EndExpand starts a loader thread that paints progress from the load
 * counts, calls LoadChildren, applies marks through FinishLoad and stops the thread. Before a
 * partial branch loses its children, its marks are written to a text snapshot (one line per item,
 * identified by text and occurrence), which RestoreSnapshot replays after the reload.
 * m_bEnsureVisible keeps branches from reloading while their ancestors open to show an item.
 */
#include "engine/CheckTreeCtrl.h"

#include "platform/afx/ModuleState.h"
#include "platform/base/clock.h"
#include "platform/base/strings.h"
#include "platform/base/sync.h"
#include "platform/gdi/wingdi.h"
#include "platform/ui/message.h"
#include "platform/ui/timer.h"
#include "platform/ui/window.h"
#include "platform/ui/winuser_constants.h"

#include <algorithm>
#include <functional>

IMPLEMENT_DYNAMIC(CCheckTreeCtrl, CTreeCtrl)

BEGIN_MESSAGE_MAP(CCheckTreeCtrl, CTreeCtrl)
ON_MESSAGE(WM_LBUTTONDOWN, OnLButtonDownMsg)
ON_NOTIFY_REFLECT(TVN_ITEMEXPANDINGW, OnItemExpanding)
ON_NOTIFY_REFLECT(TVN_ITEMEXPANDEDW, OnItemExpanded)
END_MESSAGE_MAP()

namespace {

// Keeps only the state-image bits (bits 12 to 15), where the check mark lives.
UINT StateOf(UINT state) {
    return state & TVIS_STATEIMAGEMASK;
}

// Snapshot text: characters that would break a line or a field are escaped.
void Escape(const CString& text, std::u16string& out) {
    for (int i = 0; i < text.GetLength(); ++i) {
        const char16_t c = text[i];
        switch (c) {
        case u'\\':
            out += u"\\\\";
            break;
        case u'\t':
            out += u"\\t";
            break;
        case u'\n':
            out += u"\\n";
            break;
        case u'\r':
            out += u"\\r";
            break;
        default:
            out += c;
        }
    }
}

// Reverses Escape. A backslash before t, n or r gives that control character; before any other
// character it gives that character, so a doubled backslash gives one. A backslash at the very end
// is kept as it is.
std::u16string Unescape(const std::u16string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char16_t c = text[++i];
        out += c == u't' ? u'\t' : c == u'n' ? u'\n' : c == u'r' ? u'\r' : c;
    }
    return out;
}

// Decimal text of n (with a leading minus when negative), widened one character at a time from the
// narrow digits.
std::u16string Number(long n) {
    std::u16string s;
    const std::string digits = std::to_string(n);
    s.assign(digits.begin(), digits.end());
    return s;
}

// One parsed snapshot line with the lines nested below it; state is already shifted into the
// state-image bits.
struct SnapNode {
    int depth = 0;
    UINT state = 0;
    int expanded = 0;
    int occurrence = 0;
    std::u16string text;
    std::vector<SnapNode> children;
};

// One line: depth, state, expanded bit, occurrence among same-text siblings, text (TAB separated).
bool ParseLine(const std::u16string& line, SnapNode& node) {
    std::vector<std::u16string> fields;
    // The depth's TABs in front; a name's own TABs are escaped.
    size_t start = line.find_first_not_of(u'\t');
    // An empty line, or a line of TABs only, is not an entry.
    if (start == std::u16string::npos)
        return false;
    // Four fields end at a TAB, and the fifth (the text) is the rest of the line. Example: the
    // line TAB 1 TAB 2 TAB 0 TAB 1 TAB Docs gives depth 1, state 2, not expanded, the second
    // same-text sibling, and the text Docs.
    for (int i = 0; i < 4; ++i) {
        const size_t tab = line.find(u'\t', start);
        if (tab == std::u16string::npos)
            return false;
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    fields.push_back(line.substr(start));
    // Accepts digits only; any other character, or an empty field, gives -1, so the line is
    // refused.
    auto toInt = [](const std::u16string& s) {
        long v = 0;
        for (char16_t c : s) {
            if (c < u'0' || c > u'9')
                return -1L;
            v = v * 10 + (c - u'0');
        }
        return s.empty() ? -1L : v;
    };
    const long depth = toInt(fields[0]), state = toInt(fields[1]), expanded = toInt(fields[2]),
               occurrence = toInt(fields[3]);
    // Only state images 1 to 3 are accepted; the depth field is not compared with the number of
    // leading TABs.
    if (depth < 0 || state < 1 || state > 3 || expanded < 0 || occurrence < 0)
        return false;
    node.depth = static_cast<int>(depth);
    // Shifted back into the state-image bits, undoing the shift SnapshotNode applied when writing.
    node.state = static_cast<UINT>(state) << 12;
    node.expanded = static_cast<int>(expanded);
    node.occurrence = static_cast<int>(occurrence);
    node.text = Unescape(fields[4]);
    return true;
}

// Builds the tree of a snapshot's lines; false when the first line is not a top line.
bool ParseSnapshot(const std::u16string& text, SnapNode& top) {
    // stack[d] is the last node taken at depth d, so a line's parent is the last line one level
    // up.
    std::vector<SnapNode*> stack;
    size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        size_t end = text.find(u'\n', start);
        if (end == std::u16string::npos)
            end = text.size();
        const std::u16string line = text.substr(start, end - start);
        start = end + 1;
        SnapNode node;
        // An unreadable line is skipped and the parse goes on.
        if (!ParseLine(line, node))
            continue;
        if (first) {
            if (node.depth != 0)
                return false;
            top = node;
            stack = {&top};
            first = false;
            continue;
        }
        // A line may be at most one level deeper than the previous one; a deeper jump, or a second
        // depth-0 line, is dropped. Example: after depths 0, 1, 2, a line of depth 1 cuts the
        // stack to [top] and becomes top's second child.
        if (node.depth < 1 || node.depth > static_cast<int>(stack.size()))
            continue;
        stack.resize(static_cast<size_t>(node.depth));
        stack.back()->children.push_back(node);
        // The pointer stays valid: a children vector only grows while its owner is the stack's
        // last entry, and by then the pointers to its earlier elements have been cut from the
        // stack.
        stack.push_back(&stack.back()->children.back());
    }
    // False when no line could be read.
    return !first;
}

} // namespace

CCheckTreeCtrl::CCheckTreeCtrl() : m_strLoading(_T("Loading...")) {}

// A loader thread still running is stopped before the control goes: the stop flag is set, the
// count event wakes its wait, and the thread is joined.
CCheckTreeCtrl::~CCheckTreeCtrl() {
    if (m_loader.joinable()) {
        m_bStop = 1;
        if (m_hCountEvent.get())
            SetEvent(m_hCountEvent.get());
        m_loader.join();
    }
}

BOOL CCheckTreeCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    return CTreeCtrl::Create(dwStyle, rect, pParentWnd, nID);
}

// Replaces the state images with 16 x 16 images cut from the bitmap, with magenta as the
// transparent colour. The list stays owned by m_stateImages, and the bitmap is freed once it has
// been copied.
BOOL CCheckTreeCtrl::SetStateImages(UINT nBitmapId) {
    HBITMAP bitmap = LoadBitmapW(AfxGetResourceHandle(), MAKEINTRESOURCEW(nBitmapId));
    if (!bitmap)
        return FALSE;
    m_stateImages.DeleteImageList();
    HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 5, 1);
    const int added = ImageList_AddMasked(list, bitmap, RGB(255, 0, 255));
    DeleteObject(bitmap);
    if (added < 0) {
        ImageList_Destroy(list);
        return FALSE;
    }
    m_stateImages.Attach(list);
    TreeView_SetImageList(m_hWnd, list, TVSIL_STATE);
    return TRUE;
}

// 0 for null or TVI_ROOT, which carry no mark.
UINT CCheckTreeCtrl::GetCheckState(HTREEITEM hItem) const {
    if (!hItem || hItem == TVI_ROOT)
        return 0;
    return StateOf(GetItemState(hItem, TVIS_STATEIMAGEMASK));
}

void CCheckTreeCtrl::SetCheckState(HTREEITEM hItem, UINT nState) {
    if (hItem && hItem != TVI_ROOT)
        SetItemState(hItem, nState, TVIS_STATEIMAGEMASK);
}

// Recurses into every child, fixed ones included, so a fixed item's descendants still take the new
// mark.
void CCheckTreeCtrl::SetChildrenState(HTREEITEM hItem, UINT nState, UINT nMask) {
    for (HTREEITEM hChild = GetChildItem(hItem); hChild; hChild = GetNextSiblingItem(hChild)) {
        // A fixed item keeps its mark whatever its parent gets.
        if (GetCheckState(hChild) != kStateFixed)
            SetItemState(hChild, nState, nMask);
        SetChildrenState(hChild, nState, nMask);
    }
}

// Walks up every ancestor. While the mark is not partial, an ancestor gets nState only when each
// of its non-fixed children has it; once one ancestor is partial, every ancestor above is set
// partial without checking. Example: checking one of two unchecked siblings makes their parent and
// all its ancestors partial. An ancestor whose children are all fixed gets nState.
void CCheckTreeCtrl::UpdateParentStates(HTREEITEM hItem, UINT nState, UINT nMask) {
    UINT result = nState;
    for (HTREEITEM hParent = GetParentItem(hItem); hParent; hParent = GetParentItem(hParent)) {
        if (result != kStatePartial) {
            for (HTREEITEM hChild = GetChildItem(hParent); hChild; hChild = GetNextSiblingItem(hChild)) {
                const UINT state = GetCheckState(hChild);
                if (state != kStateFixed && state != nState) {
                    result = kStatePartial;
                    break;
                }
            }
        }
        SetItemState(hParent, result, nMask);
    }
}

// The item first, then its whole branch, then its ancestors; the ancestors come last because they
// read their children's marks.
void CCheckTreeCtrl::CheckBranch(HTREEITEM hItem, UINT nState) {
    SetCheckState(hItem, nState);
    SetChildrenState(hItem, nState);
    UpdateParentStates(hItem, nState);
}

// Only a plain checked or unchecked mark is spread, and it overwrites every item, fixed ones too.
void CCheckTreeCtrl::SetAllStates(UINT nState) {
    if (nState != kStateUnchecked && nState != kStateChecked)
        return;
    std::function<void(HTREEITEM)> all = [&](HTREEITEM hParent) {
        for (HTREEITEM h = GetChildItem(hParent); h; h = GetNextSiblingItem(h)) {
            SetItemState(h, nState, TVIS_STATEIMAGEMASK);
            all(h);
        }
    };
    all(TVI_ROOT);
}

// Expands the item, then recursively each child that shows children.
void CCheckTreeCtrl::ExpandAll(HTREEITEM hItem, UINT nCode) {
    if (!hItem)
        return;
    Expand(hItem, nCode);
    for (HTREEITEM h = GetChildItem(hItem); h; h = GetNextSiblingItem(h))
        if (ItemHasChildren(h))
            ExpandAll(h, nCode);
}

// Number of ancestors: 0 for a top-level item or for null.
int CCheckTreeCtrl::GetItemDepth(HTREEITEM hItem) const {
    int depth = 0;
    for (HTREEITEM h = hItem ? GetParentItem(hItem) : nullptr; h; h = GetParentItem(h))
        ++depth;
    return depth;
}

// Steps from hItem up to hAncestor: 0 when they are the same, 1 for a child. When hAncestor is not
// above the item, the count runs past the top and gives the item's depth plus one.
int CCheckTreeCtrl::GetDistance(HTREEITEM hAncestor, HTREEITEM hItem) const {
    int distance = 0;
    for (HTREEITEM h = hItem; h && h != hAncestor; h = GetParentItem(h))
        ++distance;
    return distance;
}

void CCheckTreeCtrl::DeleteChildren(HTREEITEM hItem) {
    if (!hItem)
        return;
    Expand(hItem, TVE_COLLAPSE | TVE_COLLAPSERESET);
    // A collapse refused (the top item never collapses) leaves them.
    DropChildren(hItem);
}

void CCheckTreeCtrl::DropChildren(HTREEITEM hItem) {
    if (!hItem || hItem == TVI_ROOT || !GetChildItem(hItem))
        return;
    // The control takes them out in one pass, where deleting them one at a time from the front would move the rest
    // of the list each time (n^2 for a folder of n entries), and tells of them in the same order. Not expanded at
    // that moment, the item collapses without a word to the owner; then it gets its state back.
    const UINT kept = GetItemState(hItem, TVIS_EXPANDED | TVIS_EXPANDEDONCE);
    SetItemState(hItem, 0, TVIS_EXPANDED);
    Expand(hItem, TVE_COLLAPSE | TVE_COLLAPSERESET);
    SetItemState(hItem, kept, TVIS_EXPANDED | TVIS_EXPANDEDONCE);
}

// These are the counts the loader thread passes to OnLoadStep; BeginExpand resets them to 1
// expected and 0 loaded.
int CCheckTreeCtrl::GetLoadCount(int* pnExpected) const {
    if (pnExpected)
        *pnExpected = m_nExpected;
    return m_nLoaded;
}

// Always wakes the loader during a load, so a new expected total shows at once.
void CCheckTreeCtrl::SetLoadCount(int nExpected, int nLoaded) {
    m_nExpected = nExpected;
    m_nLoaded = nLoaded;
    if (m_hCountEvent.get()) {
        m_ullCountSignalled = GetTickCount64();
        SetEvent(m_hCountEvent.get());
    }
}

void CCheckTreeCtrl::AddLoadCount(int nCount) {
    m_nLoaded += nCount;
    if (!m_hCountEvent.get())
        return;
    // The loader paints the count; waking it for every one of thousands of children would cost the window's thread
    // a thread switch per child for frames nobody sees. The first counts move the bar most and always wake it;
    // later ones wake it once per frame.
    constexpr int kEveryCount = 32;
    // Example: with 500 counted and the last wake 10 ms ago, nothing is signalled; at 15 ms or
    // more, the loader is woken.
    constexpr ULONGLONG kFrameMs = 15;
    const ULONGLONG now = GetTickCount64();
    if (m_nLoaded <= kEveryCount || now - m_ullCountSignalled >= kFrameMs) {
        m_ullCountSignalled = now;
        SetEvent(m_hCountEvent.get());
    }
}

// A null text gives an empty placeholder text; the icon is only stored.
void CCheckTreeCtrl::SetLoadingText(LPCTSTR lpszText, HICON hIcon) {
    m_strLoading = lpszText ? lpszText : _T("");
    m_hLoadingIcon = hIcon;
}

// Sent, not posted, so the parent has handled the change by the time this returns.
void CCheckTreeCtrl::NotifyCheckChanged() {
    if (CWnd* pParent = GetParent())
        pParent->SendMessage(WM_TREE_CHECK_CHANGED, 0, 0);
}

// Only a click on an item's state icon is handled here; any other click gets the default handling.
// An unchecked or partial item becomes checked with its branch, and a checked one becomes
// unchecked; a fixed item stays as it is, but the parent is still told. Returning 0 without
// Default keeps the control from also handling the click itself.
LRESULT CCheckTreeCtrl::OnLButtonDownMsg(WPARAM, LPARAM lParam) {
    UINT flags = 0;
    const POINT pt{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
    HTREEITEM hItem = HitTest(pt, &flags);
    if (!hItem || !(flags & TVHT_ONITEMSTATEICON))
        return Default();
    const UINT state = GetCheckState(hItem);
    if (state != kStateFixed)
        CheckBranch(hItem, state == kStateChecked ? kStateUnchecked : kStateChecked);
    NotifyCheckChanged();
    return 0;
}

// Children may be dropped and reloaded only for a real item other than the first top-level item,
// and not while this control is opening ancestors to show an item.
BOOL CCheckTreeCtrl::CanLoadChildren(HTREEITEM hItem) {
    return hItem && hItem != TVI_ROOT && hItem != GetRootItem() && !m_bEnsureVisible;
}

void CCheckTreeCtrl::OnItemExpanding(NMHDR* pNMHDR, LRESULT* pResult) {
    auto* nm = reinterpret_cast<NMTREEVIEWW*>(pNMHDR);
    *pResult = 0;
    // Collapsing the first top-level item is refused (result 1); other collapses go through.
    if (nm->action & TVE_COLLAPSE) {
        if (nm->itemNew.hItem == GetRootItem())
            *pResult = 1;
        return;
    }
    if (nm->action & TVE_EXPAND)
        BeginExpand(nm->itemNew.hItem);
}

void CCheckTreeCtrl::OnItemExpanded(NMHDR* pNMHDR, LRESULT* pResult) {
    auto* nm = reinterpret_cast<NMTREEVIEWW*>(pNMHDR);
    *pResult = 0;
    HTREEITEM hItem = nm->itemNew.hItem;
    if (nm->action & TVE_EXPAND) {
        EndExpand(hItem);
        return;
    }
    // A collapsed branch that is not partial loses its children, which are reloaded on the next
    // expand; a partial one keeps them, because its mixed marks live only in them.
    if ((nm->action & TVE_COLLAPSE) && hItem != GetRootItem() && GetCheckState(hItem) != kStatePartial &&
        CanLoadChildren(hItem)) {
        DropChildren(hItem);
    }
}

void CCheckTreeCtrl::SetRedraw(BOOL bRedraw) {
    ::SendMessageW(m_hWnd, WM_SETREDRAW, bRedraw, 0);
}

void CCheckTreeCtrl::Freeze() {
    m_bFrozen = 1;
}

void CCheckTreeCtrl::Unfreeze() {
    m_bFrozen = 0;
}

// First half of an expand. An item that already has children but may not reload keeps them, and
// m_hExpanding is cleared so EndExpand does nothing. Otherwise, a partial item's marks are saved
// to the snapshot before its children are dropped.
void CCheckTreeCtrl::BeginExpand(HTREEITEM hItem) {
    if (GetChildItem(hItem)) {
        if (!CanLoadChildren(hItem)) {
            m_hExpanding = nullptr;
            return;
        }
        if (GetCheckState(hItem) == kStatePartial)
            TakeSnapshot(hItem, TRUE, 1);
        DropChildren(hItem);
    }
    m_hExpanding = hItem;
    // The current state is painted first, then painting stops, so the placeholder insert is not
    // drawn until EndExpand decides.
    UpdateWindow();
    SetRedraw(FALSE);
    TVINSERTSTRUCTW insert{};
    insert.hParent = hItem;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT;
    insert.item.pszText = const_cast<LPWSTR>(m_strLoading.GetString());
    // One placeholder child makes the item expandable and, with animation on, is what shows during
    // the load.
    m_hPlaceholder = InsertItem(&insert);
    m_nExpected = 1;
    m_nLoaded = 0;
}

void CCheckTreeCtrl::StartLoading(HTREEITEM hPlaceholder) {
    OnLoadStart(hPlaceholder);
    m_bStop = 0;
    // Both events are auto-reset and start signalled, so the loader's first two waits return at
    // once. WaitForMultipleObjects reports the lower index first, giving one step with 1 (timer)
    // and then one with 0 (count).
    m_hTimerEvent = platform::OwnedHandle(CreateEventW(nullptr, FALSE, TRUE, nullptr));
    m_hCountEvent = platform::OwnedHandle(CreateEventW(nullptr, FALSE, TRUE, nullptr));
    HANDLE events[2] = {m_hTimerEvent.get(), m_hCountEvent.get()};
    // The loader calls OnLoadStep on its own thread, with the counts read at each wake, while the
    // window's thread is busy in LoadChildren.
    m_loader = std::thread([this, events] {
        while (!m_bStop) {
            const DWORD woken = WaitForMultipleObjects(2, events, FALSE, INFINITE);
            if (m_bStop || woken == WAIT_FAILED)
                break;
            OnLoadStep(woken == WAIT_OBJECT_0 ? 1 : 0, m_nExpected, m_nLoaded);
        }
    });
    // With a positive period, the multimedia timer sets the timer event every m_nPeriod ms (5 ms
    // resolution); without one, only count changes wake the loader.
    if (m_nPeriod > 0)
        m_nTimerId = timeSetEvent(m_nPeriod, 5, reinterpret_cast<LPTIMECALLBACK>(m_hTimerEvent.get()), 0,
                                  TIME_PERIODIC | TIME_CALLBACK_EVENT_SET);
}

// The timer is killed before the events are closed, and the handles are released only after the
// join, because the loader waits on them.
void CCheckTreeCtrl::StopLoading() {
    if (m_nTimerId) {
        timeKillEvent(m_nTimerId);
        m_nTimerId = 0;
    }
    m_bStop = 1;
    if (m_hCountEvent.get())
        SetEvent(m_hCountEvent.get());
    if (m_loader.joinable())
        m_loader.join();
    m_hTimerEvent = platform::OwnedHandle();
    m_hCountEvent = platform::OwnedHandle();
    OnLoadEnd();
}

// After a load of a real item, a successful load sets the child flag to whether any children came,
// so an empty folder loses its button. A failed load that left no children clears the expanded
// flag. Then a partial item gets its snapshot back, while a checked or unchecked item passes its
// mark to each non-fixed child. TVI_ROOT has mark 0, so no marks change for it.
void CCheckTreeCtrl::FinishLoad(HTREEITEM hItem, int nResult) {
    if (hItem && hItem != TVI_ROOT) {
        const bool hasChildren = GetChildItem(hItem) != nullptr;
        if (nResult) {
            TVITEMW tv{};
            tv.mask = TVIF_HANDLE | TVIF_CHILDREN;
            tv.hItem = hItem;
            tv.cChildren = hasChildren ? 1 : 0;
            SetItem(&tv);
        } else if (!hasChildren) {
            SetItemState(hItem, 0, TVIS_EXPANDED);
        }
    }
    const UINT state = GetCheckState(hItem);
    if (state == kStatePartial) {
        RestoreSnapshot(hItem);
    } else if (state == kStateChecked || state == kStateUnchecked) {
        for (HTREEITEM h = GetChildItem(hItem); h; h = GetNextSiblingItem(h))
            if (const UINT childState = GetCheckState(h); childState != kStateFixed && childState != state)
                SetCheckState(h, state);
    }
}

// Second half of an expand; it loads the item BeginExpand recorded, not its argument. s_nEndExpand
// is static, so while any tree of this class is loading, nested calls on every tree are ignored.
void CCheckTreeCtrl::EndExpand(HTREEITEM hItem) {
    if (!m_hExpanding || s_nEndExpand > 0)
        return;
    ++s_nEndExpand;
    hItem = m_hExpanding;
    m_hExpanding = nullptr;
    // The scroll positions are saved and put back without redraw, so loading and selecting do not
    // move the view.
    const int hScroll = GetScrollPos(SB_HORZ);
    const int vScroll = GetScrollPos(SB_VERT);
    // With animation on, the placeholder is scrolled into view and painted before the load blocks
    // the thread.
    if (m_bAnimate) {
        SetRedraw(TRUE);
        if (m_hPlaceholder)
            EnsureVisible(m_hPlaceholder);
        UpdateWindow();
    }
    StartLoading(m_hPlaceholder);
    SetRedraw(FALSE);
    Freeze();
    // The placeholder is deleted before LoadChildren, so it is neither counted among the real
    // children nor left after them.
    if (m_hPlaceholder) {
        DeleteItem(m_hPlaceholder);
        m_hPlaceholder = nullptr;
    }
    const int result = LoadChildren(hItem);
    FinishLoad(hItem, result);
    StopLoading();
    if (hItem != TVI_ROOT) {
        // Ancestors that open to show the item keep the children they have (a selection file loads a branch
        // without expanding it); reloading them here would drop the item just loaded.
        const int guard = m_bEnsureVisible;
        m_bEnsureVisible = 1;
        SelectItem(hItem);
        EnsureVisible(hItem);
        m_bEnsureVisible = guard;
    }
    SetScrollPos(SB_HORZ, hScroll, FALSE);
    SetScrollPos(SB_VERT, vScroll, FALSE);
    Unfreeze();
    SetRedraw(TRUE);
    Invalidate();
    --s_nEndExpand;
}

// Reloads an expanded item's children in place. The snapshot is taken whatever the item's mark, so
// the checked children and the expanded or partial branches below can be replayed after the
// reload.
void CCheckTreeCtrl::RefreshItem(HTREEITEM hItem) {
    if (!hItem || hItem == TVI_ROOT || hItem == GetRootItem() || !(GetItemState(hItem, TVIS_EXPANDED) & TVIS_EXPANDED))
        return;
    HTREEITEM hFirstVisible = GetFirstVisibleItem();
    const int hScroll = GetScrollPos(SB_HORZ);
    const int vScroll = GetScrollPos(SB_VERT);
    if (GetChildItem(hItem)) {
        if (!CanLoadChildren(hItem))
            return;
        TakeSnapshot(hItem, FALSE, 1);
        Freeze();
        DropChildren(hItem);
    }
    // Every item of the branch is loaded again; the marks come back from the snapshot.
    const UINT state = GetCheckState(hItem);
    // The mark is read before loading. A partial item skips FinishLoad, which would replay the
    // snapshot itself; only its child flag is set. RestoreSnapshot below then runs for both cases.
    const int result = LoadChildren(hItem);
    if (state != kStatePartial)
        FinishLoad(hItem, result);
    else {
        TVITEMW tv{};
        tv.mask = TVIF_HANDLE | TVIF_CHILDREN;
        tv.hItem = hItem;
        tv.cChildren = GetChildItem(hItem) ? 1 : 0;
        if (result)
            SetItem(&tv);
    }
    RestoreSnapshot(hItem);
    if (hFirstVisible && GetItemState(hFirstVisible, 0) == 0)
        SelectSetFirstVisible(hFirstVisible);
    SelectItem(hItem);
    SetScrollPos(SB_HORZ, hScroll, FALSE);
    SetScrollPos(SB_VERT, vScroll, FALSE);
    Unfreeze();
    SetRedraw(TRUE);
    NotifyCheckChanged();
}

// Counts the earlier siblings with the same text, to tell duplicates apart in a snapshot. Example:
// for the third of three siblings named Data, it gives 2. A top-level item is compared with the
// other top-level items.
int CCheckTreeCtrl::OccurrenceOf(HTREEITEM hItem) const {
    const CString text = GetItemText(hItem);
    int n = 0;
    for (HTREEITEM h = GetChildItem(GetParentItem(hItem) ? GetParentItem(hItem) : TVI_ROOT); h && h != hItem;
         h = GetNextSiblingItem(h))
        if (GetItemText(h) == text)
            ++n;
    return n;
}

// Writes the item's line, then its children. A child with children is written with its branch when
// below the top, or at the top when it is expanded or partial. A partial child at the top is
// written even without children. Any other checked child gets one line, and unchecked or fixed
// leaves are left out. A fixed mark is written as unchecked, and the expanded bit only for a
// partial item.
void CCheckTreeCtrl::SnapshotNode(HTREEITEM hItem, int nDepth, std::u16string& out) const {
    const UINT state = GetCheckState(hItem);
    const int expanded = (GetItemState(hItem, TVIS_EXPANDED) & TVIS_EXPANDED) ? 1 : 0;
    auto line = [&](HTREEITEM h, int depth, UINT s, int e) {
        // The leading TABs only show the depth to a reader; ParseLine reads the depth field
        // instead.
        out.append(static_cast<size_t>(depth), u'\t');
        out += Number(depth) + u'\t' + Number(static_cast<long>(s >> 12)) + u'\t' + Number(e) + u'\t' +
               Number(OccurrenceOf(h)) + u'\t';
        Escape(GetItemText(h), out);
        out += u'\n';
    };
    line(hItem, nDepth, state == kStateFixed ? kStateUnchecked : state, state == kStatePartial ? expanded : 0);
    bool wrote = false;
    for (HTREEITEM hChild = GetChildItem(hItem); hChild; hChild = GetNextSiblingItem(hChild)) {
        const UINT childState = GetCheckState(hChild);
        const bool hasChildren = GetChildItem(hChild) != nullptr;
        const bool childExpanded = (GetItemState(hChild, TVIS_EXPANDED) & TVIS_EXPANDED) != 0;
        if (hasChildren && (nDepth > 0 || childExpanded || childState == kStatePartial)) {
            SnapshotNode(hChild, nDepth + 1, out);
            wrote = true;
        } else if (nDepth == 0 && childState == kStatePartial) {
            SnapshotNode(hChild, nDepth + 1, out);
            wrote = true;
        } else if (childState == kStateChecked) {
            line(hChild, nDepth + 1, kStateChecked, 0);
            wrote = true;
        }
    }
    // A loaded branch with nothing to say about its children still asks for them to be loaded again.
    if (!wrote && nDepth > 0)
        if (HTREEITEM hFirst = GetChildItem(hItem))
            line(hFirst, nDepth + 1, kStateUnchecked, 0);
}

// Keeps one snapshot at a time and replaces any earlier one. With bOnlyIfPartial set, a
// non-partial item leaves the snapshot unchanged and still returns TRUE. The third argument is
// unused.
BOOL CCheckTreeCtrl::TakeSnapshot(HTREEITEM hItem, BOOL bOnlyIfPartial, int) {
    if (!hItem)
        return FALSE;
    if (bOnlyIfPartial && GetCheckState(hItem) != kStatePartial)
        return TRUE;
    m_snapshot.clear();
    SnapshotNode(hItem, 0, m_snapshot);
    m_bSnapshot = true;
    return TRUE;
}

// Loads children only for an item that has none. m_bEnsureVisible stays set while the first child
// is scrolled into view, so ancestors that open keep their children instead of reloading. The new
// children take a plain mark, fixed ones excepted.
void CCheckTreeCtrl::LoadChildrenIfNeeded(HTREEITEM hItem) {
    if (!hItem || GetChildItem(hItem))
        return;
    m_bEnsureVisible = 1;
    const int result = LoadChildren(hItem);
    TVITEMW tv{};
    tv.mask = TVIF_HANDLE | TVIF_CHILDREN;
    tv.hItem = hItem;
    tv.cChildren = GetChildItem(hItem) ? 1 : 0;
    if (result)
        SetItem(&tv);
    const UINT state = GetCheckState(hItem);
    if (state == kStateChecked || state == kStateUnchecked)
        for (HTREEITEM h = GetChildItem(hItem); h; h = GetNextSiblingItem(h))
            if (GetCheckState(h) != kStateFixed)
                SetCheckState(h, state);
    if (HTREEITEM hFirst = GetChildItem(hItem))
        EnsureVisible(hFirst);
    m_bEnsureVisible = 0;
}

// A snapshot is used once: it is cleared whether or not it parses, and dropped when its top line's
// text is not the item's text.
void CCheckTreeCtrl::RestoreSnapshot(HTREEITEM hItem) {
    if (!m_bSnapshot)
        return;
    SnapNode top;
    const bool parsed = ParseSnapshot(m_snapshot, top);
    m_snapshot.clear();
    m_bSnapshot = false;
    if (!parsed || std::u16string(GetItemText(hItem).Str()) != top.text)
        return;
    std::vector<HTREEITEM> collapse;
    // Each snapshot child is matched with the live child of the same text and occurrence. A
    // matched node that has its own children is loaded if needed and replayed recursively. A
    // checked node is checked with its branch, which also sets the partial marks on its ancestors.
    std::function<void(HTREEITEM, const SnapNode&)> apply = [&](HTREEITEM hParent, const SnapNode& node) {
        for (const SnapNode& child : node.children) {
            HTREEITEM hMatch = nullptr;
            int seen = 0;
            for (HTREEITEM h = GetChildItem(hParent); h; h = GetNextSiblingItem(h)) {
                if (std::u16string(GetItemText(h).Str()) != child.text)
                    continue;
                if (seen++ == child.occurrence) {
                    hMatch = h;
                    break;
                }
            }
            // An item that is gone takes only its own marks with it.
            if (!hMatch)
                continue;
            if (!child.children.empty()) {
                LoadChildrenIfNeeded(hMatch);
                if (child.state == kStatePartial && !child.expanded)
                    collapse.push_back(hMatch);
                apply(hMatch, child);
            }
            if (child.state == kStateChecked && GetCheckState(hMatch) != kStateFixed)
                CheckBranch(hMatch, kStateChecked);
        }
    };
    apply(hItem, top);
    // Partial branches that were collapsed are closed again, in reverse of the order found, so
    // descendants close before their ancestors.
    for (auto it = collapse.rbegin(); it != collapse.rend(); ++it)
        Expand(*it, TVE_COLLAPSE);
    // A checked top is applied last so its whole branch ends up checked.
    if (top.state == kStateChecked && GetCheckState(hItem) != kStateFixed)
        CheckBranch(hItem, kStateChecked);
}

// Loads the top level through the expand path. BeginExpand on TVI_ROOT only goes ahead on an empty
// tree; with items present it stops, since TVI_ROOT may not reload. Then the first top-level item
// is scrolled into view, keeping the horizontal position.
void CCheckTreeCtrl::ExpandRootTree() {
    BeginExpand(TVI_ROOT);
    EndExpand(TVI_ROOT);
    SetRedraw(FALSE);
    const int hScroll = GetScrollPos(SB_HORZ);
    if (HTREEITEM hRoot = GetRootItem())
        EnsureVisible(hRoot);
    SetScrollPos(SB_HORZ, hScroll, FALSE);
    SetRedraw(TRUE);
}

// Hooks that do nothing here. OnLoadStart gets the placeholder; OnLoadStep runs on the loader
// thread with whether the timer woke it and the two counts; OnLoadEnd runs after the loader has
// been joined.
void CCheckTreeCtrl::OnLoadStart(HTREEITEM) {}

void CCheckTreeCtrl::OnLoadStep(int, int, int) {}

void CCheckTreeCtrl::OnLoadEnd() {}
