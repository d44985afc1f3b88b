// The second-generation open on arbitrary replies: the flush, the newline, the echo
// synchronisation, the structure-sum and firmware-version queries, the structure-sum check and
// the close. The log is on (DEBUG, formatted and dropped), so device text reaches the "%s" lines.
//
// Input: the device's replies, one per command it receives, separated by zero bytes. In a reply a
// '#' stands for the number of the last echo command, so that an input can pass the echo.
//
// Checked beyond memory safety: the close succeeds whatever the open did, and nothing of the USB
// link is left behind.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <wmtk/wmtk_status.h>

#include "device/wmtk_l1_v2_commands.h"
#include "support/fuzz_fixture.h"

namespace {

constexpr uint8_t kEpOut = 0x01;
constexpr uint8_t kEpIn = 0x81;

// The digits after the last "echo\r" the host sent.
std::string last_echo_number(const std::string& sent) {
    const size_t at = sent.rfind("echo\r");
    if (at == std::string::npos) return "";
    std::string digits;
    for (size_t i = at + 5; i < sent.size() && sent[i] >= '0' && sent[i] <= '9'; ++i) digits += sent[i];
    return digits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wmtk_test::fuzz_start(true);
    std::vector<std::string> replies(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            replies.emplace_back();
        } else {
            replies.back() += static_cast<char>(data[i]);
        }
    }

    wmtk_test::FuzzBus run;
    wmtk::emu::DeviceConfig config;
    config.product_id = WMTK_V2_MONITOR_PID;
    config.serial = "2000001";
    config.endpoints = {kEpOut, kEpIn};
    wmtk::emu::Device& device = run.add(config);
    std::string sent;
    size_t next = 0;
    device.set_out_sink(kEpOut, [&](wmtk::emu::Device& d, uint8_t, std::span<const uint8_t> bytes) {
        sent.append(bytes.begin(), bytes.end());
        if (next >= replies.size()) return;
        std::string reply;
        for (char c : replies[next++]) {
            if (c == '#') {
                reply += last_echo_number(sent);
            } else {
                reply += c;
            }
        }
        if (!reply.empty()) d.deliver_in(kEpIn, wmtk::emu::bytes(reply));
    });

    // One link record for every run (49 KB: a fresh one per run costs more than the run).
    static const auto link = std::make_unique<wmtk_v2_sensor_device_handle_t>();
    wmtk_test::fuzz_check(wmtk_v2_monitor_handle_init(link.get()) == WMTK_OK);
    if (wmtk_v2_monitor_open(link.get(), 0) == WMTK_OK) (void)wmtk_v2_check_structure_sum(link.get());
    wmtk_test::fuzz_check(wmtk_v2_monitor_close(link.get()) == WMTK_OK);
    run.finish();
    return 0;
}
