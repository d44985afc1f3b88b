// Device replies that once broke the kit, each kept as found by fuzzing the reply parsers.
#include "test_v2_fixture.h"

namespace wmtk::v2test {
namespace {

class V2FuzzRegressions : public V2Test {
protected:
    void SetUp() override {
        V2Test::SetUp();
        ap_ = &add_access_point();
        open_access_point();
    }
    AccessPointV2Firmware* ap_ = nullptr;
};

// A year or month of 2^31 and more reads as a negative int; its offset from 1900 (or month 1)
// overflowed before the range check (undefined behaviour, caught under the sanitizers).
TEST_F(V2FuzzRegressions, TimeFieldsAtTheIntLimitAreRefusedWithoutOverflow) {
    for (const char* reply : {"2147483648 1 1 0 0 0 0\r\nOK\r\n", "2147485547 1 1 0 0 0 0\r\nOK\r\n",
                              "2024 2147483648 1 0 0 0 0\r\nOK\r\n", "-2147483648 -2147483648 1 0 0 0 0\r\nOK\r\n"}) {
        ap_->firmware().override_reply("time_get2", reply, 1);
        uint32_t epoch = 7;
        EXPECT_EQ(wmtk_v2_get_time_epoch_second(link(), &epoch), WMTK_COMMUNICATIONS_ERROR) << reply;
        EXPECT_EQ(epoch, 0u) << reply;
    }
}

}  // namespace
}  // namespace wmtk::v2test
