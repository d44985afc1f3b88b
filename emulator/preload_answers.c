/* Runs with the preloaded emulator against the shipped library: the device set
 * "ap2;sensor2" must answer the text protocol (an echo and a query) on each device, and the
 * library's own libusb calls must reach the same emulator. Exit status 0 on success. */
#include <libusb-1.0/libusb.h>
#include <stdio.h>
#include <string.h>

#include <wmtk/wmtk.h>

static int failures = 0;

static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "preload answers failed: %s\n", what);
        ++failures;
    }
}

/* Sends `command` and collects reply text until a line "OK" (or a read brings nothing). */
static void exchange(libusb_device_handle* h, const char* command, char* reply, size_t size) {
    int n = 0;
    reply[0] = '\0';
    check(libusb_bulk_transfer(h, 0x01, (unsigned char*)command, (int)strlen(command), &n, 100) == 0, "send");
    size_t used = 0;
    while (used + 1 < size && strstr(reply, "OK\r\n") == NULL) {
        unsigned char buf[512];
        if (libusb_bulk_transfer(h, 0x81, buf, sizeof buf, &n, 100) != 0 || n <= 0) break;
        if ((size_t)n > size - 1 - used) n = (int)(size - 1 - used);
        memcpy(reply + used, buf, (size_t)n);
        used += (size_t)n;
        reply[used] = '\0';
    }
}

static void talk_to(libusb_context* ctx, uint16_t pid, const char* name) {
    libusb_device** list = NULL;
    libusb_device_handle* h = NULL;
    const ssize_t count = libusb_get_device_list(ctx, &list);
    for (ssize_t i = 0; i < count && h == NULL; ++i) {
        struct libusb_device_descriptor d;
        if (libusb_get_device_descriptor(list[i], &d) == 0 && d.idProduct == pid && libusb_open(list[i], &h) != 0) {
            h = NULL;
        }
    }
    libusb_free_device_list(list, 1);
    check(h != NULL, name);
    if (h == NULL) return;
    check(libusb_claim_interface(h, 0) == 0, "claim");
    char reply[256];
    exchange(h, "echo\r4242\r", reply, sizeof reply);
    check(strcmp(reply, "4242\r\nOK\r\n") == 0, "echo answered");
    exchange(h, "get DEVICE_DATA_STRUCTURE_SUM\r\n", reply, sizeof reply);
    check(strcmp(reply, "1986477273\r\nOK\r\n") == 0, "structure sum answered");
    printf("%s: %s", name, reply);
    libusb_release_interface(h, 0);
    libusb_close(h);
}

int main(void) {
    const struct libusb_version* v = libusb_get_version();
    if (v == NULL || v->describe == NULL || strcmp(v->describe, "wmtk USB emulator") != 0) {
        fprintf(stderr, "preload answers failed: libusb is not the emulator\n");
        return 1;
    }
    char version[64] = "";
    check(wmtk_usb_get_libusb_version_string(version, sizeof version) == 0 && strcmp(version, "libusb v1.0.26.0") == 0,
          "the library reaches the emulator");
    libusb_context* ctx = NULL;
    check(libusb_init(&ctx) == 0, "libusb_init");
    talk_to(ctx, 8, "ap2");
    talk_to(ctx, 5, "sensor2");
    libusb_exit(ctx);
    return failures == 0 ? 0 : 1;
}
