/*
 * A minimal Windows host in C: loads Morvane.dll at run time, finds
 * Table_Bina_Ex by name and binarizes a small page with a dark bar on it.
 *
 *   i686-w64-mingw32-gcc -I include examples/minimal_host.c -o minimal_host.exe
 *
 * from the kit's folder; then copy x86\Morvane.dll (x64\ for a 64-bit build)
 * beside the program, or put it on the DLL search path.
 */
#include <stdint.h>
#include <stdio.h>
#include <windows.h>

#include "morvane.h"

/* The exported function, called with the caller-cleans-up convention. */
typedef int32_t(MORVANE_CDECL* TableBinaEx)(const uint8_t* image, int32_t imageStride,
                                            int32_t imageHeight, int32_t regionX, int32_t regionY,
                                            int32_t regionWidth, int32_t regionHeight,
                                            uint8_t* output, uint32_t outputSize,
                                            int32_t outputStride, int32_t contrast);

enum {
    WIDTH = 40,
    HEIGHT = 12,
    STRIDE = (WIDTH + 3) / 4 * 4,      /* source rows: a multiple of 4 bytes */
    OUT_STRIDE = (WIDTH + 31) / 32 * 4 /* output rows: whole 32-bit words */
};

int main(void) {
    static uint8_t page[STRIDE * HEIGHT];
    static uint8_t bits[OUT_STRIDE * HEIGHT];
    HMODULE dll = LoadLibraryA("Morvane.dll");
    if (dll == NULL) {
        printf("cannot load Morvane.dll (error %lu)\n", (unsigned long)GetLastError());
        return 1;
    }
    TableBinaEx binarize = (TableBinaEx)(void*)GetProcAddress(dll, "Table_Bina_Ex");
    if (binarize == NULL) {
        printf("Morvane.dll does not export Table_Bina_Ex\n");
        FreeLibrary(dll);
        return 1;
    }

    /* Light paper with a dark bar. Rows are stored bottom-up: page row y
       (counted from the top) starts at (HEIGHT - 1 - y) * STRIDE. */
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < STRIDE; ++x)
            page[(HEIGHT - 1 - y) * STRIDE + x] = (y >= 4 && y < 8 && x >= 6 && x < 34) ? 25 : 230;

    int32_t result = binarize(page, STRIDE, HEIGHT, 0, 0, WIDTH, HEIGHT, bits,
                              (uint32_t)sizeof bits, OUT_STRIDE, 0);
    printf("Table_Bina_Ex returned %d\n", (int)result);
    if (result == RESULT_OK) {
        /* The output is bottom-up too; a set bit (MSB leftmost) is white. */
        for (int y = 0; y < HEIGHT; ++y) {
            const uint8_t* row = bits + (HEIGHT - 1 - y) * OUT_STRIDE;
            for (int x = 0; x < WIDTH; ++x) putchar(row[x / 8] & (0x80 >> (x % 8)) ? '.' : '#');
            putchar('\n');
        }
    }
    FreeLibrary(dll);
    return result == RESULT_OK ? 0 : 1;
}
