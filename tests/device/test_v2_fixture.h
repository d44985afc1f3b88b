// Common set-up of the second-generation link tests: a virtual clock, an emulated bus with
// second-generation firmware, a log file to inspect, one link record, and a leak check at the end.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "device/wmtk_l1_v2_commands.h"
#include "device/wmtk_usb.h"
#include "emulator/usb_emulator.h"
#include "emulator/v2_firmware.h"
#include "foundation/wmtk_platform.h"

namespace wmtk::v2test {

using wmtk::emu::AccessPointV2Firmware;
using wmtk::emu::SensorV2Firmware;
using wmtk::emu::TransferKind;

class V2Test : public ::testing::Test {
protected:
    void SetUp() override {
        wmtk::platform::install_virtual_clock(1'700'000'000'000'000ull);
        bus_ = std::make_unique<wmtk::emu::Bus>();
        log_path_ = ::testing::TempDir() + "wmtk_v2_test_" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
        std::remove(log_path_.c_str());
        ASSERT_EQ(wmtk_set_log_file(log_path_.c_str()), 0);
        link_ = std::make_unique<wmtk_v2_sensor_device_handle_t>();
        ASSERT_EQ(wmtk_v2_monitor_handle_init(link_.get()), 0);
    }

    void TearDown() override {
        EXPECT_EQ(wmtk_v2_monitor_close(link_.get()), 0);
        wmtk_usb_exit();
        EXPECT_EQ(bus_->leaks(), "");
        std::string misuse;
        for (const std::string& m : bus_->misuse()) misuse += m + "\n";
        EXPECT_EQ(misuse, "");
        bus_.reset();
        wmtk_close_log_file();
        if (HasFailure()) {
            const std::string log = log_text();
            std::printf("---- log tail ----\n%s\n", log.substr(log.size() > 4000 ? log.size() - 4000 : 0).c_str());
        }
        std::remove(log_path_.c_str());
        wmtk::platform::remove_virtual_clock();
    }

    wmtk::emu::Bus& bus() { return *bus_; }
    wmtk_v2_sensor_device_handle_t* link() { return link_.get(); }

    SensorV2Firmware& add_sensor() { return bus_->add<SensorV2Firmware>(); }
    AccessPointV2Firmware& add_access_point() { return bus_->add<AccessPointV2Firmware>(); }

    // Opens the link and forgets what the open sent, so that a test sees only its own exchange.
    void open_sensor() {
        ASSERT_EQ(wmtk_v2_monitor_open(link(), 0), 0);
        bus_->clear_transcript();
    }
    void open_access_point() {
        ASSERT_EQ(wmtk_v2_accesspoint_open(link(), 0), 0);
        bus_->clear_transcript();
    }

    // The bulk transfers since the last clear, one text per transfer: "OUT:<bytes>", "IN:<bytes>",
    // or "IN" for an IN transfer that brought nothing (a flush read).
    std::vector<std::string> steps() const {
        std::vector<std::string> out;
        for (const auto& e : bus_->transcript()) {
            const std::string data(e.data.begin(), e.data.end());
            if (e.kind == TransferKind::BulkOut) out.push_back("OUT:" + data);
            if (e.kind == TransferKind::BulkIn) out.push_back(data.empty() ? std::string("IN") : "IN:" + data);
        }
        return out;
    }

    // Every byte sent to the device since the last clear.
    std::string sent() const {
        std::string out;
        for (const auto& e : bus_->transcript()) {
            if (e.kind == TransferKind::BulkOut) out.append(e.data.begin(), e.data.end());
        }
        return out;
    }

    int bulk_outs() const {
        int n = 0;
        for (const auto& e : bus_->transcript()) n += e.kind == TransferKind::BulkOut ? 1 : 0;
        return n;
    }

    std::string log_text() const {
        std::ifstream in(log_path_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    static uint64_t now_ms() { return wmtk_get_time_ms_64(nullptr); }

private:
    std::unique_ptr<wmtk::emu::Bus> bus_;
    std::string log_path_;
    std::unique_ptr<wmtk_v2_sensor_device_handle_t> link_;
};

}  // namespace wmtk::v2test
