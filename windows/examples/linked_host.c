/*
 * A Windows host that links Morvane.dll through an import library instead of
 * loading it by hand: the MinGW one beside the DLL (x64\libmorvane.dll.a),
 * Microsoft's (x64\Morvane.lib), or one made from Morvane.def with the
 * host's own tools. From the kit's folder:
 *
 *   x86_64-w64-mingw32-gcc -I include examples/linked_host.c -L x64 -lmorvane -o linked_host.exe
 *   cl /I include examples\linked_host.c x64\Morvane.lib
 *
 * and copy x64\Morvane.dll beside linked_host.exe (x86\ for 32-bit hosts).
 */
#include <stdint.h>
#include <stdio.h>

#include "morvane.h"

int main(void) {
    static uint8_t page[8 * 8];
    static uint8_t bits[4 * 8];
    for (int i = 0; i < 64; ++i) page[i] = (uint8_t)(i % 8 < 4 ? 40 : 220);

    const int32_t ok = Table_Bina_Ex(page, 8, 8, 0, 0, 8, 8, bits, sizeof bits, 4, 0);
    const int32_t refused = Table_Bina_Ex(page, 8, 8, 0, 0, 4, 8, bits, sizeof bits, 4, 0);
    printf("Table_Bina_Ex returned %d, then %d for a region 4 pixels wide\n", (int)ok,
           (int)refused);
    return ok == RESULT_OK && refused == RESULT_BAD_ARGUMENT ? 0 : 1;
}
