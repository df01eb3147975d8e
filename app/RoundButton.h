// CRoundButton: a picture button whose face, while the mouse is over it or it is pressed, is filled with the in
// background and outlined in black, with rounded corners when asked; it draws no frame.
#pragma once

#include "app/PictureButton.h"

class CRoundButton : public CPictureButton {
    DECLARE_DYNAMIC(CRoundButton)
public:
    CRoundButton() = default;
    void SetRounded(BOOL bRounded, BOOL bRepaint = TRUE);
    BOOL IsRounded() const { return m_bRounded; }

protected:
    DWORD PaintFace(CDC* pDC, CRect* pRect) override;
    DWORD PaintFrame(CDC* pDC, CRect* pRect) override;

    BOOL m_bRounded = FALSE;
};
