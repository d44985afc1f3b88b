/*
 * Checks the text and the severity that the library gives status codes, the fallback texts
 * included. Texts come from wmtk_strerror after a plain int is cast to WMTK_Status, while
 * wmtk_error_severity is called with the int itself.
 */
#include <gtest/gtest.h>

#include <string>

#include <wmtk/wmtk.h>

// The cases mark the bands: 0 to 84 named one by one, 2000 to 2999 sharing one libusb text around
// a few names of their own, 3000 to 3999 sharing one FTDI text, and everything else, negatives
// included, unknown.
TEST(Status, TextsOfNamedCodesAndFallBacks) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {0, "WMTK_OK"},
        {33, "WMTK_NULL_PARAMETER_ERROR"},
        {59, "WMTK_FIRMWARE_INCOMPATABLE"},
        {84, "WMTK_INCORRECT_NUMBER_OF_APS_CONNECTED"},
        {85, "Unknown Status Code"},
        {1999, "Unknown Status Code"},
        {2000, "WMTK_LIB_USB_ERROR"},
        {2012, "WMTK_LIBUSB_ERROR_NOT_SUPPORTED"},
        {2013, "WMTK_LIB_USB_ERROR"},
        {2097, "WMTK_LIB_USB_ERROR"},
        {2098, "WMTK_LIBUSB_ERROR_UNKOWN"},
        {2099, "WMTK_LIBUSB_ERROR_OTHER"},
        {2999, "WMTK_LIB_USB_ERROR"},
        {3000, "WMTK_FTDI_COMM_ERROR"},
        {3999, "WMTK_FTDI_COMM_ERROR"},
        {4000, "Unknown Status Code"},
        {-1, "Unknown Status Code"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(wmtk_strerror(static_cast<WMTK_Status>(c.code)), c.text) << c.code;
    }
}

TEST(Status, EveryCodeFrom0To84HasItsOwnName) {
    for (int code = 0; code <= 84; ++code) {
        const std::string text = wmtk_strerror(static_cast<WMTK_Status>(code));
        // rfind at position 0 tests only the prefix, and each name is compared just with the one
        // below it.
        EXPECT_EQ(text.rfind("WMTK_", 0), 0u) << code;
        if (code > 0) {
            EXPECT_NE(text, wmtk_strerror(static_cast<WMTK_Status>(code - 1))) << code;
        }
    }
}

TEST(Status, Severities) {
    const struct {
        int code;
        WMTK_Status_Severity severity;
    } cases[] = {
        {0, WMTK_SEVERITY_INFO},     {4, WMTK_SEVERITY_INFO},     {14, WMTK_SEVERITY_INFO},
        {15, WMTK_SEVERITY_INFO},    {77, WMTK_SEVERITY_INFO},    {2, WMTK_SEVERITY_WARNING},
        {53, WMTK_SEVERITY_WARNING}, {54, WMTK_SEVERITY_WARNING}, {73, WMTK_SEVERITY_WARNING},
        {1, WMTK_SEVERITY_ERROR},    {33, WMTK_SEVERITY_ERROR},   {2007, WMTK_SEVERITY_ERROR},
        {-5, WMTK_SEVERITY_ERROR},   {85, WMTK_SEVERITY_ERROR},
    };
    for (const auto& c : cases) EXPECT_EQ(wmtk_error_severity(c.code), c.severity) << c.code;
}
