// A C++ program built against an installed kit through find_package(wmtk) only: prints the
// version of the libusb the library runs on and a status text. In the mixed project a C file of
// the same program uses the headers too.
#include <cstdio>
#include <string>

#include <wmtk/wmtk.h>

#ifdef WMTK_CONSUMER_WITH_C_PART
extern "C" int wmtk_consumer_c_part(void);
#endif

int main() {
    char version[64] = "";
    if (wmtk_usb_get_libusb_version_string(version, sizeof version) != WMTK_OK) return 1;
    if (std::string(version).rfind("libusb v1.", 0) != 0) return 2;
    const std::string status = wmtk_strerror(WMTK_MEMORY_ALLOCATION_ERROR);
    if (status != "WMTK_MEMORY_ALLOCATION_ERROR") return 3;
#ifdef WMTK_CONSUMER_WITH_C_PART
    if (wmtk_consumer_c_part() != 1) return 4;
#endif
    std::printf("%s\n%s\n", version, status.c_str());
    return 0;
}
