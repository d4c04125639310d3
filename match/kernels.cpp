#include "match/kernels.h"

#include "match/exact.h"
#include "match/line.h"
#include "match/lines/line_masks.h"
#include "match/units/utf8.h"

namespace {

// What the kernels' choice needs to know of the processor.
struct Processor {
    KernelForm widest; // the widest form the build has and the processor runs
    bool popcount;     // a population count instruction
};

Processor ask_processor() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init(); // may run before the run-time library's own constructors
    const bool popcount = __builtin_cpu_supports("popcnt");
    if (TOLVAR_WITH_AVX2 && __builtin_cpu_supports("avx2"))
        return {KernelForm::avx2, popcount};
    if (TOLVAR_WITH_128 && __builtin_cpu_supports("ssse3"))
        return {KernelForm::v128, popcount};
    return {KernelForm::portable, popcount};
#elif defined(__aarch64__)
    // Every arm64 processor has NEON and a population count.
    return {TOLVAR_WITH_128 ? KernelForm::v128 : KernelForm::portable, true};
#else
    return {KernelForm::portable, false};
#endif
}

// Asked once, as the program starts. Read before that (from another
// initialiser), it is zero: the portable form, which every processor runs,
// and no population count.
const Processor processor = ask_processor();

} // namespace

KernelForm widest_form() {
    return processor.widest;
}

bool has_popcount() {
    return processor.popcount;
}

bool can_run(KernelForm form) {
    return form <= widest_form();
}

namespace {

// The byte-by-byte forms, which every processor runs.
constexpr MatchKernels portable_kernels = {filter_detail::mark_portable,
                                           filter_detail::make_stream_portable,
                                           batch_detail::distances_portable,
                                           load_ahead_portable,
                                           filter_detail::find_pieces_portable,
                                           take_quiet_chunks_ahead,
                                           false,
                                           filter_detail::find_raw_portable,
                                           find_text,
                                           utf8_text_index,
                                           utf8_offset,
                                           copy_shown};

} // namespace

MatchKernels match_kernels_of(KernelForm form) {
    switch (form) {
    case KernelForm::avx2:
        return {filter_detail::mark_avx2,
                filter_detail::make_stream_avx2,
                batch_detail::distances_avx2,
                load_ahead_avx2,
                filter_detail::find_pieces_avx2,
                take_quiet_chunks_avx2,
                false,
                filter_detail::find_raw_avx2,
                find_text_avx2,
                utf8_text_index_avx2,
                utf8_offset_avx2,
                copy_shown_avx2};
    case KernelForm::v128:
        return {filter_detail::mark_128,
                filter_detail::make_stream_128,
                batch_detail::distances_128,
                load_ahead_128,
                filter_detail::find_pieces_128,
                has_popcount() ? take_quiet_chunks_128 : take_quiet_chunks_ahead,
                false,
                filter_detail::find_raw_128,
                find_text,
                utf8_text_index,
                utf8_offset,
                copy_shown};
    case KernelForm::portable:
        break;
    }
    return portable_kernels;
}

// Set at compile time, so that no start-up order can find it unset.
MatchKernels match_kernels = portable_kernels;
