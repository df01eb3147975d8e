/*
 * Creates dialog windows from templates, binds each window to its CDialog object, runs modal
 * dialogs and moves data between controls and members. CreateWithHook installs a thread CBT hook
 * that subclasses the window at its creation, before AfxDlgProc receives WM_INITDIALOG and
 * forwards it to OnInitDialog. DoModal disables the owner, creates the dialog and runs the
 * platform modal loop with idle and pre-translate callbacks. It then hides the dialog, restores
 * the owner and destroys the window. UpdateData runs DoDataExchange with a CDataExchange whose
 * Fail throws a private exception; UpdateData catches it and answers FALSE. AfxMessageBox picks a
 * default icon, an owner and a caption.
 */
#include "platform/afx/Dialog.h"

#include "platform/afx/DataExchange.h"
#include "platform/afx/ModuleState.h"
#include "platform/afx/WinApp.h"
#include "platform/afx/WinThread.h"
#include "platform/base/module.h"
#include "platform/base/thread.h"
#include "platform/commctrl/commctrl.h"
#include "platform/res/resources.h"
#include "platform/ui/message.h"

IMPLEMENT_DYNAMIC(CDialog, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, OnOK)
ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

namespace {

// The dialog being created on this thread: attached to its window at HCBT_CREATEWND, before its first message.
thread_local CDialog* t_creating = nullptr;

// Consumes t_creating at the first HCBT_CREATEWND, so only the dialog's own window is subclassed;
// its controls, made afterwards, pass through. The next hook is always called.
LRESULT DialogCbtHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND && t_creating) {
        CDialog* pDlg = t_creating;
        t_creating = nullptr;
        pDlg->SubclassWindow(reinterpret_cast<HWND>(wParam));
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The resource module that holds a dialog template: the current resource module, else the program.
HINSTANCE FindTemplateModule(LPCTSTR name) {
    // Looks first in the current resource module, then in the program's module, skipping the
    // second lookup when both are the same.
    HINSTANCE res = AfxGetResourceHandle();
    if (FindResourceW(res, name, RT_DIALOG))
        return res;
    HINSTANCE inst = AfxGetInstanceHandle();
    if (inst != res && FindResourceW(inst, name, RT_DIALOG))
        return inst;
    return nullptr;
}

// Keyboard and mouse messages only; PreTranslateMessage passes just these to IsDialogMessageW.
bool IsInput(UINT message) {
    return (message >= WM_KEYFIRST && message <= WM_KEYLAST) || (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST);
}

} // namespace

// Answers FALSE for every message except WM_INITDIALOG. For that message it returns OnInitDialog's
// result, or TRUE when no CDialog is bound to the window.
INT_PTR AfxDlgProc(HWND hWnd, UINT message, WPARAM, LPARAM) {
    if (message != WM_INITDIALOG)
        return FALSE;
    auto* pDlg = dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(hWnd));
    return pDlg ? pDlg->OnInitDialog() : TRUE;
}

CDialog::CDialog() = default;

// A numeric template id also serves as the help id.
CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_lpszTemplateName(MAKEINTRESOURCEW(nIDTemplate)), m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {
    m_nIDHelp = nIDTemplate;
}

CDialog::CDialog(LPCTSTR lpszTemplateName, CWnd* pParentWnd)
    : m_lpszTemplateName(lpszTemplateName), m_pParentWnd(pParentWnd) {
    // A template given by name gets an id only when the name is an integer resource.
    if (IS_INTRESOURCE(lpszTemplateName))
        m_nIDTemplate = m_nIDHelp = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(lpszTemplateName));
}

// A window that still exists is destroyed along with its object.
CDialog::~CDialog() {
    if (m_hWnd && ::IsWindow(m_hWnd))
        CWnd::DestroyWindow();
}

BOOL CDialog::CreateWithHook(HWND hWndParent, LPCDLGTEMPLATEW lpTemplate) {
    // A template may name any common control, so their classes must be there before the first one is made.
    InitCommonControls();
    // The previous pointer is restored afterwards, so a pending outer creation on this thread gets
    // it back. When it still names this dialog, the hook never fired and the pointer is cleared
    // instead.
    CDialog* const previous = t_creating;
    t_creating = this;
    HHOOK hook = SetWindowsHookExW(WH_CBT, &DialogCbtHook, nullptr, GetCurrentThreadId());
    HWND hWnd = nullptr;
    if (lpTemplate) {
        hWnd = CreateDialogIndirectParamW(AfxGetInstanceHandle(), lpTemplate, hWndParent, AfxDlgProc, 0);
    } else if (HINSTANCE module = FindTemplateModule(m_lpszTemplateName)) {
        hWnd = CreateDialogParamW(module, m_lpszTemplateName, hWndParent, AfxDlgProc, 0);
    }
    // The hook is removed right after creation, whether creation succeeded or failed.
    if (hook)
        UnhookWindowsHookEx(hook);
    t_creating = previous == this ? nullptr : previous;
    if (!hWnd) {
        // When creation failed after the hook had subclassed a window that no longer exists,
        // Detach drops the dead handle.
        if (m_hWnd && !::IsWindow(m_hWnd))
            Detach();
        return FALSE;
    }
    // TRUE only when the hook attached exactly the window that was created.
    return m_hWnd == hWnd;
}

BOOL CDialog::CreateFromResource(CWnd* pParentWnd) {
    m_pParentWnd = pParentWnd;
    return CreateWithHook(pParentWnd ? pParentWnd->GetSafeHwnd() : nullptr, nullptr);
}

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd) {
    m_nIDTemplate = nIDTemplate;
    m_lpszTemplateName = MAKEINTRESOURCEW(nIDTemplate);
    if (!m_nIDHelp)
        m_nIDHelp = nIDTemplate;
    return CreateFromResource(pParentWnd);
}

BOOL CDialog::Create(LPCTSTR lpszTemplateName, CWnd* pParentWnd) {
    m_lpszTemplateName = lpszTemplateName;
    return CreateFromResource(pParentWnd);
}

BOOL CDialog::CreateIndirect(LPCDLGTEMPLATEW lpDialogTemplate, CWnd* pParentWnd) {
    m_pParentWnd = pParentWnd;
    return CreateWithHook(pParentWnd ? pParentWnd->GetSafeHwnd() : nullptr, lpDialogTemplate);
}

// The owner is the explicit parent, else the main window unless that is this dialog. It is raised
// to its root window and dropped when it is no longer a window.
HWND CDialog::OwnerForModal() const {
    HWND owner = nullptr;
    if (m_pParentWnd)
        owner = m_pParentWnd->GetSafeHwnd();
    else if (CWnd* pMain = AfxGetMainWnd(); pMain && pMain != this)
        owner = pMain->GetSafeHwnd();
    if (owner)
        owner = ::GetAncestor(owner, GA_ROOT) ? ::GetAncestor(owner, GA_ROOT) : owner;
    if (owner && !::IsWindow(owner))
        owner = nullptr;
    return owner;
}

INT_PTR CDialog::DoModal() {
    // A dialog that already has a window cannot be run modally; the answer is -1.
    if (m_hWnd)
        return -1;
    HWND owner = OwnerForModal();
    bool enableOwner = false;
    // The owner is disabled only when it was enabled, and enableOwner ensures only what was
    // disabled here is enabled again.
    if (owner && ::IsWindowEnabled(owner)) {
        ::EnableWindow(owner, FALSE);
        enableOwner = true;
    }
    // -1 stays the result when creation fails.
    m_nModalResult = -1;
    if (CreateWithHook(owner, nullptr)) {
        INT_PTR ended = 0;
        // EndDialog may already have run during OnInitDialog; the loop is then skipped and the
        // ended value becomes the result.
        if (platform::ui::DialogEnded(m_hWnd, &ended)) {
            m_nModalResult = static_cast<int>(ended);
        } else {
            platform::ui::ModalLoopOptions options;
            options.flags = MLF_SHOWONIDLE | ((GetStyle() & DS_NOIDLEMSG) ? MLF_NOIDLEMSG : 0);
            options.idleNotify = owner;
            const HWND self = m_hWnd;
            // A count of 0 marks the first idle pass after messages, which clears the temporary
            // handle map. Idle continues while the dialog answers WM_KICKIDLE with a nonzero
            // value.
            options.onIdle = [self](LONG count) -> BOOL {
                if (count == 0)
                    CWnd::DeleteTempMap();
                return ::SendMessageW(self, WM_KICKIDLE, MSGF_DIALOGBOX, count) != 0;
            };
            // Asks each framework window from the target upward, stopping after the first window
            // that is not a child.
            options.preTranslate = [](MSG& msg) -> BOOL {
                // Each framework window from the target up gets its chance, as the framework's pump gives it.
                for (HWND hWnd = msg.hwnd; hWnd; hWnd = ::GetParent(hWnd)) {
                    CWnd* pWnd = CWnd::FromHandlePermanent(hWnd);
                    if (pWnd && pWnd->PreTranslateMessage(&msg))
                        return TRUE;
                    if (!(::GetWindowLongW(hWnd, GWL_STYLE) & WS_CHILD))
                        break;
                }
                return FALSE;
            };
            const INT_PTR result = platform::ui::RunModalLoop(self, options);
            // A value given to EndDialog takes precedence over the loop's return value.
            if (::IsWindow(self) && platform::ui::DialogEnded(self, &ended))
                m_nModalResult = static_cast<int>(ended);
            else
                m_nModalResult = static_cast<int>(result);
        }
        // The dialog is hidden first. The owner is enabled and, if the dialog was active,
        // activated before the window is destroyed.
        if (m_hWnd)
            ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                           SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
    }
    if (enableOwner)
        ::EnableWindow(owner, TRUE);
    if (owner && ::GetActiveWindow() == m_hWnd)
        ::SetActiveWindow(owner);
    if (m_hWnd)
        DestroyWindow();
    return m_nModalResult;
}

// The result is stored even without a window. ::EndDialog marks the window as ended, which
// DialogEnded then reports.
void CDialog::EndDialog(int nResult) {
    m_nModalResult = nResult;
    if (m_hWnd)
        ::EndDialog(m_hWnd, nResult);
}

// Returning TRUE leaves the initial focus to the dialog manager.
BOOL CDialog::OnInitDialog() {
    // A failure to fill the controls does not stop the dialog.
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    // A failed validation keeps the dialog open; Fail has already focused the offending control.
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

namespace {
// Thrown only by Fail and caught only by UpdateData, so a failure unwinds the whole
// DoDataExchange.
struct DataExchangeFailure {};
} // namespace

CDataExchange::CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
    : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}

// A missing control is a failure. A found control is remembered so Fail can focus it.
HWND CDataExchange::PrepareCtrl(int nIDC) {
    HWND hWnd = ::GetDlgItem(m_pDlgWnd->GetSafeHwnd(), nIDC);
    if (!hWnd) {
        OutputDebugStringW(u"CDataExchange: a control of the exchange does not exist.\n");
        Fail();
    }
    m_hWndLastControl = hWnd;
    m_bEditLastControl = FALSE;
    return hWnd;
}

// Marks the control as an edit, so a later Fail also selects all of its text.
HWND CDataExchange::PrepareEditCtrl(int nIDC) {
    HWND hWnd = PrepareCtrl(nIDC);
    m_bEditLastControl = TRUE;
    return hWnd;
}

// Focus moves only while saving, and only to a control that still exists. The throw means Fail
// never returns to its caller.
void CDataExchange::Fail() {
    if (m_bSaveAndValidate && m_hWndLastControl && ::IsWindow(m_hWndLastControl)) {
        ::SetFocus(m_hWndLastControl);
        if (m_bEditLastControl)
            ::SendMessageW(m_hWndLastControl, EM_SETSEL, 0, -1);
    }
    throw DataExchangeFailure{};
}

// Answers FALSE without a window or when the exchange failed. When loading (FALSE), a failure
// still ends the exchange but leaves focus alone.
BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
    if (!m_hWnd)
        return FALSE;
    CDataExchange dx(this, bSaveAndValidate);
    try {
        DoDataExchange(&dx);
    } catch (const DataExchangeFailure&) {
        return FALSE;
    }
    return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

// The base class gets the first chance. Only input messages then reach IsDialogMessageW for tab
// and Enter handling.
BOOL CDialog::PreTranslateMessage(MSG* pMsg) {
    if (CWnd::PreTranslateMessage(pMsg))
        return TRUE;
    if (!m_hWnd || !IsInput(pMsg->message))
        return FALSE;
    return ::IsDialogMessageW(m_hWnd, pMsg);
}

// In WM_NEXTDLGCTL, wParam 0 moves to the next control and 1 to the previous one. GotoDlgCtrl
// instead passes a handle with lParam TRUE and ignores a null control.
void CDialog::NextDlgCtrl() const {
    ::SendMessageW(m_hWnd, WM_NEXTDLGCTL, 0, 0);
}

void CDialog::PrevDlgCtrl() const {
    ::SendMessageW(m_hWnd, WM_NEXTDLGCTL, 1, 0);
}

void CDialog::GotoDlgCtrl(CWnd* pWndCtrl) {
    if (pWndCtrl)
        ::SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(pWndCtrl->GetSafeHwnd()), TRUE);
}

void CDialog::SetDefID(UINT nID) {
    ::SendMessageW(m_hWnd, DM_SETDEFID, nID, 0);
}

DWORD CDialog::GetDefID() const {
    return static_cast<DWORD>(::SendMessageW(m_hWnd, DM_GETDEFID, 0, 0));
}

void CDialog::MapDialogRect(LPRECT lpRect) const {
    ::MapDialogRect(m_hWnd, lpRect);
}

// Without icon bits, OK and OK/Cancel boxes get an exclamation and Yes/No boxes a question; for
// example, MB_YESNO becomes MB_YESNO|MB_ICONQUESTION. Other types stay without an icon.
int AfxMessageBox(LPCTSTR lpszText, UINT nType, UINT) {
    if (!(nType & MB_ICONMASK)) {
        switch (nType & MB_TYPEMASK) {
        case MB_OK:
        case MB_OKCANCEL:
            nType |= MB_ICONEXCLAMATION;
            break;
        case MB_YESNO:
        case MB_YESNOCANCEL:
            nType |= MB_ICONQUESTION;
            break;
        default:
            break;
        }
    }
    // The owner is the active window, else the main window, and is dropped when it is no longer a
    // window.
    HWND owner = ::GetActiveWindow();
    if (!owner) {
        if (CWnd* pMain = AfxGetMainWnd())
            owner = pMain->GetSafeHwnd();
    }
    if (owner && !::IsWindow(owner))
        owner = nullptr;
    // The caption is the application name, or an empty string when there is none.
    LPCTSTR caption = AfxGetAppName();
    return ::MessageBoxW(owner, lpszText, caption ? caption : u"", nType);
}

// A missing prompt string leaves the text empty after a debug note. A help id of -1 is replaced by
// the prompt id, which the text overload does not read.
int AfxMessageBox(UINT nIDPrompt, UINT nType, UINT nIDHelp) {
    CString text;
    if (!text.LoadString(nIDPrompt))
        OutputDebugStringW(u"AfxMessageBox: the prompt is not in the string table.\n");
    return AfxMessageBox(static_cast<LPCTSTR>(text), nType, nIDHelp == static_cast<UINT>(-1) ? nIDPrompt : nIDHelp);
}
