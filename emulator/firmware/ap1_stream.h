// The binary sample stream of the emulated first-generation access point (bulk IN 0x8B).
//
// Every bulk IN the host starts on 0x8B is answered with one transfer: packets (each opened by a
// flags byte: type in bits 0 to 3, radio pipe in bits 4 to 7), a 0 byte and a 16-byte trailer
// {uint32 samples still held, uint64 access point sync value, uint32 sample counter}; with nothing
// to send that is the 17-byte empty transfer. At most `samples_per_transfer` samples go into one
// transfer (the host asks for 500 at connect); the rest wait for the next one.
//
// The sensor in mapping slot k (pipe_mappings[k] not 0) is received on pipe 0, 1, 2, 6, 7, 8 for
// k = 0 to 5 and, once the stream is started, produces samples at its output rate on the virtual
// clock from a motion script (a sensor mapped later joins at its next sample time), as 32-byte type-1
// packets or 64-byte generic packets (type 7, generic type 2, the sample at bytes 2 to 32). The
// motion gives the sensor's physical reading (physics/room_model.h) as a function of the time since
// the stream started; encode() turns it into the sample's counts by one of two encodings (see
// StreamSensor::encoding): the sensor's own calibration, inverted (physics/v1_counts.h), so that the
// host's compensation gives the reading back, or a known calibration for tests: counts =
// 32768 + 4096 * value (value in g, rad/s and gauss), so the decoded values are known exactly.
//
//   auto& ap = bus.add<AccessPointV1Firmware>();
//   ap.state().pipe_mappings = {1001, 1002, 0, 0, 0, 0};
//   ap.stream().sensor(1).generic = true;                 // slot 1 sends generic packets
//   ap.stream().sensor(0).motion = Motion::rotation(2, 0.5);
//   ap.stream().start();                                  // samples from now on
//
// The host starts and stops the stream as it does a device's: applying the radio configuration
// (OUT 28 index 0 or 2) switches reception on and disabling wireless (OUT 28 index 1) off; halting
// the sensors (OUT 31 value 1) stops them and running them (value 0) lets them go on. While reception
// is on and the sensors run, samples fall on the grid of the expected sync step (sync values that are
// multiples of it), so every access point of a system sends the same sample times.
//   bus.run_for(100'000);                                 // 100 ms of samples become due
//   ap.stream().inject(AccessPointV1Stream::external_sync_packet(1, 2, 3, 12345));
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <wmtk/wmtk_types_ap_stream.h>

#include "physics/room_model.h"
#include "physics/v1_counts.h"
#include "usb_emulator.h"

namespace wmtk::emu {

class AccessPointV1Firmware;
class SensorV1Firmware;

// What a sensor measures over time. Script (a motion script of the room model, physics/room_model.h,
// by default a person's movement) is what the device sets use; the others give exact known values
// for tests: Still at an attitude, Rotation (a constant turn from the first sample) and Recorded
// frames. Frames and at() are in g
// (accelerometer), rad/s (gyroscope) and gauss.
struct Motion {
    // The room: what a level sensor reads at rest, its z axis up: 1 g on z from the accelerometer,
    // and the room's field (0.2 gauss north (x), 0.45 gauss down).
    static constexpr double kGaussPerMicrotesla = 0.01;
    static constexpr std::array<double, 3> kRoomAcceleration = {0, 0, 1};
    static constexpr std::array<double, 3> kRoomField = {physics::kEarthField[0] * kGaussPerMicrotesla,
                                                         physics::kEarthField[1] * kGaussPerMicrotesla,
                                                         physics::kEarthField[2] * kGaussPerMicrotesla};

    enum class Kind { Still, Rotation, Recorded, Script };
    Kind kind = Kind::Still;
    int axis = 2;                               // Rotation: about x (0), y (1) or z (2)
    double rate = 0.0;                          // Rotation: rad/s
    std::vector<std::array<double, 9>> frames;  // Recorded: one per sample, repeated when used up
    // Still: the sensor's attitude, the unit quaternion (w, x, y, z) that turns sensor axes into
    // room axes; the room's vectors read in the sensor's axes.
    std::array<double, 4> attitude = {1, 0, 0, 0};
    // Script: the motion script (a person's movement, its variant, noise and seed, temperature drift).
    physics::MotionScript script{};

    static Motion still() { return Motion{}; }
    static Motion still_at(std::array<double, 4> attitude) {
        Motion m;
        m.attitude = attitude;
        return m;
    }
    static Motion rotation(int axis, double rate) { return Motion{Kind::Rotation, axis, rate, {}}; }
    static Motion recorded(std::vector<std::array<double, 9>> frames) {
        return Motion{Kind::Recorded, 2, 0.0, std::move(frames)};
    }
    static Motion scripted(const physics::MotionScript& script) {
        Motion m;
        m.kind = Kind::Script;
        m.script = script;
        return m;
    }
    // The physical reading of sample `index` taken `t` seconds after the stream started, by the
    // sensor `sensor_id` (a script's variant and noise seed add it: each sensor moves its own way,
    // and every access point receiving it sees the same).
    physics::Reading reading(uint64_t index, double t, uint32_t sensor_id = 0) const;
    // The same as accelerometer xyz (g), gyroscope xyz (rad/s), magnetometer xyz (gauss).
    std::array<double, 9> at(uint64_t index, double t) const;
};

struct StreamSensor {
    double rate_hz = 0.0;  // 0: the access point's expected sync step (128 Hz without one)
    bool generic = false;  // 64-byte generic packets instead of 32-byte type-1 packets
    Motion motion{};
    uint16_t mc_temp = 0;    // common-axis / temperature word
    uint8_t opt_select = 1;  // battery voltage
    uint32_t opt_data = 3700;
    bool button = false;
    uint8_t retrys = 0;
    uint64_t samples = UINT64_MAX;  // samples the sensor sends after start(), then it falls silent
    // Samples lock_lost_at up to (not including) lock_regained_at go out without the sync-lock flag
    // (bit 6 of the flags word): the sensor's clock has lost the access point's.
    uint64_t lock_lost_at = UINT64_MAX;
    uint64_t lock_regained_at = UINT64_MAX;
    // The magnetometer's set/reset drive: the polarity flips every half second of the sync clock
    // (-field in the first half of each second, +field in the second), and the five samples after a
    // flip still settle towards the new polarity (the fractions in kMagSettling per axis).
    bool set_reset = false;
    // Gyroscope counts per rad/s (the sensor's gain; the other axes keep 4096 per unit).
    double gyro_counts_per_unit = 4096.0;

    // How values become counts.
    enum class Encoding {
        Known,       // 32768 + 4096 * value (gyro_counts_per_unit for the gyroscope)
        Calibrated,  // the inverse of the calibration block the access point holds for the pipe (the
                     // record auto-configuration uploaded from the sensor), else of the record the
                     // sensor with the pipe's id reports (physics::v1_calibration_record); the
                     // magnetometer is always under set/reset drive, as the sensor's is
    };
    Encoding encoding = Encoding::Known;
    // Calibrated: the accelerometer's range and the temperature sensor, as the host compensates
    // them. The range of a sensor the access point knows (attach_sensors) is the one configured on
    // it; full_scale stands for the configuration of any other (a fresh sensor measures in its
    // full-scale range).
    // The reading's temperature goes into the common word of generic packets; the host reads it
    // only from sensors of a protocol version above 0 (host_reads_temperature) and otherwise
    // compensates at 20 C, and the counts are made for the temperature the host uses.
    bool full_scale = true;
    bool gyro_temperature = false;
    bool host_reads_temperature = false;
};

class AccessPointV1Stream {
public:
    static constexpr uint8_t kEndpoint = 0x8B;
    static constexpr std::array<uint8_t, 6> kPipes = {0, 1, 2, 6, 7, 8};

    // One sample as it left the access point (losses excluded, corrupted ones marked).
    struct Sent {
        int slot;
        uint64_t index;       // the sensor's sample number since start()
        uint64_t sync_value;  // full sync value
        vesk_data_t sample;
        bool corrupted;  // carried a wrong check nibble
    };

    explicit AccessPointV1Stream(AccessPointV1Firmware& owner);

    StreamSensor& sensor(int slot) { return sensors_[static_cast<size_t>(slot)]; }
    // The first-generation sensors of the system this access point serves: a slot whose pipe id
    // names one of them counts in the accelerometer range configured on it.
    void attach_sensors(std::shared_ptr<const std::vector<const SensorV1Firmware*>> sensors) {
        known_sensors_ = std::move(sensors);
    }
    // Sensors with a pipe mapping produce samples from now on (sample 0 due now).
    void start();
    // The same with sample 0 due at sync value `first` (which may lie ahead of the clock).
    void start_at(uint64_t first);
    void stop() { running_ = false; }
    bool running() const { return running_; }
    // What the host tells the access point: reception on or off, the sensors run (0) or halt (1),
    // the clock loaded with a new sync value.
    void on_radio(bool on);
    void on_device_state(uint32_t state);
    void on_clock_loaded();
    // The samples per second of a slot: its own rate, else the one the expected sync step gives.
    double rate(int slot) const;
    // The packet FIFO flush: samples not yet sent are dropped, and the scripted motions of this
    // access point and of those on its sync cable start again (restart_motion()).
    void flush();
    // A scripted motion starts again from rest with the next sample on the grid: the host takes
    // samples after a flush.
    void restart_motion();
    // After every flush the first transfer that carries samples starts with one extra copy of its
    // first sample: the host's decoder drops the first good sample after a flush, so with this
    // knob every scripted sample reaches the host.
    bool extra_sample_after_flush = false;

    // Packets placed at the front of the next transfer, as given.
    void inject(Bytes packet) { injected_.push_back(std::move(packet)); }
    // Sample `index` of a slot is lost on the radio / carries a wrong check nibble.
    void lose(int slot, uint64_t index) { lost_.insert({slot, index}); }
    // Sample `index` of a slot reaches this access point `delay` sync counts after it was due (a
    // late radio retry): it leaves with the first transfer at or after that time, behind the samples
    // due by then.
    void deliver_late(int slot, uint64_t index, uint64_t delay) { late_[{slot, index}] = delay; }
    void corrupt(int slot, uint64_t index) { corrupt_.insert({slot, index}); }
    // The next transfer reaches the host in two bulk reads, the first ending after `at` bytes.
    void split_next_at(size_t at) { split_at_ = at; }
    // The next transfer ends after `at` bytes and the endpoint then stays silent until resume().
    void cut_next_at(size_t at) { cut_at_ = at; }
    // The next transfer ends after `at` bytes and the device leaves the bus at the host's next
    // bulk transfer.
    void vanish_at(size_t at) { vanish_at_ = at; }
    void resume() { silent_ = false; }

    const std::vector<Sent>& sent() const { return sent_; }
    // Every transfer sent, whole.
    const std::vector<Bytes>& transfers() const { return transfers_; }
    uint64_t samples_pending() const { return pending_.size() + held_.size(); }

    // Settled fraction of the new polarity at the last sample before a flip and the five after it,
    // per magnetometer axis (x, y, z), as the sensor's magnetometer settles at 128 Hz.
    static constexpr std::array<std::array<double, 6>, 3> kMagSettling = {{
        {0, -0.003, 0.424, 0.942, 0.994, 1.0},
        {0, -0.011, 0.69, 0.973, 0.976, 1.0},
        {0, 0.002, 0.861, 0.987, 1.001, 1.0},
    }};
    // The magnetometer reading of one axis under set/reset drive at sync value `sync_value`.
    static double chopped_field(double field, int axis, uint64_t sync_value, double rate_hz);

    // Raw counts of a value: 32768 + 4096 * value, rounded and clamped to 16 bits.
    static uint16_t counts(double value);
    // The known encoding of a sensor's physical reading (the nine axes and the temperature word), at
    // sync value `sync_value` and `rate_hz` samples per second: counts() of the value in g, rad/s (at
    // the sensor's gyroscope gain) and gauss, the magnetometer under the sensor's set/reset drive,
    // the temperature word as the sensor gives it.
    static void encode_known(const physics::Reading& reading, const StreamSensor& sensor, uint64_t sync_value,
                             double rate_hz, vesk_data_t& s);
    // Low 4 bits of the byte sum of the nine axes, the common axis, the optional data and the low
    // 32 bits of the full sync value.
    static uint8_t check_nibble(const vesk_data_t& s, uint64_t full_sync);
    // Packet builders.
    static Bytes sample_packet(uint8_t pipe, const vesk_data_t& s, bool generic);
    static Bytes external_sync_packet(uint8_t gpio, uint8_t data_type, uint8_t mask, uint64_t sync_value);
    static Bytes event_packet(uint8_t pipe, uint8_t retrys, uint16_t event_id, std::array<uint32_t, 6> words);
    static Bytes generic32_packet(uint8_t generic_type);
    static Bytes ap_event_packet(uint8_t event_type, uint64_t sync_a, uint64_t sync_b, uint64_t ap_sync,
                                 uint32_t device_id, uint16_t sample_count);
    static Bytes promiscuous_packet(uint8_t radio_type, const vesk_data_t& s, uint64_t arrival);
    static Bytes trailer(uint32_t remaining, uint64_t sync_value, uint32_t counter);

    // The host started an IN transfer on 0x8B.
    void on_in_wait();

private:
    struct Pending {
        uint64_t sync_value;
        int slot;
        uint64_t index;
        uint64_t release = 0;  // a held sample: the clock value it waits for
    };
    void append(Bytes& transfer, const Pending& p);
    void produce();
    // Starts or stops as the host's commands leave the radio and the sensors.
    void follow_host();
    uint64_t step() const;
    vesk_data_t make_sample(int slot, uint64_t index, uint64_t sync_value) const;
    // The calibration the host applies to a slot's samples (parsed once per block).
    const physics::V1Calibration& calibration_of(int slot) const;
    // The raw axes and common word of a slot's sample from the sensor's physical reading, by the
    // sensor's encoding.
    void encode(int slot, const physics::Reading& reading, uint64_t sync_value, vesk_data_t& s) const;
    // The attached sensor with the slot's pipe id, else null.
    const SensorV1Firmware* known_sensor(int slot) const;
    // Whether this access point is only the backup of the slot's sensor: an attached sensor
    // configured to stream with a backup (protocol 5) whose backup channel is one of this access
    // point's radios and whose primary channel is not. Such a sensor sends to its primary access
    // point; the backup hears a sample only when the primary missed it, which this radio never does.
    bool backup_only(int slot) const;

    AccessPointV1Firmware& owner_;
    std::array<StreamSensor, 6> sensors_{};
    bool running_ = false;
    bool radio_on_ = false;
    bool halted_ = false;
    uint64_t start_sync_ = 0;
    // A scripted motion's time 0: the first sample time after the latest flush of the packet FIFO
    // on the sync cable (the host flushes before it takes samples), else the start. The sensors lie
    // still until then.
    uint64_t motion_origin_ = 0;
    std::array<uint64_t, 6> next_index_{};
    std::array<bool, 6> joined_{};  // the slot's sensor produces samples (it was mapped)
    std::vector<Pending> pending_;
    std::vector<Bytes> injected_;
    std::set<std::pair<int, uint64_t>> lost_;
    std::set<std::pair<int, uint64_t>> corrupt_;
    std::map<std::pair<int, uint64_t>, uint64_t> late_;
    std::vector<Pending> held_;
    size_t split_at_ = 0;
    size_t cut_at_ = 0;
    size_t vanish_at_ = 0;
    bool silent_ = false;
    bool extra_armed_ = false;
    uint32_t counter_ = 0;
    std::vector<Sent> sent_;
    std::vector<Bytes> transfers_;
    struct CalibrationCache {
        std::array<uint8_t, physics::kV1RecordSize> block{};
        uint32_t sensor_id = 0;
        bool valid = false;
        physics::V1Calibration calibration{};
    };
    mutable std::array<CalibrationCache, 6> calibrations_{};
    std::shared_ptr<const std::vector<const SensorV1Firmware*>> known_sensors_;
};

}  // namespace wmtk::emu
