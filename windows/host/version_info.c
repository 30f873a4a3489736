/*
 * Prints the version resource of a DLL as Windows reads it (the numbers of
 * the fixed part, then the strings of the U.S. English block), one line each:
 *
 *   morvane_version_info Morvane.dll
 *
 * The Windows suite runs it under Wine and compares the lines with the
 * project's version.
 */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

/* A fixed version is four 16-bit numbers, two in each 32-bit half. */
static void printVersion(const char* name, DWORD high, DWORD low) {
    printf("%s: %u.%u.%u.%u\n", name, (unsigned)(high >> 16), (unsigned)(high & 0xFFFFu),
           (unsigned)(low >> 16), (unsigned)(low & 0xFFFFu));
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: morvane_version_info FILE.dll\n");
        return 2;
    }
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(argv[1], &handle);
    void* data = size ? malloc(size) : NULL;
    if (data == NULL || !GetFileVersionInfoA(argv[1], 0, size, data)) {
        fprintf(stderr, "%s: no version resource\n", argv[1]);
        free(data);
        return 1;
    }
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT length = 0;
    if (!VerQueryValueA(data, "\\", (void**)&fixed, &length) || length < sizeof *fixed ||
        fixed->dwSignature != 0xFEEF04BD) {
        fprintf(stderr, "%s: no fixed version information\n", argv[1]);
        free(data);
        return 1;
    }
    printVersion("FileVersion (fixed)", fixed->dwFileVersionMS, fixed->dwFileVersionLS);
    printVersion("ProductVersion (fixed)", fixed->dwProductVersionMS, fixed->dwProductVersionLS);
    printf("FileType: %s\n", fixed->dwFileType == VFT_DLL ? "DLL" : "other");
    static const char* const names[] = {"FileDescription", "FileVersion", "ProductName",
                                        "ProductVersion", "OriginalFilename"};
    int status = 0;
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        char query[96];
        snprintf(query, sizeof query, "\\StringFileInfo\\040904B0\\%s", names[i]);
        char* value = NULL;
        if (VerQueryValueA(data, query, (void**)&value, &length) && value != NULL) {
            printf("%s: %s\n", names[i], value);
        } else {
            printf("%s: (missing)\n", names[i]);
            status = 1;
        }
    }
    free(data);
    return status;
}
