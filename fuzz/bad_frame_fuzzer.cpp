// libFuzzer target: one bad game update in a good drive, through the input worker's frame path
// and the force pipeline, judged as the seeded random test judges it (bad_frame_case.h): the
// force for the wheel stays finite and within full scale, and is back within one smoothing
// window. The input picks the drive and up to three values, each replaced by any 8 bytes.
//
//   cmake --preset fuzz && cmake --build --preset fuzz --target vantorel_bad_frame_fuzzer
//   build/fuzz/fuzz/vantorel_bad_frame_fuzzer -max_total_time=600

#include "runtime/engine/bad_frame_case.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace gamechain;
    if (size < 2)
        return 0;
    static References references;
    constexpr int kRates[] = {100, 200, 400};
    BadFrameCase c;
    const uint8_t drive = data[0];
    c.run.rateHz = kRates[drive % 3];
    c.run.frames = c.run.rateHz * 3;
    c.run.road = (drive / 3) % 2 == 0 ? Road::Live : Road::Recorded;
    c.run.scene = kScenes[(drive / 6) % std::size(kScenes)];
    c.run.slipCue = (drive / 24) % 2 == 1;
    c.at = c.run.rateHz * 2 + data[1] % (c.run.rateHz / 2);
    const std::size_t fieldCount = updateFields().size();
    for (std::size_t at = 2; at + 9 <= size && c.corruptions.size() < 3; at += 9) {
        Corruption corruption;
        corruption.field = data[at] % fieldCount;
        std::memcpy(&corruption.value, data + at + 1, sizeof corruption.value);
        c.corruptions.push_back(corruption);
    }
    const std::string harm = badFrameHarm(c, references);
    if (!harm.empty()) {
        std::fprintf(stderr, "%s\n", harm.c_str());
        std::abort();
    }
    return 0;
}
