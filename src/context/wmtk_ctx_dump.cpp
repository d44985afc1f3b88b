// Readable dumps of a context and of one sensor's device information to the kit's log.
// Log lines name the file as they did before it was renamed.
#define WMTK_LOG_FILE "wmtk_logging.cpp"
#include <cinttypes>
#include <cstring>

#include <wmtk/wmtk_api_context.h>

#include "context/wmtk_l3_ctx.h"
#include "foundation/wmtk_misc.h"
#include "v2_common_misc.h"
#include "wmtk_build_stamp.h"

namespace {

// Printed on a line by itself at the start and at the end of each context dump, so that one dump
// can be told apart from the log lines around it.
constexpr char kRule[] = "========================================================\n";
constexpr char kKitStamp[] = "20120510153441";
// Only this many leading bytes of each calibration blob appear in the identity section.
constexpr int kShortBlobBytes = 16;
// The data section prints a longer run of the calibration blob than the identity section does, and
// ends it with " ... ]".
constexpr int kLongBlobBytes = 40;
// The index of the single v2 configuration value that is printed with the name of a radio mode as
// well as its number.
constexpr uint32_t kRadioModeConfigValue = 9;

// Text fields print within their size: a field that fills its array has no terminator.
#define WMTK_FIELD(arr) static_cast<int>(strnlen((arr), sizeof(arr))), (arr)

// Prints each byte as upper-case hex with no padding and with a comma after every byte: {0x0A,
// 0xFF} gives "0xA,0xFF,". The caller opens and closes the line around it.
void log_bytes(int level, const uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i) wmtk_logl2(level, "0x%X,", bytes[i]);
}

// Lines start with one dash for the device, two for a section and three for a field, and the other
// two section printers keep the same depth. Every text field is printed through WMTK_FIELD, so a
// field that fills its array with no terminator is never read past its end.
void log_identity(uint32_t device_id, const wmtk_device_info_t* info, int level) {
    wmtk_logl(level, "-Device ID: %u\n", device_id);
    wmtk_logl(level, "--Device Info\n");
    wmtk_logl(level, "---calibration_version_number: %u\n", info->calibration_version_number);
    wmtk_logl(level, "---cal data: ");
    log_bytes(level, info->calibration_binary_blob, kShortBlobBytes);
    wmtk_logl2(level, "\n");
    wmtk_logl(level, "---user_calibration_version_number: %u\n", info->user_calibration_version_number);
    wmtk_logl(level, "---user cal data: ");
    log_bytes(level, info->user_calibration_binary_blob, kShortBlobBytes);
    wmtk_logl2(level, "\n");
    wmtk_logl(level, "---hardware_id: %u\n", info->hardware_id);
    wmtk_logl(level, "---firmware_version_string1: '%.*s'\n", WMTK_FIELD(info->firmware_version_string1));
    wmtk_logl(level, "---firmware_version_string2: '%.*s'\n", WMTK_FIELD(info->firmware_version_string2));
    wmtk_logl(level, "---firmware_version_string3: '%.*s'\n", WMTK_FIELD(info->firmware_version_string3));
    wmtk_logl(level, "---firmware_version_string2 #: %" PRId64 "\n", info->firmware_version_string2_number);
    wmtk_logl(level, "---sd_file_version: '%.*s'\n", WMTK_FIELD(info->sd_file_version));
    wmtk_logl(level, "---case_id: '%.*s'\n", WMTK_FIELD(info->case_id));
    wmtk_logl(level, "---device_label: '%.*s'\n", WMTK_FIELD(info->device_label));
}

// Each wireless mode is printed twice, once as a number and once by name, so a value that has no
// name can still be read from the log.
void log_sensors_and_wireless(const wmtk_device_info_t* info, int level) {
    wmtk_logl(level, "--Sensors\n");
    wmtk_logl(level, "---selected_temperature_sensor: %u\n", info->selected_temperature_sensor);
    wmtk_logl(level, "---accelerometer_full_scale_flag: %u\n", info->accelerometer_full_scale_flag);
    wmtk_logl(level, "---accelerometer_enabled_flag: %u\n", info->accelerometer_enabled_flag);
    wmtk_logl(level, "---gyroscope_enabled_flag: %u\n", info->gyroscope_enabled_flag);
    wmtk_logl(level, "---magnetometer_enabled_flag: %u\n", info->magnetometer_enabled_flag);
    wmtk_logl(level, "---pressure_enabled_flag: %u\n", info->pressure_enabled_flag);
    wmtk_logl(level, "---selected_temperature_sensor: %u\n", info->selected_temperature_sensor);
    wmtk_logl(level, "--Wireless\n");
    wmtk_logl(level, "---enable_wireless: %u\n", info->enable_wireless);
    wmtk_logl(level, "---wireless_protocol: %u, '%s'\n", static_cast<unsigned>(info->wireless_protocol),
              wmtk_wireless_mode_t_str(info->wireless_protocol));
    wmtk_logl(level, "---wireless_protocol_v2: %u, '%s'\n", static_cast<unsigned>(info->wireless_protocol_v2),
              wireless_v2_radio_mode_t_to_str(info->wireless_protocol_v2));
    wmtk_logl(level, "---protocol_version: %u\n", info->protocol_version);
    wmtk_logl(level, "---wireless_timeslice: %u\n", info->wireless_timeslice);
    wmtk_logl(level, "---wireless_addr_id: %u\n", info->wireless_addr_id);
    // Brings the four channel and block fields, which are declared one by one, into a table so
    // that a single loop can print them. Channels print in decimal and blocks in hex.
    const struct {
        uint8_t channel;
        uint32_t block;
    } pairs[] = {{info->wireless_channel0, info->wireless_block0},
                 {info->wireless_channel1, info->wireless_block1},
                 {info->wireless_channel2, info->wireless_block2},
                 {info->wireless_channel3, info->wireless_block3}};
    for (int i = 0; i < 4; ++i) {
        wmtk_logl(level, "---wireless_channel%d: %u\n", i, pairs[i].channel);
        wmtk_logl(level, "---wireless_block%d: 0x%X\n", i, pairs[i].block);
    }
}

// The decimation rate is stored as a plain number and is cast to the monitor enum only so that its
// name can be looked up.
void log_data_misc_v2(const wmtk_device_info_t* info, int level) {
    wmtk_logl(level, "--Data\n");
    wmtk_logl(level, "---decimation_rate: %u, '%s'\n", static_cast<unsigned>(info->decimation_rate),
              wmtk_monitor_decimation_rate_t_str(static_cast<wmtk_monitor_decimation_rate_t>(info->decimation_rate)));
    wmtk_logl(level, "---sample_rate: %u\n", info->sample_rate);
    wmtk_logl(level, "---decimation_bypass_flag: %u\n", info->decimation_bypass_flag);
    wmtk_logl(level, "---decimation_factor: %u\n", info->decimation_factor);
    wmtk_logl(level, "---Cal Data: [");
    log_bytes(level, info->calibration_binary_blob, kLongBlobBytes);
    wmtk_logl2(level, " ... ]\n");
    wmtk_logl(level, "--Misc\n");
    wmtk_logl(level, "---time_good_flag: %u\n", info->time_good_flag);
    wmtk_logl(level, "---sd_card_enabled_flag: %u\n", info->sd_card_enabled_flag);
    wmtk_logl(level, "---erase_sd_card_after_undocking: %u\n", info->erase_sd_card_after_undocking);
    wmtk_logl(level, "---allways_off_flag: %u\n", info->always_off_flag);
    wmtk_logl(level, "---spin_mode: %u\n", static_cast<unsigned>(info->spin_mode));
    wmtk_logl(level, "---dock_id_during_configuration: %u\n", info->dock_id_during_configuration);
    wmtk_logl(level, "---dock_hardware_version_during_configuration: %u\n",
              info->dock_hardware_version_during_configuration);
    wmtk_logl(level, "--V2 Config\n");
    // Goes through every v2 configuration index and prints only the values that belong in the ini
    // file. Of the values it prints, the radio-mode index gets a name, the values flagged for hex
    // print as hex, and the rest print in decimal.
    for (uint32_t v = 0; v < WMTK_MONITOR_CONFIG_VALUE_COUNT; ++v) {
        const auto cv = static_cast<config_value_t>(v);
        if (!config_include_in_ini_file(cv)) continue;
        const uint32_t value = info->v2_config.config_values[v];
        if (v == kRadioModeConfigValue)
            wmtk_logl(level, "---%s: %u, %s\n", config_value_t_to_str(cv), value,
                      wireless_v2_radio_mode_t_to_str(static_cast<wireless_v2_radio_mode_t>(value)));
        else if (config_value_hex_format(cv))
            wmtk_logl(level, "---%s: 0x%X\n", config_value_t_to_str(cv), value);
        else
            wmtk_logl(level, "---%s: %u\n", config_value_t_to_str(cv), value);
    }
    // All labels and all device statistics are printed, with no ini filter. Labels are bounded by
    // their arrays.
    for (uint32_t s = 0; s < WMTK_MONITOR_CONFIG_STRING_COUNT; ++s)
        wmtk_logl(level, "---Label %s: '%.*s'\n", config_v2_string_t_to_str(static_cast<config_v2_string_t>(s)),
                  WMTK_FIELD(info->v2_config.labels[s]));
    for (uint32_t s = 0; s < WMTK_DEVICE_STATISTICS_COUNT; ++s)
        wmtk_logl(level, "---Statistic %s: %u\n",
                  wmtk_device_statistic_t_to_str(static_cast<wmtk_device_statistic_t>(s)),
                  info->v2_device_statistics[s]);
}

// The casts bring each field to the type its format expects. The two sync values print as signed
// 64-bit numbers whatever their stored type.
void log_counters(const wmtk_context_t* ctx, int level) {
    wmtk_logl(level, "WMTK Context Info:\n");
    wmtk_logl(level, "-# configured APs: %d\n", static_cast<int>(ctx->num_configured_aps));
    wmtk_logl(level, "-max_data_delay_seconds: %d\n", ctx->max_data_delay_seconds);
    wmtk_logl(level, "-minimum_sync_value: %" PRIu64 "\n", ctx->minimum_sync_value);
    wmtk_logl(level, "-total_sample_lists_collected: %u\n", ctx->total_sample_lists_collected);
    wmtk_logl(level, "-num_omitted_sample_sets: %u\n", ctx->num_omitted_sample_sets);
    wmtk_logl(level, "-total_omitted_sample_sets: %u\n", ctx->total_omitted_sample_sets);
    wmtk_logl(level, "-num_omitted_samples: %u\n", ctx->num_omitted_samples);
    wmtk_logl(level, "-total_omitted_samples: %u\n", ctx->total_omitted_samples);
    wmtk_logl(level, "-expected_sync_delta: %u\n", ctx->expected_sync_delta);
    wmtk_logl(level, "-expected_sync_delta_us: %u\n", ctx->expected_sync_delta_us);
    wmtk_logl(level, "-more_data_available_flag: %d\n", ctx->more_data_available_flag ? 1 : 0);
    wmtk_logl(level, "-last_found_sync_value: %" PRId64 "\n", static_cast<int64_t>(ctx->last_found_sync_value));
    wmtk_logl(level, "-last_returned_sample_list_sync_value: %" PRId64 "\n",
              static_cast<int64_t>(ctx->last_returned_sample_list_sync_value));
    wmtk_logl(level, "-wireless_configuration_mode: %d, %s\n", static_cast<int>(ctx->wireless_configuration_mode),
              wmtk_wireless_mode_t_str(ctx->wireless_configuration_mode));
}

// Both the first-generation and the v2 handle fields are printed whatever generation the access
// point is, so the fields of the unused generation show whatever values they hold.
void log_access_point(const wmtk_access_point_handle* ap, int i, int level) {
    const wmtk_access_point_configuration_t& cfg = ap->ap_configuration;
    wmtk_logl(level, "-AccessPoint: %d\n", i);
    wmtk_logl(level, "--ap_firmware_ver: %" PRIu64 "\n", ap->ap_firmware_ver);
    wmtk_logl(level, "--ap_firmware_version: '%.*s'\n", WMTK_FIELD(ap->ap_firmware_version));
    wmtk_logl(level, "--V2 firmware_version: %" PRIu64 "\n", ap->monitor_v2_handle.firmware_version);
    wmtk_logl(level, "--address_blockA: 0x%X\n", cfg.address_blockA);
    wmtk_logl(level, "--address_blockB: 0x%X\n", cfg.address_blockB);
    wmtk_logl(level, "--radio1_channel: %u\n", cfg.radio1_channel);
    wmtk_logl(level, "--radio2_channel: %u\n", cfg.radio2_channel);
    wmtk_logl(level, "--sync_value_subtractor: %" PRIu64 "\n", cfg.sync_value_subtractor);
    wmtk_logl(level, "--single_ap_mode: %u\n", cfg.single_ap_mode);
    wmtk_logl(level, "--id: %u\n", cfg.id);
    wmtk_logl(level, "--case_id: '%.*s'\n", WMTK_FIELD(cfg.case_id));
    wmtk_logl(level, "--board_version: %u\n", cfg.board_version);
    wmtk_logl(level, "--sensor_group: %u\n", cfg.sensor_group);
    wmtk_logl(level, "--ap_group: %u\n", cfg.ap_group);
    wmtk_logl(level, "--usb_protocol_version v1: %u\n", ap->ap_v1_handle.usb_protocol_version);
    wmtk_logl(level, "--usb_protocol_version v2: %u\n", ap->monitor_v2_handle.usb_protocol_version);
    wmtk_logl(level, "--usb_protocol_subversion: %" PRIu64 "\n", ap->usb_protocol_subversion);
    wmtk_logl(level, "--structure_sum: %" PRIu64 "\n", static_cast<uint64_t>(ap->monitor_v2_handle.structure_sum));
    wmtk_logl(level, "--host_structure_sum: %" PRIu64 "\n",
              static_cast<uint64_t>(ap->monitor_v2_handle.host_structure_sum));
    wmtk_logl(level, "--pipe_mappings: ");
    // Prints every entry of the mapping table, including unused ones, each followed by ", ".
    for (uint32_t m : cfg.pipe_mappings) wmtk_logl2(level, "%u, ", m);
    wmtk_logl2(level, "\n");
}

}  // namespace

extern "C" {

// Prints the identity section, then the sensors and wireless section, then the data, misc and v2
// section. After the null check it always returns WMTK_OK. It only reads from info_ptr.
int wmtk_log_device_info(uint32_t device_id, wmtk_device_info_t* info_ptr, WMTK_Logging_Level level) {
    WMTK_CHECK_NULL(info_ptr);
    const int lvl = static_cast<int>(level);
    log_identity(device_id, info_ptr, lvl);
    log_sensors_and_wireless(info_ptr, lvl);
    log_data_misc_v2(info_ptr, lvl);
    return WMTK_OK;
}

// Refuses a handle that is not registered before reading any field. After that it always returns
// WMTK_OK.
int wmtk_log_context(wmtk_ctx_t context, WMTK_Logging_Level level) {
    WMTK_CTX_CHECK(context);
    const auto* ctx = static_cast<const wmtk_context_t*>(context);
    const int lvl = static_cast<int>(level);
    wmtk_logl(lvl, "%s", kRule);
    // The current stamp comes from this build and the context stamp from the version number stored
    // in the context when it was allocated, so the two lines can be compared.
    wmtk_logl(lvl, "Current Library Version: '%s'\n", kKitStamp);
    wmtk_logl(lvl, "Context Library Version: '%" PRIu64 "'\n", ctx->context_library_version_number);
    wmtk_logl(lvl, "Library Compilation Date/Time: '%s'\n", WMTK_BUILD_STAMP);
    log_counters(ctx, lvl);
    uint32_t sensors = 0;
    for (const per_device_info_t& slot : ctx->sensor_list) {
        const uint32_t id = slot.discovered_device_id_data.device_id;
        // An empty slot has id 0 and is skipped. The sensor count counts only occupied slots,
        // wherever they lie in the list.
        if (id == 0) continue;
        // The const_cast only matches the exported signature, since the dump only reads. Its
        // result is ignored because the pointer is never null at this point.
        wmtk_log_device_info(id, const_cast<wmtk_device_info_t*>(&slot.sensor_handle.device_info), level);
        wmtk_logl(lvl, "---v2_output_rate: %u\n", slot.discovered_device_id_data.v2_output_rate);
        ++sensors;
    }
    wmtk_logl(lvl, "-Number of Configured Sensors: %u\n", sensors);
    wmtk_logl(lvl, "-Number of Configured APs: %u\n", ctx->num_configured_aps);
    // The same clamp as wmtk_ctx_configured_aps, so that a corrupt count cannot make the loop read
    // past ap_handle_list. The raw count is still printed on the line above.
    const uint32_t aps =
        ctx->num_configured_aps < WMTK_MAX_APS_PER_CONTEXT ? ctx->num_configured_aps : WMTK_MAX_APS_PER_CONTEXT;
    for (uint32_t i = 0; i < aps; ++i) log_access_point(&ctx->ap_handle_list[i], static_cast<int>(i), lvl);
    wmtk_logl(lvl, "%s", kRule);
    return WMTK_OK;
}

}  // extern "C"
