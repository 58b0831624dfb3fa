// The help windows of the menu's function keys.
#pragma once

void ShowSumFormula();         // F1
void ShowDifferenceFormula();  // F2
void ShowProductFormula();     // F3
void AboutBox();               // F4, while the tune plays
