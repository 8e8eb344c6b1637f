// The PC keyboard as calculator keys. Keys are named by Windows virtual-key
// codes, so the table reads the same on every platform; Qt key events are
// brought to those codes first.
#pragma once

class QKeyEvent;

constexpr int kVkShift = 16;
constexpr int kVkLeftShift = 160;
constexpr int kVkRightShift = 161;
constexpr int kVkF10 = 121;

// Calculator key code for a virtual key: 0 when the key is ignored,
// kShiftKey for the Shift keys.
constexpr int kShiftKey = -1;
int MapPcKey(int vk, bool shift);

bool IsShiftVk(int vk);

// Virtual-key code of the physical key behind a Qt key event (US layout),
// 0 when it has none.
int VirtualKeyOf(const QKeyEvent &event);
