// A C++ program built against an installed kit through find_package(wmtk) only: prints the
// version of the libusb the library runs on and a status text.
#include <cstdio>
#include <string>

#include <wmtk/wmtk.h>

int main() {
    char version[64] = "";
    if (wmtk_usb_get_libusb_version_string(version, sizeof version) != WMTK_OK) return 1;
    if (std::string(version).rfind("libusb v1.", 0) != 0) return 2;
    const std::string status = wmtk_strerror(WMTK_MEMORY_ALLOCATION_ERROR);
    if (status != "WMTK_MEMORY_ALLOCATION_ERROR") return 3;
    std::printf("%s\n%s\n", version, status.c_str());
    return 0;
}
