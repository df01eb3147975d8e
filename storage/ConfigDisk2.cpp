/*
 * Manages the public/secure split as three MB values: the total, the public size and the secure
 * size. After every change public = total − secure, and the values are shown in the edit, the
 * secure label and the slider. Typing updates the split live without clamping
 * (OnChangePublicSize). Leaving the edit and Next clamp it through ApplyTypedSize, and the slider
 * clamps in its own way in OnHScroll. SetTotalSize sets the numbers and, once the window exists,
 * the control ranges; OnInitDialog repeats it when the total was set before the page was created.
 */
#include "storage/ConfigDisk2.h"

#include "app/Utility.h"

#include "resources/KovraIds.h"

#include "platform/afx/Edit.h"
#include "platform/afx/ScrollBar.h"

#include "platform/afx/DataExchange.h"

IMPLEMENT_DYNAMIC(CConfigDisk2, CWizardPage)

BEGIN_MESSAGE_MAP(CConfigDisk2, CWizardPage)
ON_EN_CHANGE(IDC_CONFIG_SIZE_PUBLIC_SIZE, OnChangePublicSize)
ON_EN_KILLFOCUS(3502, OnKillFocusPublicSize)
ON_WM_HSCROLL()
ON_MESSAGE(WM_HELP, OnHelpMsg)
END_MESSAGE_MAP()

namespace {
// The smallest secure part: smaller ones typed are raised to it, and the slider leaves none below it.
constexpr ULONGLONG kMinSecureMB = 8;

CString SizeText(ULONGLONG ullMB) {
    CString strText;
    // %I64d prints a signed value, so the size is passed as long long.
    strText.Format(u"%I64d", static_cast<long long>(ullMB));
    return strText;
}
} // namespace

void CConfigDisk2::DoDataExchange(CDataExchange* pDX) {
    CWizardPage::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_CONFIG_SIZE_SPIN, m_spin);
    DDX_Control(pDX, IDC_CONFIG_SIZE_SLIDER, m_slider);
}

BOOL CConfigDisk2::OnInitDialog() {
    CWizardPage::OnInitDialog();
    m_spin.SetBuddy(GetDlgItem(IDC_CONFIG_SIZE_PUBLIC_SIZE));
    // Held down, the arrows step by 10 MB after 2 s, 100 MB after 3 s, 1000 MB after 4 s and 5000 MB after 5 s.
    UDACCEL accels[] = {{2, 10}, {3, 100}, {4, 1000}, {5, 5000}};
    m_spin.SetAccel(4, accels);
    if (m_ullTotalMB)
        SetTotalSize(m_ullTotalMB);
    return TRUE;
}

void CConfigDisk2::OnSetActive() {
    SetFocus();
}

void CConfigDisk2::SetTotalSize(ULONGLONG ullTotalMB) {
    m_ullTotalMB = ullTotalMB;
    // Integer division first: T = 1000 gives 900, and T = 1005 also gives 100 × 9 = 900.
    m_ullMaxSecureMB = (ullTotalMB / 10) * 9;
    // The odd MB goes to the public part: T = 1001 gives secure 500 and public 501.
    m_ullSecureMB = ullTotalMB / 2;
    m_ullPublicMB = ullTotalMB - m_ullSecureMB;
    // Without a window, only the numbers are kept; OnInitDialog calls this again later.
    if (!GetSafeHwnd())
        return;
    CString strNumber, strUnit;
    FormatSizeText(strNumber, strUnit, ullTotalMB * 1048576ull);
    SetDlgItemText(IDC_CONFIG_SIZE_TOTAL, strNumber);
    SetDlgItemText(IDC_CONFIG_SIZE_TOTAL_UNIT, strUnit);
    // Control ranges are ints, so totals above 0x7FFFFFFF MB are capped for the slider and spin.
    const int nTotal = static_cast<int>(std::min<ULONGLONG>(ullTotalMB, 0x7FFFFFFF));
    m_slider.SetRange(0, nTotal, TRUE);
    m_spin.SetRange32(8, nTotal);
    ShowSizes(TRUE);
    SyncSlider();
    // The edit is reached as the window it is: the dialog does not keep a CEdit object for it.
    if (CWnd* pEdit = GetDlgItem(IDC_CONFIG_SIZE_PUBLIC_SIZE))
        pEdit->SendMessage(EM_SETSEL, 0, -1);
}

// Accepts only decimal digits after trimming. A sign, a space inside the text, a letter or
// overflow gives 0: "12a" gives 0. Before each step, the value must not exceed (2^64 − 1 − 9) /
// 10, so value × 10 + 9 still fits.
ULONGLONG CConfigDisk2::ReadPublicSize() const {
    CString strText;
    GetDlgItemText(IDC_CONFIG_SIZE_PUBLIC_SIZE, strText);
    strText.Trim();
    if (strText.IsEmpty())
        return 0;
    ULONGLONG ullValue = 0;
    for (int i = 0; i < strText.GetLength(); ++i) {
        const WCHAR c = strText[i];
        if (c < u'0' || c > u'9' || ullValue > (~0ull - 9) / 10)
            return 0;
        ullValue = ullValue * 10 + static_cast<ULONGLONG>(c - u'0');
    }
    return ullValue;
}

void CConfigDisk2::ShowSizes(BOOL bEdit) {
    if (bEdit)
        SetDlgItemText(IDC_CONFIG_SIZE_PUBLIC_SIZE, SizeText(m_ullPublicMB));
    SetDlgItemText(IDC_CONFIG_SIZE_SECURE_SIZE, SizeText(m_ullSecureMB));
}

void CConfigDisk2::SyncSlider() {
    m_slider.SetPos(static_cast<int>(std::min<ULONGLONG>(m_ullPublicMB, 0x7FFFFFFF)));
    m_slider.DrawSplit();
}

void CConfigDisk2::OnChangePublicSize() {
    const ULONGLONG ullValue = ReadPublicSize();
    // 0 covers empty or partial text while typing; it is left alone until the edit loses focus.
    if (ullValue == 0 || !m_slider.GetSafeHwnd())
        return;
    // Too large: the previous public size is put back and the caret moved to the end with nothing
    // selected.
    if (ullValue > m_ullTotalMB) {
        SetDlgItemText(IDC_CONFIG_SIZE_PUBLIC_SIZE, SizeText(m_ullPublicMB));
        if (CWnd* pEdit = GetDlgItem(IDC_CONFIG_SIZE_PUBLIC_SIZE))
            pEdit->SendMessage(EM_SETSEL, static_cast<WPARAM>(-1), -1);
        return;
    }
    // Also stops the EN_CHANGE that the page's own SetDlgItemText raises from redoing the same
    // split.
    if (ullValue == m_ullPublicMB)
        return;
    // No clamping while typing: with T = 1000, typing 50 shows secure 950 until the edit loses
    // focus.
    m_ullPublicMB = ullValue;
    m_ullSecureMB = m_ullTotalMB - ullValue;
    ShowSizes(FALSE);
    SyncSlider();
}

void CConfigDisk2::ApplyTypedSize() {
    const ULONGLONG ullValue = ReadPublicSize();
    // 0, text that is no number, or more than the disk: the current split stays and shows again.
    if (ullValue == 0 || ullValue > m_ullTotalMB) {
        ShowSizes(TRUE);
        SyncSlider();
        return;
    }
    m_ullSecureMB = m_ullTotalMB - ullValue;
    // With T = 1000 and a maximum of 900: typing 50 gives secure 950, clamped to 900, public 100.
    // Typing 995 gives secure 5, raised to 8, public 992. Typing 1000 leaves secure 0, a
    // public-only disk.
    if (m_ullSecureMB > m_ullMaxSecureMB)
        m_ullSecureMB = m_ullMaxSecureMB;
    else if (m_ullSecureMB >= 1 && m_ullSecureMB < kMinSecureMB)
        m_ullSecureMB = kMinSecureMB;
    m_ullPublicMB = m_ullTotalMB - m_ullSecureMB;
    ShowSizes(TRUE);
    SyncSlider();
}

void CConfigDisk2::OnKillFocusPublicSize() {
    ApplyTypedSize();
}

LRESULT CConfigDisk2::OnWizardNext() {
    // Next always proceeds; the clamped split is what the later pages read.
    UpdateData(TRUE);
    ApplyTypedSize();
    return 0;
}

void CConfigDisk2::OnHScroll(UINT, UINT, CScrollBar* pScrollBar) {
    // Only the page's size slider counts; other horizontal scroll messages are ignored.
    if (!pScrollBar || pScrollBar->GetSafeHwnd() != m_slider.GetSafeHwnd())
        return;
    const ULONGLONG ullPos = static_cast<ULONGLONG>(std::max(0, m_slider.GetPos()));
    if (ullPos != m_ullPublicMB) {
        // With T = 1000: position 995 gives secure 5, below 8, so 0 and public 1000. Position 50
        // gives 950, which is at least 900, so 900 and public 100.
        ULONGLONG ullSecure = m_ullTotalMB - std::min(ullPos, m_ullTotalMB);
        // Near the end the secure part disappears rather than becoming smaller than the smallest one.
        if (ullSecure < kMinSecureMB)
            ullSecure = 0;
        else if (ullSecure >= m_ullMaxSecureMB)
            ullSecure = m_ullMaxSecureMB;
        m_ullSecureMB = ullSecure;
        m_ullPublicMB = m_ullTotalMB - ullSecure;
        ShowSizes(TRUE);
    }
    // Always resynced, so the thumb jumps back to the clamped public size.
    SyncSlider();
}

LRESULT CConfigDisk2::OnHelpMsg(WPARAM, LPARAM) {
    return GetParent() ? GetParent()->SendMessage(WM_HELP) : 0;
}
