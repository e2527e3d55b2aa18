// The model's aids for finding races and stray bytes, which cost time: a
// spin lock's holder gives up its processor after a contended release, and
// a request's system buffer starts filled with a pattern. The test builds
// have them; a release build (what the benchmarks measure and a user runs)
// leaves them out.
#pragma once

namespace model {

#ifdef MODEL_TEST_AIDS
inline constexpr bool testAids = true;
#else
inline constexpr bool testAids = false;
#endif

}  // namespace model
