// The command channel of the emulated first-generation access point, on the line-protocol base:
// newline-terminated commands, answer lines ending "\r\n" on IN 0x82, each answer exactly as many
// lines as the host reads for its command.
#pragma once

#include <cstdint>
#include <span>

#include "firmware/line_firmware.h"

namespace wmtk::emu {

class AccessPointV1Firmware;

class AccessPointV1Text : public LineCommandFirmware<AccessPointV1Text> {
public:
    explicit AccessPointV1Text(AccessPointV1Firmware& owner);
    // Bytes the host sent to OUT 0x05; NUL bytes (the host's command-buffer flush) and carriage
    // returns are dropped.
    void receive_bytes(std::span<const uint8_t> data);
    AccessPointV1Firmware& owner() { return owner_; }

private:
    static std::span<const Row> rows();
    AccessPointV1Firmware& owner_;
};

}  // namespace wmtk::emu
