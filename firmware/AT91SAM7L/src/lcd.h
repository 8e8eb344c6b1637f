// The segment LCD: 10 commons by 40 segments, showing LcdMemory.
#pragma once

// Powers the LCD with its charge pump at contrast (0-15, clipped). The
// controller's display memory is left as it is: after a wake-up it still
// holds the last screen, while LcdMemory in RAM starts blank. The display
// stays on while the core is unpowered.
void Lcd_Enable(int contrast);
// Whether the LCD supply is on: the display kept its picture. When it was
// off the controller's display memory cannot be trusted.
bool Lcd_IsOn();
// Turns the display dark and its supply off.
void Lcd_Disable();
// Carries LcdMemory into the controller's display memory.
void Lcd_Refresh();
