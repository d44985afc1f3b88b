// First-generation recordings converted together in logging mode: each is converted over the span
// all of them share, up to the last sample they all hold.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <wmtk/wmtk.h>

#include "recording/hdf_test_support.h"
#include "recording/v1_recording_builder.h"

namespace wmtk_test {
namespace {

// 240 samples at 128 Hz from `first`, wireless off (logging mode), as sensor `id`.
std::vector<uint8_t> span_recording(uint32_t id, uint64_t first) {
    V1RecordingBuilder b(7);
    b.header().device_id = id;
    b.header().case_id = "SI-00000" + std::to_string(id);
    b.conf().wireless = false;
    b.add_samples(240, first);
    return b.build();
}

// The one that starts later holds a sample one step past the other's last sample (its end): it is
// not common, so both convert the same rows, from the same first to the same last Time, whichever
// is listed first. The span the exported call gives stays the recordings' own: the later start, the
// earlier end.
TEST(V1CommonSpan, TwoLoggingRecordingsEndAtTheirLastCommonSample) {
    for (const uint64_t later : {uint64_t{5}, uint64_t{24}}) {
        TempFile a(span_recording(1, S));
        TempFile b(span_recording(2, S + 20 * later));
        for (const bool ends_first_listed_first : {true, false}) {
            SCOPED_TRACE(std::to_string(later) + (ends_first_listed_first ? ", the one ending first listed first"
                                                                          : ", the one ending first listed second"));
            hdf_test::scratch_dir dir;
            const std::string out = dir.file("span.h5");
            char* names[] = {const_cast<char*>(a.path()), const_cast<char*>(b.path())};
            if (!ends_first_listed_first) std::swap(names[0], names[1]);
            wmtk_file_conversion_parameter_t p;
            wmtk_initialize_file_conversion_parameters(&p);
            p.files_to_convert = names;
            p.nFiles = 2;
            p.file_out = const_cast<char*>(out.c_str());
            ASSERT_EQ(wmtk_process_raw3(&p), WMTK_OK);
            hdf_test::expect_h5py(out,
                                  "f = h5py.File(path, 'r')\n"
                                  "s = [f[g]['SyncValue'][:] for g in f if 'SyncValue' in f[g]]\n"
                                  "assert len(s) == 2, len(s)\n"
                                  "assert len(s[0]) == len(s[1]) == " +
                                      std::to_string(240 - later) +
                                      ", [len(x) for x in s]\n"
                                      "assert s[0][0] == s[1][0] and s[0][-1] == s[1][-1], (s[0][[0, -1]], "
                                      "s[1][[0, -1]])\n");
            uint64_t first = 0;
            uint64_t last = 0;
            ASSERT_EQ(wmtk_find_first_and_last_common_samples(names, 2, &first, &last, 1), WMTK_OK);
            EXPECT_EQ(first, S + 20 * later);
            EXPECT_EQ(last, S + 20 * 240);
        }
    }
}

}  // namespace
}  // namespace wmtk_test
