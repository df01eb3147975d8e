// What a drop-down combo box and the list it drops share (combobox.cpp, combobox_list.cpp).
#pragma once

#include "platform/base/types.h"

namespace platform::ui::stdctl {

// The class of the dropped list: a pop-up list box owned by the combo box's top-level window.
inline constexpr char16_t kComboListClass[] = u"ComboLBox";

// Makes the dropped list of a combo box (hidden; its rows are given with LB_ADDSTRING). Null on failure.
HWND CreateComboList(HWND combo);

// The list tells its combo box that it ends: wParam TRUE with the row chosen in lParam, FALSE when it closes without
// a choice (a press outside it).
inline constexpr UINT kComboListEnd = 0x03F2;

} // namespace platform::ui::stdctl
