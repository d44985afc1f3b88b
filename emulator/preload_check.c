/* Runs against the preloaded emulator: checks that the libusb functions and the clock calls are
 * the emulator's, and that the device set came from WMTK_EMULATOR_DEVICES
 * ("ap2:serial=PRE01,bus=3,addr=7;sensor2*2"), and that the virtual clock starts at its fixed time.
 * Exit status 0 on success. */
#include <libusb-1.0/libusb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int failures = 0;

static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "preload check failed: %s\n", what);
        ++failures;
    }
}

int main(void) {
    const struct libusb_version* v = libusb_get_version();
    if (v == NULL || v->describe == NULL || strcmp(v->describe, "wmtk USB emulator") != 0) {
        fprintf(stderr, "preload check failed: libusb is not the emulator\n");
        return 1; /* the real library: do not sleep for an hour */
    }

    const char* mode = getenv("WMTK_EMULATOR_CLOCK");
    if (mode != NULL && strcmp(mode, "real") == 0) {
        fprintf(stderr, "preload check: needs the virtual clock\n");
        return 1;
    }
    struct timespec before, after;
    clock_gettime(CLOCK_REALTIME, &before);
    /* Unless told to start at the real time, the virtual clock starts at the same instant every run
     * (2023-11-14 22:13:20 UTC), so that runs repeat exactly. */
    if (mode == NULL || strcmp(mode, "wall") != 0)
        check(before.tv_sec == 1700000000 && before.tv_nsec < 1000000, "the virtual clock starts at its fixed time");
    struct timespec hour = {3600, 0};
    check(nanosleep(&hour, NULL) == 0, "nanosleep succeeds");
    clock_gettime(CLOCK_REALTIME, &after);
    check(after.tv_sec - before.tv_sec >= 3600 && after.tv_sec - before.tv_sec < 3602,
          "a one-hour sleep moves the virtual clock by one hour");

    libusb_context* ctx = NULL;
    check(libusb_init(&ctx) == 0, "libusb_init");
    libusb_device** list = NULL;
    ssize_t n = libusb_get_device_list(ctx, &list);
    check(n == 3, "three devices listed");
    if (n >= 1) {
        struct libusb_device_descriptor d;
        check(libusb_get_device_descriptor(list[0], &d) == 0 && d.idProduct == 8, "first device is pid 8");
        check(libusb_get_bus_number(list[0]) == 3 && libusb_get_device_address(list[0]) == 7, "bus 3 address 7");
        libusb_device_handle* h = NULL;
        check(libusb_open(list[0], &h) == 0, "open");
        if (h != NULL) {
            unsigned char serial[32];
            int len = libusb_get_string_descriptor_ascii(h, d.iSerialNumber, serial, sizeof serial);
            check(len == 5 && strcmp((const char*)serial, "PRE01") == 0, "serial PRE01");
            unsigned char buf[8];
            int got = -1;
            clock_gettime(CLOCK_MONOTONIC, &before);
            check(libusb_bulk_transfer(h, 0x81, buf, sizeof buf, &got, 5000) == LIBUSB_ERROR_TIMEOUT,
                  "a silent endpoint times out");
            clock_gettime(CLOCK_MONOTONIC, &after);
            check(after.tv_sec - before.tv_sec >= 5 && after.tv_sec - before.tv_sec < 7,
                  "the time-out passes on the virtual clock");
            libusb_close(h);
        }
    }
    libusb_free_device_list(list, 1);
    libusb_exit(ctx);
    if (failures == 0) printf("preloaded emulator: ok\n");
    return failures == 0 ? 0 : 1;
}
