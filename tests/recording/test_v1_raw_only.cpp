// Raw values need no calibration: a first-generation recording whose factory calibration is not
// whole converts when only raw values are stored, and its output carries no calibration.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "recording/hdf_test_support.h"
#include "sample_recordings.h"
#include "support/log_capture.h"

using wmtk_test::LogCapture;

namespace wmtk_test {
namespace {

TEST(V1RawOnly, AFactoryCalibrationThatIsNotWholeIsNotStoredWithRawValues) {
    struct Case {
        const char* what;
        bool damaged;  // the tag of block CAL1 (byte 1024)
        bool store_si;
        bool store_filtered;
        int status;
    };
    const Case cases[] = {
        {"CAL1 damaged, raw values only", true, false, false, WMTK_OK},
        {"CAL1 damaged, SI values", true, true, false, WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE},
        {"CAL1 damaged, filtered values", true, false, true, WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE},
        {"whole, raw values only", false, false, false, WMTK_OK},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<uint8_t> bytes = wmtk::samples::sample_v1_recording();
        if (k.damaged) std::fill_n(bytes.begin() + 1024, 4, uint8_t{0xFF});
        hdf_test::scratch_dir dir;
        std::string in = dir.file("recording.raw");
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        std::string out = dir.file("out.h5");
        char* names[] = {in.data()};
        wmtk_file_conversion_parameter_t p;
        wmtk_initialize_file_conversion_parameters(&p);
        p.files_to_convert = names;
        p.nFiles = 1;
        p.file_out = out.data();
        p.store_raw = true;
        p.store_si = k.store_si;
        p.store_filtered = k.store_filtered;
        LogCapture log;
        ASSERT_EQ(wmtk_process_raw3(&p), k.status);
        if (k.status != WMTK_OK) continue;
        const std::string said = ":WRN: Recording '" + in +
                                 "': its factory calibration lacks block CAL1; raw values alone are stored, with no "
                                 "calibration\n";
        EXPECT_EQ(log.count(said), k.damaged ? 1 : 0) << log.text();
        EXPECT_EQ(log.count(":WRN: "), k.damaged ? 1 : 0) << log.text();
        EXPECT_EQ(log.count(":ERR: "), 0) << log.text();
        // Every sample, its raw values as in the recording; the calibration stored only when whole.
        hdf_test::expect_h5py(
            out, std::string("g = h5py.File(path, 'r')['SI-001042']\n"
                             "assert len(g['SyncValue']) == 3200\n"
                             "assert len(g['Raw/Accelerometers']) == 3200\n"
                             "assert 'Calibrated' not in g\n"
                             "v = int(np.ravel(g.attrs['CalibrationVersion'])[0])\n"
                             "blob = g.attrs['CalibrationData']\n") +
                     (k.damaged ? "assert v == 0 and not blob.any(), v\n" : "assert v != 0 and blob.any(), v\n"));
        // A later reader of the output (reprocessing, recalibration) finds no calibration to take.
        auto comp = std::make_unique<wmtk_sensor_compensation_t>();
        const int read = wmtk_read_hdf_calibration_data(out.c_str(), "SI-001042", comp.get());
        if (k.damaged) {
            EXPECT_NE(read, WMTK_OK);
        } else {
            EXPECT_EQ(read, WMTK_OK);
        }
    }
}

}  // namespace
}  // namespace wmtk_test
