// The four operation screens and the repeat prompt.
#pragma once

void SumScreen(bool& showTrace);
void DifferenceScreen(bool& showTrace);
void ProductScreen(bool& showTrace);
void QuotientScreen(bool& showTrace);

// Writes 'S' or 'N' into answer; on 'S' sets the four flags true.
void AskRepeat(char& answer, bool& showTrace, bool& productOk, bool& sumOk, bool& differenceOk);
