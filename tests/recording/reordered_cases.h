// The cases of the long run of random reorderings, one a row: a recording as the long run names
// it, changed as a seed drew, and converted. Shared by the tables of cases.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "recording/property_check.h"
#include "recording/property_recordings.h"
#include "recording/property_transforms.h"
#include "support/temp_dir.h"

namespace reordered_cases_test {

using namespace property_test;

// The line that says two sensors with this id recorded at the same time and the file cannot tell
// which is the recording's.
inline constexpr const char* kCannotTellWhich = "the file cannot tell which is the recording's";

// A recording of the long run with the other recordings' runs and its clean conversion, made once
// for all the rows that change it.
struct Made {
    Recording ours;
    Others others;
    Reference ref;
};
inline const Made& made(const char* recording, const wmtk_test::TempDir& dir,
                        std::map<std::string, std::unique_ptr<Made>>& cache) {
    std::unique_ptr<Made>& m = cache[recording];
    if (m == nullptr) {
        Recording ours = make_recording(long_run_recording(recording));
        Others others = make_others(ours.spec);
        Reference ref = make_reference(ours, others, dir);
        m = std::make_unique<Made>(Made{std::move(ours), std::move(others), std::move(ref)});
    }
    return *m;
}

// A case of the long run changed as its seed drew (from `kinds`, all where empty) and converted.
struct CaseRun {
    Transformed t;
    Converted got;
};
inline CaseRun run_case(const char* recording, uint64_t seed, const std::vector<Kind>& kinds,
                        const wmtk_test::TempDir& dir, std::map<std::string, std::unique_ptr<Made>>& cache) {
    const Made& m = made(recording, dir, cache);
    Transformed t = transform(m.ours, m.others, seed, kinds, 4);
    Converted got = convert_bytes(t.bytes, dir);
    return {std::move(t), std::move(got)};
}

}  // namespace reordered_cases_test
