/* A C program against the shipped library: the public headers must compile as C11 and every
 * function used here must be exported by libwmtk.so. */
#include <stdio.h>
#include <string.h>

#include <wmtk/wmtk.h>

int main(void) {
    wmtk_device_info_t info;
    if (wmtk_initialize_device_info(&info) != WMTK_OK || info.sample_rate != 128) return 1;
    if (strcmp(wmtk_strerror(WMTK_NULL_PARAMETER_ERROR), "WMTK_NULL_PARAMETER_ERROR") != 0) return 2;
    if (wmtk_error_severity(WMTK_ASYNC_MODE_RESPONSE) != WMTK_SEVERITY_INFO) return 3;
    if (strcmp(wmtk_get_library_version(), "20120510153441") != 0) return 4;
    if (wmtk_set_log_level(WMTK_LL_NONE) != WMTK_OK) return 5;
    double q[4] = {0, 0, 0, 0};
    double acc[3] = {0, 0, 9.81};
    double mag[3] = {20, 0, -40};
    if (wmtk_qest(acc, mag, q, NULL) != WMTK_OK || q[0] < 0.999) return 6;
    char version[64];
    if (wmtk_usb_get_libusb_version_string(version, sizeof version) != WMTK_OK) return 7;
    /* Declared for C and exported (calling it would need USB access). */
    int (*count_docks)(uint32_t*) = wmtk_v2_get_num_dockingstations_on_host;
    if (count_docks == NULL) return 8;
    printf("%s\n", version);
    return 0;
}
