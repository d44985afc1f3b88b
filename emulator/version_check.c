/* Checks that the shipped library reports the version of the libusb it runs on, and that its
 * libusb calls reach the preloaded emulator when there is one.
 * Argument "real": libusb must be the real library; "emulator": it must be the preloaded emulator.
 * Exit status 0 on success. */
#include <libusb-1.0/libusb.h>
#include <stdio.h>
#include <string.h>

#include <wmtk/wmtk.h>

int main(int argc, char** argv) {
    if (argc != 2 || (strcmp(argv[1], "real") != 0 && strcmp(argv[1], "emulator") != 0)) {
        fprintf(stderr, "usage: %s real|emulator\n", argv[0]);
        return 2;
    }
    const struct libusb_version* v = libusb_get_version();
    const int is_emulator = v->describe != NULL && strcmp(v->describe, "wmtk USB emulator") == 0;
    if (is_emulator != (strcmp(argv[1], "emulator") == 0)) {
        fprintf(stderr, "version check failed: libusb is %s, expected %s\n",
                is_emulator ? "the emulator" : "the real library", argv[1]);
        return 1;
    }
    char expected[64];
    snprintf(expected, sizeof expected, "libusb v%d.%d.%d.%d", v->major, v->minor, v->micro, v->nano);
    char reported[64] = "";
    if (wmtk_usb_get_libusb_version_string(reported, sizeof reported) != 0 || strcmp(reported, expected) != 0) {
        fprintf(stderr, "version check failed: the library reports '%s', libusb is '%s'\n", reported, expected);
        return 1;
    }
    printf("%s (%s)\n", reported, v->describe != NULL ? v->describe : "");
    return 0;
}
