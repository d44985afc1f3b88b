/* A C11 program built against an installed kit through pkg-config only: prints the version of the
 * libusb the library runs on and a status text. */
#include <stdio.h>
#include <string.h>

#include <wmtk/wmtk.h>

int main(void) {
    char version[64] = "";
    if (wmtk_usb_get_libusb_version_string(version, sizeof version) != WMTK_OK) return 1;
    if (strncmp(version, "libusb v1.", 10) != 0) return 2;
    const char* status = wmtk_strerror(WMTK_NULL_PARAMETER_ERROR);
    if (strcmp(status, "WMTK_NULL_PARAMETER_ERROR") != 0) return 3;
    printf("%s\n%s\n", version, status);
    return 0;
}
