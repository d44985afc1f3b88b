// Correlation queues on local disk for the context benchmarks: a private queue directory, and a
// context whose sensors' queues live there.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "bench_check.h"
#include "context/wmtk_l3_ctx.h"

// A fresh directory in the system's temporary folder (TMPDIR, else /tmp) that the kit's correlation queues use while it lives; it goes, with
// whatever it holds, when the fixture goes.
struct BenchQueueDir {
    std::string path;

    BenchQueueDir() {
        path = (std::filesystem::temp_directory_path() / "wmtk_bench_queues_XXXXXX").string();
        if (mkdtemp(path.data()) == nullptr) bench_require_ok(-1, "queue directory");
        bench_require_ok(wmtk_ctx_set_correlation_fifo_temp_directory((path + "/").c_str()), "queue directory");
    }
    ~BenchQueueDir() {
        (void)wmtk_ctx_set_correlation_fifo_temp_directory("");  // back to the default
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    BenchQueueDir(const BenchQueueDir&) = delete;
    BenchQueueDir& operator=(const BenchQueueDir&) = delete;
};

// A context (not connected to any device) whose first `sensors` slots have ids first_id,
// first_id + 1, ..., 128 Hz, a default calibration and an open queue.
struct BenchQueueContext {
    BenchQueueDir queues;
    wmtk_ctx_t handle = nullptr;
    wmtk_context_t* ctx = nullptr;

    BenchQueueContext(uint32_t sensors, uint32_t first_id) {
        handle = wmtk_ctx_allocate_new_context();
        if (handle == nullptr) bench_require_ok(-1, "context allocation");
        ctx = static_cast<wmtk_context_t*>(handle);
        bench_require_ok(wmtk_ctx_initialize_context(handle), "context initialisation");
        for (uint32_t i = 0; i < sensors; ++i) {
            per_device_info_t& slot = ctx->sensor_list[i];
            slot.discovered_device_id_data.device_id = first_id + i;
            slot.sensor_handle.device_info.device_id = first_id + i;
            slot.sensor_handle.device_info.sample_rate = 128;
            wmtk_initialize_calibration_data(&slot.compensation_data);
            bench_require_ok(wmtk_disk_ll_init(slot.sensor_sample_list_ptr, first_id + i), "queue open");
        }
    }
    ~BenchQueueContext() { (void)wmtk_ctx_free_context(handle); }
    BenchQueueContext(const BenchQueueContext&) = delete;
    BenchQueueContext& operator=(const BenchQueueContext&) = delete;

    wmtk_disk_ll_t* queue(uint32_t i) const { return ctx->sensor_list[i].sensor_sample_list_ptr; }
    void insert(uint32_t i, const wmtk_record_t& r) const {
        bench_require_ok(wmtk_disk_ll_insert_in_order(queue(i), &r), "queue insert");
    }
};
