/*
 * Binarizes a raw 8-bit PGM file into a PBM file with libmorvane: the page is
 * copied into the library's layout (rows bottom-up, each a multiple of 4
 * bytes), Table_Bina_Ex writes the 1-bit image, and its rows are turned back
 * top-down into PBM (where a set bit is black).
 *
 *   cc binarize_pgm.c $(pkg-config --cflags --libs morvane) -o binarize_pgm
 *   ./binarize_pgm page.pgm page.pbm [contrast [x y width height]]
 *
 * Exit status: 0 done, 1 bad usage or file, 2 refused by the library.
 */
#include <morvane.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Reads one header number of a PGM file, skipping blanks and comments. */
static int read_number(FILE* in, long* value) {
    int c = fgetc(in);
    for (;;) {
        while (c == ' ' || c == '\t' || c == '\r' || c == '\n') c = fgetc(in);
        if (c != '#') break;
        while (c != EOF && c != '\n') c = fgetc(in);
    }
    long n = 0;
    int digits = 0;
    while (c >= '0' && c <= '9' && n <= 1000000) {
        n = n * 10 + (c - '0');
        ++digits;
        c = fgetc(in);
    }
    *value = n;
    /* One blank ends the number; after the last one the pixels start. */
    return digits > 0 && n <= 1000000 && (c == ' ' || c == '\t' || c == '\r' || c == '\n');
}

static int fail(const char* message, const char* name) {
    fprintf(stderr, "binarize_pgm: %s%s%s\n", name ? name : "", name ? ": " : "", message);
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4 && argc != 8)
        return fail("usage: binarize_pgm IN.pgm OUT.pbm [contrast [x y width height]]", NULL);
    FILE* in = fopen(argv[1], "rb");
    if (in == NULL) return fail("cannot open", argv[1]);
    long width = 0, height = 0, maxval = 0;
    if (fgetc(in) != 'P' || fgetc(in) != '5' || !read_number(in, &width) ||
        !read_number(in, &height) || !read_number(in, &maxval) || maxval != 255 || width < 1 ||
        height < 1) {
        fclose(in);
        return fail("not a raw 8-bit PGM file (P5, maxval 255, sides up to 1000000)", argv[1]);
    }

    /* Library layout: rows of a multiple of 4 bytes, bottom row first; the
       padding columns are white. Sides are at most 10^6, so the sizes fit
       in size_t wherever it is 64-bit; a 32-bit build checks them. */
    const long stride = (width + 3) / 4 * 4;
    if ((size_t)stride > SIZE_MAX / (size_t)height || stride > INT32_MAX || height > INT32_MAX) {
        fclose(in);
        return fail("page too large", argv[1]);
    }
    uint8_t* page = malloc((size_t)stride * (size_t)height);
    if (page == NULL) {
        fclose(in);
        return fail("out of memory", NULL);
    }
    memset(page, 255, (size_t)stride * (size_t)height);
    int ok = 1;
    for (long y = 0; y < height && ok; ++y)
        ok = fread(page + (size_t)(height - 1 - y) * (size_t)stride, 1, (size_t)width, in) ==
             (size_t)width;
    fclose(in);
    if (!ok) {
        free(page);
        return fail("the pixels end early", argv[1]);
    }

    long contrast = argc >= 4 ? strtol(argv[3], NULL, 10) : 0;
    long x = 0, y = 0, w = width, h = height;
    if (argc == 8) {
        x = strtol(argv[4], NULL, 10);
        y = strtol(argv[5], NULL, 10);
        w = strtol(argv[6], NULL, 10);
        h = strtol(argv[7], NULL, 10);
    }
    /* The library checks the region and the contrast; here they only have to
       fit its 32-bit arguments. */
    if (contrast < -1000 || contrast > 1000 || x < 0 || y < 0 || w < 1 || h < 1 || x > stride ||
        y > height || w > stride || h > height) {
        free(page);
        return fail("region or contrast out of range", NULL);
    }
    const size_t out_stride = ((size_t)w + 31) / 32 * 4;
    uint8_t* bits = malloc(out_stride * (size_t)h);
    if (bits == NULL || out_stride * (size_t)h > UINT32_MAX) {
        free(page);
        free(bits);
        return fail("out of memory", NULL);
    }
    const int32_t result = Table_Bina_Ex(
        page, (int32_t)stride, (int32_t)height, (int32_t)x, (int32_t)y, (int32_t)w, (int32_t)h,
        bits, (uint32_t)(out_stride * (size_t)h), (int32_t)out_stride, (int32_t)contrast);
    free(page);
    if (result != RESULT_OK) {
        free(bits);
        fprintf(stderr, "binarize_pgm: Table_Bina_Ex returned %d\n", (int)result);
        return 2;
    }

    /* PBM: top row first, (w + 7) / 8 bytes a row, a set bit black. */
    FILE* out = fopen(argv[2], "wb");
    if (out == NULL) {
        free(bits);
        return fail("cannot create", argv[2]);
    }
    const size_t row_bytes = ((size_t)w + 7) / 8;
    fprintf(out, "P4\n%ld %ld\n", w, h);
    for (long r = 0; r < h && ok; ++r) {
        const uint8_t* row = bits + (size_t)(h - 1 - r) * out_stride;
        uint8_t line[1000000 / 8 + 1];
        for (size_t i = 0; i < row_bytes; ++i) line[i] = (uint8_t)~row[i];
        if (w % 8 != 0) line[row_bytes - 1] &= (uint8_t)(0xFF00u >> (w % 8));
        ok = fwrite(line, 1, row_bytes, out) == row_bytes;
    }
    free(bits);
    if (fclose(out) != 0 || !ok) {
        remove(argv[2]);
        return fail("cannot write", argv[2]);
    }
    return 0;
}
