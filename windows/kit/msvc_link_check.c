/*
 * Checks the kit's Morvane.lib with Microsoft's linking model: compiled for
 * the MSVC target and linked by lld-link against Morvane.lib alone, with no
 * C runtime and no other import library, then run under Wine beside
 * Morvane.dll. It exits with 0 when the two calls give the expected results,
 * so the import library names the DLL's export correctly for each machine.
 */
#include "morvane.h"

static uint8_t page[8 * 8];
static uint8_t bits[4 * 8];

int __cdecl kit_main(void) {
    for (int i = 0; i < 64; ++i) page[i] = (uint8_t)(i % 8 < 4 ? 40 : 220);
    const int32_t ok = Table_Bina_Ex(page, 8, 8, 0, 0, 8, 8, bits, sizeof bits, 4, 0);
    const int32_t refused = Table_Bina_Ex(page, 8, 8, 0, 0, 4, 8, bits, sizeof bits, 4, 0);
    return ok == RESULT_OK && refused == RESULT_BAD_ARGUMENT ? 0 : 3;
}
