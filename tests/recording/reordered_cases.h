// The cases of the long run of random reorderings, one a row: a recording as the long run names
// it, changed as a seed drew, and converted. Shared by the tables of cases.
#pragma once

#include <gtest/gtest.h>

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

// A case of the long run that keeps every invariant of its clean conversion.
struct KeptCase {
    const char* recording;
    uint64_t seed;
    const char* what;
    std::vector<Kind> kinds = {};  // the kinds it drew from (every kind), at most `most` at a time
    int most = 4;
    // The recording's first samples are lost (written over) with the file's head in place: its
    // header opens none of ours, and the kit may say it cannot tell which is the recording's.
    bool first_samples_lost = false;
};
// Converts each case and holds it to every invariant.
inline void expect_every_invariant(const std::vector<KeptCase>& cases) {
    wmtk_test::TempDir dir("wmtk_reordered");
    std::map<std::string, std::unique_ptr<Made>> cache;
    for (const KeptCase& k : cases) {
        SCOPED_TRACE(std::string(k.recording) + ":" + std::to_string(k.seed) + ", " + k.what);
        const Made& m = made(k.recording, dir, cache);
        ASSERT_EQ(m.ours.spec.name, k.recording);
        ASSERT_EQ(m.ref.fault, "");
        const Transformed t = transform(m.ours, m.others, k.seed, k.kinds, k.most);
        const Converted got = convert_bytes(t.bytes, dir);
        // With the file's head in place its header opens the recording's first samples, which decides
        // between two sensors with this id: no line says the file cannot tell which is the recording's.
        if (t.description.find("head cut") == std::string::npos && !k.first_samples_lost) {
            EXPECT_EQ(got.log.find(kCannotTellWhich), std::string::npos) << t.description << "\n"
                                                                         << got.log.substr(0, 3000);
        }
        const Broken b = check(m.ours, m.ref, t, got);
        EXPECT_FALSE(b.any()) << t.description << "\n" << b.why;
    }
}

}  // namespace reordered_cases_test
